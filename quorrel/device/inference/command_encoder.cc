/*
 * Appends commands to a single block, created and destroyed with the encoder, and returns handles
 * to the values those commands define, which later calls take as operands. Convenience forms are
 * reduced to basic ones: indices become offsets or int32 constants, inputs given by name are put
 * in edge order, and a dispatch without a predicate gets a constant true. Errors return at once
 * through the status macros, so a call made of several steps may already have appended its earlier
 * commands when a later step fails.
 */
#include "quorrel/device/inference/command_encoder.h"

#include <utility>

#include "absl/strings/str_cat.h"
#include "base/logging.h"
#include "base/status.h"
#include "quorrel/device/inference/ir/bitcast_command.h"
#include "quorrel/device/inference/ir/cast_command.h"
#include "quorrel/device/inference/ir/concat_command.h"
#include "quorrel/device/inference/ir/constant_command.h"
#include "quorrel/device/inference/ir/discard_command.h"
#include "quorrel/device/inference/ir/dispatch_command.h"
#include "quorrel/device/inference/ir/gather_command.h"
#include "quorrel/device/inference/ir/identity_command.h"
#include "quorrel/device/inference/ir/load_command.h"
#include "quorrel/device/inference/ir/reshape_command.h"
#include "quorrel/device/inference/ir/scatter_update_command.h"
#include "quorrel/device/inference/ir/signal_events_command.h"
#include "quorrel/device/inference/ir/split_command.h"
#include "quorrel/device/inference/ir/stack_command.h"
#include "quorrel/device/inference/ir/store_command.h"
#include "quorrel/device/inference/ir/unstack_command.h"
#include "quorrel/device/inference/ir/wait_events_command.h"

