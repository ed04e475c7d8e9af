/*
 * Runs a batch-major batch through the encoder model and collects its cross-attention tensors.
 * Create loads and checks the interpreter through the base class. Run then takes the lock, lets
 * the base class copy the inputs and invoke, and splits the named outputs into keys and values,
 * which point into the interpreter instead of being copied out.
 */
#include "translating/offline/translator/transformer/ploma/encoder.h"

#include <utility>

#include "absl/strings/str_cat.h"
#include "base/status.h"
#include "base/strings.h"
#include "translating/offline/translator/transformer/ploma/interpreter_util.h"

namespace translating::offline::translator::transformer {

// Counts i upwards instead of iterating the map, whose textual order would put layer 10 before
// layer 2. With cross_k_0, cross_v_0 and cross_k_1 present, it returns those three and stops at
// the absent cross_v_1.
std::vector<std::string> LayerNames(const std::map<std::string, uint32_t>& map,
                                    std::string_view key_prefix, std::string_view value_prefix) {
  std::vector<std::string> names;
  for (int i = 0;; ++i) {
    std::string key = absl::StrCat(lexora::AsAbsl(key_prefix), i);
    if (map.find(key) == map.end()) break;
    names.push_back(std::move(key));
    std::string value = absl::StrCat(lexora::AsAbsl(value_prefix), i);
    if (map.find(value) == map.end()) break;
    names.push_back(std::move(value));
  }
  return names;
}

std::vector<std::string> GetEncoderOutputNames(tflite::impl::Interpreter* interpreter) {
  return LayerNames(interpreter->signature_outputs(kEncMethodName), kCrossAttenKeyPrefix,
                    kCrossAttenValuePrefix);
}

absl::StatusOr<std::unique_ptr<Encoder>> Encoder::Create(
    const quorrel::device::mt::embedded::ModelFileMap& files,
    const hybrid::HybridModelParams& params, tflite::ExternalCpuBackendContext* context) {
  // The null check makes Load verify the inputs only, not the outputs.
  LX_ASSIGN_OR_RETURN(Loaded loaded, Load(files, params, context, kSignature, nullptr));
  return std::unique_ptr<Encoder>(new Encoder(kSignature, std::move(loaded)));
}

absl::StatusOr<std::unique_ptr<Encoder>> Encoder::Create(
    std::string_view directory, const hybrid::HybridModelParams& params,
    tflite::ExternalCpuBackendContext* context) {
  LX_ASSIGN_OR_RETURN(Loaded loaded, Load(directory, params, context, kSignature, nullptr));
  return std::unique_ptr<Encoder>(new Encoder(kSignature, std::move(loaded)));
}

absl::StatusOr<EncoderOutput> Encoder::Run(const quorrel::device::mt::embedded::Batch& batch) {
  if (batch.time_major()) {
    return absl::InternalError("The batches should be batch major for transformer models");
  }
  // The lock ends with this call but the returned tensors stay shared, so a caller must finish
  // with them before another Run; EncoderDecoderModel ensures this by holding its own lock.
  absl::MutexLock lock(&mutex_);
  LX_RETURN_IF_ERROR(CopyInputsAndInvoke(batch));
  EncoderOutput output;
  const std::string key_prefix = kCrossAttenKeyPrefix;
  const std::string value_prefix = kCrossAttenValuePrefix;
  for (const std::string& name : GetEncoderOutputNames(interpreter())) {
    if (name.size() <= 7) continue;
    const TfLiteTensor* tensor = runner()->output_tensor(name.c_str());
    if (name.rfind(key_prefix, 0) == 0) {
      output.keys.push_back(tensor);
    } else if (name.rfind(value_prefix, 0) == 0) {
      output.values.push_back(tensor);
    }
  }
  return output;
}

}  // namespace translating::offline::translator::transformer
