/*
 * Checks how the segment step picks a cutter, joins its pieces and reads its options. Most cases
 * run a single token through SegmentPieces, which turns the resulting tokens into one string to
 * compare, with a fake word segmenter whose answers the test sets beforehand. The option tests
 * look at the parsed flag and at the captured warnings. The last two tests use the real slim
 * segmenter, once through a step made by the factory and once directly, and check that no text is
 * lost rather than where the words end.
 */
#include "nlp/preproc/upp2/universal_preproc_segment.h"

#include <list>
#include <map>
#include <string>
#include <vector>

#include "absl/strings/str_join.h"
#include "base/testing/log_capture.h"
#include "base/testing/status_matchers.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "nlp/preproc/upp2/universal_preproc_component.h"

namespace nlp::universal_preprocessor {
namespace {

using ::lexora::testing::StatusIs;

// Gives the listed words for a text, and one word per character otherwise.
class FakeSegmenter : public SegmenterInterface {
 public:
  std::map<std::string, std::vector<std::string>> words;
  // Mutable because Segment is const; it lets a test prove that the segmenter was not called.
  mutable std::vector<std::string> seen;

  void Segment(const std::string& text, std::vector<std::string>* out) const override {
    seen.push_back(text);
    out->clear();
    if (auto it = words.find(text); it != words.end()) {
      *out = it->second;
      return;
    }
    // Each round takes one UTF-8 character: n starts at the lead byte and grows over the bytes of
    // the form 10xxxxxx, so 中 (E4 B8 AD) ends with n = 3.
    for (size_t i = 0; i < text.size();) {
      size_t n = 1;
      while (i + n < text.size() && (static_cast<unsigned char>(text[i + n]) & 0xC0) == 0x80) ++n;
      out->push_back(text.substr(i, n));
      i += n;
    }
  }
};

// The pieces as "piece|piece" ("" for no change), each checked to be fixed.
std::string SegmentPieces(const UniversalPreprocSegment& step, const std::string& text,
                i18n::languages::Language language = i18n::languages::UNKNOWN_LANGUAGE) {
  // The list has to outlive the Tokenize call, which reads the text through an iterator into it.
  const std::list<Token> tokens = {Token(text)};
  std::vector<Token> new_tokens;
  step.Tokenize(language, tokens, tokens.cbegin(), &new_tokens);
  std::vector<std::string> pieces;
  for (const Token& token : new_tokens) {
    // Also catches a step that cuts correctly but leaves a piece open to later steps.
    EXPECT_TRUE(token.is_fixed) << token.text;
    pieces.push_back(token.text);
  }
  return absl::StrJoin(pieces, "|");
}

// Both steps share one fake, so whatever either of them asks of a word segmenter shows up in the
// same record.
class SegmentStepTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(step_.Initialize("").ok());
    step_.SetSegmenterForTesting(&fake_);
    ASSERT_TRUE(char_step_.Initialize("use_char_segmenter=true").ok());
    char_step_.SetSegmenterForTesting(&fake_);
  }

  // Declared before the steps, and so destroyed after them, since they keep a pointer to it.
  FakeSegmenter fake_;
  UniversalPreprocSegment step_;
  UniversalPreprocSegment char_step_;
};

TEST_F(SegmentStepTest, WordSegmenterByFirstScript) {
  // Only this text gets a two-character word; the other rows fall back to one word per character.
  // That is why 12 before Thai comes out as 1|2 here, while the character cutter would keep it
  // whole.
  fake_.words["\u4E2D\u6587\u5B57"] = {"\u4E2D\u6587", "\u5B57"};
  struct Case {
    const char* text;
    const char* pieces;
  };
  const Case kCases[] = {
      {"\u4E2D\u6587\u5B57", "\u4E2D\u6587|\u5B57"},
      // Kana count as Han.
      {"\u3072\u3089", "\u3072|\u3089"},
      {"\u30AB\u30BF", "\u30AB|\u30BF"},
      // Thai and Hangul whatever the language.
      {"\u0E44\u0E17\u0E22", "\u0E44|\u0E17|\u0E22"},
      {"12\u0E44\u0E17", "1|2|\u0E44|\u0E17"},
      {"\uD55C\uAD6D", "\uD55C|\uAD6D"},
      // The first character that is not Common decides.
      {"ab\u4E2D", ""},
      {"\u0434\u4E2D", ""},
      {"123", ""},
      {"", ""},
      // Lao, Tibetan, Myanmar and Khmer only go to the character cutter.
      {"\u0EA5\u0EB2\u0EA7", ""},
      {"\u0F56\u0F7C\u0F51", ""},
      {"\u1019\u103C\u1014\u103A", ""},
      {"\u1781\u17D2\u1798\u17C2\u179A", ""},
  };
  for (const Case& c : kCases) {
    // English is passed for every row to show that the language does not change the result.
    EXPECT_EQ(SegmentPieces(step_, c.text, i18n::languages::ENGLISH), c.pieces) << c.text;
  }
}

