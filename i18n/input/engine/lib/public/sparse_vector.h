// Fixed-size elements at a sparse set of integer positions: a rank/select bit vector marks
// the positions that hold one, and the elements lie packed in position order, so the
// element at position i starts at rank1(i) × element size. Two element types:
// `uint16_t` (2 bytes, little-endian) and `MemoryChunk` (the common size of all chunks).
//
// Stored form, from the vector's start: the presence bit vector as a length-prefixed chunk
// (zero-padded to 8), the data as a length-prefixed chunk, then the element size as a u32
// with no padding after it, so the stored size is not a multiple of 8.
#ifndef LEXORA_I18N_INPUT_ENGINE_LIB_PUBLIC_SPARSE_VECTOR_H_
#define LEXORA_I18N_INPUT_ENGINE_LIB_PUBLIC_SPARSE_VECTOR_H_

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/logging.h"
#include "i18n/input/engine/hmm/internal/storage/bit_vector.h"
#include "i18n/input/engine/lib/buffer_utils.h"
#include "i18n/input/engine/lib/memory_chunk.h"
#include "i18n/input/engine/lib/storage_persister.h"

namespace z18a_vuvir::engine {

template <typename T>
class SparseVector {
  static_assert(std::is_same_v<T, uint16_t> || std::is_same_v<T, MemoryChunk>,
                "SparseVector holds uint16_t or MemoryChunk elements");

 public:
  SparseVector() = default;
  // From parts; the vector is loaded.
  SparseVector(uint32_t element_size, std::unique_ptr<BitVector> presence, MemoryChunk data)
      : loaded_(presence != nullptr),
        element_size_(element_size),
        presence_(std::move(presence)),
        data_(std::move(data)) {}

  // A new vector of the (position, element) pairs, whose positions must be distinct; null
  // when they are not, or when chunk elements differ in size.
  static std::unique_ptr<SparseVector> Build(const std::vector<std::pair<uint64_t, T>>& pairs);

  // The bytes used from the chunk's start, or 0 (the vector not loaded).
  size_t Load(const MemoryChunk& chunk);
  bool Persist(StoragePersisterInterface* persister) const;
  size_t GetSerializedSizeInBytes() const;

  bool loaded() const { return loaded_; }
  uint32_t element_size() const { return element_size_; }
  // Positions covered by the presence bits (one past the last element's).
  size_t size() const { return loaded_ ? presence_->size() : 0; }
  size_t num_elements() const { return loaded_ ? presence_->num_1s() : 0; }
  bool Contains(uint64_t position) const {
    return loaded_ && position < presence_->size() && (*presence_)[position];
  }
  // The element at the position; false when none is there. A chunk element shares the
  // vector's bytes.
  bool Get(uint64_t position, T* out) const;

  const BitVector* presence() const { return presence_.get(); }
  const MemoryChunk& data() const { return data_; }

 private:
  bool loaded_ = false;
  uint32_t element_size_ = 0;
  std::unique_ptr<BitVector> presence_;
  MemoryChunk data_;
};

template <typename T>
std::unique_ptr<SparseVector<T>> SparseVector<T>::Build(
    const std::vector<std::pair<uint64_t, T>>& pairs) {
  std::vector<std::pair<uint64_t, const T*>> sorted;
  sorted.reserve(pairs.size());
  for (const auto& [position, element] : pairs) sorted.emplace_back(position, &element);
  std::sort(sorted.begin(), sorted.end(),
            [](const auto& a, const auto& b) { return a.first < b.first; });
  for (size_t i = 1; i < sorted.size(); ++i) {
    if (sorted[i].first == sorted[i - 1].first) return nullptr;
  }
  uint32_t element_size = 2;
  if constexpr (std::is_same_v<T, MemoryChunk>) {
    element_size = sorted.empty() ? 0 : static_cast<uint32_t>(pairs.front().second.GetSize());
    for (const auto& pair : sorted) {
      if (pair.second->GetSize() != element_size) {
        LX_LOG(ERROR) << "The size of all memory chunk objects must be identical";
        return nullptr;
      }
    }
  }
  auto presence = std::make_unique<BitVector>();
  uint64_t next = 0;
  for (const auto& pair : sorted) {
    for (; next < pair.first; ++next) presence->push_back(false);
    presence->push_back(true);
    ++next;
  }
  if (!presence->build(false, false)) return nullptr;
  MemoryChunk data;
  if (!sorted.empty() && !data.Resize(uint64_t{element_size} * sorted.size())) return nullptr;
  // Elements of no bytes (payloads all empty) leave the data empty and unallocated.
  for (size_t i = 0; element_size > 0 && i < sorted.size(); ++i) {
    uint8_t* at = data.GetBasePointer() + i * element_size;
    if constexpr (std::is_same_v<T, MemoryChunk>) {
      std::memcpy(at, sorted[i].second->GetConstBasePointer(), element_size);
    } else {
      at[0] = static_cast<uint8_t>(*sorted[i].second);
      at[1] = static_cast<uint8_t>(*sorted[i].second >> 8);
    }
  }
  return std::make_unique<SparseVector>(element_size, std::move(presence), std::move(data));
}

template <typename T>
size_t SparseVector<T>::Load(const MemoryChunk& chunk) {
  loaded_ = false;
  auto presence = std::make_unique<BitVector>();
  const size_t used = presence->Load(chunk);
  if (used == 0) return 0;
  size_t cursor = used;
  MemoryChunk data;
  if (!buffer_utils::GetSubMemoryChunkWithLengthHeaderAligned(chunk, 8, &cursor, &data)) return 0;
  uint32_t element_size = 0;
  if (!buffer_utils::ReadFromPtr(chunk.GetConstBasePointer(), chunk.GetSize(), 4, &cursor,
                                 &element_size)) {
    return 0;
  }
  // Every element must lie inside the data, and a uint16_t vector holds 2-byte elements.
  if ((std::is_same_v<T, uint16_t> && element_size != 2) ||
      data.GetSize() != uint64_t{element_size} * presence->num_1s()) {
    return 0;
  }
  element_size_ = element_size;
  presence_ = std::move(presence);
  data_ = std::move(data);
  loaded_ = true;
  return cursor;
}

template <typename T>
bool SparseVector<T>::Persist(StoragePersisterInterface* persister) const {
  if (!loaded_ || persister == nullptr) return false;
  return presence_->Persist(persister) &&
         buffer_utils::PersistMemoryChunkWith8BytesLengthHeaderAligned(data_, 8, persister) &&
         persister->Append(&element_size_, 4);
}

template <typename T>
size_t SparseVector<T>::GetSerializedSizeInBytes() const {
  if (!loaded_) return 0;
  const size_t n = static_cast<size_t>(data_.GetSize());
  return presence_->GetSerializedSizeInBytes() + 8 + n + buffer_utils::PaddingOf(n, 8) + 4;
}

template <typename T>
bool SparseVector<T>::Get(uint64_t position, T* out) const {
  if (out == nullptr || !Contains(position)) return false;
  const uint64_t offset = uint64_t{element_size_} * presence_->rank1(position);
  if constexpr (std::is_same_v<T, MemoryChunk>) {
    return data_.GetSubChunk(offset, element_size_, out);
  } else {
    const uint8_t* at = data_.GetConstBasePointer() + offset;
    *out = static_cast<uint16_t>(at[0] | (at[1] << 8));
    return true;
  }
}

}  // namespace z18a_vuvir::engine

#endif  // LEXORA_I18N_INPUT_ENGINE_LIB_PUBLIC_SPARSE_VECTOR_H_
