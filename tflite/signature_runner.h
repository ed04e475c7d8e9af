// Runs one signature of a model: its inputs and outputs by signature name, over the
// subgraph the signature names (which need not be the primary one).
#ifndef LEXORA_TFLITE_SIGNATURE_RUNNER_H_
#define LEXORA_TFLITE_SIGNATURE_RUNNER_H_

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "tflite/common.h"
#include "tflite/interpreter.h"

namespace tflite::impl {

// Owned by its interpreter (Interpreter::GetSignatureRunner) and valid as long as it.
// Not thread-safe, like the interpreter.
class SignatureRunner {
 public:
  SignatureRunner(Subgraph* subgraph, const std::string* signature_key,
                  const std::map<std::string, uint32_t>* inputs,
                  const std::map<std::string, uint32_t>* outputs);

  const std::string& signature_key() const { return *signature_key_; }
  size_t input_size() const { return inputs_->size(); }
  size_t output_size() const { return outputs_->size(); }
  // Names in name order.
  const std::vector<const char*>& input_names() const { return input_names_; }
  const std::vector<const char*>& output_names() const { return output_names_; }

  // Null for an unknown name.
  TfLiteTensor* input_tensor(const char* input_name);
  const TfLiteTensor* output_tensor(const char* output_name) const;

  TfLiteStatus ResizeInputTensor(const char* input_name, const std::vector<int>& new_size);
  // Subgraph::ShareInputWithOutput by signature names.
  TfLiteStatus ShareInputWithOutput(const char* input_name, const char* output_name);
  TfLiteStatus AllocateTensors() { return subgraph_->AllocateTensors(); }
  TfLiteStatus Invoke() { return subgraph_->Invoke(); }

 private:
  Subgraph* subgraph_;
  const std::string* signature_key_;
  const std::map<std::string, uint32_t>* inputs_;
  const std::map<std::string, uint32_t>* outputs_;
  std::vector<const char*> input_names_;
  std::vector<const char*> output_names_;
};

}  // namespace tflite::impl

namespace tflite {
using SignatureRunner = impl::SignatureRunner;
}  // namespace tflite

#endif  // LEXORA_TFLITE_SIGNATURE_RUNNER_H_
