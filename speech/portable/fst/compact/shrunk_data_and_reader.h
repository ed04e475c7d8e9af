// One bit-packed integer array (see util/coding/shrunk_array.h) with the memory that holds
// it, built from 64-bit values and framed inside transducer streams (little-endian):
//
//   current: u32 magic 0x7eaf929d, u32 version 1, u64 byte size, u64 header word 0,
//            u64 header word 1, zero bytes to a multiple of 16 of the stream position,
//            the data words;
//   legacy:  [pad to 16], u64 byte size, [pad to 16], u64 header word 0, u64 header
//            word 1, [pad to 16], the data words; the padding only when read aligned.
//
// Copies share the data words and each has a reader of its own, so copies may be queried
// in parallel; one object serves one thread at a time (its reader keeps a cursor).
#ifndef LEXORA_SPEECH_PORTABLE_FST_COMPACT_SHRUNK_DATA_AND_READER_H_
#define LEXORA_SPEECH_PORTABLE_FST_COMPACT_SHRUNK_DATA_AND_READER_H_

#include <cstddef>
#include <cstdint>
#include <istream>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "util/coding/shrunk_array.h"

namespace fst {
class MappedFile;
}  // namespace fst

namespace nlp_fst {
using namespace fst;

class ShrunkDataAndReader {
 public:
  static constexpr uint32_t kMagic = 0x7eaf929d;
  static constexpr uint32_t kVersion = 1;

  // No array: header 0, 0, no words, no reader.
  ShrunkDataAndReader();
  // Encodes `values` with the encoder's `complexity` (1 ... 3).
  ShrunkDataAndReader(const std::vector<uint64_t>& values, int complexity);

  ShrunkDataAndReader(const ShrunkDataAndReader& other);
  ShrunkDataAndReader& operator=(const ShrunkDataAndReader& other);
  ShrunkDataAndReader(ShrunkDataAndReader&& other) noexcept;
  ShrunkDataAndReader& operator=(ShrunkDataAndReader&& other) noexcept;
  ~ShrunkDataAndReader();

  // Element i; moves the reader's cursor. 0 when the object holds no array.
  uint64_t Get(size_t i) const { return reader_ ? reader_->Get(i) : 0; }

  // Elements begin .. begin + count - 1 into `out`, as ShrunkArray's GetBatch; zeros when
  // the object holds no array. Leaves the cursor alone.
  void GetBatch(size_t begin, size_t count, uint64_t* out) const {
    if (reader_) {
      reader_->GetBatch(begin, count, out);
    } else {
      for (size_t k = 0; k < count; ++k) out[k] = 0;
    }
  }
  // The same, carrying a run of batches on through `cursor` (see ShrunkArray's GetBatch).
  void GetBatch(size_t begin, size_t count, uint64_t* out,
                ShrunkArray::BatchCursor* cursor) const {
    if (reader_) {
      reader_->GetBatch(begin, count, out, cursor);
    } else {
      for (size_t k = 0; k < count; ++k) out[k] = 0;
    }
  }
  // The same values handed to sink(k, value), k = 0 .. count - 1 (see ShrunkArray's
  // ForBatch).
  template <typename Sink>
  void ForBatch(size_t begin, size_t count, Sink&& sink, ShrunkArray::BatchCursor* cursor) const {
    if (reader_) {
      reader_->ForBatch(begin, count, sink, cursor);
    } else {
      for (size_t k = 0; k < count; ++k) sink(k, 0);
    }
  }
  // Whether reads of elements 0 .. n-1 give the same values wherever they start.
  bool DirectoryAgrees(size_t n) const { return !reader_ || reader_->DirectoryAgrees(n); }

  // Whether elements 0 .. n-1 lie inside the held words.
  bool Covers(size_t n) const { return n == 0 || (reader_ && reader_->Covers(n)); }

  // Null when the object holds no array.
  const ShrunkArray::Reader* reader() const { return reader_.get(); }
  const uint64_t* header() const { return header_; }
  size_t num_words() const { return num_words_; }

  // The current layout; false (with an error line) when alignment or writing failed.
  bool Write(std::ostream& strm) const;

  // Reads either layout: the current one when the stream starts with its magic, else the
  // legacy one, padded when `align` is set. With `memorymap` the data words are mapped
  // from the file `source` names when possible. An empty optional (with an error line
  // naming `source`) on a wrong version, a short stream or a header that addresses bits
  // outside the data.
  static std::optional<ShrunkDataAndReader> Read(std::istream& strm, bool memorymap,
                                                 const std::string& source, bool align);

  static const std::string& Type();

 private:
  void BindReader();

  uint64_t header_[2] = {0, 0};
  const uint64_t* data_ = nullptr;
  size_t num_words_ = 0;
  std::unique_ptr<ShrunkArray::Reader> reader_;
  std::shared_ptr<MappedFile> storage_;
};

}  // namespace nlp_fst

#endif  // LEXORA_SPEECH_PORTABLE_FST_COMPACT_SHRUNK_DATA_AND_READER_H_
