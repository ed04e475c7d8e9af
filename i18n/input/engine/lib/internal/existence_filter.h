// A Bloom filter over 64-bit keys: a key is present when all its probed bits are set.
// The probes of key h are bit h mod num_bits, then the same after each of num_hashes - 1
// right rotations of h by 8 bits; bit i is bit (i mod 8) of byte i / 8.
//
// Image (little-endian, 8-aligned):
//
//   u64    num_hashes (only the low 32 bits are read)
//   u64    num_bits
//   u64 L  then L bytes of bits, zero-padded to a multiple of 8
//
// A filter with num_hashes below 1 reports every key present; one without bits (and at
// least one hash) reports none. Copies share the bits until one of them inserts.
//
// Thread safety: concurrent Exists calls are safe; Insert and the initializers are not.
#ifndef LEXORA_I18N_INPUT_ENGINE_LIB_INTERNAL_EXISTENCE_FILTER_H_
#define LEXORA_I18N_INPUT_ENGINE_LIB_INTERNAL_EXISTENCE_FILTER_H_

#include <cstddef>
#include <cstdint>

#include "i18n/input/engine/lib/memory_chunk.h"
#include "i18n/input/engine/lib/storage_persister.h"

namespace z18a_vuvir::engine {

class ExistenceFilter {
 public:
  // The most probes per key a stored filter may ask for.
  static constexpr uint32_t kMaxHashes = 64;

  ExistenceFilter() = default;
  ExistenceFilter(const ExistenceFilter& other) = default;
  ExistenceFilter& operator=(const ExistenceFilter& other) = default;

  // num_hashes probes over num_bytes zero bytes. False, with the filter unchanged, when
  // the bytes cannot be had.
  bool Initialize(int num_hashes, size_t num_bytes);
  // The probe count k of 1 to 7 and the byte size that hold expected_count keys at the
  // false-positive rate with the fewest bits, the size moved off multiples of 3, 5 and 17
  // and off powers of two. False, with the filter unchanged, for a negative count, a rate
  // outside (0, 1) or a size that cannot be had.
  bool InitializeWithOptimalParameters(int expected_count, double false_positive_rate);

  void Insert(uint64_t key);
  bool Exists(uint64_t key) const;

  // Reads an image from the start of the chunk, sharing its bytes. Returns the bytes used,
  // or 0 (filter unchanged, one error line) for a truncated image, more than kMaxHashes
  // probes, or num_bits beyond the stored bits.
  size_t Load(const MemoryChunk& chunk);
  bool Persist(StoragePersisterInterface* persister) const;
  size_t GetSerializedSizeInBytes() const;

  bool initialized() const { return initialized_; }
  int num_hashes() const { return num_hashes_; }
  uint64_t num_bits() const { return num_bits_; }

 private:
  bool initialized_ = false;
  int32_t num_hashes_ = 0;
  uint64_t num_bits_ = 0;
  MemoryChunk bits_;
};

}  // namespace z18a_vuvir::engine

#endif  // LEXORA_I18N_INPUT_ENGINE_LIB_INTERNAL_EXISTENCE_FILTER_H_
