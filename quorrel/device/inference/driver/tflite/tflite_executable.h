// Executables whose variants are tensor-inference models: one interpreter per variant,
// built on the model bytes inside the pipeline file.
#ifndef QUORREL_DEVICE_INFERENCE_DRIVER_TFLITE_TFLITE_EXECUTABLE_H_
#define QUORREL_DEVICE_INFERENCE_DRIVER_TFLITE_TFLITE_EXECUTABLE_H_

#include <memory>
#include <optional>
#include <vector>

#include "absl/base/thread_annotations.h"
#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "absl/synchronization/mutex.h"
#include "quorrel/device/inference/buffer.h"
#include "quorrel/device/inference/data_type.h"
#include "quorrel/device/inference/device_executable.h"
#include "quorrel/device/inference/device_queue.h"
#include "quorrel/device/inference/shape.h"
#include "tflite/interpreter.h"
#include "tflite/model_builder.h"
#include "tflite/op_resolver.h"
#include "tflite/profiler.h"

namespace quorrel::device::inference::driver::tflite {

// The five element types both sides know; nullopt for every other one (int8 among them).
std::optional<DataType> ConvertDataType(TfLiteType type);
std::optional<TfLiteType> ConvertDataType(DataType type);
Shape ConvertShape(const TfLiteIntArray* dims);
// False for null dims; an unknown (-1) dimension on either side never matches.
bool AreTfLiteShapesEqual(const Shape& shape, const TfLiteIntArray* dims);

// Fully loaded when Create returns. Runs one request at a time, on the caller's thread:
// the runtime's buffers are bound to the interpreter's input and output tensors without
// copying for the length of one invocation.
class TfliteExecutable final : public DeviceExecutable {
 public:
  static absl::StatusOr<std::unique_ptr<TfliteExecutable>> Create(
      DeviceDriver* driver, std::unique_ptr<FlatBufferFile<ExecutableDef>> file,
      const ::tflite::OpResolver& op_resolver, int kernel_threads);
  ~TfliteExecutable() override;

  absl::Status Run(const DeviceQueue::DispatchRequest& request, ::tflite::Profiler* profiler);

  // The interpreter of a variant (tests and benchmarks); null for a bad index.
  ::tflite::Interpreter* interpreter(int variant_index);

 private:
  struct LoadedVariant {
    ~LoadedVariant() {
      interpreter.reset();
      model.reset();
    }
    std::unique_ptr<::tflite::FlatBufferModel> model;
    std::unique_ptr<::tflite::Interpreter> interpreter;
  };
  using Mappings = std::vector<MappedMemory<uint8_t>>;

  TfliteExecutable(DeviceDriver* driver, std::unique_ptr<FlatBufferFile<ExecutableDef>> file);

  absl::Status LoadModel(const ::tflite::OpResolver& op_resolver, int kernel_threads);
  absl::StatusOr<std::unique_ptr<LoadedVariant>> LoadModelVariant(
      int variant_index, const ::tflite::OpResolver& op_resolver, int kernel_threads);
  absl::Status BindInputs(LoadedVariant& variant, const DeviceQueue::DispatchRequest& request,
                          Mappings* mappings) ABSL_EXCLUSIVE_LOCKS_REQUIRED(mutex_);
  absl::Status BindOutputs(LoadedVariant& variant, const DeviceQueue::DispatchRequest& request,
                           Mappings* mappings) ABSL_EXCLUSIVE_LOCKS_REQUIRED(mutex_);

  absl::Mutex mutex_;
  std::vector<std::unique_ptr<LoadedVariant>> loaded_variants_ ABSL_GUARDED_BY(mutex_);
};

}  // namespace quorrel::device::inference::driver::tflite

#endif  // QUORREL_DEVICE_INFERENCE_DRIVER_TFLITE_TFLITE_EXECUTABLE_H_
