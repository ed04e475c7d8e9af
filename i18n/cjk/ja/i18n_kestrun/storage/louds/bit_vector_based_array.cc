/*
 * Finds variable-length records without a table of offsets: a record's place and size follow from
 * counting the 0 and 1 bits of the index. Open checks the header and points into the caller's
 * image; Get then does the arithmetic for one record.
 */
#include "i18n/cjk/ja/i18n_kestrun/storage/louds/bit_vector_based_array.h"

#include "base/logging.h"
#include "i18n/cjk/ja/i18n_kestrun/storage/louds/little_endian.h"

namespace i18n_kestrun::storage::louds {
bool BitVectorBasedArray::Open(const uint8_t* image, size_t image_size) {
  Close();
  if (image == nullptr || image_size < 16) {
    LX_LOG(ERROR) << "Check failed: image_size >= 16";
    return false;
  }
  if (ReadInt32(image + 12) != 0) {
    LX_LOG(ERROR) << "Check failed: ReadInt32(image + 12) == 0";
    return false;
  }
  const int32_t index_length = ReadInt32(image);
  const int32_t base_length = ReadInt32(image + 4);
  const int32_t step_length = ReadInt32(image + 8);
  if (index_length < 0 || static_cast<size_t>(index_length) > image_size - 16 ||
      base_length < 0 || step_length < 0) {
    LX_LOG(ERROR) << "Check failed: 16 + index_length <= image_size";
    return false;
  }
  if (!index_.Init(image + 16, index_length, 1024, 0)) return false;
  // The fields are set once the index is accepted, so after a failed Open data_ is still null and
  // Get returns null.
  base_length_ = base_length;
  step_length_ = step_length;
  data_ = reinterpret_cast<const char*>(image + 16 + index_length);
  data_size_ = image_size - 16 - static_cast<size_t>(index_length);
  return true;
}

void BitVectorBasedArray::Close() {
  index_.Reset();
  base_length_ = 0;
  step_length_ = 0;
  data_ = nullptr;
  data_size_ = 0;
}

const char* BitVectorBasedArray::Get(int index, int* length) const {
  *length = 0;
  // Padding 0 bits count here too, so an index just past the last record can pass this test; the
  // check against data_size_ below catches it.
  if (data_ == nullptr || index < 0 || index >= index_.GetNum0Bits()) return nullptr;
  const int zero = index_.Select0(index + 1);
  int k = 0;
  for (int bit = zero + 1; bit < index_.bits() && index_.Get(bit); ++bit) ++k;
  const int64_t record_length = base_length_ + step_length_ * k;
  // Each earlier record adds one base, and each 1 bit before this record's 0 bit adds one step.
  // With base 1, step 2 and bits 0 01 0 011, record 3 has its 0 at bit 4 with one 1 before it:
  // offset 3 + 2 = 5, length 1 + 2 * 2 = 5.
  const int64_t offset = base_length_ * index + step_length_ * index_.Rank1(zero);
  if (offset + record_length > static_cast<int64_t>(data_size_)) {
    LX_LOG(ERROR) << "Record " << index << " (" << record_length << " bytes at " << offset
                  << ") lies past the end of its array of " << data_size_ << " bytes";
    return nullptr;
  }
  *length = static_cast<int>(record_length);
  return data_ + offset;
}

}  // namespace i18n_kestrun::storage::louds
