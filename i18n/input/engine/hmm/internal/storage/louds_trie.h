// The LOUDS trie of the input engine's n-gram models and its label arrays, read in place.
//
//   SimpleArray<T>   u64 byte length L, L bytes of little-endian T (8 or 16 bits), pad to 8
//   LoudsTrie<L>     the labels (a SimpleArray or a 32-bit FlatVector), then the tree as a
//                    BitVector with select-0 hints, each padded to 8
//
// Tree: nodes are numbered in level order with each node's children in ascending label
// order; the bits are "10" for the root and then, per node, a one for each child and a
// zero. The children of node n are the ones between the n-th and (n + 1)-th zero, and
// labels[n] is the label on the edge into node n (labels[0] is never read). K nodes give
// K ones and K + 1 zeros.
//
// Load checks the shape (the bits begin "10", end in a zero and hold one more zero than
// ones, one label per node), so that every child search stays inside the arrays.
// Read-only after Load; reads may run on any number of threads.
#ifndef LEXORA_I18N_INPUT_ENGINE_HMM_INTERNAL_STORAGE_LOUDS_TRIE_H_
#define LEXORA_I18N_INPUT_ENGINE_HMM_INTERNAL_STORAGE_LOUDS_TRIE_H_

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/logging.h"
#include "i18n/input/engine/hmm/internal/storage/bit_vector.h"
#include "i18n/input/engine/hmm/internal/storage/flat_vector.h"
#include "i18n/input/engine/hmm/internal/storage/storage_utils.h"
#include "i18n/input/engine/lib/buffer_utils.h"
#include "i18n/input/engine/lib/memory_chunk.h"
#include "i18n/input/engine/lib/storage_persister.h"

namespace z18a_vuvir::engine::hmm {

template <typename T>
class SimpleArray {
  static_assert(std::is_same_v<T, uint8_t> || std::is_same_v<T, uint16_t>);

 public:
  using Value = T;

  SimpleArray() = default;
  explicit SimpleArray(std::span<const T> values) { Build(values); }

  bool Build(std::span<const T> values) {
    MemoryChunk data;
    if (!values.empty()) {
      if (!data.Resize(values.size() * sizeof(T)) || data.GetBasePointer() == nullptr) {
        return false;
      }
      uint8_t* out = data.GetBasePointer();
      for (size_t i = 0; i < values.size(); ++i) {
        for (size_t b = 0; b < sizeof(T); ++b) out[i * sizeof(T) + b] = values[i] >> (8 * b);
      }
    }
    data_ = data;
    return true;
  }

  // The bytes used, or 0 (and an error line) when the chunk does not hold the array.
  size_t Load(const MemoryChunk& chunk) {
    size_t cursor = 0;
    MemoryChunk data;
    if (!buffer_utils::GetSubMemoryChunkWithLengthHeaderAligned(chunk, 8, &cursor, &data) ||
        data.GetSize() % sizeof(T) != 0) {
      LX_LOG(ERROR) << "Failed to read edge chunk.";
      return 0;
    }
    data_ = data;
    return cursor;
  }

  bool Persist(StoragePersisterInterface* persister) const {
    return buffer_utils::PersistMemoryChunkWith8BytesLengthHeaderAligned(data_, 8, persister);
  }
  size_t GetSerializedSizeInBytes() const {
    const size_t n = static_cast<size_t>(data_.GetSize());
    return 8 + n + buffer_utils::PaddingOf(n, 8);
  }

  size_t size() const { return static_cast<size_t>(data_.GetSize()) / sizeof(T); }
  // REQUIRES: i < size().
  T at(size_t i) const {
    const uint8_t* p = data_.GetConstBasePointer() + i * sizeof(T);
    if constexpr (sizeof(T) == 1) {
      return *p;
    } else {
      return static_cast<T>(p[0] | p[1] << 8);
    }
  }

