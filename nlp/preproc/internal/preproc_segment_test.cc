/*
 * Checks the segment views and the universal-preprocessor tokens against real nlp::Segment
 * messages, comparing whole token sequences instead of single fields. A typical test builds a
 * segment with MakeSegment or SetText, runs view operations on it and reads the outcome back from
 * the proto through Raws and Ranges, so the expectations do not depend on the view's own
 * accessors. Refusals show up either as a status or, for operations that return none, as captured
 * error logs, usually together with a check that the contents stayed as they were. The steps
 * inside a test build on each other: token indices and byte ranges further down depend on the
 * edits above them.
 */
#include "nlp/preproc/internal/preproc_segment.h"

#include <list>
#include <string>
#include <utility>
#include <vector>

#include "base/testing/log_capture.h"
#include "base/testing/status_matchers.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"

namespace nlp {
namespace {

using ::lexora::testing::StatusIs;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using Range = std::pair<int, int>;
namespace upp = universal_preprocessor;

constexpr absl::StatusCode kInvalid = absl::StatusCode::kInvalidArgument;

// Copies the pieces into strings, so the result does not depend on the segment's own text or on
// later cuts and joins.
std::vector<std::string> Pieces(const SplittableSegment& segment) {
  std::vector<std::string> pieces;
  for (auto it = segment.begin(); it != segment.end(); ++it) pieces.emplace_back(*it);
  return pieces;
}

// Inserted meta and context tokens appear here as "", because their text is kept in the surface
// only.
std::vector<std::string> Raws(const Segment& segment) {
  std::vector<std::string> raws;
  for (const Token& token : segment.tokens()) raws.push_back(token.raw());
  return raws;
}

// The byte range of every token; (-1, -1) for a token without one.
std::vector<Range> Ranges(const Segment& segment) {
  std::vector<Range> ranges;
  for (const Token& token : segment.tokens()) {
    const int k = TokenizableSegment::GetTokenAnnotationIndex(token,
                                                              TokenAnnotation::BEGIN_AND_END_BYTES);
    if (k < 0) {
      ranges.emplace_back(-1, -1);
    } else {
      // Reads labels 0 and 1 without looking at the label count, so a token passed here must have
      // at least two labels in its range annotation; a third one would go unnoticed.
      ranges.emplace_back(token.annotations(k).labels(0).int_value(),
                          token.annotations(k).labels(1).int_value());
    }
  }
  return ranges;
}

// Keeps error lines only, so that messages of other severities in the same scope cannot upset the
// exact matches in the tests.
std::vector<std::string> Errors(const lexora::testing::ScopedLogCapture& logs) {
  std::vector<std::string> errors;
  for (const auto& line : logs.lines()) {
    if (line.severity == lexora::LogSeverity::kError) errors.push_back(line.message);
  }
  return errors;
}

// Tokens with the given raws and byte ranges (no range where begin is -1).
Segment MakeSegment(const std::vector<std::pair<std::string, Range>>& tokens) {
  Segment segment;
  for (const auto& [raw, range] : tokens) {
    Token* token = segment.add_tokens();
    token->set_raw(raw);
    token->set_surface(raw);
    // Only begin decides. A pair of (-1, -1) leaves the token without any annotation, and Ranges
    // reports it as (-1, -1) again, so input and expectation can be written the same way.
    if (range.first < 0) continue;
    TokenAnnotation* annotation = token->add_annotations();
    annotation->set_type(TokenAnnotation::BEGIN_AND_END_BYTES);
    // The order matters: begin is label 0 and end is label 1, which is how Ranges reads them back.
    annotation->add_labels()->set_int_value(range.first);
    annotation->add_labels()->set_int_value(range.second);
  }
  return segment;
}

TEST(SplittableSegmentTest, SplitAtOffsets) {
  SplittableSegment segment("abcdef");
  ASSERT_EQ(segment.NumSegments(), 1);
  // The first 2 cuts "ab" from "cdef", the second 2 adds nothing, and 6 equals the length, so no
  // empty piece appears at the end. The split piece was the last one, hence end() as the result.
  absl::StatusOr<SplittableSegment::Iterator> next = segment.Split(segment.begin(), {2, 2, 6});
  ASSERT_TRUE(next.ok());
  EXPECT_TRUE(*next == segment.end());
  EXPECT_THAT(Pieces(segment), ElementsAre("ab", "cdef"));
  EXPECT_EQ(segment.GetText(segment.end()), "");
  EXPECT_EQ(segment.GetText(), "abcdef");

  // Walking the list splits each piece once; the result is the piece after the split one.
  next = segment.Split(segment.begin(), {1});
  ASSERT_TRUE(next.ok());
  EXPECT_EQ(segment.GetText(*next), "cdef");
  EXPECT_THAT(Pieces(segment), ElementsAre("a", "b", "cdef"));
  // An empty offset list cuts nothing and gives back the piece itself, not the one after it, so a
  // walk has to step past such a piece on its own.
  EXPECT_TRUE(*segment.Split(segment.begin(), {}) == segment.begin());
}

// In the last case 4 is a valid offset and only the following 2 is bad. Finding "abcdef" whole
// afterwards shows that the offsets are checked before the first cut is made.
TEST(SplittableSegmentTest, BadOffsetsLeaveThePiecesAlone) {
  const struct {
    std::list<int> offsets;
    const char* message;
  } cases[] = {
      {{0}, "Invalid offset: 0"},
      {{-3}, "Invalid offset: -3"},
      {{7}, "Offset 7 is larger than segment length 6"},
      {{4, 2}, "Offset 2 is smaller than preceding offset 4"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    SplittableSegment segment("abcdef");
    EXPECT_THAT(segment.Split(segment.begin(), c.offsets), StatusIs(kInvalid, c.message));
    EXPECT_THAT(Pieces(segment), ElementsAre("abcdef"));
  }
}

TEST(SplittableSegmentTest, Join) {
  SplittableSegment segment("abcdef");
  ASSERT_TRUE(segment.Split(segment.begin(), {2, 4}).ok());
  auto first = segment.begin();
  auto second = std::next(segment.begin());
  // The refused call must leave both iterators usable, since the next Join passes them again in
  // the right order.
  EXPECT_THAT(segment.Join(second, first),
              StatusIs(kInvalid, "Iterator j points to before iterator i"));
  EXPECT_THAT(Pieces(segment), ElementsAre("ab", "cd", "ef"));
  ASSERT_TRUE(segment.Join(first, second).ok());
  EXPECT_THAT(Pieces(segment), ElementsAre("abcd", "ef"));
  // With end() as the second argument the join runs through the last piece, so "abcd" and "ef"
  // become one again.
  ASSERT_TRUE(segment.Join(segment.begin(), segment.end()).ok());
  EXPECT_THAT(Pieces(segment), ElementsAre("abcdef"));
  // Joining from end() to end() covers no piece and counts as success, not as a wrong order.
  EXPECT_TRUE(segment.Join(segment.end(), segment.end()).ok());
}

TEST(TokenizableSegmentTest, SetTextCutsAtBlanksAndKeepsTabs) {
  Segment segment;
  TokenizableSegment view(&segment);
  // The bytes are a at 0, the tab at 1, b at 2, blanks at 3 and 4, and c at 5. The two blanks in a
  // row must not produce an empty token, and c still gets (5, 6).
  const std::string text = "a\tb  c";
  view.SetText(text);
  EXPECT_THAT(Raws(segment), ElementsAre("a", "\t", "b", "c"));
  EXPECT_THAT(Ranges(segment), ElementsAre(Range(0, 1), Range(1, 2), Range(2, 3), Range(5, 6)));
  std::string user_input;
  ASSERT_TRUE(view.HasUserInputAnnotation(&user_input));
  EXPECT_EQ(user_input, text);
  // The span of the user input counts tokens, not bytes: it ends at 4 for the four tokens,
  // although the text is six bytes long.
  const auto& span = segment.annotations(0).labels(0).spans(0);
  EXPECT_EQ(span.begin(), 0);
  EXPECT_EQ(span.end(), 4);

  // The first SetText recorded the user input, so from here on text can neither replace nor extend
  // the tokens. Both operations return void, which leaves the error log as the only signal to the
  // caller.
  lexora::testing::ScopedLogCapture logs;
  view.SetText("other text");
  const std::vector<upp::Token> upp_tokens = {upp::Token("x")};
  view.AppendTokens(upp_tokens);
  EXPECT_THAT(Errors(logs),
              ElementsAre("Calling SetText() is not allowed after the original-user input has "
                          "been added as an annotation.",
                          "Calling AppendTokens() is not allowed after the original-user input "
                          "has been added as an annotation."));
  EXPECT_THAT(Raws(segment), ElementsAre("a", "\t", "b", "c"));
}

TEST(TokenizableSegmentTest, TokenTextsOutsideTheTextGetNoRange) {
  Segment segment;
  TokenizableSegment view(&segment);
  const std::string text = "abc";
  const std::string elsewhere = "bcd";
  const std::string_view inside(text);
  lexora::testing::ScopedLogCapture logs;
  // Inside; running past the end; in another buffer; empty at the end.
  const std::vector<std::string_view> token_texts = {
      inside.substr(1, 2), std::string_view(text.data() + 2, 2), elsewhere,
      inside.substr(3, 0)};
  // Only the first view, bytes 1 to 3, gets a range. The second would end at 2 + 2 = 4, past the
  // three bytes of the text; its extra byte is the string's terminating null, so reading it is
  // still valid. The empty view at offset 3 gets no range either. Each of the three tokens left
  // without one costs an error line, but stays in the segment.
  view.SetText(token_texts, text);
  EXPECT_THAT(Ranges(segment),
              ElementsAre(Range(1, 3), Range(-1, -1), Range(-1, -1), Range(-1, -1)));
  EXPECT_EQ(Errors(logs).size(), 3u);

  Segment plain;
  TokenizableSegment plain_view(&plain);
  // With an empty text there is nothing for the token texts to point into, so they get no ranges,
  // and no USER_INPUT annotation is created.
  plain_view.SetText(std::vector<std::string_view>{"x", "y"}, "");
  EXPECT_THAT(Ranges(plain), ElementsAre(Range(-1, -1), Range(-1, -1)));
  EXPECT_FALSE(plain_view.HasUserInputAnnotation(nullptr));
  EXPECT_THAT(plain.annotations(), IsEmpty());
}

TEST(TokenizableSegmentTest, UniversalPreprocessorTokens) {
  Segment segment = MakeSegment({{"abcde", {0, 5}}});
  TokenizableSegment view(&segment);
  const std::vector<upp::Token> tokens = {upp::Token("x", false, 0, 1),
                                          upp::Token("y", true, 2, 3)};
  // The offsets are shifted by 5, the end of the last token before the call. That base is fixed
  // for the whole call: y becomes (5 + 2, 5 + 3) = (7, 8) and is not shifted again by the end of
  // x.
  view.AppendTokens(tokens);
  EXPECT_THAT(Ranges(segment), ElementsAre(Range(0, 5), Range(5, 6), Range(7, 8)));

  // A last token without a range counts as ending at 0.
  Segment bare;
  TokenizableSegment bare_view(&bare);
  bare_view.AddTokenText("p");
  bare_view.AppendTokens(tokens);
  EXPECT_THAT(Ranges(bare), ElementsAre(Range(-1, -1), Range(0, 1), Range(2, 3)));

  Segment recorded;
  TokenizableSegment recorded_view(&recorded);
  // The flag forces a record even for an empty text, unlike the overload for plain token texts.
  recorded_view.SetText(tokens, "", /*record_user_input=*/true);
  // Starts with a value that is not empty, so that finding "" afterwards proves the recorded text
  // was copied out.
  std::string user_input = "unset";
  EXPECT_TRUE(recorded_view.HasUserInputAnnotation(&user_input));
  EXPECT_EQ(user_input, "");
  EXPECT_THAT(Raws(recorded), ElementsAre("x", "y"));
}

TEST(TokenizableSegmentTest, SplitToken) {
  Segment segment = MakeSegment(
      {{"a", {0, 1}}, {"bcd", {2, 5}}, {"e", {6, 7}}, {"f", {8, 9}}, {"g", {10, 11}}});
  TokenizableSegment view(&segment);
  const std::vector<std::string> parts = {"b", "c", "d"};
  // The result is 1 + 3 = 4, the new index of "e", where a loop over the tokens goes on. No ranges
  // are given for the parts, so b, c and d all keep the (2, 5) of "bcd".
  EXPECT_EQ(view.SplitToken(1, parts), 4);
  EXPECT_THAT(Raws(segment), ElementsAre("a", "b", "c", "d", "e", "f", "g"));
  EXPECT_THAT(Ranges(segment), ElementsAre(Range(0, 1), Range(2, 5), Range(2, 5), Range(2, 5),
                                           Range(6, 7), Range(8, 9), Range(10, 11)));

  Segment five = MakeSegment({{"a", {0, 1}}, {"b", {1, 2}}, {"c", {2, 3}}, {"d", {3, 4}},
                              {"e", {4, 5}}});
  TokenizableSegment five_view(&five);
  lexora::testing::ScopedLogCapture logs;
  // Index 5 is the first one outside five tokens. Both refused calls return the index they were
  // given, so a caller that continues from the result skips no token.
  EXPECT_EQ(five_view.SplitToken(5, parts), 5);
  EXPECT_EQ(five_view.SplitToken(0, {}), 0);
  EXPECT_THAT(Errors(logs), ElementsAre("", "text must not be empty"));
  EXPECT_EQ(five.tokens_size(), 5);

  // Parts of a meta token stay meta tokens with an empty raw.
  five_view.InsertMetaToken(0, "<m>");
  EXPECT_EQ(five_view.SplitToken(0, std::vector<std::string>{"<", "m>"}), 2);
  EXPECT_EQ(five.tokens(0).raw(), "");
  EXPECT_EQ(five.tokens(1).raw(), "");
  EXPECT_EQ(five.tokens(1).surface(), "m>");
  EXPECT_FALSE(five_view.IsRegularToken(1));
}

TEST(TokenizableSegmentTest, SplitTokensAllOrNothing) {
  Segment segment = MakeSegment({{"ab", {0, 2}}, {"c", {3, 4}}});
  // A second annotation besides the byte range, to show that splitting carries over the other
  // annotations of the source token too.
  segment.mutable_tokens(1)->add_annotations()->set_type(TokenAnnotation::SKIP);
  TokenizableSegment view(&segment);
  const Segment original = segment;

  // The second case has too few outer entries in `ranges`, while in the last one the outer sizes
  // agree but token 0 gets two texts and one range. In the third and fourth cases the bad item
  // comes after valid ones, so an edit made while still checking would show up in the comparison
  // with `original`.
  const struct {
    std::vector<std::vector<std::string>> texts;
    std::vector<std::vector<TokenizableSegment::ByteRange>> ranges;
    const char* message;
  } failures[] = {
      {{{"a"}}, {}, "Input tokens size does not match segment's token size"},
      {{{"a", "b"}, {"c"}}, {{{0, 1}, {1, 2}}}, "Input begin_and_end_bytes size does not match"},
      {{{"a", "b"}, {}}, {}, "Found empty item in `tokens`"},
      {{{"a", ""}, {"c"}}, {}, "Found empty token text"},
      {{{"a", "b"}, {"c"}}, {{{0, 1}}, {{3, 4}}}, "All begin_and_end_bytes must match"},
  };
  for (const auto& f : failures) {
    SCOPED_TRACE(f.message);
    EXPECT_THAT(view.SplitTokens(f.texts, f.ranges), StatusIs(kInvalid, HasSubstr(f.message)));
    EXPECT_EQ(segment.SerializeAsString(), original.SerializeAsString());
  }

  ASSERT_TRUE(view.SplitTokens({{"a", "b"}, {"c"}}, {{{0, 1}, {1, 2}}, {{3, 4}}}).ok());
  EXPECT_THAT(Raws(segment), ElementsAre("a", "b", "c"));
  EXPECT_THAT(Ranges(segment), ElementsAre(Range(0, 1), Range(1, 2), Range(3, 4)));
  EXPECT_TRUE(view.HasAnnotation(2, {TokenAnnotation::SKIP}));
  // SKIP and one byte range. A third annotation here would mean that the given range was added
  // beside the inherited one instead of taking its place.
  EXPECT_EQ(segment.tokens(2).annotations_size(), 2);

  // Without ranges the parts inherit their source's range, so "c" and "d" both carry (3, 4).
  ASSERT_TRUE(view.SplitTokens({{"a"}, {"b"}, {"c", "d"}}).ok());
  EXPECT_THAT(Ranges(segment), ElementsAre(Range(0, 1), Range(1, 2), Range(3, 4), Range(3, 4)));
}

TEST(TokenizableSegmentTest, MergeTokens) {
  Segment segment = MakeSegment({{"a", {0, 1}}, {"b", {1, 2}}, {"c", {3, 4}}});
  TokenizableSegment view(&segment);
  ASSERT_TRUE(view.MergeTokens(0, 2, "ab").ok());
  EXPECT_THAT(Raws(segment), ElementsAre("ab", "c"));
  EXPECT_THAT(Ranges(segment), ElementsAre(Range(0, 2), Range(3, 4)));
  EXPECT_EQ(segment.tokens(0).surface(), "ab");

  // These pairs are (start, count), not byte ranges. Two tokens are left at this point, so (1, 2)
  // would reach index 3 and (2, 1) starts just behind the last token.
  for (const auto& [start, count] : {Range(-1, 1), Range(0, 0), Range(1, 2), Range(2, 1)}) {
    EXPECT_THAT(view.MergeTokens(start, count, "x"),
                StatusIs(kInvalid, HasSubstr("Invalid starting position "))) << start;
  }
  EXPECT_THAT(view.MergeTokens(1, 2, "x"),
              StatusIs(kInvalid, "Invalid starting position 1 or number of tokens 2 for token "
                                 "sequence of size : 2"));

  // Appended behind "c", so that tokens 1 and 2 are an ordinary token and a context token. The
  // meta token inserted at the front below shifts the indices by one, which makes tokens 0 and 1 a
  // meta token and "ab".
  view.InsertContextToken(2, "ctx");
  EXPECT_THAT(view.MergeTokens(1, 2, "x"),
              StatusIs(kInvalid, "Tried to merge ordinary tokens with context tokens"));
  view.InsertMetaToken(0, "meta");
  EXPECT_THAT(view.MergeTokens(0, 2, "x"),
              StatusIs(kInvalid, "Tried to merge ordinary tokens with meta tokens"));
  EXPECT_EQ(segment.tokens_size(), 4);
}

TEST(TokenizableSegmentTest, MergeTokensWithMissingOrMalformedRanges) {
  // Tokens without a range do not take part in the merged range.
  Segment segment = MakeSegment({{"a", {-1, -1}}, {"b", {2, 3}}, {"c", {-1, -1}}});
  TokenizableSegment view(&segment);
  // The result is (2, 3), taken from "b" alone. Reading a missing range as (0, 0) would wrongly
  // pull the begin down to 0.
  ASSERT_TRUE(view.MergeTokens(0, 3, "abc").ok());
  EXPECT_THAT(Ranges(segment), ElementsAre(Range(2, 3)));

  Segment bare = MakeSegment({{"a", {-1, -1}}, {"b", {-1, -1}}});
  TokenizableSegment bare_view(&bare);
  ASSERT_TRUE(bare_view.MergeTokens(0, 2, "ab").ok());
  EXPECT_THAT(Ranges(bare), ElementsAre(Range(-1, -1)));

  Segment malformed = MakeSegment({{"a", {0, 1}}, {"b", {1, 2}}});
  // A third label makes the annotation malformed. Unlike a missing range, which is simply left
  // out, this is an internal error, and it must be found before any token is merged away.
  malformed.mutable_tokens(1)->mutable_annotations(0)->add_labels()->set_int_value(9);
  TokenizableSegment malformed_view(&malformed);
  EXPECT_THAT(malformed_view.MergeTokens(0, 2, "ab"),
              StatusIs(absl::StatusCode::kInternal,
                       HasSubstr("Malformed BEGIN_AND_END_BYTES annotation: ")));
  EXPECT_EQ(malformed.tokens_size(), 2);
}

TEST(TokenizableSegmentTest, MergeEmptyTokens) {
  Segment segment = MakeSegment(
      {{"", {0, 0}}, {"a", {0, 1}}, {"", {1, 2}}, {"", {2, 4}}, {"b", {4, 5}}});
  TokenizableSegment view(&segment);
  // The empty token at the front has nothing before it and joins "a" behind it; the two after "a"
  // join it from the right. The ranges (0, 0), (0, 1), (1, 2) and (2, 4) give (0, 4), and "b"
  // keeps its own.
  ASSERT_TRUE(view.MergeEmptyTokensInRange(0, 5).ok());
  EXPECT_THAT(Raws(segment), ElementsAre("a", "b"));
  EXPECT_THAT(Ranges(segment), ElementsAre(Range(0, 4), Range(4, 5)));

  // With no token that has a raw to merge into, the empty tokens collapse into a single empty one
  // that covers (0, 1).
  Segment empties = MakeSegment({{"", {0, 0}}, {"", {0, 1}}});
  TokenizableSegment empties_view(&empties);
  ASSERT_TRUE(empties_view.MergeEmptyTokensInRange(0, 2).ok());
  EXPECT_THAT(Raws(empties), ElementsAre(""));
  EXPECT_EQ(empties.tokens(0).surface(), "");
  EXPECT_THAT(Ranges(empties), ElementsAre(Range(0, 1)));

  // The view has only two tokens left after the merge above, so an end of 3 lies outside. The
  // empty range (1, 1) below is valid and changes nothing.
  EXPECT_THAT(view.MergeEmptyTokensInRange(0, 3), StatusIs(kInvalid, "Invalid token range: (0, 3)"));
  EXPECT_THAT(view.MergeEmptyTokensInRange(-1, 1), StatusIs(kInvalid));
  EXPECT_TRUE(view.MergeEmptyTokensInRange(1, 1).ok());

  // Runs of regular tokens are merged; meta tokens bound them and stay.
  Segment runs = MakeSegment({{"a", {0, 1}}, {"", {1, 2}}, {"b", {2, 3}}, {"", {3, 3}},
                              {"c", {4, 5}}, {"", {5, 6}}});
  TokenizableSegment runs_view(&runs);
  runs_view.InsertMetaToken(3, "<m>");
  // The half-open range [0, 4) takes in the meta token at index 3, so the call is refused instead
  // of stopping in front of it.
  EXPECT_THAT(runs_view.MergeEmptyTokensInRange(0, 4),
              StatusIs(kInvalid, "Tried to merge meta or context token"));
  ASSERT_TRUE(runs_view.MergeEmptyTokens().ok());
  EXPECT_THAT(Raws(runs), ElementsAre("a", "b", "", "c"));
  // The empty token at (3, 3) starts the second run, so it joins "c" forward, giving (3, 6)
  // together with the (5, 6) behind it. Had the meta token not ended the first run, it would have
  // gone to "b".
  EXPECT_THAT(Ranges(runs), ElementsAre(Range(0, 2), Range(2, 3), Range(3, 3), Range(3, 6)));
}

TEST(TokenizableSegmentTest, InsertAndRemoveTokens) {
  Segment segment = MakeSegment({{"a", {0, 1}}, {"b", {2, 3}}, {"c", {4, 5}}, {"d", {6, 7}},
                                 {"e", {8, 9}}});
  TokenizableSegment view(&segment);
  TokenAnnotation* meta = view.InsertMetaToken(0, "<2de>");
  ASSERT_NE(meta, nullptr);
  EXPECT_EQ(meta->type(), TokenAnnotation::META_TOKEN);
  EXPECT_EQ(segment.tokens(0).raw(), "");
  EXPECT_EQ(segment.tokens(0).surface(), "<2de>");
  // The indices already count the meta token at the front, so 3 is the place between "b" and "c".
  // The new token takes the end of "b" and gets (3, 3); the token appended last gets (9, 9) from
  // "e" in the same way.
  ASSERT_NE(view.InsertContextToken(3, "ctx"), nullptr);
  ASSERT_NE(view.AppendMetaToken("</s>"), nullptr);
  EXPECT_THAT(Raws(segment), ElementsAre("", "a", "b", "", "c", "d", "e", ""));
  EXPECT_THAT(Ranges(segment), ElementsAre(Range(0, 0), Range(0, 1), Range(2, 3), Range(3, 3),
                                           Range(4, 5), Range(6, 7), Range(8, 9), Range(9, 9)));
  EXPECT_FALSE(view.IsRegularToken(3));
  EXPECT_TRUE(view.IsRegularToken(4));

  lexora::testing::ScopedLogCapture logs;
  Segment five = MakeSegment({{"a", {0, 1}}, {"b", {1, 2}}, {"c", {2, 3}}, {"d", {3, 4}},
                              {"e", {4, 5}}});
  TokenizableSegment five_view(&five);
  // Insertion accepts an index equal to the size, which appends, so 6 is the first bad one for
  // five tokens. SetTokenText needs an existing token and already refuses 5.
  EXPECT_EQ(five_view.InsertMetaToken(6, "x"), nullptr);
  EXPECT_EQ(five_view.InsertMetaToken(-1, "x"), nullptr);
  five_view.SetTokenText(5, "x");
  EXPECT_THAT(Errors(logs), ElementsAre("Invalid token index: 6 for segment size 5",
                                        "Invalid token index: -1 for segment size 5",
                                        "Invalid position: 5 in token sequence of length: 5"));
  // Before a token without a range the inserted token sits at 0.
  Segment bare;
  TokenizableSegment bare_view(&bare);
  bare_view.AddTokenText("p");
  ASSERT_NE(bare_view.AppendContextToken("q"), nullptr);
  EXPECT_THAT(Ranges(bare), ElementsAre(Range(-1, -1), Range(0, 0)));

  // Goes by the empty raw alone, so the inserted meta and context tokens disappear although their
  // surfaces hold text.
  view.RemoveEmptyTokens();
  EXPECT_THAT(Raws(segment), ElementsAre("a", "b", "c", "d", "e"));
  // Leaves a, d, e; the call with count 0 changes nothing, and RemoveLast then drops e.
  view.DeleteSubrange(1, 2);
  view.DeleteSubrange(0, 0);
  view.RemoveLast();
  EXPECT_THAT(Raws(segment), ElementsAre("a", "d"));
  view.SetTokenText(1, "z");
  EXPECT_EQ(segment.tokens(1).surface(), "z");
}

TEST(TokenizableSegmentTest, AnnotationsAreNotDuplicated) {
  Segment segment = MakeSegment({{"a", {0, 1}}});
  TokenizableSegment view(&segment);
  TokenAnnotation* first = view.AddTokenAnnotation(0, TokenAnnotation::SKIP);
  // The same pointer must come back, not an equal copy, so that labels added through either one
  // land in the same annotation. The count of 2 is SKIP plus the byte range from MakeSegment.
  EXPECT_EQ(view.AddTokenAnnotation(0, TokenAnnotation::SKIP), first);
  EXPECT_EQ(segment.tokens(0).annotations_size(), 2);
  EXPECT_EQ(view.GetTokenAnnotation(0, TokenAnnotation::SKIP).type(), TokenAnnotation::SKIP);
  EXPECT_EQ(view.AddSegmentAnnotation(SegmentAnnotation::GENRE),
            view.AddSegmentAnnotation(SegmentAnnotation::GENRE));
  EXPECT_EQ(view.GetSegmentAnnotationIndex(SegmentAnnotation::GENRE), 0);
  EXPECT_EQ(view.GetSegmentAnnotationIndex(SegmentAnnotation::MODES), -1);
  // One matching type is enough: the token has no META_TOKEN annotation, but it does have SKIP.
  EXPECT_TRUE(view.HasAnnotation(0, {TokenAnnotation::META_TOKEN, TokenAnnotation::SKIP}));
  EXPECT_FALSE(view.HasAnnotation(0, {TokenAnnotation::META_TOKEN}));
}

TEST(TokenizableSegmentDeathTest, ProgrammingErrorsStop) {
  Segment segment = MakeSegment({{"a", {0, 1}}});
  TokenizableSegment view(&segment);
  // EXPECT_DEATH runs the statement in a child process, so the check failure ends only that
  // process and the test goes on.
  EXPECT_DEATH(view.GetTokenAnnotation(0, TokenAnnotation::SKIP),
               "Segment does not have an annotation of type: SKIP");
  EXPECT_DEATH(TokenizableSegment(nullptr), "segment_ != nullptr");
}

TEST(TokenizableSegmentTest, UserInputRecord) {
  Segment segment;
  TokenizableSegment view(&segment);
  ASSERT_TRUE(view.SetUserInputAnnotation("text").ok());
  ASSERT_TRUE(view.SetUserInputAnnotation("text").ok());
  EXPECT_THAT(view.SetUserInputAnnotation("other"),
              StatusIs(kInvalid, "Calling SetUserInputAnnotation() with a different text is not "
                                 "allowed after the original-user input has been added as an "
                                 "annotation."));
  std::string text;
  ASSERT_TRUE(view.HasUserInputAnnotation(&text));
  EXPECT_EQ(text, "text");
  // Recording the same text again succeeds without appending a second label, which would make the
  // annotation malformed.
  EXPECT_EQ(segment.annotations(0).labels_size(), 1);

  // Malformed: two labels. It is logged, and does not block a new record.
  Segment malformed;
  SegmentAnnotation* annotation = malformed.add_annotations();
  annotation->set_type(SegmentAnnotation::USER_INPUT);
  annotation->add_labels();
  annotation->add_labels();
  TokenizableSegment malformed_view(&malformed);
  lexora::testing::ScopedLogCapture logs;
  EXPECT_FALSE(malformed_view.HasUserInputAnnotation(&text));
  EXPECT_THAT(Errors(logs), ElementsAre(HasSubstr("Invalid USER_INPUT annotation: ")));
  malformed_view.SetText("x y");
  EXPECT_THAT(Raws(malformed), ElementsAre("x", "y"));
}

TEST(TokenizableSegmentTest, SwapNeedsTheSameUserInput) {
  Segment a;
  Segment b;
  Segment c;
  TokenizableSegment view_a(&a);
  TokenizableSegment view_b(&b);
  TokenizableSegment view_c(&c);
  view_a.SetText("same text");
  view_b.SetText("same text");
  // Gives b a third token, so that the exchange shows in the token count, while both user inputs
  // stay equal.
  view_b.AppendMetaToken("m");
  c.add_tokens()->set_raw("c");
  c.mutable_tokens(0)->set_surface("c");

  EXPECT_TRUE(view_a.Swap(&view_b));
  EXPECT_EQ(a.tokens_size(), 3);
  lexora::testing::ScopedLogCapture logs;
  // A segment without any user input counts as different from one with "same text", so the
  // exchange is refused. The rule looks from the receiving side: the same pair is accepted below
  // when called on c.
  EXPECT_FALSE(view_a.Swap(&view_c));
  EXPECT_THAT(Errors(logs), ElementsAre("Calling Swap() is not allowed after the original-user "
                                        "input has been added as an annotation and the swappable "
                                        "segment has a different annotation."));
  EXPECT_EQ(a.tokens_size(), 3);
  // Without a user input of its own a segment may take any content.
  EXPECT_TRUE(view_c.Swap(&view_a));
  // This content came from b: the first Swap moved it into a, and this one moves it on into c.
  EXPECT_THAT(Raws(c), ElementsAre("same", "text", ""));
}

TEST(AnnotatableSegmentTest, SurfaceOperations) {
  Segment segment = MakeSegment({{"a", {0, 1}}, {"b", {2, 3}}});
  AnnotatableSegment view(&segment);
  view.InsertTokenSurfaceToLeft(0, "<");
  view.InsertTokenSurfaceToRight(0, ">");
  view.InsertTokenSurfaceToRight(0, ">>");
  view.AnnotateTokenSurface(0, "note");
  view.ReplaceTokenSurface(0, "A");
  view.ReplaceTokenUserOutput(1, "out");
  const Token& token = view.tokens(0);
  // Gives an empty list both for a missing annotation and for one without labels; the annotation
  // count further down tells the two apart.
  const auto labels = [&](TokenAnnotation::AnnotationTypes type) {
    std::vector<std::string> texts;
    const int k = AnnotatableSegment::GetTokenAnnotationIndex(token, type);
    if (k < 0) return texts;
    for (const auto& label : token.annotations(k).labels()) texts.push_back(label.string_value());
    return texts;
  };
  EXPECT_THAT(labels(TokenAnnotation::SURFACE_INSERTION_RIGHT), ElementsAre(">", ">>"));
  // The operations only add annotations, so the token's own surface is still "a".
  EXPECT_EQ(view.surface(0), "a");

  // Appends an empty label behind "A" instead of overwriting it, so the replacement annotation
  // keeps both, with the removal last.
  view.RemoveTokenSurface(0);
  EXPECT_THAT(labels(TokenAnnotation::SURFACE_REPLACEMENT), ElementsAre("A", ""));
  EXPECT_THAT(labels(TokenAnnotation::SURFACE_INSERTION_LEFT), IsEmpty());
  EXPECT_THAT(labels(TokenAnnotation::SURFACE_INSERTION_RIGHT), IsEmpty());
  EXPECT_THAT(labels(TokenAnnotation::SURFACE_ANNOTATION), IsEmpty());
  // The byte range, both insertions, the surface annotation and the replacement. Clearing removes
  // the labels but keeps the annotations themselves.
  EXPECT_EQ(token.annotations_size(), 5);
  // Annotation 0 is the byte range from MakeSegment, so the user output is at 1.
  EXPECT_EQ(view.tokens(1).annotations(1).labels(0).string_value(), "out");

  lexora::testing::ScopedLogCapture logs;
  view.ClearTokenAnnotationsForSurface(2);
  EXPECT_THAT(Errors(logs), ElementsAre("Invalid token index: 2"));
}

TEST(AnnotatableSegmentTest, SegmentAnnotations) {
  Segment segment;
  // Written straight into the proto, because AddSegmentAnnotation would return the existing
  // annotation and never create the duplicate. Both copies must go in one removal, and the two
  // others must keep their order.
  for (auto type : {SegmentAnnotation::HAS_PERIOD_TRICK, SegmentAnnotation::USER_INPUT,
                    SegmentAnnotation::HAS_PERIOD_TRICK, SegmentAnnotation::PIECE_IDS}) {
    segment.add_annotations()->set_type(type);
  }
  AnnotatableSegment view(&segment);
  EXPECT_TRUE(view.HasSegmentAnnotation(SegmentAnnotation::HAS_PERIOD_TRICK));
  view.RemoveSegmentAnnotation(SegmentAnnotation::HAS_PERIOD_TRICK);
  ASSERT_EQ(segment.annotations_size(), 2);
  EXPECT_EQ(segment.annotations(0).type(), SegmentAnnotation::USER_INPUT);
  EXPECT_EQ(segment.annotations(1).type(), SegmentAnnotation::PIECE_IDS);
  EXPECT_EQ(&view.GetSegmentAnnotation(SegmentAnnotation::PIECE_IDS), &segment.annotations(1));
  EXPECT_EQ(view.AddSegmentAnnotation(SegmentAnnotation::PIECE_IDS), &segment.annotations(1));
  EXPECT_DEATH(view.GetSegmentAnnotation(SegmentAnnotation::GENRE),
               "Segment does not have an annotation of type: GENRE");
}

TEST(UniversalPreprocessorTokenTest, ConstructorsAndTextToTokens) {
  EXPECT_EQ(upp::Token(), upp::Token("", false, 0, 0));
  EXPECT_EQ(upp::Token("abc"), upp::Token("abc", false, 0, 3));
  EXPECT_EQ(upp::Token("abc", true), upp::Token("abc", true, 0, 3));
  // Without an explicit end, the end is begin plus the text length: 4 + 3 = 7.
  EXPECT_EQ(upp::Token("abc", false, 4), upp::Token("abc", false, 4, 7));
  std::ostringstream out;
  out << upp::Token("ab", true, 1, 3);
  EXPECT_EQ(out.str(), "ab\t1\t3\ttrue");

  std::vector<upp::Token> tokens = {upp::Token("kept")};
  // The tokens are appended, so "kept" stays in front. Their ranges count from the start of the
  // token itself: "bb" gets (0, 2), although it begins at byte 4 of the input. The blanks at both
  // ends add no empty tokens.
  upp::TextToTokens("  a bb ", &tokens);
  EXPECT_THAT(tokens, ElementsAre(upp::Token("kept"), upp::Token("a", false, 0, 1),
                                  upp::Token("bb", false, 0, 2)));
  upp::TextToTokens("", &tokens);
  EXPECT_EQ(tokens.size(), 3u);
}

}  // namespace
}  // namespace nlp
