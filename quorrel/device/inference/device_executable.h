// One executable of a pipeline file loaded on one driver.
#ifndef QUORREL_DEVICE_INFERENCE_DEVICE_EXECUTABLE_H_
#define QUORREL_DEVICE_INFERENCE_DEVICE_EXECUTABLE_H_

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "quorrel/device/base/flatbuffer_util.h"
#include "quorrel/device/inference/pipeline_generated.h"
#include "quorrel/device/inference/target.h"
#include "quorrel/device/inference/tensor_attr.h"

namespace quorrel::device::inference {

class DeviceDriver;

// Keeps the driver it was loaded on, its target, the file its definition lives in and the
// tensor attributes of each variant's inputs and outputs. Immutable after construction.
class DeviceExecutable {
 public:
  struct Variant {
    explicit Variant(const ExecutableVariantDef* definition);

    const ExecutableVariantDef* definition;
    std::vector<TensorAttr> inputs;
    std::vector<TensorAttr> outputs;
  };

  DeviceExecutable(const DeviceExecutable&) = delete;
  DeviceExecutable& operator=(const DeviceExecutable&) = delete;
  virtual ~DeviceExecutable();

  DeviceDriver* driver() const { return driver_; }
  const Target& target() const { return target_; }
  const ExecutableDef* definition() const { return definition_; }
  const std::vector<Variant>& variants() const { return variants_; }

  // Tracing is compiled out: these hand back their argument and store nothing.
  std::string AllocateTracingScopes(std::string name) { return name; }
  std::string AllocateRuyProfilerName(std::string name) { return name; }
  std::string_view AllocatePulseEventScope(std::string_view name) { return name; }

 protected:
  // REQUIRES: the definition has a target (the device manager checks before loading);
  // every input and output entry carries an attribute table (pipeline validation).
  DeviceExecutable(DeviceDriver* driver, std::unique_ptr<FlatBufferFile<ExecutableDef>> file);

 private:
  DeviceDriver* driver_;
  Target target_;
  std::unique_ptr<FlatBufferFile<ExecutableDef>> file_;
  const ExecutableDef* definition_;
  std::vector<Variant> variants_;
};

}  // namespace quorrel::device::inference

#endif  // QUORREL_DEVICE_INFERENCE_DEVICE_EXECUTABLE_H_
