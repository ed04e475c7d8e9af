// Helpers of the pass tests: device tensors on a fake driver, the placement and
// allocation passes in the order the command buffer runs them, and evaluation of a
// compiled block command by command on each command's queue.
#ifndef QUORREL_DEVICE_INFERENCE_OPTIMIZER_PASS_TEST_UTIL_H_
#define QUORREL_DEVICE_INFERENCE_OPTIMIZER_PASS_TEST_UTIL_H_

#include <memory>
#include <vector>

#include "absl/status/status.h"
#include "base/logging.h"
#include "base/status.h"
#include "quorrel/device/inference/device_placement_resolver.h"
#include "quorrel/device/inference/ir/block.h"
#include "quorrel/device/inference/optimizer/constant_allocation_pass.h"
#include "quorrel/device/inference/optimizer/cross_queue_transfer_insertion_pass.h"
#include "quorrel/device/inference/optimizer/device_placement_pass.h"
#include "quorrel/device/inference/optimizer/transient_allocation_pass.h"
#include "quorrel/device/inference/tensor.h"

namespace quorrel::device::inference::testing {

// A float32 tensor over a device-local buffer of `allocator` holding `values`.
inline std::unique_ptr<Tensor> DeviceTensor(Allocator* allocator, Shape shape,
                                            const std::vector<float>& values) {
  auto buffer = allocator->Allocate(MemoryType::kDeviceLocal, BufferUsage::kAll,
                                    values.size() * sizeof(float));
  LX_CHECK_OK(buffer.status());
  if (!values.empty()) {
    LX_CHECK_OK((*buffer)->WriteData(0, values.data(), values.size() * sizeof(float)));
  }
  auto tensor = Tensor::Wrap(TensorAttr(DataType::kFloat32, shape), *std::move(buffer));
  LX_CHECK_OK(tensor.status());
  return *std::move(tensor);
}

inline std::vector<float> ReadFloats(const Tensor& tensor) {
  std::vector<float> values(tensor.buffer()->byte_length() / sizeof(float));
  LX_CHECK_OK(tensor.buffer()->ReadData(0, values.data(), values.size() * sizeof(float)));
  return values;
}

// Placement, constant and transient allocation with `transient_options`, then the
// cross-queue sync points.
inline absl::Status CompileBlock(Block* block, DevicePlacementResolver* resolver,
                                 int transient_options) {
  DevicePlacementPass placement(resolver);
  LX_RETURN_IF_ERROR(placement.Run(block));
  LX_RETURN_IF_ERROR(BlockPass::Apply<ConstantAllocationPass>(block));
  TransientAllocationPass transients(transient_options);
  LX_RETURN_IF_ERROR(transients.Run(block));
  return BlockPass::Apply<CrossQueueTransferInsertionPass>(block);
}

// Binds every deferred buffer of the block to fresh memory of its own allocator, then
// evaluates the commands with side effects in block order, each on its queue.
inline absl::Status EvaluateBlock(Block* block) {
  for (const auto& deferred : block->deferred_buffers()) {
    const uint64_t length = deferred->byte_length() == 0 ? 1 : deferred->byte_length();
    LX_ASSIGN_OR_RETURN(
        std::shared_ptr<Buffer> memory,
        deferred->allocator()->Allocate(MemoryType::kDeviceLocal | MemoryType::kHostVisible,
                                        BufferUsage::kAll, length));
    LX_RETURN_IF_ERROR(deferred->BindAllocation(std::move(memory), 0, kWholeBuffer));
  }
  for (Command* command : block->commands()) {
    if (!command->HasSideEffects()) continue;
    LX_RETURN_IF_ERROR(command->Evaluate(command->device_queue()))
        << "while evaluating " << command->DebugStringShort();
  }
  return absl::OkStatus();
}

}  // namespace quorrel::device::inference::testing

#endif  // QUORREL_DEVICE_INFERENCE_OPTIMIZER_PASS_TEST_UTIL_H_
