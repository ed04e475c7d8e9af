// The int8 fully-connected products of a translation model at its real shapes, our kernel
// (the tflite/ FULLY_CONNECTED of the exported graphs: float activations, int8 weights with
// one scale per output unit) against XNNPACK's (Debian's libxnnpack-dev) at the same shapes
// on one thread: its fully-int8 product (activations quantized too, one weight scale) and its
// float one. Each model size is (d, FFN, vocabulary) and rows is how many the product takes
// at once: 4 for a decoder step of beam 4 over one sentence, 32 for beam 4 over a batch of
// eight, 24 for the encoder over one 20-word sentence (no output projection there).
//
// Counters: per shape UNITSxDEPTH, ours_gflops, xnn_qs8_gflops and xnn_f32_gflops; then
// one decoder step's products as the step runs them (per layer one 3d x d, three d x d, one
// FFN x d and one d x FFN product, once the vocabulary x d projection), in milliseconds for
// each, and the ratios ours over each of XNNPACK's (below 1: ours is faster). All timings
// are the best of 7 rounds of this thread's processor time, taken in turn.
#include <xnnpack.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "absl/strings/str_cat.h"
#include "base/logging.h"
#include "bench/translator/thread_rounds.h"
#include "benchmark/benchmark.h"
#include "tflite/interpreter.h"
#include "tflite/interpreter_builder.h"
#include "tflite/kernels/register.h"
#include "tflite/model_builder.h"
#include "tools/tflite_model_writer/graph_builder.h"
#include "tools/tflite_model_writer/model_writer.h"

namespace {

using ::lexora::bench::Rounds;

std::vector<int8_t> RandomInt8(size_t n, uint32_t seed) {
  std::mt19937 random(seed);
  std::uniform_int_distribution<int> q(-127, 127);
  std::vector<int8_t> values(n);
  for (int8_t& v : values) v = static_cast<int8_t>(q(random));
  return values;
}

std::vector<float> RandomFloat(size_t n, uint32_t seed) {
  std::mt19937 random(seed);
  std::uniform_real_distribution<float> value(-1.0f, 1.0f);
  std::vector<float> values(n);
  for (float& v : values) v = value(random);
  return values;
}

// Our kernel: one FULLY_CONNECTED node of the graph writer's kind, through the interpreter.
class Ours {
 public:
  Ours(int rows, int units, int depth) {
    lexora::tools::TfliteModelWriter writer;
    lexora::tools::GraphBuilder g(&writer, writer.AddSubgraph("fc"));
    const int x = g.Tensor("x", tflite::TensorType::FLOAT32, {rows, depth});
    const int w = g.ConstInt8({units, depth}, RandomInt8(size_t{1} * units * depth, 5),
                              std::vector<float>(units, 0.01f));
    const int y = g.FullyConnected(x, w);
    writer.SetInputs(g.subgraph(), {x});
    writer.SetOutputs(g.subgraph(), {y});
    bytes_ = writer.Finish();
    static const tflite::ops::builtin::BuiltinOpResolver* const resolver =
        new tflite::ops::builtin::BuiltinOpResolver();
    model_ = tflite::FlatBufferModel::BuildFromBuffer(bytes_.data(), bytes_.size());
    LX_CHECK(model_ != nullptr);
    LX_CHECK(tflite::InterpreterBuilder(*model_, *resolver)(&interpreter_) == kTfLiteOk);
    LX_CHECK(interpreter_->SetNumThreads(1) == kTfLiteOk);
    LX_CHECK(interpreter_->AllocateTensors() == kTfLiteOk);
    const std::vector<float> in = RandomFloat(size_t{1} * rows * depth, 7);
    std::copy(in.begin(), in.end(), interpreter_->typed_input_tensor<float>(0));
  }
  void Run() { LX_CHECK(interpreter_->Invoke() == kTfLiteOk); }

