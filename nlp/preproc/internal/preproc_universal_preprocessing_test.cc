// The two adapters of the universal preprocessor over segments built in the test.
#include "nlp/preproc/internal/preproc_universal_preprocessing.h"

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "absl/strings/str_cat.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "nlp/preproc/internal/preproc_utilities.h"
#include "nlp/preproc/upp2/universal_preprocessor2.h"

namespace nlp {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using UppToken = universal_preprocessor::Token;

// "surface[begin,end)" per token, with "M:" or "C:" before inserted tokens.
std::vector<std::string> Render(const Segment& segment) {
  std::vector<std::string> out;
  for (const Token& token : segment.tokens()) {
    // Offsets are bytes into the user's text, so an umlaut counts as two in the expected strings.
    const auto [begin, end] = PreprocUtilities::GetByteOffsets(token);
    const TokenType type = GetTokenType(token);
    out.push_back(absl::StrCat(type == kMetaToken ? "M:" : type == kContextToken ? "C:" : "",
                               token.surface(), "[", begin, ",", end, ")"));
  }
  return out;
}

std::vector<std::string> Render(const std::vector<UppToken>& tokens) {
  std::vector<std::string> out;
  for (const UppToken& token : tokens) {
    out.push_back(absl::StrCat(token.text, "[", token.begin, ",", token.end, ")"));
  }
  return out;
}

Segment FromText(std::string_view text, bool user_input = true) {
  Segment segment;
  // The third argument is the negated flag: true leaves the user input out of the segment.
  PreprocUtilities::ConvertTextToSegment(text, &segment, !user_input, false, " ");
  return segment;
}

template <typename Component>
std::unique_ptr<Component> Make(std::string_view options) {
  auto component = std::make_unique<Component>();
  const absl::Status status = component->Initialize(options);
  // A non-fatal check: a failed Initialize marks the test as failed, but the component is still
  // returned and the test runs on.
  EXPECT_TRUE(status.ok()) << status;
  return component;
}

ExtendedPreprocOptions Options(i18n::languages::Language language = i18n::languages::GERMAN) {
  return ExtendedPreprocOptions(language);
}

TEST(PreprocUniversalPreprocessingTest, Options) {
  PreprocUniversalPreprocessing upp;
  ASSERT_TRUE(upp.Initialize("").ok());
  EXPECT_EQ(upp.todo(), universal_preprocessor::UniversalPreprocessor2::GetDefaultTodo());
  EXPECT_EQ(upp.GetMode(), PREPROC_TOKENIZE);
  // Both orders of the two options are tried, because the offline list must win wherever it
  // stands.
  for (const char* options : {"use_offline_settings=true:upp_todo=\"left:right\"",
                              "upp_todo=\"left:right\":use_offline_settings=yes"}) {
    ASSERT_TRUE(upp.Initialize(options).ok()) << options;
    EXPECT_EQ(upp.todo(), kUppOnDeviceTodo) << options;
  }
  // The same object was offline a moment ago; getting "left:right" shows that Initialize forgets
  // earlier options.
  ASSERT_TRUE(upp.Initialize("upp_todo=\"left:right\":skip_pre_normalization=1").ok());
  EXPECT_EQ(upp.todo(), "left:right");
  EXPECT_EQ(upp.Initialize("verbose=1").message(), "Unknown option \"verbose\"");
  EXPECT_EQ(upp.Initialize("skip_post_normalization=maybe").message(),
            "Could not parse bool 'maybe'");

  PreprocUpp2 upp2;
  ASSERT_TRUE(upp2.Initialize("").ok());
  EXPECT_EQ(upp2.todo(), kUpp2DefaultTodo);
  EXPECT_TRUE(upp2.Initialize("split_hyphenated_words=false").ok());
  // The two components word a bad bool differently, so their messages are checked apart.
  EXPECT_EQ(upp2.Initialize("split_hyphenated_words=maybe").message(),
            "Invalid bool value \"maybe\"");
  EXPECT_EQ(upp2.Initialize("verbose=1").message(), "Unknown option \"verbose\"");
}

TEST(PreprocUniversalPreprocessingTest, RegisteredUnderTheirNames) {
  PreprocComponentFactory factory;
  // A spec reads as class name, slash, instance name, then options. The quotes let a step list
  // contain colons without being cut into further options.
  for (const char* spec : {"PreprocUniversalPreprocessing/upp:use_offline_settings=true",
                           "PreprocUniversalPreprocessing/upp_charseg:upp_todo=\"char_segment:"
                           "left:finalpunct\"",
                           "PreprocUpp2/upp2"}) {
    const auto made = factory.CreateComponent(spec);
    // Has to be fatal, since the next line dereferences the result.
    ASSERT_TRUE(made.ok()) << spec << ": " << made.status();
    EXPECT_EQ((*made)->GetMode(), PREPROC_TOKENIZE);
  }
}

TEST(PreprocUniversalPreprocessingTest, RawTextKeepsByteOffsetsAndTheUserInput) {
  const auto upp = Make<PreprocUniversalPreprocessing>("use_offline_settings=true");
  Segment segment = FromText("Es ist 10:30 Uhr. Größe-Maße");
  TokenizableSegment view(&segment);
  ASSERT_TRUE(upp->Tokenize(Options(), {&view}).ok());
  // The umlaut and the sharp s take two bytes each: "Größe" is seven bytes, [18,25), the hyphen is
  // [25,26), and "Maße" is five bytes, [26,31).
  EXPECT_THAT(Render(segment),
              ElementsAre("Es[0,2)", "ist[3,6)", "10:30[7,12)", "Uhr[13,16)", ".[16,17)",
                          "Größe[18,25)", "-[25,26)", "Maße[26,31)"));
  EXPECT_EQ(PreprocUtilities::GetRawText(segment), "Es ist 10:30 Uhr. Größe-Maße");
  EXPECT_TRUE(PreprocUtilities::IsUserInputConsistent(segment));
}

TEST(PreprocUniversalPreprocessingTest, RawTextDropsInsertedTokens) {
  const auto upp = Make<PreprocUniversalPreprocessing>("use_offline_settings=true");
  Segment segment = FromText("abc def");
  TokenizableSegment view(&segment);
  view.InsertMetaToken(1, "<m>");
  // Inserted at 0 after the meta token, so it pushes that one back by a place; the new segment has
  // neither, and the words keep their byte ranges.
  view.InsertContextToken(0, "ctx");
  ASSERT_TRUE(upp->Tokenize(Options(), {&view}).ok());
  EXPECT_THAT(Render(segment), ElementsAre("abc[0,3)", "def[4,7)"));
}

TEST(PreprocUniversalPreprocessingTest, MalformedUserInputLeavesTheSegment) {
  const auto upp = Make<PreprocUniversalPreprocessing>("use_offline_settings=true");
  Segment segment = FromText("a b.");
  // FromText has already recorded one label; this second one breaks the rule of exactly one.
  auto* span = segment.mutable_annotations(0)->add_labels()->add_spans();
  span->set_begin(0);
  span->set_end(0);
  span->set_string_value("x");
  const Segment before = segment;
  TokenizableSegment view(&segment);
  EXPECT_EQ(upp->Tokenize(Options(), {&view}).message(),
            "USER_INPUT annotation must have exactly 1 label");
  // Comparing the serialised bytes covers tokens and annotations alike: the error must come before
  // the swap.
  EXPECT_EQ(segment.SerializeAsString(), before.SerializeAsString());
}

TEST(PreprocUniversalPreprocessingTest, SentencesInTurnAreTokenisedAsEachAlone) {
  // One thread tokenises the sentences one after another, each of the others a single
  // sentence of its own: the segments, and the failures, are the same.
  struct Sentence {
    std::string text;
    bool user_input;
    bool malformed;  // a user-input annotation the tokenizer refuses
  };
  // The order matters. The long sentence comes first, so leftovers from its tokens would show in
  // the short ones after it. The malformed one fails with the per-thread segment already filled,
  // and "x y" follows to show that nothing of it remains.
  const std::vector<Sentence> sentences = {
      {"Es ist 10:30 Uhr. Größe-Maße, dann noch viel mehr Wörter am Ende.", true, false},
      {"ab", true, false},
      {"Ein Satz ohne Eingabe", false, false},
      {"a b.", true, true},
      {"x y", true, false},
  };
  const auto upp = Make<PreprocUniversalPreprocessing>("use_offline_settings=true");
  const auto tokenise = [&upp](const Sentence& sentence) {
    Segment segment = FromText(sentence.text, sentence.user_input);
    // Needs user_input to be true as well, because it adds to the annotation that FromText
    // records.
    if (sentence.malformed) {
      auto* span = segment.mutable_annotations(0)->add_labels()->add_spans();
      span->set_begin(0);
      span->set_end(0);
      span->set_string_value("x");
    }
    TokenizableSegment view(&segment);
    const absl::Status status = upp->Tokenize(Options(), {&view});
    // Message and bytes are joined so that one comparison covers both the failure and the state
    // the segment was left in.
    return std::string(status.message()) + "|" + segment.SerializeAsString();
  };
  std::vector<std::string> in_turn;
  for (const Sentence& sentence : sentences) in_turn.push_back(tokenise(sentence));
  for (size_t i = 0; i < sentences.size(); ++i) {
    std::string alone;
    // A new thread has its own per-thread segment with no history, which makes it the reference.
    // Joining at once ensures that the result is written before it is read.
    std::thread([&] { alone = tokenise(sentences[i]); }).join();
    EXPECT_EQ(in_turn[i], alone) << sentences[i].text;
  }
  // Without this the loop would also pass if the malformed sentence were accepted in both runs.
  EXPECT_THAT(in_turn[3], ::testing::StartsWith("USER_INPUT annotation must have"));
}

TEST(PreprocUniversalPreprocessingTest, OmittedRawTextRetokenisesTheTokens) {
  const auto upp = Make<PreprocUniversalPreprocessing>("use_offline_settings=true");
  Segment segment = FromText("Hallo, Welt!", /*user_input=*/false);
  TokenizableSegment view(&segment);
  ExtendedPreprocOptions options = Options();
  // The text is now put together from the tokens, since the segment has no user input to read.
  options.skip_user_input = true;
  ASSERT_TRUE(upp->Tokenize(options, {&view}).ok());
  std::vector<std::string> surfaces;
  for (const Token& token : segment.tokens()) surfaces.push_back(token.surface());
  EXPECT_THAT(surfaces, ElementsAre("Hallo", ",", "Welt", "!"));
  // An index of -1 means no such annotation: this path must not record the rebuilt text as if the
  // user had typed it.
  EXPECT_EQ(PreprocUtilities::GetSegmentAnnotationIndex(segment, SegmentAnnotation::USER_INPUT),
            -1);
}

TEST(PreprocUniversalPreprocessingTest, TokenizedTextPathAndItsOption) {
  const auto upp = Make<PreprocUniversalPreprocessing>("use_offline_settings=true");
  Segment segment = FromText("Hallo, Welt!");
  TokenizableSegment view(&segment);
  ExtendedPreprocOptions options = Options();
  options.option_map[ExtendedPreprocOptions::kApplyUpp2OnTokenizedText] = "maybe";
  // The option is parsed before the first segment is handled, so the same segment can be used
  // again below.
  EXPECT_EQ(upp->Tokenize(options, {&view}).message(), "Could not parse 'maybe'");
  options.option_map[ExtendedPreprocOptions::kApplyUpp2OnTokenizedText] = "true";
  ASSERT_TRUE(upp->Tokenize(options, {&view}).ok());
  // Each token keeps its place and range; its text becomes its pieces.
  EXPECT_THAT(Render(segment), ElementsAre("Hallo ,[0,6)", "Welt ![7,12)"));
}

TEST(PreprocUniversalPreprocessingTest, HyphensAndMultiWords) {
  const auto upp = Make<PreprocUniversalPreprocessing>("");
  const ExtendedPreprocOptions options = Options();
  // The third argument is the begin offset; the end follows from the byte length, so "Ost-West" at
  // 7 covers [7,15).
  std::vector<UppToken> tokens = {UppToken("-", false, 5), UppToken("Ost-West", false, 7),
                                  UppToken("http://a-b.com/x", false, 20),
                                  UppToken("a-b.com)", false, 40)};
  ASSERT_TRUE(upp->SplitHyphenatedWords(options, &tokens).ok());
  // The lone hyphen is doubled, the one inside "Ost-West" is not. The URL stays whole, but the
  // closing bracket keeps "a-b.com)" from counting as an address, so it is cut.
  EXPECT_THAT(Render(tokens), ElementsAre("--[5,6)", "Ost[7,10)", "-[10,11)", "West[11,15)",
                                          "http://a-b.com/x[20,36)", "a[40,41)", "-[41,42)",
                                          "b.com)[42,48)"));

  // One case for each treatment: an invisible separator that cuts, a pair of U+1361 that is kept,
  // and a single U+1361 that cuts.
  tokens = {UppToken("ab\u200B" "cd", false, 10), UppToken("x\u1361\u1361y", false, 20),
            UppToken("x\u1361y", false, 30)};
  upp->SplitMultiWords(options, &tokens);
  // Separators are three bytes long: "cd" starts at 10 + 2 + 3 = 15, and "y" at 30 + 1 + 3 = 34.
  EXPECT_THAT(Render(tokens), ElementsAre("ab[10,12)", "cd[15,17)", "x\u1361\u1361y[20,28)",
                                          "x[30,31)", "y[34,35)"));
  // The pair is kept whole; the character normaliser then writes it as a full stop.
  upp->NormalizeAfterUPP2(options, &tokens);
  EXPECT_EQ(tokens[2].text, "x.y");
  // The text shrank from eight bytes to three, yet begin still gives the place in the user's text.
  EXPECT_EQ(tokens[2].begin, 20);
}

TEST(PreprocUniversalPreprocessingTest, WordNormalisation) {
  const auto upp = Make<PreprocUniversalPreprocessing>("");
  struct Case {
    i18n::languages::Language language;
    const char* in;
    const char* out;
  };
  // The Lao and Tibetan rows run under GERMAN because those replacements do not depend on the
  // language; the Tamil row also passes through the Tamil step. The Spanish rows cover both sides
  // of the byte test: the ellipsis opens with 0xE2 and reaches the tables, while the accented
  // letter opens with 0xC3 and skips them.
  const Case cases[] = {
      {i18n::languages::GERMAN, "x\u3002", "x."},
      // The character normaliser leaves the wave dash to the table, which reads it as a range.
      {i18n::languages::GERMAN, "a\u301Cb", "a--b"},
      {i18n::languages::GERMAN, "a\u2026", "a..."},
      {i18n::languages::GERMAN, "\u0EB3", "\u0ECD\u0EB2"},
      {i18n::languages::GERMAN, "\u0F0D", "\u0F0B."},
      {i18n::languages::TAMIL, "\u0B95\u0BCA", "\u0B95\u0BC6\u0BBE"},
      {i18n::languages::SPANISH, "canci\u00F3n\u2026", "canci\u00F3n..."},
      {i18n::languages::SPANISH, "canci\u00F3n", "canci\u00F3n"},
      {i18n::languages::SPANISH, "tierra.", "tierra."},
  };
  for (const Case& c : cases) {
    std::string text = c.in;
    upp->NormalizeSingleWordAfterUPP2(Options(c.language), &text);
    EXPECT_EQ(text, c.out) << c.in;
  }
}

TEST(PreprocUniversalPreprocessingTest, SkippedPostNormalisation) {
  const auto upp = Make<PreprocUniversalPreprocessing>(
      "upp_todo=\"finalpunct\":skip_post_normalization=true");
  // U+200B fills bytes 2 to 5, so "cd" starts at 5, and the full stop takes the three bytes from
  // 11 to 14.
  Segment segment = FromText("ab\u200B" "cd x-y\u3002");
  TokenizableSegment view(&segment);
  ASSERT_TRUE(upp->Tokenize(Options(), {&view}).ok());
  // The engine itself reads U+200B as a space; the ideographic full stop keeps its form.
  EXPECT_THAT(Render(segment), ElementsAre("ab[0,2)", "cd[5,7)", "x[8,9)", "-[9,10)",
                                           "y[10,11)", "\u3002[11,14)"));
}

Segment MetaSegment() {
  Segment segment = FromText("abc def");
  TokenizableSegment view(&segment);
  // Token index 1 lies between the two words, so the meta token parts them into two runs.
  view.InsertMetaToken(1, "<m>");
  return segment;
}

TEST(GetSpansTest, RunsAndInsertedTokens) {
  EXPECT_THAT(GetSpans(Segment()), IsEmpty());
  const std::list<Span> spans = GetSpans(MetaSegment());
  // The meta token is empty in bytes and sits where "abc" ends. The second run starts at byte 3,
  // not 4, so the space before "def" belongs to it.
  EXPECT_THAT(spans, ElementsAre(Span(kRegularToken, 0, 3, 0, 1), Span(kMetaToken, 3, 3, 1, 2),
                                 Span(kRegularToken, 3, 7, 2, 3)));
}

TEST(PreprocUpp2Test, InsertedTokensKeepTheirPlaces) {
  const auto upp2 = Make<PreprocUpp2>("");
  Segment segment = MetaSegment();
  TokenizableSegment view(&segment);
  ASSERT_TRUE(upp2->Tokenize(Options(), {&view}).ok());
  // The run that holds "def" starts at byte 3, yet the token reports [4,7): positions within a run
  // are turned back into positions in the whole text.
  EXPECT_THAT(Render(segment), ElementsAre("abc[0,3)", "M:<m>[3,3)", "def[4,7)"));

  Segment context = FromText("Hallo Welt.");
  TokenizableSegment context_view(&context);
  context_view.InsertContextToken(0, "vorher, nachher");
  ASSERT_TRUE(upp2->Tokenize(Options(), {&context_view}).ok());
  // The context text is tokenised too, and its three pieces stay context tokens. They share the
  // empty range [0,0), so the user's words keep the offsets they would have without them.
  EXPECT_THAT(Render(context), ElementsAre("C:vorher[0,0)", "C:,[0,0)", "C:nachher[0,0)",
                                           "Hallo[0,5)", "Welt[6,10)", ".[10,11)"));
  EXPECT_EQ(PreprocUtilities::GetRawText(context), "Hallo Welt.");
}

TEST(PreprocUpp2Test, SegmentWithoutTokensKeepsItsText) {
  const auto upp2 = Make<PreprocUpp2>("");
  Segment segment;
  TokenizableSegment view(&segment);
  // Blank input with no token at all: there is no run to tokenise, and the recorded text must
  // survive.
  ASSERT_TRUE(view.SetUserInputAnnotation("   ").ok());
  ASSERT_TRUE(upp2->Tokenize(Options(), {&view}).ok());
  EXPECT_EQ(segment.tokens_size(), 0);
  EXPECT_EQ(PreprocUtilities::GetRawText(segment), "   ");
}

TEST(PreprocUpp2Test, TokenizedTextAndEthiopicSeparators) {
  const auto upp2 = Make<PreprocUpp2>("");
  Segment segment = FromText("ሰላም\u1361ዓለም x");
  TokenizableSegment view(&segment);
  ExtendedPreprocOptions options = Options(i18n::languages::AMHARIC);
  // This option takes "1" for true as well.
  options.option_map[ExtendedPreprocOptions::kApplyUpp2OnTokenizedText] = "1";
  ASSERT_TRUE(upp2->Tokenize(options, {&view}).ok());
  // The separator turns into a space inside the token, which stays one token over its old range:
  // nine bytes, three for U+1361 and nine more make 21.
  EXPECT_THAT(Render(segment), ElementsAre("ሰላም ዓለም[0,21)", "x[22,23)"));
}

}  // namespace
}  // namespace nlp
