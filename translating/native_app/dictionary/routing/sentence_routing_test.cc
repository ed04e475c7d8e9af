#include "translating/native_app/dictionary/routing/sentence_routing.h"

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "absl/strings/str_cat.h"
#include "absl/strings/str_split.h"
#include "base/strings.h"
#include "base/testing/log_capture.h"
#include "base/testing/status_matchers.h"
#include "base/thread_pool.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "nlp/preproc/internal/extended_preprocessor.h"
#include "translating/native_app/dictionary/state/fixed_preprocessor_spec.h"
#include "translating/native_app/dictionary/routing/internal/merged_dict_decoding.h"
#include "translating/native_app/dictionary/state/merged_dict_fakes_test_util.h"
#include "translating/offline/rapid_response/fallback_to_pb.h"
#include "translating/offline/rapid_response/fallback_to_pb.pb.h"
#include "translating/offline/rapid_response/nmt_rapid_response.h"
#include "translating/offline/rapid_response/nmt_rapid_response.pb.h"

namespace translating::native_app::mergeddict {
namespace {

namespace service = ::translating::offline::service;
using ::testing::AllOf;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Pair;

// Engines that answer in a recognisable form: "stt:<s>" for sentences starting "hi",
// "pb<decoder>:<s>" from the phrase-based decoders (sentences starting "pb" match the
// fallback rules), "v1:<s>" / "v2:<s>" from the neural models (failing on "FAIL", answering
// nothing to sentences starting "EMPTY"). Sentences are split at "|"; the script converter
// upper-cases (to simplified) or lower-cases.
struct FakeEngines : SentenceRoutes {
  bool legacy = false;
  bool translator = true;
  bool pbmt = true;
  bool converter = true;
  absl::Status refusal;  // of a neural model refused at load
  absl::Status build_failure;  // of the neural translator's build
  mutable int builds = 0;      // calls that asked for the neural translator's build
  std::optional<std::string> debug_answer;
  mutable std::mutex mu;
  mutable std::map<std::string, int> decoder_of;  // sentence -> decoder that took it
  mutable int neural_batches = 0;

  bool HasLegacyNeuralDecoder() const override { return legacy; }
  bool HasNeuralTranslator() const override { return translator; }
  bool IsPbmtSupported() const override { return pbmt; }
  absl::Status NeuralModelRefusal() const override { return refusal; }
  absl::Status BuildNeuralTranslator() const override {
    ++builds;
    return build_failure;
  }
  void SplitSentences(std::string_view text, i18n::languages::Language,
                      std::vector<std::string_view>* out) const override {
    out->clear();
    for (absl::string_view piece : absl::StrSplit(lexora::AsAbsl(text), '|')) {
      out->push_back(lexora::AsStd(piece));
    }
  }
  std::optional<std::string> ConvertChinese(std::string_view text, int direction) const override {
    if (!converter) return std::nullopt;
    std::string out(text);
    for (char& c : out) c = static_cast<char>(direction == 2 ? toupper(c) : tolower(c));
    return out;
  }
  std::optional<std::string> DebugSentenceAnswer() const override { return debug_answer; }
  bool TranslateOneSentenceSTT(std::string_view s, std::string* before,
                               std::string* after) const override {
    if (!s.starts_with("hi")) return false;
    *before = *after = absl::StrCat("stt:", lexora::AsAbsl(s));
    return true;
  }
  bool FallbackToPBMatch(std::string_view s) const override { return s.starts_with("pb"); }
  absl::Status TranslateOneSentencePB(int decoder, std::string_view s,
                                      std::string* out) const override {
    {
      std::lock_guard<std::mutex> lock(mu);
      decoder_of[std::string(s)] = decoder;
    }
    *out = absl::StrCat("pb", decoder, ":", lexora::AsAbsl(s));
    return absl::OkStatus();
  }
  std::string PostprocessPB(std::string_view, std::string_view t) const override {
    return absl::StrCat(lexora::AsAbsl(t), ".");
  }
  absl::Status Neural(const char* tag, std::span<const std::string_view> sentences,
                      std::vector<std::string>* before, std::vector<std::string>* after) const {
    ++neural_batches;
    for (const std::string_view s : sentences) {
      if (s.find("FAIL") != std::string_view::npos) return absl::InternalError("model failed");
      before->push_back(s.starts_with("EMPTY") ? "" : absl::StrCat(tag, lexora::AsAbsl(s)));
    }
    *after = *before;
    return absl::OkStatus();
  }
  absl::Status TranslateQNMTV1(std::span<const std::string_view> s, lexora::ThreadPool*,
                               std::vector<std::string>* b,
                               std::vector<std::string>* a) const override {
    return Neural("v1:", s, b, a);
  }
  absl::Status TranslateQNMTV2(std::span<const std::string_view> s, std::vector<std::string>* b,
                               std::vector<std::string>* a) const override {
    return Neural("v2:", s, b, a);
  }
};

class SentenceRoutingTest : public ::testing::Test {
 protected:
  SentenceRoutingTest() {
    state_.memory_areas.push_back(MemoryArea{kByte, 1});  // "holds dictionary data"
  }
  struct Answer {
    RouteResult result;
    std::string translation;
    service::ExecutionInfo info;
  };
  Answer Translate(std::string_view text, bool split = true, std::string_view source = "de",
                   std::string_view target = "en") {
    Answer a;
    a.result = DoTranslate(state_, engines_, source, target, text, split, nullptr,
                           &a.translation, nullptr, &a.info, nullptr);
    return a;
  }

