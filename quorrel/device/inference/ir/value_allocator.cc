/*
 * Creates values in an arena, chains them newest first and shares equal constants. Both
 * AllocateConstant overloads look up a bucket by key, compare its candidates, and fall back to
 * Allocate plus MakeConstant. Reclaim walks the chain to destroy unreferenced values and empties
 * both constant maps, since their entries may point to destroyed values.
 */
#include "quorrel/device/inference/ir/value_allocator.h"

#include <cstring>
#include <string_view>
#include <utility>

#include "absl/hash/hash.h"
#include "absl/strings/str_cat.h"
#include "quorrel/device/inference/buffer.h"

namespace quorrel::device::inference {
namespace {

// Data type in bits 24 to 31, and bit 0 set for a non-zero quantization scale; the shape is left
// out, so callers still compare attributes.
uint64_t AttrBits(const TensorAttr& attr) {
  return (uint64_t{static_cast<uint8_t>(attr.data_type)} << 24) |
         (attr.qparams.scale != 0.0 ? 1u : 0u);
}

}  // namespace

uint64_t ValueAllocator::MakeScalarValueKey(const TensorAttr& attr, const ScalarValue& value) {
  uint32_t storage = 0;
  // The four bytes go into the key unhashed, so candidates under one key already agree on them and
  // only attributes need comparing.
  std::memcpy(&storage, value.value, sizeof(storage));
  return (uint64_t{storage} << 32) | AttrBits(attr);
}

uint64_t ValueAllocator::MakeArrayValueKey(const TensorAttr& attr, const ArrayValue& value) {
  const uint8_t* data = nullptr;
  size_t byte_length = 0;
  GetArrayValue(value, &data, &byte_length);
  // The element type and the elements' bytes.
  uint64_t hash = static_cast<uint64_t>(absl::Hash<std::pair<size_t, std::string_view>>()(
      {value.index(), std::string_view(reinterpret_cast<const char*>(data), byte_length)}));
  // Only 32 bits of the hash survive, so different arrays can share a key; AllocateConstant
  // compares the bytes.
  return ((hash & 0xffffffffu) << 32) | AttrBits(attr);
}

absl::StatusOr<Value*> ValueAllocator::Allocate(TensorAttr attr) {
  if (!attr.is_shape_complete()) {
    return absl::InvalidArgumentError(absl::StrCat("Value is unshaped: ", attr.DebugStringShort()));
  }
  Value* value = arena_->New<Value>(static_cast<int>(next_ordinal_++), attr);
  value->set_next_allocated(newest_);
  newest_ = value;
  return value;
}

absl::StatusOr<Value*> ValueAllocator::AllocateConstant(TensorAttr attr, ScalarValue scalar) {
  // This reference into the map stays valid until the push_back because Allocate and MakeConstant
  // insert nothing into it.
  std::vector<Value*>& candidates = scalar_constants_[MakeScalarValueKey(attr, scalar)];
  for (Value* candidate : candidates) {
    if (TensorAttr::Equal(candidate->attr(), attr)) return candidate;
  }
  absl::StatusOr<Value*> value = Allocate(attr);
  if (!value.ok()) return value.status();
  absl::Status status = (*value)->MakeConstant(scalar);
  if (!status.ok()) return status;
  candidates.push_back(*value);
  return *value;
}

absl::StatusOr<Value*> ValueAllocator::AllocateConstant(TensorAttr attr, const ArrayValue& array) {
  std::vector<Value*>& candidates = array_constants_[MakeArrayValueKey(attr, array)];
  const uint8_t* data = nullptr;
  size_t byte_length = 0;
  GetArrayValue(array, &data, &byte_length);
  for (Value* candidate : candidates) {
    if (!TensorAttr::Equal(candidate->attr(), attr)) continue;
    Buffer* buffer = candidate->buffer().get();
    // Equal lengths are required before the memcmp below, which would otherwise read past the
    // shorter side.
    if (!buffer || buffer->byte_length() != byte_length) continue;
    absl::StatusOr<MappedMemory<unsigned char>> mapped =
        buffer->MapMemory<unsigned char>(MemoryAccess::kRead, 0, kWholeBuffer);
    if (!mapped.ok()) return mapped.status();
    // An empty array may have a null data pointer, which must not reach memcmp.
    if (byte_length == 0 || std::memcmp(mapped->contents().data(), data, byte_length) == 0) {
      return candidate;
    }
  }
  absl::StatusOr<Value*> value = Allocate(attr);
  if (!value.ok()) return value.status();
  absl::Status status = (*value)->MakeConstant(array);
  if (!status.ok()) return status;
  candidates.push_back(*value);
  return *value;
}

// With values 2, 1, 0 on the chain and only 1 unreferenced, 2 is relinked to 0 and stays newest.
// Ordinals are not reused: next_ordinal_ keeps its count.
void ValueAllocator::Reclaim() {
  Value* kept = nullptr;  // newest kept value so far
  Value* newest_kept = nullptr;
  for (Value* value = newest_; value;) {
    // Read before Delete, since the link lives inside the value.
    Value* older = value->next_allocated();
    if (!value->definition() && value->uses().empty()) {
      arena_->Delete(value);
    } else {
      if (kept) {
        kept->set_next_allocated(value);
      } else {
        newest_kept = value;
      }
      kept = value;
    }
    value = older;
  }
  if (kept) kept->set_next_allocated(nullptr);
  newest_ = newest_kept;
  scalar_constants_.clear();
  array_constants_.clear();
}

}  // namespace quorrel::device::inference
