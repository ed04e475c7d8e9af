// One step of the embedded decoder as the decoder runs it (the step ids and the embedding
// run, the copy of the embeddings, the step with its state gathered by parent rows,
// recorded, optimised at level 3 and evaluated on the tensor-inference driver through
// Scheduler::Execute, then the host reads of "log_probs" and "atten_probs") against the
// same two interpreters invoked directly with the same host copies, in the same run.
// 256-wide synthetic model: 32 rows, 256 source positions, 256 target ids. Goal: ratio
// within 1.3.
#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "absl/flags/flag.h"
#include "benchmark/benchmark.h"
#include "base/logging.h"
#include "quorrel/device/inference/command_buffer.h"
#include "quorrel/device/inference/driver/tflite/tflite_executable.h"
#include "quorrel/device/inference/inference_session_encoder.h"
#include "quorrel/device/inference/scheduler.h"
#include "quorrel/device/mt/embedded/testing/synthetic_model.h"

namespace {

using namespace quorrel::device::inference;  // NOLINT
using ::quorrel::device::mt::embedded::testing::BuildSyntheticModel;
using ::quorrel::device::mt::embedded::testing::SyntheticModel;
using ::quorrel::device::mt::embedded::testing::SyntheticModelOptions;
using Clock = std::chrono::steady_clock;

// Times one decoder step along two routes that share the same pair of interpreters. run_step
// records the whole step into a command encoder and lets the scheduler execute it, while
// invoke_step points the interpreters at plain vectors and calls them directly. Both take their
// ids and parent rows from the same vectors and leave their results in log_probs and atten. Each
// route carries its own recurrent state from one call to the next, so the order of calls within a
// route matters. Seconds supplies the elapsed time from which the two totals are built.
double Seconds(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// The cast is unchecked: the session's first executable must be a TfliteExecutable. The pointer
// returned is borrowed, so the session has to outlive it.
tflite::Interpreter* InterpreterOf(const InferenceSessionEncoder& session) {
  return static_cast<driver::tflite::TfliteExecutable*>(
             session.executable_set()->executables()[0].get())
      ->interpreter(0);
}

void BM_DecoderStepVsDirectInvoke(benchmark::State& state) {
  absl::SetFlag(&FLAGS_command_buffer_opt, 3);
  SyntheticModelOptions o;
  o.batch = 8;
  o.beam = 4;
  o.sequence = 256;
  o.vocab = 256;
  o.dense_step = true;
  const SyntheticModel synthetic = BuildSyntheticModel(o);
  // 8 * 4 gives 32 rows. The state and attention buffers below hold rows * width = 8,192 floats
  // each.
  const int rows = o.batch * o.beam, width = o.sequence, vocab = o.vocab;
  PipelineFileMap files;
  for (const auto& [name, bytes] : synthetic.files) {
    // The spans only view the strings in synthetic, which must stay alive as long as files is
    // read.
    files.emplace(name, absl::Span<const uint8_t>(
                            reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
  }
  auto scheduler = std::make_shared<Scheduler>();
  // The aliasing constructor makes manager point at the device manager while sharing ownership of
  // the scheduler, so holding manager keeps the scheduler alive.
  std::shared_ptr<DeviceManager> manager(scheduler, scheduler->device_manager());
  const std::vector<PipelineRef> refs(synthetic.spec.pipeline_refs().begin(),
                                      synthetic.spec.pipeline_refs().end());
  std::unique_ptr<InferenceSessionEncoder> embed, step;
  LX_CHECK_OK(CreatePipelineSessionEncoders(
      manager, files, refs, {{"decoder_step_embed_ids_0", &embed}, {"decoder_step_0", &step}}));
  auto begin = std::make_unique<CommandEncoder>();
  // The step session's begin commands are executed once, before any step is recorded.
  LX_CHECK_OK(step->EncodeBegin(begin.get()));
  LX_CHECK_OK(scheduler->Execute(std::move(begin)));
  auto embs = embed->LookupFetch("embs");
  auto log_probs_fetch = step->LookupFetch("log_probs");
  auto atten_fetch = step->LookupFetch("atten_probs");
  LX_CHECK_OK(embs.status());
  LX_CHECK_OK(log_probs_fetch.status());
  LX_CHECK_OK(atten_fetch.status());

  std::vector<int32_t> ids(rows, o.bos_id);
  std::vector<int> parents(rows);
  // 7 and 32 share no factor, so this is a permutation: row 5 takes its state from row 35 % 32 =
  // 3, and no parent is used twice.
  for (int r = 0; r < rows; ++r) parents[r] = (r * 7) % rows;
  std::vector<float> log_probs, atten;

  auto run_step = [&] {
    // Each step gets a fresh encoder, because Execute takes ownership of the one it is given.
    auto encoder = std::make_unique<CommandEncoder>();
    LX_CHECK_OK(embed->EncodeWriteFeedTensor(encoder.get(), "step_ids", Shape{rows, 1}, ids));
    LX_CHECK_OK(embed->EncodeRun(encoder.get()));
    LX_CHECK_OK(step->EncodeWriteFeedTensor(encoder.get(), "embs", **embs));
    // For a state edge the callback loads the fetched tensor, gathers its rows along axis 0 by
    // parent and stores them in the feed, so that row r continues from row parents[r]. A failed
    // load or gather is returned as the status of the step.
    LX_CHECK_OK(step->EncodeStep(
        encoder.get(), [&parents](CommandEncoder* e, const ExecutableStateEdge&,
                                  const Tensor& fetch, const Tensor& feed) -> absl::Status {
          auto value = e->Load(fetch);
          if (!value.ok()) return value.status();
          auto gathered = e->Gather(*value, parents, 0);
          if (!gathered.ok()) return gathered.status();
          return e->Store(*gathered, feed);
        }));
    LX_CHECK_OK(scheduler->Execute(std::move(encoder)));
    // The host reads must follow Execute, which runs the commands that produce these values.
    LX_CHECK_OK((*log_probs_fetch)->ReadDequantized(&log_probs, 0));
    LX_CHECK_OK((*atten_fetch)->ReadDequantized(&atten, 0));
  };

  // The direct calls run on memory of their own.
  tflite::Interpreter* embed_interpreter = InterpreterOf(*embed);
  tflite::Interpreter* step_interpreter = InterpreterOf(*step);
  std::vector<int32_t> own_ids(rows);
  // Both state buffers start at zero, so the first gather copies zeros, not stray memory.
  std::vector<float> own_embs(rows * vocab), own_state_in(rows * width, 0.0f),
      own_state_out(rows * width, 0.0f), own_log_probs(rows * vocab), own_atten(rows * width);
  // Translates a position in the input or output list to a tensor index, then replaces that
  // tensor's data pointer. The vector behind it must stay allocated, at the same address, until
  // Invoke has finished.
  auto bind = [](tflite::Interpreter* interpreter, bool input, int position, void* data) {
    const int index = input ? interpreter->inputs()[position] : interpreter->outputs()[position];
    interpreter->tensor(index)->data.raw = static_cast<char*>(data);
  };
  auto invoke_step = [&] {
    // run_step drives the same interpreters, so the pointers are set on every call, whatever it
    // left in them.
    bind(embed_interpreter, true, 0, own_ids.data());
    bind(embed_interpreter, false, 0, own_embs.data());
    // The embedding output doubles as the step's input, so the embeddings need no copy on this
    // route.
    bind(step_interpreter, true, 0, own_embs.data());
    bind(step_interpreter, true, 1, own_state_in.data());
    bind(step_interpreter, false, 0, own_log_probs.data());
    bind(step_interpreter, false, 1, own_atten.data());
    bind(step_interpreter, false, 2, own_state_out.data());
    std::memcpy(own_ids.data(), ids.data(), rows * sizeof(int32_t));
    LX_CHECK(embed_interpreter->Invoke() == kTfLiteOk);
    for (int r = 0; r < rows; ++r) {
      // The gather must come before the step's Invoke, which overwrites own_state_out. Row 5 is
      // written at float 1,280 from row 3 at float 768.
      std::memcpy(own_state_in.data() + r * width, own_state_out.data() + parents[r] * width,
                  width * sizeof(float));
    }
    LX_CHECK(step_interpreter->Invoke() == kTfLiteOk);
    log_probs.assign(own_log_probs.begin(), own_log_probs.end());
    atten.assign(own_atten.begin(), own_atten.end());
  };

  // One untimed call of each route keeps first-call costs out of the totals.
  run_step();
  invoke_step();
  double execute_seconds = 0, invoke_seconds = 0;
  constexpr int kRepeats = 20;
  for (auto _ : state) {
    Clock::time_point start = Clock::now();
    // Twenty steps per clock reading make the cost of reading the clock small beside the work.
    for (int i = 0; i < kRepeats; ++i) run_step();
    execute_seconds += Seconds(start);
    start = Clock::now();
    for (int i = 0; i < kRepeats; ++i) invoke_step();
    invoke_seconds += Seconds(start);
  }
  // Total seconds over total steps, in microseconds: 0.04 s over 10 iterations of 20 steps is 200
  // us.
  state.counters["execute_us"] = 1e6 * execute_seconds / (kRepeats * state.iterations());
  state.counters["invoke_us"] = 1e6 * invoke_seconds / (kRepeats * state.iterations());
  // Both totals cover the same number of steps, so the count cancels out.
  state.counters["ratio"] = execute_seconds / invoke_seconds;
}
BENCHMARK(BM_DecoderStepVsDirectInvoke)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace

BENCHMARK_MAIN();
