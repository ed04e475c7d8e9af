// FULLY_CONNECTED (float and hybrid int8) and BATCH_MATMUL through the interpreter, one
// thread, under every instruction-set variant of the kernels the processor runs, against
// plain Eigen compiled with the same instruction set in the same run. Every case reports
// FLOP/s; a table of ratios and the machine's Eigen peak at 1024^3 per instruction set
// follow the results, then the same ratios from paired slices (below). Run pinned to one
// core, with medians of five repetitions:
//   taskset -c 2 build/tflite/bench/lexora_tflite_matmul_benchmark
//       --benchmark_repetitions=5 --benchmark_report_aggregates_only=true
// LEXORA_MATMUL_PAIRED_ROUNDS (default 200) sets the paired rounds of each case, 0 none.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bench/paired_slices.h"
#include "benchmark/benchmark.h"
#include "tflite/bench/eigen_anchor.h"
#include "tflite/interpreter.h"
#include "tflite/interpreter_builder.h"
#include "tflite/kernels/register.h"
#include "tflite/kernels/vector_kernels.h"
#include "tflite/model_builder.h"
#include "tools/tflite_model_writer/model_writer.h"

namespace {

using ::lexora::bench::EigenAnchor;
using ::lexora::tools::TfliteModelWriter;
using ::tflite::ops::builtin::internal::ScopedKernelVariant;
using ::tflite::ops::builtin::internal::VectorKernels;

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

struct Shape {
  int m, k, n;
  std::string Suffix() const {
    return "/" + std::to_string(m) + "/" + std::to_string(k) + "/" + std::to_string(n);
  }
  double Flops() const { return 2.0 * m * k * n; }
};

// Decoder steps (one row; at width 256 the weights stay in the second-level cache between
// calls, so the kernel rather than the memory sets the rate), four rows of a decoder step,
// encoder batches of a transformer layer, and the output projection of a decoder step over
// 8 sentences (an 8000-piece vocabulary at width 256).
const Shape kShapes[] = {{1, 512, 2048}, {1, 256, 256},  {4, 512, 2048},
                         {64, 512, 512}, {64, 512, 2048}, {8, 256, 8000}};
const Shape kPeakShape = {1024, 1024, 1024};

// A rate over CPU time (the benchmarks do not use real time), like the table below.
void CountFlops(benchmark::State& state, const Shape& shape) {
  state.counters["FLOP/s"] =
      benchmark::Counter(shape.Flops(), benchmark::Counter::kIsIterationInvariantRate);
}

void RunModel(benchmark::State& state, const VectorKernels& kernels, const Shape& shape,
              const std::string& model) {
  Runner runner(model);
  ScopedKernelVariant variant(kernels);
  for (auto _ : state) {
    runner.interpreter->Invoke();
    benchmark::DoNotOptimize(runner.interpreter->typed_output_tensor<float>(0));
  }
  CountFlops(state, shape);
}

using Product = void (*)(const float*, const float*, int, int, int, float*);

struct FreeFloats {
  void operator()(float* p) const { std::free(p); }
};
using LineFloats = std::unique_ptr<float[], FreeFloats>;

// The values in memory that starts at a cache line, as the interpreter places every
// tensor: where malloc happened to put a vector moved Eigen's one-row rate by up to 1.6x
// from one process to the next, and with it every ratio to our side.
LineFloats OnCacheLines(const std::vector<float>& values) {
  const size_t bytes = std::max<size_t>((values.size() * sizeof(float) + 63) / 64 * 64, 64);
  LineFloats out(static_cast<float*>(std::aligned_alloc(64, bytes)));
  if (out == nullptr) std::abort();
  std::copy(values.begin(), values.end(), out.get());
  return out;
}

// One Eigen product of a shape on inputs of its own.
struct AnchorCall {
  AnchorCall(const Shape& shape, Product product)
      : shape(shape),
        product(product),
        a(OnCacheLines(RandomValues(static_cast<size_t>(shape.m) * shape.k))),
        b(OnCacheLines(RandomValues(static_cast<size_t>(shape.k) * shape.n))),
        c(OnCacheLines(std::vector<float>(static_cast<size_t>(shape.m) * shape.n))) {}