namespace quorrel::device::inference {

// TensorRefValues depends on this. Adding a second field or a virtual function to TensorRef stops
// the build here, where otherwise the cast would walk the array with the wrong stride.
static_assert(sizeof(TensorRef) == sizeof(Value*) && std::is_standard_layout_v<TensorRef>,
              "a span of TensorRef is read as a span of Value*");

namespace {

// Contains kConstant, the bit that Constant tests on a tensor's buffer, so a tensor placed over
// such a copy is loaded directly and not copied again.
constexpr BufferUsage kConstantCopyUsage = BufferUsage::kConstant | BufferUsage::kTransfer |
                                           BufferUsage::kMapping | BufferUsage::kDispatch;

// An edge without a definition or a name yields an empty string, so all unnamed edges share one
// key in the dispatches that bind by name.
std::string EdgeName(const ExecutableEdge& edge) {
  return edge.def && edge.def->name() ? edge.def->name()->str() : std::string();
}

TensorRef Output0(const Command* command) { return TensorRef(command->output(0)); }

// Widens the count before multiplying, so the product is not limited to 32 bits: 2^30 elements of
// 4 bytes give 2^32. A zero or negative count gives 0; a negative one would otherwise turn into a
// huge unsigned length.
uint64_t ValueByteSize(const TensorAttr& attr) {
  const int32_t count = attr.shape.element_count();
  return count > 0 ? static_cast<uint64_t>(count) * DataTypeSize(attr.data_type) : 0;
}

}  // namespace

// The block receives the address of values_, which works because values_ is declared before block_
// and so is constructed first. Both allocate from this object's arena base, which is ready before
// either.
CommandEncoder::CommandEncoder()
    : values_(this), block_(New<inference::Block>(this, &values_, 0)) {}

// The block has to go in the destructor's body, while the values its commands refer to still
// exist. The members are destroyed after the body and the arena base last, so the memory outlives
// everything placed in it.
CommandEncoder::~CommandEncoder() { Delete(block_); }

// The result points into the caller's array, so it is valid only as long as that array. The
// callers here pass it straight to an Append call and do not keep it.
absl::Span<Value* const> CommandEncoder::TensorRefValues(absl::Span<const TensorRef> refs) {
  return absl::Span<Value* const>(reinterpret_cast<Value* const*>(refs.data()), refs.size());
}

// Handles keep the order of the outputs, so index i in the result is output i of the command.
std::vector<TensorRef> CommandEncoder::ValueTensorRefs(const Command::OutputList& outputs) {
  std::vector<TensorRef> refs;
  refs.reserve(static_cast<size_t>(outputs.size));
  for (int i = 0; i < outputs.size; ++i) refs.emplace_back(outputs.values[i]);
  return refs;
}

std::vector<TensorRef> CommandEncoder::ValueTensorRefs(const Command& command) {
  std::vector<TensorRef> refs;
  refs.reserve(static_cast<size_t>(command.num_outputs()));
  for (int i = 0; i < command.num_outputs(); ++i) refs.emplace_back(command.output(i));
  return refs;
}

// Reading and writing tensors.

absl::StatusOr<TensorRef> CommandEncoder::Load(const Tensor& tensor) {
  return Load(tensor.attr(), tensor.buffer(), 0);
}

absl::StatusOr<TensorRef> CommandEncoder::Load(TensorAttr attr, std::shared_ptr<Buffer> buffer,
                                               uint64_t offset) {
  LX_ASSIGN_OR_RETURN(LoadCommand * command,
                      LoadCommand::Append(block_, attr, std::move(buffer), offset));
  return Output0(command);
}

// The offset is computed from the full shape, before the leading dimensions are set to 1. With
// shape {4, 3} and indices {2}, the offset is that of row 2 and the loaded value has shape {1, 3}.
// There may be at most as many indices as dimensions.
absl::StatusOr<TensorRef> CommandEncoder::Load(const Tensor& tensor,
                                               absl::Span<const int> indices) {
  LX_ASSIGN_OR_RETURN(const uint64_t offset, tensor.attr().CalculateOffset(indices));
  TensorAttr attr = tensor.attr();
  for (size_t i = 0; i < indices.size(); ++i) attr.shape[static_cast<int>(i)] = 1;
  return Load(attr, tensor.buffer(), offset);
}

absl::Status CommandEncoder::Store(const TensorRef& value, const Tensor& tensor) {
  return StoreCommand::Append(block_, value.value(), tensor).status();
}

// The indices only choose where writing starts; how much is written follows from the value's own
// shape.
absl::Status CommandEncoder::Store(const TensorRef& value, const Tensor& tensor,
                                   absl::Span<const int> indices) {
  LX_ASSIGN_OR_RETURN(const uint64_t offset, tensor.attr().CalculateOffset(indices));
  return Store(value, tensor.buffer(), offset);
}

absl::Status CommandEncoder::Store(const TensorRef& value, std::shared_ptr<Buffer> buffer,
                                   uint64_t offset) {
  // The length has to be worked out before the next statement moves the buffer away. For a value
  // of rank 1 or more it comes from the value: shape {1, 3} with 4-byte elements gives 12 bytes,
  // however large the buffer is.
  const uint64_t length =
      value.attr().shape.size() >= 1 ? ValueByteSize(value.attr()) : buffer->byte_length();
  return StoreCommand::Append(block_, value.value(), std::move(buffer), offset, length).status();
}

// Stores a single rank-0 zero instead of building an array of the tensor's size. The tensor's type
// and quantization parameters go into both the attributes and the scalar, so the two agree.
absl::Status CommandEncoder::StoreZeros(const Tensor& tensor) {
  const TensorAttr attr(tensor.data_type(), Shape{}, tensor.qparams());
  const ScalarValue zero(tensor.data_type(), tensor.qparams(), 0.0f);
  LX_ASSIGN_OR_RETURN(TensorRef value, Constant(attr, zero));
  return Store(value, tensor);
}

// Passes the caller's offset and length on unchanged, so a part of a buffer can be filled. Store
// would derive the length itself.
absl::Status CommandEncoder::StoreConstant(ScalarValue scalar, std::shared_ptr<Buffer> buffer,
                                           uint64_t offset, uint64_t length) {
  LX_ASSIGN_OR_RETURN(ConstantCommand * constant,
                      ConstantCommand::Append(block_, TensorAttr(scalar.type, Shape{}), scalar));
  return StoreCommand::Append(block_, constant->output(0), std::move(buffer), offset, length)
      .status();
}

// The source decides the extent. Copying from {4, 3} at {2} to {8, 3} at {5} loads a {1, 3} value
// and writes that one row at the offset of row 5. The data moves when the block is evaluated, not
// during this call.
absl::Status CommandEncoder::Copy(const Tensor& source, absl::Span<const int> source_indices,
                                  const Tensor& target, absl::Span<const int> target_indices) {
  LX_ASSIGN_OR_RETURN(TensorRef value, Load(source, source_indices));
  return Store(value, target, target_indices);
}

// Works on the whole buffer behind the tensor, so other tensors that share this buffer are
// affected as well.
absl::Status CommandEncoder::Discard(const Tensor& tensor) { return Discard(tensor.buffer()); }

absl::Status CommandEncoder::Discard(std::shared_ptr<Buffer> buffer) {
  return DiscardCommand::Append(block_, std::move(buffer)).status();
}

// Constants.

absl::StatusOr<TensorRef> CommandEncoder::Constant(TensorAttr attr, ScalarValue scalar) {
  LX_ASSIGN_OR_RETURN(ConstantCommand * command, ConstantCommand::Append(block_, attr, scalar));
  return Output0(command);
}

absl::StatusOr<TensorRef> CommandEncoder::Constant(TensorAttr attr, const ArrayValue& value) {
  LX_ASSIGN_OR_RETURN(ConstantCommand * command, ConstantCommand::Append(block_, attr, value));
  return Output0(command);
}

absl::StatusOr<TensorRef> CommandEncoder::Constant(const Tensor& tensor) {
  // A constant buffer is loaded in place without a copy. A single set kConstant bit is enough,
  // whatever other usages the buffer has.
  if (AnyBitSet(tensor.buffer()->usage(), BufferUsage::kConstant)) return Load(tensor);
  LX_VLOG(1) << "Non-constant buffer provided to a Constant command; copying! "
             << tensor.DebugStringShort();
  // The copy is made during recording, whereas a plain Load reads when the block is evaluated.
  // Stores to the tensor that are recorded but not yet evaluated are therefore not in it, and
  // later writes do not change the constant.
  absl::StatusOr<std::shared_ptr<Buffer>> copy = Allocator::host_local()->AllocateCopy(
      MemoryType::kHostLocal, kConstantCopyUsage, MemoryAccess::kRead, tensor.buffer().get());
  if (!copy.ok()) {
    return LX_STATUS_BUILDER(copy.status()) << "Unable to allocate constant copy of source tensor";
  }
  return Load(tensor.attr(), *std::move(copy), 0);
}

absl::StatusOr<TensorRef> CommandEncoder::Zeros(TensorAttr attr) {
  return Constant(attr, ScalarValue(DataType::kFloat32, QuantizationParams(), 0.0f));
}

absl::StatusOr<TensorRef> CommandEncoder::ZerosLike(const TensorRef& value) {
  return Zeros(value.attr());
}

// Views and conversions.

absl::StatusOr<TensorRef> CommandEncoder::Identity(const TensorRef& value) {
  LX_ASSIGN_OR_RETURN(IdentityCommand * command, IdentityCommand::Append(block_, value.value()));
  return Output0(command);
}

// The result gets default quantization parameters, not those of the input; Cast without parameters
// does the same. Use the overload that takes them to give the result a quantization.
absl::StatusOr<TensorRef> CommandEncoder::Bitcast(const TensorRef& value, DataType type) {
  return Bitcast(value, type, QuantizationParams());
}

absl::StatusOr<TensorRef> CommandEncoder::Bitcast(const TensorRef& value, DataType type,
                                                  QuantizationParams quantization) {
  LX_ASSIGN_OR_RETURN(TensorAttr attr, value.attr().AsBitcast(type, quantization));
  // When type and quantization already match there is nothing to reinterpret, so an identity is
  // recorded in place of a bitcast. The incompatible cases have returned above, before anything
  // was appended.
  if (TensorAttr::Equal(attr, value.attr())) return Identity(value);
  LX_ASSIGN_OR_RETURN(BitcastCommand * command,
                      BitcastCommand::Append(block_, value.value(), attr));
  return Output0(command);
}

absl::StatusOr<TensorRef> CommandEncoder::Cast(const TensorRef& value, DataType type) {
  return Cast(value, type, QuantizationParams());
}

absl::StatusOr<TensorRef> CommandEncoder::Cast(const TensorRef& value, DataType type,
                                               QuantizationParams quantization) {
  LX_ASSIGN_OR_RETURN(CastCommand * command,
                      CastCommand::Append(block_, value.value(), type, quantization));
  return Output0(command);
}

absl::StatusOr<TensorRef> CommandEncoder::Reshape(const TensorRef& value, Shape shape) {
  LX_ASSIGN_OR_RETURN(ReshapeCommand * command,
                      ReshapeCommand::Append(block_, value.value(), shape));
  return Output0(command);
}

// The axis is resolved against the rank of the input, before the new dimension exists. Shape {2,
// 3} with axis 1 becomes {2, 1, 3}. The element count does not change, so a reshape is enough.
absl::StatusOr<TensorRef> CommandEncoder::ExpandDims(const TensorRef& value, int axis) {
  Shape shape = value.attr().shape;
  absl::StatusOr<int> resolved = shape.ResolveAxis(axis);
  if (!resolved.ok()) {
    return LX_STATUS_BUILDER(resolved.status())
           << "ExpandDims axis=" << axis << " is out of bounds";
  }
  // Must come before the insertion, since a shape that already has kMaxRank dimensions has no room
  // for another.
  if (shape.size() >= Shape::kMaxRank) {
    return absl::InvalidArgumentError(absl::StrCat(
        "ExpandDims of ", shape.DebugString(), " would exceed the largest rank ", Shape::kMaxRank));
  }
  shape.insert(shape.begin() + *resolved, 1);
  return Reshape(value, shape);
}

// Layout.

absl::StatusOr<TensorRef> CommandEncoder::IndexConstant(absl::Span<const int> indices) {
  // The list becomes a rank-1 int32 constant: {2, 0, 1} gets shape {3}. Building the span compiles
  // only where int and int32_t are the same type.
  const TensorAttr attr(DataType::kInt32, Shape{static_cast<int>(indices.size())});
  return Constant(attr, ArrayValue(absl::Span<const int32_t>(indices.data(), indices.size())));
}

absl::StatusOr<TensorRef> CommandEncoder::Gather(const TensorRef& params, const TensorRef& indices,
                                                 int axis) {
  LX_ASSIGN_OR_RETURN(GatherCommand * command,
                      GatherCommand::Append(block_, params.value(), indices.value(), axis));
  return Output0(command);
}

absl::StatusOr<TensorRef> CommandEncoder::Gather(const TensorRef& params,
                                                 absl::Span<const int> indices, int axis) {
  // The constant has to be recorded first because the gather takes its value as an operand.
  // Passing a TensorRef then selects the overload above, so this does not call itself.
  LX_ASSIGN_OR_RETURN(TensorRef index_value, IndexConstant(indices));
  return Gather(params, index_value, axis);
}

absl::StatusOr<TensorRef> CommandEncoder::ScatterUpdate(const TensorRef& input,
                                                        const TensorRef& indices,
                                                        const TensorRef& updates) {
  LX_ASSIGN_OR_RETURN(
      ScatterUpdateCommand * command,
      ScatterUpdateCommand::Append(block_, input.value(), indices.value(), updates.value()));
  return Output0(command);
}

absl::StatusOr<TensorRef> CommandEncoder::ScatterUpdate(const TensorRef& input,
                                                        absl::Span<const int> indices,
                                                        const TensorRef& updates) {
  LX_ASSIGN_OR_RETURN(TensorRef index_value, IndexConstant(indices));
  return ScatterUpdate(input, index_value, updates);
}

absl::StatusOr<TensorRef> CommandEncoder::Concat(absl::Span<const TensorRef> inputs, int axis) {
  LX_ASSIGN_OR_RETURN(ConcatCommand * command,
                      ConcatCommand::Append(block_, TensorRefValues(inputs), axis));
  return Output0(command);
}

absl::StatusOr<std::vector<TensorRef>> CommandEncoder::Split(const TensorRef& value, int num_splits,
                                                             int axis) {
  // Also protects the modulo and the division below from a zero divisor.
  if (num_splits <= 0) {
    return absl::InvalidArgumentError(
        absl::StrCat("Split num_splits must be positive; got ", num_splits));
  }
  const Shape& shape = value.attr().shape;
  LX_ASSIGN_OR_RETURN(const int resolved, shape.ResolveAxis(axis));
  // A rank-0 shape has no dimension to index, so it counts as 1 and only a num_splits of 1 divides
  // it.
  const int dimension = shape.size() > 0 ? shape[resolved] : 1;
  // With shape {2, 6} and axis 1, three splits pass and give sizes {2, 2, 2}, while four leave a
  // remainder of 2 and are rejected.
  if (dimension % num_splits != 0) {
    return absl::InvalidArgumentError(
        absl::StrCat("Split num_splits must divide evenly into the split axis; input shape=",
                     shape.DebugString(), " axis=", resolved, ", shape[axis]=", dimension));
  }
  // The vector argument selects the overload with explicit sizes. It is given the resolved axis,
  // so the sizes and the split refer to the same dimension.
  return Split(value, std::vector<int>(static_cast<size_t>(num_splits), dimension / num_splits),
               resolved);
}

absl::StatusOr<std::vector<TensorRef>> CommandEncoder::Split(const TensorRef& value,
                                                             std::vector<int> split_sizes,
                                                             int axis) {
  LX_ASSIGN_OR_RETURN(SplitCommand * command,
                      SplitCommand::Append(block_, value.value(), std::move(split_sizes), axis));
  return ValueTensorRefs(*command);
}

absl::StatusOr<TensorRef> CommandEncoder::Stack(absl::Span<const TensorRef> inputs, int axis) {
  LX_ASSIGN_OR_RETURN(StackCommand * command,
                      StackCommand::Append(block_, TensorRefValues(inputs), axis));
  return Output0(command);
}

absl::StatusOr<std::vector<TensorRef>> CommandEncoder::Unstack(const TensorRef& value, int axis) {
  LX_ASSIGN_OR_RETURN(UnstackCommand * command,
                      UnstackCommand::Append(block_, value.value(), axis));
  return ValueTensorRefs(*command);
}

// Dispatch, print and events.

absl::StatusOr<TensorRef> CommandEncoder::TrueConstant() {
  // Builds a rank-0 bool with its first value element set to 1. Since equal constants are shared,
  // many dispatches in one block use the same predicate.
  ScalarValue scalar;
  scalar.type = DataType::kBool;
  scalar.value[0] = 1;
  return Constant(TensorAttr(DataType::kBool, Shape{}), scalar);
}

absl::StatusOr<std::vector<TensorRef>> CommandEncoder::Dispatch(
    std::shared_ptr<DeviceExecutableSet> set, absl::Span<const TensorRef> inputs,
    const DevicePlacement& placement) {
  LX_ASSIGN_OR_RETURN(TensorRef predicate, TrueConstant());
  return DispatchPredicated(std::move(set), predicate, inputs, placement);
}

// Inputs are matched by position, so callers must pass them in the order of the set's input edges.
// The overload that takes a map does that ordering and then calls this one.
absl::StatusOr<std::vector<TensorRef>> CommandEncoder::DispatchPredicated(
    std::shared_ptr<DeviceExecutableSet> set, const TensorRef& predicate,
    absl::Span<const TensorRef> inputs, const DevicePlacement& placement) {
  LX_ASSIGN_OR_RETURN(DispatchCommand * command,
                      DispatchCommand::Append(block_, std::move(set), predicate.value(),
                                              TensorRefValues(inputs), placement));
  return ValueTensorRefs(*command);
}

absl::StatusOr<CommandEncoder::TensorRefMap> CommandEncoder::Dispatch(
    std::shared_ptr<DeviceExecutableSet> set, const TensorRefMap& inputs,
    const DevicePlacement& placement) {
  LX_ASSIGN_OR_RETURN(TensorRef predicate, TrueConstant());
  return DispatchPredicated(std::move(set), predicate, inputs, placement);
}

absl::StatusOr<CommandEncoder::TensorRefMap> CommandEncoder::DispatchPredicated(
    std::shared_ptr<DeviceExecutableSet> set, const TensorRef& predicate,
    const TensorRefMap& inputs, const DevicePlacement& placement) {
  std::vector<TensorRef> ordered;
  ordered.reserve(set->inputs().size());
  // Walking the edges rather than the map gives the positions the dispatch expects, as a hash map
  // has no useful order. Edges a, b with inputs {b: y, a: x} give {x, y}. Two edges with the same
  // name receive the same value, and a missing name returns before the dispatch is appended.
  for (const ExecutableEdge& edge : set->inputs()) {
    const std::string name = EdgeName(edge);
    auto found = inputs.find(name);
    if (found == inputs.end()) {
      return absl::InvalidArgumentError(
          absl::StrCat("Executable set ", set->name(), " required input ", name, " not provided"));
    }
    ordered.push_back(found->second);
  }
  // Taken before the next statement moves the set away, after which the pointer here is null. The
  // edges are needed again to name the results.
  const std::vector<ExecutableEdge> output_edges = set->outputs();
  LX_ASSIGN_OR_RETURN(std::vector<TensorRef> outputs,
                      DispatchPredicated(std::move(set), predicate, ordered, placement));
  TensorRefMap results;
  // Stops at the shorter of the two lists. With output names a, b, a the map holds outputs 0 and
  // 1; output 2 is still computed but can be reached only through the positional overload.
  for (size_t j = 0; j < output_edges.size() && j < outputs.size(); ++j) {
    results.emplace(EdgeName(output_edges[j]), outputs[j]);  // the first edge keeps a name
  }
  return results;
}

absl::StatusOr<TensorRef> CommandEncoder::Print(PrintDisplayMode mode, std::string message,
                                                const TensorRef& value) {
  LX_ASSIGN_OR_RETURN(PrintCommand * command,
                      PrintCommand::Append(block_, mode, std::move(message), value.value()));
  return Output0(command);
}

// The factory takes no queue, so the queue is set right after the command is created. No value is
// returned, so order relative to other commands comes from the position in the block and not from
// operands.
absl::Status CommandEncoder::SignalEvents(std::vector<ref_ptr<Event>> events, DeviceQueue* queue) {
  LX_ASSIGN_OR_RETURN(SignalEventsCommand * command,
                      SignalEventsCommand::Append(block_, std::move(events)));
  command->set_device_queue(queue);
  return absl::OkStatus();
}

// Only records the wait: the timeout goes into the command and the recording thread does not block
// here. As with signalling, the queue comes from the caller.
absl::Status CommandEncoder::WaitEvents(std::vector<ref_ptr<Event>> events, absl::Duration timeout,
                                        DeviceQueue* queue) {
  LX_ASSIGN_OR_RETURN(WaitEventsCommand * command,
                      WaitEventsCommand::Append(block_, std::move(events), timeout));
  command->set_device_queue(queue);
  return absl::OkStatus();
}

}  // namespace quorrel::device::inference
