#include "i18n/input/engine/hmm/internal/storage/korean_pronunciation_generator.h"

#include <memory>
#include <string>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"

namespace z18a_vuvir::engine::hmm {
namespace {

using ::testing::ElementsAre;

TEST(KoreanPronunciationGeneratorTest, NormalizesByRegisteredName) {
  std::unique_ptr<InputNormalizerInterface> normalizer =
      InputNormalizerInterfaceRegisterer::Global().Create("KoreanPronunciationGenerator");
  ASSERT_NE(normalizer, nullptr);
  struct Case {
    const char* input;
    const char* expected;
  };
  const Case cases[] = {
      {"안녕", "a_ n_ n_ yeo_ ng_"},
      // ㄱ before the silent ㅇ is carried over as its liaison token.
      {"먹어", "m_ eo_ g_ eo_"},
      {"먹다", "m_ eo_ k_ d_ a_"},
      // ㄹ and ㅎ differ most between their two tokens.
      {"달아", "d_ a_ r_ a_"},
      {"좋아", "j_ o_ h_ a_"},
      {"좋다", "j_ o_ t_ d_ a_"},
      // Liaison looks at the next code point only, whatever kind of character it is.
      {"먹 어", "m_ eo_ k_   eo_"},
      // A double final without a token empties the whole result.
      {"값", ""},
      {"값이", ""},
      {"나값", ""},
      {"ab", "a b"},
      {"", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(normalizer->NormalizeInput(c.input), c.expected);
  }
}

TEST(KoreanPronunciationGeneratorTest, FailureKeepsTheTokensBeforeTheFinal) {
  std::vector<std::string> tokens = {"stale"};
  EXPECT_FALSE(KoreanPronunciationGenerator::GetKoreanPronunciation("나값다", &tokens));
  EXPECT_THAT(tokens, ElementsAre("n_", "a_", "g_", "a_"));
  EXPECT_TRUE(KoreanPronunciationGenerator::GetKoreanPronunciation("", &tokens));
  EXPECT_THAT(tokens, ElementsAre());
}

TEST(KoreanPronunciationGeneratorTest, SilentInitialRange) {
  EXPECT_FALSE(KoreanPronunciationGenerator::IsStartedWithNoSoundJamo(0xC543));  // 앃
  EXPECT_TRUE(KoreanPronunciationGenerator::IsStartedWithNoSoundJamo(0xC544));   // 아
  EXPECT_TRUE(KoreanPronunciationGenerator::IsStartedWithNoSoundJamo(0xC78F));   // 잏
  EXPECT_FALSE(KoreanPronunciationGenerator::IsStartedWithNoSoundJamo(0xC790));  // 자
}

}  // namespace
}  // namespace z18a_vuvir::engine::hmm
