// The transformer's step decoder: one interpreter with the signature "decode_step", run once
// per output position over batch size x beam size rows (row r continues sentence r mod
// batch size, as the beam search lays them out); the self-attention cache lives in its own
// input tensors. After each step a row whose hypothesis stays in its row keeps its cache
// and gets only the newest position copied back; a row that continues another row's
// hypothesis takes that row's cache up to the newest position.
#ifndef LEXORA_TRANSLATING_OFFLINE_TRANSLATOR_TRANSFORMER_PLOMA_DECODER_H_
#define LEXORA_TRANSLATING_OFFLINE_TRANSLATOR_TRANSFORMER_PLOMA_DECODER_H_

#include <memory>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "absl/container/flat_hash_map.h"
#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "absl/synchronization/mutex.h"
#include "absl/types/span.h"
#include "quorrel/device/mt/embedded/batch.h"
#include "quorrel/device/mt/embedded/decoded_sequence.h"
#include "quorrel/device/mt/embedded/file_handle.h"
#include "tflite/external_cpu_backend_context.h"
#include "tflite/interpreter.h"
#include "tflite/model_builder.h"
#include "tflite/signature_runner.h"
#include "translating/offline/translator/hybrid/hybrid_model_params.pb.h"
#include "translating/offline/translator/transformer/ploma/interpreter_util.h"

namespace translating::offline::translator::transformer {

inline constexpr char kStepMethod[] = "decode_step";
inline constexpr char kStepIds[] = "inputs";
inline constexpr char kTimeStep[] = "time_step";
inline constexpr char kLogProbs[] = "log_probs";
inline constexpr char kSelfAttenKeyPrefix[] = "k_";
inline constexpr char kSelfAttenValuePrefix[] = "v_";

class Decoder {
 public:
  static absl::StatusOr<std::unique_ptr<Decoder>> Create(
      const quorrel::device::mt::embedded::ModelFileMap& files,
      const hybrid::HybridModelParams& params, tflite::ExternalCpuBackendContext* context);
  ~Decoder();

  void TakeOwnership(std::string_view file_name,
                     std::shared_ptr<const quorrel::device::mt::embedded::FileHandle> handle);
  // Zeroes every self-attention input.
  void ResetStates();
  // Copies position `time_step` of every self-attention output into its input.
  absl::Status CopyStates(int time_step);
  // Gives row r of every self-attention input the cache of row parents[r] through position
  // `time_step` (its earlier positions from the input, the newest from the output).
  absl::Status ShuffleAndCopyStates(int time_step, absl::Span<const int32_t> parents);
  absl::Status Run(const quorrel::device::mt::embedded::Batch& batch,
                   std::vector<const TfLiteTensor*> keys, std::vector<const TfLiteTensor*> values,
                   absl::Span<const float> paddings,
                   std::vector<std::vector<quorrel::device::mt::embedded::DecodedSequence>>* out);

  int key_width() const { return key_width_; }
  const std::vector<std::string>& state_names() const { return state_names_; }
  const std::vector<std::string>& cross_attention_names() const { return cross_names_; }
  // Step invocations of the last run (tests).
  int last_step_count() const { return last_step_count_; }
  // The step signature (tests and benchmarks).
  tflite::SignatureRunner* runner() const { return runner_; }

 private:
  // The decoder over a built step model; Create names the file when this fails.
  static absl::StatusOr<std::unique_ptr<Decoder>> Prepare(
      BuiltInterpreter built, hybrid::DecoderParams decoder_params,
      const hybrid::InferenceParams& inference_params, tflite::ExternalCpuBackendContext* context);
  Decoder(int key_width, std::vector<std::string> state_names, std::vector<std::string> cross_names,
          hybrid::DecoderParams params, std::unique_ptr<tflite::FlatBufferModel> model,
          std::unique_ptr<tflite::Interpreter> interpreter, tflite::SignatureRunner* runner);

  absl::Status ResizeAndAllocateTensors(int rows, int max_steps, int source_length)
      ABSL_EXCLUSIVE_LOCKS_REQUIRED(mutex_);

  const int key_width_;
  const std::vector<std::string> state_names_;
  const std::vector<std::string> cross_names_;
  const hybrid::DecoderParams decoder_params_;
  absl::flat_hash_map<std::string, std::shared_ptr<const quorrel::device::mt::embedded::FileHandle>>
      files_;
  std::unique_ptr<tflite::FlatBufferModel> model_;
  std::unique_ptr<tflite::Interpreter> interpreter_;
  tflite::SignatureRunner* runner_;
  // Each self-attention cache: its name, input and output.
  std::vector<std::tuple<std::string, TfLiteTensor*, const TfLiteTensor*>> states_;
  int last_step_count_ = 0;
  // The caches of the rows that move at a step, gathered before any is overwritten.
  std::vector<float> moved_;
  absl::Mutex mutex_;
};

}  // namespace translating::offline::translator::transformer

#endif  // LEXORA_TRANSLATING_OFFLINE_TRANSLATOR_TRANSFORMER_PLOMA_DECODER_H_
