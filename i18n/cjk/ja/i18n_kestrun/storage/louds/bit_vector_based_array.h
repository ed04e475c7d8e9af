// An array of variable-length records read in place from its image:
//
//   uint32 length-bit bytes, uint32 base length, uint32 step length, uint32 0 (reserved),
//   then the length bits (per record a 0 bit and k 1 bits), then the records; record i
//   has base + step * k bytes. All little-endian.
//
// The image must outlive the array; immutable after Open.
#ifndef LEXORA_I18N_CJK_JA_I18N_KESTRUN_STORAGE_LOUDS_BIT_VECTOR_BASED_ARRAY_H_
#define LEXORA_I18N_CJK_JA_I18N_KESTRUN_STORAGE_LOUDS_BIT_VECTOR_BASED_ARRAY_H_

#include <cstddef>
#include <cstdint>

#include "i18n/cjk/ja/i18n_kestrun/storage/louds/simple_succinct_bit_vector_index.h"

namespace i18n_kestrun::storage::louds {

class BitVectorBasedArray {
 public:
  BitVectorBasedArray() = default;
  BitVectorBasedArray(const BitVectorBasedArray&) = delete;
  BitVectorBasedArray& operator=(const BitVectorBasedArray&) = delete;

  // Logs the failed condition and returns false for a bad header or a bit array that does
  // not fit in `image_size`.
  bool Open(const uint8_t* image, size_t image_size);
  void Close();

  // Record `index` and its size; null (length 0) when the index or the record lies
  // outside the image.
  const char* Get(int index, int* length) const;

 private:
  SimpleSuccinctBitVectorIndex index_;
  int64_t base_length_ = 0;
  int64_t step_length_ = 0;
  const char* data_ = nullptr;
  size_t data_size_ = 0;
};

}  // namespace i18n_kestrun::storage::louds

#endif  // LEXORA_I18N_CJK_JA_I18N_KESTRUN_STORAGE_LOUDS_BIT_VECTOR_BASED_ARRAY_H_
