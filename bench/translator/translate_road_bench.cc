// The neural translator's Translate of 200 sentences on the back-end benchmark's transformer
// (width 256, two encoder and two decoder layers, float weights), against the time its
// back end spends in Run in the same calls: the share outside Run (pre-processing,
// tokenisation, batching, detokenisation, post-processing) should stay at most 20%.
// The weights are random, so about a third of the sentences finish no hypothesis within
// their steps and are reported failed (with a warning each) instead of post-processed.
#include <sys/resource.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "benchmark/benchmark.h"
#include "base/file.h"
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
  // The model is owned, but seconds is borrowed: the double must outlive this wrapper, as Run
  // writes through the pointer on each call.
  TimedModel(std::unique_ptr<MTModel> model, double* seconds)
      : model_(std::move(model)), seconds_(seconds) {}
  // Times the wrapped Run from outside and adds to the shared total, so the total grows across
  // calls until the caller resets it. A Run that returns an error has its time added too. The
  // addition takes no lock, so two Runs on the same total must not overlap.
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

// Two clocks are read around the same work: this function times whole Translate calls, while the
// TimedModel put in by the factory below sums the Runs inside them. The difference is the time
// spent outside the back end.
void BM_Translate200SentencesVsBackEndRun(benchmark::State& state) {
  std::string error;
  if (!lexora::spm::Available(&error)) {
    state.SkipWithError(error.c_str());
    return;
  }
  const std::vector<std::string>& corpus = lexora::spm::testing::TestCorpus();
  // The tokeniser is trained here on the same corpus that is translated later, so the benchmark
  // needs no model files on disk.
  const std::string spm = lexora::spm::testing::TrainModel("unigram", 120, corpus, &error);
  LX_CHECK(!spm.empty()) << error;
  // The piece count is read back from the trained model instead of reusing the 120 asked for, so
  // that the transformer's vocabulary matches the ids the tokeniser really has.
  const int vocabulary = lexora::spm::Processor::LoadFromSerialized(spm, &error)->GetPieceSize();

  RealisticTransformer shape;
  shape.width = 256;
  shape.ffn = 1024;
  shape.encoder_layers = 2;
  shape.decoder_layers = 2;
  shape.vocabulary = vocabulary;
  // The keys are plain names that the specification below must repeat exactly: "spm.model" serves
  // both source and target, "enc" the encode signature and "dec" the decode_step one.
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
  // With dynamic shapes off, the shapes on offer are the listed ones: four batch sizes by two
  // lengths, eight pairs in all.
  for (int b : {1, 2, 4, 8}) inference->add_supported_batch_sizes(b);
  for (int l : {16, 32}) inference->add_supported_sequence_lengths(l);
  translating::offline::prepostprocessor::PrePostProcessorSpec processor;
  processor.add_source_languages("de");
  processor.add_target_languages("en");
  auto* config = processor.add_configs();
  config->set_source_language("de");
  config->set_target_language("en");

  // Declared before the translator, and so destroyed after it: the factory holds a reference to
  // this variable and the TimedModel a pointer to it.
  double run_seconds = 0;
  auto translator = translating::offline::translator::internal::CreateTranslator(
      spec, processor, files, "", 1,
      [&run_seconds](const ModelFileMap& model_files, const TranslationModelSpec& model_spec,
                     int) -> absl::StatusOr<std::unique_ptr<MTModel>> {
        auto model = translating::offline::translator::transformer::Model::Create(
            model_files, model_spec.hybrid_model_params());
        if (!model.ok()) return model.status();
        // The wrapper goes in here, at the point where the translator asks for its back end, so
        // its calls to Run pass through the timer with no change to the translator.
        return std::make_unique<TimedModel>(*std::move(model), &run_seconds);
      });
  LX_CHECK_OK(translator.status());
  std::vector<std::string_view> texts;
  // Goes round the corpus again when it has fewer than 200 sentences: with 60, text 130 is
  // sentence 10. The views point into the corpus strings and copy nothing.
  for (int i = 0; i < kSentences; ++i) texts.push_back(corpus[i % corpus.size()]);
  LX_CHECK_OK((*translator)->Translate("de", "en", texts).status());  // warm-up

  // The warm-up's Runs have already been added to the total. Left in, they would count as Run time
  // with no matching Translate time, and the share outside Run would come out too low.
  run_seconds = 0;
  double translate_seconds = 0;
  for (auto _ : state) {
    const Clock::time_point start = Clock::now();
    auto results = (*translator)->Translate("de", "en", texts);
    translate_seconds += std::chrono::duration<double>(Clock::now() - start).count();
    // Checked after the clock is read, so that the check is not part of the measured time.
    LX_CHECK_OK(results.status());
    benchmark::DoNotOptimize(results);
  }
  state.counters["sentences_per_s"] = kSentences * state.iterations() / translate_seconds;
  state.counters["run_s"] = run_seconds / state.iterations();
  state.counters["translate_s"] = translate_seconds / state.iterations();
  // For example, 2.0 s in Translate with 1.7 s of it in Run gives 0.3 / 2.0 = 0.15, within the 20%
  // goal. Both totals cover the same iterations, so their number cancels out.
  state.counters["share_outside_run"] = (translate_seconds - run_seconds) / translate_seconds;
}
// To reach the minimum time the library may call the function again with more iterations, and each
// call repeats the training and set-up above, outside the timed loop.
BENCHMARK(BM_Translate200SentencesVsBackEndRun)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// User plus system time of the whole process, all threads included, unlike a per-thread clock.
// User 1 s 500000 us and system 0 s 250000 us give 1.75.
double CpuSeconds() {
  rusage usage;
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec +
         1e-6 * (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec);
}

