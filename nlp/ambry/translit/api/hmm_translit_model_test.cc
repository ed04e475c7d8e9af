#include "nlp/ambry/translit/api/hmm_translit_model.h"

#include <memory>
#include <string>

#include "base/testing/status_matchers.h"
#include "base/testing/temp_dir.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "nlp/ambry/translit/api/uniform_model.h"

namespace translit::api {
namespace {

using ::lexora::testing::IsOk;
using ::lexora::testing::StatusIs;
using ::quorrel::device::mt::embedded::InMemoryFileHandle;
using ::quorrel::device::mt::embedded::ModelFileMap;
using ::testing::AllOf;
using ::testing::HasSubstr;

std::unique_ptr<TranslitModelInterface> CreatedHmmModel(const TranslitModelConfig& config) {
  return TranslitModelRegistry::Global().Create("HMMTranslitModel", "ko", config, "", 1,
                                                "translate_ondevice");
}

TEST(HmmTranslitModelTest, CandidatesJoinTheirPiecesWithoutOneTrailingMark) {
  const std::pair<const char*, const char*> cases[] = {
      {"ab_ cd_", "abcd"}, {"ab__", "ab_"},   {"_", "_"},
      {"a  b", "ab"},      {"   ", ""},       {"an_ nyeong_", "annyeong"},
      {" x_", "x"},        {"x_ _ y_", "x_y"},
  };
  for (const auto& [candidate, joined] : cases) {
    EXPECT_EQ(JoinRomanisedPieces(candidate), joined) << '"' << candidate << '"';
  }
}

TEST(HmmTranslitModelTest, BeforeALoadTextPassesThrough) {
  const std::unique_ptr<TranslitModelInterface> model = CreatedHmmModel({});
  ASSERT_NE(model, nullptr);
  EXPECT_EQ(model->GetTransliteration("안녕 한국"), "안녕 한국");
}

TEST(HmmTranslitModelTest, ALoadWithoutSettingsFailsNamingTheLanguageAndTheFile) {
  lexora::testing::TempDir tmp;
  tmp.WriteFile("translit_ko/data_scheme.jpg", "");
  std::unique_ptr<TranslitModelInterface> from_directory = CreatedHmmModel({tmp.Path("translit_ko"), {}});
  EXPECT_THAT(from_directory->Load(),
              StatusIs(absl::StatusCode::kNotFound,
                       AllOf(HasSubstr("Unable to load " + tmp.Path("translit_ko/setting_scheme.jpg")),
                             HasSubstr("No HMM transliteration model for ko"))));
  EXPECT_EQ(from_directory->GetTransliteration("안녕"), "안녕");

  ModelFileMap files;
  files["data_scheme.jpg"] = InMemoryFileHandle::Create("");
  std::unique_ptr<TranslitModelInterface> from_map = CreatedHmmModel({"", files});
  EXPECT_THAT(from_map->Load(),
              StatusIs(absl::StatusCode::kNotFound,
                       AllOf(HasSubstr("Unable to load setting_scheme.jpg"),
                             HasSubstr("No HMM transliteration model for ko"))));

  // Settings that make no engine load, and the engine has nothing to say.
  files["setting_scheme.jpg"] = InMemoryFileHandle::Create("\x0a\x05ko-en");
  std::unique_ptr<TranslitModelInterface> without_decoder = CreatedHmmModel({"", files});
  EXPECT_THAT(without_decoder->Load(), IsOk());
  EXPECT_EQ(without_decoder->GetTransliteration("안녕"), "안녕");
}

}  // namespace
}  // namespace translit::api
