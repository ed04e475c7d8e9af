// The latency of one 20-word sentence through the transformer back end (encoder, then the
// beam search's decoder steps) on one thread: the median and the 99th percentile of a run,
// in wall-clock and in this thread's processor milliseconds (goal: p99 at most 150 ms).
// Pin the process to one core (`taskset -c N`) for figures worth comparing.
//
// BM_SentenceLatency runs the graph writer's graph of a model of the target size with
// random weights: arguments d, FFN, encoder layers, decoder layers, vocabulary (heads d/64),
// beam size and 1 for int8 weights (0: float). Random weights give no end of sentence, so
// the search runs the 30 steps a 20-word translation takes in pieces (about 1.4 a word),
// and its 28-piece source (27 pieces and the end) pads to 32 as the translator would.
//
// BM_TrainedSentenceLatency (with LEXORA_NMT_MODEL=DIR, a folder tools/nmt_training's
// export.py wrote, its expected.txt beside it) runs that model on the source of expected.txt
// whose length is nearest 28 pieces, its search as a package would run it (up to twice the
// padded length, ending at the end of sentence): argument the beam size; int8 weights.
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "absl/strings/str_split.h"
#include "base/logging.h"
#include "bench/translator/random_manifest.h"
#include "bench/translator/thread_rounds.h"
#include "benchmark/benchmark.h"
#include "quorrel/device/mt/embedded/translation_model_spec.pb.h"
#include "tools/nmt_graph_writer/manifest.h"
#include "tools/nmt_graph_writer/model_specs.h"
#include "tools/nmt_graph_writer/transformer_graph.h"
#include "translating/offline/translator/transformer/ploma/model.h"

