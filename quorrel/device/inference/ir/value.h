// A tensor value of the command-buffer form: defined by at most one command's output slot
// and read by any number of input slots, each a `Value::Use` on the value's use list.
//
// Values live in the arena of the encoder that made their block.
// Thread safety: none; a value belongs to one encoder at a time.
#ifndef QUORREL_DEVICE_INFERENCE_IR_VALUE_H_
#define QUORREL_DEVICE_INFERENCE_IR_VALUE_H_

#include <cstdint>
#include <memory>
#include <ostream>
#include <string>

#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "quorrel/device/base/intrusive_list.h"
#include "quorrel/device/inference/allocator.h"
#include "quorrel/device/inference/buffer.h"
#include "quorrel/device/inference/scalar_value.h"
#include "quorrel/device/inference/tensor_attr.h"

namespace quorrel::device::inference {

class Command;

class Value {
 public:
  // One input slot of a command.
  struct Use : public IntrusiveLinkBase<> {
    Value* value = nullptr;     // null while the slot is unbound
    Command* owner = nullptr;
  };

  Value(int ordinal, TensorAttr attr) : ordinal_(ordinal), attr_(attr) {}
  Value(const Value&) = delete;
  Value& operator=(const Value&) = delete;

  int ordinal() const { return ordinal_; }
  const TensorAttr& attr() const { return attr_; }
  DataType data_type() const { return attr_.data_type; }
  Command* definition() const { return definition_; }
  void set_definition(Command* command) { definition_ = command; }
  const IntrusiveList<Use>& uses() const { return uses_; }
  IntrusiveList<Use>& mutable_uses() { return uses_; }
  const std::shared_ptr<Buffer>& buffer() const { return buffer_; }
  Value* next_allocated() const { return next_allocated_; }
  void set_next_allocated(Value* value) { next_allocated_ = value; }

  // No use by a command after `command` in its block (uses by `command` do not count).
  bool IsLastUse(Command* command) const;
  // OR of the buffer usages of the commands reading this value.
  BufferUsage ComputeBufferUsage() const;

  bool is_constant() const {
    return buffer_ && AnyBitSet(buffer_->usage(), BufferUsage::kConstant);
  }
  bool is_constant_true() const;

  absl::Status ReadScalar(DataType type, void* out) const;
  template <typename T>
  absl::StatusOr<T> AsScalar() const;
  absl::StatusOr<ScalarValue> AsScalarValue() const;

  // Binds a new host constant buffer holding the bytes; the value is unchanged on failure.
  absl::Status MakeConstant(ScalarValue value);
  absl::Status MakeConstant(const ArrayValue& value);
  absl::Status MakeBuffer(std::shared_ptr<Buffer> buffer);

  // Both buffers exist and cover the same range of the same allocation.
  static bool AreBuffersIdentical(Value* a, Value* b);
  static bool AreBuffersIdentical(Buffer* a, Buffer* b);

  // "%v3.f32" or "%c0.i32".
  std::string DebugStringShort() const;
  std::string DebugString() const;
  void SerializeDebugJson(std::ostream& stream) const;

 private:
  int32_t ordinal_;
  TensorAttr attr_;
  Command* definition_ = nullptr;
  IntrusiveList<Use> uses_;
  std::shared_ptr<Buffer> buffer_;
  Value* next_allocated_ = nullptr;
};

template <>
absl::StatusOr<bool> Value::AsScalar<bool>() const;

// Element 0 of the buffer as a scalar of T's data type.
template <typename T>
absl::StatusOr<ScalarValue> ReadToScalarValue(Buffer* buffer);

}  // namespace quorrel::device::inference

#endif  // QUORREL_DEVICE_INFERENCE_IR_VALUE_H_
