/*
 * Drives DictionaryManager and MergedDictionary over package files built in a temporary directory.
 * The builder functions turn words, phrases, n-grams and models into file bytes, the fixture
 * writes them under the names a DictSpec leads to, and the tests load them and compare texts,
 * result codes and the reported source. Fake engines wrap their input in a tag, so an expected
 * string shows the path taken; managers made without a factory answer from the package alone. An
 * equivalent spec is not read again, so a test that rewrites a file changes the spec, takes a new
 * manager or builds on a failed load.
 */
#include "translating/native_app/dictionary/routing/dictionary_manager.h"

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "absl/strings/ascii.h"
#include "absl/strings/str_join.h"
#include "absl/strings/str_split.h"
#include "base/testing/log_capture.h"
#include "base/testing/temp_dir.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "nlp/glossight/nmt_decoder/legacy_nmt_test_util.h"
#include "nlp/preproc/wpm/wpm_test_model.h"
#include "nlp/prodlm/offline_lm_approx_map.h"
#include "tools/approx_map_writer/approx_map_writer.h"
#include "tools/merged_dict_writer/dict_file_builder.h"
#include "translating/native_app/dictionary/format/merged_dict_test_util.h"
#include "translating/native_app/dictionary/routing/merged_dictionary.h"
#include "translating/native_app/dictionary/routing/sentence_routing.h"
#include "translating/offline/dictionary/dictionary_test_util.h"
#include "translating/offline/rapid_response/stt_rapid_response.pb.h"

namespace translating::native_app::mergeddict {
namespace {

namespace dw = ::lexora::dict_writer;
namespace service = ::translating::offline::service;
using ::testing::HasSubstr;

// A neural translator that writes "<target>(<sentence>)", fails on sentences holding
// "FAIL", and counts its calls per pair.
class FakeRoutes : public SentenceRoutes {
 public:
  // The map is borrowed from the fixture, which outlives the managers the tests create. Keys look
  // like "de-en", so the two legs of a bridged pair are counted apart.
  FakeRoutes(const MergedDictState& state, std::map<std::string, int>* calls)
      : src_(state.src_lang), trg_(state.trg_lang), calls_(calls) {}
  bool HasLegacyNeuralDecoder() const override { return false; }
  bool HasNeuralTranslator() const override { return true; }
  bool IsPbmtSupported() const override { return false; }
  std::optional<std::string> ConvertChinese(std::string_view, int) const override {
    return std::nullopt;
  }
  std::optional<std::string> DebugSentenceAnswer() const override { return std::nullopt; }
  bool TranslateOneSentenceSTT(std::string_view sentence, std::string* before,
                               std::string* after) const override {
    // Returning false passes the sentence on: "hello" is answered here as "stt-en", while "Haus"
    // goes on to TranslateQNMTV2 and comes back as "en(Haus)".
    if (sentence != "hello") return false;
    *before = *after = "stt-" + trg_;
    return true;
  }
  bool FallbackToPBMatch(std::string_view) const override { return false; }
  absl::Status TranslateOneSentencePB(int, std::string_view, std::string*) const override {
    return absl::UnavailableError("none");
  }
  std::string PostprocessPB(std::string_view, std::string_view t) const override {
    return std::string(t);
  }
  absl::Status TranslateQNMTV1(std::span<const std::string_view>, lexora::ThreadPool*,
                               std::vector<std::string>*,
                               std::vector<std::string>*) const override {
    return absl::UnavailableError("none");
  }
  absl::Status TranslateQNMTV2(std::span<const std::string_view> sentences,
                               std::vector<std::string>* before,
                               std::vector<std::string>* after) const override {
    // Counted before the sentences are looked at, so a call that then fails on "FAIL" still adds
    // one. A call with several sentences also adds one.
    ++(*calls_)[src_ + "-" + trg_];
    for (const std::string_view s : sentences) {
      if (s.find("FAIL") != std::string_view::npos) return absl::InternalError("model failed");
      before->push_back(trg_ + "(" + std::string(s) + ")");
    }
    *after = *before;
    return absl::OkStatus();
  }

 private:
  std::string src_, trg_;
  std::map<std::string, int>* calls_;
};

// A minimal package file: its leading Encoding segment carries the build date; a word on
// each side makes the dictionary complete.
std::string PackageFileBytes(const std::string& a, const std::string& b) {
  // WritePackage passes the languages in file-name order, not as source and target. It uses the
  // same contents for all its files, so a test that needs real entries overwrites one of them
  // afterwards.
  dw::DictFileBuilder builder(a, b);
  builder.AddEncoding(testing::ToyLatinEncoding());
  builder.AddWords(kSegSharedWordsLangA, 2, {"ja"});
  builder.AddWords(kSegSharedWordsLangB, 2, {"yes"});
  builder.AddEnd();
  return builder.Finish();
}

class DictionaryManagerTest : public ::testing::Test {
 protected:
  // Writes merged_dict_<l1>_<l2>_25_{both,from_<src>,update}.bin into dir/<l1>_<l2>.
  std::string WritePackage(const std::string& src, const std::string& trg,
                           bool with_update = true) {
    // GetLang1 and GetLang2 put the pair in one order whichever side is the source: zh to en and
    // en to zh both give en_zh. The direction shows only in the name of the from_ file. Spec()
    // derives the directory in the same way, so the two must change together.
    const std::string l1 = GetLang1(src, trg), l2 = GetLang2(src, trg);
    const std::string dir = l1 + "_" + l2;
    const std::string stem = dir + "/merged_dict_" + l1 + "_" + l2 + "_25";
    tmp_.WriteFile(stem + "_both.bin", PackageFileBytes(l1, l2));
    tmp_.WriteFile(stem + "_from_" + src + ".bin", PackageFileBytes(l1, l2));
    if (with_update) tmp_.WriteFile(stem + "_update.bin", PackageFileBytes(l1, l2));
    return tmp_.Path(dir);
  }
  service::DictSpec Spec(const std::string& src, const std::string& trg) {
    service::DictSpec spec;
    spec.set_source_language(src);
    spec.set_target_language(trg);
    spec.set_dictionary_dir(tmp_.Path(GetLang1(src, trg) + "_" + GetLang2(src, trg)));
    return spec;
  }
  RoutesFactory Factory() {
    // The lambda holds this, so a manager must not outlive the fixture. Each dictionary gets a
    // FakeRoutes of its own, and they all count into the one calls_ map.
    return [this](const MergedDictState& state) {
      return std::make_unique<FakeRoutes>(state, &calls_);
    };
  }
  static service::TranslateRequest Request(const std::string& text) {
    service::TranslateRequest request;
    request.set_text(text);
    return request;
  }

