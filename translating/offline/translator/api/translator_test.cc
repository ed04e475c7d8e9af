/*
 * Checks the translator from specification to translated text: rewriting the pre-processing
 * configuration, opening the files of a model directory, then creation and translation. Most
 * translation tests replace the network with a back end that echoes its input ids, so a text that
 * passes correctly through tokenising, batching and decoding comes back unchanged. The back ends
 * write what they were given into a shared log, from which the tests read batch shapes, instance
 * order and build counts. The fixture's factory reads its scripting ids when a back end is made,
 * so a test must set them before the translator's first sentence. The final test uses the built-in
 * back ends and expects creation to refuse both models.
 */
#include "translating/offline/translator/api/translator.h"

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "absl/strings/str_cat.h"
#include "absl/strings/str_join.h"
#include "absl/strings/str_replace.h"
#include "base/testing/status_matchers.h"
#include "base/testing/temp_dir.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "nlp/spm/spm_isolation.h"
#include "nlp/spm/spm_testing.h"
#include "quorrel/device/mt/embedded/batch.h"
#include "quorrel/device/mt/embedded/decoded_sequence.h"
#include "quorrel/device/mt/embedded/file_handle.h"
#include "translating/offline/prepostprocessor/testing.h"
#include "translating/offline/translator/api/translator_internal.h"

