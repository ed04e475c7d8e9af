/*
 * Tests the HMM romaniser as callers get it, created by name from the registry, plus the
 * piece-joining function on its own. The model tests go through the states a model can be in: not
 * loaded, failed for lack of settings, loaded without a usable decoder, loaded properly, and
 * failed on a damaged dictionary. In each state but the properly loaded one, the text must come
 * back unchanged. Model files come from a temporary directory or from in-memory handles, to cover
 * both sources that Load accepts.
 */
#include "nlp/ambry/translit/api/hmm_translit_model.h"

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "base/testing/status_matchers.h"
#include "base/testing/temp_dir.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "nlp/ambry/translit/api/uniform_model.h"
#include "tools/input_scheme_writer/input_scheme_writer.h"

namespace translit::api {
namespace {

using ::lexora::testing::IsOk;
using ::lexora::testing::StatusIs;
using ::quorrel::device::mt::embedded::InMemoryFileHandle;
using ::quorrel::device::mt::embedded::ModelFileMap;
using ::testing::AllOf;
using ::testing::HasSubstr;

// Binary mode keeps the bytes exact on platforms that translate line ends. A file that cannot be
// opened gives an empty string, not an error.
std::string ReadFileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

// Going through the registry also checks that the static registration ran. The empty string means
// no rapid-response rules.
std::unique_ptr<TranslitModelInterface> CreatedHmmModel(const TranslitModelConfig& config) {
  return TranslitModelRegistry::Global().Create("HMMTranslitModel", "ko", config, "", 1,
                                                "translate_ondevice");
}

TEST(HmmTranslitModelTest, CandidatesJoinTheirPiecesWithoutOneTrailingMark) {
  // "x_ _ y_" shows both rules at once: "x_" and "y_" lose their mark, the lone "_" is too short
  // to lose its own, and the result is "x_y".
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
  // The data scheme exists, though empty, so the failure can only be about the settings file.
  tmp.WriteFile("translit_ko/data_scheme.jpg", "");
  std::unique_ptr<TranslitModelInterface> from_directory = CreatedHmmModel({tmp.Path("translit_ko"), {}});
  // The code and the path come from the failed read, the language from the text Load appends;
  // checking both shows that the cause survives the wrapping.
  EXPECT_THAT(from_directory->Load(),
              StatusIs(absl::StatusCode::kNotFound,
                       AllOf(HasSubstr("Unable to load " + tmp.Path("translit_ko/setting_scheme.jpg")),
                             HasSubstr("No HMM transliteration model for ko"))));
  EXPECT_EQ(from_directory->GetTransliteration("안녕"), "안녕");

  // A file map cannot tell a missing file from an empty one: no settings bytes are empty
  // settings, which make no engine load, and the engine has nothing to say.
  ModelFileMap files;
  files["data_scheme.jpg"] = InMemoryFileHandle::Create("");
  // The first round has no settings entry at all. The second has one that parses, a
  // length-delimited field 1 with the five bytes "ko-en", but it still describes no decoder.
  for (const char* settings : {"", "\x0a\x05ko-en"}) {
    if (*settings != '\0') files["setting_scheme.jpg"] = InMemoryFileHandle::Create(settings);
    std::unique_ptr<TranslitModelInterface> without_decoder = CreatedHmmModel({"", files});
    EXPECT_THAT(without_decoder->Load(), IsOk());
    EXPECT_EQ(without_decoder->GetTransliteration("안녕"), "안녕");
  }
}

// A model the engine needs that does not load fails the romaniser's load with its cause,
// from the directory and from the file map alike.
TEST(HmmTranslitModelTest, ADamagedDictionaryFailsTheLoadWithItsCause) {
  lexora::testing::TempDir tmp;
  const std::string dir = tmp.Path("translit_ko");
  std::filesystem::create_directories(dir);
  ASSERT_TRUE(lexora::tools::input_scheme_writer::WriteKoreanScheme(
                  {{"안녕", "an_ nyeong_", 3}}, {}, dir)
                  .ok());
  // A good load first proves that the written files work, so the failure further down can be put
  // down to the truncation alone.
  std::unique_ptr<TranslitModelInterface> clean = CreatedHmmModel({dir, {}});
  ASSERT_THAT(clean->Load(), IsOk());
  EXPECT_EQ(clean->GetTransliteration("안녕"), "annyeong");

  std::string words = ReadFileBytes(dir + "/ko_words.bin");
  // Half the file is kept, so it is found and opened but its content is broken: the expected code
  // is kInternal, not kNotFound.
  words.resize(words.size() / 2);
  tmp.WriteFile("translit_ko/ko_words.bin", words);
  ModelFileMap files;
  // Read after the truncated file is written, so the map carries the same damage as the directory.
  for (const char* name : {"data_scheme.jpg", "setting_scheme.jpg", "ko_tokens.bin", "ko_words.bin"}) {
    files[name] = InMemoryFileHandle::Create(ReadFileBytes(dir + "/" + name));
  }
  for (const TranslitModelConfig& config : {TranslitModelConfig{dir, {}}, TranslitModelConfig{"", files}}) {
    std::unique_ptr<TranslitModelInterface> damaged = CreatedHmmModel(config);
    EXPECT_THAT(damaged->Load(), StatusIs(absl::StatusCode::kInternal,
                                          AllOf(HasSubstr("No HMM transliteration model for ko"),
                                                HasSubstr("ko_words.bin: [SingleTrieStaticDictionary]"))));
    EXPECT_EQ(damaged->GetTransliteration("안녕"), "안녕");
  }
}

}  // namespace
}  // namespace translit::api
