// A model file held in memory: verified flatbuffer bytes with the "TFL3" identifier.
#ifndef LEXORA_TFLITE_MODEL_BUILDER_H_
#define LEXORA_TFLITE_MODEL_BUILDER_H_

#include <cstddef>
#include <memory>

#include "tflite/error_reporter.h"
#include "tflite/schema/schema_generated.h"

namespace tflite {

// An extra check run over the bytes after the flatbuffer verifier accepted them.
class TfLiteVerifier {
 public:
  virtual ~TfLiteVerifier() = default;
  virtual bool Verify(const char* data, int length, ErrorReporter* reporter) = 0;
};

namespace impl {

// Read-only model. Every factory runs the flatbuffer verifier (the bytes are outside
// input), so a returned model can be walked without bounds checks of the flatbuffer
// structure; the interpreter builder still checks indices and sizes between tables.
// Immutable after construction: safe to share between threads.
class FlatBufferModel {
 public:
  // Maps (reads) the file; the model owns the bytes. Null on failure, reported.
  static std::unique_ptr<FlatBufferModel> BuildFromFile(
      const char* filename, ErrorReporter* error_reporter = DefaultErrorReporter());
  static std::unique_ptr<FlatBufferModel> VerifyAndBuildFromFile(
      const char* filename, TfLiteVerifier* extra_verifier = nullptr,
      ErrorReporter* error_reporter = DefaultErrorReporter());

  // Uses the caller's bytes in place. REQUIRES: the buffer outlives the model and every
  // interpreter built from it.
  static std::unique_ptr<FlatBufferModel> BuildFromBuffer(
      const char* caller_owned_buffer, size_t buffer_size,
      ErrorReporter* error_reporter = DefaultErrorReporter());
  static std::unique_ptr<FlatBufferModel> VerifyAndBuildFromBuffer(
      const char* caller_owned_buffer, size_t buffer_size,
      TfLiteVerifier* extra_verifier = nullptr,
      ErrorReporter* error_reporter = DefaultErrorReporter());

  ~FlatBufferModel();
  FlatBufferModel(const FlatBufferModel&) = delete;
  FlatBufferModel& operator=(const FlatBufferModel&) = delete;

  const ::tflite::Model* GetModel() const { return model_; }
  const ::tflite::Model* operator->() const { return model_; }
  ErrorReporter* error_reporter() const { return error_reporter_; }
  bool initialized() const { return model_ != nullptr; }

  // The whole file's bytes (buffers stored after the flatbuffer are addressed from here).
  const char* data() const { return data_; }
  size_t size() const { return size_; }

 private:
  FlatBufferModel(const char* data, size_t size, char* owned, ErrorReporter* error_reporter);
  static std::unique_ptr<FlatBufferModel> Build(const char* data, size_t size, char* owned,
                                                TfLiteVerifier* extra_verifier,
                                                ErrorReporter* error_reporter);

  const char* data_;
  size_t size_;
  char* owned_;  // non-null when the model read the file itself; freed with the model
  ErrorReporter* error_reporter_;
  const ::tflite::Model* model_ = nullptr;
};

}  // namespace impl

using FlatBufferModel = impl::FlatBufferModel;

}  // namespace tflite

#endif  // LEXORA_TFLITE_MODEL_BUILDER_H_
