// The recording surface of the session compiler: loads, stores, constants, layout
// operations, dispatches, prints and event operations are recorded as commands over
// values into the encoder's block, which the scheduler later merges, optimises, places
// and evaluates. Each operation converts its arguments and calls the `Append` factory of
// one command class; the checks of shapes, types and axes live in the factories.
//
//   CommandEncoder encoder;
//   LX_ASSIGN_OR_RETURN(TensorRef x, encoder.Load(*input));
//   LX_ASSIGN_OR_RETURN(auto outputs, encoder.Dispatch(set, {x}, placement));
//   LX_RETURN_IF_ERROR(encoder.Store(outputs[0], *output));
//
// The encoder is an arena: commands, values and slot arrays live in it and go with it.
// A failed operation may leave what its factory had already made in the block; callers
// abandon the encoder on error. Thread safety: one thread at a time (the recording
// thread, then whoever owns the encoder after the hand-over).
#ifndef QUORREL_DEVICE_INFERENCE_COMMAND_ENCODER_H_
#define QUORREL_DEVICE_INFERENCE_COMMAND_ENCODER_H_

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "absl/container/flat_hash_map.h"
#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "absl/time/time.h"
#include "absl/types/span.h"
#include "base/arena.h"
#include "quorrel/device/base/intrusive_list.h"
#include "quorrel/device/base/ref_ptr.h"
#include "quorrel/device/inference/device_executable_set.h"
#include "quorrel/device/inference/event.h"
#include "quorrel/device/inference/ir/block.h"
#include "quorrel/device/inference/ir/print_command.h"
#include "quorrel/device/inference/ir/value.h"
#include "quorrel/device/inference/ir/value_allocator.h"
#include "quorrel/device/inference/tensor.h"

namespace quorrel::device::inference {

// The handle of a value recorded in an encoder's block. Owns nothing; valid while the
// encoder (or, after submission, the command buffer that owns it) lives.
class TensorRef {
 public:
  TensorRef() = default;
  explicit TensorRef(Value* value) : value_(value) {}

  Value* value() const { return value_; }
  const TensorAttr& attr() const { return value_->attr(); }
  explicit operator bool() const { return value_ != nullptr; }
  friend bool operator==(const TensorRef& a, const TensorRef& b) { return a.value_ == b.value_; }

 private:
  Value* value_ = nullptr;
};

// Link tag of the command buffer's list of pending encoders.
struct CommandEncoderListTag {};

class CommandEncoder : public lexora::Arena, public IntrusiveLinkBase<CommandEncoderListTag> {
 public:
  CommandEncoder();
  CommandEncoder(const CommandEncoder&) = delete;
  CommandEncoder& operator=(const CommandEncoder&) = delete;
  // Destroys the block (its commands first to last), then every value, then the arena.
  ~CommandEncoder();

  inference::Block* block() const { return block_; }
  ValueAllocator* value_allocator() { return &values_; }

  std::string DebugString() const { return block_->DebugString(); }
  std::string DebugStringShort() const { return block_->DebugStringShort(); }

  // A span of handles read as a span of values, without copying.
  static absl::Span<Value* const> TensorRefValues(absl::Span<const TensorRef> refs);
  static std::vector<TensorRef> ValueTensorRefs(const Command::OutputList& outputs);
  static std::vector<TensorRef> ValueTensorRefs(const Command& command);

  // Reading and writing tensors.
  absl::StatusOr<TensorRef> Load(const Tensor& tensor);
  absl::StatusOr<TensorRef> Load(TensorAttr attr, std::shared_ptr<Buffer> buffer, uint64_t offset);
  // The sub-tensor the leading indices select, with those dimensions set to 1.
  absl::StatusOr<TensorRef> Load(const Tensor& tensor, absl::Span<const int> indices);
  absl::Status Store(const TensorRef& value, const Tensor& tensor);
  absl::Status Store(const TensorRef& value, const Tensor& tensor, absl::Span<const int> indices);
  // A rank-0 value is broadcast over the whole buffer.
  absl::Status Store(const TensorRef& value, std::shared_ptr<Buffer> buffer, uint64_t offset);
  absl::Status StoreZeros(const Tensor& tensor);
  absl::Status StoreConstant(ScalarValue scalar, std::shared_ptr<Buffer> buffer, uint64_t offset,
                             uint64_t length);
  absl::Status Copy(const Tensor& source, absl::Span<const int> source_indices,
                    const Tensor& target, absl::Span<const int> target_indices);
  absl::Status Discard(const Tensor& tensor);
  absl::Status Discard(std::shared_ptr<Buffer> buffer);

