// FULLY_CONNECTED and BATCH_MATMUL through the interpreter against a plain Eigen product
// of the same shapes, float32, one thread. Run:
//   build/tflite/bench/lexora_tflite_matmul_benchmark
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "Eigen/Core"
#include "benchmark/benchmark.h"
#include "tflite/interpreter.h"
#include "tflite/interpreter_builder.h"
#include "tflite/kernels/register.h"
#include "tflite/model_builder.h"
#include "tools/tflite_model_writer/model_writer.h"

namespace {

using ::lexora::tools::TfliteModelWriter;
using RowMajor = Eigen::Matrix<float, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>;

std::vector<float> RandomValues(size_t n) {
  std::mt19937 rng(42);
  std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
  std::vector<float> v(n);
  for (float& x : v) x = dist(rng);
  return v;
}

struct Runner {
  std::string bytes;
  std::unique_ptr<tflite::FlatBufferModel> model;
  tflite::ops::builtin::BuiltinOpResolver resolver;
  std::unique_ptr<tflite::Interpreter> interpreter;

  explicit Runner(std::string model_bytes) : bytes(std::move(model_bytes)) {
    model = tflite::FlatBufferModel::BuildFromBuffer(bytes.data(), bytes.size());
    tflite::InterpreterBuilder(*model, resolver)(&interpreter, 1);
    interpreter->AllocateTensors();
    for (int input : interpreter->inputs()) {
      TfLiteTensor* t = interpreter->tensor(input);
      const std::vector<float> values = RandomValues(t->bytes / sizeof(float));
      std::copy(values.begin(), values.end(), t->data.f);
    }
  }
};

TfliteModelWriter::TensorSpec Float(const char* name, std::vector<int32_t> shape) {
  TfliteModelWriter::TensorSpec spec;
  spec.name = name;
  spec.shape = std::move(shape);
  return spec;
}

// y = x . w^T without bias; x is the only input.
std::string FinishFullyConnected(TfliteModelWriter& writer, int sg, int x, int w, int y) {
  writer.AddOperator(sg, tflite::BuiltinOperator::FULLY_CONNECTED, {x, w, -1}, {y},
                     tflite::BuiltinOptions::FullyConnectedOptions,
                     [](auto& fbb) { return tflite::CreateFullyConnectedOptions(fbb).Union(); });
  writer.SetInputs(sg, {x});
  writer.SetOutputs(sg, {y});
  return writer.Finish();
}

// x[m, k] . W[n, k]^T with constant weights.
std::string FullyConnectedModel(int m, int k, int n) {
  TfliteModelWriter writer;
  const int sg = writer.AddSubgraph();
  const int x = writer.AddTensor(sg, Float("x", {m, k}));
  const int w = writer.AddConstTensor(sg, "w", tflite::TensorType::FLOAT32, {n, k},
                                      RandomValues(static_cast<size_t>(n) * k));
  const int y = writer.AddTensor(sg, Float("y", {m, n}));
  return FinishFullyConnected(writer, sg, x, w, y);
}

// As above with int8 weights (one scale per output unit): the hybrid path.
std::string HybridFullyConnectedModel(int m, int k, int n) {
  TfliteModelWriter writer;
  const int sg = writer.AddSubgraph();
  const int x = writer.AddTensor(sg, Float("x", {m, k}));
  std::vector<int8_t> weights(static_cast<size_t>(n) * k);
  std::mt19937 rng(7);
  for (int8_t& w : weights) w = static_cast<int8_t>(static_cast<int>(rng() % 255) - 127);
  TfliteModelWriter::TensorSpec spec = Float("w", {n, k});
  spec.type = tflite::TensorType::INT8;
  spec.buffer = writer.AddBuffer(weights);
  spec.scales.assign(n, 0.01f);
  const int w = writer.AddTensor(sg, spec);
  const int y = writer.AddTensor(sg, Float("y", {m, n}));
  return FinishFullyConnected(writer, sg, x, w, y);
}

// a[m, k] . b[k, n], both fed.
std::string BatchMatMulModel(int m, int k, int n) {
  TfliteModelWriter writer;
  const int sg = writer.AddSubgraph();
  const int a = writer.AddTensor(sg, Float("a", {m, k}));
  const int b = writer.AddTensor(sg, Float("b", {k, n}));
  const int y = writer.AddTensor(sg, Float("y", {m, n}));
  writer.AddOperator(sg, tflite::BuiltinOperator::BATCH_MATMUL, {a, b}, {y},
                     tflite::BuiltinOptions::BatchMatMulOptions,
                     [](auto& fbb) { return tflite::CreateBatchMatMulOptions(fbb).Union(); });
  writer.SetInputs(sg, {a, b});
  writer.SetOutputs(sg, {y});
  return writer.Finish();
}

void BM_FullyConnected(benchmark::State& state) {
  Runner runner(FullyConnectedModel(state.range(0), state.range(1), state.range(2)));
  for (auto _ : state) {
    runner.interpreter->Invoke();
    benchmark::DoNotOptimize(runner.interpreter->typed_output_tensor<float>(0));
  }
}

void BM_HybridFullyConnected(benchmark::State& state) {
  Runner runner(HybridFullyConnectedModel(state.range(0), state.range(1), state.range(2)));
  for (auto _ : state) {
    runner.interpreter->Invoke();
    benchmark::DoNotOptimize(runner.interpreter->typed_output_tensor<float>(0));
  }
}

void BM_BatchMatMul(benchmark::State& state) {
  Runner runner(BatchMatMulModel(state.range(0), state.range(1), state.range(2)));
  for (auto _ : state) {
    runner.interpreter->Invoke();
    benchmark::DoNotOptimize(runner.interpreter->typed_output_tensor<float>(0));
  }
}

void BM_EigenProduct(benchmark::State& state) {
  const int m = state.range(0), k = state.range(1), n = state.range(2);
  const std::vector<float> a_values = RandomValues(static_cast<size_t>(m) * k);
  const std::vector<float> b_values = RandomValues(static_cast<size_t>(k) * n);
  Eigen::Map<const RowMajor> a(a_values.data(), m, k);
  Eigen::Map<const RowMajor> b(b_values.data(), k, n);
  RowMajor c(m, n);
  for (auto _ : state) {
    c.noalias() = a * b;
    benchmark::DoNotOptimize(c.data());
  }
}

#define TRANSFORMER_SHAPES ->Args({1, 512, 2048})->Args({64, 512, 512})->Args({64, 512, 2048})

BENCHMARK(BM_FullyConnected) TRANSFORMER_SHAPES;
BENCHMARK(BM_HybridFullyConnected) TRANSFORMER_SHAPES;
BENCHMARK(BM_BatchMatMul) TRANSFORMER_SHAPES;
BENCHMARK(BM_EigenProduct) TRANSFORMER_SHAPES;

}  // namespace

BENCHMARK_MAIN();
