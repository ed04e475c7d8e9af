// The encoder-decoder back ends and the tensor-inference driver against their anchors,
// each measured in the same run:
//   - the transformer back end's Run against the same raw Invoke calls on its two
//     interpreters (goal: within 1.25x);
//   - one driver dispatch against a direct Invoke of the same interpreter (goal: 1.1x);
//   - a model of the size on-device translators ship: sentences per second at batch 8 and
//     the GFLOP/s of Run against the machine's GEMM peak.
#include <chrono>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "benchmark/benchmark.h"
#include "base/logging.h"
#include "quorrel/device/inference/device_manager.h"
#include "quorrel/device/inference/driver/tflite/tflite_driver.h"
#include "quorrel/device/inference/driver/tflite/tflite_executable.h"
#include "quorrel/device/inference/pipeline_file.h"
#include "quorrel/device/inference/testing/pipeline_builder.h"
#include "tflite/kernels/register.h"
#include "translating/offline/translator/transformer/ploma/model.h"
#include "translating/offline/translator/transformer/ploma/test_models.h"
#include "tools/tflite_model_writer/model_writer.h"

namespace lexora::bench {
// Declared outside the unnamed namespace because its definition lives in another source file;
// inside it the name would have internal linkage and the call in BM_ShippedSizeModel would not
// link.
double MeasureGemmGflops(int n, int repetitions);
}  // namespace lexora::bench

