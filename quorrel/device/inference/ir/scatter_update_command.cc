/*
 * Builds and evaluates a command that copies a value and then overwrites the rows of dimension 0
 * named by an index list. Append checks the shapes, and constant indices as well, before it
 * allocates the output or touches the block. Evaluate chooses its path by whether the indices are
 * constant: constant ones are read into host memory and turned into queue copies, others return
 * Unimplemented.
 */
#include "quorrel/device/inference/ir/scatter_update_command.h"

#include "absl/strings/str_cat.h"
#include "base/status.h"
#include "quorrel/device/inference/fence.h"
#include "quorrel/device/inference/ir/command_util.h"
#include "quorrel/device/inference/ir/value_allocator.h"

namespace quorrel::device::inference {

absl::StatusOr<ScatterUpdateCommand*> ScatterUpdateCommand::Append(Block* block, Value* input,
                                                                   Value* indices,
                                                                   Value* updates) {
  const Shape& index_shape = indices->attr().shape;
  if (index_shape.size() != 1) {
    return absl::UnimplementedError("ScatterUpdate currently only supports 1-D indices");
  }
  LX_RETURN_IF_ERROR(command_internal::CheckIndexType(indices));
  LX_RETURN_IF_ERROR(CheckTensorCompatibility(input->attr(), updates->attr()));
  // For an input of [5,3] and indices of [2], the updates must be [2,3]: one row of 3 elements for
  // each index.
  const Shape& shape = input->attr().shape;
  const Shape& update_shape = updates->attr().shape;
  // Updates of any other shape than [n] + input.shape[1:] would copy rows of the wrong
  // size or past the end of the output.
  bool matches = shape.size() >= 1 && update_shape.size() == shape.size() &&
                 update_shape[0] == index_shape[0];
  // Testing matches first keeps d within both shapes, because it is already false when the ranks
  // differ.
  for (int d = 1; matches && d < shape.size(); ++d) matches = update_shape[d] == shape[d];
  if (!matches) {
    return absl::InvalidArgumentError(
        absl::StrCat("Input inner shape and update element shape mismatch; input: ",
                     input->DebugStringShort(), " ", shape.DebugString(),
                     ", updates: ", updates->DebugStringShort(), " ", update_shape.DebugString()));
  }
  // The indices are read only for the check and the result is dropped, so a bad constant index
  // fails while the block is built. EvaluateConstant reads them again. Indices that are not
  // constant get no check of their values here.
  if (indices->is_constant()) {
    LX_RETURN_IF_ERROR(command_internal::ReadIndices(indices,
                                                     static_cast<uint64_t>(index_shape[0]),
                                                     shape[0], "ScatterUpdate", 0, input)
                           .status());
  }
  LX_ASSIGN_OR_RETURN(Value * output, block->value_allocator()->Allocate(input->attr()));
  LX_ASSIGN_OR_RETURN(ScatterUpdateCommand * command,
                      block->AppendCommand<ScatterUpdateCommand>(3, 1));
  command->set_input(0, input);
  command->set_input(1, indices);
  command->set_input(2, updates);
  command->set_output(0, output);
  return command;
}

// Replaces the base class's listing instead of extending it. The three inputs must be set, as
// Append does, while a missing output is skipped.
absl::Status ScatterUpdateCommand::AddUsedResources(ResourceSet* resources) const {
  if (input(0)->buffer()) resources->Add(input(0)->buffer());
  // Constant indices are left out because EvaluateConstant issues no queue copy that reads their
  // buffer.
  if (!input(1)->is_constant() && input(1)->buffer()) resources->Add(input(1)->buffer());
  if (input(2)->buffer()) resources->Add(input(2)->buffer());
  for (int i = 0; i < num_outputs(); ++i) {
    if (output(i) && output(i)->buffer()) resources->Add(output(i)->buffer());
  }
  return absl::OkStatus();
}

absl::Status ScatterUpdateCommand::Evaluate(DeviceQueue* queue) const {
  return input(1)->is_constant() ? EvaluateConstant(queue) : EvaluateDynamic(queue);
}

absl::Status ScatterUpdateCommand::EvaluateConstant(DeviceQueue* queue) const {
  const Value* in = input(0);
  const Shape& shape = in->attr().shape;
  const uint64_t n = static_cast<uint64_t>(input(1)->attr().shape[0]);
  LX_ASSIGN_OR_RETURN(std::vector<int32_t> index,
                      command_internal::ReadIndices(input(1), n, shape[0], "ScatterUpdate", 0,
                                                    in));
  // Bytes in one row: an input of [5,3,4] with 4-byte elements has rows of 12 elements, or 48
  // bytes.
  const uint64_t row = command_internal::Product(shape, 1, shape.size()) *
                       DataTypeSize(in->data_type());
  LX_ASSIGN_OR_RETURN(Buffer * source, command_internal::BufferOf(in));
  LX_ASSIGN_OR_RETURN(Buffer * updates, command_internal::BufferOf(input(2)));
  // This copy has to be issued before the row copies, or it would overwrite the updated rows with
  // old data.
  LX_ASSIGN_OR_RETURN(Buffer * target, command_internal::BufferOf(output(0)));
  // The rows no index names keep the input's data (nothing to copy when aliased).
  if (!Value::AreBuffersIdentical(source, target)) {
    LX_RETURN_IF_ERROR(queue->CopyBuffer(source, 0, target, 0, source->byte_length()));
  }
  // Row k of the updates goes to row index[k] of the output. With 48-byte rows, k = 1 and index 3
  // copy bytes 48 to 95 of the updates to offset 144. If an index occurs twice, the copy for its
  // later position is issued last.
  for (uint64_t k = 0; k < n; ++k) {
    LX_RETURN_IF_ERROR(queue->CopyBuffer(updates, k * row, target,
                                         static_cast<uint64_t>(index[k]) * row, row));
  }
  return absl::OkStatus();
}

absl::Status ScatterUpdateCommand::EvaluateDynamic(DeviceQueue*) const {
  return absl::UnimplementedError("Dynamic ScatterUpdate not yet implemented");
}

}  // namespace quorrel::device::inference
