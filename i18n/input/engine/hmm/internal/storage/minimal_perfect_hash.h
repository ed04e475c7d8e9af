// A minimal perfect hash over a fixed key set: each key of the set gets a dense id in
// 0 .. Size() - 1. A key is an edge between vertices p < n and q >= n of a 2n-vertex
// graph; the vertex bit vector g picks one end, and the id is the rank of that end among
// the used vertices u. Keys outside the set get an id without meaning: callers check
// membership first.
//
// Image: u64 seed, u32 bucket count n, 4 zero bytes, then g and u as length-prefixed bit
// vector images, each padded to 8. Read in place; not thread-safe to load while read.
#ifndef LEXORA_I18N_INPUT_ENGINE_HMM_INTERNAL_STORAGE_MINIMAL_PERFECT_HASH_H_
#define LEXORA_I18N_INPUT_ENGINE_HMM_INTERNAL_STORAGE_MINIMAL_PERFECT_HASH_H_

#include <cstddef>
#include <cstdint>
#include <memory>

#include "i18n/input/engine/hmm/internal/storage/bit_vector.h"
#include "i18n/input/engine/lib/memory_chunk.h"
#include "i18n/input/engine/lib/storage_persister.h"

namespace z18a_vuvir::engine::hmm {

class MinimalPerfectHash {
 public:
  MinimalPerfectHash() = default;
  // Loaded from parts, owning both bit vectors; unloaded when they do not fit n.
  MinimalPerfectHash(uint64_t seed, uint32_t bucket_count, std::unique_ptr<BitVector> g,
                     std::unique_ptr<BitVector> u);

  // The bytes used, or 0. Refuses bit vectors of fewer than 2n bits and a bucket count of
  // 0 with keys present, so a lookup never divides by zero or reads past a vector.
  size_t Load(const MemoryChunk& chunk);
  bool Persist(StoragePersisterInterface* persister) const;
  size_t GetSerializedSizeInBytes() const;
  // Keys of the set: the set bits of u.
  size_t Size() const;
  // 0 when not loaded or when the set is empty.
  uint32_t GetMinimalPerfectHash(const char* key, size_t length) const;

  bool loaded() const { return loaded_; }

 private:
  static bool Fits(uint32_t bucket_count, const BitVector& g, const BitVector& u);

  bool loaded_ = false;
  uint64_t seed_ = 0;
  uint32_t bucket_count_ = 0;
  std::unique_ptr<BitVector> g_;
  std::unique_ptr<BitVector> u_;
};

}  // namespace z18a_vuvir::engine::hmm

#endif  // LEXORA_I18N_INPUT_ENGINE_HMM_INTERNAL_STORAGE_MINIMAL_PERFECT_HASH_H_