namespace {

using ::lexora::bench::RandomManifest;
using ::lexora::bench::ThreadSeconds;
using ::lexora::nmt_graph::Manifest;
using ::lexora::nmt_graph::ModelDimensions;
using ::lexora::nmt_graph::WeightType;
using ::quorrel::device::mt::embedded::Batch;
using ::quorrel::device::mt::embedded::DecodedSequence;
using ::quorrel::device::mt::embedded::InMemoryFileHandle;
using ::quorrel::device::mt::embedded::ModelFileMap;
using ::translating::offline::translator::transformer::Model;

constexpr int kSourcePieces = 28;
constexpr int kTargetPieces = 30;

double Parameters(const Manifest& manifest) {
  double count = 0;
  for (const auto& [name, array] : manifest.arrays) count += array.values.size();
  return count;
}

struct Loaded {
  std::unique_ptr<Model> model;
  double parameters = 0;
  size_t file_bytes = 0;
};

Loaded LoadModel(const Manifest& manifest, WeightType weights, int beam,
                 int fixed_steps /* 0: the package's limit */) {
  const std::string bytes = lexora::nmt_graph::TransformerModel(manifest, weights);
  ModelFileMap files;
  files[lexora::nmt_graph::kModelFile] = InMemoryFileHandle::Create(bytes);
  quorrel::device::mt::embedded::TranslationModelSpec spec;
  LX_CHECK(spec.ParseFromString(lexora::nmt_graph::TranslationModelSpec(
      "xx", "yy", manifest.dims, "bench", {.beam_size = beam})));
  auto params = spec.hybrid_model_params();
  params.mutable_inference_params()->set_num_threads(1);
  if (fixed_steps > 0) params.mutable_decoder_params()->set_max_decode_length(fixed_steps);
  absl::StatusOr<std::unique_ptr<Model>> model = Model::Create(files, params);
  LX_CHECK(model.ok()) << model.status();
  return {*std::move(model), Parameters(manifest), bytes.size()};
}

// Runs the batch over and over, then reports the percentiles of its runs.
void Measure(benchmark::State& state, Model& model, const Batch& batch) {
  std::vector<double> wall, cpu;
  for (auto _ : state) {
    std::vector<std::vector<DecodedSequence>> out;
    const auto start = std::chrono::steady_clock::now();
    const double cpu_start = ThreadSeconds();
    const absl::Status status = model.Run(batch, &out);
    cpu.push_back(ThreadSeconds() - cpu_start);
    wall.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    LX_CHECK(status.ok()) << status;
  }
  auto percentile = [](std::vector<double> v, double p) {
    std::sort(v.begin(), v.end());
    return 1e3 * v[std::min(v.size() - 1, static_cast<size_t>(p * v.size()))];
  };
  state.counters["p50_ms"] = percentile(wall, 0.5);
  state.counters["p99_ms"] = percentile(wall, 0.99);
  state.counters["cpu_p50_ms"] = percentile(cpu, 0.5);
  state.counters["cpu_p99_ms"] = percentile(cpu, 0.99);
  state.counters["steps"] = model.decoder()->last_step_count();
}

// The model size the first five arguments give: d, FFN, encoder layers, decoder layers,
// vocabulary (heads d/64).
ModelDimensions ArgDimensions(const benchmark::State& state) {
  ModelDimensions dims;
  dims.d_model = static_cast<int>(state.range(0));
  dims.ffn = static_cast<int>(state.range(1));
  dims.encoder_layers = static_cast<int>(state.range(2));
  dims.decoder_layers = static_cast<int>(state.range(3));
  dims.vocabulary = static_cast<int>(state.range(4));
  dims.heads = std::max(1, dims.d_model / 64);
  dims.max_positions = 256;
  return dims;
}

void BM_SentenceLatency(benchmark::State& state) {
  const ModelDimensions dims = ArgDimensions(state);
  const int beam = static_cast<int>(state.range(5));
  const WeightType weights = state.range(6) != 0 ? WeightType::kHybridInt8 : WeightType::kFloat32;
  Loaded loaded = LoadModel(RandomManifest(dims, /*halves=*/false), weights, beam, kTargetPieces);
  std::mt19937 random(3);
  std::uniform_int_distribution<int> piece(4, dims.vocabulary - 1);
  std::vector<int32_t> ids(kSourcePieces - 1);
  for (int32_t& id : ids) id = piece(random);
  ids.push_back(dims.eos_id);
  Batch batch(32, 1, /*reverse_ids=*/false, /*time_major=*/false);
  LX_CHECK(
      batch.AddSequence(std::vector<std::string>(ids.size(), "w"), std::vector<int32_t>(ids)));
  Measure(state, *loaded.model, batch);
  state.counters["parameters_m"] = loaded.parameters / 1e6;
  state.counters["file_mb"] = loaded.file_bytes / 1e6;
}
BENCHMARK(BM_SentenceLatency)
    ->ArgNames({"d", "ffn", "enc", "dec", "vocabulary", "beam", "int8"})
    ->Args({256, 1024, 6, 3, 16000, 4, 1})
    ->Args({512, 2048, 6, 2, 16000, 4, 1})
    ->Args({512, 2048, 6, 3, 32000, 4, 1})
    ->Args({512, 2048, 6, 2, 16000, 1, 1})
    ->Args({512, 2048, 6, 2, 16000, 4, 0})
    ->MinTime(2.0)
    ->Unit(benchmark::kMillisecond);

// The load of the back end from its model file in memory (verifying the flatbuffer for
// each interpreter, building them, preparing their tensors), and the file's size: arguments d,
// FFN, encoder layers, decoder layers, vocabulary and 1 for int8 weights.
void BM_ModelLoad(benchmark::State& state) {
  const ModelDimensions dims = ArgDimensions(state);
  const WeightType weights = state.range(5) != 0 ? WeightType::kHybridInt8 : WeightType::kFloat32;
  const Manifest manifest = RandomManifest(dims, /*halves=*/false);
  ModelFileMap files;
  files[lexora::nmt_graph::kModelFile] =
      InMemoryFileHandle::Create(lexora::nmt_graph::TransformerModel(manifest, weights));
  quorrel::device::mt::embedded::TranslationModelSpec spec;
  LX_CHECK(spec.ParseFromString(
      lexora::nmt_graph::TranslationModelSpec("xx", "yy", dims, "bench", {})));
  for (auto _ : state) {
    absl::StatusOr<std::unique_ptr<Model>> model = Model::Create(files, spec.hybrid_model_params());
    LX_CHECK(model.ok()) << model.status();
    benchmark::DoNotOptimize(model->get());
  }
  double bytes = 0;
  for (const auto& [name, handle] : files) bytes += handle->length();
  state.counters["file_mb"] = bytes / 1e6;
  state.counters["parameters_m"] = Parameters(manifest) / 1e6;
}
BENCHMARK(BM_ModelLoad)
    ->ArgNames({"d", "ffn", "enc", "dec", "vocabulary", "int8"})
    ->Args({256, 1024, 6, 3, 16000, 1})
    ->Args({512, 2048, 6, 2, 16000, 1})
    ->Args({512, 2048, 6, 3, 32000, 1})
    ->Args({512, 2048, 6, 2, 16000, 0})
    ->Unit(benchmark::kMillisecond);

// What a package's load now does with the same file (the flatbuffer verified for each
// signature, no interpreter built): the rest of BM_ModelLoad waits for the first sentence.
void BM_ModelCheck(benchmark::State& state) {
  const ModelDimensions dims = ArgDimensions(state);
  const Manifest manifest = RandomManifest(dims, /*halves=*/false);
  ModelFileMap files;
  files[lexora::nmt_graph::kModelFile] = InMemoryFileHandle::Create(
      lexora::nmt_graph::TransformerModel(manifest, WeightType::kHybridInt8));
  quorrel::device::mt::embedded::TranslationModelSpec spec;
  LX_CHECK(spec.ParseFromString(
      lexora::nmt_graph::TranslationModelSpec("xx", "yy", dims, "bench", {})));
  for (auto _ : state) {
    const absl::Status status = Model::Check(files, spec.hybrid_model_params());
    LX_CHECK(status.ok()) << status;
  }
}
BENCHMARK(BM_ModelCheck)
    ->ArgNames({"d", "ffn", "enc", "dec", "vocabulary"})
    ->Args({256, 1024, 6, 3, 16000})
    ->Args({512, 2048, 6, 2, 16000})
    ->Unit(benchmark::kMillisecond);

void BM_TrainedSentenceLatency(benchmark::State& state) {
  const char* directory = std::getenv("LEXORA_NMT_MODEL");
  absl::StatusOr<Manifest> manifest = lexora::nmt_graph::ReadManifest(directory);
  if (!manifest.ok()) {
    state.SkipWithError(std::string(manifest.status().message()).c_str());
    return;
  }
  std::ifstream in(std::string(directory) + "/expected.txt");
  std::vector<int32_t> source;
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::vector<int32_t> ids;
    std::istringstream words(line.substr(0, line.find('|')));
    for (int32_t id; words >> id;) ids.push_back(id);
    if (source.empty() || std::abs(static_cast<int>(ids.size()) - kSourcePieces) <
                              std::abs(static_cast<int>(source.size()) - kSourcePieces)) {
      source = std::move(ids);
    }
  }
  if (source.empty()) {
    state.SkipWithError("no source in expected.txt");
    return;
  }
  Loaded loaded = LoadModel(*manifest, WeightType::kHybridInt8, static_cast<int>(state.range(0)), 0);
  int length = 16;
  while (length < static_cast<int>(source.size())) length *= 2;
  Batch batch(length, 1, /*reverse_ids=*/false, /*time_major=*/false);
  LX_CHECK(batch.AddSequence(std::vector<std::string>(source.size(), "w"),
                             std::vector<int32_t>(source)));
  Measure(state, *loaded.model, batch);
  state.counters["source_pieces"] = source.size();
  state.counters["parameters_m"] = loaded.parameters / 1e6;
}

// Registered only with a model to run.
const bool kTrainedRegistered = [] {
  if (std::getenv("LEXORA_NMT_MODEL") == nullptr) return false;
  benchmark::RegisterBenchmark("BM_TrainedSentenceLatency", BM_TrainedSentenceLatency)
      ->ArgName("beam")
      ->Arg(1)
      ->Arg(4)
      ->MinTime(2.0)
      ->Unit(benchmark::kMillisecond);
  return true;
}();

}  // namespace
