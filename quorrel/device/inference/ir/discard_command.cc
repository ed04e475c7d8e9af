/*
 * Records a command that holds its buffer directly instead of through input or output values, so
 * printing, JSON and resource tracking each add that buffer by hand to what Command supplies, and
 * evaluation hands it to the queue's DiscardBuffer.
 */
#include "quorrel/device/inference/ir/discard_command.h"

#include "base/status.h"
#include "quorrel/device/inference/fence.h"

namespace quorrel::device::inference {

absl::StatusOr<DiscardCommand*> DiscardCommand::Append(Block* block,
                                                       std::shared_ptr<Buffer> buffer) {
  // The zero counts give the command no inputs and no outputs, so buffer_, assigned once the
  // command exists, is its only link to the buffer.
  LX_ASSIGN_OR_RETURN(DiscardCommand * command, block->AppendCommand<DiscardCommand>(0, 0));
  command->buffer_ = std::move(buffer);
  return command;
}

void DiscardCommand::AppendDebugStringInputs(std::ostream& stream) const {
  if (buffer_) stream << buffer_->DebugStringShort();
}

void DiscardCommand::AppendDebugStringDetails(std::ostream& stream) const {
  if (buffer_) stream << "  buffer: " << buffer_->DebugString() << "\n";
  Command::AppendDebugStringDetails(stream);
}

void DiscardCommand::SerializeDebugJsonFields(std::ostream& stream) const {
  Command::SerializeDebugJsonFields(stream);
  if (buffer_) {
    stream << "\"buffer\": ";
    buffer_->SerializeDebugJson(stream);
    stream << ", ";
  }
}

absl::Status DiscardCommand::AddUsedResources(ResourceSet* resources) const {
  LX_RETURN_IF_ERROR(Command::AddUsedResources(resources));
  // A null buffer is never added to the set.
  if (buffer_) resources->Add(buffer_);
  return absl::OkStatus();
}

absl::Status DiscardCommand::Evaluate(DeviceQueue* queue) const {
  return queue->DiscardBuffer(buffer_.get());
}

}  // namespace quorrel::device::inference