  // Constants; equal constants share one value and one command.
  absl::StatusOr<TensorRef> Constant(TensorAttr attr, ScalarValue scalar);
  absl::StatusOr<TensorRef> Constant(TensorAttr attr, const ArrayValue& value);
  // The tensor's current contents: its buffer itself when it is a constant buffer, else a
  // host-local copy made now.
  absl::StatusOr<TensorRef> Constant(const Tensor& tensor);
  absl::StatusOr<TensorRef> Zeros(TensorAttr attr);
  absl::StatusOr<TensorRef> ZerosLike(const TensorRef& value);

  // Views and conversions.
  absl::StatusOr<TensorRef> Identity(const TensorRef& value);
  absl::StatusOr<TensorRef> Bitcast(const TensorRef& value, DataType type);
  absl::StatusOr<TensorRef> Bitcast(const TensorRef& value, DataType type,
                                    QuantizationParams quantization);
  absl::StatusOr<TensorRef> Cast(const TensorRef& value, DataType type);
  absl::StatusOr<TensorRef> Cast(const TensorRef& value, DataType type,
                                 QuantizationParams quantization);
  absl::StatusOr<TensorRef> Reshape(const TensorRef& value, Shape shape);
  absl::StatusOr<TensorRef> ExpandDims(const TensorRef& value, int axis);

  // Layout.
  absl::StatusOr<TensorRef> Gather(const TensorRef& params, const TensorRef& indices, int axis);
  absl::StatusOr<TensorRef> Gather(const TensorRef& params, absl::Span<const int> indices,
                                   int axis);
  absl::StatusOr<TensorRef> ScatterUpdate(const TensorRef& input, const TensorRef& indices,
                                          const TensorRef& updates);
  absl::StatusOr<TensorRef> ScatterUpdate(const TensorRef& input, absl::Span<const int> indices,
                                          const TensorRef& updates);
  absl::StatusOr<TensorRef> Concat(absl::Span<const TensorRef> inputs, int axis);
  // `num_splits` equal parts.
  absl::StatusOr<std::vector<TensorRef>> Split(const TensorRef& value, int num_splits, int axis);
  absl::StatusOr<std::vector<TensorRef>> Split(const TensorRef& value, std::vector<int> split_sizes,
                                               int axis);
  absl::StatusOr<TensorRef> Stack(absl::Span<const TensorRef> inputs, int axis);
  absl::StatusOr<std::vector<TensorRef>> Unstack(const TensorRef& value, int axis);

  // Dispatches; the results follow the set's output edges.
  absl::StatusOr<std::vector<TensorRef>> Dispatch(std::shared_ptr<DeviceExecutableSet> set,
                                                  absl::Span<const TensorRef> inputs,
                                                  const DevicePlacement& placement);
  absl::StatusOr<std::vector<TensorRef>> DispatchPredicated(
      std::shared_ptr<DeviceExecutableSet> set, const TensorRef& predicate,
      absl::Span<const TensorRef> inputs, const DevicePlacement& placement);
  // Inputs bound by edge name; names no edge has are ignored.
  using TensorRefMap = absl::flat_hash_map<std::string, TensorRef>;
  absl::StatusOr<TensorRefMap> Dispatch(std::shared_ptr<DeviceExecutableSet> set,
                                        const TensorRefMap& inputs,
                                        const DevicePlacement& placement);
  absl::StatusOr<TensorRefMap> DispatchPredicated(std::shared_ptr<DeviceExecutableSet> set,
                                                  const TensorRef& predicate,
                                                  const TensorRefMap& inputs,
                                                  const DevicePlacement& placement);

  // A print of `value`; later commands read the result in place of `value`.
  absl::StatusOr<TensorRef> Print(PrintDisplayMode mode, std::string message,
                                  const TensorRef& value);

  // Event operations, placed on `queue`.
  absl::Status SignalEvents(std::vector<ref_ptr<Event>> events, DeviceQueue* queue);
  absl::Status WaitEvents(std::vector<ref_ptr<Event>> events, absl::Duration timeout,
                          DeviceQueue* queue);

 private:
  absl::StatusOr<TensorRef> IndexConstant(absl::Span<const int> indices);
  absl::StatusOr<TensorRef> TrueConstant();

  ValueAllocator values_;
  inference::Block* block_;
};

}  // namespace quorrel::device::inference

#endif  // QUORREL_DEVICE_INFERENCE_COMMAND_ENCODER_H_
