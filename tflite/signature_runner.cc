/*
 * Translates signature names into the tensor indices of one subgraph and forwards each request to
 * that subgraph. The name maps and the subgraph are held as plain pointers, so they must outlive
 * the runner. Tensor lookups answer an unknown or null name with null, while the resize and share
 * calls report an error through the subgraph and return kTfLiteError.
 */
#include "tflite/signature_runner.h"

namespace tflite::impl {

SignatureRunner::SignatureRunner(Subgraph* subgraph, const std::string* signature_key,
                                 const std::map<std::string, uint32_t>* inputs,
                                 const std::map<std::string, uint32_t>* outputs)
    : subgraph_(subgraph), signature_key_(signature_key), inputs_(inputs), outputs_(outputs) {
  // The stored pointers point into the map's own keys, so they dangle if an entry is erased or the
  // map is destroyed. Inserting other entries does not move them.
  for (const auto& [name, index] : *inputs_) input_names_.push_back(name.c_str());
  for (const auto& [name, index] : *outputs_) output_names_.push_back(name.c_str());
}

TfLiteTensor* SignatureRunner::input_tensor(const char* input_name) {
  if (input_name == nullptr) return nullptr;
  // The lookup builds a std::string from the name, which is undefined for a null pointer, so null
  // has to be turned away first.
  auto it = inputs_->find(input_name);
  return it == inputs_->end() ? nullptr : subgraph_->tensor(static_cast<int>(it->second));
}

const TfLiteTensor* SignatureRunner::output_tensor(const char* output_name) const {
  if (output_name == nullptr) return nullptr;
  auto it = outputs_->find(output_name);
  return it == outputs_->end() ? nullptr : subgraph_->tensor(static_cast<int>(it->second));
}

TfLiteStatus SignatureRunner::ResizeInputTensor(const char* input_name,
                                                const std::vector<int>& new_size) {
  auto it = input_name == nullptr ? inputs_->end() : inputs_->find(input_name);
  if (it == inputs_->end()) {
    subgraph_->ReportError("Input name %s was not found", input_name != nullptr ? input_name : "");
    return kTfLiteError;
  }
  return subgraph_->ResizeInputTensor(static_cast<int>(it->second), new_size);
}

TfLiteStatus SignatureRunner::ShareInputWithOutput(const char* input_name,
                                                   const char* output_name) {
  // A null name is mapped to end(), so it takes the same error path as an unknown one.
  auto in = input_name == nullptr ? inputs_->end() : inputs_->find(input_name);
  auto out = output_name == nullptr ? outputs_->end() : outputs_->find(output_name);
  if (in == inputs_->end() || out == outputs_->end()) {
    subgraph_->ReportError("Input %s or output %s was not found",
                           input_name != nullptr ? input_name : "",
                           output_name != nullptr ? output_name : "");
    return kTfLiteError;
  }
  return subgraph_->ShareInputWithOutput(static_cast<int>(in->second),
                                         static_cast<int>(out->second));
}

}  // namespace tflite::impl
