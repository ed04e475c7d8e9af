// The choice of translations from dictd dictionaries written by the test, the phrase-based
// decoder's parts, and packages that the engine loads and answers from in both directions.
#include <zlib.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <filesystem>
#include <functional>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "absl/strings/numbers.h"
#include "absl/strings/str_cat.h"
#include "absl/strings/str_join.h"
#include "absl/strings/str_split.h"
#include "base/file.h"
#include "base/testing/environment.h"
#include "base/testing/log_capture.h"
#include "base/testing/temp_dir.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "nlp/common/internal/word_id_simple_fingerprint_map.h"
#include "nlp/glossight/decoder/glossight_decoder.pb.h"
#include "nlp/prodlm/fingerprint_vocab_info.pb.h"
#include "nlp/prodlm/offline_lm_approx_map.h"
#include "platform/zip/zip_extractor.h"
#include "nlp/spm/spm_isolation.h"
#include "nlp/spm/spm_testing.h"
#include "quorrel/device/mt/embedded/translation_model_spec.pb.h"
#include "tools/package_builder/freedict.h"
#include "tools/nmt_graph_writer/manifest.h"
#include "tools/nmt_graph_writer/transformer_graph.h"
#include "tools/package_builder/neural_model.h"
#include "tools/package_builder/package.h"
#include "tools/package_builder/phrase_based.h"
#include "tools/package_builder/testing/dictd_texts.h"
#include "tools/package_builder/tuning.h"
#include "translating/native_app/dictionary/format/merged_dict_format.h"
#include "translating/native_app/dictionary/routing/dictionary_manager.h"

