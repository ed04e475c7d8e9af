/*
 * Runs the preprocessor end to end on a small model that knows the letters of "hello" and a few
 * more. Fixture tests load that model afresh and check encoding, the return of unknown characters,
 * exceptions and the joining of unknown runs. The remaining tests need no fixture: undoing is
 * static, and the symbol checks load altered copies of the model and compare the last logged
 * message.
 */
#include "nlp/preproc/wpm/wpm_preprocessor.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/testing/log_capture.h"
#include "nlp/preproc/wpm/wpm_test_model.h"

namespace nlp {
namespace {

using ::nlp::testing::MakeModel;
using ::testing::ElementsAre;

constexpr char kBow[] = "\xE2\x96\x81";
constexpr char kUnk[] = "\xE2\x96\x85";
// The Greek letters and é occur in no symbol of HelloModel, so they count as unknown throughout.
const std::string kAlpha = "\xCE\xB1";
const std::string kBeta = "\xCE\xB2";
const std::string kGamma = "\xCE\xB3";
const std::string kDelta = "\xCE\xB4";
const std::string kEAcute = "\xC3\xA9";

std::string B(std::string_view rest) { return std::string(kBow) + std::string(rest); }

// ▁, ▅ and a few letters; merges that make "▁hello" one symbol.
WordPieceModelPB HelloModel() {
  // The lowest merged id goes first, so "▁hello" runs 1 3 4 5 5 6, then 20 4 5 5 6, 20 21 5 6, 22
  // 5 6, 22 23 and finally 24.
  WordPieceModelPB pb = MakeModel(
      {{kBow, 1}, {kUnk, 2}, {"h", 3}, {"e", 4}, {"l", 5}, {"o", 6}, {"w", 7}, {"a", 11},
       {"b", 12}, {"x", 13}},
      {{B("h"), 20}, {"el", 21}, {B("hel"), 22}, {"lo", 23}, {B("hello"), 24}},
      {{1, 3, 20}, {4, 5, 21}, {20, 21, 22}, {5, 6, 23}, {22, 23, 24}});
  // No unit covers a digit; numbers pass only through this exception.
  pb.add_regex_exceptions("[0-9]+");
  return pb;
}

class WordPiecePreprocessorTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(wpm_.LoadFromPbStr(HelloModel().SerializeAsString())); }
  std::vector<std::string> Encode(const std::vector<std::string>& words) {
    std::vector<std::string> pieces;
    EXPECT_TRUE(wpm_.Encode(words, &pieces));
    return pieces;
  }
  WordPiecePreprocessor wpm_;
};

TEST_F(WordPiecePreprocessorTest, EncodesAndUndoes) {
  EXPECT_THAT(Encode({"hello"}), ElementsAre(B("hello")));
  EXPECT_EQ(WordPiecePreprocessor::UndoSegmentation(Encode({"hello"})), "hello");
  // No rule joins the mark with w, nor w with o, so "wow" falls apart into single units behind a
  // lone mark.
  EXPECT_THAT(Encode({"hello", "wow"}), ElementsAre(B("hello"), kBow, "w", "o", "w"));
  EXPECT_EQ(WordPiecePreprocessor::UndoSegmentation(Encode({"hello", "ow"})), "hello ow");
}

TEST_F(WordPiecePreprocessorTest, UnknownCharactersComeBackInPlace) {
  EXPECT_THAT(Encode({kEAcute + "a"}), ElementsAre(kBow, kEAcute, "a"));
  // A U+2585 in the input is unknown like any other character.
  EXPECT_THAT(Encode({"a" + std::string(kUnk)}), ElementsAre(kBow, "a", kUnk));
  // The model has this symbol, yet it counts as unknown because it is the placeholder.
  EXPECT_TRUE(wpm_.ContainsUnkChar(kUnk));
  EXPECT_TRUE(wpm_.ContainsUnkChar("a" + kEAcute));
  EXPECT_FALSE(wpm_.ContainsUnkChar(B("hello")));
  EXPECT_FALSE(wpm_.ContainsUnkChar(""));
}

TEST_F(WordPiecePreprocessorTest, ExceptionsPassUnmarkedAndGlueOnUndo) {
  EXPECT_THAT(Encode({"hello", "42"}), ElementsAre(B("hello"), "42"));
  // "42" carries no mark, so it sticks to the word before it; as the first piece it starts a word
  // of its own.
  EXPECT_EQ(WordPiecePreprocessor::UndoSegmentation(Encode({"hello", "42"})), "hello42");
  EXPECT_EQ(WordPiecePreprocessor::UndoSegmentation(Encode({"42", "hello"})), "42 hello");
}

