// The transformer's encoder: one interpreter with the signature "encode", run once per
// batch; its outputs are the cross-attention keys and values of every decoder layer.
#ifndef LEXORA_TRANSLATING_OFFLINE_TRANSLATOR_TRANSFORMER_PLOMA_ENCODER_H_
#define LEXORA_TRANSLATING_OFFLINE_TRANSLATOR_TRANSFORMER_PLOMA_ENCODER_H_

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "absl/status/statusor.h"
#include "quorrel/device/mt/embedded/batch.h"
#include "quorrel/device/mt/embedded/file_handle.h"
#include "tflite/external_cpu_backend_context.h"
#include "tflite/interpreter.h"
#include "translating/offline/translator/hybrid/hybrid_model_params.pb.h"
#include "translating/offline/translator/transformer/ploma/encoder_interpreter.h"

namespace translating::offline::translator::transformer {

inline constexpr char kEncMethodName[] = "encode";
inline constexpr char kInputIds[] = "inputs";
inline constexpr char kInputPaddings[] = "input_paddings";
inline constexpr char kCrossAttenKeyPrefix[] = "cross_k_";
inline constexpr char kCrossAttenValuePrefix[] = "cross_v_";

// Tensors of the encoder interpreter; valid until its next run.
struct EncoderOutput {
  std::vector<const TfLiteTensor*> keys;
  std::vector<const TfLiteTensor*> values;
};

// Names a signature map holds by the layer rule: key prefix + i, then value prefix + i if
// present; the walk goes on with i + 1 only while the value was present.
std::vector<std::string> LayerNames(const std::map<std::string, uint32_t>& map,
                                    std::string_view key_prefix, std::string_view value_prefix);
// The layer rule over the outputs of "encode".
std::vector<std::string> GetEncoderOutputNames(tflite::impl::Interpreter* interpreter);

class Encoder : public EncoderInterpreter {
 public:
  static absl::StatusOr<std::unique_ptr<Encoder>> Create(
      const quorrel::device::mt::embedded::ModelFileMap& files,
      const hybrid::HybridModelParams& params, tflite::ExternalCpuBackendContext* context);
  // Reads the model from `directory` joined with its file name; keeps no file handle.
  static absl::StatusOr<std::unique_ptr<Encoder>> Create(
      std::string_view directory, const hybrid::HybridModelParams& params,
      tflite::ExternalCpuBackendContext* context);

  absl::StatusOr<EncoderOutput> Run(const quorrel::device::mt::embedded::Batch& batch);

  // The cross-attention tensors "encode" gives, by the layer rule.
  std::vector<std::string> output_names() const { return GetEncoderOutputNames(interpreter()); }

 private:
  static constexpr Signature kSignature = {kEncMethodName, kInputIds, kInputPaddings};
  using EncoderInterpreter::EncoderInterpreter;
};

}  // namespace translating::offline::translator::transformer

#endif  // LEXORA_TRANSLATING_OFFLINE_TRANSLATOR_TRANSFORMER_PLOMA_ENCODER_H_
