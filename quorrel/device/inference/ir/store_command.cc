/*
 * Records and runs the write of one value into a byte range of a buffer. The tensor overload of
 * Append checks attributes and shape, then passes the tensor's bytes to the buffer overload, which
 * cuts the target range and adds the command to the block. Evaluate chooses between a fill and a
 * copy only when it runs, so it works with whatever buffer the value holds by then.
 */
#include "quorrel/device/inference/ir/store_command.h"

#include "absl/strings/str_cat.h"
#include "base/status.h"
#include "quorrel/device/inference/fence.h"
#include "quorrel/device/inference/ir/command_util.h"

namespace quorrel::device::inference {

absl::StatusOr<StoreCommand*> StoreCommand::Append(Block* block, Value* value,
                                                   const Tensor& tensor) {
  LX_RETURN_IF_ERROR(CheckTensorCompatibility(value->attr(), tensor.attr()));
  // Rank 0 skips the shape check so that a scalar can fill a tensor of another shape; a value of
  // shape [1] stored into [4] is refused here.
  if (value->attr().shape.size() >= 1 && !(value->attr().shape == tensor.shape())) {
    return absl::InvalidArgumentError(absl::StrCat("Source tensor ",
                                                   value->attr().shape.DebugString(),
                                                   " does not match store target ",
                                                   tensor.shape().DebugString()));
  }
  return Append(block, value, tensor.buffer(), 0, command_internal::ByteSize(tensor.attr()));
}

absl::StatusOr<StoreCommand*> StoreCommand::Append(Block* block, Value* value,
                                                   std::shared_ptr<Buffer> buffer,
                                                   uint64_t offset, uint64_t length) {
  // The range is cut before the command is appended, so a failed Subspan leaves the block
  // unchanged.
  LX_ASSIGN_OR_RETURN(std::shared_ptr<Buffer> target,
                      Buffer::Subspan(std::move(buffer), offset, length));
  LX_ASSIGN_OR_RETURN(StoreCommand * command, block->AppendCommand<StoreCommand>(1, 0));
  command->set_input(0, value);
  command->set_target(std::move(target));
  return command;
}

// Goes by rank, not element count: a float32 scalar stored into 16 bytes is a broadcast (4 < 16),
// into 4 bytes it is not, and a value of shape [1] never is.
bool StoreCommand::is_broadcast() const {
  const Value* value = input(0);
  return value && target_ && value->attr().shape.size() == 0 &&
         IsValidDataType(value->data_type()) &&
         DataTypeSize(value->data_type()) < target_->byte_length();
}

bool StoreCommand::HasSideEffects() const {
  // A store whose value already lives in exactly the target range changes nothing. A missing input
  // or buffer compares as not identical, so that store still counts as having an effect.
  return !(input(0) && Value::AreBuffersIdentical(input(0)->buffer().get(), target_.get()));
}

void StoreCommand::AppendDebugStringAttribs(std::ostream& stream) const {
  if (is_broadcast()) stream << "_broadcast";
}

void StoreCommand::AppendDebugStringInputs(std::ostream& stream) const {
  Command::AppendDebugStringInputs(stream);
  if (target_) stream << ", " << target_->DebugStringShort();
}

void StoreCommand::AppendDebugStringDetails(std::ostream& stream) const {
  Command::AppendDebugStringDetails(stream);
  if (target_) stream << "  target: " << target_->DebugString() << "\n";
}

void StoreCommand::SerializeDebugJsonFields(std::ostream& stream) const {
  Command::SerializeDebugJsonFields(stream);
  if (target_) {
    stream << "\"buffer\": ";
    target_->SerializeDebugJson(stream);
    stream << ", ";
  }
}

absl::Status StoreCommand::AddUsedResources(ResourceSet* resources) const {
  LX_RETURN_IF_ERROR(Command::AddUsedResources(resources));
  if (target_) resources->Add(target_);
  return absl::OkStatus();
}

absl::Status StoreCommand::Evaluate(DeviceQueue* queue) const {
  const Value* value = input(0);
  // Must come before the is_broadcast() test, which is also true for constant scalars: a constant
  // 1.0f stored into 16 bytes is written four times.
  if (value->attr().shape.element_count() == 1 && value->is_constant()) {
    LX_ASSIGN_OR_RETURN(ScalarValue scalar, value->AsScalarValue());
    return queue->FillBuffer(target_.get(), 0, target_->byte_length(), scalar);
  }
  if (is_broadcast()) {
    return absl::UnimplementedError(
        "StoreCommand does not yet support broadcasting non-constant scalars");
  }
  LX_ASSIGN_OR_RETURN(Buffer * source, command_internal::BufferOf(value));
  return queue->CopyBuffer(source, 0, target_.get(), 0, source->byte_length());
}

}  // namespace quorrel::device::inference