 private:
  std::string bytes_;
  std::unique_ptr<tflite::FlatBufferModel> model_;
  std::unique_ptr<tflite::Interpreter> interpreter_;
};

// XNNPACK's operator of one kind at one shape, set up once, run on the calling thread.
class Xnn {
 public:
  Xnn(bool int8, int rows, int units, int depth) {
    LX_CHECK(xnn_initialize(nullptr) == xnn_status_success);
    const size_t n = size_t{1} * units * depth;
    if (int8) {
      weights8_ = RandomInt8(n, 5);
      bias32_.assign(units, 0);
      input8_ = RandomInt8(size_t{1} * rows * depth, 7);
      output8_.resize(size_t{1} * rows * units);
      LX_CHECK(xnn_create_fully_connected_nc_qs8(depth, units, depth, units, 0, 0.01f, 0.01f,
                                                 weights8_.data(), bias32_.data(), 0, 1.0f, -127,
                                                 127, 0, &op_) == xnn_status_success);
      LX_CHECK(xnn_setup_fully_connected_nc_qs8(op_, rows, input8_.data(), output8_.data(),
                                                nullptr) == xnn_status_success);
    } else {
      weights_ = RandomFloat(n, 5);
      input_ = RandomFloat(size_t{1} * rows * depth, 7);
      output_.resize(size_t{1} * rows * units);
      LX_CHECK(xnn_create_fully_connected_nc_f32(depth, units, depth, units, weights_.data(),
                                                 nullptr, -1e30f, 1e30f, 0, &op_) ==
               xnn_status_success);
      LX_CHECK(xnn_setup_fully_connected_nc_f32(op_, rows, input_.data(), output_.data(),
                                                nullptr) == xnn_status_success);
    }
  }
  ~Xnn() { xnn_delete_operator(op_); }
  Xnn(const Xnn&) = delete;
  Xnn& operator=(const Xnn&) = delete;
  void Run() { LX_CHECK(xnn_run_operator(op_, nullptr) == xnn_status_success); }

 private:
  xnn_operator_t op_ = nullptr;
  std::vector<int8_t> weights8_, input8_, output8_;
  std::vector<int32_t> bias32_;
  std::vector<float> weights_, input_, output_;
};

void BM_FullyConnectedAgainstXnnpack(benchmark::State& state) {
  const int d = static_cast<int>(state.range(0));
  const int ffn = static_cast<int>(state.range(1));
  const int vocabulary = static_cast<int>(state.range(2));
  const int rows = static_cast<int>(state.range(3));
  const int layers = 3;  // decoder layers of the step the totals stand for
  // (units, depth) and how often one decoder step runs that shape.
  std::vector<std::pair<std::pair<int, int>, int>> shapes = {
      {{3 * d, d}, layers}, {{d, d}, 3 * layers}, {{ffn, d}, layers}, {{d, ffn}, layers}};
  if (vocabulary > 0) shapes.push_back({{vocabulary, d}, 1});
  struct Kernels {
    std::unique_ptr<Ours> ours;
    std::unique_ptr<Xnn> qs8, f32;
    std::vector<Rounds> rounds;
  };
  std::vector<Kernels> kernels(shapes.size());
  for (size_t i = 0; i < shapes.size(); ++i) {
    const auto [units, depth] = shapes[i].first;
    Kernels& k = kernels[i];
    k.ours = std::make_unique<Ours>(rows, units, depth);
    k.qs8 = std::make_unique<Xnn>(true, rows, units, depth);
    k.f32 = std::make_unique<Xnn>(false, rows, units, depth);
    k.rounds.emplace_back([&k] { k.ours->Run(); });
    k.rounds.emplace_back([&k] { k.qs8->Run(); });
    k.rounds.emplace_back([&k] { k.f32->Run(); });
  }
  for (auto _ : state) {
    for (Kernels& k : kernels) {
      for (Rounds& r : k.rounds) r.Round();
    }
  }
  for (int round = 1; round < 7; ++round) {
    for (Kernels& k : kernels) {
      for (Rounds& r : k.rounds) r.Round();
    }
  }
  double step[3] = {0, 0, 0};
  static constexpr const char* kNames[3] = {"ours", "xnn_qs8", "xnn_f32"};
  for (size_t i = 0; i < shapes.size(); ++i) {
    const auto [units, depth] = shapes[i].first;
    const double flops = 2.0 * rows * units * depth;
    for (int s = 0; s < 3; ++s) {
      const double seconds = kernels[i].rounds[s].best();
      state.counters[absl::StrCat(units, "x", depth, "_", kNames[s], "_gflops")] =
          flops / seconds / 1e9;
      step[s] += shapes[i].second * seconds;
    }
  }
  for (int s = 0; s < 3; ++s) state.counters[absl::StrCat("step_", kNames[s], "_ms")] = 1e3 * step[s];
  state.counters["ours_over_xnn_qs8"] = step[0] / step[1];
  state.counters["ours_over_xnn_f32"] = step[0] / step[2];
}
BENCHMARK(BM_FullyConnectedAgainstXnnpack)
    ->ArgNames({"d", "ffn", "vocabulary", "rows"})
    ->Args({256, 1024, 16000, 4})
    ->Args({256, 1024, 16000, 32})
    ->Args({512, 2048, 16000, 4})
    ->Args({512, 2048, 32000, 4})
    ->Args({512, 2048, 16000, 32})
    ->Args({512, 2048, 0, 24})
    ->Args({128, 512, 4000, 4})  // the committed models
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
