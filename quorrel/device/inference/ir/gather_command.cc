/*
 * Records a gather along one axis and, when the indices are constant, evaluates it as a list of
 * equal-sized buffer copies. Append checks the indices, axis and rank, derives the output shape
 * and only then adds the command to the block. Evaluate picks a path by whether the indices are
 * constant at that moment; the dynamic path returns Unimplemented. The constant path reads the
 * indices on the host and turns them into byte offsets for the queue.
 */
#include "quorrel/device/inference/ir/gather_command.h"

#include <vector>

#include "absl/strings/str_cat.h"
#include "base/status.h"
#include "quorrel/device/inference/fence.h"
#include "quorrel/device/inference/ir/command_util.h"
#include "quorrel/device/inference/ir/value_allocator.h"

namespace quorrel::device::inference {

absl::StatusOr<GatherCommand*> GatherCommand::Append(Block* block, Value* params,
                                                     Value* indices, int axis) {
  if (indices->attr().shape.element_count() < 1) {
    return absl::InvalidArgumentError("Input indices are invalid");
  }
  LX_RETURN_IF_ERROR(command_internal::CheckIndexType(indices));
  const Shape& shape = params->attr().shape;
  const int rank = shape.size();
  // A negative axis counts from the end. With rank 2, -1 becomes 1, while -3 becomes -1 and is
  // refused below.
  if (axis < 0) axis += rank;
  if (axis < 0 || axis >= rank) {
    return absl::InvalidArgumentError(
        absl::StrCat("Axis ", axis, " invalid; must be between 0 and ", rank));
  }
  const Shape& index_shape = indices->attr().shape;
  // The gathered dimension goes and the index dimensions take its place: rank 2 by rank 2 gives 2
  // - 1 + 2 = 3.
  if (rank - 1 + index_shape.size() > Shape::kMaxRank) {
    return absl::InvalidArgumentError(
        absl::StrCat("Gather of ", shape.DebugString(), " by ", index_shape.DebugString(),
                     " would have more than ", Shape::kMaxRank, " dimensions"));
  }
  // Constant indices are known now: refuse one outside the axis before anything runs.
  if (indices->is_constant()) {
    LX_RETURN_IF_ERROR(command_internal::ReadIndices(
                           indices, static_cast<uint64_t>(index_shape.element_count()),
                           shape[axis], "Gather", axis, params)
                           .status());
  }
  // A copy, so rebuilding its shape leaves params alone. For [5,8], axis 1 and indices [2,2] the
  // shape grows from [5] to [5,2,2], with nothing left to add after the axis.
  TensorAttr attr = params->attr();
  attr.shape = Shape(shape.subspan(0, axis));
  for (int dim : index_shape) attr.shape.push_back(dim);
  for (int dim : shape.subspan(axis + 1)) attr.shape.push_back(dim);
  // All checks come before this, so a refused gather adds no command to the block.
  LX_ASSIGN_OR_RETURN(Value * output, block->value_allocator()->Allocate(attr));
  LX_ASSIGN_OR_RETURN(GatherCommand * command, block->AppendCommand<GatherCommand>(2, 1));
  command->set_input(0, params);
  command->set_input(1, indices);
  command->set_output(0, output);
  command->axis_ = axis;
  return command;
}

void GatherCommand::AppendDebugStringInputs(std::ostream& stream) const {
  Command::AppendDebugStringInputs(stream);
  stream << ", " << axis_;
}

void GatherCommand::SerializeDebugJsonFields(std::ostream& stream) const {
  Command::SerializeDebugJsonFields(stream);
  stream << "\"axis\": " << axis_ << ", ";
}

absl::Status GatherCommand::AddUsedResources(ResourceSet* resources) const {
  // Replaces the base version instead of extending it. Values without a buffer are passed over.
  if (input(0)->buffer()) resources->Add(input(0)->buffer());
  if (!input(1)->is_constant() && input(1)->buffer()) resources->Add(input(1)->buffer());
  for (int i = 0; i < num_outputs(); ++i) {
    if (output(i) && output(i)->buffer()) resources->Add(output(i)->buffer());
  }
  return absl::OkStatus();
}

absl::Status GatherCommand::Evaluate(DeviceQueue* queue) const {
  return input(1)->is_constant() ? EvaluateConstant(queue) : EvaluateDynamic(queue);
}

absl::Status GatherCommand::EvaluateConstant(DeviceQueue* queue) const {
  const Value* params = input(0);
  const Value* indices = input(1);
  const Shape& shape = params->attr().shape;
  const uint64_t n = static_cast<uint64_t>(indices->attr().shape.element_count());
  const uint64_t extent = static_cast<uint64_t>(shape[axis_]);
  // For float32 params of shape [2,4,3] and axis 1, outer is 2, extent is 4 and slice is 3 * 4 =
  // 12 bytes.
  const uint64_t outer = command_internal::Product(shape, 0, axis_);
  const uint64_t slice = command_internal::Product(shape, axis_ + 1, shape.size()) *
                         DataTypeSize(params->data_type());
  // Checks the range again, because indices made constant after Append were not checked there. A
  // bad index returns before any copy is requested.
  LX_ASSIGN_OR_RETURN(std::vector<int32_t> index,
                      command_internal::ReadIndices(indices, n, shape[axis_], "Gather", axis_,
                                                    params));
  LX_ASSIGN_OR_RETURN(Buffer * source, command_internal::BufferOf(params));
  LX_ASSIGN_OR_RETURN(Buffer * target, command_internal::BufferOf(output(0)));
  std::vector<uint64_t> offsets;
  offsets.reserve(outer * index.size());
  for (uint64_t i = 0; i < outer; ++i) {
    // With those sizes and indices {3, 0}, the offsets are 36, 0, 84 and 48. Their order is the
    // order of slices in the output.
    for (int32_t j : index) offsets.push_back(slice * (extent * i + static_cast<uint64_t>(j)));
  }
  return queue->CopyBufferSlices(source, offsets, slice, target);
}

absl::Status GatherCommand::EvaluateDynamic(DeviceQueue*) const {
  return absl::UnimplementedError("Dynamic gather not yet implemented");
}

}  // namespace quorrel::device::inference
