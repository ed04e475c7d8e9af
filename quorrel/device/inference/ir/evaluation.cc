// Evaluation of blocks and commands against the resource set of one fence.
#include "absl/strings/str_cat.h"
#include "base/logging.h"
#include "base/status.h"
#include "quorrel/device/inference/deferred_buffer.h"
#include "quorrel/device/inference/fence.h"
#include "quorrel/device/inference/ir/block.h"
#include "quorrel/device/inference/ir/command.h"

namespace quorrel::device::inference {

// Builds a new status because absl::Status has no way to edit its message. Payloads are copied one
// by one, since the new status starts without them.
absl::Status AppendToStatusMessage(const absl::Status& status, absl::string_view text) {
  absl::Status appended(status.code(), absl::StrCat(status.message(), text));
  status.ForEachPayload([&](absl::string_view key, const absl::Cord& payload) {
    appended.SetPayload(key, payload);
  });
  return appended;
}

absl::Status Block::Evaluate(EvaluationContext* context) const {
  context->resources->Add(absl::MakeConstSpan(deferred_buffers_));
  for (const std::shared_ptr<DeferredBuffer>& deferred : deferred_buffers_) {
    // Follows allocated_buffer() until a buffer names itself. That root supplies the allocator;
    // memory type, usage and length still come from the deferred buffer.
    Buffer* root = deferred.get();
    while (root->allocated_buffer() != root) root = root->allocated_buffer();
    LX_ASSIGN_OR_RETURN(std::shared_ptr<Buffer> storage,
                        root->allocator()->Allocate(deferred->memory_type(), deferred->usage(),
                                                    deferred->byte_length()));
    LX_VLOG(2) << "Committing transient allocation for " << deferred->DebugString() << ": "
               << storage->DebugString();
    // Read before the move, because the order in which call arguments are evaluated is
    // unspecified.
    const uint64_t length = storage->byte_length();
    LX_RETURN_IF_ERROR(deferred->BindAllocation(std::move(storage), 0, length));
  }
  // Starts only once every deferred buffer is bound. The first failure ends the block, and later
  // commands are not evaluated.
  for (Command* command : commands_) {
    if (absl::Status status = command->Evaluate(context); !status.ok()) {
      return AppendToStatusMessage(status, absl::StrCat("\n", command->DebugStringLong()));
    }
  }
  return absl::OkStatus();
}

absl::Status Command::Evaluate(EvaluationContext* context) const {
  // Tested ahead of the side-effect check, so an unplaced command fails even when it would do
  // nothing.
  if (device_queue_ == nullptr) {
    return absl::FailedPreconditionError("Command has not yet been placed; no target device queue");
  }
  if (!HasSideEffects()) {
    LX_VLOG(3) << "Skipping side-effect free command:\n" << DebugString() << "\n";
    return absl::OkStatus();
  }
  LX_VLOG(3) << "Evaluating command:\n" << DebugString() << "\n";
  // Resources enter the set before the queue is given the work that uses them.
  LX_RETURN_IF_ERROR(AddUsedResources(context->resources));
  return Evaluate(device_queue_);
}

}  // namespace quorrel::device::inference