namespace translating::offline::translator {
namespace {

using ::lexora::testing::IsOk;
using ::lexora::testing::StatusIs;
using ::quorrel::device::mt::embedded::Batch;
using ::quorrel::device::mt::embedded::DecodedSequence;
using ::quorrel::device::mt::embedded::InMemoryFileHandle;
using ::quorrel::device::mt::embedded::ModelFileMap;
using ::quorrel::device::mt::embedded::TranslationModelSpec;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
using ::translating::offline::prepostprocessor::PrePostProcessorSpec;

// A hybrid sentence-piece specification over one tokeniser file for both sides.
TranslationModelSpec SpmModelSpec(std::vector<int32_t> batch_sizes,
                                  std::vector<int32_t> sequence_lengths) {
  TranslationModelSpec spec;
  spec.add_source_languages("de");
  spec.add_target_languages("en");
  auto* hybrid = spec.mutable_hybrid_model_params();
  // Both sides name the same tokeniser so that ids produced from the source decode to the same
  // text on the target side; the echo tests compare output with input on that ground.
  hybrid->mutable_source_spm_params()->set_model_file("spm.model");
  hybrid->mutable_target_spm_params()->set_model_file("spm.model");
  hybrid->set_transformer_model(true);
  auto* inference = hybrid->mutable_inference_params();
  // With fixed shapes the two lists below decide which batches can be formed. The longest length
  // also bounds a sub-sentence: lengths {16, 128} give a bound of 127.
  inference->set_dynamic_shapes(false);
  for (int32_t b : batch_sizes) inference->add_supported_batch_sizes(b);
  for (int32_t l : sequence_lengths) inference->add_supported_sequence_lengths(l);
  return spec;
}

// Declares languages without configurations or components; tests that need those add them. The
// codes are stored exactly as passed, duplicates and spelling included, which the language
// agreement test depends on.
PrePostProcessorSpec LanguagesOnly(std::vector<std::string> sources,
                                   std::vector<std::string> targets) {
  PrePostProcessorSpec spec;
  for (const std::string& s : sources) spec.add_source_languages(s);
  for (const std::string& t : targets) spec.add_target_languages(t);
  return spec;
}

// --- Rewriting of the pre-processing configuration ---------------------------------------

TEST(PrepareSpecificationsTest, EachConfigurationGetsItsOwnSplitterFirst) {
  // Six bytes are 48 bits, hence 10 Base32 characters, padded with "=" to 16. That padded length
  // is the 16 after #BINDATA# in the expected text.
  ModelFileMap files;
  files["spm.model"] = InMemoryFileHandle::Create("foobar");  // Base32 "MZXW6YTBOI======"
  TranslationModelSpec model = SpmModelSpec({1, 4}, {16, 128});
  PrePostProcessorSpec processor = LanguagesOnly({"de"}, {"en"});
  processor.add_preproc_components("PreprocA/a:pattern=\"x\"");
  auto* de_en = processor.add_configs();
  de_en->set_source_language("de");
  de_en->set_target_language("en");
  de_en->add_preproc_source_todos("a");
  de_en->add_preproc_source_todos("b");
  processor.add_configs();  // the default configuration: both languages empty

  ASSERT_THAT(internal::PrepareSpecifications(files, &model, &processor), IsOk());
  // The component list becomes a quoted option value of the splitter, so quotes inside it are
  // doubled: pattern="x" turns into pattern=""x"". The serialised model has a length prefix, and
  // the tokeniser comes before the specification's own components.
  const std::string epp =
      "PreprocSentencePieceModel/subsentence_splitter_tokenizer:mode=annotate:"
      "serialized_model=#BINDATA#16:MZXW6YTBOI======,PreprocA/a:pattern=\"\"x\"\"";
  EXPECT_THAT(processor.preproc_components(),
              ElementsAre("PreprocA/a:pattern=\"x\"",
                          "PreprocSubSentenceSplitter/subsplit_de_en:epp_components=\"" + epp +
                              "\":max_length=127:split_hierarchically=true:"
                              "todo=\"a:b:subsentence_splitter_tokenizer\"",
                          "PreprocSubSentenceSplitter/subsplit__:epp_components=\"" + epp +
                              "\":max_length=127:split_hierarchically=true:"
                              "todo=\":subsentence_splitter_tokenizer\""));
  EXPECT_THAT(processor.configs(0).preproc_source_todos(), ElementsAre("subsplit_de_en", "a", "b"));
  EXPECT_THAT(processor.configs(1).preproc_source_todos(), ElementsAre("subsplit__"));
  // The shape lists were sorted by the normalisation of the inference parameters.
  EXPECT_TRUE(model.hybrid_model_params().inference_params().release_dynamic_tensors());
}

TEST(PrepareSpecificationsTest, WordPieceTokenizerAndFilledFixedShapes) {
  ModelFileMap files;
  // One byte is 8 bits, hence two Base32 characters padded to 8, which is the length after
  // #BINDATA#.
  files["wpm.pb"] = InMemoryFileHandle::Create("f");  // Base32 "MY======"
  TranslationModelSpec model;
  auto* hybrid = model.mutable_hybrid_model_params();
  hybrid->mutable_source_wpm_params()->set_model_file("wpm.pb");
  auto* inference = hybrid->mutable_inference_params();
  inference->set_dynamic_shapes(false);
  // Only the single batch size and sequence length are set and the supported lists stay empty;
  // normalisation has to fill the lists from them.
  inference->set_batch_size(2);
  inference->set_sequence_length(20);
  PrePostProcessorSpec processor;
  auto* config = processor.add_configs();
  config->set_source_language("de");
  config->set_target_language("en");

  ASSERT_THAT(internal::PrepareSpecifications(files, &model, &processor), IsOk());
  // The single length 20 has become a one-element list, and the splitter's bound below follows
  // from it: 20 - 1 = 19.
  EXPECT_THAT(model.hybrid_model_params().inference_params().supported_sequence_lengths(),
              ElementsAre(20));
  // No components were declared, so the splitter is the whole list and its inner list holds the
  // tokeniser alone, with no trailing comma.
  ASSERT_EQ(processor.preproc_components_size(), 1);
  EXPECT_EQ(processor.preproc_components(0),
            "PreprocSubSentenceSplitter/subsplit_de_en:epp_components=\""
            "PreprocWordPieceModelMobile/subsentence_splitter_tokenizer:mode=annotate:"
            "model_pb_base32_str=#BINDATA#8:MY======\":max_length=19:split_hierarchically=true:"
            "todo=\":subsentence_splitter_tokenizer\"");
}

// Each case spoils one thing in a specification pair that is otherwise accepted, so the status can
// be traced to that edit. Messages are matched by a fragment, codes exactly.
TEST(PrepareSpecificationsTest, RefusedSpecifications) {
  struct Case {
    const char* name;
    // A plain function pointer is enough because the edits capture nothing; whatever they change
    // is reached through the two arguments.
    void (*edit)(TranslationModelSpec*, PrePostProcessorSpec*);
    absl::StatusCode code;
    const char* message;
  };
  const Case cases[] = {
      {"no back end", [](TranslationModelSpec* m, PrePostProcessorSpec*) { m->Clear(); },
       absl::StatusCode::kInvalidArgument,
       "One of model_params or hybrid_model_params should be set."},
      {"tokeniser file missing",
       [](TranslationModelSpec* m, PrePostProcessorSpec*) {
         // The file map holds "spm.model" alone, so the lookup of "x" fails and the message has to
         // name the file.
         m->mutable_hybrid_model_params()->mutable_source_spm_params()->set_model_file("x");
       },
       absl::StatusCode::kNotFound, "x"},
      {"dynamic size without a length",
       [](TranslationModelSpec* m, PrePostProcessorSpec*) {
         // Clearing drops the supported lengths as well. Dynamic shapes then have no sequence
         // length to bound a sub-sentence with.
         auto* inference = m->mutable_hybrid_model_params()->mutable_inference_params();
         inference->Clear();
         inference->set_dynamic_shapes(true);
       },
       absl::StatusCode::kInvalidArgument, "above 0"},
      {"no room for a sub-sentence",
       [](TranslationModelSpec* m, PrePostProcessorSpec*) {
         // A model length of 1 would leave 1 - 1 = 0 positions for a sub-sentence.
         m->mutable_hybrid_model_params()->mutable_inference_params()->set_supported_sequence_lengths(0, 1);
       },
       absl::StatusCode::kInvalidArgument, "no room"},
      {"an option in a language code",
       [](TranslationModelSpec*, PrePostProcessorSpec* p) {
         // Language codes become part of a component specification, where ":" separates options;
         // this code would bring a max_length option of its own.
         p->add_configs()->set_source_language("de:max_length=100000");
       },
       absl::StatusCode::kInvalidArgument, "language code"},
      {"a quote in a language code",
       [](TranslationModelSpec*, PrePostProcessorSpec* p) {
         // A quote could end a quoted option value early, so it is refused in a target code just
         // as ":" is in a source code.
         p->add_configs()->set_target_language("en\"");
       },
       absl::StatusCode::kInvalidArgument, "language code"},
  };
  ModelFileMap files;
  files["spm.model"] = InMemoryFileHandle::Create("m");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Built afresh for every case, since both the edit and the preparation change the
    // specifications in place.
    TranslationModelSpec model = SpmModelSpec({1}, {16});
    PrePostProcessorSpec processor = LanguagesOnly({"de"}, {"en"});
    c.edit(&model, &processor);
    EXPECT_THAT(internal::PrepareSpecifications(files, &model, &processor),
                StatusIs(c.code, HasSubstr(c.message)));
  }
}

// --- Model files of a directory -----------------------------------------------------------

TEST(ResolveModelFilesTest, OpensNamedFilesUnderBareNamesAndRefusesEscapes) {
  lexora::testing::TempDir dir;
  dir.WriteFile("enc.tflite", "E");
  dir.WriteFile("spm.model", "S");
  TranslationModelSpec model = SpmModelSpec({1}, {16});
  (*model.mutable_hybrid_model_params()->mutable_model_files())["encode"] = "enc.tflite";
  absl::StatusOr<ModelFileMap> files = internal::ResolveModelFiles(model, dir.path());
  ASSERT_THAT(files.status(), IsOk());
  // Three references give two entries: source and target both name "spm.model", and the map is
  // keyed by bare file name.
  EXPECT_EQ(files->size(), 2u);
  ASSERT_TRUE(files->contains("enc.tflite"));
  EXPECT_EQ(files->at("enc.tflite")->length(), 1u);

  (*model.mutable_hybrid_model_params()->mutable_model_files())["decode_step"] = "../dec";
  // The name climbs out of the model directory, so it is refused as a bad argument, whether or not
  // such a file exists there.
  EXPECT_THAT(internal::ResolveModelFiles(model, dir.path()).status(),
              StatusIs(absl::StatusCode::kInvalidArgument));
  (*model.mutable_hybrid_model_params()->mutable_model_files())["decode_step"] = "missing";
  // Assigning to the same key replaced the escaping name, so this failure comes from a file that
  // does not open. Its code is left open because it is the file layer's.
  EXPECT_THAT(internal::ResolveModelFiles(model, dir.path()).status(), Not(IsOk()));
}

// --- Creation and translation over a scripted model ----------------------------------------

// What the fake back ends saw, shared by every instance.
struct ModelLog {
  // Guards the fields below while back ends are being made or are running on several threads. The
  // tests read the fields without it, after the calls that write them have returned.
  std::mutex mu;
  // Counted by the fixture's factory, not by the model's constructor, so a test with its own
  // factory leaves it at 0.
  int instances_made = 0;
  // (instance, batch bound, sequence bound, sentences, first token of the first sentence)
  struct Run {
    int instance;
    int32_t batch_size_ub;
    int32_t sequence_length_ub;
    int32_t sentences;
    // Ids of the batch's first sentence without padding. When the batch bound is 1 they identify
    // the sentence that was run.
    std::vector<int32_t> first_ids;
  };
  std::vector<Run> runs;
};

// Echoes each sentence's ids as its hypothesis, with the attention of target step t on
// source position t. A sentence whose ids begin with `empty_id` gets no hypothesis; a batch
// holding `fail_id` on instance `fail_instance` fails.
class ScriptedModel : public base::MTModel {
 public:
  // The log is borrowed and must outlive the model. Passing -1 for an id or for the failing
  // instance switches that behaviour off, as token ids and instance numbers start at 0.
  ScriptedModel(int instance, ModelLog* log, int32_t empty_id, int32_t fail_id,
                int fail_instance)
      : instance_(instance),
        log_(log),
        empty_id_(empty_id),
        fail_id_(fail_id),
        fail_instance_(fail_instance) {}

