#include "i18n/input/engine/hmm/internal/corrector/pinyin_correction_model.h"

#include <memory>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/testing/log_capture.h"
#include "i18n/input/engine/hmm/internal/corrector/testing/correction_fixture.h"

namespace z18a_vuvir::engine::hmm {
namespace {

using testing::Describe;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using Utils = CorrectionModelUtils;

// Token strings are their own encoded strings.
class PlainTokenDictionary : public TokenDictionaryInterface {
 public:
  absl::StatusOr<size_t> LoadFromMemoryChunk(const MemoryChunk&, const std::string&) override {
    return 0;
  }
  std::string GetClassName() const override { return "PlainTokenDictionary"; }
  bool Persist(StoragePersisterInterface*) const override { return false; }
  size_t GetSerializedSizeInBytes() const override { return 0; }
  int GetCategory() const override { return 0; }
  int GetLanguage() const override { return TokenValue::kUnknownLanguage; }
  TokenDictionaryIterator* GetIterator() const override { return nullptr; }
  bool UpdateEncodedString(TokenValue*) const override { return false; }
  bool GetToken(const TokenValue&, std::string*) const override { return false; }
  bool GetTokenStringsFromEncodedString(int, std::string_view encoded, int* position,
                                        std::vector<std::string>* tokens,
                                        std::vector<int>* languages) const override {
    tokens->emplace_back(encoded);
    languages->push_back(TokenValue::kUnknownLanguage);
    *position = static_cast<int>(encoded.size());
    return true;
  }
};

TEST(PinyinCorrectionModelTest, FourKindsOfTypoAroundTheConfidentLetter) {
  proto::CorrectionModelSetting setting;
  setting.set_correction_characters("bx");
  setting.set_correction_cost(-2);
  (*setting.mutable_replacement())["c"] = "k";
  (*setting.mutable_replacement())["b"] = "";  // no replacement text: left out
  lexora::testing::ScopedLogCapture log;
  PinyinCorrectionModel model(setting);
  EXPECT_EQ(log.messages().size(), 1u);
  EXPECT_EQ(model.replacement().size(), 1u);

  testing::CorrectionInput typing;
  typing.AddLetters("abcd", -0.1f);
  // After the root neither correction needing a previous letter is made.
  EXPECT_THAT(Describe(typing.Correct(&model, 1)),
              ElementsAre("a 0 0 0", "ab 4 0 1", "ba 4 0 1", "ax 4 0 1", "xa 4 0 1"));
  // At the second letter the previous one starts at the root: no redundancy; and the
  // letter just typed is never inserted again.
  EXPECT_THAT(Describe(typing.Correct(&model, 2)), ElementsAre("b 0 1 0", "ba 2 0 1", "bx 4 1 1",
                                                            "xb 4 1 1"));
  const auto& third = typing.Correct(&model, 3);
  EXPECT_THAT(Describe(third), ElementsAreArray({"c 0 2 0", "cb 2 1 1", "c 8 1 1", "cb 4 2 1",
                                                 "bc 4 2 1", "cx 4 2 1", "xc 4 2 1", "k 32 2 1"}));
  EXPECT_FLOAT_EQ(third[1].score, -2 - 0.1f - 0.1f);
  EXPECT_EQ(third[1].edge_index, Utils::EncodeEdgeIndex(0, 0));
  EXPECT_EQ(third[1].language, 16);
  EXPECT_FLOAT_EQ(third[7].score, -0.1f - 2);
  // A separator before the letter stops the two-letter corrections.
  typing.separators().set_separator_at(3, kTokenSeparator);
  EXPECT_THAT(Describe(typing.Correct(&model, 4)),
              ElementsAre("d 0 3 0", "db 4 3 1", "bd 4 3 1", "dx 4 3 1", "xd 4 3 1"));
}

class PinyinRankTest : public testing::TokenModelTest {
 protected:
  static TokenValue Value(const std::string& text) {
    TokenValue value;
    value.text = text;
    value.token_code = Utils::kWholeTokenBit | 7;
    return value;
  }
  // Decodes "zhonggou" vertex by vertex as the corrector does: the exact "zhong" at 5,
  // the exact "gou" and the corrected "guo" (scored `guo_score`) at 8. Returns what Rank
  // keeps at 8.
  std::vector<TokenEdge> Decode(PinyinCorrectionModel* model, float guo_score) {
    testing::CorrectionInput typing;
    typing.AddLetters("zhonggou", -0.1f);
    std::vector<TokenEdge> kept;
    for (int v = 1; v <= 8; ++v) {
      typing.Correct(model, v);
      std::vector<TokenEdge> candidates;
      if (v == 5) {
        EXPECT_TRUE(model->ShouldPrune(0, 0, -1.0f, Value("zhong"), &dictionary_));
      }
      if (v == 8) {
        EXPECT_TRUE(model->ShouldPrune(0, 5, -1.5f, Value("gou"), &dictionary_));
        EXPECT_TRUE(model->ShouldPrune(2, 5, -1.5f, Value("guo"), &dictionary_));
        EXPECT_FALSE(model->ShouldPrune(1, 5, guo_score, Value("guo"), &dictionary_));
        candidates.emplace_back(Value("guo"), Value("guo"), false, guo_score, guo_score, 0, 1, 5, 8);
      }
      model->Rank(&candidates, &dictionary_);
      if (v == 8) kept = candidates;
    }
    return kept;
  }

  PlainTokenDictionary dictionary_;
};

TEST_F(PinyinRankTest, KeepsTheCorrectedReadingOnlyWhenItEndsTheBestPath) {
  proto::CorrectionModelSetting setting;
  setting.set_viterbi_order(1);
  setting.set_marked_edge_bonus(0.25f);
  const float zhong = -1.0f + Lm({"zhong"});
  const float typed = zhong + -1.5f + Lm({"zhong", "gou"});
  for (const float guo_score : {-2.0f, -20.0f}) {
    PinyinCorrectionModel model(setting);
    model.SetLanguageModel(lm_.get());
    // Both ends of "guo" are boundaries reached by exact tokens: it gets the bonus.
    const float corrected = zhong + guo_score + 0.25f + Lm({"zhong", "guo"});
    const std::vector<TokenEdge> kept = Decode(&model, guo_score);
    if (corrected > typed) {
      ASSERT_EQ(kept.size(), 1u) << guo_score;
      EXPECT_FLOAT_EQ(kept[0].score, guo_score + 0.25f);
      EXPECT_FLOAT_EQ(kept[0].ranking_score, guo_score + 0.25f);
    } else {
      EXPECT_TRUE(kept.empty()) << guo_score;
    }
  }
  // The first score wins through the bigram, the second loses.
  EXPECT_GT(zhong - 2.0f + 0.25f + Lm({"zhong", "guo"}), typed);
  EXPECT_LT(zhong - 20.0f + 0.25f + Lm({"zhong", "guo"}), typed);
}

TEST_F(PinyinRankTest, WithoutALanguageModelNothingIsCorrected) {
  PinyinCorrectionModel model({});
  EXPECT_TRUE(Decode(&model, -0.5f).empty());
}

}  // namespace
}  // namespace z18a_vuvir::engine::hmm
