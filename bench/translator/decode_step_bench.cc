// One decode step of a trained-shape transformer (the graph writer's own graph: d 256, 4
// heads, FFN 1024, 3+3 layers, 8,000 pieces, random weights) at batch 8, against the best
// rate the fully-connected kernel reaches on the step's own weight shapes at batch 8, both
// measured in the same run and in turn (goal: 0.7 in float and in int8). Argument: 1 for
// hybrid int8 weights, 0 for float. The random weights are halves, as the exported models'
// are, so that the float step and the kernel's peak both run the half-packed weights the
// models get. A second benchmark gives each operator's share of the step.
#include <algorithm>
#include <chrono>
#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "absl/strings/str_cat.h"
#include "base/logging.h"
#include "bench/translator/random_manifest.h"
#include "bench/translator/thread_rounds.h"
#include "benchmark/benchmark.h"
#include "tflite/interpreter.h"
#include "tflite/interpreter_builder.h"
#include "tflite/kernels/register.h"
#include "tflite/model_builder.h"
#include "tflite/profiler.h"
#include "tflite/signature_runner.h"
#include "tools/nmt_graph_writer/manifest.h"
#include "tools/nmt_graph_writer/transformer_graph.h"
#include "tools/tflite_model_writer/graph_builder.h"
#include "tools/tflite_model_writer/model_writer.h"