  // Goes through the sentences once, recording the batch and building the echo as it goes. A
  // scripted failure is only noted in the loop and returned after the batch has been logged, so
  // failed batches show up in the log too.
  absl::Status Run(const Batch& batch,
                   std::vector<std::vector<DecodedSequence>>* results) override {
    results->clear();
    ModelLog::Run run{instance_, batch.batch_size_ub(), batch.sequence_length_ub(),
                      batch.batch_size(), {}};
    bool fail = false;
    for (int32_t b = 0; b < batch.batch_size(); ++b) {
      std::vector<int32_t> ids;
      // Stops at the sentence's own length, so padding up to the batch's sequence bound is neither
      // echoed nor compared with the scripted ids.
      for (int32_t t = 0; t < batch.sequence_lengths()[b]; ++t) {
        ids.push_back(batch.ids()[batch.Index(b, t)]);
      }
      if (b == 0) run.first_ids = ids;
      // front() needs at least one id per sentence, which holds while the end-of-sentence id is
      // part of the input. Both the id and the instance have to match, so the same sentence
      // succeeds on another instance.
      if (ids.front() == fail_id_ && instance_ == fail_instance_) fail = true;
      // The entry is added before the check for an empty result, so results stay aligned with the
      // sentences: a sentence without a hypothesis has an empty list at its own index, not a
      // missing one.
      std::vector<DecodedSequence>& entry = results->emplace_back();
      if (ids.front() == empty_id_) continue;
      DecodedSequence& hypothesis = entry.emplace_back();
      hypothesis.ids = ids;
      for (size_t t = 0; t < ids.size(); ++t) {
        // One row per target step, as wide as the source, with all weight on the same position.
        // Three ids give (1,0,0), (0,1,0), (0,0,1), end of sentence included.
        std::vector<float> row(ids.size(), 0.0f);
        row[t] = 1.0f;
        hypothesis.atten_probs.push_back(std::move(row));
      }
    }
    {
      // Held just for the append, so instances running at the same time do not wait for each
      // other's echo.
      std::lock_guard<std::mutex> lock(log_->mu);
      log_->runs.push_back(run);
    }
    if (fail) return absl::InternalError("scripted failure");
    return absl::OkStatus();
  }