  void operator()() {
    product(a.get(), b.get(), shape.m, shape.k, shape.n, c.get());
    benchmark::DoNotOptimize(c.get());
    benchmark::ClobberMemory();
  }

  Shape shape;
  Product product;
  LineFloats a, b, c;
};

void RunAnchor(benchmark::State& state, const Shape& shape, Product product) {
  AnchorCall call(shape, product);
  for (auto _ : state) call();
  CountFlops(state, shape);
}

// Prints the results, then each case against its anchor, from the medians when the run
// has repetitions. Rates come from the thread's CPU time: the cases run on one thread, and
// on a loaded machine the wall clock also counts the time other processes had the core.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& reports) override {
    ConsoleReporter::ReportRuns(reports);
    for (const Run& run : reports) {
      if (run.error_occurred) continue;
      const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
      if (run.run_type == Run::RT_Iteration || median) {
        seconds_[run.run_name.str()] =
            run.GetAdjustedCPUTime() / benchmark::GetTimeUnitMultiplier(run.time_unit);
      }
    }
  }

  void Finalize() override {
    ConsoleReporter::Finalize();
    std::FILE* out = stdout;
    std::fprintf(out, "\nEigen peak at 1024^3, one thread:");
    for (const std::string& isa : isas_) {
      std::fprintf(out, " %s %.1f GFLOP/s;", isa.c_str(),
                   Gflops("EigenPeak/" + isa + kPeakShape.Suffix(), kPeakShape));
    }
    std::fprintf(out, "\n\n%-42s %9s %-36s %7s %8s\n", "case", "GFLOP/s", "anchor", "ratio",
                 "of peak");
    for (const std::string& isa : isas_) {
      for (const Shape& shape : kShapes) {
        const std::string s = isa + shape.Suffix();
        Row("FullyConnected/" + s, "EigenXWt/" + s, shape, isa);
        Row("BatchMatMul/" + s, "EigenAB/" + s, shape, isa);
        Row("HybridFullyConnected/" + s, "FullyConnected/" + s, shape, isa);
        if (isa != "baseline" && isa != "avx2") {
          Row("HybridFullyConnected/" + s, "FullyConnected/avx2" + shape.Suffix(), shape, isa);
        }
      }
    }
  }

  void AddIsa(const std::string& isa) { isas_.push_back(isa); }

  // Seconds a call of the named case took (its median with repetitions); 0 if it did not run.
  double Seconds(const std::string& name) const {
    const auto it = seconds_.find(name);
    return it == seconds_.end() ? 0.0 : it->second;
  }

 private:
  double Gflops(const std::string& name, const Shape& shape) const {
    const double seconds = Seconds(name);
    return seconds <= 0 ? 0.0 : shape.Flops() / seconds * 1e-9;
  }

  void Row(const std::string& name, const std::string& anchor, const Shape& shape,
           const std::string& isa) const {
    const double value = Gflops(name, shape), base = Gflops(anchor, shape);
    const double peak = Gflops("EigenPeak/" + isa + kPeakShape.Suffix(), kPeakShape);
    if (value == 0 || base == 0) return;
    std::fprintf(stdout, "%-42s %9.1f %-36s %7.2f %8.2f\n", name.c_str(), value, anchor.c_str(),
                 value / base, peak > 0 ? value / peak : 0.0);
  }

  std::map<std::string, double> seconds_;
  std::vector<std::string> isas_;
};

// A case and its anchor in paired slices.
struct PairedCase {
  std::string name, anchor;  // as the results name them
  const VectorKernels* kernels;
  Shape shape;
  std::string (*model)(int m, int k, int n);
  Product product;
};

