// Makes the values of one command encoder: numbers them in creation order, places them in
// the encoder's arena, and shares constants so that asking twice for the same constant
// with the same attribute gives the same value.
//
// Thread safety: none; an allocator belongs to one encoder.
#ifndef QUORREL_DEVICE_INFERENCE_IR_VALUE_ALLOCATOR_H_
#define QUORREL_DEVICE_INFERENCE_IR_VALUE_ALLOCATOR_H_

#include <cstdint>
#include <vector>

#include "absl/container/flat_hash_map.h"
#include "absl/status/statusor.h"
#include "base/arena.h"
#include "quorrel/device/inference/ir/value.h"

namespace quorrel::device::inference {

class ValueAllocator {
 public:
  explicit ValueAllocator(lexora::Arena* arena) : arena_(arena) {}
  ValueAllocator(const ValueAllocator&) = delete;
  ValueAllocator& operator=(const ValueAllocator&) = delete;
  ~ValueAllocator() { Reclaim(); }

  // InvalidArgument for a shape with an unknown dimension (no ordinal is used then).
  absl::StatusOr<Value*> Allocate(TensorAttr attr);
  absl::StatusOr<Value*> AllocateConstant(TensorAttr attr, ScalarValue value);
  absl::StatusOr<Value*> AllocateConstant(TensorAttr attr, const ArrayValue& value);

  // Keys only spread the candidates; equality of attribute and bytes decides.
  static uint64_t MakeScalarValueKey(const TensorAttr& attr, const ScalarValue& value);
  static uint64_t MakeArrayValueKey(const TensorAttr& attr, const ArrayValue& value);

  // Destroys every value without definition and uses; forgets all constants.
  void Reclaim();

  uint32_t next_ordinal() const { return next_ordinal_; }

 private:
  lexora::Arena* arena_;
  uint32_t next_ordinal_ = 0;
  Value* newest_ = nullptr;
  absl::flat_hash_map<uint64_t, std::vector<Value*>> scalar_constants_;
  absl::flat_hash_map<uint64_t, std::vector<Value*>> array_constants_;
};

}  // namespace quorrel::device::inference

#endif  // QUORREL_DEVICE_INFERENCE_IR_VALUE_ALLOCATOR_H_