namespace lexora::package_builder {
namespace {

using ::lexora::dict_writer::WordPair;
using ::testing::AllOf;
using ::testing::Contains;
using ::testing::Each;
using ::testing::ElementsAre;
using ::testing::Field;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using ::testing::SizeIs;
using ::testing::StartsWith;
using ::testing::UnorderedElementsAre;

// A dictd index and body from entries, as the distribution's dictionaries lay them out.
struct Dictd : testing::DictdTexts {
  Dictd& Entry(const std::string& text, const std::string& index_word = "x") {
    testing::DictdTexts::Entry(text, index_word);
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

TEST(DictdDictionaryTest, NumberedLinesAreSensesOfTheirOwn) {
  const DictdDictionary en = Dictd()
                                 .Entry("airport /ɛəpɔːt/\n1. aeropuerto\n")
                                 .Entry("battery /bætəriː/\n1. acumulador\n2. batería\n3. pila\n")
                                 .Entry("lunch\n1. almuerzo\n2. almorzar, comer\n")
                                 .Entry("cat /kæt/\ngato\n")
                                 .Read();
  EXPECT_THAT(en.senses("airport"), ElementsAre(ElementsAre("aeropuerto")));
  EXPECT_THAT(en.senses("battery"),
              ElementsAre(ElementsAre("acumulador"), ElementsAre("batería"), ElementsAre("pila")));
  EXPECT_THAT(en.senses("lunch"),
              ElementsAre(ElementsAre("almuerzo"), ElementsAre("almorzar", "comer")));
  EXPECT_THAT(PickTranslations(en, nullptr, nullptr),
              UnorderedElementsAre(Pair("airport", "aeropuerto"), Pair("battery", "acumulador"),
                                   Pair("lunch", "almuerzo"), Pair("cat", "gato")));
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

// What the app asks of a package unpacked at DIR (the tests' packages are version 25).
translating::offline::service::DictSpec PackageSpec(const std::string& source,
                                                    const std::string& target,
                                                    const std::string& dir) {
  translating::offline::service::DictSpec spec;
  spec.set_source_language(source);
  spec.set_target_language(target);
  spec.set_dictionary_version("25");
  spec.set_dictionary_dir(dir);
  return spec;
}

class PackageTest : public ::testing::Test {
 protected:
  // Extracts the package and loads it for the direction source => target.
  std::unique_ptr<translating::native_app::mergeddict::DictionaryManager> Load(
      const PackageInfo& info, const std::string& source, const std::string& target) {
    const std::string root = tmp_.Path(absl::StrCat("x_", source, target));
    EXPECT_EQ(lexora::platform::zip::ExtractArchive(info.path, root), nullptr);
    const translating::offline::service::DictSpec spec =
        PackageSpec(source, target, absl::StrCat(root, "/dict.", info.model_name, "_25"));
    auto manager = std::make_unique<translating::native_app::mergeddict::DictionaryManager>();
    EXPECT_EQ(manager->LoadDictionary(spec), translating::native_app::mergeddict::kDictOk);
    return manager;
  }
  static std::string Translate(translating::native_app::mergeddict::DictionaryManager& manager,
                               const std::string& text) {
    return Respond(manager, text).translation();
  }
  // A package whose only decoder, source => target, has the phrases of `tsv` and no
  // language model, loaded for that direction.
  std::unique_ptr<translating::native_app::mergeddict::DictionaryManager> LoadPhrases(
      const std::string& source, const std::string& target, std::string_view tsv) {
    std::vector<WordPair> pairs;
    EXPECT_TRUE(ReadPhrases(tsv, &pairs).ok());
    dict_writer::PhraseBasedParts parts;
    parts.decoder_options = *DecoderOptionsMessage(source, target, "", false);
    auto info = WritePackage(source, target, pairs, {}, tmp_.path(), parts);
    EXPECT_TRUE(info.ok()) << info.status();
    return Load(*info, source, target);
  }
  static translating::offline::service::TranslateResponse Respond(
      translating::native_app::mergeddict::DictionaryManager& manager, const std::string& text) {
    translating::offline::service::TranslateRequest request;
    request.set_text(text);
    return manager.DoTranslate(request);
  }

  // The dictionaries BuildEsEn reads.
  void WriteDictionaries(const Dictd& es, const Dictd& en) {
    tmp_.WriteFile("es.index", es.index);
    tmp_.WriteFile("es.dict", es.body);
    tmp_.WriteFile("en.index", en.index);
    tmp_.WriteFile("en.dict", en.body);
  }

  // The package that the builder command writes in tmp_'s folder `name` from the
  // dictionaries tmp_ holds as "es" and "en", with `options`.
  PackageInfo BuildEsEn(const std::string& name, const std::string& options) {
    const std::string out = tmp_.Path(name);
    EXPECT_TRUE(lexora::file::RecursivelyCreateDir(out).ok());
    const std::string command = absl::StrCat(
        lexora::testing::PathFromEnvironment("LEXORA_TOOLS_DIR"),
        "/package_builder/package_builder -q --languages es,en --forward '", tmp_.Path("es"),
        "' --backward '", tmp_.Path("en"), "'", options, " --out '", out, "' >/dev/null 2>&1");
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    PackageInfo info;
    info.model_name = "en_es";
    info.path = out + "/en_es.zip";
    return info;
  }

  // A search over `phrases` on a development set of a few sentences, without a model.
  TuningInput TinyTuning(const std::string& from, const std::string& to,
                         std::string_view phrases, std::vector<std::string> sources,
                         std::vector<std::string> references) {
    TuningInput input;
    input.from = from;
    input.to = to;
    EXPECT_TRUE(ReadPhrases(phrases, &input.pairs).ok());
    input.dev_sources = std::move(sources);
    input.dev_references = std::move(references);
    input.base_options = "beam=5";
    input.work_dir = tmp_.Path("tuning");
    input.quiet = true;
    return input;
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
  auto info = WritePackage("de", "en", de_to_en, {}, tmp_.path(), {}, *neural);
  ASSERT_TRUE(info.ok()) << info.status();

  auto manager = Load(*info, "de", "en");
  translating::offline::service::TranslateResponse response = Respond(*manager, "Guten Tag");
  EXPECT_EQ(response.result(), translating::offline::service::RESULT_SUCCESS);
  EXPECT_EQ(response.translation(), "Good day");
  EXPECT_EQ(response.execution_info().source(), translating::offline::service::SOURCE_TARLIN);
  // A word outside the table comes back unknown; without attention nothing repairs it,
  // and the sentence fails rather than coming back without it.
  response = Respond(*manager, "Guten Abend");
  EXPECT_EQ(response.result(), translating::offline::service::RESULT_ERROR_CORRUPTED);
  EXPECT_EQ(response.translation(), "");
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
  const translating::offline::service::DictSpec dict_spec =
      PackageSpec("de", "en", tmp_.Path("x_deen/dict.de_en_25"));
  translating::native_app::mergeddict::DictionaryManager reloaded;
  ASSERT_EQ(reloaded.LoadDictionary(dict_spec), translating::native_app::mergeddict::kDictOk);
  response = Respond(reloaded, "Guten Tag");
  EXPECT_EQ(response.result(), translating::offline::service::RESULT_ERROR_CORRUPTED);
  EXPECT_NE(response.translation(), "Guten Tag");
  EXPECT_EQ(Translate(reloaded, "Haus"), "House");
}

// A copy of the graph writer's tiny trained fixture, which a test may change.
std::string TrainedFixture(const lexora::testing::TempDir& tmp) {
  const std::string dir = tmp.Path("trained");
  EXPECT_TRUE(lexora::file::RecursivelyCreateDir(dir).ok());
  const std::string fixture = lexora::testing::PathFromEnvironment("LEXORA_NMT_FIXTURE_DIR");
  const std::string manifest = *lexora::file::GetContents(fixture + "/manifest.txt");
  EXPECT_TRUE(lexora::file::SetContents(dir + "/manifest.txt", manifest).ok());
  for (absl::string_view line : absl::StrSplit(manifest, '\n', absl::SkipEmpty())) {
    std::vector<std::string> parts = absl::StrSplit(line, ' ');
    if (parts[0] != "tensor") continue;
    EXPECT_TRUE(lexora::file::SetContents(dir + "/" + parts[4],
                                          *lexora::file::GetContents(fixture + "/" + parts[4]))
                    .ok());
  }
  EXPECT_TRUE(lexora::file::SetContents(
                  dir + "/vocabulary.model",
                  *lexora::file::GetContents(fixture + "/vocabulary.model"))
                  .ok());
  return dir;
}

// The German-English pairs of the neural-model tests: a word the dictionary answers and a
// sentence only the model or the phrase-based decoder can.
std::vector<WordPair> NeuralTestPairs() {
  std::vector<WordPair> de_en = {{"Haus", "house"}};
  EXPECT_TRUE(ReadPhrases("w7\tgood\t0.2\nw19\tday\t0.3\n", &de_en).ok());
  return de_en;
}

TEST_F(PackageTest, TrainedModelAnswersThroughTheNeuralRoute) {
  if (!lexora::spm::Available()) GTEST_SKIP() << "SentencePiece is not available in this build";
  const std::string model = TrainedFixture(tmp_);
  const std::vector<WordPair> de_to_en = {{"Haus", "house"}};
  for (const bool int8 : {true, false}) {
    auto neural = TrainedModelFiles("de", "en", model, int8);
    ASSERT_TRUE(neural.ok()) << neural.status();
    auto info = WritePackage("de", "en", de_to_en, {}, tmp_.path(), {}, *neural);
    ASSERT_TRUE(info.ok()) << info.status();
    auto manager = Load(*info, "de", "en");
    translating::offline::service::TranslateResponse response = Respond(*manager, "w7 w19 w30");
    EXPECT_EQ(response.result(), translating::offline::service::RESULT_SUCCESS);
    EXPECT_FALSE(response.translation().empty());
    EXPECT_EQ(response.execution_info().source(), translating::offline::service::SOURCE_TARLIN);
  }

  // The builder refuses a manifest that misses a tensor, naming it.
  const std::string text = *lexora::file::GetContents(model + "/manifest.txt");
  const std::string line = "tensor decoder.0.self.v float16 16,16 decoder.0.self.v.bin\n";
  ASSERT_NE(text.find(line), std::string::npos);
  std::string cut = text;
  cut.erase(cut.find(line), line.size());
  ASSERT_TRUE(lexora::file::SetContents(model + "/manifest.txt", cut).ok());
  EXPECT_THAT(TrainedModelFiles("de", "en", model, true).status().message(),
              HasSubstr("no tensor decoder.0.self.v"));
}

// Error lines of a capture that start with prefix.
std::vector<std::string> ErrorsStartingWith(const lexora::testing::ScopedLogCapture& log,
                                            const std::string& prefix) {
  std::vector<std::string> found;
  for (const auto& line : log.lines()) {
    if (line.severity == lexora::LogSeverity::kError && line.message.starts_with(prefix)) {
      found.push_back(line.message);
    }
  }
  return found;
}

// A trained model damaged after the package was built costs the package its neural route
// only: the load goes on without reading the model, the first sentence for it finds the
// refusal and logs it once, the dictionary and the phrase-based decoder answer as before,
// and a sentence only the model could take gets the refusal.
TEST_F(PackageTest, ARefusedNeuralModelLeavesTheOtherRoutesAnswering) {
  if (!lexora::spm::Available()) GTEST_SKIP() << "SentencePiece is not available in this build";
  namespace service = translating::offline::service;
  const std::string model = TrainedFixture(tmp_);
  auto neural = TrainedModelFiles("de", "en", model, true);
  ASSERT_TRUE(neural.ok()) << neural.status();
  const std::vector<WordPair> de_en = NeuralTestPairs();
  struct Damage {
    const char* name;
    std::function<void(const std::string& dir)> apply;  // on the package's model directory
    const char* cause;  // in the refusal
  } damages[] = {
      {"model file cut short",
       [](const std::string& dir) {
         const std::string bytes = *lexora::file::GetContents(dir + "/transformer.tflite");
         ASSERT_TRUE(lexora::file::SetContents(dir + "/transformer.tflite",
                                               bytes.substr(0, bytes.size() / 2))
                         .ok());
       },
       "Model file transformer.tflite: Could not read the FlatBufferModel from buffer (The model is not a valid "
       "Flatbuffer buffer: "},
      {"model file of the encoder alone",
       [&model](const std::string& dir) {
         ASSERT_TRUE(lexora::file::SetContents(
                         dir + "/transformer.tflite",
                         nmt_graph::EncoderModel(*nmt_graph::ReadManifest(model),
                                                 nmt_graph::WeightType::kHybridInt8))
                         .ok());
       },
       "decode_step"},
      {"vocabulary missing",
       [](const std::string& dir) { std::filesystem::remove(dir + "/spm.model"); }, "spm.model"},
      {"vocabulary with a character map leading outside its trie",
       [](const std::string& dir) {
         lexora::spm::testing::CharsMap map = lexora::spm::testing::ChainCharsMap(1);
         map.units[0] = lexora::spm::testing::CharsMapUnit(1, 0x3FFFE1, false);
         const std::string path = dir + "/spm.model";
         ASSERT_TRUE(lexora::file::SetContents(
                         path, lexora::spm::testing::WithCharsMap(
                                   *lexora::file::GetContents(path), map.Bytes()))
                         .ok());
       },
       "Could not load the sentence-piece model spm.model: The model's normalizer character "
       "map: unit 0 leads to unit 4194273"},
      {"a specification naming a missing file",
       [](const std::string& dir) {
         const std::string path = dir + "/translation_model.pb";
         quorrel::device::mt::embedded::TranslationModelSpec spec;
         ASSERT_TRUE(spec.ParseFromString(*lexora::file::GetContents(path)));
         (*spec.mutable_hybrid_model_params()->mutable_model_files())["decode_step"] =
             "gone.tflite";
         ASSERT_TRUE(lexora::file::SetContents(path, spec.SerializeAsString()).ok());
       },
       "gone.tflite"},
  };
  for (const bool phrase_based : {false, true}) {
    dict_writer::PhraseBasedParts parts;
    if (phrase_based) parts.decoder_options = *DecoderOptionsMessage("de", "en", "", false);
    const std::string out = tmp_.Path(phrase_based ? "with" : "without");
    ASSERT_TRUE(lexora::file::RecursivelyCreateDir(out).ok());
    auto info = WritePackage("de", "en", de_en, {}, out, parts, *neural);
    ASSERT_TRUE(info.ok()) << info.status();
    for (const Damage& damage : damages) {
      SCOPED_TRACE(absl::StrCat(damage.name, phrase_based ? ", with" : ", without",
                                " the phrase-based decoder"));
      const std::string root = absl::StrCat(out, "/", damage.name);
      ASSERT_EQ(lexora::platform::zip::ExtractArchive(info->path, root), nullptr);
      const std::string dir = root + "/dict.de_en_25";
      damage.apply(dir + "/translate_deen");
      const translating::offline::service::DictSpec spec = PackageSpec("de", "en", dir);
      translating::native_app::mergeddict::DictionaryManager manager;
      const std::string refusal = absl::StrCat("The neural model in ", dir,
                                               "/translate_deen was refused at load: ");
      {
        // The load reads nothing of the model, and neither does a word the dictionary
        // answers.
        lexora::testing::ScopedLogCapture log;
        ASSERT_EQ(manager.LoadDictionary(spec), translating::native_app::mergeddict::kDictOk);
        const service::TranslateResponse response = Respond(manager, "Haus");
        EXPECT_EQ(response.result(), service::RESULT_SUCCESS);
        EXPECT_EQ(response.translation(), "House");
        EXPECT_THAT(ErrorsStartingWith(log, ""), IsEmpty());
      }
      for (int call = 0; call < 2; ++call) {
        SCOPED_TRACE(call);
        lexora::testing::ScopedLogCapture log;
        const service::TranslateResponse response = Respond(manager, "w7 w19");
        // The model's first sentence finds the refusal, logged once with the file and why.
        const std::vector<std::string> refused =
            ErrorsStartingWith(log, "Failed to initialize V2 translator: ");
        ASSERT_EQ(refused.size(), call == 0 ? 1u : 0u) << absl::StrJoin(log.messages(), "\n");
        if (call == 0) {
          EXPECT_THAT(refused[0], HasSubstr(refusal));
          EXPECT_THAT(refused[0], HasSubstr(damage.cause));
        }
        if (phrase_based) {
          // The model's sentence goes to its fallback, with a warning that names the refusal.
          EXPECT_EQ(response.result(), service::RESULT_SUCCESS);
          EXPECT_EQ(response.translation(), "good day");
          EXPECT_EQ(response.execution_info().source(), service::SOURCE_PBMT_FALLBACK);
          EXPECT_THAT(log.messages(),
                      Contains(AllOf(StartsWith("The phrase-based decoder translates 1 sentences "
                                                "of the refused neural model: "),
                                     HasSubstr(refusal), HasSubstr(damage.cause))));
        } else {
          // The refusal is the error line that the app shows as the cause.
          EXPECT_EQ(response.result(), service::RESULT_ERROR_CORRUPTED);
          EXPECT_THAT(ErrorsStartingWith(log, ""),
                      AllOf(Each(HasSubstr(refusal)), SizeIs(call == 0 ? 2 : 1)));
        }
      }
    }
  }
}

// The neural model is built when a sentence first needs it, not when its package loads: a
// word the dictionary answers never builds it, and a model whose fault only the build finds
// (here a beam of none) costs the package its neural route at that first sentence, which
// the phrase-based decoder answers with a warning at each call; the error line is logged
// once, at the build.
TEST_F(PackageTest, TheNeuralModelIsBuiltForItsFirstSentence) {
  if (!lexora::spm::Available()) GTEST_SKIP() << "SentencePiece is not available in this build";
  namespace service = translating::offline::service;
  const std::string model = TrainedFixture(tmp_);
  auto neural = TrainedModelFiles("de", "en", model, true);
  ASSERT_TRUE(neural.ok()) << neural.status();
  const std::vector<WordPair> de_en = NeuralTestPairs();
  dict_writer::PhraseBasedParts parts;
  parts.decoder_options = *DecoderOptionsMessage("de", "en", "", false);
  auto info = WritePackage("de", "en", de_en, {}, tmp_.path(), parts, *neural);
  ASSERT_TRUE(info.ok()) << info.status();
  const std::string root = tmp_.Path("unbuildable");
  ASSERT_EQ(lexora::platform::zip::ExtractArchive(info->path, root), nullptr);
  const std::string dir = root + "/dict.de_en_25";
  const std::string spec_path = dir + "/translate_deen/translation_model.pb";
  quorrel::device::mt::embedded::TranslationModelSpec model_spec;
  ASSERT_TRUE(model_spec.ParseFromString(*lexora::file::GetContents(spec_path)));
  model_spec.mutable_hybrid_model_params()
      ->mutable_decoder_params()
      ->mutable_beam_search_params()
      ->set_beam_size(0);
  ASSERT_TRUE(lexora::file::SetContents(spec_path, model_spec.SerializeAsString()).ok());
  const translating::offline::service::DictSpec spec = PackageSpec("de", "en", dir);
  translating::native_app::mergeddict::DictionaryManager manager;
  const auto build_lines = [](const lexora::testing::ScopedLogCapture& log) {
    return ErrorsStartingWith(log, "The neural model failed to build");
  };
  {
    lexora::testing::ScopedLogCapture log;
    ASSERT_EQ(manager.LoadDictionary(spec), translating::native_app::mergeddict::kDictOk);
    EXPECT_THAT(ErrorsStartingWith(log, ""), IsEmpty());
    const service::TranslateResponse response = Respond(manager, "Haus");
    EXPECT_EQ(response.translation(), "House");
    EXPECT_THAT(log.messages(), Not(Contains(HasSubstr("beam_size"))));
  }
  for (int call = 0; call < 2; ++call) {
    SCOPED_TRACE(call);
    lexora::testing::ScopedLogCapture log;
    const service::TranslateResponse response = Respond(manager, "w7 w19");
    EXPECT_EQ(response.result(), service::RESULT_SUCCESS);
    EXPECT_EQ(response.translation(), "good day");
    EXPECT_EQ(response.execution_info().source(), service::SOURCE_PBMT_FALLBACK);
    EXPECT_THAT(log.messages(),
                Contains(AllOf(StartsWith("The phrase-based decoder translates 1 sentences of "
                                          "the neural model that failed to build: "),
                               HasSubstr("beam_size must be at least 1"))));
    EXPECT_THAT(build_lines(log), SizeIs(call == 0 ? 1 : 0));
  }
}

// Every segment of the dictionary file: (offset, length), read from its chain.
struct SegmentSpan {
  size_t offset, length;
  uint16_t type;
};
std::vector<SegmentSpan> Segments(const std::string& image) {
  std::vector<SegmentSpan> segments;
  size_t at = 48;  // the file header
  while (at + 16 <= image.size()) {
    uint16_t type;
    uint32_t length;
    std::memcpy(&type, image.data() + at, 2);
    std::memcpy(&length, image.data() + at + 8, 4);
    if (length < 16 || length > image.size() - at) break;
    segments.push_back({at, length, type});
    if (type == 2) break;  // End
    at += length;
  }
  return segments;
}

// A byte changed inside a segment whose checksum is made right again, as a damaged
// download would be after a careless repair: the segment's words must still sum to
// 0xFFFFFFFF, so the checksum word takes back the change.
std::string FlipWithChecksum(std::string image, size_t segment, size_t at, uint8_t mask) {
  const size_t word = segment + (at - segment) / 4 * 4;
  uint32_t before, after, checksum;
  std::memcpy(&before, image.data() + word, 4);
  image[at] = static_cast<char>(image[at] ^ mask);
  std::memcpy(&after, image.data() + word, 4);
  std::memcpy(&checksum, image.data() + segment + 12, 4);
  checksum -= after - before;
  std::memcpy(image.data() + segment + 12, &checksum, 4);
  return image;
}

// A byte changed inside a segment with its checksum made right again: the load refuses it,
// or "Haus" still gets a translation, or a failure; never an empty or a bogus text.
TEST_F(PackageTest, ADamagedSegmentIsRefusedOrTranslatesNeverToNothing) {
  // With a neural model that does not know "Haus": a word the dictionary loses to the
  // damage falls through to it, and it leaves unknown words out.
  std::vector<PackageFile> neural;
  if (lexora::spm::Available()) {
    auto files = NeuralModelFiles("de", "en", {{"Guten", "Good"}, {"Tag", "day"}});
    ASSERT_TRUE(files.ok()) << files.status();
    neural = *files;
  }
  auto info = WritePackage("de", "en", {{"Haus", "house"}, {"Katze", "cat"}}, {{"house", "Haus"}},
                           tmp_.path(), {}, neural);
  ASSERT_TRUE(info.ok()) << info.status();
  const std::string root = tmp_.Path("damaged");
  ASSERT_EQ(lexora::platform::zip::ExtractArchive(info->path, root), nullptr);
  const std::string dir = root + "/dict.de_en_25";
  const std::string both = dir + "/merged_dict_de_en_25_both.bin";
  const std::string intact = *lexora::file::GetContents(both);
  const translating::offline::service::DictSpec spec = PackageSpec("de", "en", dir);
  const auto segments = Segments(intact);
  ASSERT_GT(segments.size(), 3u);
  size_t variants = 0, refused = 0, empty = 0;
  std::string found;
  for (const auto& [offset, length, type] : segments) {
    // The encoding (type 3) and the Translates values (16, 17) are left out: a changed
    // letter or a shifted value there can make "Haus" a word the dictionary holds no
    // translation of, consistently; what the neural model then makes of it is its own
    // answer (an unknown word it leaves out).
    if (type == 3 || type == 16 || type == 17) continue;
    for (size_t at = offset + 16; at < offset + length; ++at) {
      if (at >= offset + 12 && at < offset + 16) continue;
      for (uint8_t mask : {0x01, 0x40}) {
        ++variants;
        ASSERT_TRUE(
            lexora::file::SetContents(both, FlipWithChecksum(intact, offset, at, mask)).ok());
        translating::native_app::mergeddict::DictionaryManager manager;
        if (manager.LoadDictionary(spec) != translating::native_app::mergeddict::kDictOk) {
          ++refused;
          continue;
        }
        const auto response = Respond(manager, "Haus");
        if (response.result() == translating::offline::service::RESULT_SUCCESS &&
            (response.translation().empty() ||
             response.translation().find("bogus") != std::string::npos ||
             response.translation().find("BOGUS") != std::string::npos)) {
          ++empty;
          absl::StrAppend(&found, " [segment ", type, " at ", offset, ", byte ", at - offset,
                          " ^ ", mask, "]");
        }
      }
    }
  }
  EXPECT_EQ(empty, 0u) << "empty or bogus, of " << variants << " variants (" << refused
                       << " refused):" << found;
  // The format's checks catch most changes at load time.
  EXPECT_GT(refused, variants / 2);
}

// A segment whose words no longer sum right refuses the load of each direction that reads
// it, and a request then gets an error, never a text; a direction that never reads the
// segment loads and translates as it did.
TEST_F(PackageTest, ABrokenSegmentSumCostsOnlyTheDirectionsThatReadIt) {
  namespace md = translating::native_app::mergeddict;
  namespace service = translating::offline::service;
  std::vector<WordPair> de_en = {{"Haus", "house"}}, en_de = {{"house", "Haus"}};
  ASSERT_TRUE(ReadPhrases("guten\tgood\t0.2\ntag\tday\t0.3\n", &de_en).ok());
  ASSERT_TRUE(ReadPhrases("good\tguten\t0.2\nday\tTag\t0.3\n", &en_de).ok());
  dict_writer::PhraseBasedParts into_en, into_de;
  into_en.language_model = *TextLanguageModel("A good day.\n");
  into_en.decoder_options = *DecoderOptionsMessage("de", "en", "", true);
  into_de.language_model = *TextLanguageModel("Guten Tag.\n");
  into_de.decoder_options = *DecoderOptionsMessage("en", "de", "", true);
  auto info = WritePackage("de", "en", de_en, en_de, tmp_.path(), into_en, {}, into_de);
  ASSERT_TRUE(info.ok()) << info.status();
  const std::string root = tmp_.Path("sums");
  ASSERT_EQ(lexora::platform::zip::ExtractArchive(info->path, root), nullptr);
  const std::string dir = root + "/dict.de_en_25";
  const std::string both = dir + "/merged_dict_de_en_25_both.bin";
  const std::string intact = *lexora::file::GetContents(both);
  struct Direction {
    const char* source;
    const char* target;
    const char* text;
    std::string answer;  // from the intact package
  } directions[] = {{"de", "en", "Guten Tag", ""}, {"en", "de", "good day", ""}};
  const auto respond = [&](const Direction& d, md::DictErr* loaded) {
    service::DictSpec spec;
    spec.set_source_language(d.source);
    spec.set_target_language(d.target);
    spec.set_dictionary_version("25");
    spec.set_dictionary_dir(dir);
    md::DictionaryManager manager;
    *loaded = manager.LoadDictionary(spec);
    return Respond(manager, d.text);
  };
  for (Direction& d : directions) {
    md::DictErr loaded;
    const service::TranslateResponse response = respond(d, &loaded);
    ASSERT_EQ(loaded, md::kDictOk) << d.source;
    ASSERT_EQ(response.result(), service::RESULT_SUCCESS) << d.source;
    d.answer = response.translation();
  }
  // German is side A: from German a load reads side A's source segments and side B's
  // target ones. (German reads, English reads)
  const std::map<uint16_t, std::pair<bool, bool>> readers = {
      {md::kSegEncoding, {true, true}},           {md::kSegSharedWordsLangA, {true, true}},
      {md::kSegSharedWordsLangB, {true, true}},   {md::kSegTargetLangModelLangA, {false, true}},
      {md::kSegTargetLangModelLangB, {true, false}}, {md::kSegPhrasesLangA, {false, true}},
      {md::kSegPhrasesLangB, {true, false}},      {md::kSegNgramsLangA, {false, true}},
      {md::kSegNgramsLangB, {true, false}},       {md::kSegTranslatesLangA, {true, false}},
      {md::kSegTranslatesLangB, {false, true}},   {md::kSegDecoderOptionsLangA, {true, false}},
      {md::kSegDecoderOptionsLangB, {false, true}},
  };
  std::set<uint16_t> damaged_types;
  for (const auto& [offset, length, type] : Segments(intact)) {
    if (type == md::kSegEnd) continue;  // a header alone
    SCOPED_TRACE(md::SegmentTypeName(type));
    const auto reader = readers.find(type);
    ASSERT_NE(reader, readers.end());
    damaged_types.insert(type);
    std::string damaged = intact;
    damaged[offset + length - 1] ^= 0x10;  // the segment's last word
    ASSERT_TRUE(lexora::file::SetContents(both, damaged).ok());
    for (const Direction& d : directions) {
      SCOPED_TRACE(d.source);
      const bool reads = d.source == std::string("de") ? reader->second.first : reader->second.second;
      md::DictErr loaded;
      const service::TranslateResponse response = respond(d, &loaded);
      if (reads) {
        EXPECT_EQ(loaded, md::kDictErrBadData);
        EXPECT_NE(response.result(), service::RESULT_SUCCESS);
        EXPECT_EQ(response.translation(), "");
      } else {
        EXPECT_EQ(loaded, md::kDictOk);
        EXPECT_EQ(response.result(), service::RESULT_SUCCESS);
        EXPECT_EQ(response.translation(), d.answer);
      }
    }
  }
  // Each direction's own parts are in the file.
  for (const uint16_t type : {md::kSegPhrasesLangA, md::kSegPhrasesLangB, md::kSegTranslatesLangA,
                              md::kSegTranslatesLangB}) {
    EXPECT_TRUE(damaged_types.contains(type)) << md::SegmentTypeName(type);
  }
}

// Damaged specifications of the neural model: each variant is refused, at the model's
// first sentence, by a log line that names the file, or the model still answers (never an
// empty success).
TEST_F(PackageTest, DamagedModelSpecificationsAreNamedWhenTheyFail) {
  if (!lexora::spm::Available()) GTEST_SKIP() << "SentencePiece is not available in this build";
  auto neural = NeuralModelFiles("de", "en", {{"Guten", "Good"}, {"Tag", "day"}});
  ASSERT_TRUE(neural.ok()) << neural.status();
  auto info = WritePackage("de", "en", {{"Haus", "house"}}, {}, tmp_.path(), {}, *neural);
  ASSERT_TRUE(info.ok()) << info.status();
  const std::string root = tmp_.Path("specs");
  ASSERT_EQ(lexora::platform::zip::ExtractArchive(info->path, root), nullptr);
  translating::offline::service::DictSpec spec;
  spec.set_source_language("de");
  spec.set_target_language("en");
  spec.set_dictionary_version("25");
  spec.set_dictionary_dir(root + "/dict.de_en_25");
  for (const char* name : {"translation_model.pb", "processor_spec.pb"}) {
    const std::string path = root + "/dict.de_en_25/translate_deen/" + name;
    const std::string intact = *lexora::file::GetContents(path);
    ASSERT_GT(intact.size(), 8u) << name;
    std::vector<std::pair<std::string, std::string>> cases = {
        {"empty", ""},
        {"half", intact.substr(0, intact.size() / 2)},
        {"all but the last byte", intact.substr(0, intact.size() - 1)},
        {"huge length", intact.substr(0, 1) + std::string("\xff\xff\xff\xff\x0f", 5) +
                            intact.substr(2)},
        {"not a message", std::string(16, '\xff')},
    };
    for (size_t at = 0; at < intact.size(); at += std::max<size_t>(1, intact.size() / 40)) {
      std::string flipped = intact;
      flipped[at] = static_cast<char>(flipped[at] ^ 0x5a);
      cases.emplace_back(absl::StrCat("flipped byte ", at), flipped);
    }
    for (const auto& [what, bytes] : cases) {
      SCOPED_TRACE(absl::StrCat(name, ": ", what));
      ASSERT_TRUE(lexora::file::SetContents(path, bytes).ok());
      lexora::testing::ScopedLogCapture log;
      translating::native_app::mergeddict::DictionaryManager manager;
      // A refused model leaves the package loaded; its refusal names the file.
      ASSERT_EQ(manager.LoadDictionary(spec), translating::native_app::mergeddict::kDictOk);
      const auto response = Respond(manager, "Guten Tag");
      for (const std::string& refusal :
           ErrorsStartingWith(log, "Failed to initialize V2 translator: ")) {
        EXPECT_THAT(refusal, HasSubstr(name));
      }
      EXPECT_FALSE(response.result() == translating::offline::service::RESULT_SUCCESS &&
                   response.translation().empty());
    }
    ASSERT_TRUE(lexora::file::SetContents(path, intact).ok());
  }
}

TEST_F(PackageTest, RefusesNothingToWriteAndLeavesNoPartialFile) {
  EXPECT_FALSE(WritePackage("de", "en", {}, {}, tmp_.path()).ok());
  EXPECT_FALSE(WritePackage("de", "de", {{"a", "b"}}, {}, tmp_.path()).ok());
  EXPECT_FALSE(WritePackage("de", "en", {{"a", "b"}}, {}, tmp_.Path("no/such/dir")).ok());
  EXPECT_FALSE(lexora::file::Exists(tmp_.Path("de_en.zip")));
}

TEST(PhraseTableTest, ReadsSeveralWordSourcesAndRefusesBadLines) {
  std::vector<WordPair> pairs;
  ASSERT_TRUE(ReadPhrases("# -ln p\nguten tag\tgood day\t0.16\r\ntag\tday\t0\n\nbank\tbench\t2\n",
                          &pairs)
                  .ok());
  EXPECT_THAT(pairs, ElementsAre(AllOf(Pair("guten tag", "good day"), Field(&WordPair::cost, 16u)),
                                 AllOf(Pair("tag", "day"), Field(&WordPair::cost, 0u)),
                                 AllOf(Pair("bank", "bench"), Field(&WordPair::cost, 200u))));
  for (const char* bad : {"a\tb\n", "a\tb\t-1\n", "a\tb\tcheap\n", " \tb\t1\n", "Œuvre\twork\t1\n",
                          "a\tb\t1\tx\n"}) {
    SCOPED_TRACE(bad);
    EXPECT_THAT(ReadPhrases(absl::StrCat("ok\tfine\t1\n", bad), &pairs).message(),
                HasSubstr("line 2"));
  }
  // Costs far beyond the scale stop below the whole-input cost.
  pairs.clear();
  ASSERT_TRUE(ReadPhrases("a\tb\t1e9\n", &pairs).ok());
  EXPECT_EQ(pairs[0].cost, 4080u);
}

TEST(PhraseFeaturesTest, ReadsTheFeaturesOfTheTablesPairsAndFoldsThem) {
  std::vector<WordPair> pairs = {{"hand", "kept", 0}};
  ASSERT_TRUE(ReadPhrases("see\tconsulte\t0.5\nsee\tver\t0.9\nsee\tver\t1.2\nroom\tsala\t1\n",
                          &pairs)
                  .ok());
  // A feature given twice takes the lower value; a pair outside the table's range (the
  // hand-kept one) or in no table at all is left out; a pair the table holds twice has
  // its features in both places.
  absl::StatusOr<std::vector<FeaturedPair>> featured = ReadPhraseFeatures(
      "# lexical\nsee\tconsulte\tlexical_forward\t3\nsee\tconsulte\tlexical_forward\t2.5\n"
      "see\tconsulte\tevidence\t-1\r\nsee\tver\tlexical_backward\t0.5\nsee\tver\tverse_share\t0.75\n"
      "hand\tkept\tevidence\t-2\n"
      "see\tmirar\tevidence\t-2\n",
      pairs, 1, pairs.size());
  ASSERT_TRUE(featured.ok()) << featured.status();
  ASSERT_EQ(featured->size(), 3u);
  EXPECT_EQ((*featured)[0].index, 1u);
  EXPECT_THAT((*featured)[0].values, ElementsAre(2.5f, 0.0f, -1.0f, 0.0f));
  EXPECT_EQ((*featured)[1].index, 2u);
  EXPECT_EQ((*featured)[2].index, 3u);
  EXPECT_THAT((*featured)[2].values, ElementsAre(0.0f, 0.5f, 0.0f, 0.75f));
  for (const char* bad : {"see\tver\tlexical\t1\n", "see\tver\tevidence\n",
                          "see\tver\tevidence\tmany\n", "see\tver\tevidence\t1\t2\n"}) {
    SCOPED_TRACE(bad);
    EXPECT_THAT(ReadPhraseFeatures(absl::StrCat("see\tver\tevidence\t1\n", bad), pairs, 0,
                                   pairs.size())
                    .status()
                    .message(),
                HasSubstr("line 2"));
  }

  // The weights leave the decoder's keys; a pair's cost gains the weighted values and
  // never goes under 0.
  std::string spec = "beam=5,lexical_forward_weight=0.2,evidence_weight=0.7,evidence_weight=0.5";
  absl::StatusOr<PhraseFeatureValues> weights = TakePhraseWeights(&spec);
  ASSERT_TRUE(weights.ok());
  EXPECT_EQ(spec, "beam=5");
  EXPECT_THAT(*weights, ElementsAre(0.2f, 0.0f, 0.5f, 0.0f));
  // 0.48 + 0.2 x 2.5 - 0.5 x 1
  EXPECT_EQ(FoldedCost(pairs[1].cost, (*featured)[0].values, *weights), 48u);
  EXPECT_EQ(FoldedCost(40, {0, 0, -1, 0}, *weights), 0u);
  spec = "lexical_backward_weight=heavy";
  EXPECT_FALSE(TakePhraseWeights(&spec).ok());
}

TEST(TextLanguageModelTest, ScoresRelativeFrequenciesUnderTheDecodersWordIds) {
  const std::pair<const char*, std::vector<std::string>> tokens[] = {
      {"Guten Tag, Herr Müller!", {"Guten", "Tag", ",", "Herr", "Müller", "!"}},
      {"  (ÄRGER) \t\"quoted\"", {"(", "ÄRGER", ")", "\"", "quoted", "\""}},
      {"...", {".", ".", "."}},
      {"¿Dónde está? It's “here” ¡", {"Dónde", "está", "?", "It", "'s", "\"", "here", "\""}},
  };
  for (const auto& [line, expected] : tokens) EXPECT_EQ(ModelTokens(line), expected) << line;

  auto image = TextLanguageModel("A b\na c\n\n");
  ASSERT_TRUE(image.ok()) << image.status();
  std::vector<uint64_t> storage((image->size() + 7) / 8);
  std::memcpy(storage.data(), image->data(), image->size());
  bool ok = false;
  uint64_t loaded = 0;
  const OfflineLMApproxMap model(storage.data(), image->size(), 8, &ok, &loaded);
  ASSERT_TRUE(ok);
  EXPECT_EQ(model.metadata().maxorder(), 3);
  nlp::FingerprintVocabInfoProtocol info;
  info.set_fingerprinting_function("Thumbprint");
  const nlp::WordIdSimpleFingerprintMap ids(info.SerializeAsString());
  const uint32_t a = ids.WordToId(std::string_view("a"));
  const uint32_t b = ids.WordToId(std::string_view("b"));
  const uint32_t c = ids.WordToId(std::string_view("c"));
  // Six tokens (a twice, b, c and two sentence ends) after two sentence starts.
  struct Case {
    std::vector<uint32_t> key;
    int found;
    double score;
  } cases[] = {
      {{a}, 1, -std::log(2.0 / 6)},
      {{nlp::kSentenceStartId, a}, 2, 0.0},
      {{nlp::kSentenceStartId, a, b}, 3, std::log(2.0)},
      {{c, b}, 1, -std::log(1.0 / 6)},  // not seen together: the word alone
      {{b, nlp::kSentenceEndId}, 2, 0.0},
  };
  for (const Case& k : cases) {
    int found = 0;
    float score = 0;
    ASSERT_TRUE(model.LookupWithBackoff(k.key.data(), static_cast<int>(k.key.size()), &found,
                                        &score));
    EXPECT_EQ(found, k.found);
    // Within half a bin: an order's scores take 255 bins up to its largest (here ln 6).
    EXPECT_NEAR(score, k.score, std::log(6.0) / 255 / 2);
  }
  // Words keep their case; a sentence's first word is lowered unless the text writes it
  // capitalised elsewhere.
  auto cased = TextLanguageModel("Dios vio la luz. Buenos d\xC3\xAD" "as\nY vio a Dios.\n");
  ASSERT_TRUE(cased.ok()) << cased.status();
  std::vector<uint64_t> cased_storage((cased->size() + 7) / 8);
  std::memcpy(cased_storage.data(), cased->data(), cased->size());
  const OfflineLMApproxMap cased_model(cased_storage.data(), cased->size(), 8, &ok, &loaded);
  ASSERT_TRUE(ok);
  for (const auto& [word, known] : std::vector<std::pair<std::string, bool>>{
           {"Dios", true}, {"dios", false}, {"y", true}, {"Y", false}, {"buenos", true},
           {"Buenos", false}, {"luz", true}, {"luz.", false}}) {
    const uint32_t id = ids.WordToId(std::string_view(word));
    int found = 0;
    float score = 0;
    EXPECT_EQ(cased_model.LookupWithBackoff(&id, 1, &found, &score), known) << word;
  }

  EXPECT_FALSE(TextLanguageModel(" \n\t\n").ok());
  EXPECT_FALSE(TextLanguageModel("a", 0).ok());
  EXPECT_TRUE(CheckLanguageModelImage(*image).ok());
  EXPECT_FALSE(CheckLanguageModelImage(image->substr(0, image->size() - 4)).ok());
  EXPECT_FALSE(CheckLanguageModelImage("not a model").ok());
}

TEST(DecoderOptionsTest, TakesDefaultsAndKeysAndRefusesBadOnes) {
  auto bytes = DecoderOptionsMessage("de", "en", "", true);
  ASSERT_TRUE(bytes.ok());
  glossight::DecoderOptions options;
  ASSERT_TRUE(options.ParseFromString(*bytes));
  EXPECT_EQ(options.src_lang(), i18n::languages::GERMAN);
  EXPECT_EQ(options.trg_lang(), i18n::languages::ENGLISH);
  ASSERT_EQ(options.mode_options_size(), 1);
  EXPECT_EQ(options.mode_options(0).mode(), glossight::TEXT);
  EXPECT_THAT(options.mode_options(0).lm_weight(), ElementsAre(-1.0f, -0.5f, -5.0f));
  EXPECT_EQ(options.mode_options(0).preproc_todo(), "upp");

  bytes = DecoderOptionsMessage(
      "en", "es",
      "pt_weight=2,lm_weight=-2:0:-1,monotone_weight=-0.3,ngram_order=2,jump_width=4,beam=50,"
      "coverage_beam=7,preproc=upp:lc",
      false);
  ASSERT_TRUE(bytes.ok());
  ASSERT_TRUE(options.ParseFromString(*bytes));
  const glossight::DecoderModeOptions& m = options.mode_options(0);
  EXPECT_EQ(options.trg_lang(), i18n::languages::SPANISH);
  EXPECT_EQ(m.pt_weight(), 2.0f);
  EXPECT_THAT(m.lm_weight(), ElementsAre());  // no model, no model weights
  EXPECT_EQ(m.monotone_weight(), -0.3f);
  EXPECT_EQ(m.ngram_order(), 2);
  EXPECT_EQ(m.jump_width(), 4u);
  EXPECT_EQ(m.beamsize_cardinality(), 50u);
  EXPECT_EQ(m.beamsize_coverage(), 7u);
  EXPECT_EQ(m.preproc_todo(), "upp:lc");

  for (const char* bad : {"beam=0", "lm_weight=1:2", "colour=red", "pt_weight=x", "jump_width=-1",
                          "ngram_order=9", "beam"}) {
    EXPECT_FALSE(DecoderOptionsMessage("de", "en", bad, true).ok()) << bad;
  }
  EXPECT_FALSE(DecoderOptionsMessage("xx-nowhere", "en", "", true).ok());

  // The order of a model the decoder is to read: a text model holds trigrams.
  const std::string model = *TextLanguageModel("A good day.\n");
  EXPECT_TRUE(CheckDecoderOptionsFitModel(*DecoderOptionsMessage("de", "en", "", true), model).ok());
  EXPECT_EQ(CheckDecoderOptionsFitModel(*DecoderOptionsMessage("de", "en", "ngram_order=4", true),
                                        model),
            absl::InvalidArgumentError(
                "decoder option ngram_order=4 is above the language model's order 3"));
  EXPECT_FALSE(CheckDecoderOptionsFitModel(*DecoderOptionsMessage("de", "en", "", true), "SANDOM00")
                   .ok());
}

TEST_F(PackageTest, CapitalisedWordsAlsoTakeTheirLowerCaseTranslations) {
  // "The" has an entry of its own, "I" is only the other direction's word: neither may keep
  // a sentence's first word from its ordinary translations.
  std::vector<WordPair> en_es = {{"The", "LaHaya", dict_writer::CostFromNegLogProb(6)},
                                 {"Paris", "Par\xC3\xADs", dict_writer::CostFromNegLogProb(1)}};
  ASSERT_TRUE(ReadPhrases("the\tel\t0.2\nhouse\tcasa\t0.1\nthe house\tla casa\t0.1\n"
                          "i\tyo\t0.1\nsee\tveo\t0.1\nparis\tpar\xC3\xADs\t3\n"
                          "us\tnos\t0.1\nUS\tEE. UU.\t3\n",
                          &en_es)
                  .ok());
  dict_writer::PhraseBasedParts parts;
  parts.decoder_options = *DecoderOptionsMessage("en", "es", "", false);
  auto info = WritePackage("en", "es", en_es, {{"yo", "I"}, {"casa", "house"}}, tmp_.path(), parts);
  ASSERT_TRUE(info.ok()) << info.status();
  auto en = Load(*info, "en", "es");
  const std::pair<const char*, const char*> cases[] = {
      {"The house", "La casa"},
      {"the house", "la casa"},
      {"I see the house", "Yo veo la casa"},
      {"See, I see Paris", "Veo, yo veo Par\xC3\xADs"},  // the capitalised word's own entry
      {"THE HOUSE", "La casa"},  // only the first letter follows the source's case
      // Capitals the dictionary holds as written are that word alone; a capital first
      // letter is still the lower-case word's too
      {"See US", "Veo EE. UU."},
      {"See us", "Veo nos"},
      {"Us", "Nos"},
      {"\xC2\xBF" "The house?", "\xC2\xBF" "La casa?"},  // Spanish keeps its opening mark
  };
  for (const auto& [source, target] : cases) EXPECT_EQ(Translate(*en, source), target) << source;
  EXPECT_EQ(Translate(*Load(*info, "es", "en"), "yo"), "I");
}

TEST_F(PackageTest, PhraseBasedPartsTranslateSentencesThroughTheDecoder) {
  std::vector<WordPair> de_en = {{"Haus", "house"}};
  ASSERT_TRUE(ReadPhrases("guten\tgood\t0.2\ntag\tday\t0.3\nmorgen\ttomorrow\t0.2\n"
                          "guten morgen\tgood morning\t0.1\ndie\tthe\t0.1\n"
                          "bank\tbench\t0.5\nbank\tbank\t0.9\n",
                          &de_en)
                  .ok());
  const std::string text = "I went to the bank.\nThe bank is closed.\nthe bank\nA good day.\n";
  struct Case {
    const char* name;
    bool model;
    const char* bank;  // "Die Bank"
  } cases[] = {
      {"phrase costs alone", false, "The bench"},
      {"the model knows the bank", true, "The bank"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    dict_writer::PhraseBasedParts parts;
    if (c.model) parts.language_model = *TextLanguageModel(text);
    parts.decoder_options = *DecoderOptionsMessage("de", "en", "", c.model);
    const std::string dir = tmp_.Path(c.model ? "with" : "without");
    ASSERT_TRUE(lexora::file::RecursivelyCreateDir(dir).ok());
    auto info = WritePackage("de", "en", de_en, {{"house", "Haus"}}, dir, parts);
    ASSERT_TRUE(info.ok()) << info.status();
    auto de = Load(*info, "de", "en");
    EXPECT_EQ(Translate(*de, "Guten Tag"), "Good day");
    EXPECT_EQ(Translate(*de, "Guten Morgen!"), "Good morning!");
    EXPECT_EQ(Translate(*de, "Die Bank"), c.bank);
    EXPECT_EQ(Translate(*de, "Haus"), "House");
    auto en = Load(*info, "en", "de");
    EXPECT_EQ(Translate(*en, "house"), "Haus");
  }
  // Languages given after their sort order put the parts on the other side of the file.
  dict_writer::PhraseBasedParts parts;
  parts.decoder_options = *DecoderOptionsMessage("es", "en", "", false);
  auto info =
      WritePackage("es", "en", {{"buenos dias", "good morning", 8}}, {}, tmp_.path(), parts);
  ASSERT_TRUE(info.ok()) << info.status();
  EXPECT_EQ(Translate(*Load(*info, "es", "en"), "Buenos dias"), "Good morning");
}

// Decoder options the search cannot run with cost the package its phrase-based route at
// load, with the setting named: the dictionary's own answers stay.
TEST_F(PackageTest, RefusedDecoderSettingsFailOnlyThePhraseRoute) {
  namespace service = translating::offline::service;
  std::vector<WordPair> de_en = {{"Haus", "house"}};
  ASSERT_TRUE(ReadPhrases("guten\tgood\t0.2\ntag\tday\t0.3\n", &de_en).ok());
  const struct {
    const char* name;
    std::function<void(glossight::DecoderModeOptions*)> change;
    const char* setting;
  } cases[] = {
      {"cardinality beam", [](auto* m) { m->set_beamsize_cardinality(0); },
       "beamsize_cardinality = 0"},
      {"coverage beam", [](auto* m) { m->set_beamsize_coverage(0); }, "beamsize_coverage = 0"},
      {"model weights", [](auto* m) { m->mutable_lm_weight()->RemoveLast(); },
       "lm_weight = [-1, -0.5]"},
      {"order", [](auto* m) { m->set_ngram_order(4); },
       "ngram_order = 4: above the language model's order 3"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    glossight::DecoderOptions options;
    ASSERT_TRUE(options.ParseFromString(*DecoderOptionsMessage("de", "en", "", true)));
    c.change(options.mutable_mode_options(0));
    dict_writer::PhraseBasedParts parts;
    parts.language_model = *TextLanguageModel("A good day.\n");
    parts.decoder_options = options.SerializeAsString();
    const std::string dir = tmp_.Path(c.name);
    ASSERT_TRUE(lexora::file::RecursivelyCreateDir(dir).ok());
    auto info = WritePackage("de", "en", de_en, {}, dir, parts);
    ASSERT_TRUE(info.ok()) << info.status();
    std::unique_ptr<translating::native_app::mergeddict::DictionaryManager> de;
    {
      lexora::testing::ScopedLogCapture log;
      de = Load(*info, "de", "en");
      EXPECT_THAT(ErrorsStartingWith(log, "Failed to create phrase-based decoder: "),
                  ElementsAre(AllOf(HasSubstr(" was refused at load: "), HasSubstr(c.setting))));
    }
    EXPECT_EQ(Translate(*de, "Haus"), "House");
    lexora::testing::ScopedLogCapture log;
    const service::TranslateResponse response = Respond(*de, "Guten Tag");
    EXPECT_EQ(response.result(), service::RESULT_ERROR_CORRUPTED);
    EXPECT_THAT(ErrorsStartingWith(log, ""), Contains(HasSubstr(c.setting)));
  }
}

// The builder's command: with phrases, every dictionary word is one phrase more, and a
// one-word input goes through the decoder as a sentence does; a hand-kept pair still
// answers such an input alone. No word without a translation is logged as damage, and one
// is copied as written.
TEST_F(PackageTest, WithPhrasesDictionaryWordsAreWeighedAgainstThem) {
  Dictd es, en;
  es.Entry("cerrar\nshut\n").Entry("ventana\nwindow\n").Entry("tarjeta\nmap\n");
  en.Entry("close\ncerrar\n");
  WriteDictionaries(es, en);
  tmp_.WriteFile("phrases.tsv",
                 "cerrar\tclose\t0.5\nla\tthe\t0.1\nmodo cmyk\tCMYK mode\t0.5\npc\tpc\t0.5\n"
                 "hotel\thotel\t0.5\n");
  tmp_.WriteFile("kept.tsv", "tarjeta\tcard\n");
  tmp_.WriteFile("back.tsv",
                 "close\tcerrar\t0.5\nthe\tla\t0.1\nwindow\tventana\t0.5\nwhere\tdónde\t0.5\n");
  // The package the command writes in `name`, with `more` options.
  const auto build = [&](const std::string& name, const std::string& more) {
    return BuildEsEn(name, absl::StrCat(" --phrases '", tmp_.Path("phrases.tsv"),
                                        "' --word-cost 6 --override '", tmp_.Path("kept.tsv"),
                                        "'", more));
  };
  const PackageInfo info = build("out", "");
  auto es_en = Load(info, "es", "en");
  lexora::testing::ScopedLogCapture log;
  const std::pair<const char*, const char*> cases[] = {
      {"Cerrar", "Close"},                // the phrase, not the dictionary's "shut"
      {"Ventana", "Window"},              // the dictionary's word through the decoder
      {"Tarjeta", "Card"},                // hand-kept
      {"Cerrar la ventana", "Close the window"},
      {"Cerrar la puerta", "Close the puerta"},  // an unknown word is copied
      // as written, also where the package holds it in another case without translation
      {"Cerrar CMYK", "Close CMYK"},
      {"Modo CMYK", "CMYK mode"},
      // A phrase of the word in another case gives the user's capitals, also those of a
      // name within the sentence
      {"Cerrar PC", "Close PC"},
      {"PC", "PC"},
      {"Cerrar Hotel", "Close Hotel"},
      {"Cerrar hotel", "Close hotel"},
      {"PC cerrar pc", "Pc close pc"},  // written two ways: as the answer has it
      // English opens no question or exclamation with a mark
      {"\xC2\xBF" "Cerrar la ventana?", "Close the window?"},
      {"\xC2\xA1" "Cerrar!", "Close!"},
      {"\xC2\xBF", "\xC2\xBF"},  // nothing but the mark: kept, not an empty answer
  };
  for (const auto& [source, target] : cases) EXPECT_EQ(Translate(*es_en, source), target);
  // Spanish opens them, per sentence, and once: a source that opens them has said where
  const auto en_es =
      Load(build("back", absl::StrCat(" --backward-phrases '", tmp_.Path("back.tsv"), "'")),
           "en", "es");
  const std::pair<const char*, const char*> marked[] = {
      {"Close the window?", "\xC2\xBF" "Cerrar la ventana?"},
      {"Close!", "\xC2\xA1" "Cerrar!"},
      {"Close. Close the window?", "Cerrar. \xC2\xBF" "Cerrar la ventana?"},
      {"\xC2\xBF" "Close the window?", "\xC2\xBF" "Cerrar la ventana?"},
      {"Close the window.", "Cerrar la ventana."},
      // The clause that asks, after a comma; a comma inside the question leaves it whole
      {"Close, where the window?", "Cerrar, \xC2\xBF" "dónde la ventana?"},
      {"Where the window, the window?", "\xC2\xBF" "Dónde la ventana, la ventana?"},
      {"?", "?"},
  };
  for (const auto& [source, target] : marked) {
    EXPECT_EQ(Translate(*en_es, source), target) << source;
  }
  for (const std::string& m : log.messages()) EXPECT_THAT(m, Not(HasSubstr("Phrase record")));
  // The other direction has no phrases: its words still answer alone.
  EXPECT_EQ(Translate(*Load(info, "en", "es"), "close"), "cerrar");
}

// English contractions and hyphens, by the project's own rules, are read as the words the
// phrases know before the decoder looks them up; what the rules do not name stays as it is.
TEST_F(PackageTest, TheSourceSplitterReadsContractionsAndHyphensAsWords) {
  Dictd es, en;
  es.Entry("coche\ncar\n");
  en.Entry("car\ncoche\n");
  WriteDictionaries(es, en);
  tmp_.WriteFile("back.tsv",
                 "if we had\tsi tuvi\xC3\xA9ramos\t0.1\na car\tun coche\t0.1\n"
                 "we would drive\tconducir\xC3\xAD" "amos\t0.1\nto the coast\ta la costa\t0.1\n"
                 "i can not\tno puedo\t0.1\nwe did not know\tno sab\xC3\xAD" "amos\t0.1\n"
                 "i am\tsoy\t0.1\nit 's\tes\t0.1\nwell known\tconocido\t0.1\nfive\tcinco\t0.1\n"
                 "year\ta\xC3\xB1o\t0.1\nold\tviejo\t0.1\n");
  const std::string rules =
      lexora::testing::PathFromEnvironment("LEXORA_SOURCE_DIR") + "/scripts/source_splitter_en.tsv";
  const auto en_es = Load(BuildEsEn("out", absl::StrCat(" --backward-phrases '",
                                                        tmp_.Path("back.tsv"),
                                                        "' --backward-source-splitter '", rules,
                                                        "'")),
                          "en", "es");
  const std::pair<const char*, const char*> cases[] = {
      {"If we had a car, we'd drive to the coast.",
       "Si tuvi\xC3\xA9ramos un coche, conducir\xC3\xAD" "amos a la costa."},
      {"We'd drive", "Conducir\xC3\xAD" "amos"},
      {"We\xE2\x80\x99" "d drive", "Conducir\xC3\xAD" "amos"},  // the typographic apostrophe
      {"I can't", "No puedo"},
      {"I CAN'T", "No puedo"},
      {"Can't", "Can not"},  // capitalised, and copied where no phrase knows it
      {"We didn't know", "No sab\xC3\xAD" "amos"},
      {"I'm", "Soy"},
      {"It's", "Es"},  // split off by the tokenizer, and left to the phrases
      {"well-known", "conocido"},
      {"five-year-old", "cinco a\xC3\xB1o viejo"},
      {"a car - a car", "un coche - un coche"},  // a dash between words stays
  };
  for (const auto& [source, target] : cases) {
    EXPECT_EQ(Translate(*en_es, source), target) << source;
  }
}

TEST(SourceSplitterModelTest, RefusesBadRulesAndAffixesGivenTwice) {
  EXPECT_TRUE(SourceSplitterModel("en", "# a comment\n\nsuffix\tn't\tnot\ndrop\t-\nkeep\t--\n")
                  .ok());
  const std::pair<const char*, const char*> bad[] = {
      {"suffix\tn't\n", "line 1"},             // no words
      {"suffix\tn't\t\n", "line 1"},           // empty words
      {"infix\tn't\tnot\n", "line 1"},         // no such kind
      {"drop\t-\tnothing\n", "line 1"},        // drop takes no words
      {"keep\t\n", "line 1"},                  // nothing to keep
      {"prefix\ta/b\tc\n", "line 1"},          // the model's own separator
      {"prefix\ta b\tc\n", "line 1"},          // an affix is one piece
      {"\nsuffix\t'd\twould\nsuffix\t'd\thad\n", "line 3: \"'d\" given twice"},
      {"drop\t-\nsuffix\t-\tx\n", "line 2"},   // a dropped ending is a suffix too
  };
  for (const auto& [rules, message] : bad) {
    const absl::StatusOr<std::string> model = SourceSplitterModel("en", rules);
    ASSERT_FALSE(model.ok()) << rules;
    EXPECT_THAT(model.status().message(), HasSubstr(message)) << rules;
  }
  EXPECT_FALSE(SourceSplitterModel("xx-nope", "suffix\tn't\tnot\n").ok());
}

// A Spanish opening mark is no word of an English answer, nor of the context its language
// model scores: the question reads as a question.
TEST_F(PackageTest, OpeningMarksStayOutOfTheLanguageModelsContext) {
  std::vector<WordPair> es_en;
  ASSERT_TRUE(ReadPhrases("desea\tyou want\t0.5\ndesea\tdo you want\t0.7\n"
                          "guardar\tto save\t0.5\n",
                          &es_en)
                  .ok());
  dict_writer::PhraseBasedParts parts;
  parts.decoder_options = *DecoderOptionsMessage("es", "en", "", true);
  parts.language_model = *TextLanguageModel("Do you want to save?\nDo you want to close?\n");
  auto info = WritePackage("es", "en", es_en, {}, tmp_.path(), parts);
  ASSERT_TRUE(info.ok()) << info.status();
  const auto es = Load(*info, "es", "en");
  EXPECT_EQ(Translate(*es, "\xC2\xBF" "Desea guardar?"), "Do you want to save?");
  EXPECT_EQ(Translate(*es, "Desea guardar?"), "Do you want to save?");
}

// German ends a clause with its infinitive or participle, English puts them after the
// finite verb: the decoder, which keeps the order here, gets them there.
TEST_F(PackageTest, GermanVerbsMoveToTheirEnglishPlace) {
  const auto de = LoadPhrases(
      "de", "en",
      "m\xC3\xB6" "chten sie\tdo you want to\t0.1\nspeichern\tsave\t0.1\n"
      "die \xC3\xA4nderungen\tthe changes\t0.1\nkann nicht\tcannot\t0.1\n"
      "verwendet werden\tbe used\t0.1\nin einer schleife\tin a loop\t0.1\n"
      "konnte\tcould\t0.1\nnicht finden\tnot find\t0.1\nmodule\tmodules\t0.1\n"
      "die datei\tthe file\t0.1\nwenn\tif\t0.1\nist\tis\t0.1\n"
      "kann\tcan\t0.1\ngespeichert werden\tbe saved\t0.1\nleer\tempty\t0.1\nund\tand\t0.1\n"
      "um\tto\t0.1\nabzuschlie\xC3\x9F" "en\tcomplete\t0.1\n"
      "muss\tmust\t0.1\nein ordner\ta folder\t0.1\nsein\tbe\t0.1\n"
      "zur installation\tto install\t0.1\nerforderlich\trequired\t0.1\n"
      "nicht mehr\tno longer\t0.1\ng\xC3\xBCltig\tvalid\t0.1\n"
      "ich\tI\t0.1\nbin\tam\t0.1\nm\xC3\xBC" "de\ttired\t0.1\nzu hause\tat home\t0.1\n"
      "die suppe\tthe soup\t0.1\nzu\ttoo\t0.1\nsalzig\tsalty\t0.1\n");
  const std::pair<const char*, const char*> cases[] = {
      {"M\xC3\xB6" "chten Sie die \xC3\x84nderungen speichern?", "Do you want to save the changes?"},
      {"Die Datei kann nicht in einer Schleife verwendet werden.",
       "The file cannot be used in a loop."},
      {"Konnte Module nicht finden", "Could not find modules"},  // "nicht" goes along
      // A clause of its own; a subordinate one, whose finite verb ends it and goes after
      // its subject, with a list of nouns; no verb at the end
      {"Die Datei ist leer, wenn die Datei gespeichert werden kann",
       "The file is empty, if the file can be saved"},
      {"Die Datei muss Module, Module und Module speichern",
       "The file must save modules, modules and modules"},
      {"Um die \xC3\x84nderungen abzuschlie\xC3\x9F" "en", "To complete the changes"},
      {"Die Datei muss ein Ordner sein", "The file must be a folder"},
      // After "sein", the adjective
      {"Die Datei ist zur Installation erforderlich", "The file is required to install"},
      {"Die Datei ist nicht mehr g\xC3\xBCltig", "The file is no longer valid"},
      // A subordinate clause's verb after its subject; the adjective with its degree
      {"Ich bin m\xC3\xBC" "de, wenn ich zu Hause bin.", "I am tired, if I am at home."},
      {"Die Suppe ist zu salzig.", "The soup is too salty."},
  };
  for (const auto& [source, target] : cases) EXPECT_EQ(Translate(*de, source), target) << source;
}

// English says the past as "I forgot", German as "ich habe ... vergessen": the decoder's
// "ich habe vergessen" gets its participle at the clause's end.
TEST_F(PackageTest, GermanParticiplesMoveToTheClausesEnd) {
  const auto en = LoadPhrases(
      "en", "de",
      "i forgot\tich habe vergessen\t0.1\nmy keys\tmeine Schl\xC3\xBCssel\t0.1\n"
      "at home\tzu Hause\t0.1\nsorry\tEntschuldigung\t0.1\n"
      "i am\tich bin\t0.1\nhungry\thungrig\t0.1\n");
  const std::pair<const char*, const char*> cases[] = {
      {"I forgot my keys at home.", "Ich habe meine Schl\xC3\xBCssel zu Hause vergessen."},
      // Within its clause; already last; no participle
      {"I forgot my keys, sorry.", "Ich habe meine Schl\xC3\xBCssel vergessen, Entschuldigung."},
      {"Sorry, I forgot.", "Entschuldigung, ich habe vergessen."},
      {"I am hungry at home.", "Ich bin hungrig zu Hause."},
  };
  for (const auto& [source, target] : cases) EXPECT_EQ(Translate(*en, source), target) << source;
}

// Modals and "werden" put their infinitive last, a subordinate clause its finite verb, and
// a main clause after an opening subordinate one starts with its verb; the decoder answers
// in the English order.
TEST_F(PackageTest, GermanVerbsMoveToTheirGermanPlace) {
  const auto en = LoadPhrases(
      "en", "de",
      "i can not find\tich kann nicht finden\t0.1\n"
      "my keys\tmeine Schl\xC3\xBCssel\t0.1\nanywhere\tirgendwo\t0.1\n"
      "i must buy\tich muss kaufen\t0.1\nbread\tBrot\t0.1\n"
      "milk\tMilch\t0.1\nand\tund\t0.1\neggs\tEier\t0.1\n"
      "i will call\tich werde anrufen\t0.1\nyou\tdich\t0.1\n"
      "tomorrow\tmorgen\t0.1\ni can swim\tich kann schwimmen\t0.1\n"
      "i am tired\tich bin m\xC3\xBC" "de\t0.1\nbecause\tweil\t0.1\n"
      "i slept\tich habe geschlafen\t0.1\nbadly\tschlecht\t0.1\n"
      "i am\tich bin\t0.1\nif it rains\twenn es regnet\t0.1\n"
      "we stay\twir bleiben\t0.1\nat home\tzu Hause\t0.1\n"
      "my flight was cancelled\tmein Flug wurde gestrichen\t0.1\n"
      "because of the snow\twegen des Schnees\t0.1\n"
      "we picked up\twir haben abgeholt\t0.1\nthe children\tdie Kinder\t0.1\n"
      "can\tkann\t0.1\ni pay\tich bezahle\t0.1\nby card\tmit Karte\t0.1\n");
  const std::pair<const char*, const char*> cases[] = {
      // The infinitive with its "nicht"; past the nouns of a list; after "werden"
      {"I can not find my keys.", "Ich kann meine Schl\xC3\xBCssel nicht finden."},
      {"I must buy bread, milk and eggs.", "Ich muss Brot, Milch und Eier kaufen."},
      {"I will call you tomorrow.", "Ich werde dich morgen anrufen."},
      {"I can swim.", "Ich kann schwimmen."},  // last already
      // A first person where the infinitive belongs
      {"Can I pay by card?", "Kann ich mit Karte bezahlen?"},
      {"I must buy bread, I am tired.", "Ich muss Brot kaufen, ich bin m\xC3\xBC" "de."},
      // The subordinate clause's verb after its participle, and the comma it opens with
      {"I am tired because I slept badly.",
       "Ich bin m\xC3\xBC" "de, weil ich schlecht geschlafen habe."},
      {"I am tired because I am at home.", "Ich bin m\xC3\xBC" "de, weil ich zu Hause bin."},
      {"If it rains, we stay at home.", "Wenn es regnet, bleiben wir zu Hause."},
      {"We stay at home, if it rains.", "Wir bleiben zu Hause, wenn es regnet."},
      // "werden" and a participle; a separable verb's participle
      {"My flight was cancelled because of the snow.",
       "Mein Flug wurde wegen des Schnees gestrichen."},
      {"We picked up the children.", "Wir haben die Kinder abgeholt."},
  };
  for (const auto& [source, target] : cases) EXPECT_EQ(Translate(*en, source), target) << source;
}

// A name after a form of address is the person's, whatever a table aligned it with; the
// form is the target language's.
TEST_F(PackageTest, NamesAfterAFormOfAddressStayAsWritten) {
  const auto en = LoadPhrases("en", "es",
                              "mr\tSr\t0.1\nsmith\tLuc\xC3\xAD" "a\t0.1\n"
                              "is here\test\xC3\xA1 aqu\xC3\xAD\t0.1\n"
                              "i gave it\tse lo di\t0.1\nto\ta\t0.1\n");
  EXPECT_EQ(Translate(*en, "Mr Smith is here."),
            "El se\xC3\xB1or Smith est\xC3\xA1 aqu\xC3\xAD.");
  EXPECT_EQ(Translate(*en, "I gave it to Mr Smith."), "Se lo di al se\xC3\xB1or Smith.");
  EXPECT_EQ(Translate(*en, "Smith is here."), "Luc\xC3\xAD" "a est\xC3\xA1 aqu\xC3\xAD.");
  const auto de = LoadPhrases("de", "en",
                              "frau\twife\t0.1\nschneider\ttailor\t0.1\nist\tis\t0.1\n"
                              "meine\tmy\t0.1\n\xC3\xA4rztin\tdoctor\t0.1\n");
  EXPECT_EQ(Translate(*de, "Frau Schneider ist meine \xC3\x84rztin."),
            "Mrs Schneider is my doctor.");
}

// The builder gives each direction the trained model it is handed, before the direction's
// phrase-based decoder; a direction given none keeps its decoder.
TEST_F(PackageTest, TheBuilderGivesEachDirectionItsTrainedModel) {
  if (!lexora::spm::Available()) GTEST_SKIP() << "SentencePiece is not available in this build";
  namespace service = translating::offline::service;
  const std::string model = TrainedFixture(tmp_);
  Dictd es, en;
  es.Entry("ventana\nwindow\n");
  en.Entry("window\nventana\n");
  WriteDictionaries(es, en);
  tmp_.WriteFile("phrases.tsv", "w7 w19\tthe window\t0.5\n");
  tmp_.WriteFile("back.tsv", "w7 w19\tla ventana\t0.5\n");
  const auto build = [&](const std::string& name, const std::string& models) {
    return BuildEsEn(name, absl::StrCat(" --phrases '", tmp_.Path("phrases.tsv"),
                                        "' --backward-phrases '", tmp_.Path("back.tsv"), "'",
                                        models));
  };
  const auto source = [&](const PackageInfo& info, const std::string& from,
                          const std::string& to, const std::string& text = "w7 w19 w30") {
    const service::TranslateResponse response = Respond(*Load(info, from, to), text);
    EXPECT_EQ(response.result(), service::RESULT_SUCCESS) << from << to;
    return response.execution_info().source();
  };
  // The package with one model first: Load extracts every package of a direction into
  // one folder, and the second package's files cover all of the first's.
  const PackageInfo backward = build("backward", absl::StrCat(" --neural-weights float32"
                                                              " --backward-neural-model '",
                                                              model, "'"));
  EXPECT_EQ(source(backward, "es", "en"), service::SOURCE_PBMT_PRIMARY);
  EXPECT_EQ(source(backward, "en", "es"), service::SOURCE_TARLIN);
  const PackageInfo both = build("both", absl::StrCat(" --neural-model '", model,
                                                      "' --backward-neural-model '", model, "'"));
  EXPECT_EQ(source(both, "es", "en"), service::SOURCE_TARLIN);
  EXPECT_EQ(source(both, "en", "es"), service::SOURCE_TARLIN);
  // Last: its rule files stay in the folder Load extracts to.
  const PackageInfo short_to_phrases =
      build("short", absl::StrCat(" --neural-model '", model, "' --backward-neural-model '",
                                  model, "' --phrase-max-words 3"));
  for (const auto& [from, to] : {std::pair{"es", "en"}, {"en", "es"}}) {
    EXPECT_EQ(source(short_to_phrases, from, to), service::SOURCE_PBMT_FALLBACK) << from << to;
    EXPECT_EQ(source(short_to_phrases, from, to, "w7 w19 w30 w7"), service::SOURCE_TARLIN)
        << from << to;
  }
}

TEST_F(PackageTest, EachDirectionCarriesItsOwnDecoder) {
  std::vector<WordPair> de_en, en_de;
  ASSERT_TRUE(ReadPhrases("guten morgen\tgood morning\t0.1\nguten\tgood\t0.2\n", &de_en).ok());
  ASSERT_TRUE(ReadPhrases("good morning\tguten Morgen\t0.1\ngood\tgut\t0.2\n", &en_de).ok());
  dict_writer::PhraseBasedParts de_parts, en_parts;
  de_parts.decoder_options = *DecoderOptionsMessage("de", "en", "", false);
  en_parts.decoder_options = *DecoderOptionsMessage("en", "de", "word_weight=0.5", false);
  auto info = WritePackage("de", "en", de_en, en_de, tmp_.path(), de_parts, {}, en_parts);
  ASSERT_TRUE(info.ok()) << info.status();
  EXPECT_EQ(Translate(*Load(*info, "de", "en"), "Guten Morgen, Anna"), "Good morning, Anna");
  EXPECT_EQ(Translate(*Load(*info, "en", "de"), "Good morning, Anna"), "Guten Morgen, Anna");
}

TEST_F(PackageTest, TuningChoosesTheWeightsThatScoreBestOnTheDevelopmentSet) {
  // Only a word bonus above 1.4 a word brings the article in.
  TuningInput input = TinyTuning("en", "de",
                                 "house\tHaus\t0.1\nhouse\tdas Haus\t1.5\nhere\thier\t0.1\n"
                                 "car\tAuto\t0.1\ncar\tdas Auto\t1.5\n",
                                 {"house here", "car here"}, {"das Haus hier", "das Auto hier"});
  absl::StatusOr<TuningResult> tuned = TuneDecoder(input);
  ASSERT_TRUE(tuned.ok()) << tuned.status();
  EXPECT_EQ(tuned->options,
            "beam=5,lm_weight=-0.2:-0.5:-5,word_weight=2,jump_width=0,monotone_weight=0");
  EXPECT_DOUBLE_EQ(tuned->chrf, 100);
  // Candidates already judged are not tried again. Round one: the start, five more weights
  // of the model, four word weights and two jump widths; round two tries the model's
  // other weights with the new word weight, changes nothing, and ends the search.
  EXPECT_EQ(tuned->tried.size(), 17u);
  const std::string record = TuningRecord(*tuned);
  EXPECT_EQ(record.substr(0, record.find('\n')), "100.00\t" + tuned->options);
  EXPECT_EQ(std::count(record.begin(), record.end(), '\n'), 17);
  // The candidate packages are gone.
  EXPECT_TRUE(std::filesystem::is_empty(input.work_dir));

  input.dev_references.pop_back();
  EXPECT_FALSE(TuneDecoder(input).ok());
}

TEST_F(PackageTest, TuningChoosesHowMuchThePairsFeaturesCount) {
  // The table's cheaper sense of "see" has poor lexical weights: from 0.2 on they make it
  // dearer than "ver".
  TuningInput input =
      TinyTuning("en", "es", "see\tconsulte\t0.5\nsee\tver\t0.9\nhere\taqu\xC3\xAD\t0.1\n",
                 {"see here"}, {"ver aqu\xC3\xAD"});
  auto featured = ReadPhraseFeatures(
      "see\tconsulte\tlexical_forward\t3\nsee\tver\tlexical_forward\t0.5\n", input.pairs, 0,
      input.pairs.size());
  ASSERT_TRUE(featured.ok());
  input.featured = *featured;
  absl::StatusOr<TuningResult> tuned = TuneDecoder(input);
  ASSERT_TRUE(tuned.ok()) << tuned.status();
  EXPECT_EQ(tuned->options,
            "beam=5,lm_weight=-0.2:-0.5:-5,word_weight=0,jump_width=0,monotone_weight=0,"
            "lexical_forward_weight=0.2,lexical_backward_weight=0,evidence_weight=0,"
            "verse_share_weight=0");
  EXPECT_DOUBLE_EQ(tuned->chrf, 100);
  // The input's costs are as they were.
  EXPECT_EQ(input.pairs[0].cost, 48u);
}

TEST_F(PackageTest, TuningSideBySideChoosesWhatTuningOneByOneChooses) {
  // Both the features' weights and the word weight decide a sentence here, and several
  // candidates of a weight tie, so the order in which they are taken shows.
  TuningInput input = TinyTuning(
      "en", "es",
      "see\tconsulte\t0.5\nsee\tver\t0.9\nhere\taqu\xC3\xAD\t0.1\nhouse\tcasa\t0.1\n"
      "house\tla casa\t1.5\n",
      {"see here", "house here", "see the house"},
      {"ver aqu\xC3\xAD", "la casa aqu\xC3\xAD", "ver la casa"});
  auto featured = ReadPhraseFeatures(
      "see\tconsulte\tlexical_forward\t3\nsee\tver\tlexical_forward\t0.5\n"
      "house\tla casa\tevidence\t-2\n",
      input.pairs, 0, input.pairs.size());
  ASSERT_TRUE(featured.ok());
  input.featured = *featured;
  CandidateSlots one(1);
  input.slots = &one;
  absl::StatusOr<TuningResult> serial = TuneDecoder(input);
  ASSERT_TRUE(serial.ok()) << serial.status();
  // What the search chose when it judged one candidate after another: the word weight in
  // round one, the forward lexical weight after it; round two changes nothing.
  EXPECT_EQ(serial->options,
            "beam=5,lm_weight=-0.2:-0.5:-5,word_weight=2,jump_width=0,monotone_weight=0,"
            "lexical_forward_weight=0.2,lexical_backward_weight=0,evidence_weight=0,"
            "verse_share_weight=0");
  EXPECT_EQ(serial->tried.size(), 30u);
  // Alone with three slots, and two searches at once sharing three (as the builder's two
  // directions do), each in its own work folder.
  CandidateSlots three(3);
  input.slots = &three;
  TuningInput other = input;
  other.work_dir = tmp_.Path("tuning_other");
  absl::StatusOr<TuningResult> alone = TuneDecoder(input);
  absl::StatusOr<TuningResult> shared[2];
  std::thread beside([&] { shared[1] = TuneDecoder(other); });
  shared[0] = TuneDecoder(input);
  beside.join();
  for (const absl::StatusOr<TuningResult>* parallel : {&alone, &shared[0], &shared[1]}) {
    ASSERT_TRUE(parallel->ok()) << parallel->status();
    EXPECT_EQ((*parallel)->options, serial->options);
    EXPECT_EQ((*parallel)->chrf, serial->chrf);
    EXPECT_EQ((*parallel)->tried, serial->tried);
  }
  EXPECT_TRUE(std::filesystem::is_empty(input.work_dir));
}

// The builder's command folds the features into the costs the package holds, at the
// weights its options give (here, where no search chooses them).
TEST_F(PackageTest, TheCommandFoldsThePhraseFeaturesIntoTheCosts) {
  Dictd es, en;
  es.Entry("cerrar\nshut\n");
  en.Entry("close\ncerrar\n");
  tmp_.WriteFile("es.index", es.index);
  tmp_.WriteFile("es.dict", es.body);
  tmp_.WriteFile("en.index", en.index);
  tmp_.WriteFile("en.dict", en.body);
  tmp_.WriteFile("phrases.tsv", "sala\tcamera\t0.5\nsala\troom\t1\n");
  tmp_.WriteFile("features.tsv", "sala\tcamera\tlexical_forward\t4\n");
  const std::string options = absl::StrCat(" --phrases '", tmp_.Path("phrases.tsv"),
                                           "' --phrase-features '", tmp_.Path("features.tsv"),
                                           "' --decoder-options beam=5");
  EXPECT_EQ(Translate(*Load(BuildEsEn("plain", options), "es", "en"), "sala"), "camera");
  EXPECT_EQ(Translate(*Load(BuildEsEn("folded", options + ",lexical_forward_weight=0.25"), "es",
                            "en"),
                      "sala"),
            "room");
}

// The phrase-table tool reads Spanish without its opening marks: a package cannot hold a
// pair that has one, the engine writes them itself, and a language model that knew them
// would expect them.
TEST_F(PackageTest, PhraseTableLeavesTheOpeningMarksOut) {
  tmp_.WriteFile("en", "Save the file?\nClose the file!\nSave the file?\n");
  tmp_.WriteFile("es",
                 "\xC2\xBF" "Guardar el archivo?\n\xC2\xA1" "Cerrar el archivo!\n"
                 "\xC2\xBF" "Guardar el archivo?\n");
  const std::string command = absl::StrCat(
      lexora::testing::PathFromEnvironment("LEXORA_TOOLS_DIR"), "/phrase_table/phrase_table",
      " --source '", tmp_.Path("en"), "' --target '", tmp_.Path("es"), "' --out '",
      tmp_.Path("scored"), "' --lm-text '", tmp_.Path("lm"), "' 2>/dev/null");
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
  EXPECT_EQ(*lexora::file::GetContents(tmp_.Path("lm")),
            "Guardar el archivo ?\nCerrar el archivo !\nGuardar el archivo ?\n");
}

// A slice of the data `make run` builds its packages from, through the same tools: six
// small catalogues of the office suite's Spanish user interface (whole ones kept apart as
// the development set), the phrase pairs aligned from the others, weights chosen on the
// development set.
TEST_F(PackageTest, CatalogueSliceTranslatesThroughItsAlignedPhrases) {
  const std::string catalogues = "/usr/lib/libreoffice/program/resource/es/LC_MESSAGES";
  const std::string mo = tmp_.Path("mo");
  ASSERT_TRUE(lexora::file::RecursivelyCreateDir(mo).ok());
  for (const char* name : {"basctl.mo", "editeng.mo", "rpt.mo", "xsc.mo", "cnr.mo", "sb.mo"}) {
    std::error_code error;
    std::filesystem::copy_file(catalogues + "/" + name, mo + "/" + name, error);
    if (error) GTEST_SKIP() << "libreoffice-l10n-es is not installed";
  }
  // The sets are pinned: a catalogue another program brought stays out, and one the list
  // pins that the machine lacks is counted.
  std::filesystem::copy_file(mo + "/sb.mo", mo + "/gawk.mo");
  std::string list;
  for (const char* domain : {"basctl", "editeng", "rpt", "xsc", "cnr", "sb", "absent"}) {
    absl::StrAppend(&list, "es\toffice\tlibreoffice-l10n-es\t", domain, "\n");
  }
  tmp_.WriteFile("catalogues.tsv", list);
  const std::string corpus = tmp_.Path("corpus");
  const std::string tools = lexora::testing::PathFromEnvironment("LEXORA_TOOLS_DIR");
  const std::string run_corpus = absl::StrCat(
      tools, "/corpus/corpus -q --languages en,es --out '", corpus, "' --catalogues office='",
      mo, "' --catalogue-list '", tmp_.Path("catalogues.tsv"),
      "' --dev-pairs 100 --test-pairs 0 2>/dev/null");
  ASSERT_EQ(std::system(run_corpus.c_str()), 0) << run_corpus;
  const std::string scored = tmp_.Path("phrases.scored");
  const std::string run_phrases =
      absl::StrCat(tools, "/phrase_table/phrase_table --source '", corpus, "/train.en' --target '",
                   corpus, "/train.es' --out '", scored, "' --max-targets 3 2>/dev/null");
  ASSERT_EQ(std::system(run_phrases.c_str()), 0) << run_phrases;

  auto counts = lexora::file::GetContents(corpus + "/counts.tsv");
  ASSERT_TRUE(counts.ok());
  EXPECT_THAT(*counts, HasSubstr("office\tdev\t206\n"));
  EXPECT_THAT(*counts, HasSubstr("office\ttrain\t848\n"));
  EXPECT_THAT(*counts, HasSubstr("missing\tpinned catalogues\t1\n"));
  EXPECT_THAT(*counts, HasSubstr("skipped\tcatalogues not pinned\t1\n"));
  // The scored pairs with the build script's costs.
  const std::string costed = tmp_.Path("phrases.tsv");
  const std::string run_costs =
      absl::StrCat("LC_ALL=C awk -f '", lexora::testing::PathFromEnvironment("LEXORA_SOURCE_DIR"),
                   "/scripts/phrase_costs.awk' '", scored, "' > '", costed, "'");
  ASSERT_EQ(std::system(run_costs.c_str()), 0) << run_costs;
  auto phrases = lexora::file::GetContents(costed);
  ASSERT_TRUE(phrases.ok());
  // No target took a neighbour's punctuation at its edges.
  for (absl::string_view line : absl::StrSplit(*phrases, '\n', absl::SkipEmpty())) {
    const std::vector<std::string> f = absl::StrSplit(line, '\t');
    ASSERT_EQ(f.size(), 3u) << line;
    const std::vector<std::string> source = absl::StrSplit(f[0], ' ');
    const std::vector<std::string> target = absl::StrSplit(f[1], ' ');
    for (const std::string& edge : {target.front(), target.back()}) {
      if (edge.size() == 1 && std::ispunct(static_cast<unsigned char>(edge[0]))) {
        EXPECT_THAT(source, Contains(edge)) << line;
      }
    }
  }
  TuningInput input;
  input.from = "en";
  input.to = "es";
  ASSERT_TRUE(ReadPhrases(*phrases, &input.pairs).ok());
  auto dev_en = lexora::file::GetContents(corpus + "/dev.en");
  auto dev_es = lexora::file::GetContents(corpus + "/dev.es");
  ASSERT_TRUE(dev_en.ok() && dev_es.ok());
  input.dev_sources = absl::StrSplit(*dev_en, '\n', absl::SkipEmpty());
  input.dev_references = absl::StrSplit(*dev_es, '\n', absl::SkipEmpty());
  input.work_dir = tmp_.Path("tuning");
  input.quiet = true;
  auto train_es = lexora::file::GetContents(corpus + "/train.es");
  ASSERT_TRUE(train_es.ok());
  input.language_model = *TextLanguageModel(*train_es);
  absl::StatusOr<TuningResult> tuned = TuneDecoder(input);
  ASSERT_TRUE(tuned.ok()) << tuned.status();
  EXPECT_EQ(tuned->options,
            "lm_weight=-0.4:-0.5:-5,word_weight=2,jump_width=0,monotone_weight=0");
  dict_writer::PhraseBasedParts parts;
  parts.decoder_options = *DecoderOptionsMessage("en", "es", tuned->options, true);
  parts.language_model = input.language_model;
  auto info = WritePackage("en", "es", input.pairs, {}, tmp_.path(), parts);
  ASSERT_TRUE(info.ok()) << info.status();
  auto en = Load(*info, "en", "es");
  const std::pair<const char*, const char*> cases[] = {
      {"Insert Page Footer", "Insertar pie de p\xC3\xA1gina"},
      {"Delete the page header", "Eliminar la cabecera de p\xC3\xA1gina"},
      {"Change the group", "Cambiar el grupo"},
      // Too little text to know the gender of "informe".
      {"Start a new report", "Comenzar un nueva informe"},
  };
  for (const auto& [source, target] : cases) EXPECT_EQ(Translate(*en, source), target) << source;
}

}  // namespace
}  // namespace lexora::package_builder
