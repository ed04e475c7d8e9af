// The choice of translations from dictd dictionaries written by the test, and packages that
// the engine loads and answers from in both directions.
#include <zlib.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "absl/strings/str_cat.h"
#include "base/file.h"
#include "base/testing/temp_dir.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "platform/zip/zip_extractor.h"
#include "nlp/spm/spm_isolation.h"
#include "quorrel/device/mt/embedded/translation_model_spec.pb.h"
#include "tools/package_builder/freedict.h"
#include "tools/package_builder/neural_model.h"
#include "tools/package_builder/package.h"
#include "translating/native_app/dictionary/routing/dictionary_manager.h"

namespace lexora::package_builder {
namespace {

using ::lexora::dict_writer::WordPair;
using ::testing::ElementsAre;
using ::testing::Field;
using ::testing::HasSubstr;
using ::testing::UnorderedElementsAre;

std::string Base64Number(size_t value) {
  constexpr char kDigits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  do {
    out.insert(out.begin(), kDigits[value % 64]);
    value /= 64;
  } while (value != 0);
  return out;
}

// A dictd index and body from entries, as the distribution's dictionaries lay them out.
struct Dictd {
  std::string index, body;
  // The index files an entry under its headword folded to lower case; the reader takes the
  // headword from the entry, so any index word serves but the description's "00…".
  Dictd& Entry(const std::string& text, const std::string& index_word = "x") {
    index += absl::StrCat(index_word, "\t", Base64Number(body.size()), "\t",
                          Base64Number(text.size()), "\n");
    body += text;
    return *this;
  }
  DictdDictionary Read() const {
    auto dict = DictdDictionary::FromTexts(index, body);
    EXPECT_TRUE(dict.ok()) << dict.status();
    return *std::move(dict);
  }
};

auto Pair(const std::string& source, const std::string& target) {
  return AllOf(Field(&WordPair::source, source), Field(&WordPair::target, target));
}

TEST(PickTranslationsTest, RanksCandidatesByTheReverseDictionaryThenBySenses) {
  const DictdDictionary de =
      Dictd()
          .Entry("00-database-info\nThe dictionary's own description.\n", "00databaseinfo")
          .Entry("Haus /hˈaʊs/ <neut, n, sg>\n [adm.] establishment <n>, institution <n>\n")
          .Entry("Haus /hˈaʊs/ <neut, n, sg>\nhouse <n>\n      \"ein Haus bauen\"  - build a house\n")
          .Entry("Haus <neut, n, sg>\nhome <n>\n")
          .Entry("Bestürzung /bəʃtˈyɾtsʊŋ/ <fem, n, sg>\nconsternation <n>\n")
          .Entry("Bestürzung <fem, n, sg>\ndismay <n>\n")
          .Entry("Straße (Str. /x/) <fem, n, sg>\nstreet <n>St,  /ˌɛstˈeː/\n")
          .Entry("Tempolimit <n>\nspeed limit <n>, limit on speed <n>\n")
          .Entry("Katze <fem>\ncat (domestic) <n>, feline <n> [formal]\n")
          .Entry("Haus… /hˈaʊs/ <adj>\ndomestic <adj>\n")
          .Entry("guten Tag\ngood day\n")
          .Entry("Œuvre\nœuvre, body of work\n")
          .Entry("Zar\ntsar, czar\n")
          .Entry("Falter\nmoth <n>, butterfly <n>\n")
          .Entry("Rätsel\n3-D puzzle\n")
          .Read();
  const DictdDictionary en = Dictd()
                                 .Entry("house /haʊs/\nHaus <neut>\n  \"a House\" - ein Haus\n")
                                 .Entry("home\nHaus <neut>, Heim <neut>\n")
                                 .Entry("establishment\nEinrichtung <fem>, Haus <neut>\n")
                                 .Entry("dismay\nBestürzung <fem>, Entsetzen <neut>\n")
                                 .Entry("dismay <v>\nbestürzen\n")
                                 .Entry("consternation\nBestürzung <fem>\n")
                                 .Entry("czar\nZar <m>\n")
                                 .Entry("butterfly\nFalter <m>\n")
                                 .Entry("butterfly\nFalter <m>, Schmetterling <m>\n")
                                 .Entry("moth\nFalter <m>\n  \"moths, moth, moth\"\n")
                                 .Read();
  PickCounts n;
  const std::vector<WordPair> pairs = PickTranslations(de, &en, &n);
  EXPECT_THAT(pairs, ElementsAre(Pair("Haus", "house"),  // votes tie: the commoner word
                                 Pair("Bestürzung", "dismay"),     // the same
                                 Pair("Straße", "street"),         // notes after "<n>" dropped
                                 Pair("Tempolimit", "speed limit"),  // at most two words
                                 Pair("Katze", "cat"),             // brackets dropped
                                 Pair("Zar", "czar"),
                                 Pair("Falter", "butterfly")));  // votes before commonness
  EXPECT_EQ(n.headwords, 11u);
  EXPECT_EQ(n.kept, 7u);
  EXPECT_EQ(n.not_a_word, 2u);  // "Haus…", "guten Tag"
  EXPECT_EQ(n.unencodable, 1u);   // "Œuvre"
  EXPECT_EQ(n.no_candidate, 1u);  // "3-D puzzle"
}

TEST(PickTranslationsTest, WithoutAReverseDictionaryForwardVotesDecide) {
  const DictdDictionary de = Dictd()
                                 .Entry("Bank\nbench <n>\n")
                                 .Entry("Bank\nbank <n>, bench <n>\n")
                                 .Entry("Œuvre\nwork\n")
                                 .Read();
  PickCounts n;
  EXPECT_THAT(PickTranslations(de, nullptr, &n), ElementsAre(Pair("Bank", "bench")));
  EXPECT_EQ(n.unencodable, 1u);
}

TEST(DictdDictionaryTest, DamagedOrMissingFilesAreNamed) {
  Dictd dict;
  dict.Entry("Haus\nhouse\n");
  auto outside = DictdDictionary::FromTexts("Haus\tA\tZZ\n", dict.body, "de.index");
  EXPECT_THAT(outside.status().message(), HasSubstr("de.index line 1"));
  auto garbled = DictdDictionary::FromTexts(dict.index + "Haus\t*\tB\n", dict.body, "de.index");
  EXPECT_THAT(garbled.status().message(), HasSubstr("de.index line 2"));

  lexora::testing::TempDir dir;
  EXPECT_THAT(DictdDictionary::Read(dir.Path("none")).status().message(), HasSubstr("none.index"));
  dir.WriteFile("bad.index", dict.index);
  {
    // A compressed body cut short.
    gzFile gz = gzopen(dir.Path("bad.dict.dz").c_str(), "wb");
    const std::string long_body(100000, 'x');
    gzwrite(gz, long_body.data(), static_cast<unsigned>(long_body.size()));
    gzclose(gz);
    auto whole = lexora::file::GetContents(dir.Path("bad.dict.dz"));
    ASSERT_TRUE(whole.ok());
    dir.WriteFile("bad.dict.dz", whole->substr(0, whole->size() / 2));
  }
  EXPECT_THAT(DictdDictionary::Read(dir.Path("bad")).status().message(), HasSubstr("bad"));
  dir.WriteFile("plain.index", dict.index);
  dir.WriteFile("plain.dict", dict.body);
  auto plain = DictdDictionary::Read(dir.Path("plain"));
  ASSERT_TRUE(plain.ok()) << plain.status();
  EXPECT_EQ(plain->senses("Haus").size(), 1u);
}

TEST(ApplyOverridesTest, ReplacesAndAddsAndRefusesBadLines) {
  std::vector<WordPair> pairs = {{"Straße", "strait"}, {"Haus", "house"}};
  ASSERT_TRUE(ApplyOverrides("# showcase\nStraße\tstreet\nDanke\tthanks\n", &pairs).ok());
  EXPECT_THAT(pairs, ElementsAre(Pair("Straße", "street"), Pair("Haus", "house"),
                                 Pair("Danke", "thanks")));
  EXPECT_THAT(ApplyOverrides("ok\tfine\nbroken\n", &pairs).message(), HasSubstr("line 2"));
  EXPECT_FALSE(ApplyOverrides("Œuvre\twork\n", &pairs).ok());
}

class PackageTest : public ::testing::Test {
 protected:
  // Extracts the package and loads it for the direction source => target.
  std::unique_ptr<translating::native_app::mergeddict::DictionaryManager> Load(
      const PackageInfo& info, const std::string& source, const std::string& target) {
    const std::string root = tmp_.Path(absl::StrCat("x_", source, target));
    EXPECT_EQ(lexora::platform::zip::ExtractArchive(info.path, root), nullptr);
    translating::offline::service::DictSpec spec;
    spec.set_source_language(source);
    spec.set_target_language(target);
    spec.set_dictionary_version("25");
    spec.set_dictionary_dir(absl::StrCat(root, "/dict.", info.model_name, "_25"));
    auto manager = std::make_unique<translating::native_app::mergeddict::DictionaryManager>();
    EXPECT_EQ(manager->LoadDictionary(spec), translating::native_app::mergeddict::kDictOk);
    return manager;
  }
  static std::string Translate(translating::native_app::mergeddict::DictionaryManager& manager,
                               const std::string& text) {
    return Respond(manager, text).translation();
  }
  static translating::offline::service::TranslateResponse Respond(
      translating::native_app::mergeddict::DictionaryManager& manager, const std::string& text) {
    translating::offline::service::TranslateRequest request;
    request.set_text(text);
    return manager.DoTranslate(request);
  }

