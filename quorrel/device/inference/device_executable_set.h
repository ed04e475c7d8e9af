// The executables of one pipeline loaded per driver, with what a command stream needs to
// wire them in: named edges, state edges, an edge map and the supported dispatch strides.
#ifndef QUORREL_DEVICE_INFERENCE_DEVICE_EXECUTABLE_SET_H_
#define QUORREL_DEVICE_INFERENCE_DEVICE_EXECUTABLE_SET_H_

#include <cstdint>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "absl/container/inlined_vector.h"
#include "absl/status/statusor.h"
#include "quorrel/device/inference/device_driver.h"
#include "quorrel/device/inference/device_executable.h"
#include "quorrel/device/inference/resource.h"

namespace quorrel::device::inference {

// One input or output of the executable.
struct ExecutableEdge {
  const ExecutableEdgeDef* def;
  TensorAttr attr;
};

// An output fed back as the next step's input.
struct ExecutableStateEdge {
  int32_t input_index;
  const ExecutableEdge* input;
  int32_t output_index;
  const ExecutableEdge* output;
};

// The edges sorted by kind. Every input is in at least one of plain_inputs,
// input_dispatch_stride_axes and state_inputs; likewise for outputs.
struct ExecutableEdgeMap {
  template <typename T>
  using List = absl::InlinedVector<T, 16>;

  // The stride axis of output `output`, if it has one.
  std::optional<int> GetOutputDispatchStrideAxis(int output) const;

  List<int> plain_inputs;
  List<int> plain_outputs;
  List<std::pair<int, int>> input_dispatch_stride_axes;
  List<std::pair<int, int>> output_dispatch_stride_axes;
  List<int> state_inputs;
  List<int> state_outputs;
};

// Index of the first edge named `name`, or -1.
int FindIndexOfEdge(const std::vector<ExecutableEdge>& edges, std::string_view name);

// Immutable after Create; may be read from any thread. Owns its executables.
class DeviceExecutableSet : public Resource {
 private:
  struct CtorKey {};

 public:
  // REQUIRES: at least one executable.
  static absl::StatusOr<std::shared_ptr<DeviceExecutableSet>> Create(
      std::vector<std::unique_ptr<DeviceExecutable>> executables);

  DeviceExecutableSet(CtorKey, std::string name,
                      std::vector<std::unique_ptr<DeviceExecutable>> executables);
  ~DeviceExecutableSet() override;

  // The first executable, whatever the placement.
  absl::StatusOr<DeviceExecutable*> Find(const DevicePlacement& placement) const;
  // The first executable loaded on `driver`.
  absl::StatusOr<DeviceExecutable*> Find(const DeviceDriver* driver) const;

  void SerializeDebugJson(std::ostream& stream) const;

  const std::string& name() const { return name_; }
  const std::vector<ExecutableEdge>& inputs() const { return inputs_; }
  const std::vector<ExecutableEdge>& outputs() const { return outputs_; }
  const std::vector<ExecutableStateEdge>& state_edges() const { return state_edges_; }
  const ExecutableEdgeMap& edge_map() const { return edge_map_; }
  // Bit s is set when every executable has a variant of dispatch stride s.
  const std::vector<bool>& supported_dispatch_strides() const {
    return supported_dispatch_strides_;
  }
  const std::vector<std::unique_ptr<DeviceExecutable>>& executables() const {
    return executables_;
  }

 private:
  absl::Status PopulateEdges();
  void PopulateEdgeMap();
  void PopulateDispatchStrides();

  std::string name_;
  std::vector<ExecutableEdge> inputs_;
  std::vector<ExecutableEdge> outputs_;
  std::vector<ExecutableStateEdge> state_edges_;
  ExecutableEdgeMap edge_map_;
  std::vector<bool> supported_dispatch_strides_;
  std::vector<std::unique_ptr<DeviceExecutable>> executables_;
};

}  // namespace quorrel::device::inference

#endif  // QUORREL_DEVICE_INFERENCE_DEVICE_EXECUTABLE_SET_H_
