// Korean and Chinese packages with their real-size romanisers, seen from the dictionary
// service: the input engine's schemes are written into each test's package from the word
// lists Debian installs, and loaded from the package directory and from its file map.
#include <filesystem>
#include <map>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "base/file.h"
#include "base/testing/log_capture.h"
#include "base/testing/status_matchers.h"
#include "base/testing/temp_dir.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "i18n/input/engine/formats/data_scheme.pb.h"
#include "nlp/ambry/translit/integration/real_schemes.h"
#include "nlp/ambry/translit/integration/translit_packages.h"
#include "translating/native_app/dictionary/routing/dictionary_manager.h"
#include "translating/native_app/dictionary/routing/sentence_routing.h"
#include "translating/native_app/dictionary/state/internal/merged_dict_components.h"
#include "translating/native_app/dictionary/state/merged_dict_state.h"

namespace translating::native_app::mergeddict {
namespace {

namespace tt = ::translit::testing;
namespace service = ::translating::offline::service;

using ::lexora::testing::StatusIs;
using ::testing::AllOf;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Pair;

// The real schemes, written once per run and copied into each package. The folder is a
// static object, not a leaked one, so that its 13 MB go when the run ends.
const lexora::testing::TempDir& Schemes() {
  static const lexora::testing::TempDir dir;
  [[maybe_unused]] static const bool written = [] {
    const auto korean = tt::WriteRealKoreanScheme(dir.Path("ko"));
    EXPECT_TRUE(korean.ok()) << korean.status();
    const auto chinese = tt::WriteRealChineseScheme(dir.Path("zh"));
    EXPECT_TRUE(chinese.ok()) << chinese.status();
    return true;
  }();
  return dir;
}

std::string TranslitDir(const lexora::testing::TempDir& tmp, const std::string& language) {
  return tmp.Path(language + "_en/translit_" + language);
}

// A package of the language with its romaniser's files, a dictionary of one word pair,
// answering each text.
service::DictSpec WriteRomanisedPackage(
    const lexora::testing::TempDir& tmp, const std::string& language,
    const std::pair<std::string, std::string>& word,
    const std::vector<std::pair<std::string, std::string>>& answers) {
  service::DictSpec spec = tt::WritePackage(tmp, language, "en", word.first, word.second);
  std::filesystem::copy(Schemes().Path(language), TranslitDir(tmp, language),
                        std::filesystem::copy_options::recursive);
  tt::AddShortTextRules(tmp, answers, &spec);
  return spec;
}

// The same package handed over as files: the dictionary from its directory, the
// romaniser's files by name.
service::DictSpec MappedSpec(const service::DictSpec& spec, const std::string& translit_dir) {
  service::DictSpec mapped = spec;
  mapped.clear_dictionary_dir();
  mapped.mutable_packages()->mutable_package_1()->set_directory_path(spec.dictionary_dir());
  auto& uris =
      *mapped.mutable_packages()->mutable_package_3()->mutable_caskhold_file_uri_map()
           ->mutable_file_uris();
  for (const auto& file : std::filesystem::directory_iterator(translit_dir)) {
    uris[file.path().filename().string()] = file.path().string();
  }
  return mapped;
}

// The routes of the loaded package, after recording what its source romaniser makes of
// each text.
RoutesFactory Romanising(const std::vector<std::string>& texts,
                         std::map<std::string, std::string>* out) {
  return [=](const MergedDictState& state) {
    for (const std::string& text : texts) {
      (*out)[text] = state.src_translit_model == nullptr
                         ? "<no romaniser>"
                         : state.src_translit_model->GetTransliteration(text);
    }
    return MakeStateRoutes(state);
  };
}

// The source romaniser's load on its own, for its status.
absl::Status LoadSourceRomaniser(const std::string& language, const std::string& translit_dir) {
  MergedDictState state;
  state.src_lang = language;
  state.trg_lang = "en";
  state.src_translit_location = PackageFileInfo{translit_dir, {}};
  return InitializeTranslitModels(&state);
}

struct RomanisedCase {
  const char* language;
  std::pair<std::string, std::string> word;  // the package's dictionary entry
  // Each text with its romanisation and the answer of its translation (as the English
  // post-processor capitalises it; none: not translated).
  std::vector<std::tuple<std::string, std::string, std::string>> texts;
};

TEST(HmmRomanizerLoadTest, PackagesRomaniseFromTheirDirectoryAndFromTheirFileMap) {
  const RomanisedCase cases[] = {
      // Readings of hanja.txt; 안 is also 나's tokens in the order its key is stored. Then
      // inflected forms no reading covers, spelled syllable by syllable over their
      // pronunciation (a final carried into a following silent ㅇ), and two readings
      // written together.
      {"ko",
       {"안녕", "hello"},
       {{"안녕", "annyeong", "Hello"},
        {"한국", "hanguk", "Korea"},
        {"안", "an", ""},
        {"먹어", "meogeo", ""},
        {"갔어요", "gasseoyo", ""},
        {"받았다", "badatda", ""},
        {"안녕한국", "annyeonghanguk", ""}}},
      // A luna word (not translated: the chain splits its simplified form into 中国 and
      // two characters read alone, "zhongguo yin xing"), and a character.
      {"zh", {"国", "country"}, {{"中國銀行", "zhongguoyinhang", ""}, {"国", "guo", "Country"}}},
  };
  for (const RomanisedCase& c : cases) {
    lexora::testing::TempDir tmp;
    std::vector<std::pair<std::string, std::string>> answers;
    std::vector<std::string> texts;
    std::map<std::string, std::string> latin;
    for (const auto& [text, romanised, answer] : c.texts) {
      if (!answer.empty()) answers.emplace_back(text, answer);
      texts.push_back(text);
      latin[text] = romanised;
    }
    const service::DictSpec spec = WriteRomanisedPackage(tmp, c.language, c.word, answers);
    for (const service::DictSpec& s : {spec, MappedSpec(spec, TranslitDir(tmp, c.language))}) {
      SCOPED_TRACE(std::string(c.language) + (s.has_packages() ? " from the file map" : ""));
      lexora::testing::ScopedLogCapture logs;
      std::map<std::string, std::string> romanised;
      DictionaryManager manager(Romanising(texts, &romanised));
      ASSERT_EQ(manager.LoadDictionary(s), kDictOk);
      EXPECT_EQ(romanised, latin);
      // A translation romanises the text's pre-processed words the same way.
      for (const auto& [text, romanisation, answer] : c.texts) {
        if (answer.empty()) continue;
        const service::TranslateResponse r = manager.DoTranslate(tt::TranslitRequest(text));
        EXPECT_EQ(r.result(), service::RESULT_SUCCESS) << text;
        EXPECT_EQ(r.translation(), answer);
        EXPECT_EQ(r.source_transliteration(), romanisation);
      }
      if (!s.has_packages()) {
        EXPECT_EQ(tt::CountContaining(logs.messages(),
                                      "Successfully enrolled hmm decoder transliterator for the "
                                      "language pair: (" + std::string(c.language) + ",en)."),
                  1);
      }
    }
  }
}

// 中國 is a word of the luna table; 中国, simplified, is no word of the lists, and the
// engine joins the words of its two characters. A translation romanises 中國 simplified.
TEST(HmmRomanizerLoadTest, ChineseWordsOfTwoListedCharacters) {
  lexora::testing::TempDir tmp;
  const service::DictSpec spec =
      WriteRomanisedPackage(tmp, "zh", {"中国", "China"}, {{"中國", "China"}, {"中国", "China"}});
  std::map<std::string, std::string> romanised;
  DictionaryManager manager(Romanising({"中國", "中国"}, &romanised));
  ASSERT_EQ(manager.LoadDictionary(spec), kDictOk);
  EXPECT_THAT(romanised, ElementsAre(Pair("中国", "zhongguo"), Pair("中國", "zhongguo")));
  for (const char* text : {"中國", "中国"}) {
    const service::TranslateResponse r = manager.DoTranslate(tt::TranslitRequest(text));
    EXPECT_EQ(r.translation(), "China") << text;
    EXPECT_EQ(r.source_transliteration(), "zhongguo") << text;
  }
}

TEST(HmmRomanizerLoadTest, WhatAKoreanPackageMustHold) {
  lexora::testing::TempDir tmp;
  const service::DictSpec spec =
      WriteRomanisedPackage(tmp, "ko", {"안녕", "hello"}, {{"안녕", "Hello"}});
  const std::string dir = TranslitDir(tmp, "ko");
  const std::string data_scheme = dir + "/data_scheme.jpg";
  const std::string setting_scheme = dir + "/setting_scheme.jpg";

  // Without its settings there is no engine: the load fails, naming the language.
  std::filesystem::rename(setting_scheme, setting_scheme + ".away");
  {
    DictionaryManager manager;
    EXPECT_NE(manager.LoadDictionary(spec), kDictOk);
    EXPECT_THAT(LoadSourceRomaniser("ko", dir),
                StatusIs(absl::StatusCode::kNotFound,
                         AllOf(HasSubstr("Unable to load " + setting_scheme),
                               HasSubstr("No HMM transliteration model for ko"))));
  }
  std::filesystem::rename(setting_scheme + ".away", setting_scheme);

  // Without its data the engine finds neither the tokens nor the words its settings
  // name: no romaniser that would answer with the text unchanged, and the load fails,
  // naming what is missing.
  std::filesystem::rename(data_scheme, data_scheme + ".away");
  {
    DictionaryManager manager;
    EXPECT_NE(manager.LoadDictionary(spec), kDictOk);
    EXPECT_THAT(LoadSourceRomaniser("ko", dir),
                StatusIs(absl::StatusCode::kNotFound,
                         AllOf(HasSubstr("cannot decode without ko_tokens"),
                               HasSubstr("No HMM transliteration model for ko"))));
  }
  std::filesystem::rename(data_scheme + ".away", data_scheme);

  // An entry that leads out of the package fails the load, naming the entry.
  z18a_vuvir::engine::hmm::proto::DataScheme scheme;
  const absl::StatusOr<std::string> scheme_bytes = lexora::file::GetContents(data_scheme);
  ASSERT_TRUE(scheme_bytes.ok() && scheme.ParseFromString(*scheme_bytes));
  ASSERT_GT(scheme.data_info_size(), 0);
  z18a_vuvir::engine::hmm::proto::DataInfo& entry = *scheme.mutable_data_info(0);
  std::filesystem::copy(dir + "/" + entry.data_path(), tmp.Path("elsewhere.bin"));
  entry.set_data_path("../../elsewhere.bin");
  tmp.WriteFile("ko_en/translit_ko/data_scheme.jpg", scheme.SerializeAsString());
  DictionaryManager manager;
  EXPECT_NE(manager.LoadDictionary(spec), kDictOk);
  EXPECT_THAT(LoadSourceRomaniser("ko", dir),
              StatusIs(absl::StatusCode::kPermissionDenied,
                       AllOf(HasSubstr("Data entry " + entry.data_id()),
                             HasSubstr("No HMM transliteration model for ko"))));
}

}  // namespace
}  // namespace translating::native_app::mergeddict
