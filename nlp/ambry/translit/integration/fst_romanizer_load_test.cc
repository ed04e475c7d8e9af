// A Hindi package with a transducer romaniser, seen from the dictionary service. The
// package's model is the least one that can be made here: ICU's own "Devanagari-Latin",
// letter by letter, as a split compact transducer written by the test.
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "absl/strings/str_join.h"
#include "absl/strings/str_split.h"
#include "base/testing/log_capture.h"
#include "base/testing/status_matchers.h"
#include "base/testing/temp_dir.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "nlp/ambry/translit/api/fst_model_options.pb.h"
#include "nlp/ambry/translit/api/internal/fst_model_bytes.h"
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

// Code point -> its Latin letters, for every letter of the Devanagari block that ICU
// romanises to something.
const std::map<int, std::string>& LetterMapping() {
  // Built once, on first use. The map is never deleted, so the returned reference stays valid
  // until the process ends.
  static const auto* mapping = [] {
    auto* out = new std::map<int, std::string>;
    UParseError parse_error;
    UErrorCode error = U_ZERO_ERROR;
    std::unique_ptr<icu::Transliterator> icu(icu::Transliterator::createInstance(
        "Devanagari-Latin", UTRANS_FORWARD, parse_error, error));
    // If ICU cannot supply the transform, the map comes back empty instead of crashing here; the
    // size check in TheMappingCoversTheWord then reports it.
    if (U_FAILURE(error) || icu == nullptr) return out;
    for (UChar32 c = 0x0900; c <= 0x097F; ++c) {
      icu::UnicodeString text(c);
      icu->transliterate(text);
      // Code points that ICU deletes or leaves as they are get no entry, so no stored Latin string
      // is empty and LetterByLetter copies those characters through.
      if (text.isEmpty() || text == icu::UnicodeString(c)) continue;
      std::string latin;
      text.toUTF8String(latin);
      (*out)[c] = latin;
    }
    return out;
  }();
  return *mapping;
}

std::string Utf8(int c) {
  std::string out;
  icu::UnicodeString(static_cast<UChar32>(c)).toUTF8String(out);
  return out;
}

// Stored Latin -> native, as package models are.
std::string ModelBytes() {
  std::vector<translit::api::testing::Mapping> mappings;
  // Each pair is turned round, because the model stores Latin first: the entry for U+0918 becomes
  // its Latin letters followed by "घ".
  for (const auto& [c, latin] : LetterMapping()) mappings.push_back({latin, Utf8(c), 0});
  const std::string bytes = translit::api::testing::LoopModelBytes(mappings);
  EXPECT_FALSE(bytes.empty());
  return bytes;
}

// The test's own romanisation: every letter by itself.
std::string LetterByLetter(const std::string& text) {
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(text);
  std::string out;
  // The index counts UTF-16 units while the step is one code point, so a surrogate pair would be
  // read once and not split. For "घर" the index takes the values 0 and 1.
  for (int32_t i = 0; i < u.length(); i = u.moveIndex32(i, 1)) {
    const UChar32 c = u.char32At(i);
    const auto it = LetterMapping().find(c);
    // A character without an entry is copied unchanged, which is why ", 12 " survives in the
    // running-text expectation below.
    out += it == LetterMapping().end() ? Utf8(c) : it->second;
  }
  return out;
}

TEST(FstRomanizerLoadTest, TheMappingCoversTheWord) {
  // The other tests take their expected values from this mapping, so an empty or thin one must
  // stop here. The checks for both letters are assertions because at() below would throw on a
  // missing key.
  ASSERT_GT(LetterMapping().size(), 60u);
  ASSERT_TRUE(LetterMapping().count(0x0918));  // घ
  ASSERT_TRUE(LetterMapping().count(0x0930));  // र
  EXPECT_EQ(LetterByLetter("घर"), LetterMapping().at(0x0918) + LetterMapping().at(0x0930));
}