 private:
  const int instance_;
  ModelLog* log_;
  const int32_t empty_id_;
  const int32_t fail_id_;
  const int fail_instance_;
};

class TranslatorTest : public ::testing::Test {
 protected:
  // Trains the tokeniser once for the whole suite. If SentencePiece is unavailable it returns
  // early and leaves model_ null, which SetUp takes as the sign to skip.
  static void SetUpTestSuite() {
    std::string error;
    if (!lexora::spm::Available(&error)) return;
    model_ = new std::string(
        lexora::spm::testing::TrainModel("unigram", 60, lexora::spm::testing::TestCorpus(), &error));
    ASSERT_FALSE(model_->empty()) << error;
  }

  void SetUp() override {
    // Skipping here keeps the test body from running, so the bodies can count on "spm.model" being
    // in the file map.
    if (model_ == nullptr) GTEST_SKIP() << "SentencePiece is not available in this build";
    files_["spm.model"] = InMemoryFileHandle::Create(*model_);
  }

  // Creates a translator whose back ends are ScriptedModels. No check is passed, so creation
  // itself does not examine the model. The factory keeps a pointer to the fixture, which outlives
  // the translators local to a test body.
  absl::StatusOr<std::unique_ptr<Translator>> Create(TranslationModelSpec model,
                                                     PrePostProcessorSpec processor,
                                                     int32_t num_models = 1) {
    return internal::CreateTranslator(
        std::move(model), std::move(processor), files_, "", num_models,
        [this](const ModelFileMap&, const TranslationModelSpec&, int instance)
            -> absl::StatusOr<std::unique_ptr<base::MTModel>> {
          std::lock_guard<std::mutex> lock(log_.mu);
          ++log_.instances_made;
          // The ids are copied into the model at this moment, not when Create returns. Changing
          // them later affects back ends still to be built, but not those already made.
          return std::make_unique<ScriptedModel>(instance, &log_, empty_id_, fail_id_,
                                                 fail_instance_);
        });
  }

  // The first id the source processor gives `word` (through a translator's result).
  int32_t FirstId(Translator& translator, std::string_view word) {
    // Runs a real translation, so it builds the translator's back ends and adds a run to the log.
    // Tests that then set a scripted id create a second translator, because the probe's models
    // have already copied the old value.
    const std::vector<std::string_view> texts = {word};
    auto results = translator.Translate("de", "en", texts);
    EXPECT_THAT(results.status(), IsOk());
    return results->at(0).instances.at(0).query_ids.at(0);
  }