  lexora::testing::TempDir tmp_;
  std::map<std::string, int> calls_;
};

TEST_F(DictionaryManagerTest, NamesThePackageFilesOfThePair) {
  service::DictSpec spec = Spec("de", "en");
  spec.set_dictionary_dir("/D");
  // Load is not called here: the paths follow from the spec alone, so /D need not exist. The from
  // file is named after the source language, and the reserved file has an empty path.
  MergedDictionary de_en(spec);
  EXPECT_EQ(de_en.GetPackageFile(kPackageFileBoth)->path(), "/D/merged_dict_de_en_25_both.bin");
  EXPECT_EQ(de_en.GetPackageFile(kPackageFileFrom)->path(), "/D/merged_dict_de_en_25_from_de.bin");
  EXPECT_EQ(de_en.GetPackageFile(kPackageFileReserved)->path(), "");
  EXPECT_EQ(de_en.GetPackageFile(kPackageFileUpdate)->path(), "/D/merged_dict_de_en_25_update.bin");
  spec.set_source_language("en");
  // File names write zh-Hans as plain zh. zh-Hant keeps its full name, as the conversion test
  // further down shows with its en_zh-Hant directory.
  spec.set_target_language("zh-Hans");
  MergedDictionary en_zh(spec);
  EXPECT_EQ(en_zh.GetPackageFile(kPackageFileFrom)->path(), "/D/merged_dict_en_zh_25_from_en.bin");
}

TEST_F(DictionaryManagerTest, DirectPairLoadsAndTranslates) {
  WritePackage("de", "en");
  DictionaryManager manager(Factory());
  // With nothing loaded the manager answers by itself. The translation field is left unset, not
  // set to an empty text.
  EXPECT_EQ(manager.DoTranslate(Request("x")).result(), service::RESULT_ERROR_NOT_READY);
  EXPECT_FALSE(manager.DoTranslate(Request("x")).has_translation());

  ASSERT_EQ(manager.LoadDictionary(Spec("de", "en")), kDictOk);
  EXPECT_TRUE(manager.FullyLoaded());
  EXPECT_TRUE(manager.FullyLoaded("en", "de"));  // pair order does not matter
  EXPECT_FALSE(manager.FullyLoaded("fr", "en"));

  service::TranslateResponse r = manager.DoTranslate(Request("Haus"));
  EXPECT_EQ(r.result(), service::RESULT_SUCCESS);
  EXPECT_EQ(r.translation(), "en(Haus)");
  EXPECT_EQ(r.execution_info().source(), service::SOURCE_TARLIN);
  r = manager.DoTranslate(Request("hello"));
  EXPECT_EQ(r.translation(), "stt-en");
  EXPECT_EQ(r.execution_info().source(), service::SOURCE_STT);

  // The faults that used to come back as successful empty translations.
  r = manager.DoTranslate(Request("FAIL"));
  EXPECT_EQ(r.result(), service::RESULT_ERROR_CORRUPTED);
  EXPECT_EQ(r.translation(), "");
  EXPECT_EQ(r.execution_info().source(), service::SOURCE_TARLIN);
  // The byte 0xFF occurs nowhere in valid UTF-8. The text is refused as a bad argument and the
  // source stays at its default, unlike "FAIL" above, where the neural route ran and is named
  // although it failed.
  r = manager.DoTranslate(Request("\xFF"));
  EXPECT_EQ(r.result(), service::RESULT_ERROR_INVALID_ARGUMENT);
  EXPECT_EQ(r.execution_info().source(), service::SOURCE_DEFAULT);
  // An empty text succeeds with an empty translation, the same text that "FAIL" gave with an
  // error. Callers must tell the two apart by result().
  r = manager.DoTranslate(Request(""));
  EXPECT_EQ(r.result(), service::RESULT_SUCCESS);
  EXPECT_EQ(r.translation(), "");

  EXPECT_EQ(manager.UnloadDictionary(), kDictOk);
  EXPECT_FALSE(manager.FullyLoaded());
  EXPECT_EQ(manager.DoTranslate(Request("x")).result(), service::RESULT_ERROR_NOT_READY);
}

TEST_F(DictionaryManagerTest, EquivalentSpecKeepsTheLoadedDictionary) {
  const std::string dir = WritePackage("de", "en");
  DictionaryManager manager(Factory());
  ASSERT_EQ(manager.LoadDictionary(Spec("de", "en")), kDictOk);
  // Fields 1 to 6 decide: a reload with other rule paths and checksums reads no file, so
  // it succeeds even with the files gone.
  std::filesystem::remove_all(dir);
  service::DictSpec again = Spec("de", "en");
  again.set_stt_rapid_response_rules_path("/elsewhere");
  (*again.mutable_package_checksums())["merged_dict_de_en_25_both.bin"] = std::string(64, '0');
  // If the spec did not count as equivalent, this load would drop the held dictionary and then
  // fail on the missing files.
  EXPECT_EQ(manager.LoadDictionary(again), kDictOk);
  EXPECT_TRUE(manager.FullyLoaded());
  EXPECT_EQ(manager.DoTranslate(Request("a")).translation(), "en(a)");
}

TEST_F(DictionaryManagerTest, LoadFailures) {
  // Only the update file is left out, so the logged path has to name exactly that file.
  WritePackage("de", "en", /*with_update=*/false);
  DictionaryManager manager(Factory());
  {
    lexora::testing::ScopedLogCapture logs;
    EXPECT_EQ(manager.LoadDictionary(Spec("de", "en")), kDictErrFileMissing);
    EXPECT_THAT(logs.messages(), ::testing::Contains(HasSubstr(
                                     "Failed to load a new file: " +
                                     Spec("de", "en").dictionary_dir() +
                                     "/merged_dict_de_en_25_update.bin")));
  }
  EXPECT_FALSE(manager.FullyLoaded());
  // With an offline-dictionary package present every package file is optional.
  service::DictSpec optional = Spec("de", "en");
  // It is enough that package_5 is set: /none holds no dictionary, yet the load succeeds with the
  // update file still absent.
  optional.mutable_packages()->mutable_package_5()->set_directory_path("/none");
  EXPECT_EQ(manager.LoadDictionary(optional), kDictOk);

  // A file that fails its checksum keeps no bytes: once mended, the next load reads and
  // tests it again instead of reusing what failed.
  service::DictSpec checked = Spec("de", "en");
  // The manager still holds the dictionary loaded for `optional`, and checksums take no part in
  // the comparison. Without this key the spec would count as equivalent, and LoadDictionary would
  // return kDictOk without reading the corrupted file.
  checked.set_extra_key_1("checked");
  // These are the good bytes. The checksum is taken from them and stored under the bare file name,
  // so the "corrupted" contents written next cannot match it.
  const std::string both = PackageFileBytes("de", "en");
  (*checked.mutable_package_checksums())["merged_dict_de_en_25_both.bin"] =
      DictionaryUtil::GetSHA256Checksum(
          std::span(reinterpret_cast<const uint8_t*>(both.data()), both.size()));
  checked.mutable_packages()->mutable_package_5()->set_directory_path("/none");
  tmp_.WriteFile("de_en/merged_dict_de_en_25_both.bin", "corrupted");
  // Used beside the manager because the manager drops a dictionary that fails. This object
  // outlives its failure, so the test can look at the emptied file and then call Load on the same
  // object again.
  MergedDictionary dictionary(checked);
  EXPECT_EQ(dictionary.Load(), kDictErrBadData);
  EXPECT_TRUE(dictionary.GetPackageFile(kPackageFileBoth)->IsEmpty());
  EXPECT_EQ(manager.LoadDictionary(checked), kDictErrBadData);
  EXPECT_FALSE(manager.FullyLoaded());
  tmp_.WriteFile("de_en/merged_dict_de_en_25_both.bin", both);
  EXPECT_EQ(dictionary.Load(), kDictOk);
  EXPECT_EQ(dictionary.GetBuildDateCarefully(), 20231015u);
  // The failure above emptied the manager's slot, so the same spec is built from the mended file
  // this time.
  EXPECT_EQ(manager.LoadDictionary(checked), kDictOk);

  // Bytes that do not bind fail the cross-check.
  tmp_.WriteFile("de_en/merged_dict_de_en_25_from_de.bin", "not a dictionary file");
  // This spec carries no checksums, so the bad bytes get as far as binding. The new key again
  // stops the manager from keeping the dictionary it has just loaded.
  service::DictSpec bad = Spec("de", "en");
  bad.set_extra_key_1("bad");
  bad.mutable_packages()->mutable_package_5()->set_directory_path("/none");
  EXPECT_EQ(manager.LoadDictionary(bad), kDictErrBadData);
  EXPECT_FALSE(manager.FullyLoaded());
}

TEST_F(DictionaryManagerTest, BridgedPairTranslatesInTwoLegs) {
  WritePackage("de", "en");
  WritePackage("en", "fr");
  DictionaryManager manager(Factory());
  ASSERT_EQ(manager.LoadDictionaryBridged(Spec("de", "en"), Spec("en", "fr")), kDictOk);
  EXPECT_TRUE(manager.FullyLoaded("de", "fr"));
  // The first leg accepts de, so the answer depends on the second leg, whose target is fr and not
  // it.
  EXPECT_FALSE(manager.FullyLoaded("de", "it"));

  service::TranslateRequest request = Request("Haus");
  request.set_return_lexicon(true);
  request.set_return_transliteration(true);
  // The first leg turns "Haus" into "en(Haus)" and the second wraps that text once more. The
  // lexicon is asked for but switched off on both legs. The source transliteration is copied from
  // the first leg whenever it is requested, so the field is present even if that leg had no text
  // for it.
  const service::TranslateResponse r = manager.DoTranslate(request);
  EXPECT_EQ(r.result(), service::RESULT_SUCCESS);
  EXPECT_EQ(r.translation(), "fr(en(Haus))");
  EXPECT_FALSE(r.has_lexicon());
  EXPECT_TRUE(r.has_source_transliteration());

  // A failed first leg is the answer: the second leg never sees its empty output.
  calls_.clear();
  const service::TranslateResponse failed = manager.DoTranslate(Request("FAIL"));
  EXPECT_EQ(failed.result(), service::RESULT_ERROR_CORRUPTED);
  // The failing call is counted for the first leg. Reading "en-fr" through operator[] creates the
  // missing entry with 0, so no call and no entry look the same.
  EXPECT_EQ(calls_["de-en"], 1);
  EXPECT_EQ(calls_["en-fr"], 0);
  // 0xC3 opens a two-byte UTF-8 character, and its second byte is absent here. The first leg
  // refuses the text, so the count for the second leg stays at 0.
  EXPECT_EQ(manager.DoTranslate(Request("\xC3")).result(),
            service::RESULT_ERROR_INVALID_ARGUMENT);
  EXPECT_EQ(calls_["en-fr"], 0);

  // List form: both legs, in input order.
  std::vector<std::string> outputs;
  const std::vector<std::string_view> inputs = {"a", "b"};
  // Null outputs are accepted here because an empty list returns before outputs is checked. With
  // one input the same call would stop the process.
  EXPECT_TRUE(manager.DoTranslate({}, nullptr, 1, nullptr));
  ASSERT_TRUE(manager.DoTranslate(inputs, nullptr, 1, &outputs));
  EXPECT_EQ(outputs, (std::vector<std::string>{"fr(en(a))", "fr(en(b))"}));
}

TEST_F(DictionaryManagerTest, FailedBridgedReloadLeavesNothingToTranslate) {
  WritePackage("de", "en");
  WritePackage("en", "fr");
  DictionaryManager manager(Factory());
  ASSERT_EQ(manager.LoadDictionaryBridged(Spec("de", "en"), Spec("en", "fr")), kDictOk);
  // The second leg of the reload has no package: its slot is emptied, so the manager must
  // not stay marked loaded over it.
  EXPECT_EQ(manager.LoadDictionaryBridged(Spec("de", "en"), Spec("en", "it")),
            kDictErrFileMissing);
  EXPECT_FALSE(manager.FullyLoaded());
  // Slot 0 still holds the de-en dictionary, which the reload kept as equivalent. It must not
  // answer alone, since its English text would pass for the bridged translation.
  EXPECT_EQ(manager.DoTranslate(Request("Haus")).result(), service::RESULT_ERROR_NOT_READY);
  std::vector<std::string> outputs;
  const std::vector<std::string_view> inputs = {"a"};
  EXPECT_FALSE(manager.DoTranslate(inputs, nullptr, 1, &outputs));
  // A first leg that fails stops there.
  EXPECT_EQ(manager.LoadDictionaryBridged(Spec("it", "en"), Spec("en", "fr")),
            kDictErrFileMissing);
  EXPECT_FALSE(manager.FullyLoaded());
}

TEST_F(DictionaryManagerTest, PackageWithoutEnginesAnswersNotReady) {
  WritePackage("de", "en");
  DictionaryManager manager;  // the package's own routes: nothing but the rule files
  // Loading needs the files but no engine, so it succeeds, and then no route can take "Haus". A
  // loaded manager can therefore still answer not ready for a given text.
  ASSERT_EQ(manager.LoadDictionary(Spec("de", "en")), kDictOk);
  EXPECT_EQ(manager.DoTranslate(Request("Haus")).result(), service::RESULT_ERROR_NOT_READY);
}

TEST_F(DictionaryManagerTest, ShortTextRulesAnswerOnAPackageWithoutEngines) {
  WritePackage("de", "en");
  translating::offline::STTRapidResponseRules rules;
  auto* rule = rules.add_rules();
  // The key is in lower case because the text is brought to that form before the lookup: "Guten
  // Morgen" is searched as "guten morgen".
  rule->set_source("guten morgen");
  rule->set_target("good morning");
  const std::string path = tmp_.WriteFile("stt.pb", rules.SerializeAsString());
  service::DictSpec spec = Spec("de", "en");
  spec.set_stt_rapid_response_rules_path(path);
  DictionaryManager manager;
  ASSERT_EQ(manager.LoadDictionary(spec), kDictOk);
  const service::TranslateResponse r = manager.DoTranslate(Request("Guten Morgen"));
  EXPECT_EQ(r.result(), service::RESULT_SUCCESS);
  // Post-processed for English: the capitalised source capitalises the answer.
  EXPECT_EQ(r.translation(), "Good morning");
  EXPECT_EQ(r.execution_info().source(), service::SOURCE_STT);
}

// Short-text answers pass the target language's post-processor on their way out; a target
// whose language is unknown gets the answer byte for byte.
TEST_F(DictionaryManagerTest, ShortTextAnswersArePostProcessedForTheTarget) {
  struct Case {
    const char* target;
    const char* answer;
    const char* expected;
  };
  // The English row loses the space before the question mark and gains a capital, because the text
  // "Wie geht es" starts with one. The Chinese row gets full-width marks and loses its spaces. The
  // last row keeps even its double space, which shows that no clean-up ran.
  const Case kCases[] = {
      {"en", "how are you ?", "How are you?"},
      {"zh", "你好 , 世界 . ( OK )", "你好，世界。（OK）"},
      {"und", "how  are you ?", "how  are you ?"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.target);
    WritePackage("de", c.target);
    translating::offline::STTRapidResponseRules rules;
    auto* rule = rules.add_rules();
    rule->set_source("wie geht es");
    rule->set_target(c.answer);
    service::DictSpec spec = Spec("de", c.target);
    // The target is part of the file name, so each case has a rule file of its own and cannot pick
    // up the answer of the case before.
    spec.set_stt_rapid_response_rules_path(
        tmp_.WriteFile(std::string("stt_") + c.target + ".pb", rules.SerializeAsString()));
    DictionaryManager manager;
    ASSERT_EQ(manager.LoadDictionary(spec), kDictOk);
    const service::TranslateResponse r = manager.DoTranslate(Request("Wie geht es"));
    EXPECT_EQ(r.result(), service::RESULT_SUCCESS);
    EXPECT_EQ(r.translation(), c.expected);
    EXPECT_EQ(r.execution_info().source(), service::SOURCE_STT);
  }
}

// Rule keys are written in the match form, which keeps U+00DF (its case folding to "ss"
// is a full folding only) and folds U+0130 to a plain "i".
TEST_F(DictionaryManagerTest, ShortTextRulesMatchInTheMatchForm) {
  WritePackage("de", "en");
  translating::offline::STTRapidResponseRules rules;
  auto* street = rules.add_rules();
  // The literal is split before the "e" because a hex escape takes in as many hex digits as
  // follow: "\x9Fe" would be read as one escape with the value 0x9FE. "\xB0stanbul" below needs no
  // split, since "s" is not a hex digit.
  street->set_source("stra\xC3\x9F" "e");
  street->set_target("street");
  auto* city = rules.add_rules();
  city->set_source("istanbul");
  city->set_target("Istanbul");
  service::DictSpec spec = Spec("de", "en");
  spec.set_stt_rapid_response_rules_path(tmp_.WriteFile("stt.pb", rules.SerializeAsString()));
  DictionaryManager manager;
  ASSERT_EQ(manager.LoadDictionary(spec), kDictOk);
  // Both spellings of the street come down to the key with U+00DF: the first keeps that letter,
  // and the second has its capital U+1E9E, which folds to it. The third text starts with U+0130
  // and becomes "istanbul". The rule says "street", but the answer is "Street" because both texts
  // start with a capital.
  for (const auto& [text, translation] : std::vector<std::pair<std::string, std::string>>{
           {"Stra\xC3\x9F" "e", "Street"},
           {"STRA\xE1\xBA\x9E" "E", "Street"},  // U+1E9E
           {"\xC4\xB0stanbul", "Istanbul"}}) {
    const service::TranslateResponse r = manager.DoTranslate(Request(text));
    EXPECT_EQ(r.result(), service::RESULT_SUCCESS) << text;
    EXPECT_EQ(r.translation(), translation) << text;
    EXPECT_EQ(r.execution_info().source(), service::SOURCE_STT) << text;
  }
  EXPECT_NE(manager.DoTranslate(Request("STRASSE")).translation(), "street");
}

// A package whose "bank" leads to a Phrases record with two parts of speech.
std::string LexiconPackageFile() {
  dw::DictFileBuilder builder("de", "en");
  builder.AddEncoding(testing::ToyLatinEncoding());
  std::vector<uint32_t> a, b;
  const auto words_a = builder.AddWords(kSegSharedWordsLangA, 2, {"bank"}, {}, &a);
  // AddWords gives back the numbers in the order of its list: b[0] is "bank", b[1] "river", b[2]
  // "shore", and b[3] and b[4] are the noun and verb markers. The phrase options below refer to
  // words by these numbers, so reordering the list changes what they say.
  const auto words_b = builder.AddWords(kSegSharedWordsLangB, 2,
                                        {"bank", "river", "shore", "_pos_noun_", "_pos_verb_"},
                                        {}, &b);
  dw::Widths pw;
  pw.w[1] = 8;
  pw.w[3] = 8;
  pw.w[4] = 3;
  // In an option the 0 separates the words of the phrase from its part-of-speech markers. An
  // option may carry several markers and is then listed under each of them.
  dw::PhraseRecord plain;  // [river bank, 0, noun, verb], then [shore, 0, noun]
  plain.options = {dw::PhraseOption{0, {b[1], b[0], 0, b[3], b[4]}},
                   dw::PhraseOption{8, {b[2], 0, b[3]}}};
  // Phrase records are numbered on from side B's last word, hence nextnum. The translation of the
  // source word can then point at phrases.firstnum in the same way as it would point at a word.
  const auto phrases = builder.AddPhrases(kSegPhrasesLangB, words_b.nextnum, {plain}, pw, {});
  builder.AddTranslates(kSegTranslatesLangA, 2, {dw::TranslationValue(phrases.firstnum, 0)}, 23,
                        9, {words_a, words_b});
  builder.AddEnd();
  return builder.Finish();
}

TEST_F(DictionaryManagerTest, LexiconOfAOneWordText) {
  WritePackage("de", "en");
  // This must come after WritePackage, which writes its own file under the same name.
  tmp_.WriteFile("de_en/merged_dict_de_en_25_both.bin", LexiconPackageFile());
  DictionaryManager manager(Factory());
  ASSERT_EQ(manager.LoadDictionary(Spec("de", "en")), kDictOk);
  EXPECT_TRUE(manager.FullyLoaded("", ""));
  service::TranslateRequest request = Request("bank");
  request.set_return_lexicon(true);
  const service::TranslateResponse r = manager.DoTranslate(request);
  // Items are grouped by part of speech across the options. The noun item takes "river bank" from
  // the first option and "shore" from the second; the verb item takes only "river bank", whose
  // option has both markers.
  ASSERT_EQ(r.lexicon().items_size(), 2);
  EXPECT_EQ(r.lexicon().items(0).part_of_speech(), "noun");
  EXPECT_THAT(r.lexicon().items(0).translations(), ::testing::ElementsAre("river bank", "shore"));
  EXPECT_EQ(r.lexicon().items(1).part_of_speech(), "verb");
  EXPECT_THAT(r.lexicon().items(1).translations(), ::testing::ElementsAre("river bank"));
  // A text with a space gets none, and the field stays unset.
  request.set_text("bank bank");
  EXPECT_FALSE(manager.DoTranslate(request).has_lexicon());
}

// A package of source side A whose source words answer as whole inputs: each pair maps
// one source word to one target word with the whole-input cost; "guten morgen" answers
// through an n-gram node.
std::string SingleTermPackageFile(const std::string& a, const std::string& b,
                                  const std::vector<std::pair<std::string, std::string>>& terms) {
  dw::DictFileBuilder builder(a, b);
  builder.AddEncoding(testing::ToyLatinEncoding());
  // These words are in the package whatever terms holds: "guten" followed by "morgen" is the
  // n-gram entry, and "hello" is its answer.
  std::vector<std::string> source = {"guten", "morgen"}, target = {"hello"};
  for (const auto& [s, t] : terms) {
    source.push_back(s);
    target.push_back(t);
  }
  // The lookups search each run of same-length words in the encoding's order (by letter,
  // case aside).
  const auto by_letter = [](const std::string& x, const std::string& y) {
    return absl::AsciiStrToLower(x) < absl::AsciiStrToLower(y);
  };
  std::sort(source.begin(), source.end(), by_letter);
  std::sort(target.begin(), target.end(), by_letter);
  // The numbers come back in the sorted order, which no longer matches the order of terms. The
  // `number` helper below therefore finds a word's number through its place in the sorted list.
  std::vector<uint32_t> sn, tn;
  const auto words_a = builder.AddWords(kSegSharedWordsLangA, 2, source, {}, &sn);
  const auto words_b = builder.AddWords(kSegSharedWordsLangB, 2, target, {}, &tn);
  auto number = [](const std::vector<std::string>& words, const std::vector<uint32_t>& numbers,
                   const std::string& w) {
    // The word has to be in the list: for one that is absent, find returns end() and the index
    // would lie past the numbers.
    return numbers[std::find(words.begin(), words.end(), w) - words.begin()];
  };
  dw::Widths nw;
  nw.w[0] = 8;
  nw.w[1] = 23;
  nw.w[2] = 9;
  std::vector<uint32_t> nodes;
  // The node says that "morgen", coming after the word that leads here, gives "hello" at the
  // whole-input cost. Nodes are numbered on from side B's words, and the number of this one comes
  // back in nodes[0].
  builder.AddNgrams(kSegNgramsLangB, words_b.nextnum,
                    {dw::NgramNode{0, {{number(source, sn, "morgen"),
                                        dw::TranslationValue(number(target, tn, "hello"),
                                                             kWholeInputCost)}}}},
                    nw, {words_b, {}}, &nodes);
  // There is one value for each source word. Numbers start at 2, so word n has index n - 2.
  // "morgen" stays at 0 unless terms names it, since it counts only as the second word under the
  // node.
  std::vector<uint32_t> values(words_a.nextnum - 2, 0);
  // "guten" leads to the node, not to a word, and does so at cost 0. On its own it is therefore no
  // answer, as the test below checks.
  values[number(source, sn, "guten") - 2] = dw::TranslationValue(nodes[0], 0);
  for (const auto& [s, t] : terms) {
    values[number(source, sn, s) - 2] =
        dw::TranslationValue(number(target, tn, t), kWholeInputCost);
  }
  builder.AddTranslates(kSegTranslatesLangA, 2, values, 23, 9, {words_a, words_b});
  builder.AddEnd();
  return builder.Finish();
}

TEST_F(DictionaryManagerTest, SingleTermEntriesAnswerOnAPackageWithoutEngines) {
  WritePackage("de", "en");
  tmp_.WriteFile("de_en/merged_dict_de_en_25_both.bin",
                 SingleTermPackageFile("de", "en", {{"haus", "house"}}));
  DictionaryManager manager;
  ASSERT_EQ(manager.LoadDictionary(Spec("de", "en")), kDictOk);
  // The entry is stored as "haus" to "house", and the capital of "Haus" carries over to the
  // answer. "guten morgen" is written in lower case, so "hello" comes out as stored.
  for (const auto& [text, translation] : std::vector<std::pair<std::string, std::string>>{
           {"Haus", "House"}, {"guten morgen", "hello"}}) {
    const service::TranslateResponse r = manager.DoTranslate(Request(text));
    EXPECT_EQ(r.result(), service::RESULT_SUCCESS) << text;
    EXPECT_EQ(r.translation(), translation) << text;
    EXPECT_EQ(r.execution_info().source(), service::SOURCE_STT) << text;
  }
  // A part of the text carrying the whole-input cost is no answer for the text.
  EXPECT_EQ(manager.DoTranslate(Request("haus haus")).result(), service::RESULT_ERROR_NOT_READY);
  EXPECT_EQ(manager.DoTranslate(Request("guten")).result(), service::RESULT_ERROR_NOT_READY);
  std::vector<std::string> outputs;
  const std::vector<std::string_view> inputs = {"guten morgen", "haus"};
  // The list form uses the same entries. Lower-case "haus" gives "house" here, where "Haus" gave
  // "House" above.
  ASSERT_TRUE(manager.DoTranslate(inputs, nullptr, 1, &outputs));
  EXPECT_EQ(outputs, (std::vector<std::string>{"hello", "house"}));
}

// The single-term package with a writer-made language-model segment placed first, so that
// its body starts 8-aligned in the mapped file.
std::string PackageWithLanguageModel(std::string_view lm, uint8_t minor) {
  dw::DictFileBuilder builder("de", "en");
  // The version is 256 times the major number plus the minor one. With major 1, minor 1 gives 257,
  // which loads, and minor 2 gives the 258 that the test below expects to be refused.
  builder.AddBody(kSegTargetLangModelLangB, 32, lm, 1, minor);
  builder.AddEncoding(testing::ToyLatinEncoding());
  // No sorting is needed for these lists: the source words all differ in length, so each is a run
  // of its own, and "hello" already comes before "house". A word added here has to keep that
  // order.
  std::vector<std::string> source = {"guten", "morgen", "haus"}, target = {"hello", "house"};
  std::vector<uint32_t> sn, tn;
  const auto words_a = builder.AddWords(kSegSharedWordsLangA, 2, source, {}, &sn);
  const auto words_b = builder.AddWords(kSegSharedWordsLangB, 2, target, {}, &tn);
  std::vector<uint32_t> values(words_a.nextnum - 2, 0);
  // By their places in the lists, sn[2] is "haus" and tn[1] is "house". The other source words
  // keep the value 0 and have no answer.
  values[sn[2] - 2] = dw::TranslationValue(tn[1], kWholeInputCost);
  builder.AddTranslates(kSegTranslatesLangA, 2, values, 23, 9, {words_a, words_b});
  builder.AddEnd();
  return builder.Finish();
}

TEST_F(DictionaryManagerTest, PackageWithALanguageModelLoads) {
  // Keys of one, two and three ids are used, so the lookup below is tried at each of these lengths
  // against a known score.
  const std::map<std::vector<uint32_t>, float> ngrams = {
      {{3}, 1.0f}, {{2, 3}, 2.0f}, {{1, 2, 3}, 3.0f}, {{5}, 4.0f}};
  lexora::approx_writer::LanguageModelOptions options;
  options.padding_factor = 8;
  options.map.direction = 1;
  std::optional<std::string> lm = lexora::approx_writer::WriteLanguageModel(ngrams, options);
  ASSERT_TRUE(lm.has_value());
  WritePackage("de", "en");
  tmp_.WriteFile("de_en/merged_dict_de_en_25_both.bin", PackageWithLanguageModel(*lm, 1));
  {
    MergedDictionary dictionary(Spec("de", "en"));
    ASSERT_EQ(dictionary.Load(), kDictOk);
    // The manager does not hand out its dictionaries, so the model is reached through a
    // MergedDictionary opened directly on the same package.
    const OfflineLMApproxMap* model = dictionary.state().lm.get();
    ASSERT_NE(model, nullptr);
    for (const auto& [key, score] : ngrams) {
      int nfound = 0;
      float got = -1;
      ASSERT_TRUE(model->LookupWithBackoff(key.data(), static_cast<int>(key.size()), &nfound, &got));
      // A count equal to the key's length means that the whole n-gram was found and the lookup did
      // not back off to a shorter one. The score starts at -1, a value that none of the n-grams
      // has.
      EXPECT_EQ(nfound, static_cast<int>(key.size()));
      // Within a bin of the writer's quantization (default maximum 100).
      EXPECT_NEAR(got, score,
                  100.0f / ((1u << lexora::approx_writer::kLanguageModelScoreBits) - 1));
    }
  }
  DictionaryManager manager;
  ASSERT_EQ(manager.LoadDictionary(Spec("de", "en")), kDictOk);
  service::TranslateResponse r = manager.DoTranslate(Request("Haus"));
  EXPECT_EQ(r.translation(), "House");
  EXPECT_EQ(r.execution_info().source(), service::SOURCE_STT);
  // The phrase-based route needs the decoder.
  EXPECT_EQ(manager.DoTranslate(Request("haus haus")).result(), service::RESULT_ERROR_NOT_READY);

  // One field of the metadata is changed and the n-grams stay the same, so a refusal can only come
  // from the name of the fingerprinting function.
  lexora::approx_writer::LMMetadataFields other = options.metadata;
  other.fingerprinting_function = "Other";
  lexora::approx_writer::LanguageModelOptions other_options = options;
  other_options.metadata = other;
  std::optional<std::string> other_lm = lexora::approx_writer::WriteLanguageModel(ngrams, other_options);
  ASSERT_TRUE(other_lm.has_value());
  struct Case {
    std::string name;
    std::string package;
    std::string message;
  };
  // The cases fail at different checks: the version given with the segment, the metadata inside
  // the model, and the model's data, which is cut short by 40 bytes. Each has its own message, so
  // the expected text tells which check refused the package.
  for (const Case& c : std::vector<Case>{
           {"version 258", PackageWithLanguageModel(*lm, 2), "Invalid trg lm version number."},
           {"fingerprint", PackageWithLanguageModel(*other_lm, 1),
            "FAIL lm fingerprinting function not OK."},
           {"truncated", PackageWithLanguageModel(lm->substr(0, lm->size() - 40), 1),
            "FAIL lm data not OK."}}) {
    SCOPED_TRACE(c.name);
    tmp_.WriteFile("de_en/merged_dict_de_en_25_both.bin", c.package);
    service::DictSpec spec = Spec("de", "en");
    spec.set_extra_key_1(c.name);
    lexora::testing::ScopedLogCapture logs;
    // A new manager starts with empty slots, so the package just written is read and not passed
    // over for a dictionary loaded earlier.
    DictionaryManager failing;
    EXPECT_NE(failing.LoadDictionary(spec), kDictOk);
    // Both lines must be logged: the reason of the single check and the general line for the
    // model. Contains with a plain string compares the whole message, so a change of wording in
    // either one breaks the test.
    EXPECT_THAT(logs.messages(), ::testing::Contains(c.message));
    EXPECT_THAT(logs.messages(), ::testing::Contains("LM check failed."));
  }
}

TEST_F(DictionaryManagerTest, SingleTermEntriesAnswerBothLegsOfABridgedPair) {
  WritePackage("de", "en");
  WritePackage("en", "fr");
  tmp_.WriteFile("de_en/merged_dict_de_en_25_both.bin",
                 SingleTermPackageFile("de", "en", {{"haus", "house"}}));
  // The source words of this file are "guten", "morgen" and "house". "hello" stands on its French
  // side only, which is why the first leg's answer "hello" finds nothing here.
  tmp_.WriteFile("en_fr/merged_dict_en_fr_25_both.bin",
                 SingleTermPackageFile("en", "fr", {{"house", "maison"}}));
  DictionaryManager manager;
  ASSERT_EQ(manager.LoadDictionaryBridged(Spec("de", "en"), Spec("en", "fr")), kDictOk);
  // The first leg matches "haus" and answers "House", since the text is capitalised. The second
  // leg matches that against its entry "house" and capitalises "maison" in turn.
  const service::TranslateResponse r = manager.DoTranslate(Request("Haus"));
  EXPECT_EQ(r.result(), service::RESULT_SUCCESS);
  EXPECT_EQ(r.translation(), "Maison");
  EXPECT_EQ(r.execution_info().source(), service::SOURCE_STT);
  // The second leg has no answer for the first leg's "hello".
  EXPECT_EQ(manager.DoTranslate(Request("guten morgen")).result(),
            service::RESULT_ERROR_NOT_READY);
}


TEST_F(DictionaryManagerTest, ATextOfTwoSentencesIsAnsweredSentenceBySentence) {
  WritePackage("de", "en");
  // The entries include the closing marks because a sentence is looked up together with its
  // punctuation. "Haus. Katze?" is cut into "Haus." and "Katze?", each part matches an entry
  // whatever its case, and the answers are joined with a space.
  tmp_.WriteFile("de_en/merged_dict_de_en_25_both.bin",
                 SingleTermPackageFile("de", "en", {{"haus.", "House."}, {"katze?", "Cat?"}}));
  DictionaryManager manager;
  ASSERT_EQ(manager.LoadDictionary(Spec("de", "en")), kDictOk);
  service::TranslateRequest request = Request("Haus. Katze?");
  // The fixture's Request() does not set this, whereas AppTranslateRequest does.
  request.set_split_sentences(true);
  const service::TranslateResponse r = manager.DoTranslate(request);
  EXPECT_EQ(r.result(), service::RESULT_SUCCESS);
  EXPECT_EQ(r.translation(), "House. Cat?");
  // The source reports that the text had several sentences, not which route answered them. Both
  // were answered by word entries, which for a single sentence would give SOURCE_STT.
  EXPECT_EQ(r.execution_info().source(), service::SOURCE_MULTIPLE_SENTENCES);
}

// A package file of English (one-byte encoding, the first) and Chinese (two-byte encoding
// of the block U+4E00..U+4EFF, the second): each pair maps a word of `source_side` (0
// English, 1 Chinese) to a word of the other side with the whole-input cost.
std::string ChinesePackageFile(int source_side, const std::string& chinese,
                               const std::vector<std::pair<std::string, std::string>>& terms) {
  const dw::EncodingTables latin = testing::ToyLatinEncoding();
  const dw::EncodingTables han = dw::TwoByteEncoding({{0x4E, 0x10}});
  dw::DictFileBuilder builder("en", chinese);
  builder.AddEncoding(latin);
  builder.AddEncoding(han);
  std::vector<std::string> source, target;
  for (const auto& [s, t] : terms) {
    std::string es, et;
    // Words are stored in the bytes of their own side's encoding, so the direction decides which
    // table encodes the source and which the target. A character that the table lacks is reported
    // as a test failure, but the build goes on.
    EXPECT_TRUE(dw::EncodeWord(source_side == 0 ? latin : han, s, &es)) << s;
    EXPECT_TRUE(dw::EncodeWord(source_side == 0 ? han : latin, t, &et)) << t;
    source.push_back(es);
    target.push_back(et);
  }
  std::vector<uint32_t> sn, tn;
  // English is the builder's first language and so is side A, which makes Chinese side B. With
  // source_side 1 the word segments trade places here, and the translations go to side B's segment
  // below. Both choices must agree, or the values would be attached to the wrong words.
  const uint16_t source_words = source_side == 0 ? kSegSharedWordsLangA : kSegSharedWordsLangB;
  const uint16_t target_words = source_side == 0 ? kSegSharedWordsLangB : kSegSharedWordsLangA;
  // The words go in as terms lists them, without sorting. The callers pass one pair each; with
  // more, words of the same length would have to be given in the encoding's order for the lookups
  // to find them.
  const auto words_s = builder.AddWords(source_words, 2, source, {}, &sn);
  const auto words_t = builder.AddWords(target_words, 2, target, {}, &tn);
  std::vector<uint32_t> values(words_s.nextnum - 2, 0);
  for (size_t i = 0; i < terms.size(); ++i) {
    values[sn[i] - 2] = dw::TranslationValue(tn[i], kWholeInputCost);
  }
  builder.AddTranslates(source_side == 0 ? kSegTranslatesLangA : kSegTranslatesLangB, 2, values,
                        23, 9, {words_s, words_t});
  builder.AddEnd();
  return builder.Finish();
}

// The routes of the loaded state, with a neural translator stood in for a package that has
// none: the debug sentence is answered only where a neural model is.
class WithNeuralStandIn : public SentenceRoutes {
 public:
  // The real routes are built from the same state and owned here. Every method passes its call on
  // except HasNeuralTranslator and TranslateQNMTV2, so rules, dictionary lookups and
  // post-processing behave as loaded. A method added to SentenceRoutes should be passed on too.
  explicit WithNeuralStandIn(const MergedDictState& state) : real_(MakeStateRoutes(state)) {}
  bool HasLegacyNeuralDecoder() const override { return real_->HasLegacyNeuralDecoder(); }
  bool HasNeuralTranslator() const override { return true; }
  bool IsPbmtSupported() const override { return real_->IsPbmtSupported(); }
  std::optional<std::string> ConvertChinese(std::string_view t, int d) const override {
    return real_->ConvertChinese(t, d);
  }
  std::optional<std::string> DebugSentenceAnswer() const override {
    return real_->DebugSentenceAnswer();
  }
  bool TranslateOneSentenceSTT(std::string_view sentence, std::string* before,
                               std::string* after) const override {
    return real_->TranslateOneSentenceSTT(sentence, before, after);
  }
  bool FallbackToPBMatch(std::string_view s) const override { return real_->FallbackToPBMatch(s); }
  absl::Status TranslateOneSentencePB(int d, std::string_view s, std::string* o) const override {
    return real_->TranslateOneSentencePB(d, s, o);
  }
  std::string PostprocessPB(std::string_view s, std::string_view t) const override {
    return real_->PostprocessPB(s, t);
  }
  absl::Status TranslateQNMTV1(std::span<const std::string_view> s, lexora::ThreadPool* p,
                               std::vector<std::string>* b,
                               std::vector<std::string>* a) const override {
    return real_->TranslateQNMTV1(s, p, b, a);
  }
  absl::Status TranslateQNMTV2(std::span<const std::string_view> sentences,
                               std::vector<std::string>* before,
                               std::vector<std::string>* after) const override {
    // The "nmt(...)" wrapper marks a text that no earlier route answered, so the test can tell it
    // from an answer out of the file.
    for (const std::string_view s : sentences) before->push_back("nmt(" + std::string(s) + ")");
    *after = *before;
    return absl::OkStatus();
  }

