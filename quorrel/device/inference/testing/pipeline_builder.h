// Writes pipeline files ("QRPL" flatbuffers) for tests from plain descriptions.
//
//   PipelineSpec spec{"encoder", {{"exe", TargetSpec{"fake", "a1", 0}, {variant}}}};
//   std::string bytes = BuildPipeline(spec);
#ifndef QUORREL_DEVICE_INFERENCE_TESTING_PIPELINE_BUILDER_H_
#define QUORREL_DEVICE_INFERENCE_TESTING_PIPELINE_BUILDER_H_

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "absl/types/span.h"
#include "quorrel/device/inference/tensor_attr.h"

namespace quorrel::device::inference::testing {

struct EdgeSpec {
  EdgeSpec(std::string name, TensorAttr attr, std::optional<int32_t> dispatch_stride_axis = {},
           std::string graph_node_name = "")
      : name(std::move(name)),
        attr(attr),
        dispatch_stride_axis(dispatch_stride_axis),
        graph_node_name(std::move(graph_node_name)) {}

  std::string name;
  TensorAttr attr;
  std::optional<int32_t> dispatch_stride_axis;  // absent when not set
  std::string graph_node_name;
  bool has_attr = true;
  // Position in the model's input or output list; absent when not set.
  std::optional<int32_t> subgraph_io_index;
  // Written instead of attr.shape, for shapes a Shape cannot hold.
  std::optional<std::vector<int32_t>> raw_shape;
};

struct VariantSpec {
  std::optional<int32_t> dispatch_stride;  // absent: reads as 1
  std::vector<EdgeSpec> inputs;
  std::vector<EdgeSpec> outputs;
  std::vector<std::pair<std::string, std::string>> state_edges;  // (input, output)
  std::string binary_format = "tflite_flatbuffer";
  std::string binary_data = "model";
  bool has_binary = true;
  std::vector<std::pair<int32_t, int32_t>> buffer_refs;  // (buffer index, tensor index)
};

struct TargetSpec {
  std::string device_type;
  std::string device_arch;
  uint8_t inference_type = 0;
};

struct ExecutableSpec {
  ExecutableSpec(std::string name, std::optional<TargetSpec> target,
                 std::vector<VariantSpec> variants, std::vector<std::string> buffers = {})
      : name(std::move(name)),
        target(std::move(target)),
        variants(std::move(variants)),
        buffers(std::move(buffers)) {}

  std::string name;
  std::optional<TargetSpec> target;
  std::vector<VariantSpec> variants;
  std::vector<std::string> buffers;
};

struct PipelineSpec {
  PipelineSpec(std::string name, std::vector<ExecutableSpec> executables)
      : name(std::move(name)), executables(std::move(executables)) {}

  std::string name;
  std::vector<ExecutableSpec> executables;
  bool has_executables = true;
};

std::string BuildPipeline(const PipelineSpec& spec);

// Binary data that the fake driver runs as a built-in function (fake_driver.h).
inline constexpr char kAdd1Binary[] = "add1";              // every output = its input + 1
inline constexpr char kAccumulateBinary[] = "accumulate";  // (x, state) -> state + x

// The dispatch strides of the built-in executables' variants, in variant order.
inline constexpr int32_t kBuiltinStrides[] = {1, 2, 4, 8};

// "add1" on `device_type`: input "x" and output "y" of `step` (float32 or int32) per
// dispatch; variant k batches kBuiltinStrides[k] steps along axis 0 (dimension 0 times
// the stride; a rank-0 step becomes [stride]).
ExecutableSpec Add1Executable(std::string device_type, TensorAttr step,
                              std::string name = "add1");
// "accumulate": inputs "x" and "state_in", output "state_out", with the state edge
// ("state_in", "state_out"); strided like Add1Executable.
ExecutableSpec AccumulatorExecutable(std::string device_type, TensorAttr step,
                                     std::string name = "accumulator");

inline absl::Span<const uint8_t> AsBytes(const std::string& bytes) {
  return absl::Span<const uint8_t>(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}

}  // namespace quorrel::device::inference::testing

#endif  // QUORREL_DEVICE_INFERENCE_TESTING_PIPELINE_BUILDER_H_