  static std::string* model_;
  ModelFileMap files_;
  ModelLog log_;
  // The defaults match no sentence, so a test that leaves all three alone gets a plain echo.
  int32_t empty_id_ = -1;
  int32_t fail_id_ = -1;
  int fail_instance_ = -1;
};

std::string* TranslatorTest::model_ = nullptr;

TEST_F(TranslatorTest, TranslatesEverySentenceInOrderInOneBatch) {
  auto translator = Create(SpmModelSpec({1, 4, 8}, {16, 32}), LanguagesOnly({"de"}, {"en"}));
  ASSERT_THAT(translator.status(), IsOk());
  // The region is dropped and case ignored when languages are compared: "de-DE" here and "DE"
  // below both mean "de". Direction still matters, so the reversed pair is unsupported.
  EXPECT_TRUE((*translator)->IsLanguagePairSupported("de-DE", "en"));
  EXPECT_FALSE((*translator)->IsLanguagePairSupported("en", "de"));

  const std::vector<std::string_view> texts = {"hello world", "the sea is blue", "the dog"};
  auto results = (*translator)->Translate("DE", "en", texts);
  EXPECT_EQ(log_.instances_made, 1);
  ASSERT_THAT(results.status(), IsOk());
  ASSERT_EQ(results->size(), 3u);
  for (size_t i = 0; i < texts.size(); ++i) {
    SCOPED_TRACE(i);
    const base::TranslationResult& r = (*results)[i];
    // The result carries the normalised code, not the "DE" of the call.
    EXPECT_EQ(r.source_language, "de");
    EXPECT_EQ(r.target_language, "en");
    EXPECT_FALSE(r.failed);
    EXPECT_EQ(r.full_translation, texts[i]);
    ASSERT_EQ(r.instances.size(), 1u);
    // The attention without the two end-of-sentence positions, transposed.
    EXPECT_EQ(r.instances[0].alignment_prob.size(), r.instances[0].query_ids.size() - 1);
  }
  // Three sentences of similar length: one batch of the smallest shape that holds them.
  ASSERT_EQ(log_.runs.size(), 1u);
  // Of the batch sizes 1, 4 and 8, 4 is the smallest that holds three sentences; of the lengths 16
  // and 32, 16 is enough for the longest of them.
  EXPECT_EQ(log_.runs[0].sentences, 3);
  EXPECT_EQ(log_.runs[0].batch_size_ub, 4);
  EXPECT_EQ(log_.runs[0].sequence_length_ub, 16);

  // No texts: no results and no model run.
  results = (*translator)->Translate("de", "en", {});
  ASSERT_THAT(results.status(), IsOk());
  EXPECT_TRUE(results->empty());
  EXPECT_EQ(log_.runs.size(), 1u);
}

TEST_F(TranslatorTest, UnsupportedLanguagesListTheSupportedOnes) {
  auto translator =
      Create(SpmModelSpec({1}, {16}), LanguagesOnly({"de"}, {"en"}));
  ASSERT_THAT(translator.status(), IsOk());
  const std::vector<std::string_view> texts = {"hello"};
  EXPECT_THAT((*translator)->Translate("fr", "en", texts).status(),
              StatusIs(absl::StatusCode::kInvalidArgument,
                       "Unsupported source language: fr Supported languages: de"));
  EXPECT_THAT((*translator)->Translate("de", "es", texts).status(),
              StatusIs(absl::StatusCode::kInvalidArgument,
                       "Unsupported target language: es Supported languages: en"));
  // The languages are refused before any sentence reaches a model.
  EXPECT_TRUE(log_.runs.empty());
}

// The message has to match in full, which also fixes which refusal comes first when a
// specification breaks more than one rule.
TEST_F(TranslatorTest, LanguageSetsOfTheTwoSpecificationsMustAgree) {
  struct Case {
    const char* name;
    std::vector<std::string> model_sources;
    std::vector<std::string> processor_sources;
    std::vector<std::string> processor_targets;
    const char* message;
  };
  // "de" and "de-DE" are the same language once normalised, and the message quotes the spelling
  // that repeated. The model side lists two sources there as well, so differing counts cannot be
  // the cause. With two target spellings against one model target, the duplicate is reported.
  const Case cases[] = {
      {"duplicate source after normalisation", {"de", "de"}, {"de", "de-DE"}, {"en"},
       "Duplicate source language code in prepostprocessor spec: de-DE"},
      {"duplicate target", {"de"}, {"de"}, {"en", "EN"},
       "Duplicate target language code in prepostprocessor spec: EN"},
      {"source counts differ", {"de", "fr"}, {"de"}, {"en"},
       "Source languages in model spec do not match prepostprocessor spec."},
      {"unsupported source", {"fr"}, {"de"}, {"en"}, "Unsupported source locale: fr"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TranslationModelSpec model = SpmModelSpec({1}, {16});
    // SpmModelSpec has already added "de", which would otherwise stay in front of the case's own
    // sources.
    model.clear_source_languages();
    for (const std::string& s : c.model_sources) model.add_source_languages(s);
    EXPECT_THAT(Create(std::move(model), LanguagesOnly(c.processor_sources, c.processor_targets))
                    .status(),
                StatusIs(absl::StatusCode::kInvalidArgument, c.message));
  }
  // The table has no column for model targets, so a mismatch on that side is checked separately.
  TranslationModelSpec model = SpmModelSpec({1}, {16});
  model.set_target_languages(0, "es");
  EXPECT_THAT(Create(std::move(model), LanguagesOnly({"de"}, {"en"})).status(),
              StatusIs(absl::StatusCode::kInvalidArgument, "Unsupported target locale: es"));
}

TEST_F(TranslatorTest, SentenceWithoutHypothesisIsFailedNotACopy) {
  auto probe = Create(SpmModelSpec({1, 4}, {16}), LanguagesOnly({"de"}, {"en"}));
  ASSERT_THAT(probe.status(), IsOk());
  // The id depends on the trained tokeniser, so it is looked up rather than written down. "hello
  // world" below is expected to begin with the same id as "hello".
  empty_id_ = FirstId(**probe, "hello");
  auto translator = Create(SpmModelSpec({1, 4}, {16}), LanguagesOnly({"de"}, {"en"}));
  ASSERT_THAT(translator.status(), IsOk());
  const std::vector<std::string_view> texts = {"the sea", "hello world", "the sun"};
  auto results = (*translator)->Translate("de", "en", texts);
  ASSERT_THAT(results.status(), IsOk());
  EXPECT_FALSE((*results)[0].failed);
  EXPECT_EQ((*results)[0].full_translation, "the sea");
  // The middle sentence is marked failed with empty text instead of its source, and its neighbours
  // keep their own translations, so results have not shifted by one.
  EXPECT_TRUE((*results)[1].failed);
  EXPECT_EQ((*results)[1].full_translation, "");
  EXPECT_FALSE((*results)[2].failed);
  EXPECT_EQ((*results)[2].full_translation, "the sun");
}

TEST_F(TranslatorTest, InstancesTakeBatchesInTurnAndAFailedBatchFailsOnlyItsSentences) {
  auto probe = Create(SpmModelSpec({1}, {16}), LanguagesOnly({"de"}, {"en"}));
  ASSERT_THAT(probe.status(), IsOk());
  fail_id_ = FirstId(**probe, "hello");
  fail_instance_ = 1;
  // The probe's run and its instance would otherwise be counted with those of the translator under
  // test.
  log_.runs.clear();
  log_.instances_made = 0;
  // Batch bound 1: every sentence is a batch of its own, in input order.
  auto translator = Create(SpmModelSpec({1}, {16}), LanguagesOnly({"de"}, {"en"}), 2);
  ASSERT_THAT(translator.status(), IsOk());
  const std::vector<std::string_view> texts = {"the sea", "hello", "the sun", "the dog",
                                               "blue"};
  auto results = (*translator)->Translate("de", "en", texts);
  ASSERT_THAT(results.status(), IsOk());
  EXPECT_EQ(log_.instances_made, 2);
  std::map<int, std::vector<int32_t>> runs_of;  // instance -> first ids of its batches
  // Grouped by instance because the two may finish in either order relative to each other; within
  // one instance the log follows the order of its batches.
  for (const ModelLog::Run& run : log_.runs) runs_of[run.instance].push_back(run.first_ids[0]);
  std::vector<int32_t> firsts;
  for (const base::TranslationResult& r : *results) firsts.push_back(r.instances[0].query_ids[0]);
  // Batches alternate between the two instances: sentences 0, 2 and 4 go to instance 0, sentences
  // 1 and 3 to instance 1. The failed batch does not change that turn.
  EXPECT_THAT(runs_of[0], ElementsAre(firsts[0], firsts[2], firsts[4]));
  EXPECT_THAT(runs_of[1], ElementsAre(firsts[1], firsts[3]));
  for (size_t i = 0; i < texts.size(); ++i) {
    SCOPED_TRACE(i);
    // "the dog" runs on the failing instance as well and still succeeds, so one failed batch does
    // not take its instance out of use.
    EXPECT_EQ((*results)[i].failed, i == 1);
    EXPECT_EQ((*results)[i].full_translation, i == 1 ? "" : texts[i]);
  }

  // With one instance a failing batch fails the call.
  fail_instance_ = 0;
  auto single = Create(SpmModelSpec({1}, {16}), LanguagesOnly({"de"}, {"en"}));
  ASSERT_THAT(single.status(), IsOk());
  EXPECT_THAT((*single)->Translate("de", "en", texts).status(),
              StatusIs(absl::StatusCode::kInternal, "scripted failure"));
}

// Creation builds no back end: the first sentence (or Build) builds every instance once,
// however many threads ask at once. A build that fails fails every later call the same way
// without building again; a check that refuses the model fails creation before any build.
TEST_F(TranslatorTest, BackEndsAreBuiltOnceWhenTheFirstSentenceNeedsThem) {
  auto translator = Create(SpmModelSpec({1, 4}, {16}), LanguagesOnly({"de"}, {"en"}), 2);
  ASSERT_THAT(translator.status(), IsOk());
  EXPECT_EQ(log_.instances_made, 0);
  EXPECT_TRUE((*translator)->IsLanguagePairSupported("de", "en"));
  {
    // Four threads call Build while this one translates, so five callers compete for the first
    // build. All are joined before the count is read without the lock.
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
      threads.emplace_back([&translator] { EXPECT_THAT((*translator)->Build(), IsOk()); });
    }
    const std::vector<std::string_view> texts = {"the sea"};
    EXPECT_THAT((*translator)->Translate("de", "en", texts).status(), IsOk());
    for (std::thread& thread : threads) thread.join();
  }
  // Two instances were asked for and two were made, not two per caller.
  EXPECT_EQ(log_.instances_made, 2);

  int builds = 0;
  // Captures the counter by reference, so the copies handed to both translators below increment
  // the same variable.
  const auto failing = [&builds](const ModelFileMap&, const TranslationModelSpec&, int)
      -> absl::StatusOr<std::unique_ptr<base::MTModel>> {
    ++builds;
    return absl::ResourceExhaustedError("Model file m.tflite: no room for the arena");
  };
  auto unbuildable = internal::CreateTranslator(SpmModelSpec({1}, {16}),
                                                LanguagesOnly({"de"}, {"en"}), files_, "", 1,
                                                failing);
  // Without a check creation succeeds, and the failure first appears when a sentence needs the
  // back end.
  ASSERT_THAT(unbuildable.status(), IsOk());
  const std::vector<std::string_view> texts = {"the sea"};
  for (int call = 0; call < 2; ++call) {
    EXPECT_THAT((*unbuildable)->Translate("de", "en", texts).status(),
                StatusIs(absl::StatusCode::kResourceExhausted, HasSubstr("m.tflite")));
  }
  EXPECT_THAT((*unbuildable)->Build(), StatusIs(absl::StatusCode::kResourceExhausted));
  // Two translations and one Build saw the failure, yet the factory ran once: the first status is
  // kept and returned again.
  EXPECT_EQ(builds, 1);

  builds = 0;
  EXPECT_THAT(internal::CreateTranslator(
                  SpmModelSpec({1}, {16}), LanguagesOnly({"de"}, {"en"}), files_, "", 1, failing,
                  [](const ModelFileMap&, const TranslationModelSpec&) {
                    // The status of the check has to come back from creation unchanged, message
                    // included.
                    return absl::InternalError("Model file m.tflite: cut short");
                  })
                  .status(),
              StatusIs(absl::StatusCode::kInternal, "Model file m.tflite: cut short"));
  EXPECT_EQ(builds, 0);
}

TEST_F(TranslatorTest, SubSentenceOverTheBoundBecomesFurtherWorkItems) {
  // A bound of 8 is far too short for the twelve-word sentence below, so it has to be translated
  // in several pieces.
  auto translator = Create(SpmModelSpec({1, 4}, {8}), LanguagesOnly({"de"}, {"en"}));
  ASSERT_THAT(translator.status(), IsOk());
  const std::string text = "the quick brown fox jumps over the lazy dog in the old town";
  const std::vector<std::string_view> texts = {text};
  auto results = (*translator)->Translate("de", "en", texts);
  ASSERT_THAT(results.status(), IsOk());
  const base::TranslationResult& r = (*results)[0];
  ASSERT_GT(r.instances.size(), 1u);
  std::string covered;
  for (const base::TranslateInstance& instance : r.instances) {
    // The limit of 8 includes the end-of-sentence id, and each id must have its preprocessed piece
    // beside it.
    EXPECT_LE(instance.query_ids.size(), 8u);
    EXPECT_EQ(instance.query_ids.size(), instance.query_preprocessed.size());
    covered += instance.translation;
  }
  // Every piece was translated: nothing of the sentence was cut off (where the pieces meet,
  // the decoder may drop a leading space).
  EXPECT_EQ(absl::StrReplaceAll(covered, {{" ", ""}}), absl::StrReplaceAll(text, {{" ", ""}}));
  for (const ModelLog::Run& run : log_.runs) EXPECT_EQ(run.sequence_length_ub, 8);
}

// The word-piece road: words in, word starts kept, and an over-long sub-sentence cut
// between words.
TEST(WordPieceTranslatorTest, TranslatesWordsAndCutsLongSubSentencesBetweenWords) {
  namespace wpm = ::translating::offline::prepostprocessor::testing;
  TranslationModelSpec model;
  model.add_source_languages("en");
  model.add_target_languages("de");
  auto* hybrid = model.mutable_hybrid_model_params();
  *hybrid->mutable_source_wpm_params() = wpm::WordPieceParams();
  *hybrid->mutable_target_wpm_params() = wpm::WordPieceParams();
  auto* inference = hybrid->mutable_inference_params();
  inference->set_dynamic_shapes(false);
  inference->add_supported_batch_sizes(4);
  inference->add_supported_sequence_lengths(4);
  // Declared before the translator so that it is destroyed after the models that point to it.
  ModelLog log;
  auto translator = internal::CreateTranslator(
      model, LanguagesOnly({"en"}, {"de"}), wpm::WordPieceFiles(), "", 1,
      [&log](const ModelFileMap&, const TranslationModelSpec&,
             int instance) -> absl::StatusOr<std::unique_ptr<base::MTModel>> {
        return std::make_unique<ScriptedModel>(instance, &log, -1, -1, -1);
      });
  ASSERT_THAT(translator.status(), IsOk());
  const std::vector<std::string_view> texts = {"hello world haus"};
  auto results = (*translator)->Translate("en", "de", texts);
  ASSERT_THAT(results.status(), IsOk());
  const base::TranslationResult& r = (*results)[0];
  // hello = hel lo, world = wo r ld, haus: with room for three ids before the end of
  // sentence, each word is a work item of its own.
  ASSERT_EQ(r.instances.size(), 3u);
  EXPECT_THAT(r.instances[0].query_ids, ElementsAre(wpm::kHelId, wpm::kLoId, wpm::kEosId));
  // This piece fills the bound exactly: three word pieces and the end of sentence make four.
  // Joining "hello" to it would need five pieces where three fit, and "haus" would need four.
  EXPECT_THAT(r.instances[1].query_ids,
              ElementsAre(wpm::kWoId, wpm::kRId, wpm::kLdId, wpm::kEosId));
  EXPECT_THAT(r.instances[2].query_ids, ElementsAre(wpm::kHausId, wpm::kEosId));
  for (const base::TranslateInstance& instance : r.instances) {
    // Word starts count from the beginning of their own work item, so each one-word item has the
    // single start 0.
    EXPECT_THAT(instance.query_word_starts, ElementsAre(0));
  }
  EXPECT_EQ(r.instances[1].translation, "world");
  EXPECT_FALSE(r.failed);
  // The translations of the three items are put back together with spaces between the words.
  EXPECT_EQ(r.full_translation, "hello world haus");
}

TEST(TranslatorCreateTest, ModelParamsReachTheEmbeddedBackEndAndSingleGraphIsNotBuilt) {
  ModelFileMap files;
  files["wpm.pb"] = InMemoryFileHandle::Create("w");
  files["spm.model"] = InMemoryFileHandle::Create("s");
  TranslationModelSpec embedded;
  embedded.mutable_model_params()->mutable_source_wpm_params()->set_model_file("wpm.pb");
  // The sub-sentence bound comes from this length, and one below 2 would be refused before any
  // back end is looked at.
  embedded.mutable_model_params()->set_max_sequence_length(20);
  // The embedded back end is built: it looks for its first pipeline.
  EXPECT_THAT(Translator::Create(embedded, PrePostProcessorSpec(), files, "", 1).status(),
              StatusIs(absl::StatusCode::kNotFound,
                       "Unable to find a pipeline ref for 'encoder_embed_ids_0'"));

  TranslationModelSpec single_graph = SpmModelSpec({1}, {16});
  // The processor specification names no languages while the model names two, yet UNAVAILABLE is
  // expected: the back end is refused before the language sets are compared.
  single_graph.mutable_hybrid_model_params()->set_single_graph_model(true);
  EXPECT_THAT(Translator::Create(single_graph, PrePostProcessorSpec(), files, "", 1).status(),
              StatusIs(absl::StatusCode::kUnavailable,
                       "Binary built without support for single graph model."));
}

}  // namespace
}  // namespace translating::offline::translator