TEST_F(SegmentStepTest, WordListsThatDoNotCoverTheTokenChangeNothing) {
  // One word for the whole token: the engine then freezes the token.
  fake_.words["\uD55C\uAD6D\uC5B4"] = {"\uD55C\uAD6D\uC5B4"};
  // A single word that covers the token still makes a piece, unlike the empty result of the cases
  // below.
  EXPECT_EQ(SegmentPieces(step_, "\uD55C\uAD6D\uC5B4"), "\uD55C\uAD6D\uC5B4");
  // A word dropped, a word changed, no words at all (spaces the words hold are only
  // separators).
  fake_.words["\u4E2D\u6587"] = {"\u4E2D"};
  // The one word left covers 3 of the token's 6 bytes.
  EXPECT_EQ(SegmentPieces(step_, "\u4E2D\u6587"), "");
  fake_.words["\u6587\u5B57"] = {"\u6587", "?"};
  // 3 bytes for the first word and 1 for the question mark make 4, not 6.
  EXPECT_EQ(SegmentPieces(step_, "\u6587\u5B57"), "");
  fake_.words["\u5B57\u6587"] = {};
  EXPECT_EQ(SegmentPieces(step_, "\u5B57\u6587"), "");
}

TEST_F(SegmentStepTest, CharacterCutter) {
  struct Case {
    const char* text;
    const char* pieces;
  };
  // In the second row the digits 1 and 2 stay together, but 3 stands alone because a Han character
  // comes between them.
  const Case kCases[] = {
      {"\u4E2D2024\u5E74", "\u4E2D|2024|\u5E74"},
      {"12\u4E2D3", "12|\u4E2D|3"},
      {"\u0EA5\u0EB2\u0EA7", "\u0EA5|\u0EB2|\u0EA7"},
      {"\u0F56\u0F7C", "\u0F56|\u0F7C"},
      {"\u1019\u103C", "\u1019|\u103C"},
      {"\u1781\u17D2", "\u1781|\u17D2"},
      {"\uD55C\uAD6D", "\uD55C|\uAD6D"},
      {"\u0E44\u0E17", "\u0E44|\u0E17"},
      // Scripts the cutter leaves alone.
      {"abc", ""},
      {"\u0627\u0644", ""},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(SegmentPieces(char_step_, c.text), c.pieces) << c.text;
  }
  // The cutter never asks the word segmenter.
  EXPECT_TRUE(fake_.seen.empty());
}

TEST(SegmentStepOptionsTest, Options) {
  UniversalPreprocSegment step;
  // The same step is initialised again and again, so each call must replace the flag left by the
  // one before.
  EXPECT_TRUE(step.Initialize("").ok());
  EXPECT_FALSE(step.use_char_segmenter());
  for (const char* value : {"true", "T", "yes", "Y", "1"}) {
    ASSERT_TRUE(step.Initialize(std::string("use_char_segmenter=") + value).ok()) << value;
    EXPECT_TRUE(step.use_char_segmenter()) << value;
  }
  // The flag is true from the loop above, so this shows that it can be turned off again.
  ASSERT_TRUE(step.Initialize("use_char_segmenter=no").ok());
  EXPECT_FALSE(step.use_char_segmenter());
  EXPECT_THAT(step.Initialize("use_char_segmenter=maybe"),
              StatusIs(absl::StatusCode::kInvalidArgument));
  // Other keys are only warned about.
  EXPECT_TRUE(step.Initialize("chinese_segmenter=PELK_SLIM").ok());
}