// A trained model as tools/nmt_graph_writer writes it (LEXORA_NMT_MODEL_DIR) translating
// every line of LEXORA_NMT_TEXT from LEXORA_NMT_FROM to LEXORA_NMT_TO on one thread;
// the translations go to LEXORA_NMT_OUT when it is set, for scoring. Skipped without them.
void BM_TrainedModelSentencesPerCpuSecond(benchmark::State& state) {
  const char* dir = std::getenv("LEXORA_NMT_MODEL_DIR");
  const char* text = std::getenv("LEXORA_NMT_TEXT");
  const char* from = std::getenv("LEXORA_NMT_FROM");
  const char* to = std::getenv("LEXORA_NMT_TO");
  if (dir == nullptr || text == nullptr || from == nullptr || to == nullptr) {
    state.SkipWithError("set LEXORA_NMT_MODEL_DIR, LEXORA_NMT_TEXT, LEXORA_NMT_FROM, LEXORA_NMT_TO");
    return;
  }
  const std::string d = dir;
  TranslationModelSpec spec;
  LX_CHECK(spec.ParseFromString(*lexora::file::GetContents(d + "/translation_model.pb")));
  translating::offline::prepostprocessor::PrePostProcessorSpec processor;
  LX_CHECK(processor.ParseFromString(*lexora::file::GetContents(d + "/processor_spec.pb")));
  ModelFileMap files;
  // Every file the specification names, as a package holds them.
  std::set<std::string> names = {spec.hybrid_model_params().source_spm_params().model_file()};
  // Signatures may share a file; the set keeps each name once, so it is read once.
  for (const auto& [signature, name] : spec.hybrid_model_params().model_files()) names.insert(name);
  for (const std::string& name : names) {
    files[name] = InMemoryFileHandle::Create(*lexora::file::GetContents(d + "/" + name));
  }
  auto translator = translating::offline::translator::internal::CreateTranslator(
      spec, processor, files, "", 1,
      [](const ModelFileMap& model_files, const TranslationModelSpec& model_spec,
         int) -> absl::StatusOr<std::unique_ptr<MTModel>> {
        auto model = translating::offline::translator::transformer::Model::Create(
            model_files, model_spec.hybrid_model_params());
        if (!model.ok()) return model.status();
        return std::unique_ptr<MTModel>(*std::move(model));
      });
  LX_CHECK_OK(translator.status());
  std::vector<std::string> lines;
  std::ifstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  // The views point into the strings of lines, which must not be changed from here on.
  std::vector<std::string_view> texts(lines.begin(), lines.end());
  std::vector<std::string> translations;
  double cpu = 0;
  for (auto _ : state) {
    const double start = CpuSeconds();
    auto results = (*translator)->Translate(from, to, texts);
    cpu += CpuSeconds() - start;
    LX_CHECK_OK(results.status());
    // Each iteration replaces the last one's translations, so the output file holds one set. The
    // copying falls outside the measured processor time.
    translations.clear();
    for (const auto& result : *results) translations.push_back(result.full_translation);
  }
  // For example, 1000 lines translated once in 50 processor seconds give 20. Empty lines count as
  // sentences too, since the reading loop keeps them.
  state.counters["sentences_per_cpu_s"] = lines.size() * state.iterations() / cpu;
  if (const char* out = std::getenv("LEXORA_NMT_OUT")) {
    std::ofstream file(out);
    for (const std::string& t : translations) file << t << "\n";
  }
}
// One pass over the text with no warm-up, so the figure includes whatever the first Translate call
// has to set up.
BENCHMARK(BM_TrainedModelSentencesPerCpuSecond)->Unit(benchmark::kSecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