namespace {

using ::lexora::bench::RandomManifest;
using ::lexora::bench::Rounds;
using ::lexora::bench::ThreadSeconds;
using ::lexora::nmt_graph::Manifest;
using ::lexora::nmt_graph::ModelDimensions;
using ::lexora::nmt_graph::WeightType;

constexpr int kBatch = 8;
constexpr int kSourceLength = 20;
constexpr int kCacheLength = 20;
constexpr int kTimeStep = 10;

ModelDimensions StepDimensions() {
  ModelDimensions dims;
  dims.d_model = 256;
  dims.heads = 4;
  dims.ffn = 1024;
  dims.encoder_layers = 3;
  dims.decoder_layers = 3;
  dims.vocabulary = 8000;
  dims.max_positions = 64;
  return dims;
}

// A model and its interpreter, built from flatbuffer bytes that must outlive both.
struct Loaded {
  std::string bytes;
  std::unique_ptr<tflite::FlatBufferModel> model;
  std::unique_ptr<tflite::Interpreter> interpreter;
};

std::unique_ptr<Loaded> Load(std::string bytes) {
  static const tflite::ops::builtin::BuiltinOpResolver* const resolver =
      new tflite::ops::builtin::BuiltinOpResolver();
  auto loaded = std::make_unique<Loaded>();
  loaded->bytes = std::move(bytes);
  loaded->model =
      tflite::FlatBufferModel::BuildFromBuffer(loaded->bytes.data(), loaded->bytes.size());
  LX_CHECK(loaded->model != nullptr);
  LX_CHECK(tflite::InterpreterBuilder(*loaded->model, *resolver)(&loaded->interpreter) ==
           kTfLiteOk);
  return loaded;
}

// The fully-connected kernel alone on [kBatch, depth] x [units, depth]^T, flops per call.
struct FullyConnected {
  std::unique_ptr<Loaded> loaded;
  double flops;
};

FullyConnected FullyConnectedModel(int units, int depth, WeightType weights) {
  lexora::tools::TfliteModelWriter writer;
  lexora::tools::GraphBuilder g(&writer, writer.AddSubgraph("fc"));
  const int x = g.Tensor("x", tflite::TensorType::FLOAT32, {kBatch, depth});
  std::mt19937 random(5);
  std::uniform_int_distribution<int> q(-127, 127);
  const size_t size = static_cast<size_t>(units) * depth;
  int w;
  if (weights == WeightType::kFloat32) {
    std::vector<float> values(size);
    for (float& v : values) v = static_cast<float>(q(random)) / 1024.0f;
    w = g.ConstFloat({units, depth}, values);
  } else {
    std::vector<int8_t> values(size);
    for (int8_t& v : values) v = static_cast<int8_t>(q(random));
    w = g.ConstInt8({units, depth}, values, std::vector<float>(units, 0.01f));
  }
  const int y = g.FullyConnected(x, w);
  writer.SetInputs(g.subgraph(), {x});
  writer.SetOutputs(g.subgraph(), {y});
  FullyConnected fc{Load(writer.Finish()), 2.0 * kBatch * units * depth};
  tflite::Interpreter& interpreter = *fc.loaded->interpreter;
  LX_CHECK(interpreter.AllocateTensors() == kTfLiteOk);
  float* in = interpreter.typed_input_tensor<float>(0);
  for (int i = 0; i < kBatch * depth; ++i) in[i] = static_cast<float>(i % 17) / 17.0f - 0.5f;
  return fc;
}

// The step at batch 8 as the decoder runs it (caches updated in place), its inputs filled.
struct Step {
  std::unique_ptr<Loaded> loaded;
  tflite::SignatureRunner* runner;
};

Step LoadStep(const ModelDimensions& dims, WeightType weights) {
  const Manifest manifest = RandomManifest(dims, /*halves=*/true);
  std::unique_ptr<Loaded> step = Load(lexora::nmt_graph::DecodeStepModel(manifest, weights));
  tflite::SignatureRunner* runner = step->interpreter->GetSignatureRunner("decode_step");
  LX_CHECK(runner != nullptr);
  const int dh = dims.d_model / dims.heads;
  for (const char* name : runner->input_names()) {
    const std::string input = name;
    std::vector<int> shape;
    if (input == "inputs") {
      shape = {kBatch};
    } else if (input == "time_step") {
      continue;
    } else if (input == "input_paddings") {
      shape = {kBatch, kSourceLength};
    } else if (input.starts_with("cross_")) {
      shape = {kBatch, kSourceLength, dh};
    } else {
      shape = {kBatch, kCacheLength, dh};
      LX_CHECK(runner->ShareInputWithOutput(name, name) == kTfLiteOk) << name;
    }
    LX_CHECK(runner->ResizeInputTensor(name, shape) == kTfLiteOk) << name;
  }
  LX_CHECK(runner->AllocateTensors() == kTfLiteOk);
  std::mt19937 random(3);
  std::uniform_real_distribution<float> value(-1.0f, 1.0f);
  for (const char* name : runner->input_names()) {
    TfLiteTensor* t = runner->input_tensor(name);
    const std::string input = name;
    if (input == "inputs") {
      for (int i = 0; i < kBatch; ++i) t->data.i32[i] = 4 + 97 * i;
    } else if (input == "time_step") {
      t->data.i32[0] = kTimeStep;
    } else if (input == "input_paddings") {
      std::memset(t->data.raw, 0, t->bytes);
    } else {
      for (size_t i = 0; i < t->bytes / sizeof(float); ++i) t->data.f[i] = value(random);
    }
  }
  return {std::move(step), runner};
}

void BM_DecodeStepVsFullyConnectedPeak(benchmark::State& state) {
  const WeightType weights = state.range(0) != 0 ? WeightType::kHybridInt8 : WeightType::kFloat32;
  const ModelDimensions dims = StepDimensions();
  const Step step = LoadStep(dims, weights);
  tflite::SignatureRunner* runner = step.runner;

  // The step's products: per layer q, k, v, o of self-attention, q and o of
  // cross-attention and the two FFN matrices, then the output projection; and the
  // attention over the cache and the source.
  const int64_t d = dims.d_model;
  const int64_t layer_macs =
      kBatch * (6 * d * d + 2 * d * dims.ffn) + 2 * kBatch * (kCacheLength + kSourceLength) * d;
  const double flops =
      2.0 * (dims.decoder_layers * layer_macs + int64_t{kBatch} * dims.vocabulary * d);
  double seconds = 0;
  for (auto _ : state) {
    const double start = ThreadSeconds();
    LX_CHECK(runner->Invoke() == kTfLiteOk);
    seconds += ThreadSeconds() - start;
  }

  // The step's weight shapes, as the step itself runs them.
  const std::set<std::pair<int, int>> shapes = {
      {3 * d, d},                   // self-attention's queries, keys and values at once
      {d, d},                       // the other attention projections, all heads at once
      {dims.ffn, d}, {d, dims.ffn},  // the feed-forward matrices
      {dims.vocabulary, d}};        // the output projection
  std::vector<FullyConnected> kernels;
  std::vector<Rounds> kernel_rounds;
  for (const auto& [units, depth] : shapes) {
    kernels.push_back(FullyConnectedModel(units, depth, weights));
    tflite::Interpreter* interpreter = kernels.back().loaded->interpreter.get();
    kernel_rounds.emplace_back([interpreter] { LX_CHECK(interpreter->Invoke() == kTfLiteOk); });
  }
  // The ratio compares the best round of the step with the best of each kernel shape, the
  // rounds taken in turn so that load from other work on the machine falls alike on both.
  Rounds step_rounds([runner] { LX_CHECK(runner->Invoke() == kTfLiteOk); });
  std::vector<double> step_seconds;
  for (int round = 0; round < 7; ++round) {
    step_seconds.push_back(step_rounds.Round());
    for (Rounds& r : kernel_rounds) r.Round();
  }
  std::sort(step_seconds.begin(), step_seconds.end());
  double peak = 0;
  int i = 0;
  for (const auto& [units, depth] : shapes) {
    const double gflops = kernels[i].flops / kernel_rounds[i].best() / 1e9;
    state.counters[absl::StrCat("fc_", units, "x", depth, "_gflops")] = gflops;
    peak = std::max(peak, gflops);
    ++i;
  }
  const double step_gflops = flops / step_rounds.best() / 1e9;
  state.counters["step_ms"] = 1e3 * seconds / state.iterations();
  state.counters["step_best_ms"] = 1e3 * step_rounds.best();
  state.counters["step_median_ms"] = 1e3 * step_seconds[step_seconds.size() / 2];
  state.counters["step_gflops"] = step_gflops;
  state.counters["fc_peak_gflops"] = peak;
  state.counters["ratio"] = step_gflops / peak;
}
BENCHMARK(BM_DecodeStepVsFullyConnectedPeak)
    ->Unit(benchmark::kMillisecond)
    ->MinTime(1.0)
    ->Arg(0)
    ->Arg(1);

// Each operator's time, summed over the step's nodes of that operator.
class OperatorTimes : public tflite::Profiler {
 public:
  uint32_t BeginEvent(const char* tag, EventType, int64_t, int64_t) override {
    tag_ = tag;
    start_ = std::chrono::steady_clock::now();
    return 0;
  }
  void EndEvent(uint32_t) override {
    const std::chrono::duration<double> spent = std::chrono::steady_clock::now() - start_;
    seconds_[tag_] += spent.count();
  }
  const std::map<std::string, double>& seconds() const { return seconds_; }