TEST(SegmentStepOptionsTest, EveryOtherOptionIsWarnedAboutByItsValue) {
  const std::string pelk = "unknown argument: 'PELK_SLIM'";
  const struct {
    std::string options;
    std::vector<std::string> warnings;
  } cases[] = {
      {"", {}},
      {"use_char_segmenter=true", {}},
      {"colour=red", {"unknown argument: 'red'"}},
      {"chinese_segmenter=PELK_SLIM", {pelk}},
      // The compiled-in specification names the slim segmenter for each of its scripts.
      {std::string(kUniversalPreprocPelkSlimSegmenter)
           .substr(std::string(kUniversalPreprocPelkSlimSegmenter).find(':') + 1),
       {pelk, pelk, pelk, pelk}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.options);
    UniversalPreprocSegment step;
    // Has to exist before Initialize runs, or the warnings would not be captured.
    lexora::testing::ScopedLogCapture log;
    EXPECT_TRUE(step.Initialize(c.options).ok());
    std::vector<std::string> warnings;
    for (const lexora::testing::CapturedLine& line : log.lines()) {
      // Lines of other severities are skipped, so extra information logs do not break the
      // comparison.
      if (line.severity == lexora::LogSeverity::kWarning) warnings.push_back(line.message);
    }
    // Compares order and number too: the four pairs of the compiled-in specification must give
    // four equal warnings.
    EXPECT_EQ(warnings, c.warnings);
  }
}

TEST(SegmentStepRealSegmenterTest, FactoryMadeStepCutsHanAndHangul) {
  UniversalPreprocComponentFactory factory;
  const auto made = factory.CreateComponent(kUniversalPreprocPelkSlimSegmenter);
  ASSERT_TRUE(made.ok()) << made.status();
  // The name after the slash in the spec is the one the component is found by, and it is the same
  // object, not a second one.
  EXPECT_EQ(factory.GetComponent("pelk_segment"), *made);
  for (const std::string text : {"\u6211\u4EEC\u662F\u4E2D\u56FD\u4EBA",
                                 "\uB300\uD55C\uBBFC\uAD6D\uC758\uC218\uB3C4",
                                 "\u0E20\u0E32\u0E29\u0E32\u0E44\u0E17\u0E22"}) {
    const std::list<Token> tokens = {Token(text)};
    std::vector<Token> new_tokens;
    (*made)->Tokenize(i18n::languages::UNKNOWN_LANGUAGE, tokens, tokens.cbegin(), &new_tokens);
    // An empty list would mean that the token was left alone, so it has to fail here.
    ASSERT_FALSE(new_tokens.empty()) << text;
    std::string joined;
    for (const Token& token : new_tokens) {
      EXPECT_TRUE(token.is_fixed);
      joined += token.text;
    }
    // Tokenize compares only byte counts; this compares the text itself, without fixing where the
    // real model puts its word boundaries.
    EXPECT_EQ(joined, text);
  }
}

TEST(PELKSlimSegmenterTest, RegisteredKeysGiveTheSharedInstance) {
  SegmenterInterface* shared = Singleton<PELKSlimSegmenter>::get();
  for (const char* key :
       {"CHINESE_PELK_SLIM", "JAPANESE_PELK_SLIM", "KOREAN_PELK_SLIM", "THAI_PELK_SLIM"}) {
    // The lookup gives a function to call; comparing pointers proves that the four keys lead to
    // one instance.
    EXPECT_EQ(SegmenterRegisterer::GetByAlias(key)(), shared) << key;
  }
  // Starts with a leftover word, which the segmenter must replace rather than append to.
  std::vector<std::string> words = {"stale"};
  shared->Segment("\u4E2D\u56FD", &words);
  EXPECT_EQ(absl::StrJoin(words, ""), "\u4E2D\u56FD");
}

}  // namespace
}  // namespace nlp::universal_preprocessor