TEST_F(WordPiecePreprocessorTest, JoinUnkChars) {
  std::vector<std::string> pieces = {kBow, kAlpha, kBeta, kBow, kGamma, kDelta, "x"};
  EXPECT_TRUE(wpm_.JoinUnkChars(&pieces));
  EXPECT_THAT(pieces, ElementsAre(kBow, kAlpha + kBeta + kGamma + kDelta, "x"));

  // The run ends at β: the mark after it is followed by the known x, so it stays, and γ alone is
  // not a run.
  pieces = {"a", kAlpha, kBeta, kBow, "x", kGamma};
  EXPECT_TRUE(wpm_.JoinUnkChars(&pieces));
  EXPECT_THAT(pieces, ElementsAre("a", kAlpha + kBeta, kBow, "x", kGamma));

  pieces = {B("a"), kAlpha, B("b")};
  EXPECT_FALSE(wpm_.JoinUnkChars(&pieces));
  EXPECT_THAT(pieces, ElementsAre(B("a"), kAlpha, B("b")));
  pieces.clear();
  EXPECT_FALSE(wpm_.JoinUnkChars(&pieces));
}

TEST(WordPieceUndoTest, TokensAndIndices) {
  struct Case {
    std::vector<std::string> pieces;
    std::vector<std::string> tokens;
    std::vector<int> indices;
  };
  // In the third case the lone mark opens an empty word at index 0, which "a" then fills.
  const Case cases[] = {
      {{B("he"), "llo", B("world")}, {"hello", "world"}, {0, 2}},
      {{"llo", B("x")}, {"llo", "x"}, {0, 1}},
      {{kBow, "a"}, {"a"}, {0}},
      {{}, {}, {}},
  };
  for (const Case& c : cases) {
    // Stale contents show that both outputs are cleared, even for empty input.
    std::vector<std::string> tokens = {"stale"};
    std::vector<int> indices = {9};
    WordPiecePreprocessor::UndoSegmentation(c.pieces, &tokens, &indices);
    EXPECT_EQ(tokens, c.tokens);
    EXPECT_EQ(indices, c.indices);
  }
  EXPECT_EQ(WordPiecePreprocessor::UndoSegmentation(" " + B("x")), " x");
  // The two spaces yield an empty piece, which adds nothing, and the unmarked b joins a.
  EXPECT_EQ(WordPiecePreprocessor::UndoSegmentation(B("a") + "  b " + B("c")), "ab c");
}

TEST(WordPieceVerifyTest, SymbolRules) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, int>> extra;
    bool drop_bow;
    const char* error;
  };
  const Case cases[] = {
      {"two unknown symbols", {{kUnk, 40}}, false, "Model contains 2 UNKCHAR, expected 1."},
      {"no lone start-of-word symbol", {}, true, "Model contains 0 BOWCHAR; expected 1."},
      {"unknown inside a symbol", {{"a" + std::string(kUnk), 41}}, false,
       "Symbols may not contain UNKCHAR: w=a\xE2\x96\x85"},
  };
  for (const Case& c : cases) {
    WordPieceModelPB pb = HelloModel();
    // Extra symbols go only into symbolset, the table whose texts are verified; they need no unit
    // or rule.
    for (const auto& [text, id] : c.extra) {
      (*pb.mutable_symbolset())[id].set_str(text);
      (*pb.mutable_symbolset())[id].set_i64(0);
    }
    // Id 1 is the lone mark. Symbols such as "▁h" remain but do not count, hence the 0 in the
    // expected message.
    if (c.drop_bow) pb.mutable_symbolset()->erase(1);
    lexora::testing::ScopedLogCapture logs;
    WordPiecePreprocessor wpm;
    EXPECT_FALSE(wpm.LoadFromPbStr(pb.SerializeAsString())) << c.name;
    // The reason for the refusal must be the last line logged, after whatever loading itself
    // reports.
    EXPECT_EQ(logs.messages().back(), c.error) << c.name;
  }
  lexora::testing::ScopedLogCapture logs;
  WordPiecePreprocessor wpm;
  EXPECT_FALSE(wpm.LoadFromPbStr("not a model"));
  EXPECT_EQ(logs.messages().back(), "Failed loading from pb str.");
}

}  // namespace
}  // namespace nlp
