// The recurrent model's decoder: an initialiser interpreter ("decoder_init_0") run once per
// batch and a step interpreter ("decoder_step_0") run once per output position, keeping
// beam_size hypotheses per sentence whose states are gathered by parent row after each step.
#ifndef LEXORA_TRANSLATING_OFFLINE_TRANSLATOR_HYBRID_DECODER_H_
#define LEXORA_TRANSLATING_OFFLINE_TRANSLATOR_HYBRID_DECODER_H_

#include <memory>
#include <string>
#include <string_view>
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

namespace translating::offline::translator::hybrid {

inline constexpr char kInitMethod[] = "decoder_init_0";
inline constexpr char kStepMethod[] = "decoder_step_0";
inline constexpr char kInitEncodings[] = "feeds:src_encs:00";
inline constexpr char kInitPaddings[] = "feeds:src_enc_paddings:00";
inline constexpr char kInitNumHyps[] = "feeds:num_hyps:00";
inline constexpr char kSourceContext[] = "atten_init:source_contexts:00";
inline constexpr char kSourceVecs[] = "atten_init:source_vecs:00";
inline constexpr char kSourcePaddings[] = "atten_init:source_padding:00";
inline constexpr char kAttenContext[] = "beam_state:atten_context:00";
inline constexpr char kRnnCState0[] = "beam_state:rnn_state_0_c:00";
inline constexpr char kStepIds[] = "feeds:step_ids:00";
inline constexpr char kAttenProbs[] = "fetches:atten_probs:00";
inline constexpr char kLogProbs[] = "fetches:log_probs:00";

class Decoder {
 public:
  static absl::StatusOr<std::unique_ptr<Decoder>> Create(
      const quorrel::device::mt::embedded::ModelFileMap& files, const HybridModelParams& params,
      tflite::ExternalCpuBackendContext* context);
  ~Decoder();

  void TakeOwnership(std::string_view file_name,
                     std::shared_ptr<const quorrel::device::mt::embedded::FileHandle> handle);
  absl::Status ResizeAndAllocateTensors(int batch_size, int num_hyps_per_beam, int source_length);
  // Zeroes every state input of the step.
  void ResetStates();
  // Input row r of every state takes output row parents[r].
  absl::Status ShuffleAndCopyStates(absl::Span<const int> parents);
  absl::Status Run(const quorrel::device::mt::embedded::Batch& batch, const TfLiteTensor& encodings,
                   absl::Span<const float> paddings,
                   std::vector<std::vector<quorrel::device::mt::embedded::DecodedSequence>>* out);

  int encoder_model_dim() const { return encoder_model_dim_; }
  int decoder_model_dim() const { return decoder_model_dim_; }
  const std::vector<std::string>& state_names() const { return state_names_; }
  bool hybridv2() const { return hybridv2_; }
  tflite::SignatureRunner* init_runner() const { return init_runner_; }
  tflite::SignatureRunner* step_runner() const { return step_runner_; }

 private:
  Decoder() = default;
  // The checks of the init and step models' signatures, which keep their runners and
  // widths; Create names the file a failure belongs to.
  absl::Status CheckInit(tflite::Interpreter* init);
  absl::Status CheckStep(tflite::Interpreter* step);

  int encoder_model_dim_ = 0;
  int decoder_model_dim_ = 0;
  bool batch_major_encodings_ = false;
  bool hybridv2_ = false;
  std::vector<std::string> state_names_;
  DecoderParams decoder_params_;
  absl::Mutex mutex_;
  absl::flat_hash_map<std::string, std::shared_ptr<const quorrel::device::mt::embedded::FileHandle>>
      files_;
  std::unique_ptr<tflite::FlatBufferModel> init_model_;
  std::unique_ptr<tflite::FlatBufferModel> step_model_;
  std::unique_ptr<tflite::Interpreter> init_interpreter_;
  std::unique_ptr<tflite::Interpreter> step_interpreter_;
  tflite::SignatureRunner* init_runner_ = nullptr;
  tflite::SignatureRunner* step_runner_ = nullptr;
};

}  // namespace translating::offline::translator::hybrid

#endif  // LEXORA_TRANSLATING_OFFLINE_TRANSLATOR_HYBRID_DECODER_H_
