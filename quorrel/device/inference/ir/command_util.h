// Helpers shared by the command classes. Internal to ir/; do not depend on it elsewhere.
#ifndef QUORREL_DEVICE_INFERENCE_IR_COMMAND_UTIL_H_
#define QUORREL_DEVICE_INFERENCE_IR_COMMAND_UTIL_H_

#include <cstdint>
#include <vector>

#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "absl/strings/str_cat.h"
#include "base/status.h"
#include "quorrel/device/inference/data_type.h"
#include "quorrel/device/inference/device_queue.h"
#include "quorrel/device/inference/ir/value.h"

namespace quorrel::device::inference::command_internal {

// The value's buffer; evaluating before allocation bound one is a caller error, not a
// crash.
inline absl::StatusOr<Buffer*> BufferOf(const Value* value) {
  if (value == nullptr || value->buffer() == nullptr) {
    return absl::FailedPreconditionError(absl::StrCat(
        "Value has no buffer assigned: ", value ? value->DebugStringShort() : "null"));
  }
  return value->buffer().get();
}

// Bytes of one element times the element count; 0 for types without a size.
inline uint64_t ByteSize(const TensorAttr& attr) {
  if (!IsValidDataType(attr.data_type)) return 0;
  const int32_t count = attr.shape.element_count();
  return count > 0 ? static_cast<uint64_t>(count) * DataTypeSize(attr.data_type) : 0;
}

// Product of dims[begin, end) (1 when empty).
inline uint64_t Product(const Shape& shape, int begin, int end) {
  uint64_t product = 1;
  for (int i = begin; i < end; ++i) product *= static_cast<uint64_t>(shape[i] > 0 ? shape[i] : 0);
  return product;
}

// Index values are int32 elements; the reader relies on that.
inline absl::Status CheckIndexType(const Value* indices) {
  if (indices->data_type() != DataType::kInt32) {
    return absl::InvalidArgumentError(
        absl::StrCat("Indices must be int32: ", indices->DebugString()));
  }
  return absl::OkStatus();
}

// Reads the int32 indices of a constant index value and checks 0 <= index < extent.
inline absl::StatusOr<std::vector<int32_t>> ReadIndices(const Value* indices, uint64_t count,
                                                        int32_t extent, const char* what,
                                                        int axis, const Value* subject) {
  LX_ASSIGN_OR_RETURN(Buffer * buffer, BufferOf(indices));
  std::vector<int32_t> values(count);
  LX_RETURN_IF_ERROR(buffer->ReadData(0, values.data(), count * sizeof(int32_t)));
  for (int32_t index : values) {
    if (index < 0 || index >= extent) {
      return absl::InvalidArgumentError(absl::StrCat(what, " index ", index,
                                                     " out of bounds of axis ", axis, " of ",
                                                     subject->DebugStringShort(), " ",
                                                     subject->attr().shape.DebugString()));
    }
  }
  return values;
}

// One copy of the whole input buffer into the output buffer: the evaluation of every
// command that only gives the same bytes another view.
inline absl::Status CopyWhole(DeviceQueue* queue, const Value* input, const Value* output) {
  LX_ASSIGN_OR_RETURN(Buffer * source, BufferOf(input));
  LX_ASSIGN_OR_RETURN(Buffer * target, BufferOf(output));
  return queue->CopyBuffer(source, 0, target, 0, source->byte_length());
}

}  // namespace quorrel::device::inference::command_internal

#endif  // QUORREL_DEVICE_INFERENCE_IR_COMMAND_UTIL_H_
