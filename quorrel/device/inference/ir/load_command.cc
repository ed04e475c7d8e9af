/*
 * Builds and evaluates a command that fills a new value from a byte range of an existing buffer.
 * Append cuts the range out once and keeps it as the source, so the debug output, the resource
 * list and Evaluate all work on that subspan and need no offset. Evaluate issues a single queue
 * copy into the output's buffer.
 */
#include "quorrel/device/inference/ir/load_command.h"

#include "base/status.h"
#include "quorrel/device/inference/fence.h"
#include "quorrel/device/inference/ir/command_util.h"
#include "quorrel/device/inference/ir/value_allocator.h"

namespace quorrel::device::inference {

absl::StatusOr<LoadCommand*> LoadCommand::Append(Block* block, TensorAttr attr,
                                                 std::shared_ptr<Buffer> buffer,
                                                 uint64_t offset) {
  // The range is cut first, so a failure here returns before a value is allocated or the block
  // gets a command.
  LX_ASSIGN_OR_RETURN(std::shared_ptr<Buffer> source,
                      Buffer::Subspan(std::move(buffer), offset, command_internal::ByteSize(attr)));
  LX_ASSIGN_OR_RETURN(Value * value, block->value_allocator()->Allocate(attr));
  LX_ASSIGN_OR_RETURN(LoadCommand * command, block->AppendCommand<LoadCommand>(0, 1));
  command->set_source(std::move(source));
  command->set_output(0, value);
  return command;
}

// A missing output also counts as a side effect; the answer is false only for an output whose
// buffer is identical to the source.
bool LoadCommand::HasSideEffects() const {
  return !(output(0) && Value::AreBuffersIdentical(source_.get(), output(0)->buffer().get()));
}

void LoadCommand::AppendDebugStringInputs(std::ostream& stream) const {
  if (source_) stream << source_->DebugStringShort();
}

void LoadCommand::AppendDebugStringDetails(std::ostream& stream) const {
  if (source_) stream << "  source: " << source_->DebugString() << "\n";
  Command::AppendDebugStringDetails(stream);
}

void LoadCommand::SerializeDebugJsonFields(std::ostream& stream) const {
  Command::SerializeDebugJsonFields(stream);
  if (source_) {
    stream << "\"buffer\": ";
    source_->SerializeDebugJson(stream);
    stream << ", ";
  }
}

absl::Status LoadCommand::AddUsedResources(ResourceSet* resources) const {
  LX_RETURN_IF_ERROR(Command::AddUsedResources(resources));
  if (source_) resources->Add(source_);
  return absl::OkStatus();
}

absl::Status LoadCommand::Evaluate(DeviceQueue* queue) const {
  LX_ASSIGN_OR_RETURN(Buffer * target, command_internal::BufferOf(output(0)));
  // The source offset is 0 because the subspan already starts at the requested offset.
  return queue->CopyBuffer(source_.get(), 0, target, 0, source_->byte_length());
}

}  // namespace quorrel::device::inference