TEST(FstRomanizerLoadTest, HindiPackageBuildsTheTransducerRomaniserAtLoad) {
  lexora::testing::TempDir tmp;
  const auto spec = WritePackage(tmp, "hi", "en", "घर", "house");
  tmp.WriteFile("hi_en/translit_hi/model.fst", ModelBytes());
  // Opened before the load, because the message counted below is logged while the package loads.
  lexora::testing::ScopedLogCapture capture;
  DictionaryManager manager;
  ASSERT_EQ(manager.LoadDictionary(spec), kDictOk);
  EXPECT_EQ(CountContaining(capture.messages(),
                            "Loading decoder from: " + tmp.Path("hi_en/translit_hi/model.fst")),
            1);

  // The same load road, where the romaniser can be seen.
  MergedDictState state;
  state.src_lang = "hi";
  state.trg_lang = "en";
  state.src_translit_location = PackageFileInfo{tmp.Path("hi_en/translit_hi"), {}};
  state.trg_translit_location = PackageFileInfo{tmp.Path("hi_en/translit_en"), {}};
  LX_ASSERT_OK(InitializeTranslitModels(&state));
  // The load succeeds although only one side gets a romaniser. A null model is a normal outcome
  // for English, so a caller has to test the pointer before using it.
  ASSERT_NE(state.src_translit_model, nullptr);
  EXPECT_EQ(state.trg_translit_model, nullptr);
  EXPECT_EQ(state.src_translit_model->GetTransliteration("घर"), LetterByLetter("घर"));
  // Running text goes through one call: both words are romanised, while the comma, spaces and
  // digits between them keep their places.
  EXPECT_EQ(state.src_translit_model->GetTransliteration("घर, 12 घर"),
            LetterByLetter("घर") + ", 12 " + LetterByLetter("घर"));
}

// The mirror of the previous test: the model lies under en_hi/translit_hi, and the romaniser has
// to appear on the target side with the source side left null.
TEST(FstRomanizerLoadTest, EnglishToHindiPackageRomanisesTheTarget) {
  lexora::testing::TempDir tmp;
  const auto spec = WritePackage(tmp, "en", "hi", "house", "घर");
  tmp.WriteFile("en_hi/translit_hi/model.fst", ModelBytes());
  DictionaryManager manager;
  ASSERT_EQ(manager.LoadDictionary(spec), kDictOk);

  MergedDictState state;
  state.src_lang = "en";
  state.trg_lang = "hi";
  state.src_translit_location = PackageFileInfo{tmp.Path("en_hi/translit_en"), {}};
  state.trg_translit_location = PackageFileInfo{tmp.Path("en_hi/translit_hi"), {}};
  LX_ASSERT_OK(InitializeTranslitModels(&state));
  EXPECT_EQ(state.src_translit_model, nullptr);
  ASSERT_NE(state.trg_translit_model, nullptr);
  EXPECT_EQ(state.trg_translit_model->GetTransliteration("घर"), LetterByLetter("घर"));
}

// Both directions answer their word from a short-text rule; the Hindi side's transliteration
// is the letter mapping of the tokens the loaded chain gives the romaniser.
TEST(FstRomanizerLoadTest, PackagesAnswerWithTheirTransliteration) {
  struct Case {
    const char* source;
    const char* target;
    const char* text;
    const char* answer;
    const char* translation;  // as the target's post-processor gives it
    bool source_side;         // whether Hindi is the source
  };
  // A source without letter case counts as capitalised for the English answer.
  for (const Case& c : {Case{"hi", "en", "घर", "house", "House", true},
                        Case{"en", "hi", "house", "घर", "घर", false}}) {
    SCOPED_TRACE(c.source);
    lexora::testing::TempDir tmp;
    // The dictionary holds only the unrelated pair x and y, so the answer has to come from the
    // short-text rule. The spec is not const because adding the rules changes it.
    auto spec = WritePackage(tmp, c.source, c.target, "x", "y");
    tmp.WriteFile(std::string(c.source) + "_" + c.target + "/translit_hi/model.fst", ModelBytes());
    AddShortTextRules(tmp, {{c.text, c.answer}}, &spec);

    // Declared before the manager, whose routes factory writes to it by reference.
    std::vector<std::string> tokens;
    DictionaryManager manager([&](const MergedDictState& state) {
      // The Hindi text is the request when Hindi is the source and the rule's answer when it is
      // the target; the language passed to the preprocessor follows the same choice.
      const std::string hindi = c.source_side ? c.text : c.answer;
      const std::string preprocessed = OfflineDecoderBase::Preprocess(
          state.preprocessor.get(), c.source_side ? state.src_language : state.trg_language, "upp",
          hindi);
      tokens = absl::StrSplit(preprocessed, absl::ByAnyChar(" \t"), absl::SkipEmpty());
      // The package's usual routes are returned, so recording the tokens does not change how the
      // request is answered.
      return MakeStateRoutes(state);
    });
    ASSERT_EQ(manager.LoadDictionary(spec), kDictOk);
    const auto r = manager.DoTranslate(TranslitRequest(c.text));
    EXPECT_EQ(r.result(), translating::offline::service::RESULT_SUCCESS);
    EXPECT_EQ(r.translation(), c.translation);
    // With no tokens the expected string would be empty, and a response without any
    // transliteration would pass.
    ASSERT_FALSE(tokens.empty());
    const std::string expected =
        absl::StrJoin(tokens, " ", [](std::string* out, const std::string& token) {
          out->append(LetterByLetter(token));
        });
    // Guards the comparison below: if the mapping left the tokens unchanged, a response that
    // merely echoed them would pass too.
    EXPECT_NE(expected, absl::StrJoin(tokens, " "));
    EXPECT_EQ(c.source_side ? r.source_transliteration() : r.translation_transliteration(),
              expected);
  }
}

