// Builds an interpreter from a model and an op resolver.
#ifndef LEXORA_TFLITE_INTERPRETER_BUILDER_H_
#define LEXORA_TFLITE_INTERPRETER_BUILDER_H_

#include <memory>
#include <vector>

#include "tflite/common.h"
#include "tflite/error_reporter.h"
#include "tflite/interpreter.h"
#include "tflite/interpreter_options.h"
#include "tflite/model_builder.h"
#include "tflite/op_resolver.h"

namespace tflite {
namespace impl {

// Checks the model's cross references (operator codes, tensor and buffer indices, buffer
// sizes, signatures) and builds the interpreter's subgraphs, tensors and nodes. Every
// fault of the model is reported and answered with kTfLiteError; no fault crashes.
// REQUIRES: model and op_resolver outlive the builder; the model outlives the interpreter.
class InterpreterBuilder {
 public:
  InterpreterBuilder(const FlatBufferModel& model, const OpResolver& op_resolver,
                     const InterpreterOptions* options = nullptr);
  InterpreterBuilder(const ::tflite::Model* model, const OpResolver& op_resolver,
                     ErrorReporter* error_reporter = DefaultErrorReporter(),
                     const InterpreterOptions* options = nullptr);
  InterpreterBuilder(const InterpreterBuilder&) = delete;
  InterpreterBuilder& operator=(const InterpreterBuilder&) = delete;

  // On failure *interpreter is reset to null.
  TfLiteStatus operator()(std::unique_ptr<Interpreter>* interpreter);
  TfLiteStatus operator()(std::unique_ptr<Interpreter>* interpreter, int num_threads);
  TfLiteStatus SetNumThreads(int num_threads);

 private:
  TfLiteStatus BuildLocked(Interpreter* interpreter);
  TfLiteStatus ResolveOperatorCodes();
  TfLiteStatus ParseTensors(const ::tflite::SubGraph& subgraph, Subgraph* target);
  TfLiteStatus ParseNodes(const ::tflite::SubGraph& subgraph, Subgraph* target);
  TfLiteStatus ParseSignatures(Interpreter* interpreter);
  void Report(const char* format, ...) __attribute__((format(printf, 2, 3)));

  const ::tflite::Model* model_;
  const OpResolver& op_resolver_;
  ErrorReporter* error_reporter_;
  int subgraph_ = -1;  // the subgraph being built, named in reports
  const char* file_data_ = nullptr;  // whole file, for buffers stored after the flatbuffer
  size_t file_size_ = 0;
  InterpreterOptions options_;
  bool has_options_ = false;
  int num_threads_ = -1;
  std::vector<const TfLiteRegistration*> registrations_;  // per operator code
};

}  // namespace impl

using InterpreterBuilder = impl::InterpreterBuilder;

}  // namespace tflite

#endif  // LEXORA_TFLITE_INTERPRETER_BUILDER_H_
