// A rank/select bit vector in the image layout of marisa-trie 0.2.6, which the minimal
// perfect hash and the static dictionaries keep their bit arrays in. Its stored form is a
// length-prefixed chunk: u64 length L, the L-byte image, zero padding to 8.
//
// Bits are pushed, then `build` writes the image with its rank entries (and the select
// hints asked for); a loaded vector is checked in full and then read in place, so a
// damaged image is a failed load rather than a read outside it. Queries are valid after
// `build` or a successful `Load`.
#ifndef LEXORA_I18N_INPUT_ENGINE_HMM_INTERNAL_STORAGE_BIT_VECTOR_H_
#define LEXORA_I18N_INPUT_ENGINE_HMM_INTERNAL_STORAGE_BIT_VECTOR_H_

#include <cstddef>
#include <cstdint>
#include <vector>

#include "i18n/input/engine/lib/memory_chunk.h"
#include "i18n/input/engine/lib/storage_persister.h"
#include "util/marisa_image/bit_vector_image.h"

namespace z18a_vuvir::engine {

class BitVector {
 public:
  BitVector() = default;

  // Building: push the bits, then build. Building again starts from the pushed bits.
  void push_back(bool bit);
  // False when the vector has 2^32 bits or more, which the image cannot count.
  bool build(bool enables_select0, bool enables_select1);
  // Drops the bits and the image.
  void clear();

  bool operator[](size_t i) const { return view_.Get(i); }
  size_t rank0(size_t i) const { return view_.Rank0(i); }
  size_t rank1(size_t i) const { return view_.Rank1(i); }
  size_t select0(size_t i) const { return view_.Select0(i); }
  size_t select1(size_t i) const { return view_.Select1(i); }
  size_t size() const { return view_.size(); }
  size_t num_0s() const { return view_.num_0s(); }
  size_t num_1s() const { return view_.num_1s(); }
  bool empty() const { return view_.size() == 0; }

  // Reads a length-prefixed image at offset 0 of the chunk and maps the vector onto it in
  // place; the bytes used, or 0 (the vector unchanged) when the image is short, damaged or
  // has no rank entries.
  size_t Load(const MemoryChunk& chunk);
  // Writes the image as a length-prefixed chunk; false when there is no image yet.
  bool Persist(StoragePersisterInterface* persister) const;
  // Image size rounded up to 8, plus 8; 8 without an image.
  size_t GetSerializedSizeInBytes() const;
  // A copy of the image bytes in `chunk` (resized to them); emptied without an image.
  void WriteToMemoryChunk(MemoryChunk* chunk) const;

 private:
  std::vector<uint64_t> pushed_units_;
  size_t pushed_size_ = 0;
  MemoryChunk image_;
  lexora::marisa_image::RankSelectView view_;
};

}  // namespace z18a_vuvir::engine

#endif  // LEXORA_I18N_INPUT_ENGINE_HMM_INTERNAL_STORAGE_BIT_VECTOR_H_