TEST(FstRomanizerLoadTest, FileMapDelivery) {
  lexora::testing::TempDir tmp;
  // The delivered file has an arbitrary name. The map's key, model.fst, is what identifies it to
  // the loader, and the directory path stays empty.
  const std::string path = tmp.WriteFile("delivered/abc123", ModelBytes());
  MergedDictState state;
  state.src_lang = "hi";
  state.trg_lang = "en";
  state.src_translit_location = PackageFileInfo{"", {{"model.fst", path}}};
  LX_ASSERT_OK(InitializeTranslitModels(&state));
  ASSERT_NE(state.src_translit_model, nullptr);
  EXPECT_EQ(state.src_translit_model->GetTransliteration("घर"), LetterByLetter("घर"));
}

TEST(FstRomanizerLoadTest, OptionsOutsideTheModelDirectoryFailTheLoad) {
  lexora::testing::TempDir tmp;
  const auto spec = WritePackage(tmp, "hi", "en", "घर", "house");
  // Seen from hi_en/translit_hi, "../x.fst" leads to this file. It exists and holds a usable
  // model, so the failure below is due to where it lies and not to its absence.
  tmp.WriteFile("hi_en/x.fst", ModelBytes());
  translit::api::FstTranslitModelOptions options;
  options.add_model_filenames("../x.fst");
  tmp.WriteFile("hi_en/translit_hi/fst_model_options.pb", options.SerializeAsString());
  DictionaryManager manager;
  EXPECT_NE(manager.LoadDictionary(spec), kDictOk);

  // Inside the directory, with a folder of its own, the same options load.
  tmp.WriteFile("hi_en/translit_hi/sub/x.fst", ModelBytes());
  // Replaces the only entry, so the rewritten options no longer mention the outside path.
  options.set_model_filenames(0, "sub/x.fst");
  tmp.WriteFile("hi_en/translit_hi/fst_model_options.pb", options.SerializeAsString());
  // A fresh manager keeps the failed load's state out of this one.
  DictionaryManager again;
  EXPECT_EQ(again.LoadDictionary(spec), kDictOk);
}

// A missing model folder is tolerated, unlike a folder whose options are rejected: the load
// succeeds, no decoder is opened, and one log message records the absence.
TEST(FstRomanizerLoadTest, WithoutTheModelFolderThePackageLoadsWithoutARomaniser) {
  lexora::testing::TempDir tmp;
  const auto spec = WritePackage(tmp, "hi", "en", "घर", "house");
  lexora::testing::ScopedLogCapture capture;
  DictionaryManager manager;
  ASSERT_EQ(manager.LoadDictionary(spec), kDictOk);
  EXPECT_EQ(CountContaining(capture.messages(), "Loading decoder from: "), 0);
  EXPECT_EQ(CountContaining(capture.messages(),
                            "Transliteration model directory does not exist."),
            1);
}

}  // namespace
}  // namespace translating::native_app::mergeddict