  static constexpr uint8_t kByte[1] = {0};
  MergedDictState state_;
  FakeEngines engines_;
};

TEST_F(SentenceRoutingTest, SentencesGoToTheirRoutesAndJoin) {
  lexora::testing::ScopedLogCapture logs;
  Answer a = Translate("hi there|Haus");
  EXPECT_EQ(a.result, service::RESULT_SUCCESS);
  EXPECT_EQ(a.translation, "stt:hi there v2:Haus");
  EXPECT_EQ(a.info.source(), service::SOURCE_MULTIPLE_SENTENCES);
  // The text's route hides the sentences', which the log names in order.
  EXPECT_THAT(logs.messages(),
              Contains("The routes of the 2 sentences: SOURCE_STT, SOURCE_TARLIN"));
  // Unsplit, the text is one sentence and its route is recorded.
  a = Translate("Haus|hi", /*split=*/false);
  EXPECT_EQ(a.translation, "v2:Haus|hi");
  EXPECT_EQ(a.info.source(), service::SOURCE_TARLIN);
  // Every route runs once over its sentences; empty translations keep their separator.
  engines_.neural_batches = 0;
  a = Translate("a|pb x|b||hi");
  EXPECT_EQ(a.translation, "v2:a pb0:pb x. v2:b v2: stt:hi");
  EXPECT_EQ(engines_.neural_batches, 1);
}

TEST_F(SentenceRoutingTest, RecordsTheRouteThatAnswered) {
  struct Case {
    const char* name;
    bool legacy, translator, pbmt;
    const char* text;
    service::Source source;
    const char* translation;
  };
  const Case cases[] = {
      {"short text", false, true, true, "hi", service::SOURCE_STT, "stt:hi"},
      {"neural translator", false, true, true, "x", service::SOURCE_TARLIN, "v2:x"},
      {"older decoder wins", true, true, true, "x", service::SOURCE_ORVID, "v1:x"},
      {"fallback rules", false, true, true, "pb x", service::SOURCE_PBMT_FALLBACK, "pb0:pb x."},
      {"no neural model", false, false, true, "x", service::SOURCE_PBMT_PRIMARY, "pb0:x."},
      {"rules not read without NMT", false, false, true, "pb x", service::SOURCE_PBMT_PRIMARY,
       "pb0:pb x."},
      {"debug sentence to PB", false, true, true, kDictDebugSentence,
       service::SOURCE_PBMT_FALLBACK, "pb0:lexoradictdate."},
      {"empty neural answer to PB", false, true, true, "EMPTY x", service::SOURCE_PBMT_FALLBACK,
       "pb0:EMPTY x."},
      {"empty neural answer, no PB", false, true, false, "EMPTY x", service::SOURCE_TARLIN, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    engines_.legacy = c.legacy;
    engines_.translator = c.translator;
    engines_.pbmt = c.pbmt;
    const Answer a = Translate(c.text);
    EXPECT_EQ(a.result, service::RESULT_SUCCESS);
    EXPECT_EQ(a.info.source(), c.source);
    EXPECT_EQ(a.translation, c.translation);
  }
  // The sentences of a neural model refused at load are the phrase-based decoder's as the
  // model's fallback, with a warning at each call that names the refusal.
  engines_.legacy = false;
  engines_.translator = false;
  engines_.pbmt = true;
  engines_.refusal = absl::DataLossError("The neural model in /p was refused at load: cut");
  {
    lexora::testing::ScopedLogCapture logs;
    const Answer refused = Translate("x|y");
    EXPECT_EQ(refused.result, service::RESULT_SUCCESS);
    EXPECT_EQ(refused.translation, "pb0:x. pb0:y.");
    EXPECT_EQ(refused.info.source(), service::SOURCE_MULTIPLE_SENTENCES);
    EXPECT_EQ(Translate("x").info.source(), service::SOURCE_PBMT_FALLBACK);
    EXPECT_THAT(logs.messages(), Contains(HasSubstr("refused at load: cut")));
  }
  engines_.refusal = absl::OkStatus();
  // The debug sentence is answered by the package's timestamp and keeps SOURCE_DEFAULT.
  engines_.legacy = true;
  engines_.debug_answer = "20231015";
  const Answer a = Translate(kDictDebugSentence);
  EXPECT_EQ(a.translation, "20231015");
  EXPECT_EQ(a.info.source(), service::SOURCE_DEFAULT);
}

// The neural translator is built when a sentence first goes to it: requests that other
// roads answer never build it, and one that fails to build leaves its sentences to the
// phrase-based decoder with a warning, or to an error without one, never to empty answers.
TEST_F(SentenceRoutingTest, TheNeuralTranslatorIsBuiltOnlyForItsSentences) {
  for (const char* text : {"hi", "pb word", "hi|pb x"}) {
    SCOPED_TRACE(text);
    EXPECT_EQ(Translate(text).result, service::RESULT_SUCCESS);
    EXPECT_EQ(engines_.builds, 0);
  }
  EXPECT_EQ(Translate("word").translation, "v2:word");
  EXPECT_EQ(engines_.builds, 1);

  engines_.build_failure = absl::InternalError("Model file m.tflite: cut");
  engines_.neural_batches = 0;
  {
    lexora::testing::ScopedLogCapture logs;
    const Answer a = Translate("x|hi|y");
    EXPECT_EQ(a.result, service::RESULT_SUCCESS);
    EXPECT_EQ(a.translation, "pb0:x. stt:hi pb0:y.");
    EXPECT_EQ(Translate("x").info.source(), service::SOURCE_PBMT_FALLBACK);
    EXPECT_THAT(logs.messages(), Contains(AllOf(HasSubstr("failed to build"),
                                                HasSubstr("Model file m.tflite: cut"))));
  }
  engines_.pbmt = false;
  {
    lexora::testing::ScopedLogCapture logs;
    const Answer a = Translate("x|hi");
    EXPECT_NE(a.result, service::RESULT_SUCCESS);
    EXPECT_THAT(logs.messages(), Contains(HasSubstr("Model file m.tflite: cut")));
  }
  EXPECT_EQ(engines_.neural_batches, 0);
}

TEST_F(SentenceRoutingTest, FailuresAreReportedNotPassedOffAsTranslations) {
  // A failing neural batch leaves its sentences to the phrase-based decoder with a
  // warning that names the failure; without one, they stay empty and the call says so.
  {
    lexora::testing::ScopedLogCapture logs;
    const Answer answered = Translate("hi|FAIL");
    EXPECT_EQ(answered.result, service::RESULT_SUCCESS);
    EXPECT_EQ(answered.translation, "stt:hi pb0:FAIL.");
    EXPECT_EQ(Translate("FAIL").info.source(), service::SOURCE_PBMT_FALLBACK);
    EXPECT_THAT(logs.messages(),
                Contains(AllOf(HasSubstr("did not"), HasSubstr("model failed"))));
  }
  engines_.pbmt = false;
  Answer a = Translate("hi|FAIL");
  EXPECT_EQ(a.result, service::RESULT_ERROR_CORRUPTED);
  EXPECT_EQ(a.translation, "stt:hi ");
  engines_.pbmt = true;
  // Text that is not UTF-8 is refused and touches nothing.
  for (const char* bad : {"\xFF", "ab\xC3", "\xED\xA0\x80"}) {
    SCOPED_TRACE(bad);
    a = Translate(bad);
    EXPECT_EQ(a.result, service::RESULT_ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(a.translation, "");
    EXPECT_FALSE(a.info.has_source());
  }
  // An empty text is an empty translation, not an error.
  a = Translate("");
  EXPECT_EQ(a.result, service::RESULT_SUCCESS);
  EXPECT_FALSE(a.info.has_source());
  // Fallback rules sending a sentence to a package without a phrase-based decoder, and a
  // package with no engine at all, are not ready instead of stopping the process.
  engines_.pbmt = false;
  a = Translate("pb x|y");
  EXPECT_EQ(a.result, service::RESULT_ERROR_NOT_READY);
  EXPECT_EQ(a.translation, " v2:y");
  engines_.translator = false;
  a = Translate("hi|y");
  EXPECT_EQ(a.result, service::RESULT_ERROR_NOT_READY);
  EXPECT_EQ(a.translation, "stt:hi ");
  // Where a refused neural model was the only engine, its refusal answers, as a damaged
  // model or as a missing one.
  for (const auto& [refusal, result] :
       {std::pair(absl::DataLossError("refused"), service::RESULT_ERROR_CORRUPTED),
        std::pair(absl::UnavailableError("refused"), service::RESULT_ERROR_NOT_READY)}) {
    engines_.refusal = refusal;
    lexora::testing::ScopedLogCapture logs;
    a = Translate("hi|y");
    EXPECT_EQ(a.result, result);
    EXPECT_EQ(a.translation, "stt:hi ");
    EXPECT_THAT(logs.messages(), Contains(HasSubstr("refused")));
  }
  engines_.refusal = absl::OkStatus();
  // A Chinese road without a script converter.
  engines_.translator = true;
  engines_.converter = false;
  EXPECT_EQ(Translate("x", true, "zh-Hans").result, service::RESULT_ERROR_NOT_READY);
  EXPECT_EQ(Translate("x", true, "de", "zh-Hant").result, service::RESULT_ERROR_NOT_READY);
}

TEST_F(SentenceRoutingTest, ChineseScriptsAndStatesWithoutData) {
  // The source is converted before routing, a traditional target after it.
  EXPECT_EQ(Translate("ab", true, "zh-Hant").translation, "v2:AB");
  EXPECT_EQ(Translate("Ab", true, "de", "zh-Hant").translation, "v2:ab");
  EXPECT_EQ(Translate("Ab", true, "de", "zh-Hans").translation, "v2:Ab");
  // A state without dictionary data echoes the text.
  state_ = MergedDictState();
  const Answer a = Translate("Haus|x");
  EXPECT_EQ(a.result, service::RESULT_SUCCESS);
  EXPECT_EQ(a.translation, "Haus|x");
  // Without a translation output nothing happens.
  EXPECT_EQ(DoTranslate(state_, engines_, "de", "en", "x", true, nullptr, nullptr, nullptr,
                        nullptr, nullptr),
            service::RESULT_SUCCESS);
}

TEST_F(SentenceRoutingTest, MissingOutputListsStopWithTheirCheckTexts) {
  const std::vector<std::string_view> sentences = {"Haus"};
  const std::vector<int32_t> indices = {0};
  const DecoderWorkerOption one(nullptr, 1);
  std::vector<std::string> list;
  std::vector<service::ExecutionInfo> infos;
  EXPECT_DEATH(TranslateSentences(state_, engines_, one, sentences, nullptr, &list, &infos),
               "translations_before_postprocess != nullptr translations_before_postprocess");
  EXPECT_DEATH(TranslateSentences(state_, engines_, one, sentences, &list, nullptr, &infos),
               "translations_after_postprocess != nullptr translations_after_postprocess");
  EXPECT_DEATH(TranslateSentences(state_, engines_, one, sentences, &list, &list, nullptr),
               "execution_infos != nullptr execution_infos");
  EXPECT_DEATH(
      TranslateSentencesPB(engines_, one, sentences, indices, nullptr, &list).IgnoreError(),
      "translations_before_postprocess != nullptr translations_before_postprocess");
  EXPECT_DEATH(TranslateSentencesQNMTV2(state_, sentences, indices, nullptr, &list).IgnoreError(),
               "translations_before_postprocess != nullptr translations_before_postprocess");
  EXPECT_DEATH(
      TranslateSentencesQNMTV1(state_, nullptr, sentences, indices, &list, nullptr).IgnoreError(),
      "translations_after_postprocess != nullptr translations_after_postprocess");
  EXPECT_DEATH(DoTranslate(state_, engines_, one, "de", "en", false, sentences, nullptr),
               "outputs != nullptr outputs");
  const testing::RecordingGlossightDecoder decoder;
  EXPECT_DEATH(TranslateOneSentencePB(state_, decoder, "Haus", nullptr).IgnoreError(),
               "output != nullptr output");
}

TEST(PBMTBlockBoundsTest, FirstBlocksAreOneLonger) {
  EXPECT_EQ(PBMTBlockBounds(10, 4), (std::vector<size_t>{0, 3, 6, 8, 10}));
  EXPECT_EQ(PBMTBlockBounds(4, 4), (std::vector<size_t>{0, 1, 2, 3, 4}));
  EXPECT_EQ(PBMTBlockBounds(5, 2), (std::vector<size_t>{0, 3, 5}));
}

TEST_F(SentenceRoutingTest, ListFormSpreadsPhraseBasedSentencesOverDecoders) {
  engines_.translator = false;  // every sentence to the phrase-based decoders
  std::vector<std::string> texts;
  for (int i = 0; i < 10; ++i) texts.push_back(absl::StrCat("s", i));
  const std::vector<std::string_view> inputs(texts.begin(), texts.end());
  lexora::ThreadPool pool("pbmt", 4);
  std::vector<std::string> outputs;
  ASSERT_EQ(DoTranslate(state_, engines_, DecoderWorkerOption(&pool, 8), "de", "en", false,
                        inputs, &outputs),
            service::RESULT_SUCCESS);
  ASSERT_EQ(outputs.size(), 10u);
  std::vector<int> decoders;
  for (int i = 0; i < 10; ++i) {
    decoders.push_back(engines_.decoder_of[texts[i]]);
    EXPECT_EQ(outputs[i], absl::StrCat("pb", decoders.back(), ":s", i, "."));
  }
  EXPECT_THAT(decoders, ElementsAre(0, 0, 0, 1, 1, 1, 2, 2, 3, 3));

  // Without a pool one decoder serves all; split inputs are joined back per input.
  engines_.decoder_of.clear();
  const std::vector<std::string_view> split_inputs = {"a|b", "c"};
  ASSERT_EQ(DoTranslate(state_, engines_, DecoderWorkerOption(nullptr, 4), "de", "en", true,
                        split_inputs, &outputs),
            service::RESULT_SUCCESS);
  EXPECT_THAT(outputs, ElementsAre("pb0:a. pb0:b.", "pb0:c."));
  // The request path never fans out.
  engines_.decoder_of.clear();
  Translate("a|b|c|d|e");
  for (const auto& [sentence, decoder] : engines_.decoder_of) EXPECT_EQ(decoder, 0) << sentence;
}

// The routes of a de-en state whose engines are the recording fakes.
class StateRoutesTest : public ::testing::Test {
 protected:
  StateRoutesTest() {
    state_.memory_areas.push_back(MemoryArea{kByte, 1});
    state_.src_lang = "de";
    state_.trg_lang = "en";
    state_.src_language = i18n::languages::GERMAN;
    state_.trg_language = i18n::languages::ENGLISH;
    state_.preprocessor =
        std::make_unique<nlp::ExtendedPreprocessor>("", "", "", "", false, false);
  }
  struct Answer {
    RouteResult result;
    std::string translation;
    std::string source_transliteration;
    std::string translation_transliteration;
    service::ExecutionInfo info;
    std::multimap<std::string, std::string> lexicon;
  };
  Answer Translate(std::string_view text, bool split = false) {
    Answer a;
    const std::unique_ptr<SentenceRoutes> routes = MakeStateRoutes(state_);
    a.result = DoTranslate(state_, *routes, state_.src_lang, state_.trg_lang, text, split,
                           &a.source_transliteration, &a.translation,
                           &a.translation_transliteration, &a.info, &a.lexicon);
    return a;
  }
  testing::RecordingTranslator* AddTranslator() {
    auto t = std::make_unique<testing::RecordingTranslator>();
    testing::RecordingTranslator* raw = t.get();
    state_.offline_translator = std::make_unique<LazyOfflineTranslator>(std::move(t));
    return raw;
  }
  testing::RecordingLegacyDecoder* AddLegacyDecoder() {
    auto d = std::make_unique<testing::RecordingLegacyDecoder>();
    testing::RecordingLegacyDecoder* raw = d.get();
    state_.legacy_nmt_decoder = std::move(d);
    return raw;
  }
  testing::RecordingGlossightDecoder* AddDecoder(int j) {
    auto d = std::make_unique<testing::RecordingGlossightDecoder>();
    testing::RecordingGlossightDecoder* raw = d.get();
    state_.decoders[j] = std::move(d);
    state_.is_pbmt_supported = true;
    return raw;
  }

  static constexpr uint8_t kByte[1] = {0};
  MergedDictState state_;
};

TEST_F(StateRoutesTest, NeuralRoutes) {
  testing::RecordingTranslator* translator = AddTranslator();
  Answer a = Translate("das Haus");
  EXPECT_EQ(a.result, service::RESULT_SUCCESS);
  EXPECT_EQ(a.translation, "v2:das Haus");
  EXPECT_EQ(a.info.source(), service::SOURCE_TARLIN);
  EXPECT_THAT(translator->codes, ElementsAre(Pair("de", "en")));

  // A package with both models sends its neural sentences to the older decoder.
  testing::RecordingLegacyDecoder* legacy = AddLegacyDecoder();
  a = Translate("das Haus");
  EXPECT_EQ(a.translation, "n:das n:Haus");
  EXPECT_EQ(a.info.source(), service::SOURCE_ORVID);
  EXPECT_THAT(legacy->seen, ElementsAre("das Haus"));
  EXPECT_EQ(legacy->seen_pool, nullptr);  // the request path has no pool
  EXPECT_EQ(translator->codes.size(), 1u);

  // Its corrections come from the neural rapid-response rules (matched on the source's
  // words: the fake chain leaves pieces without word-start marks, so "das Haus" is one
  // word), and the corrected text is post-processed for the target language.
  translating::offline::NMTRapidResponseRules rules;
  auto* rule = rules.add_rules();
  rule->set_source("haus");
  rule->set_bad_target("n:haus");
  rule->set_good_target("home");
  rule->set_attention_threshold(0.5f);
  state_.nmt_rapid_response =
      *translating::offline::NMTRapidResponse::Create(rules.SerializeAsString(), true);
  EXPECT_EQ(Translate("Haus").translation, "Home");
  EXPECT_EQ(Translate("haus").translation, "home");

  // An empty output is a failed sentence, not a copy of the source; the others of the
  // batch keep their translations.
  lexora::testing::ScopedLogCapture logs;
  a = Translate("EMPTY");
  EXPECT_EQ(a.result, service::RESULT_ERROR_CORRUPTED);
  EXPECT_EQ(a.translation, "");
  EXPECT_EQ(a.info.source(), service::SOURCE_ORVID);
  EXPECT_THAT(logs.messages(),
              Contains(HasSubstr("The older neural decoder gave no words for sentence #0.")));
  const std::vector<std::string_view> sentences = {"EMPTY", "Haus"};
  const std::vector<int32_t> indices = {0, 1};
  std::vector<std::string> before(2), after(2);
  EXPECT_THAT(TranslateSentencesQNMTV1(state_, nullptr, sentences, indices, &before, &after),
              lexora::testing::StatusIs(absl::StatusCode::kInternal,
                                        "The older neural decoder gave no words for sentence #0."));
  EXPECT_THAT(before, ElementsAre("", "home"));
  EXPECT_THAT(after, ElementsAre("", "Home"));
}

TEST_F(StateRoutesTest, TranslatorFailureLeavesItsSentencesEmpty) {
  AddTranslator();
  lexora::testing::ScopedLogCapture logs;
  const Answer a = Translate("FAIL");
  EXPECT_EQ(a.result, service::RESULT_ERROR_CORRUPTED);
  EXPECT_EQ(a.translation, "");
  EXPECT_EQ(a.info.source(), service::SOURCE_TARLIN);
  EXPECT_THAT(logs.messages(), Contains(HasSubstr("model failed")));
}

TEST_F(StateRoutesTest, FailedTranslatorResultIsAFailedSentenceNotTheSource) {
  AddTranslator();
  lexora::testing::ScopedLogCapture logs;
  const Answer a = Translate("EMPTY");
  EXPECT_EQ(a.result, service::RESULT_ERROR_CORRUPTED);
  EXPECT_EQ(a.translation, "");
  EXPECT_EQ(a.info.source(), service::SOURCE_TARLIN);
  const std::vector<std::string_view> sentences = {"Haus", "EMPTY", "Katze"};
  const std::vector<int32_t> indices = {0, 1, 2};
  std::vector<std::string> before(3), after(3);
  EXPECT_THAT(TranslateSentencesQNMTV2(state_, sentences, indices, &before, &after),
              lexora::testing::StatusIs(
                  absl::StatusCode::kInternal,
                  "The neural translator gave no translation for sentence #1."));
  EXPECT_THAT(before, ElementsAre("w:Haus", "", "w:Katze"));
  EXPECT_THAT(after, ElementsAre("v2:Haus", "", "v2:Katze"));
}

TEST_F(StateRoutesTest, TraditionalChineseTarget) {
  state_.trg_lang = "zh-Hant";
  state_.trg_language = i18n::languages::CHINESE_T;
  state_.c2c_converter = std::make_unique<testing::RecordingC2C>();
  auto romaniser = std::make_unique<testing::RecordingRomaniser>();
  const testing::RecordingRomaniser* trg_romaniser = romaniser.get();
  state_.trg_translit_model = std::move(romaniser);
  testing::RecordingTranslator* translator = AddTranslator();
  // The pair is asked for as it stands while the model knows it, else with the plain code.
  Answer a = Translate("das haus");
  translator->supported = false;
  Translate("das haus");
  EXPECT_THAT(translator->codes, ElementsAre(Pair("de", "zh-Hant"), Pair("de", "zh")));
  // The translation is traditional; its transliteration was made from the simplified text.
  EXPECT_EQ(a.translation, "V2:DAS HAUS");
  EXPECT_EQ(a.translation_transliteration, "<v2:das> <haus>");
  EXPECT_THAT(trg_romaniser->tokens, Contains("v2:das"));
  // Without the converter the package cannot answer in traditional script.
  state_.c2c_converter.reset();
  EXPECT_EQ(Translate("das haus").result, service::RESULT_ERROR_NOT_READY);
}

TEST_F(StateRoutesTest, TransliterationsAndLexicon) {
  AddTranslator();
  auto romaniser = std::make_unique<testing::RecordingRomaniser>();
  state_.src_translit_model = std::move(romaniser);
  Answer a = Translate("Bank");
  EXPECT_EQ(a.source_transliteration, "<Bank>");
  EXPECT_EQ(a.translation_transliteration, "");  // no target romaniser, no phrase table
  EXPECT_THAT(a.lexicon, IsEmpty());              // nothing in the merged dictionary either

  // With an offline dictionary it answers the single term and gives the lexicon.
  auto dictionary = std::make_unique<testing::RecordingDictionary>();
  dictionary->entries["bank"] = {{"human_quality", {"Bank!"}}, {"noun", {"bank", "bench"}}};
  dictionary->entries["Bank"] = dictionary->entries["bank"];
  state_.offline_dictionary = std::move(dictionary);
  a = Translate("Bank");
  EXPECT_EQ(a.translation, "Bank!");
  EXPECT_EQ(a.info.source(), service::SOURCE_STT);
  EXPECT_THAT(a.lexicon, ElementsAre(Pair("noun", "bank"), Pair("noun", "bench")));
  // A text with a space gets no lexicon.
  EXPECT_THAT(Translate("die Bank").lexicon, IsEmpty());
}

TEST_F(StateRoutesTest, DebugSentenceIsAnsweredByThePackageDate) {
  AddTranslator();
  auto dictionary = std::make_unique<testing::RecordingDictionary>();
  state_.offline_dictionary = std::move(dictionary);
  Answer a = Translate(kDictDebugSentence);
  EXPECT_EQ(a.translation, "2023-10-15");
  EXPECT_EQ(a.info.source(), service::SOURCE_DEFAULT);
  // The older decoder's timestamp comes first.
  AddLegacyDecoder();
  state_.nmt_decoder_options.set_reserved_14("20231015-1200");
  a = Translate(kDictDebugSentence);
  EXPECT_EQ(a.translation, "20231015-1200_N");
  EXPECT_EQ(a.info.source(), service::SOURCE_DEFAULT);
}

TEST_F(StateRoutesTest, PhraseBasedRoute) {
  testing::RecordingGlossightDecoder* decoder = AddDecoder(0);
  Answer a = Translate("das Haus");
  EXPECT_EQ(a.result, service::RESULT_SUCCESS);
  EXPECT_EQ(a.translation, "?das ?Haus");
  EXPECT_EQ(a.info.source(), service::SOURCE_PBMT_PRIMARY);
  EXPECT_THAT(decoder->seen_words, ElementsAre(Pair(0, "das"), Pair(1, "Haus")));

  // Unsegmented scripts are decoded one character per word; options 1.1 know that
  // Japanese has a segmenter of its own.
  struct Case {
    const char* lang;
    uint16_t version;
    size_t words;
  } cases[] = {{"ja", 256, 2}, {"ja", 257, 1}, {"km", 257, 2}, {"de", 256, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(absl::StrCat(c.lang, " ", c.version));
    state_.src_lang = c.lang;
    state_.decoder_options_version = c.version;
    Translate("\xE6\x97\xA5\xE6\x9C\xAC");  // two CJK characters
    EXPECT_EQ(decoder->seen_words.size(), c.words);
  }
  state_.src_lang = "de";

  // Fallback rules send a sentence here even when a neural model exists.
  AddTranslator();
  translating::offline::FallbackToPBRules rules;
  rules.add_rules()->mutable_sub_str_match()->set_source_pattern("haus");
  state_.fallback_to_pb =
      *translating::offline::FallbackToPB::Create(rules.SerializeAsString());
  a = Translate("das Haus");
  EXPECT_EQ(a.translation, "?das ?Haus");
  EXPECT_EQ(a.info.source(), service::SOURCE_PBMT_FALLBACK);
  EXPECT_EQ(Translate("der Hund").info.source(), service::SOURCE_TARLIN);
}

// The package's neural translator is created by the first sentence that goes to it, once;
// sentences that other roads answer never create it. A model refused then costs the
// package that model only: from its first sentence on, the model's sentences go to the
// phrase-based decoder with a warning that names the refusal, or, without a decoder, fail
// with the refusal as their cause.
TEST_F(StateRoutesTest, TheNeuralTranslatorIsCreatedOnceByItsFirstSentence) {
  translating::offline::FallbackToPBRules rules;
  rules.add_rules()->mutable_sub_str_match()->set_source_pattern("haus");
  state_.fallback_to_pb = *translating::offline::FallbackToPB::Create(rules.SerializeAsString());
  const absl::Status refusal =
      absl::DataLossError("The neural model in /p was refused at load: cut");
  const struct {
    const char* name;
    bool refused;
    bool pbmt;
  } cases[] = {
      {"created", false, true},
      {"refused", true, true},
      {"refused, no phrase-based decoder", true, false},
  };
  int creations = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (auto& decoder : state_.decoders) decoder.reset();
    if (c.pbmt) AddDecoder(0);
    state_.is_pbmt_supported = c.pbmt;
    creations = 0;
    state_.offline_translator = std::make_unique<LazyOfflineTranslator>(
        [&creations, &c, &refusal]()
            -> absl::StatusOr<std::unique_ptr<translating::offline::translator::Translator>> {
          ++creations;
          if (c.refused) return refusal;
          return std::make_unique<testing::RecordingTranslator>();
        });
    if (c.pbmt) {
      EXPECT_EQ(Translate("das Haus").info.source(), service::SOURCE_PBMT_FALLBACK);
      EXPECT_EQ(creations, 0);
    }
    for (const auto& [sentence, by_pb] :
         {std::pair("der Hund", "?der ?Hund"), std::pair("die Katze", "?die ?Katze")}) {
      SCOPED_TRACE(sentence);
      lexora::testing::ScopedLogCapture logs;
      const Answer a = Translate(sentence);
      if (!c.refused) {
        EXPECT_EQ(a.result, service::RESULT_SUCCESS);
        EXPECT_EQ(a.info.source(), service::SOURCE_TARLIN);
      } else if (c.pbmt) {
        EXPECT_EQ(a.result, service::RESULT_SUCCESS);
        EXPECT_EQ(a.translation, by_pb);
        EXPECT_EQ(a.info.source(), service::SOURCE_PBMT_FALLBACK);
        EXPECT_THAT(logs.messages(),
                    Contains(AllOf(HasSubstr("1 sentences of the refused neural model: "),
                                   HasSubstr("refused at load: cut"))));
      } else {
        EXPECT_EQ(a.result, service::RESULT_ERROR_CORRUPTED);
        EXPECT_THAT(logs.messages(), Contains(HasSubstr("refused at load: cut")));
      }
    }
    EXPECT_EQ(creations, 1);
  }
}

// The phrase-based road with the service's own fixed chain: punctuation reaches the
// decoder as words of its own, and a clock time stays one word.
TEST_F(StateRoutesTest, PhraseBasedRouteRunsTheUniversalPreprocessor) {
  state_.preprocessor = std::make_unique<nlp::ExtendedPreprocessor>(
      std::string(kFixedPreprocessorSpec), "", "", "", false, false);
  ASSERT_TRUE(state_.preprocessor->status().ok()) << state_.preprocessor->status();
  testing::RecordingGlossightDecoder* decoder = AddDecoder(0);
  const Answer a = Translate("Das Haus (um 10:30), bitte!");
  EXPECT_EQ(a.result, service::RESULT_SUCCESS);
  EXPECT_EQ(a.info.source(), service::SOURCE_PBMT_PRIMARY);
  std::vector<std::string> words;
  for (const auto& [index, word] : decoder->seen_words) words.push_back(word);
  EXPECT_THAT(words, ElementsAre("Das", "Haus", "(", "um", "10:30", ")", ",", "bitte", "!"));
}

TEST_F(StateRoutesTest, MissingComponentsAreNotReadyNotACrash) {
  // A phrase-based package whose decoders were not made.
  state_.is_pbmt_supported = true;
  EXPECT_EQ(Translate("das Haus").result, service::RESULT_ERROR_NOT_READY);
  // Decoders but no pre-processor, which no loaded package lacks: a broken state, not
  // one waiting for models; an older decoder without one likewise.
  AddDecoder(0);
  state_.preprocessor.reset();
  EXPECT_EQ(Translate("das Haus").result, service::RESULT_ERROR_CORRUPTED);
  AddLegacyDecoder();
  EXPECT_EQ(Translate("das Haus").result, service::RESULT_ERROR_CORRUPTED);
  // A Chinese source without its converter.
  state_.legacy_nmt_decoder.reset();
  AddTranslator();
  state_.src_lang = "zh";
  EXPECT_EQ(Translate("ni hao").result, service::RESULT_ERROR_NOT_READY);
}

TEST_F(StateRoutesTest, ListFormHandsItsPoolToTheOlderDecoder) {
  testing::RecordingLegacyDecoder* legacy = AddLegacyDecoder();
  lexora::ThreadPool pool("nmt", 2);
  const std::unique_ptr<SentenceRoutes> routes = MakeStateRoutes(state_);
  const std::vector<std::string_view> inputs = {"a b", "c"};
  std::vector<std::string> outputs;
  EXPECT_EQ(DoTranslate(state_, *routes, DecoderWorkerOption(&pool, 4), "de", "en", false, inputs,
                        &outputs),
            service::RESULT_SUCCESS);
  EXPECT_THAT(outputs, ElementsAre("n:a n:b", "n:c"));
  EXPECT_EQ(legacy->seen_pool, &pool);
  EXPECT_THAT(legacy->seen, ElementsAre("a b", "c"));  // one batch
}

}  // namespace
}  // namespace translating::native_app::mergeddict
