#include "tflite/model_builder.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "flatbuffers/flatbuffers.h"

namespace tflite {
namespace impl {
namespace {

// Reads the whole file into malloc'd memory (16-byte aligned by malloc on the platforms
// we build for). Returns null and sets *size on failure.
char* ReadWholeFile(const char* filename, size_t* size, ErrorReporter* reporter) {
  FILE* file = std::fopen(filename, "rb");
  if (file == nullptr) {
    reporter->Report("Could not open '%s': %s", filename, std::strerror(errno));
    return nullptr;
  }
  char* data = nullptr;
  long length = -1;
  if (std::fseek(file, 0, SEEK_END) == 0) length = std::ftell(file);
  if (length < 0 || std::fseek(file, 0, SEEK_SET) != 0) {
    reporter->Report("Could not read '%s'.", filename);
    std::fclose(file);
    return nullptr;
  }
  data = static_cast<char*>(std::malloc(length > 0 ? static_cast<size_t>(length) : 1));
  if (data == nullptr ||
      std::fread(data, 1, static_cast<size_t>(length), file) != static_cast<size_t>(length)) {
    reporter->Report("Could not read '%s'.", filename);
    std::free(data);
    std::fclose(file);
    return nullptr;
  }
  std::fclose(file);
  *size = static_cast<size_t>(length);
  return data;
}

}  // namespace

FlatBufferModel::FlatBufferModel(const char* data, size_t size, char* owned,
                                 ErrorReporter* error_reporter)
    : data_(data),
      size_(size),
      owned_(owned),
      error_reporter_(error_reporter != nullptr ? error_reporter : DefaultErrorReporter()) {}

FlatBufferModel::~FlatBufferModel() { std::free(owned_); }

std::unique_ptr<FlatBufferModel> FlatBufferModel::Build(const char* data, size_t size,
                                                        char* owned,
                                                        TfLiteVerifier* extra_verifier,
                                                        ErrorReporter* error_reporter) {
  std::unique_ptr<FlatBufferModel> model(new FlatBufferModel(data, size, owned, error_reporter));
  ErrorReporter* reporter = model->error_reporter_;
  if (data == nullptr || size < 8 || size >= FLATBUFFERS_MAX_BUFFER_SIZE) {
    reporter->Report("The model is not a valid Flatbuffer buffer (size %zu).", size);
    return nullptr;
  }
  if (!::tflite::ModelBufferHasIdentifier(data)) {
    reporter->Report("Model provided has model identifier '%.4s', should be '%s'", data + 4,
                     ::tflite::ModelIdentifier());
    return nullptr;
  }
  flatbuffers::Verifier verifier(reinterpret_cast<const uint8_t*>(data), size);
  if (!::tflite::VerifyModelBuffer(verifier)) {
    reporter->Report("The model is not a valid Flatbuffer buffer");
    return nullptr;
  }
  if (extra_verifier != nullptr && !extra_verifier->Verify(data, static_cast<int>(size), reporter)) {
    return nullptr;
  }
  model->model_ = ::tflite::GetModel(data);
  return model;
}

std::unique_ptr<FlatBufferModel> FlatBufferModel::BuildFromFile(const char* filename,
                                                                ErrorReporter* error_reporter) {
  return VerifyAndBuildFromFile(filename, nullptr, error_reporter);
}

std::unique_ptr<FlatBufferModel> FlatBufferModel::VerifyAndBuildFromFile(
    const char* filename, TfLiteVerifier* extra_verifier, ErrorReporter* error_reporter) {
  if (error_reporter == nullptr) error_reporter = DefaultErrorReporter();
  size_t size = 0;
  char* data = ReadWholeFile(filename, &size, error_reporter);
  if (data == nullptr) return nullptr;
  return Build(data, size, data, extra_verifier, error_reporter);
}

std::unique_ptr<FlatBufferModel> FlatBufferModel::BuildFromBuffer(const char* caller_owned_buffer,
                                                                  size_t buffer_size,
                                                                  ErrorReporter* error_reporter) {
  return Build(caller_owned_buffer, buffer_size, nullptr, nullptr, error_reporter);
}

std::unique_ptr<FlatBufferModel> FlatBufferModel::VerifyAndBuildFromBuffer(
    const char* caller_owned_buffer, size_t buffer_size, TfLiteVerifier* extra_verifier,
    ErrorReporter* error_reporter) {
  return Build(caller_owned_buffer, buffer_size, nullptr, extra_verifier, error_reporter);
}

}  // namespace impl
}  // namespace tflite
