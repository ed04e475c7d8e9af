/*
 * Checks the text, annotation and byte-range helpers and the conversion, sanitising and merging of
 * segments against exact expected strings, indices and ranges. Most inputs are small segments
 * assembled by hand with AddToken and Annotate; others come from ConvertTextToSegment and its list
 * form. When a hand-built segment needs a user input, SetUserInput is called after its tokens are
 * added, because the recorded span covers the tokens present at that moment. Fallback cases also
 * capture the log, since a helper that returns "" or (0, 0) is expected to report why. Converted
 * and merged results are then read back through the same lookup helpers.
 */
#include "nlp/preproc/internal/preproc_utilities.h"

#include <string>
#include <utility>
#include <vector>

#include "base/testing/log_capture.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"

namespace nlp {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
using PU = PreprocUtilities;
using Range = std::pair<int, int>;

// A token with raw and surface texts and, when begin >= 0, a byte range.
Token* AddToken(Segment* segment, const std::string& raw, const std::string& surface,
                int begin = -1, int end = -1) {
  // The segment owns the token and the returned pointer merely borrows it, so callers may annotate
  // the token further but must not delete it. With the default begin of -1 the token has no range
  // annotation at all, which differs from having the range (0, 0).
  Token* token = segment->add_tokens();
  token->set_raw(raw);
  token->set_surface(surface);
  if (begin >= 0) {
    TokenAnnotation* range = token->add_annotations();
    range->set_type(TokenAnnotation::BEGIN_AND_END_BYTES);
    // Label order carries the meaning here: the first label is the begin, the second the end. The
    // values are not checked, so tests can pass ranges that are reversed or reach past the text.
    range->add_labels()->set_int_value(begin);
    range->add_labels()->set_int_value(end);
  }
  return token;
}

// Without labels this gives a bare annotation, enough for flags such as SKIP. Labels given here
// are strings; integer ones, as REORDERING needs, are added by the caller through the returned
// pointer.
TokenAnnotation* Annotate(Token* token, TokenAnnotation_AnnotationTypes type,
                          const std::vector<std::string>& labels = {}) {
  TokenAnnotation* annotation = token->add_annotations();
  annotation->set_type(type);
  for (const std::string& label : labels) annotation->add_labels()->set_string_value(label);
  return annotation;
}

std::vector<Range> Ranges(const Segment& segment) {
  std::vector<Range> ranges;
  // A token without a range shows up as (0, 0) rather than being left out, so positions in the
  // result match token indices.
  for (const Token& token : segment.tokens()) ranges.push_back(PU::GetByteOffsets(token));
  return ranges;
}

std::vector<std::string> Raws(const Segment& segment) {
  std::vector<std::string> raws;
  for (const Token& token : segment.tokens()) raws.push_back(token.raw());
  return raws;
}

// --- Texts --------------------------------------------------------------------------------

TEST(PreprocUtilitiesTest, TokenizedAndSurfaceTextsAreCleaned) {
  Segment segment;
  // The surfaces join to " x y  z " before cleaning, and the blanks at both ends and the doubled
  // one then go. Token 1 has no raw text, so it vanishes from the tokenised text but keeps its
  // place in the token vector.
  AddToken(&segment, "a", " x");
  AddToken(&segment, "", "y  z");
  AddToken(&segment, "b", "");
  EXPECT_EQ(PU::GetTokenizedText(segment), "a b");
  EXPECT_EQ(PU::GetSurfaceText(segment), "x y z");
  EXPECT_EQ(PU::GetTrimmedSurfaceText(segment), "x y z");
  EXPECT_THAT(PU::GetTokenVector(segment), ElementsAre("a", "", "b"));
  // The three entries do not stand for the three tokens: "y  z" is split into two and the empty
  // surface of token 2 gives none.
  EXPECT_THAT(PU::GetSurfaceVector(segment, false), ElementsAre("x", "y", "z"));
  // The range form joins without cleaning, so the leading and the doubled blank survive, unlike in
  // GetSurfaceText.
  EXPECT_EQ(PU::GetSurfaceTextForTokenRange(segment, 0, 2), " x y  z");
  EXPECT_EQ(PU::GetSurfaceTextForTokenRange(segment, 2, 2), "");
  EXPECT_EQ(PU::NumTokens(segment), 3);
}

TEST(PreprocUtilitiesTest, CleaningSteps) {
  // In the second case " \t" shrinks to "\t" once; the blank before it now touches the tab but
  // stays, because output is not rescanned. The last case needs both passes: "a \t b" becomes "a\t
  // b", then "a\tb".
  const std::pair<const char*, const char*> kSegmentSeparator[] = {
      {"a \tb", "a\tb"}, {"a  \tb", "a \tb"}, {"a\t b", "a\tb"}, {"a \t b", "a\tb"}};
  for (const auto& [input, expected] : kSegmentSeparator) {
    SCOPED_TRACE(input);
    EXPECT_EQ(PU::RemoveTokenSegmentSeparator(input), expected);
  }
  // A text that is a single blank is kept, although leading and trailing blanks go elsewhere. A
  // lone blank before a tab also stays, so removing that one is left to
  // RemoveTokenSegmentSeparator.
  const std::pair<const char*, const char*> kExtra[] = {
      {" ", " "}, {"", ""}, {"  a  b ", "a b"}, {"a \tb", "a \tb"}, {"\t", "\t"}};
  for (const auto& [input, expected] : kExtra) {
    SCOPED_TRACE(input);
    EXPECT_EQ(PU::RemoveExtraTokenSeparators(input), expected);
  }
}

TEST(PreprocUtilitiesTest, SurfaceFollowsReordering) {
  Segment segment;
  // The label value is the slot the token moves to: "a" goes to slot 1 and "b" to slot 0, giving
  // "b a". The trimmed surface text below ignores these slots and keeps token order.
  Annotate(AddToken(&segment, "a", "a"), TokenAnnotation::REORDERING)->add_labels()->set_int_value(1);
  Annotate(AddToken(&segment, "b", "b"), TokenAnnotation::REORDERING)->add_labels()->set_int_value(0);
  EXPECT_EQ(PU::GetSurfaceText(segment), "b a");
  EXPECT_EQ(PU::GetTrimmedSurfaceText(segment), "a b");
  EXPECT_EQ(PU::GetPosition(7, segment.tokens(0), TokenAnnotation::REORDERING), 1);
  // Without an annotation of the requested type the first argument comes back unchanged, so
  // callers can pass the token's own index as the default.
  EXPECT_EQ(PU::GetPosition(7, segment.tokens(0), TokenAnnotation::SKIP), 7);

  // Two tokens leave slots 0 and 1, so slot 5 is out of range. The surface changes too, so that a
  // leak of the words into an error message can be recognised.
  segment.mutable_tokens(0)->mutable_annotations(0)->mutable_labels(0)->set_int_value(5);
  segment.mutable_tokens(0)->set_surface("secret");
  lexora::testing::ScopedLogCapture log;
  // Token 0 stays in place; token 1 takes slot 0 after it.
  EXPECT_EQ(PU::GetSurfaceText(segment), "b");
  // This has to be a fatal assertion, because the next statement indexes the first message.
  ASSERT_FALSE(log.messages().empty());
  EXPECT_THAT(log.messages()[0],
              HasSubstr("Invalid REORDERING annotation found, skipping reordering: "));
  // The check is limited to error lines because the content may be logged at verbose level 1.
  for (const auto& line : log.lines()) {
    if (line.severity == lexora::LogSeverity::kError) {
      EXPECT_THAT(line.message, Not(HasSubstr("secret")));
    }
  }
}

TEST(PreprocUtilitiesTest, RawTexts) {
  Segment segment;
  AddToken(&segment, "Hello", "Hello", 0, 5);
  // Skipping bytes 6 to 9 removes "big" but neither blank around it, hence the two blanks in the
  // trimmed raw text. The trimmed surface text is joined from the remaining tokens and so has one.
  Annotate(AddToken(&segment, "big", "big", 6, 9), TokenAnnotation::SKIP);
  AddToken(&segment, "world", "world", 10, 15);
  PU::SetUserInput("Hello big world", &segment);
  EXPECT_EQ(PU::GetRawText(segment), "Hello big world");
  EXPECT_EQ(PU::GetTrimmedRawText(segment), "Hello  world");
  EXPECT_EQ(PU::GetTrimmedSurfaceText(segment), "Hello world");
  EXPECT_EQ(PU::GetRawTextForTokenRange(segment, 1, 3), "big world");
  EXPECT_EQ(PU::GetRawText("Hello big world", segment.tokens(2)), "world");
  EXPECT_EQ(PU::GetByteOffsets(segment), Range(0, 15));
  EXPECT_TRUE(PU::IsUserInputConsistent(segment));
  EXPECT_FALSE(PU::IsEmpty(segment));
}

TEST(PreprocUtilitiesTest, BadRangesGiveTheFallbacks) {
  lexora::testing::ScopedLogCapture log;
  Segment segment;
  Token* token = AddToken(&segment, "word", "word");
  TokenAnnotation* range = Annotate(token, TokenAnnotation::BEGIN_AND_END_BYTES);
  // One label where two are needed makes the annotation malformed, which is logged, unlike a
  // missing annotation.
  range->add_labels()->set_int_value(3);
  EXPECT_EQ(PU::GetByteOffsets(*token), Range(0, 0));
  EXPECT_THAT(log.messages().front(),
              HasSubstr("Token contains malformed BEGIN_AND_END_BYTES annotation: "));
  EXPECT_THAT(log.messages().front(), Not(HasSubstr("word")));

  Segment outside;
  AddToken(&outside, "ab", "ab", 0, 2);
  // The text "ab cd" has five bytes, so an end of 9 lies outside it. For a token range the whole
  // result becomes "", not just the part of the bad token.
  AddToken(&outside, "cd", "cd", 3, 9);
  PU::SetUserInput("ab cd", &outside);
  EXPECT_EQ(PU::GetRawText("ab cd", outside.tokens(1)), "");
  EXPECT_EQ(PU::GetRawTextForTokenRange(outside, 0, 2), "");
  EXPECT_FALSE(PU::IsUserInputConsistent(outside));
  // The trimmed raw text depends on the ranges of SKIP tokens, so the bad range must be marked
  // SKIP before it can matter there.
  Annotate(outside.mutable_tokens(1), TokenAnnotation::SKIP);
  EXPECT_EQ(PU::GetTrimmedRawText(outside), "");
  // An empty range at the very end of the text is refused too.
  Segment at_end;
  AddToken(&at_end, "", "", 5, 5);
  EXPECT_EQ(PU::GetRawText("ab cd", at_end.tokens(0)), "");
  EXPECT_THAT(log.messages(), ::testing::Contains("Invalid byte span: (5, 5)"));
  EXPECT_THAT(log.messages(), ::testing::Contains("Invalid span: (3, 9)"));

  // A reversed range inside the text removes nothing rather than the rest of the text.
  Segment reversed;
  Annotate(AddToken(&reversed, "cd", "cd", 4, 2), TokenAnnotation::SKIP);
  PU::SetUserInput("abcdef", &reversed);
  EXPECT_EQ(PU::GetTrimmedRawText(reversed), "abcdef");

  Segment malformed;
  // The annotation exists but has no label to hold a span, so this takes the malformed path with
  // its log entry rather than the silent one for a missing annotation.
  malformed.add_annotations()->set_type(SegmentAnnotation::USER_INPUT);
  EXPECT_EQ(PU::GetRawText(malformed), "");
  EXPECT_THAT(log.messages(), ::testing::Contains("Malformed USER_INPUT annotation"));
}

TEST(PreprocUtilitiesTest, ConsistencyAndEmptiness) {
  Segment empty;
  EXPECT_TRUE(PU::IsEmpty(empty));
  EXPECT_TRUE(PU::IsUserInputConsistent(empty));
  Segment without_input;
  // A segment without tokens is consistent even with no user input, but a single token is enough
  // to require one.
  AddToken(&without_input, "a", "a");
  EXPECT_FALSE(PU::IsEmpty(without_input));
  EXPECT_FALSE(PU::IsUserInputConsistent(without_input));

  Segment overlapping;
  AddToken(&overlapping, "ab", "ab", 0, 2);
  Annotate(AddToken(&overlapping, "", "<meta>", 2, 2), TokenAnnotation::META_TOKEN);
  // This token starts at byte 1 while "ab" ends at byte 2, so the regular tokens overlap. Removing
  // it again shows that the overlap, not the meta token's empty range, caused the failure.
  AddToken(&overlapping, "b", "b", 1, 2);
  PU::SetUserInput("ab", &overlapping);
  EXPECT_FALSE(PU::IsUserInputConsistent(overlapping));
  overlapping.mutable_tokens()->RemoveLast();
  EXPECT_TRUE(PU::IsUserInputConsistent(overlapping));  // the meta token is not checked
  EXPECT_TRUE(PU::IsMetaToken(overlapping.tokens(1)));
  EXPECT_FALSE(PU::IsContextToken(overlapping.tokens(1)));

  std::vector<Segment> list = {empty, Segment()};
  EXPECT_TRUE(PU::IsEmpty(list));
  EXPECT_TRUE(PU::IsEmpty(std::vector<Segment>{}));
  // One member decides for the list: a single non-empty segment makes it non-empty, and a single
  // inconsistent one makes it inconsistent.
  list.push_back(without_input);
  EXPECT_FALSE(PU::IsEmpty(list));
  EXPECT_FALSE(PU::IsUserInputConsistent(list));

  SplittableSegment splittable("abc");
  EXPECT_TRUE(PU::IsUserInputConsistent(splittable));
  EXPECT_FALSE(PU::IsEmpty(splittable));
  EXPECT_EQ(PU::GetSurfaceText(splittable), "abc");
}

TEST(PreprocUtilitiesTest, ListsJoinWithTheSegmentSeparator) {
  // The trailing blank in "a b " matters: raw texts are concatenated with nothing between them, so
  // that blank is what separates "b" from "c". The empty middle segment still gets its separators,
  // hence two tabs in the tokenised text.
  std::vector<Segment> segments = PU::ConvertTextToSegments({"a b ", "", "c"}, false, false,
                                                            PU::kTokenSplitChars);
  EXPECT_EQ(PU::GetRawText(segments), "a b c");
  EXPECT_EQ(PU::GetTokenizedText(segments), "a b\t\tc");
  EXPECT_EQ(PU::GetSurfaceText(segments), "a b\t\tc");
  EXPECT_EQ(PU::NumTokens(segments), 3);
  // The views wrap elements of the vector by pointer, so the vector must not be resized or
  // destroyed while they are in use.
  TokenizableSegment first(&segments[0]), last(&segments[2]);
  const std::vector<TokenizableSegment*> views = {&first, &last};
  EXPECT_EQ(PU::GetTokenizedText(views), "a b\tc");
  EXPECT_EQ(PU::GetRawText(views), "a b c");
  EXPECT_TRUE(PU::IsUserInputConsistent(views));
  AnnotatableSegment annotatable(&segments[2]);
  EXPECT_EQ(PU::GetTrimmedSurfaceText(std::vector<AnnotatableSegment*>{&annotatable}), "c");
}

TEST(PreprocUtilitiesTest, RearrangedSurfaceAppliesTheLabels) {
  Segment segment;
  Token* token = AddToken(&segment, "gehen", "gehen");
  // Of several replacement labels the last one shows, so "gehen" becomes "ging". The annotation is
  // then attached with "~~", and the insertion stands apart with a blank.
  Annotate(token, TokenAnnotation::SURFACE_REPLACEMENT, {"geht", "ging"});
  Annotate(token, TokenAnnotation::SURFACE_ANNOTATION, {"PAST"});
  Annotate(token, TokenAnnotation::SURFACE_INSERTION_LEFT, {"er"});
  EXPECT_EQ(PU::GetRearrangedSurface(*token), "er ging~~PAST");

  Token* meta = AddToken(&segment, "", "<2en>");
  Annotate(meta, TokenAnnotation::META_TOKEN);
  Annotate(meta, TokenAnnotation::SURFACE_ANNOTATION, {"x"});
  // Each left insertion goes in front of what is already there, so l1 and l2 appear in reverse
  // label order.
  Annotate(meta, TokenAnnotation::SURFACE_INSERTION_LEFT, {"l1", "l2"});
  Annotate(meta, TokenAnnotation::SURFACE_INSERTION_RIGHT, {"r"});
  EXPECT_EQ(PU::GetRearrangedSurface(*meta), "l2 l1 <2en>~~x r");

  Token* removed = AddToken(&segment, "weg", "weg");
  // An empty replacement deletes the word, and its "~~x" disappears with it. Insertions remain,
  // without a stray blank where the word was.
  Annotate(removed, TokenAnnotation::SURFACE_REPLACEMENT, {""});
  Annotate(removed, TokenAnnotation::SURFACE_ANNOTATION, {"x"});
  Annotate(removed, TokenAnnotation::SURFACE_INSERTION_RIGHT, {"r"});
  EXPECT_EQ(PU::GetRearrangedSurface(*removed), "r");
}

TEST(PreprocUtilitiesTest, BracketViewPadsToEqualCharacterCounts) {
  Segment segment;
  AddToken(&segment, "ab", "xyz");
  // The literal is split because "b" and "e" are hex digits and would be read as part of the
  // escape. The word has five bytes but four characters, as many as "over", so neither side is
  // padded; counting bytes would add a blank.
  AddToken(&segment, "\xC3\xBC" "ber", "over");
  EXPECT_EQ(PU::GetBracketView(segment),
            std::make_pair(std::string("[ab ] [\xC3\xBC" "ber]"), std::string("[xyz] [over]")));
}

TEST(PreprocUtilitiesTest, AnnotationLookup) {
  Segment segment;
  Token* token = AddToken(&segment, "a", "a", 0, 1);
  Annotate(token, TokenAnnotation::SKIP);
  // The index is 1 because AddToken has already put the byte range at index 0.
  EXPECT_EQ(PU::GetTokenAnnotationIndex(*token, TokenAnnotation::SKIP), 1);
  EXPECT_EQ(PU::GetTokenAnnotationIndex(*token, TokenAnnotation::META_TOKEN), -1);
  EXPECT_EQ(PU::GetTokenAnnotation(*token, TokenAnnotation::META_TOKEN), nullptr);
  EXPECT_TRUE(PU::HasAnnotation(*token, TokenAnnotation::SKIP));
  segment.add_annotations()->set_type(SegmentAnnotation::GENRE);
  PU::SetUserInput("a", &segment);
  EXPECT_EQ(PU::GetSegmentAnnotationIndex(segment, SegmentAnnotation::USER_INPUT), 1);
  EXPECT_EQ(PU::GetSegmentAnnotation(segment, SegmentAnnotation::PIECE_IDS), nullptr);
  EXPECT_TRUE(PU::HasAnnotation(segment, SegmentAnnotation::GENRE));
}

// --- Building segments ----------------------------------------------------------------------

TEST(ConvertTextToSegmentTest, TokensGetRangesAndTheTextIsRecorded) {
  // The blanks occupy bytes 1 and 2, so "b" is at (3, 4), and the empty piece between them yields
  // no token.
  const Segment segment = PU::ConvertTextToSegment("a  b", false, false, PU::kTokenSplitChars);
  EXPECT_THAT(Raws(segment), ElementsAre("a", "b"));
  EXPECT_THAT(Ranges(segment), ElementsAre(Range(0, 1), Range(3, 4)));
  ASSERT_EQ(segment.annotations_size(), 1);
  const SegmentAnnotation_Label_Span& span = segment.annotations(0).labels(0).spans(0);
  EXPECT_EQ(span.begin(), 0);
  // The span counts tokens, not bytes: the end is 2 for two tokens, although the text has four
  // bytes.
  EXPECT_EQ(span.end(), 2);
  EXPECT_EQ(span.string_value(), "a  b");
  EXPECT_TRUE(PU::IsUserInputConsistent(segment));

  const Segment skipped = PU::ConvertTextToSegment("a  b", true, false, PU::kTokenSplitChars);
  EXPECT_THAT(Raws(skipped), ElementsAre("a", "b"));
  EXPECT_FALSE(PU::HasAnnotation(skipped.tokens(0), TokenAnnotation::BEGIN_AND_END_BYTES));
  EXPECT_EQ(skipped.annotations_size(), 0);

  EXPECT_EQ(PU::ConvertTextToSegment("", false, true, " ").ByteSizeLong(), 0u);
  // Output form: the old content goes.
  Segment reused = segment;
  PU::ConvertTextToSegment("x,y", &reused, false, false, ",");
  EXPECT_THAT(Raws(reused), ElementsAre("x", "y"));
  EXPECT_EQ(PU::GetRawText(reused), "x,y");
}

TEST(ConvertTextToSegmentTest, SanitisedTextIsTheRecordedText) {
  // Ranges refer to the sanitised text. The accent composes with "e" into two bytes, and the
  // carriage return and the bad byte each become a blank, so "z" moves from byte 6 of the input to
  // byte 5.
  const Segment segment =
      PU::ConvertTextToSegment("e\xCC\x81 \r\xFFz", false, true, PU::kTokenSplitChars);
  EXPECT_EQ(PU::GetRawText(segment), "\xC3\xA9   z");
  EXPECT_THAT(Raws(segment), ElementsAre("\xC3\xA9", "z"));
  EXPECT_THAT(Ranges(segment), ElementsAre(Range(0, 2), Range(5, 6)));
}

TEST(ConvertTextToSegmentsTest, OneSegmentPerPiece) {
  const std::vector<Segment> segments =
      PU::ConvertTextToSegments("a b\n\nc\n", false, false, PU::kTokenSplitChars, "\n");
  ASSERT_EQ(segments.size(), 4u);
  EXPECT_THAT(Raws(segments[0]), ElementsAre("a", "b"));
  EXPECT_TRUE(PU::IsEmpty(segments[1]));
  EXPECT_THAT(Raws(segments[2]), ElementsAre("c"));
  EXPECT_TRUE(PU::IsEmpty(segments[3]));

  std::vector<Segment> whole;
  // With no segment delimiters the newline does not divide segments, but it still separates tokens
  // because kTokenSplitChars contains it.
  PU::ConvertTextToSegments("a\nb", &whole, false, false, PU::kTokenSplitChars, "");
  ASSERT_EQ(whole.size(), 1u);
  EXPECT_THAT(Raws(whole[0]), ElementsAre("a", "b"));
}

TEST(ConvertTextToSegmentsTest, SegmentsAlreadyThereAreRefilledAsIfNew) {
  // Texts of more and fewer segments and tokens, with and without the user input, one
  // after another into one vector: each time the same as into a vector of its own.
  struct Case {
    const char* text;
    bool skip_user_input;
    const char* segment_delimiters;
  };
  const Case cases[] = {
      {"one two three four five six seven\neight nine\nten", false, "\n"},
      {"x", false, "\n"},
      {"a b\n\nc\n", true, "\n"},
      {"", false, "\n"},
      {"p q r\ns t", false, ""},
      {"alpha beta\ngamma\ndelta epsilon zeta", true, "\n"},
  };
  std::vector<Segment> reused;
  for (const Case& c : cases) {
    PU::ConvertTextToSegments(c.text, &reused, c.skip_user_input, false, PU::kTokenSplitChars,
                              c.segment_delimiters);
    const std::vector<Segment> own = PU::ConvertTextToSegments(
        c.text, c.skip_user_input, false, PU::kTokenSplitChars, c.segment_delimiters);
    ASSERT_EQ(reused.size(), own.size()) << c.text;
    for (size_t i = 0; i < own.size(); ++i) {
      // Comparing serialised bytes also catches leftovers the text helpers would not show, such as
      // an old byte range on a reused token when the user input is skipped.
      EXPECT_EQ(reused[i].SerializeAsString(), own[i].SerializeAsString()) << c.text << " " << i;
    }
  }
}

TEST(SanitizeTest, RemovesProblematicCharactersAndRepairsBytes) {
  // Problematic characters that are not white space vanish without a blank, so a soft hyphen joins
  // its neighbours. Of three Ethiopic wordspaces the first two become a full stop and the third
  // stays. Entities and tags pass through unchanged, as the input is plain text, not HTML.
  const std::pair<const char*, const char*> kCases[] = {
      {"a\xC2\xAD" "b\rc\td\ne", "ab c\td\ne"},
      {"\xFF", " "},
      {"x\xE2\x82" "y", "x  y"},  // a truncated sequence: one blank per byte
      {"\x01\x7F\xE2\x80\xAF", ""},
      // White space between words stays a separator.
      {"the\vhouse\fis\xE2\x80\xA8small\xE2\x80\xA9.", "the house is small ."},
      {"a\xE2\x80\xAE" "b", "ab"},  // display normalisation drops U+202E
      {"e\xCC\x81", "\xC3\xA9"},
      {"\xE1\x8D\xA1\xE1\x8D\xA1\xE1\x8D\xA1", "\xE1\x8D\xA2\xE1\x8D\xA1"},
      {"a&amp;<b>", "a&amp;<b>"},
  };
  for (const auto& [input, expected] : kCases) {
    SCOPED_TRACE(input);
    EXPECT_EQ(PU::Sanitize(input), expected);
  }
  const ProblematicCharacters problematic;
  EXPECT_TRUE(problematic.HoldsFor(0x0D));
  EXPECT_FALSE(problematic.HoldsFor(0x09));
  EXPECT_FALSE(problematic.HoldsFor(0x0A));
  EXPECT_FALSE(problematic.HoldsFor(0x20));
}

TEST(MergeSegmentsTest, ShiftsRangesAndJoinsTheUserInput) {
  Segment first;
  AddToken(&first, "a", "a", 0, 1);
  AddToken(&first, "b", "b", 1, 2);
  PU::SetUserInput("ab", &first);
  first.add_annotations()->set_type(SegmentAnnotation::GENRE);
  Segment second;
  // The first raw text is two bytes long, so this range (0, 2) becomes (2, 4) after merging.
  Annotate(AddToken(&second, "cd", "CD", 0, 2), TokenAnnotation::SKIP);
  PU::SetUserInput("cd", &second);
  second.add_annotations()->set_type(SegmentAnnotation::HAS_PERIOD_TRICK);

  absl::StatusOr<Segment> merged = PU::MergeSegments({first, second});
  ASSERT_TRUE(merged.ok()) << merged.status();
  EXPECT_THAT(Ranges(*merged), ElementsAre(Range(0, 1), Range(1, 2), Range(2, 4)));
  EXPECT_EQ(PU::GetRawText(*merged), "abcd");
  // The user input's span is rebuilt over the merged tokens: two plus one gives an end of 3.
  EXPECT_EQ(merged->annotations(0).labels(0).spans(0).end(), 3);
  EXPECT_TRUE(PU::HasAnnotation(merged->tokens(2), TokenAnnotation::SKIP));
  EXPECT_EQ(merged->tokens(2).surface(), "CD");
  EXPECT_TRUE(PU::HasAnnotation(*merged, SegmentAnnotation::HAS_PERIOD_TRICK));
  EXPECT_FALSE(PU::HasAnnotation(*merged, SegmentAnnotation::GENRE));
  EXPECT_FALSE(PU::HasAnnotation(*merged, SegmentAnnotation::PIECE_IDS));
  EXPECT_TRUE(PU::IsUserInputConsistent(*merged));
}

TEST(MergeSegmentsTest, PieceIdsFollowTheFirstSegment) {
  auto with_ids = [](std::vector<int> ids) {
    Segment segment = PU::ConvertTextToSegment("x", false, false, " ");
    SegmentAnnotation* annotation = segment.add_annotations();
    annotation->set_type(SegmentAnnotation::PIECE_IDS);
    for (int id : ids) annotation->add_int_values(id);
    return segment;
  };
  const Segment plain = PU::ConvertTextToSegment("y", false, false, " ");
  // A segment without ids in the middle adds nothing and does not stop the merge: 1, 2 and 3 are
  // collected. When the first segment has none, as below, the ids of later segments are dropped.
  absl::StatusOr<Segment> merged = PU::MergeSegments({with_ids({1, 2}), plain, with_ids({3})});
  ASSERT_TRUE(merged.ok());
  const SegmentAnnotation* ids = PU::GetSegmentAnnotation(*merged, SegmentAnnotation::PIECE_IDS);
  ASSERT_NE(ids, nullptr);
  EXPECT_THAT(ids->int_values(), ElementsAre(1, 2, 3));

  merged = PU::MergeSegments({plain, with_ids({3})});
  ASSERT_TRUE(merged.ok());
  EXPECT_FALSE(PU::HasAnnotation(*merged, SegmentAnnotation::PIECE_IDS));
}

TEST(MergeSegmentsTest, NoneOrOneSegment) {
  absl::StatusOr<Segment> none = PU::MergeSegments({});
  ASSERT_TRUE(none.ok());
  EXPECT_EQ(none->ByteSizeLong(), 0u);
  Segment one = PU::ConvertTextToSegment("a b", false, false, " ");
  // GENRE is lost when several segments are merged, but a single segment comes back whole, so the
  // serialised forms must match.
  one.add_annotations()->set_type(SegmentAnnotation::GENRE);
  absl::StatusOr<Segment> copy = PU::MergeSegments({one});
  ASSERT_TRUE(copy.ok());
  EXPECT_EQ(copy->SerializeAsString(), one.SerializeAsString());
}

// Each statement runs in a child process, and its error output must match the given pattern, here
// the text of the failed condition. The DeathTest suffix makes googletest run this suite ahead of
// the others.
TEST(PreprocUtilitiesDeathTest, NullOutputsAreCallerErrors) {
  EXPECT_DEATH(PU::ConvertTextToSegment("a", nullptr, false, false, " "), "segment != nullptr");
  EXPECT_DEATH(PU::ConvertTextToSegments("a", nullptr, false, false, " ", ""),
               "segments != nullptr");
}

}  // namespace
}  // namespace nlp
