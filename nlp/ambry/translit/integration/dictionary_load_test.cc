// Transliteration's start-up as a dictionary load meets it: the compiled-in data appears
// under "/memfile/" only once the first load has asked for a romaniser. This executable
// links transliteration only through the dictionary service.
#include <string>
#include <vector>

#include "absl/strings/str_join.h"
#include "absl/strings/str_split.h"
#include "base/file.h"
#include "base/logging.h"
#include "base/testing/environment.h"
#include "base/testing/log_capture.h"
#include "base/testing/status_matchers.h"
#include "base/testing/temp_dir.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "nlp/ambry/translit/integration/translit_packages.h"
#include "nlp/glossight/decoder/offline_decoder_base.h"
#include "translating/native_app/dictionary/routing/dictionary_manager.h"
#include "translating/native_app/dictionary/routing/sentence_routing.h"
#include "translating/native_app/dictionary/state/internal/merged_dict_components.h"
#include "translating/native_app/dictionary/state/merged_dict_state.h"
#include "unicode/translit.h"
#include "unicode/unistr.h"

namespace translating::native_app::mergeddict {
namespace {

using ::translit::testing::AddShortTextRules;
using ::translit::testing::CountContaining;
using ::translit::testing::TranslitRequest;
using ::translit::testing::WritePackage;

constexpr char kOnDeviceConfig[] =
    "/memfile/nlp/ambry/translit/api/config/translate_ondevice.binarypb";

TEST(TranslitStartUpTest, FirstDictionaryLoadMountsTheConfiguration) {
  lexora::testing::TempDir tmp;
  const auto spec = WritePackage(tmp, "de", "en", "ja", "yes");

  EXPECT_FALSE(lexora::file::Exists(kOnDeviceConfig));

  lexora::testing::ScopedLogCapture capture;
  DictionaryManager manager;
  ASSERT_EQ(manager.LoadDictionary(spec), kDictOk);
  EXPECT_TRUE(manager.FullyLoaded());

  auto config = lexora::file::GetContents(kOnDeviceConfig);
  ASSERT_TRUE(config.ok()) << config.status();
  EXPECT_EQ(config->size(), 42u);
  // Both sides were asked for, and neither got a romaniser.
  EXPECT_THAT(capture.messages(),
              ::testing::IsSupersetOf({
                  ::testing::HasSubstr("Instantiating UniformModel for language=de "),
                  ::testing::HasSubstr("Instantiating UniformModel for language=en "),
              }));
  EXPECT_THAT(capture.messages(),
              ::testing::Not(::testing::Contains(::testing::HasSubstr("Resolved Model Path"))));
}

// {1: {1: source, 2: target}}, written by hand; both shorter than 64 bytes.
std::string OneRule(const std::string& source, const std::string& target) {
  const std::string rule = "\x0a" + std::string(1, static_cast<char>(source.size())) + source +
                           "\x12" + std::string(1, static_cast<char>(target.size())) + target;
  return "\x0a" + std::string(1, static_cast<char>(rule.size())) + rule;
}

TEST(TranslitLoadTest, RussianPackageBuildsOnlyTheRussianRomaniser) {
  lexora::testing::TempDir tmp;
  const auto spec = WritePackage(tmp, "ru", "en", "dom", "house");
  lexora::testing::ScopedLogCapture capture;
  DictionaryManager manager;
  ASSERT_EQ(manager.LoadDictionary(spec), kDictOk);
  // One engine was created and loaded: the rule-based one for ru; en has none.
  EXPECT_EQ(CountContaining(capture.messages(), "Resolved Model Path: "), 1);
}

TEST(TranslitLoadTest, RapidResponseRulesThatDoNotParseFailTheLoad) {
  lexora::testing::TempDir tmp;
  const auto spec = WritePackage(tmp, "ru", "en", "dom", "house");
  tmp.WriteFile("ru_en/translit_ru/translit_rapid_response_ru.pb.bin", OneRule("Дом", "Home"));
  {
    DictionaryManager manager;
    EXPECT_EQ(manager.LoadDictionary(spec), kDictOk);
  }
  tmp.WriteFile("ru_en/translit_ru/translit_rapid_response_ru.pb.bin", "\x0a\x7f");
  DictionaryManager manager;
  EXPECT_NE(manager.LoadDictionary(spec), kDictOk);
}

// ICU itself, as the oracle: the transform chain run directly.
std::string IcuDirect(const std::string& chain, const std::string& text) {
  UParseError parse_error;
  UErrorCode error = U_ZERO_ERROR;
  std::unique_ptr<icu::Transliterator> t(icu::Transliterator::createInstance(
      icu::UnicodeString::fromUTF8(chain), UTRANS_FORWARD, parse_error, error));
  EXPECT_TRUE(U_SUCCESS(error)) << chain;
  if (!U_SUCCESS(error)) return "";
  icu::UnicodeString buffer = icu::UnicodeString::fromUTF8(text);
  t->transliterate(buffer);
  std::string out;
  buffer.toUTF8String(out);
  return out;
}

// The tokens the loaded package's chain hands to a romaniser.
std::vector<std::string> ChainTokens(const MergedDictState& state,
                                     i18n::languages::Language language, const std::string& text) {
  const std::string preprocessed =
      OfflineDecoderBase::Preprocess(state.preprocessor.get(), language, "upp", text);
  return absl::StrSplit(preprocessed, absl::ByAnyChar(" \t"), absl::SkipEmpty());
}

// The package's own routes, recording the chain's tokens of `text` in the language of one side.
RoutesFactory RecordingTokens(bool source_side, const std::string& text,
                              std::vector<std::string>* tokens) {
  return [=](const MergedDictState& state) {
    *tokens = ChainTokens(state, source_side ? state.src_language : state.trg_language, text);
    return MakeStateRoutes(state);
  };
}

// One case of a package answering its text from a short-text rule.
struct AnswerCase {
  const char* source;
  const char* target;
  const char* text;
  const char* rule;  // the rule's source: the text in its match form
  const char* answer;
  const char* translation;  // the answer as the target's post-processor gives it
  bool source_side;         // whether the romanised language is the source
};

struct Answered {
  translating::offline::service::TranslateResponse response;
  std::vector<std::string> tokens;  // the chain's, of the romanised side's text
  std::string transliteration;      // the response's, of the romanised side
};

// Loads the package the spec names, with the case's rule, and translates the case's text.
Answered TranslateByRule(lexora::testing::TempDir& tmp, translating::offline::service::DictSpec spec,
                         const AnswerCase& c) {
  AddShortTextRules(tmp, {{c.rule, c.answer}}, &spec);
  Answered out;
  DictionaryManager manager(
      RecordingTokens(c.source_side, c.source_side ? c.text : c.answer, &out.tokens));
  EXPECT_EQ(manager.LoadDictionary(spec), kDictOk);
  out.response = manager.DoTranslate(TranslitRequest(c.text));
  EXPECT_EQ(out.response.result(), translating::offline::service::RESULT_SUCCESS);
  EXPECT_EQ(out.response.translation(), c.translation);
  EXPECT_FALSE(out.tokens.empty());
  out.transliteration = c.source_side ? out.response.source_transliteration()
                                      : out.response.translation_transliteration();
  return out;
}

TEST(TranslitTranslateTest, RussianPackagesAnswerWithTheirTransliteration) {
  // The capitalised source capitalises the English answer.
  for (const AnswerCase& c : {AnswerCase{"ru", "en", "Дом", "дом", "house", "House", true},
                              AnswerCase{"en", "ru", "house", "house", "дом", "дом", false}}) {
    SCOPED_TRACE(c.source);
    lexora::testing::TempDir tmp;
    const Answered a = TranslateByRule(tmp, WritePackage(tmp, c.source, c.target, "x", "y"), c);
    const std::string expected =
        absl::StrJoin(a.tokens, " ", [](std::string* out, const std::string& token) {
          out->append(IcuDirect("Russian-Latin/BGN; Any-Latin", token));
        });
    EXPECT_NE(expected, absl::StrJoin(a.tokens, " "));  // romanised, not passed through
    EXPECT_EQ(a.transliteration, expected);
  }
}

}  // namespace

// The load road with the real factory, where the romanisers can be seen.
namespace {

TEST(TranslitLoadTest, RomanisersOfTheLoadRoad) {
  lexora::testing::TempDir tmp;
  tmp.WriteFile("translit_ru/translit_rapid_response_ru.pb.bin", OneRule("Дом", "Home"));
  MergedDictState state;
  state.src_lang = "ru";
  state.trg_lang = "en";
  state.src_translit_location = PackageFileInfo{tmp.Path("translit_ru"), {}};
  state.trg_translit_location = PackageFileInfo{tmp.Path("translit_en"), {}};
  LX_ASSERT_OK(InitializeTranslitModels(&state));
  ASSERT_NE(state.src_translit_model, nullptr);
  EXPECT_EQ(state.trg_translit_model, nullptr);
  // The rule replaces its word; the next word is romanised.
  const std::string latin = state.src_translit_model->GetTransliteration("Дом дом");
  EXPECT_EQ(latin.substr(0, 5), "Home ");
  EXPECT_NE(latin.substr(5), "дом");
  EXPECT_EQ(latin.substr(5), state.src_translit_model->GetTransliteration("дом"));

  for (const char* language : {"ja", "ko", "zh"}) {
    SCOPED_TRACE(language);
    MergedDictState other;
    other.src_lang = language;
    other.trg_lang = "en";
    other.src_translit_location = PackageFileInfo{tmp.Path("none"), {}};
    other.trg_translit_location = PackageFileInfo{tmp.Path("none"), {}};
    LX_ASSERT_OK(InitializeTranslitModels(&other));
    EXPECT_EQ(other.src_translit_model, nullptr);
  }
}

// The Japanese romaniser over the data set the build writes from the committed sources.
std::string BuiltModelData() {
  auto bytes = lexora::file::GetContents(
      lexora::testing::PathFromEnvironment("LEXORA_JA_MODEL_DATA"));
  EXPECT_TRUE(bytes.ok()) << bytes.status();
  return bytes.ok() ? *bytes : "";
}

TEST(JapaneseTranslitLoadTest, PackagesOfBothDirectionsBuildTheJapaneseRomaniser) {
  lexora::testing::TempDir tmp;
  for (const auto& [source, target] : {std::pair{"ja", "en"}, std::pair{"en", "ja"}}) {
    SCOPED_TRACE(source);
    const auto spec = WritePackage(tmp, source, target, "tokyo", "Tokyo");
    const std::string dir = std::string(source) + "_" + target;
    tmp.WriteFile(dir + "/translit_ja/model.data", BuiltModelData());
    lexora::testing::ScopedLogCapture capture;
    DictionaryManager manager;
    ASSERT_EQ(manager.LoadDictionary(spec), kDictOk);
    // The Japanese side's engine was created and loaded; English has none.
    EXPECT_EQ(CountContaining(capture.messages(), "Resolved Model Path: "), 1);
  }

  // The romaniser that such a load builds, seen through the load road.
  MergedDictState state;
  state.src_lang = "ja";
  state.trg_lang = "en";
  state.src_translit_location = PackageFileInfo{tmp.Path("ja_en/translit_ja"), {}};
  state.trg_translit_location = PackageFileInfo{tmp.Path("ja_en/translit_en"), {}};
  LX_ASSERT_OK(InitializeTranslitModels(&state));
  ASSERT_NE(state.src_translit_model, nullptr);
  EXPECT_EQ(state.trg_translit_model, nullptr);
  EXPECT_EQ(state.src_translit_model->GetTransliteration("東京"), "toukyou");
  EXPECT_EQ(state.src_translit_model->GetTransliteration("三百"), "sanbyaku");

  // The same from the package's file map.
  MergedDictState mapped;
  mapped.src_lang = "ja";
  mapped.trg_lang = "en";
  mapped.src_translit_location =
      PackageFileInfo{"", {{"model.data", tmp.Path("ja_en/translit_ja/model.data")}}};
  LX_ASSERT_OK(InitializeTranslitModels(&mapped));
  ASSERT_NE(mapped.src_translit_model, nullptr);
  EXPECT_EQ(mapped.src_translit_model->GetTransliteration("東京"), "toukyou");
}

TEST(JapaneseTranslitLoadTest, ABrokenDataSetFailsTheLoad) {
  lexora::testing::TempDir tmp;
  const auto spec = WritePackage(tmp, "ja", "en", "tokyo", "Tokyo");
  tmp.WriteFile("ja_en/translit_ja/model.data", BuiltModelData().substr(0, 4096));
  lexora::testing::ScopedLogCapture capture;
  DictionaryManager manager;
  EXPECT_NE(manager.LoadDictionary(spec), kDictOk);
  EXPECT_GE(CountContaining(capture.messages(), "Failed to initialize hiragana reverse converter"),
            1);
}

TEST(JapaneseTranslitLoadTest, PackagesAnswerWithTheirTransliteration) {
  for (const AnswerCase& c : {AnswerCase{"ja", "en", "東京", "東京", "Tokyo", "Tokyo", true},
                              AnswerCase{"en", "ja", "Tokyo", "tokyo", "東京", "東京", false}}) {
    SCOPED_TRACE(c.source);
    lexora::testing::TempDir tmp;
    const std::string dir = std::string(c.source) + "_" + c.target;
    const auto spec = WritePackage(tmp, c.source, c.target, "x", "y");
    tmp.WriteFile(dir + "/translit_ja/model.data", BuiltModelData());
    const Answered a = TranslateByRule(tmp, spec, c);

    // The romaniser, built again from the package's files through the load road.
    MergedDictState romanising;
    romanising.src_lang = "ja";
    romanising.trg_lang = "en";
    romanising.src_translit_location = PackageFileInfo{tmp.Path(dir + "/translit_ja"), {}};
    romanising.trg_translit_location = PackageFileInfo{tmp.Path(dir + "/translit_en"), {}};
    LX_ASSERT_OK(InitializeTranslitModels(&romanising));
    ASSERT_NE(romanising.src_translit_model, nullptr);
    const auto& romaniser = *romanising.src_translit_model;
    const std::string expected =
        absl::StrJoin(a.tokens, " ", [&](std::string* out, const std::string& token) {
          out->append(romaniser.GetTransliteration(token));
        });
    EXPECT_NE(expected, absl::StrJoin(a.tokens, " "));
    EXPECT_EQ(a.transliteration, expected);
  }
}

}  // namespace
}  // namespace translating::native_app::mergeddict
