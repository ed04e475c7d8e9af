/*
 * Walks the block and offers each constant's buffer to the allocator of the driver its command was
 * placed on, then rebinds the value if a different buffer comes back. It has to run after
 * placement, since the queue determines the allocator.
 */
#include "quorrel/device/inference/optimizer/constant_allocation_pass.h"

#include "absl/strings/str_cat.h"
#include "base/logging.h"
#include "base/status.h"

namespace quorrel::device::inference {

absl::Status ConstantAllocationPass::Run(Block* block) {
  for (Command* command : block->commands()) {
    if (command->type() != Command::kConstant) continue;
    DeviceQueue* queue = command->device_queue();
    // Checked before the buffer, so an unplaced constant is an error even when it has no buffer to
    // convert.
    if (queue == nullptr) {
      return absl::FailedPreconditionError(absl::StrCat(
          "ConstantAllocationPass requires that all commands have been placed prior to "
          "running; command is missing placement: ",
          command->DebugStringShort()));
    }
    Allocator* allocator = queue->driver()->allocator();
    Value* value = command->output(0);
    if (value == nullptr || value->buffer() == nullptr) continue;
    const BufferUsage usage = value->ComputeBufferUsage();
    LX_ASSIGN_OR_RETURN(std::shared_ptr<Buffer> buffer,
                        allocator->AllocateConstant(usage, value->buffer()));
    // Getting the same pointer back means the existing buffer serves as it is, and the value stays
    // untouched.
    if (buffer != value->buffer()) {
      LX_VLOG(2) << "Reallocated constant buffer from " << command->DebugStringShort()
                 << " for use on device as " << buffer->DebugString();
      LX_RETURN_IF_ERROR(value->MakeBuffer(std::move(buffer)));
    }
  }
  return absl::OkStatus();
}

}  // namespace quorrel::device::inference
