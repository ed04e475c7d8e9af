// Test-only: trains tiny SentencePiece models in test set-up. A shared library of its own
// for the same reason as spm_module.cc (SentencePiece's own protobuf runtime).
#include <sentencepiece_trainer.h>

#include <string>
#include <vector>

#include "nlp/spm/internal/module_abi.h"

// Exported by the library but not declared in its headers.
namespace sentencepiece::logging {
void SetMinLogLevel(int v);
}  // namespace sentencepiece::logging

namespace {

class VectorIterator : public sentencepiece::SentenceIterator {
 public:
  explicit VectorIterator(std::vector<std::string> sentences) : sentences_(std::move(sentences)) {}
  bool done() const override { return index_ >= sentences_.size(); }
  void Next() override { ++index_; }
  const std::string& value() const override { return sentences_[index_]; }
  sentencepiece::util::Status status() const override { return {}; }

 private:
  std::vector<std::string> sentences_;
  size_t index_ = 0;
};

}  // namespace

extern "C" __attribute__((visibility("default"))) int lexora_spm_train(
    const char* args, const char* const* sentences, const size_t* sizes, size_t count,
    LexoraSpmBytesSink model, void* model_context, LexoraSpmBytesSink error,
    void* error_context) {
  // As in spm_module.cc: the library must never write to std::cerr.
  sentencepiece::logging::SetMinLogLevel(100);
  std::vector<std::string> list;
  for (size_t i = 0; i < count; ++i) list.emplace_back(sentences[i], sizes[i]);
  VectorIterator iterator(std::move(list));
  std::string serialized;
  const auto status = sentencepiece::SentencePieceTrainer::Train(args, &iterator, &serialized);
  if (!status.ok()) {
    const std::string message = status.ToString();
    error(error_context, message.data(), message.size());
    return 0;
  }
  model(model_context, serialized.data(), serialized.size());
  return 1;
}
