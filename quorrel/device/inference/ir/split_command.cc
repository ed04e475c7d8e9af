/*
 * Builds and evaluates a command that cuts a value along axis 0 into one output per given size.
 * Append accepts only sizes that add up to the whole dimension, then gives each output the input's
 * attributes with the first dimension replaced. Evaluate walks the outputs in order and copies
 * consecutive byte ranges of the input, so the order of the outputs is the order of the pieces.
 */
#include "quorrel/device/inference/ir/split_command.h"

#include "absl/strings/str_cat.h"
#include "absl/strings/str_join.h"
#include "base/status.h"
#include "quorrel/device/inference/ir/command_util.h"
#include "quorrel/device/inference/ir/value_allocator.h"

namespace quorrel::device::inference {
namespace {

constexpr char kAxisZeroOnly[] = "Split currently only supports axis 0";

}  // namespace

absl::StatusOr<SplitCommand*> SplitCommand::Append(Block* block, Value* input,
                                                   std::vector<int> split_sizes, int axis) {
  if (axis != 0) return absl::UnimplementedError(kAxisZeroOnly);
  const Shape& shape = input->attr().shape;
  // A scalar has no dimension 0, so this must come before shape[0] is read.
  if (shape.size() == 0) {
    return absl::InvalidArgumentError(
        absl::StrCat("Cannot split a scalar: ", input->DebugStringShort()));
  }
  // The sum is 64 bits wide so that adding up int sizes does not overflow an int.
  int64_t sum = 0;
  for (int size : split_sizes) {
    if (size < 0) {
      return absl::InvalidArgumentError(
          absl::StrCat("Split of [", absl::StrJoin(split_sizes, ","), "] has a negative size"));
    }
    sum += size;
  }
  // Also catches an empty size list, and keeps the remainder below from dividing by zero. A single
  // size of 0 is allowed beside others.
  if (sum == 0) return absl::InvalidArgumentError("Split size sums to zero");
  // For 10 rows, sizes 3,4 add up to 7 and fail here, while 2,3 add up to 5, which divides 10, and
  // fail at the next check.
  if (shape[0] % sum != 0) {
    return absl::InvalidArgumentError(absl::StrCat(
        "Split of [", absl::StrJoin(split_sizes, ","), "] does not evenly divide axis ", axis,
        " of ", shape.DebugString()));
  }
  // Sizes that only divide the dimension would leave its later rows in no output.
  if (sum != shape[0]) {
    return absl::InvalidArgumentError(absl::StrCat(
        "Split of [", absl::StrJoin(split_sizes, ","), "] covers ", sum, " of the ", shape[0],
        " rows of axis ", axis, " of ", shape.DebugString()));
  }
  LX_ASSIGN_OR_RETURN(SplitCommand * command, block->AppendCommand<SplitCommand>(
                                                  1, static_cast<int>(split_sizes.size())));
  command->set_input(0, input);
  for (size_t k = 0; k < split_sizes.size(); ++k) {
    TensorAttr attr = input->attr();
    attr.shape[0] = split_sizes[k];
    LX_ASSIGN_OR_RETURN(Value * output, block->value_allocator()->Allocate(attr));
    command->set_output(static_cast<int>(k), output);
  }
  // The sizes are moved only now because the loop above still reads them.
  command->split_sizes_ = std::move(split_sizes);
  command->axis_ = axis;
  return command;
}

void SplitCommand::AppendDebugStringInputs(std::ostream& stream) const {
  Command::AppendDebugStringInputs(stream);
  stream << ", [" << absl::StrJoin(split_sizes_, ",") << "], " << axis_;
}

void SplitCommand::SerializeDebugJsonFields(std::ostream& stream) const {
  Command::SerializeDebugJsonFields(stream);
  stream << "\"splitSize\": [" << absl::StrJoin(split_sizes_, ",") << "], \"axis\": " << axis_
         << ", ";
}

absl::Status SplitCommand::Evaluate(DeviceQueue* queue) const {
  if (axis_ != 0) return absl::UnimplementedError(kAxisZeroOnly);
  LX_ASSIGN_OR_RETURN(Buffer * source, command_internal::BufferOf(input(0)));
  uint64_t offset = 0;
  for (int k = 0; k < num_outputs(); ++k) {
    LX_ASSIGN_OR_RETURN(Buffer * target, command_internal::BufferOf(output(k)));
    LX_RETURN_IF_ERROR(queue->CopyBuffer(source, offset, target, 0, target->byte_length()));
    // The next piece starts where this one ended, so an output buffer must be exactly as long as
    // its piece. Splitting [10,4] with 4-byte elements into 3 and 7 rows copies 48 bytes from
    // offset 0, then 112 from offset 48.
    offset += target->byte_length();
  }
  return absl::OkStatus();
}

}  // namespace quorrel::device::inference