 private:
  MemoryChunk data_;
};

template <typename Labels>
class LoudsTrie {
 public:
  using Label = std::remove_cvref_t<decltype(std::declval<const Labels&>().at(0))>;

  LoudsTrie() = default;

  // Builds from the level-order tree bits and the labels (one per node, labels[0] unused).
  bool Build(const std::vector<bool>& bits, std::span<const Label> labels) {
    BitVector tree;
    for (bool bit : bits) tree.push_back(bit);
    if (!tree.build(true, false) || !labels_.Build(labels)) return false;
    // The built vector is read through its image, like a loaded one.
    MemoryChunk image;
    MemoryChunkStoragePersister sink(&image);
    if (!tree.Persist(&sink) || bits_.Load(image) == 0) return false;
    return Check();
  }

  // The bytes used, or 0 (with an error line) when a part does not load or the tree and
  // labels do not agree.
  size_t Load(const MemoryChunk& chunk) {
    size_t cursor = 0;
    if (storage_utils::LoadModelFromMemoryChunkAligned(chunk, 8, &cursor, &labels_) == 0) {
      LX_LOG(ERROR) << "Failed to read edge values.";
      return 0;
    }
    if (storage_utils::LoadModelFromMemoryChunkAligned(chunk, 8, &cursor, &bits_) == 0 ||
        !Check()) {
      LX_LOG(ERROR) << "Failed to load bit vector.";
      return 0;
    }
    return cursor;
  }

  bool Persist(StoragePersisterInterface* persister) const {
    return storage_utils::PersistModelAligned(labels_, 8, persister) &&
           storage_utils::PersistModelAligned(bits_, 8, persister);
  }
  size_t GetSerializedSizeInBytes() const {
    return labels_.GetSerializedSizeInBytes() + bits_.GetSerializedSizeInBytes();
  }

  size_t num_nodes() const { return num_nodes_; }
  // REQUIRES: node < num_nodes().
  Label label(size_t node) const { return labels_.at(node); }

  // The child of `node` with `label` (the first one, should siblings share a label), or
  // -1. Any node id is accepted.
  int64_t FindChildNode(int64_t node, Label label) const {
    if (node < 0 || static_cast<size_t>(node) >= num_nodes_) return -1;
    const auto n = static_cast<size_t>(node);
    const int64_t last = static_cast<int64_t>(bits_.select0(n + 1)) - node - 2;
    const int64_t first = static_cast<int64_t>(bits_.select0(n)) - node;
    if (last < first || labels_.at(static_cast<size_t>(last)) < label) return -1;
    size_t lo = static_cast<size_t>(first);
    size_t hi = static_cast<size_t>(last) + 1;
    while (lo < hi) {
      const size_t mid = lo + (hi - lo) / 2;
      if (labels_.at(mid) < label) {
        lo = mid + 1;
      } else {
        hi = mid;
      }
    }
    return labels_.at(lo) == label ? static_cast<int64_t>(lo) : -1;
  }

  // The children of `node` are first, ..., first + count - 1. REQUIRES: node < num_nodes().
  void Children(size_t node, size_t* first, size_t* count) const {
    const size_t begin = bits_.select0(node);
    *first = begin - node;
    *count = bits_.select0(node + 1) - begin - 1;
  }

 private:
  bool Check() {
    num_nodes_ = 0;
    const size_t size = bits_.size();
    const size_t ones = bits_.num_1s();
    if (size < 2 || bits_.num_0s() != ones + 1 || !bits_[0] || bits_[1] || bits_[size - 1] ||
        labels_.size() != ones) {
      return false;
    }
    num_nodes_ = ones;
    return true;
  }

  Labels labels_;
  BitVector bits_;
  size_t num_nodes_ = 0;
};

}  // namespace z18a_vuvir::engine::hmm

#endif  // LEXORA_I18N_INPUT_ENGINE_HMM_INTERNAL_STORAGE_LOUDS_TRIE_H_