 private:
  const char* tag_ = "";
  std::chrono::steady_clock::time_point start_;
  std::map<std::string, double> seconds_;
};

// Where the step's time goes: each operator's share of the step (counters share_OP; the
// interpreter's own time between nodes, and the clock reads that time the nodes, as
// share_between), in wall time: for a quiet machine. Argument as above.
void BM_DecodeStepOperatorShares(benchmark::State& state) {
  const WeightType weights = state.range(0) != 0 ? WeightType::kHybridInt8 : WeightType::kFloat32;
  const Step step = LoadStep(StepDimensions(), weights);
  OperatorTimes times;
  step.loaded->interpreter->SetProfiler(&times);
  double seconds = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    LX_CHECK(step.runner->Invoke() == kTfLiteOk);
    const std::chrono::duration<double> spent = std::chrono::steady_clock::now() - start;
    seconds += spent.count();
  }
  double in_nodes = 0;
  for (const auto& [op, s] : times.seconds()) {
    state.counters["share_" + op] = s / seconds;
    in_nodes += s;
  }
  state.counters["share_between"] = 1.0 - in_nodes / seconds;
}
BENCHMARK(BM_DecodeStepOperatorShares)
    ->Unit(benchmark::kMillisecond)
    ->MinTime(1.0)
    ->Arg(0)
    ->Arg(1);

}  // namespace
