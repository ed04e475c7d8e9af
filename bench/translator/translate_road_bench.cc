// The neural translator's Translate of 200 sentences on the back-end benchmark's transformer
// (width 256, two encoder and two decoder layers, float weights), against the time its
// back end spends in Run in the same calls: the share outside Run (pre-processing,
// tokenisation, batching, detokenisation, post-processing) should stay at most 20%.
// The weights are random, so about a third of the sentences finish no hypothesis within
// their steps and are reported failed (with a warning each) instead of post-processed.
#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "benchmark/benchmark.h"
#include "base/logging.h"
#include "nlp/spm/spm_isolation.h"
#include "nlp/spm/spm_testing.h"
#include "quorrel/device/mt/embedded/file_handle.h"
#include "translating/offline/translator/api/translator_internal.h"
#include "translating/offline/translator/transformer/ploma/model.h"
#include "translating/offline/translator/transformer/ploma/test_models.h"

namespace {

using ::quorrel::device::mt::embedded::Batch;
using ::quorrel::device::mt::embedded::DecodedSequence;
using ::quorrel::device::mt::embedded::InMemoryFileHandle;
using ::quorrel::device::mt::embedded::ModelFileMap;
using ::quorrel::device::mt::embedded::TranslationModelSpec;
using ::translating::offline::translator::base::MTModel;
using ::translating::offline::translator::transformer::testing::RealisticTransformer;
using Clock = std::chrono::steady_clock;

constexpr int kSentences = 200;

// Adds up the time of every Run of the model it wraps.
class TimedModel : public MTModel {
 public:
  TimedModel(std::unique_ptr<MTModel> model, double* seconds)
      : model_(std::move(model)), seconds_(seconds) {}
  absl::Status Run(const Batch& batch,
                   std::vector<std::vector<DecodedSequence>>* results) override {
    const Clock::time_point start = Clock::now();
    absl::Status status = model_->Run(batch, results);
    *seconds_ += std::chrono::duration<double>(Clock::now() - start).count();
    return status;
  }

 private:
  std::unique_ptr<MTModel> model_;
  double* seconds_;
};

void BM_Translate200SentencesVsBackEndRun(benchmark::State& state) {
  std::string error;
  if (!lexora::spm::Available(&error)) {
    state.SkipWithError(error.c_str());
    return;
  }
  const std::vector<std::string>& corpus = lexora::spm::testing::TestCorpus();
  const std::string spm = lexora::spm::testing::TrainModel("unigram", 120, corpus, &error);
  LX_CHECK(!spm.empty()) << error;
  const int vocabulary = lexora::spm::Processor::LoadFromSerialized(spm, &error)->GetPieceSize();

  RealisticTransformer shape;
  shape.width = 256;
  shape.ffn = 1024;
  shape.encoder_layers = 2;
  shape.decoder_layers = 2;
  shape.vocabulary = vocabulary;
  ModelFileMap files;
  files["spm.model"] = InMemoryFileHandle::Create(spm);
  files["enc"] = InMemoryFileHandle::Create(shape.Encoder());
  files["dec"] = InMemoryFileHandle::Create(shape.DecodeStep());

  TranslationModelSpec spec;
  spec.add_source_languages("de");
  spec.add_target_languages("en");
  auto* params = spec.mutable_hybrid_model_params();
  params->mutable_source_spm_params()->set_model_file("spm.model");
  params->mutable_target_spm_params()->set_model_file("spm.model");
  params->set_transformer_model(true);
  (*params->mutable_model_files())["encode"] = "enc";
  (*params->mutable_model_files())["decode_step"] = "dec";
  auto* beam = params->mutable_decoder_params()->mutable_beam_search_params();
  beam->set_beam_size(1);
  beam->set_bos_id(1);
  beam->set_eos_id(2);
  beam->set_eos_margin(1);
  params->mutable_decoder_params()->set_max_decode_length_ratio(1);
  auto* inference = params->mutable_inference_params();
  inference->set_dynamic_shapes(false);
  for (int b : {1, 2, 4, 8}) inference->add_supported_batch_sizes(b);
  for (int l : {16, 32}) inference->add_supported_sequence_lengths(l);
  translating::offline::prepostprocessor::PrePostProcessorSpec processor;
  processor.add_source_languages("de");
  processor.add_target_languages("en");
  auto* config = processor.add_configs();
  config->set_source_language("de");
  config->set_target_language("en");

  double run_seconds = 0;
  auto translator = translating::offline::translator::internal::CreateTranslator(
      spec, processor, files, "", 1,
      [&run_seconds](const ModelFileMap& model_files, const TranslationModelSpec& model_spec,
                     int) -> absl::StatusOr<std::unique_ptr<MTModel>> {
        auto model = translating::offline::translator::transformer::Model::Create(
            model_files, model_spec.hybrid_model_params());
        if (!model.ok()) return model.status();
        return std::make_unique<TimedModel>(*std::move(model), &run_seconds);
      });
  LX_CHECK_OK(translator.status());
  std::vector<std::string_view> texts;
  for (int i = 0; i < kSentences; ++i) texts.push_back(corpus[i % corpus.size()]);
  LX_CHECK_OK((*translator)->Translate("de", "en", texts).status());  // warm-up

  run_seconds = 0;
  double translate_seconds = 0;
  for (auto _ : state) {
    const Clock::time_point start = Clock::now();
    auto results = (*translator)->Translate("de", "en", texts);
    translate_seconds += std::chrono::duration<double>(Clock::now() - start).count();
    LX_CHECK_OK(results.status());
    benchmark::DoNotOptimize(results);
  }
  state.counters["sentences_per_s"] = kSentences * state.iterations() / translate_seconds;
  state.counters["run_s"] = run_seconds / state.iterations();
  state.counters["translate_s"] = translate_seconds / state.iterations();
  state.counters["share_outside_run"] = (translate_seconds - run_seconds) / translate_seconds;
}
BENCHMARK(BM_Translate200SentencesVsBackEndRun)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace

BENCHMARK_MAIN();