  lexora::testing::TempDir tmp_;
};

TEST_F(PackageTest, TheEngineAnswersBothDirections) {
  const std::vector<WordPair> en_to_es = {{"house", "casa"}, {"dog", "perro"}};
  const std::vector<WordPair> es_to_en = {{"casa", "house"}, {"niño", "child"}};
  // Given in the order es, en: the package sorts its languages.
  auto info = WritePackage("es", "en", es_to_en, en_to_es, tmp_.path());
  ASSERT_TRUE(info.ok()) << info.status();
  EXPECT_EQ(info->model_name, "en_es");
  EXPECT_EQ(info->path, tmp_.Path("en_es.zip"));
  EXPECT_EQ(info->entries, 4u);
  auto zipped = lexora::file::GetContents(info->path);
  ASSERT_TRUE(zipped.ok());
  EXPECT_EQ(info->size, zipped->size());
  EXPECT_EQ(info->sha256.size(), 64u);
  EXPECT_EQ(ProfileEntry(*info, 3),
            absl::StrCat("\"en_es\": {\"RV\": 3, \"HASH\": \"", info->sha256, "\", \"SZ\": ",
                         info->size, "}"));

  auto es_en = Load(*info, "es", "en");
  EXPECT_EQ(Translate(*es_en, "niño"), "child");
  // Looked up regardless of case; the capitalised source capitalises the answer.
  EXPECT_EQ(Translate(*es_en, "Casa"), "House");
  auto en_es = Load(*info, "en", "es");
  EXPECT_EQ(Translate(*en_es, "dog"), "perro");
}

TEST_F(PackageTest, NeuralModelAnswersWhatTheDictionaryDoesNot) {
  if (!lexora::spm::Available()) GTEST_SKIP() << "SentencePiece is not available in this build";
  const std::vector<WordPair> de_to_en = {{"Haus", "house"}};
  const std::vector<WordPair> table = {{"Guten", "Good"}, {"Tag", "day"}};
  auto neural = NeuralModelFiles("de", "en", table);
  ASSERT_TRUE(neural.ok()) << neural.status();
  auto info = WritePackage("de", "en", de_to_en, {}, tmp_.path(), *neural);
  ASSERT_TRUE(info.ok()) << info.status();

  auto manager = Load(*info, "de", "en");
  translating::offline::service::TranslateResponse response = Respond(*manager, "Guten Tag");
  EXPECT_EQ(response.result(), translating::offline::service::RESULT_SUCCESS);
  EXPECT_EQ(response.translation(), "Good day");
  EXPECT_EQ(response.execution_info().source(), translating::offline::service::SOURCE_TARLIN);
  // A word outside the table comes back unknown; without attention nothing repairs it.
  EXPECT_EQ(Translate(*manager, "Guten Abend"), "Good");
  response = Respond(*manager, "Haus");
  EXPECT_EQ(response.translation(), "House");
  EXPECT_EQ(response.execution_info().source(), translating::offline::service::SOURCE_STT);

  // Without an end-of-sentence margin no hypothesis ever finishes: the sentence fails
  // rather than coming back as its own source text.
  const std::string spec_path =
      tmp_.Path("x_deen/dict.de_en_25/translate_deen/translation_model.pb");
  quorrel::device::mt::embedded::TranslationModelSpec spec;
  ASSERT_TRUE(spec.ParseFromString(*lexora::file::GetContents(spec_path)));
  spec.mutable_hybrid_model_params()->mutable_decoder_params()->mutable_beam_search_params()
      ->set_eos_margin(0);
  ASSERT_TRUE(lexora::file::SetContents(spec_path, spec.SerializeAsString()).ok());
  translating::offline::service::DictSpec dict_spec;
  dict_spec.set_source_language("de");
  dict_spec.set_target_language("en");
  dict_spec.set_dictionary_version("25");
  dict_spec.set_dictionary_dir(tmp_.Path("x_deen/dict.de_en_25"));
  translating::native_app::mergeddict::DictionaryManager reloaded;
  ASSERT_EQ(reloaded.LoadDictionary(dict_spec), translating::native_app::mergeddict::kDictOk);
  response = Respond(reloaded, "Guten Tag");
  EXPECT_EQ(response.result(), translating::offline::service::RESULT_ERROR_CORRUPTED);
  EXPECT_NE(response.translation(), "Guten Tag");
  EXPECT_EQ(Translate(reloaded, "Haus"), "House");
}

TEST_F(PackageTest, RefusesNothingToWriteAndLeavesNoPartialFile) {
  EXPECT_FALSE(WritePackage("de", "en", {}, {}, tmp_.path()).ok());
  EXPECT_FALSE(WritePackage("de", "de", {{"a", "b"}}, {}, tmp_.path()).ok());
  EXPECT_FALSE(WritePackage("de", "en", {{"a", "b"}}, {}, tmp_.Path("no/such/dir")).ok());
  EXPECT_FALSE(lexora::file::Exists(tmp_.Path("de_en.zip")));
}

}  // namespace
}  // namespace lexora::package_builder