 private:
  std::unique_ptr<SentenceRoutes> real_;
};

TEST_F(DictionaryManagerTest, OfflineDictionaryAnswersFromItsFile) {
  namespace dict = ::translating::offline::dictionary;
  const std::string merged_dir = WritePackage("de", "en");
  dict::testing::DictionaryImage image;
  image.x_lang_code = "en";  // the file's x is the pair's target: served through y_to_x
  image.y_lang_code = "de";
  image.build_date = "2024-05-17";
  // The short-text answer is looked up by the text's match form, the lexicon by the text.
  image.y_to_x = {{"Haus", {{"house", 1}, {"House!", 21}, {"home", 1}, {"to house", 2}}},
                  {"haus", {{"House!", 21}}}};
  image.x_to_y = {{"house", {{"Haus", 1}}}};
  tmp_.WriteFile("offline/dictionary.bin", dict::testing::WriteDictionaryImage(image));
  service::DictSpec spec = Spec("de", "en");
  // The files are found through the packages here: package_1 names the directory with the merged
  // files and package_5 the one with dictionary.bin. Spec() has filled in dictionary_dir, so it is
  // cleared to leave the packages as the only place named.
  spec.clear_dictionary_dir();
  spec.mutable_packages()->mutable_package_1()->set_directory_path(merged_dir);
  spec.mutable_packages()->mutable_package_5()->set_directory_path(tmp_.Path("offline"));
  DictionaryManager manager(
      [](const MergedDictState& state) { return std::make_unique<WithNeuralStandIn>(state); });
  ASSERT_EQ(manager.LoadDictionary(spec), kDictOk);

  service::TranslateRequest request = Request("Haus");
  request.set_return_lexicon(true);
  const service::TranslateResponse r = manager.DoTranslate(request);
  EXPECT_EQ(r.result(), service::RESULT_SUCCESS);
  EXPECT_EQ(r.translation(), "House!");
  EXPECT_EQ(r.execution_info().source(), service::SOURCE_STT);
  std::map<std::string, std::vector<std::string>> lexicon;
  // Collected into a map because the order of the items is not part of the check. The order of the
  // translations within an item is.
  for (const auto& item : r.lexicon().items()) {
    lexicon[item.part_of_speech()].assign(item.translations().begin(), item.translations().end());
  }
  // The entries of "Haus" marked 1 come out under noun and the one marked 2 under verb, in the
  // order of the file. "House!", marked 21, is absent here and serves as the short-text answer
  // instead.
  EXPECT_EQ(lexicon, (std::map<std::string, std::vector<std::string>>{
                         {"noun", {"house", "home"}}, {"verb", {"to house"}}}));

  // The answer is the build_date of the offline dictionary. The merged files have a date of their
  // own, which LoadFailures reads as 20231015, and it is not the one given here.
  const service::TranslateResponse date = manager.DoTranslate(Request("lexoradictdate"));
  EXPECT_EQ(date.result(), service::RESULT_SUCCESS);
  EXPECT_EQ(date.translation(), "2024-05-17");
  EXPECT_EQ(manager.DoTranslate(Request("Auto")).translation(), "nmt(Auto)");
}

// U+2581 in UTF-8, the mark that a word piece carries when it starts a word.
constexpr char kWordStart[] = "\xE2\x96\x81";

// Letters of "das" and "Haus" with the merges that make each of them one piece.
nlp::WordPieceModelPB WholeWordPieceModel() {
  const std::string b = kWordStart;
  // Each merge names its left piece, its right piece and the result. For "das", 1 and 3 give 20
  // (the mark plus "d"), 20 and 4 give 21 (plus "a"), and 21 and 5 give 22, the whole word. "Haus"
  // climbs from 23 to 26 in the same way. The halfway pieces need ids of their own, because each
  // step builds on the result of the one before.
  return nlp::testing::MakeModel(
      {{b, 1}, {"\xE2\x96\x85", 2}, {"d", 3}, {"a", 4}, {"s", 5}, {"H", 6}, {"u", 7}},
      {{b + "d", 20}, {b + "da", 21}, {b + "das", 22}, {b + "H", 23}, {b + "Ha", 24},
       {b + "Hau", 25}, {b + "Haus", 26}},
      {{1, 3, 20}, {20, 4, 21}, {21, 5, 22}, {1, 6, 23}, {23, 4, 24}, {24, 7, 25}, {25, 5, 26}});
}

// A vocabulary text whose words (not the markers nor the class entry) start a word piece.
std::string AsWordPieces(const std::string& vocab) {
  // SkipEmpty drops the empty part after the last newline, which would otherwise become a piece
  // made of the mark alone. It also means that line[0] below has a character to read. The final
  // newline is put back at the end.
  std::vector<std::string> lines = absl::StrSplit(vocab, '\n', absl::SkipEmpty());
  for (std::string& line : lines) {
    if (line[0] != '<' && line.find("_<unk>_") == std::string::npos) line = kWordStart + line;
  }
  return absl::StrJoin(lines, "\n") + "\n";
}

// A package carrying the older neural decoder's segments, with the real decoder.
std::string LegacyPackageBytes(const std::string& graph) {
  dw::DictFileBuilder builder("de", "en");
  builder.AddEncoding(testing::ToyLatinEncoding());
  builder.AddWords(kSegSharedWordsLangA, 2, {"ja"});
  builder.AddWords(kSegSharedWordsLangB, 2, {"yes"});
  builder.AddBlob(kSegNMTDecOptionsLangA, ostrel_nmt::testing::TinyOptions().SerializeAsString());
  // The graph is a parameter so that the same package can be built with a good graph and with a
  // broken one, all other segments staying equal.
  builder.AddBlob(kSegNMTGraphLangA, graph);
  // The chain's word-piece model makes each word of the network one piece, "▁das" and
  // "▁Haus"; the vocabularies hold the network's words in that piece form, with their ids.
  builder.AddBlob(kSegSrcWPMModelLangA, WholeWordPieceModel().SerializeAsString());
  builder.AddBlob(kSegSrcWPMVocabLangA, AsWordPieces(ostrel_nmt::testing::SourceVocabText()));
  builder.AddBlob(kSegTrgWPMVocabLangA, AsWordPieces(ostrel_nmt::testing::TargetVocabText()));
  builder.AddEnd();
  return builder.Finish();
}

TEST_F(DictionaryManagerTest, ChineseSourcesAndTraditionalTargetsAreConverted) {
  // Every file of a package carries the same two encodings: the last one read is side B's.
  const std::string zh_en = ChinesePackageFile(1, "zh", {{"万", "myriad"}});
  for (const char* file : {"both", "from_zh", "update"}) {
    // Written directly and not through WritePackage, whose files carry the Latin encoding alone.
    tmp_.WriteFile(std::string("en_zh/merged_dict_en_zh_25_") + file + ".bin", zh_en);
  }
  {
    DictionaryManager manager;
    ASSERT_EQ(manager.LoadDictionary(Spec("zh", "en")), kDictOk);
    // The traditional 萬 is looked up as the simplified 万.
    const service::TranslateResponse r = manager.DoTranslate(Request("萬"));
    EXPECT_EQ(r.result(), service::RESULT_SUCCESS);
    // A source without letter case counts as capitalised for the English answer.
    EXPECT_EQ(r.translation(), "Myriad");
    EXPECT_EQ(r.execution_info().source(), service::SOURCE_STT);
  }
  // The package stores the simplified 与 (U+4E0E) although the pair is zh-Hant. The 與 expected
  // below is U+8207, outside the encoded block, so it can only come from converting the answer.
  const std::string en_zh = ChinesePackageFile(0, "zh-Hant", {{"and", "与"}});
  for (const char* file : {"both", "from_en", "update"}) {
    tmp_.WriteFile(std::string("en_zh-Hant/merged_dict_en_zh-Hant_25_") + file + ".bin", en_zh);
  }
  DictionaryManager manager;
  ASSERT_EQ(manager.LoadDictionary(Spec("en", "zh-Hant")), kDictOk);
  const service::TranslateResponse r = manager.DoTranslate(Request("and"));
  EXPECT_EQ(r.result(), service::RESULT_SUCCESS);
  EXPECT_EQ(r.translation(), "與");
  EXPECT_EQ(r.execution_info().source(), service::SOURCE_STT);
}

// The decoder's own tests match it against the reference network; here the package's
// segments build it at load and its sentences go through the package's chain to it.
TEST_F(DictionaryManagerTest, OlderNeuralDecoderLoadsFromThePackage) {
  // Its greedy search of "das Haus" gives target words and copies of source words alike.
  const ostrel_nmt::testing::TinyModel model = ostrel_nmt::testing::MakeTinyModel(29, true);
  const std::string graph = ostrel_nmt::testing::WriteGraphData(model.blocks);
  const std::string stem = "de_en/merged_dict_de_en_25";
  tmp_.WriteFile(stem + "_both.bin", LegacyPackageBytes(graph));
  // The decoder's segments are all in the both file. The other two have to be present and to bind,
  // so the minimal contents will do.
  tmp_.WriteFile(stem + "_from_de.bin", PackageFileBytes("de", "en"));
  tmp_.WriteFile(stem + "_update.bin", PackageFileBytes("de", "en"));
  DictionaryManager manager;
  ASSERT_EQ(manager.LoadDictionary(Spec("de", "en")), kDictOk);
  const service::TranslateResponse r = manager.DoTranslate(Request("das Haus"));
  EXPECT_EQ(r.result(), service::RESULT_SUCCESS);
  // The source shows that the decoder itself answered. The package's only words are "ja" and
  // "yes", so no word entry could have.
  EXPECT_EQ(r.execution_info().source(), service::SOURCE_ORVID);
  // The expected words are computed from the same model and not written down, so a change to the
  // model above needs no new text here.
  const auto reference = ostrel_nmt::testing::ReferenceTranslate(model, "das Haus", 2.0f);
  // Whole-word pieces join back to the reference's words; the lower-case source leaves the
  // English answer's first letter as it is.
  const std::string expected = absl::StrJoin(reference.words, " ");
  // If the reference gave no words, the comparison below would accept an empty translation, so
  // that case is ruled out first.
  ASSERT_FALSE(expected.empty());
  EXPECT_EQ(r.translation(), expected);

  // A broken graph fails the load and leaves the process running.
  std::string broken = graph;
  // One extra byte is enough: the data left for the last block no longer has the size expected for
  // it, which is the condition quoted in the log line below.
  broken.push_back('\0');
  tmp_.WriteFile(stem + "_both.bin", LegacyPackageBytes(broken));
  // The manager above already holds a dictionary for this spec. It would count the spec as
  // equivalent and return kDictOk without reading the broken file, so a new manager is needed.
  DictionaryManager refused;
  lexora::testing::ScopedLogCapture logs;
  EXPECT_NE(refused.LoadDictionary(Spec("de", "en")), kDictOk);
  EXPECT_THAT(logs.messages(),
              ::testing::Contains(HasSubstr("remain_size == softmax_b_block_size")));
}

}  // namespace
}  // namespace translating::native_app::mergeddict
