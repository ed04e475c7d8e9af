// Test fixture part: a decoder-step executable for the fake driver and a recording of a
// chain of its steps. Each step reads x [2] (strided), w [2] (shared) and the state [2]
// that the previous step wrote, and gives y [2] (strided) and the next state:
//   state += x * w;  y = state
// so that a merged dispatch of k steps computes exactly what k single steps do.
#ifndef QUORREL_DEVICE_INFERENCE_OPTIMIZER_DECODER_TEST_UTIL_H_
#define QUORREL_DEVICE_INFERENCE_OPTIMIZER_DECODER_TEST_UTIL_H_

#include <memory>
#include <string>
#include <vector>

#include "absl/status/status.h"
#include "base/logging.h"
#include "base/status.h"
#include "quorrel/device/inference/command_encoder.h"
#include "quorrel/device/inference/device_queue.h"
#include "quorrel/device/inference/optimizer/pass_test_util.h"
#include "quorrel/device/inference/testing/fake_devices.h"
#include "quorrel/device/inference/testing/pipeline_builder.h"

namespace quorrel::device::inference::testing {

inline constexpr char kDecoderStepBinary[] = "decoder_step";

// One variant per stride.
inline ExecutableSpec DecoderStepExecutable(const std::vector<int>& strides) {
  std::vector<VariantSpec> variants;
  for (int stride : strides) {
    VariantSpec variant;
    variant.dispatch_stride = stride;
    const TensorAttr step(DataType::kFloat32, Shape{2});
    const TensorAttr strided(DataType::kFloat32, Shape{2 * stride});
    variant.inputs = {EdgeSpec("x", strided, 0), EdgeSpec("w", step),
                      EdgeSpec("state_in", step)};
    variant.outputs = {EdgeSpec("y", strided, 0), EdgeSpec("state_out", step)};
    variant.state_edges = {{"state_in", "state_out"}};
    variant.binary_data = kDecoderStepBinary;
    variants.push_back(std::move(variant));
  }
  return ExecutableSpec("decoder", TargetSpec{"fake", "", 0}, std::move(variants));
}

inline std::vector<float> ReadBinding(const BufferBinding& binding) {
  std::vector<float> values(binding.buffer->byte_length() / sizeof(float));
  LX_CHECK_OK(binding.buffer->ReadData(0, values.data(), values.size() * sizeof(float)));
  return values;
}

// Installs the step function on `driver` for every dispatch.
inline void RunDecoderSteps(FakeDriver* driver) {
  driver->set_dispatch_handler(
      [](const DeviceQueue::DispatchRequest& request) -> absl::Status {
    std::vector<float> x = ReadBinding(request.inputs[0]);
    std::vector<float> w = ReadBinding(request.inputs[1]);
    std::vector<float> state = ReadBinding(request.inputs[2]);
    std::vector<float> y(x.size());
    for (size_t t = 0; t * 2 < x.size(); ++t) {
      for (size_t i = 0; i < 2; ++i) {
        state[i] += x[t * 2 + i] * w[i];
        y[t * 2 + i] = state[i];
      }
    }
    LX_RETURN_IF_ERROR(
        request.outputs[0].buffer->WriteData(0, y.data(), y.size() * sizeof(float)));
    return request.outputs[1].buffer->WriteData(0, state.data(), state.size() * sizeof(float));
  });
}

// Device tensors of one chain and its expected results.
struct DecoderChain {
  std::vector<std::unique_ptr<Tensor>> xs, ys;
  std::unique_ptr<Tensor> w, state, final_state;

  DecoderChain(Allocator* allocator, int steps) {
    w = DeviceTensor(allocator, Shape{2}, {2, 3});
    state = DeviceTensor(allocator, Shape{2}, {1, -1});
    final_state = DeviceTensor(allocator, Shape{2}, {0, 0});
    for (int t = 0; t < steps; ++t) {
      xs.push_back(DeviceTensor(allocator, Shape{2}, {1.0f + t, 0.5f * t}));
      ys.push_back(DeviceTensor(allocator, Shape{2}, {0, 0}));
    }
  }

  // Every y, then the final state, as computed on the host.
  std::vector<float> Expected() const {
    std::vector<float> s = ReadFloats(*state), wv = ReadFloats(*w), out;
    for (const auto& x : xs) {
      std::vector<float> xv = ReadFloats(*x);
      for (int i = 0; i < 2; ++i) s[i] += xv[i] * wv[i];
      out.insert(out.end(), s.begin(), s.end());
    }
    out.insert(out.end(), s.begin(), s.end());
    return out;
  }
  std::vector<float> Actual() const {
    std::vector<float> out;
    for (const auto& y : ys) {
      std::vector<float> v = ReadFloats(*y);
      out.insert(out.end(), v.begin(), v.end());
    }
    std::vector<float> v = ReadFloats(*final_state);
    out.insert(out.end(), v.begin(), v.end());
    return out;
  }

  // Loads, one dispatch per step on `placement`, a store of every y and of the last state.
  absl::Status Record(CommandEncoder* encoder, std::shared_ptr<DeviceExecutableSet> set,
                      const std::string& placement) const {
    LX_ASSIGN_OR_RETURN(TensorRef weights, encoder->Load(*w));
    LX_ASSIGN_OR_RETURN(TensorRef current, encoder->Load(*state));
    for (size_t t = 0; t < xs.size(); ++t) {
      LX_ASSIGN_OR_RETURN(TensorRef x, encoder->Load(*xs[t]));
      LX_ASSIGN_OR_RETURN(std::vector<TensorRef> outputs,
                          encoder->Dispatch(set, {x, weights, current},
                                            DevicePlacement::FromString(placement)));
      LX_RETURN_IF_ERROR(encoder->Store(outputs[0], *ys[t]));
      current = outputs[1];
    }
    return encoder->Store(current, *final_state);
  }
};

}  // namespace quorrel::device::inference::testing

#endif  // QUORREL_DEVICE_INFERENCE_OPTIMIZER_DECODER_TEST_UTIL_H_