// Ours and the anchor in paired slices of about a millisecond each; cases that did not run
// are left out.
void PrintPairedRatio(const RatioReporter& reporter, const PairedCase& paired, int rounds) {
  const double seconds = reporter.Seconds(paired.anchor);
  if (seconds <= 0 || reporter.Seconds(paired.name) <= 0) return;
  const int calls = std::max(1, static_cast<int>(1e-3 / seconds));
  const Shape& shape = paired.shape;
  Runner runner(paired.model(shape.m, shape.k, shape.n));
  ScopedKernelVariant variant(*paired.kernels);
  auto ours = [&runner] {
    runner.interpreter->Invoke();
    benchmark::DoNotOptimize(runner.interpreter->typed_output_tensor<float>(0));
  };
  AnchorCall anchor(shape, paired.product);
  ours();
  anchor();
  const auto slice = [calls](auto& f) {
    return [calls, &f](int) {
      for (int i = 0; i < calls; ++i) f();
    };
  };
  // Rates: the anchor's time over ours.
  std::vector<double> ratios =
      lexora::bench::TimeRatios(lexora::bench::TakeTurns(rounds, slice(ours), slice(anchor)));
  for (double& ratio : ratios) ratio = 1.0 / ratio;
  const lexora::bench::Quartiles q = lexora::bench::QuartilesOf(std::move(ratios));
  std::printf("%-42s %-36s %7.2f %5.2f-%.2f\n", paired.name.c_str(), paired.anchor.c_str(),
              q.median, q.low, q.high);
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RatioReporter reporter;
  std::vector<PairedCase> paired;
  for (int v = 0; v < tflite::ops::builtin::internal::SupportedKernelCount(); ++v) {
    const VectorKernels& kernels = tflite::ops::builtin::internal::SupportedKernels(v);
    const EigenAnchor* anchor = lexora::bench::EigenAnchorFor(kernels.name);
    if (anchor == nullptr) continue;
    const std::string isa = kernels.name;
    reporter.AddIsa(isa);
    for (const Shape& shape : kShapes) {
      const std::string s = "/" + isa + shape.Suffix();
      benchmark::RegisterBenchmark(("FullyConnected" + s).c_str(), [&kernels, shape](auto& st) {
        RunModel(st, kernels, shape, FullyConnectedModel(shape.m, shape.k, shape.n));
      });
      benchmark::RegisterBenchmark(("EigenXWt" + s).c_str(), [anchor, shape](auto& st) {
        RunAnchor(st, shape, anchor->x_wt);
      });
      benchmark::RegisterBenchmark(("HybridFullyConnected" + s).c_str(),
                                   [&kernels, shape](auto& st) {
                                     RunModel(st, kernels, shape,
                                              HybridFullyConnectedModel(shape.m, shape.k, shape.n));
                                   });
      benchmark::RegisterBenchmark(("BatchMatMul" + s).c_str(), [&kernels, shape](auto& st) {
        RunModel(st, kernels, shape, BatchMatMulModel(shape.m, shape.k, shape.n));
      });
      benchmark::RegisterBenchmark(("EigenAB" + s).c_str(), [anchor, shape](auto& st) {
        RunAnchor(st, shape, anchor->a_b);
      });
      paired.push_back({"FullyConnected" + s, "EigenXWt" + s, &kernels, shape,
                        FullyConnectedModel, anchor->x_wt});
      paired.push_back({"BatchMatMul" + s, "EigenAB" + s, &kernels, shape, BatchMatMulModel,
                        anchor->a_b});
    }
    benchmark::RegisterBenchmark(("EigenPeak/" + isa + kPeakShape.Suffix()).c_str(),
                                 [anchor](auto& st) { RunAnchor(st, kPeakShape, anchor->a_b); });
  }
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const int rounds = lexora::bench::PairedRounds("LEXORA_MATMUL_PAIRED_ROUNDS", 200);
  if (rounds > 0) {
    std::printf("\nPaired slices, %d rounds a case: ours / anchor rate, median and quartiles\n",
                rounds);
    for (const PairedCase& c : paired) PrintPairedRatio(reporter, c, rounds);
  }
  benchmark::Shutdown();
  return 0;
}