namespace {

using ::quorrel::device::mt::embedded::Batch;
using ::quorrel::device::mt::embedded::DecodedSequence;
using ::quorrel::device::mt::embedded::InMemoryFileHandle;
using ::quorrel::device::mt::embedded::ModelFileMap;
using ::translating::offline::translator::transformer::Model;
using ::translating::offline::translator::transformer::testing::RealisticTransformer;
using Clock = std::chrono::steady_clock;

// kTokens is both the source length of each sentence and the decode limit, so changing it moves
// the encoder's work, the number of decoder steps and the raw-call loop together.
constexpr int kSentences = 8;
constexpr int kTokens = 20;

// Clock is steady, so a system time adjustment during a run cannot distort or negate the
// difference.
double Seconds(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// The lookup has two stages: the parameters map a role such as "encode" to the key "enc", and the
// file map turns that key into the model's bytes. The keys must agree in both places. A model that
// cannot be created stops the program here, so callers get a usable pointer.
std::unique_ptr<Model> MakeModel(const RealisticTransformer& shape) {
  ModelFileMap files;
  files["enc"] = InMemoryFileHandle::Create(shape.Encoder());
  files["dec"] = InMemoryFileHandle::Create(shape.DecodeStep());
  translating::offline::translator::hybrid::HybridModelParams params;
  params.set_transformer_model(true);
  (*params.mutable_model_files())["encode"] = "enc";
  (*params.mutable_model_files())["decode_step"] = "dec";
  auto* beam = params.mutable_decoder_params()->mutable_beam_search_params();
  // A beam of one keeps a single hypothesis per sentence, which is greedy search.
  beam->set_beam_size(1);
  beam->set_bos_id(1);
  // Token ids run from 0 to vocabulary - 1, so with 1000 entries the end id is 1001, outside what
  // the output layer can score.
  beam->set_eos_id(shape.vocabulary + 1);  // never produced: every run takes all its steps
  beam->set_eos_margin(1);
  // With no end token the limit alone stops decoding, which is what makes the count of kTokens raw
  // steps and the operation count below match a Run.
  params.mutable_decoder_params()->set_max_decode_length(kTokens);
  auto model = Model::Create(files, params);
  LX_CHECK_OK(model.status());
  return *std::move(model);
}

// The seed is fixed, so every call with the same vocabulary gives the same ids and runs stay
// comparable. Ids are drawn from 3 to vocabulary - 1 inclusive, which keeps the begin id 1 out of
// the text and needs a vocabulary of at least 4. The token strings are all "x"; only the ids vary.
Batch MakeBatch(int vocabulary) {
  Batch batch(kTokens, kSentences, false, false);
  std::mt19937 random(7);
  std::uniform_int_distribution<int> id(3, vocabulary - 1);
  for (int s = 0; s < kSentences; ++s) {
    std::vector<std::string> tokens(kTokens, "x");
    std::vector<int32_t> ids(kTokens);
    for (int32_t& v : ids) v = id(random);
    batch.AddSequence(tokens, ids);
  }
  return batch;
}

// Run against the raw invocations it is made of: one encode and kTokens steps.
void BM_TransformerRunVsRawInvoke(benchmark::State& state) {
  RealisticTransformer shape;
  shape.width = 256;
  shape.ffn = 1024;
  shape.encoder_layers = 2;
  shape.decoder_layers = 2;
  shape.vocabulary = 1000;
  std::unique_ptr<Model> model = MakeModel(shape);
  const Batch batch = MakeBatch(shape.vocabulary);
  std::vector<std::vector<DecodedSequence>> out;
  LX_CHECK_OK(model->Run(batch, &out));  // shapes every tensor for the raw calls
  double run_seconds = 0, raw_seconds = 0;
  for (auto _ : state) {
    // Emptied before the clock starts, so freeing the previous results is not charged to Run.
    out.clear();
    Clock::time_point start = Clock::now();
    LX_CHECK_OK(model->Run(batch, &out));
    run_seconds += Seconds(start);
    // Both sides are timed within one iteration, so a slow spell of the machine tends to hit both
    // and disturbs the ratio less.
    start = Clock::now();
    LX_CHECK(model->encoder()->runner()->Invoke() == kTfLiteOk);
    for (int t = 0; t < kTokens; ++t) {
      LX_CHECK(model->decoder()->runner()->Invoke() == kTfLiteOk);
    }
    raw_seconds += Seconds(start);
  }
  // The totals are in seconds. For example, 2.4 s of Run and 2.0 s of raw calls over 100
  // iterations give 24 ms, 20 ms and a ratio of 1.2, inside the 1.25 goal. The ratio needs no
  // division by iterations, since it cancels.
  state.counters["run_ms"] = 1e3 * run_seconds / state.iterations();
  state.counters["raw_ms"] = 1e3 * raw_seconds / state.iterations();
  state.counters["ratio"] = run_seconds / raw_seconds;
}
// The time the library prints covers Run and the raw calls together; read the counters for either
// side alone.
BENCHMARK(BM_TransformerRunVsRawInvoke)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// One dispatch of an [8, 256] x [256, 256] fully-connected model against a direct Invoke.
void BM_DriverDispatchVsInvoke(benchmark::State& state) {
  using namespace quorrel::device::inference;  // NOLINT
  // The weights are square, so kWidth serves as both input and output width and both edges share
  // the shape [8, 256].
  constexpr int kRows = 8, kWidth = 256;
  lexora::tools::TfliteModelWriter writer;
  translating::offline::translator::transformer::testing::GraphBuilder g(&writer,
                                                                         writer.AddSubgraph("fc"));
  const int x = g.Tensor("x", tflite::TensorType::FLOAT32, {kRows, kWidth});
  std::vector<float> weights(kWidth * kWidth, 0.01f);
  const int y = g.FullyConnected(x, g.ConstFloat({kWidth, kWidth}, weights), false, false, "y");
  writer.SetInputs(g.subgraph(), {x});
  writer.SetOutputs(g.subgraph(), {y});
  testing::VariantSpec variant;
  variant.binary_data = writer.Finish();
  testing::EdgeSpec in("x", TensorAttr(DataType::kFloat32, Shape{kRows, kWidth}), std::nullopt, "x");
  // x and y are the sole entries of the subgraph's input and output lists set above, hence index 0
  // for each.
  in.subgraph_io_index = 0;
  testing::EdgeSpec out("y", TensorAttr(DataType::kFloat32, Shape{kRows, kWidth}), std::nullopt, "y");
  out.subgraph_io_index = 0;
  variant.inputs = {in};
  variant.outputs = {out};
  const std::string bytes = testing::BuildPipeline(testing::PipelineSpec(
      "p", {testing::ExecutableSpec("fc", testing::TargetSpec{"tflite", "cpu", 0}, {variant})}));
  DeviceManager manager;
  auto driver = std::make_unique<driver::tflite::TfliteDriver>(
      std::make_shared<tflite::ops::builtin::BuiltinOpResolver>(), 1);
  // Taken before the move below, which hands ownership to the manager; the pointer is still needed
  // to find the executable, allocate buffers and reach the queue.
  driver::tflite::TfliteDriver* raw_driver = driver.get();
  LX_CHECK_OK(manager.RegisterDevice(std::move(driver)));
  auto file = WrapPipelineBuffer(testing::AsBytes(bytes));
  LX_CHECK_OK(file.status());
  const std::vector<DevicePlacement> placements = {DevicePlacement::FromString("tflite")};
  auto set = manager.LoadPipeline(*std::move(file), placements, nullptr);
  LX_CHECK_OK(set.status());
  auto executable = (*set)->Find(raw_driver);
  LX_CHECK_OK(executable.status());
  auto allocate = [&](size_t size) {
    auto buffer = raw_driver->allocator()->Allocate(MemoryType::kDeviceVisible, BufferUsage::kAll, size);
    LX_CHECK_OK(buffer.status());
    return *std::move(buffer);
  };
  // Four bytes per float: 8 * 256 * 4 = 8192 bytes for each buffer.
  auto input = allocate(kRows * kWidth * 4), output = allocate(kRows * kWidth * 4);
  const BufferBinding inputs[] = {{input.get(), TensorAttr(DataType::kFloat32, Shape{kRows, kWidth})}};
  const BufferBinding outputs[] = {{output.get(), TensorAttr(DataType::kFloat32, Shape{kRows, kWidth})}};
  // Built once outside the loop, so the timing covers dispatching a ready request and not
  // assembling it.
  const DeviceQueue::DispatchRequest request{*executable, 0, {}, inputs, outputs};
  DeviceQueue* queue = raw_driver->dispatch_queues()[0];
  // The downcast is unchecked; it relies on the executable having been looked up for the TFLite
  // driver.
  tflite::Interpreter* interpreter =
      static_cast<driver::tflite::TfliteExecutable*>(*executable)->interpreter(0);
  // The direct calls run on tensors of the interpreter's own memory.
  std::vector<float> own_input(kRows * kWidth, 0.5f), own_output(kRows * kWidth);
  // One untimed dispatch first, so that any first-call work stays out of the averages.
  LX_CHECK_OK(queue->Dispatch(request));
  double dispatch_seconds = 0, invoke_seconds = 0;
  // Fifty calls share one pair of clock reads, which keeps the cost of reading the clock small
  // beside a short call.
  constexpr int kRepeats = 50;
  for (auto _ : state) {
    Clock::time_point start = Clock::now();
    for (int i = 0; i < kRepeats; ++i) LX_CHECK_OK(queue->Dispatch(request));
    dispatch_seconds += Seconds(start);
    // Set again in each iteration, before the clock starts, so the direct calls do not depend on
    // where the dispatches left these pointers. The vectors outlive the loop, as the interpreter
    // holds only their raw addresses.
    interpreter->tensor(interpreter->inputs()[0])->data.f = own_input.data();
    interpreter->tensor(interpreter->outputs()[0])->data.f = own_output.data();
    start = Clock::now();
    for (int i = 0; i < kRepeats; ++i) LX_CHECK(interpreter->Invoke() == kTfLiteOk);
    invoke_seconds += Seconds(start);
  }
  // Per call, not per iteration: 10 iterations make 500 calls, so 0.005 s in total reads as 10 us.
  state.counters["dispatch_us"] = 1e6 * dispatch_seconds / (kRepeats * state.iterations());
  state.counters["invoke_us"] = 1e6 * invoke_seconds / (kRepeats * state.iterations());
  state.counters["ratio"] = dispatch_seconds / invoke_seconds;
}
BENCHMARK(BM_DriverDispatchVsInvoke)->Unit(benchmark::kMillisecond)->MinTime(1.0);

// Embedding 256, 6 encoder and 2 decoder layers, feed-forward 1536, vocabulary 32,000,
// random int8 (argument 1) or float (argument 0) weights; 8 sentences of 20 tokens decoded
// for 20 steps per run.
void BM_ShippedSizeModel(benchmark::State& state) {
  RealisticTransformer shape;
  shape.width = 256;
  shape.ffn = 1536;
  shape.encoder_layers = 6;
  shape.decoder_layers = 2;
  shape.vocabulary = 32000;
  shape.int8_weights = state.range(0) != 0;
  std::unique_ptr<Model> model = MakeModel(shape);
  const Batch batch = MakeBatch(shape.vocabulary);
  std::vector<std::vector<DecodedSequence>> out;
  LX_CHECK_OK(model->Run(batch, &out));
  // One encoder pass plus kTokens decoder steps, each counted with the same arguments, to mirror
  // what a single Run executes.
  double macs = shape.EncoderMacs(kSentences, kTokens);
  for (int t = 0; t < kTokens; ++t) macs += shape.StepMacs(kSentences, kTokens, kTokens);
  double seconds = 0;
  for (auto _ : state) {
    out.clear();
    const Clock::time_point start = Clock::now();
    LX_CHECK_OK(model->Run(batch, &out));
    seconds += Seconds(start);
  }
  const double per_run = seconds / state.iterations();
  // A multiply-accumulate counts as two operations: 5e9 of them in 0.2 s make 50 GFLOP/s.
  const double gflops = 2.0 * macs / per_run / 1e9;
  // Measured after the loop, so it adds nothing to the seconds summed above.
  const double peak = lexora::bench::MeasureGemmGflops(512, 20);
  state.counters["sentences_per_s"] = kSentences / per_run;
  state.counters["gflops"] = gflops;
  state.counters["gemm_peak_gflops"] = peak;
  state.counters["fraction_of_peak"] = gflops / peak;
}
// The count is fixed at three, so each average rests on exactly three timed runs; the int8 variant
// is registered first, then float.
BENCHMARK(BM_ShippedSizeModel)->Unit(benchmark::kMillisecond)->Iterations(3)->Arg(1)->Arg(0);

}  // namespace

BENCHMARK_MAIN();
