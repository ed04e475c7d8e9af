/*
 * Builds, copies, saves and loads one bit-packed integer array. The reader works on raw pointers
 * to the words held by storage_ and to the header words inside the object itself, so an object
 * that takes over an array must bind a reader to its own header. Loading tells the two layouts
 * apart by the first four bytes. Both branches then meet at the same size check, region read and
 * layout check, and a reader is bound only once these have passed.
 */
#include "speech/portable/fst/compact/shrunk_data_and_reader.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <utility>

#include <fst/mapped-file.h>

#include "absl/status/status.h"
#include "base/logging.h"
#include "util/coding/stream_io.h"

namespace nlp_fst {
namespace {

using coding_stream::ReadLittle;
using coding_stream::WriteLittle;

constexpr char kReadAlignmentFailed[] = "ShrunkDataAndReader::Read: Alignment failed: ";
constexpr char kReadFailed[] = "ShrunkDataAndReader::Read: Read failed: ";

// Reads a legacy stream whose first four bytes were already taken while looking for the
// magic: they are handed out again first, so that no putback of the stream is needed.
class CarriedInput {
 public:
  CarriedInput(std::istream& strm, const char* carried, int count) : strm_(strm) {
    std::memcpy(carried_, carried, count);
    count_ = count;
  }

  // Drains the carried bytes before touching the stream: an 8-byte read straight after
  // construction takes 4 carried bytes and 4 from the stream.
  bool Read(char* out, size_t n) {
    while (n > 0 && next_ < count_) {
      *out++ = carried_[next_++];
      --n;
    }
    return n == 0 || static_cast<bool>(strm_.read(out, static_cast<std::streamsize>(n)));
  }

  template <typename T>
  bool ReadLittle(T* value) {
    unsigned char bytes[sizeof(T)];
    if (!Read(reinterpret_cast<char*>(bytes), sizeof(T))) return false;
    T result = 0;
    for (size_t i = 0; i < sizeof(T); ++i) result |= static_cast<T>(bytes[i]) << (8 * i);
    *value = result;
    return true;
  }

  // Skips to the next multiple of 16 of the position the carried bytes started at.
  bool Align() {
    // A stream that cannot report its position gives -1, so padded input needs one that can;
    // unpadded input never comes here.
    const int64_t pos = strm_.tellg();
    if (pos < 0) return false;
    // The stream is ahead of the caller by the bytes still carried. For a start at 3, pos is 7
    // with 4 bytes carried, so logical is 3 and pad is 13: 4 carried bytes and 9 from the stream,
    // ending at 16. The outer modulo turns a pad of 16 into 0 when already aligned.
    const int64_t logical = pos - (count_ - next_);
    const int64_t pad = (coding_stream::kStreamAlignment - logical % coding_stream::kStreamAlignment) %
                        coding_stream::kStreamAlignment;
    char skipped[coding_stream::kStreamAlignment];
    return pad == 0 || Read(skipped, static_cast<size_t>(pad));
  }

 private:
  std::istream& strm_;
  char carried_[4];
  int count_ = 0;
  int next_ = 0;
};

}  // namespace

ShrunkDataAndReader::ShrunkDataAndReader() = default;

ShrunkDataAndReader::ShrunkDataAndReader(const std::vector<uint64_t>& values, int complexity) {
  if (values.empty()) return;
  std::vector<uint64_t> words;
  ShrunkArray::Write(values.data(), values.size(), complexity, header_, &words);
  std::shared_ptr<MappedFile> storage(MappedFile::Allocate(words.size() * 8, 8));
  if (!words.empty()) std::memcpy(storage->mutable_data(), words.data(), words.size() * 8);
  storage_ = std::move(storage);
  // An encoding without words leaves data_ null, yet a reader is still bound, with only the header
  // to go by.
  data_ = words.empty() ? nullptr : static_cast<const uint64_t*>(storage_->data());
  num_words_ = words.size();
  BindReader();
}

ShrunkDataAndReader::ShrunkDataAndReader(const ShrunkDataAndReader& other)
    : data_(other.data_), num_words_(other.num_words_), storage_(other.storage_) {
  header_[0] = other.header_[0];
  header_[1] = other.header_[1];
  // Needs a new reader: the source's is bound to the source's header and would dangle with it.
  if (other.reader_) BindReader();
}

ShrunkDataAndReader& ShrunkDataAndReader::operator=(const ShrunkDataAndReader& other) {
  // Without this, resetting reader_ below would also clear other.reader_, and self-assignment
  // would lose the array.
  if (this == &other) return *this;
  header_[0] = other.header_[0];
  header_[1] = other.header_[1];
  data_ = other.data_;
  num_words_ = other.num_words_;
  storage_ = other.storage_;
  reader_.reset();
  if (other.reader_) BindReader();
  return *this;
}

// data_ stays valid because ownership of the words moves, not the words themselves. The source is
// left without a reader, so its Get returns 0.
ShrunkDataAndReader::ShrunkDataAndReader(ShrunkDataAndReader&& other) noexcept
    : data_(other.data_),
      num_words_(other.num_words_),
      reader_(std::move(other.reader_)),
      storage_(std::move(other.storage_)) {
  header_[0] = other.header_[0];
  header_[1] = other.header_[1];
  // The reader points at the header words it was bound to: rebind to ours.
  if (reader_) reader_->Bind(data_, num_words_, header_);
}

ShrunkDataAndReader& ShrunkDataAndReader::operator=(ShrunkDataAndReader&& other) noexcept {
  if (this == &other) return *this;
  header_[0] = other.header_[0];
  header_[1] = other.header_[1];
  data_ = other.data_;
  num_words_ = other.num_words_;
  reader_ = std::move(other.reader_);
  storage_ = std::move(other.storage_);
  if (reader_) reader_->Bind(data_, num_words_, header_);
  return *this;
}

ShrunkDataAndReader::~ShrunkDataAndReader() = default;

// Call once header_, data_ and num_words_ are set, as the reader is bound to what they hold now.
void ShrunkDataAndReader::BindReader() {
  reader_ = ShrunkArray::Reader::New();
  reader_->Bind(data_, num_words_, header_);
}

const std::string& ShrunkDataAndReader::Type() {
  static const std::string* const type = new std::string("shrunk");
  return *type;
}

bool ShrunkDataAndReader::Write(std::ostream& strm) const {
  WriteLittle<uint32_t>(strm, kMagic);
  WriteLittle<uint32_t>(strm, kVersion);
  WriteLittle<uint64_t>(strm, static_cast<uint64_t>(num_words_) * 8);
  WriteLittle<uint64_t>(strm, header_[0]);
  WriteLittle<uint64_t>(strm, header_[1]);
  // The fields above take 4 + 4 + 3 * 8 = 32 bytes, so padding appears only when the array starts
  // off a multiple of 16.
  if (!coding_stream::AlignOutput(strm)) {
    LX_LOG(ERROR) << "ShrunkDataAndReader::Write: Alignment failed.";
    return false;
  }
  if constexpr (std::endian::native == std::endian::little) {
    if (num_words_ > 0) {
      strm.write(reinterpret_cast<const char*>(data_),
                 static_cast<std::streamsize>(num_words_ * 8));
    }
  } else {
    for (size_t k = 0; k < num_words_; ++k) WriteLittle<uint64_t>(strm, data_[k]);
  }
  // Flushing brings failures of buffered output to light before the test. The fail state sticks,
  // so the test covers the field writes above too.
  strm.flush();
  if (strm.fail()) {
    LX_LOG(ERROR) << "ShrunkDataAndReader::Write: Write failed.";
    return false;
  }
  return true;
}

std::optional<ShrunkDataAndReader> ShrunkDataAndReader::Read(std::istream& strm, bool memorymap,
                                                             const std::string& source,
                                                             bool align) {
  char first[4];
  if (!strm.read(first, 4)) {
    LX_LOG(ERROR) << kReadFailed << source;
    return std::nullopt;
  }
  uint32_t magic = 0;
  for (int i = 0; i < 4; ++i) magic |= uint32_t{static_cast<unsigned char>(first[i])} << (8 * i);
  ShrunkDataAndReader result;
  uint64_t size = 0;
  // An unpadded legacy stream starts with the low half of its byte size. The magic ends in 0x9d,
  // which leaves 5 when divided by 8, so no legacy size that passes the whole-word check below can
  // be mistaken for it.
  if (magic == kMagic) {
    uint32_t version = 0;
    if (!ReadLittle(strm, &version)) {
      LX_LOG(ERROR) << kReadFailed << source;
      return std::nullopt;
    }
    if (version != kVersion) {
      LX_LOG(ERROR) << "ShrunkDataAndReader::Read: Incorrect file version: " << source;
      return std::nullopt;
    }
    if (!ReadLittle(strm, &size) || !ReadLittle(strm, &result.header_[0]) ||
        !ReadLittle(strm, &result.header_[1])) {
      LX_LOG(ERROR) << kReadFailed << source;
      return std::nullopt;
    }
    if (!coding_stream::AlignInput(strm)) {
      LX_LOG(ERROR) << kReadAlignmentFailed << source;
      return std::nullopt;
    }
  } else {
    CarriedInput in(strm, first, 4);
    if (align && !in.Align()) {
      LX_LOG(ERROR) << kReadAlignmentFailed << source;
      return std::nullopt;
    }
    // Takes 8 bytes, more than the 4 carried, so from here on the stream itself stands where
    // ReadRegion below must start.
    if (!in.ReadLittle(&size)) {
      LX_LOG(ERROR) << "ShrunkDataAndReader::Read: Failed to read size of region: " << source;
      return std::nullopt;
    }
    if (align && !in.Align()) {
      LX_LOG(ERROR) << kReadAlignmentFailed << source;
      return std::nullopt;
    }
    if (!in.ReadLittle(&result.header_[0]) || !in.ReadLittle(&result.header_[1])) {
      LX_LOG(ERROR) << kReadFailed << source;
      return std::nullopt;
    }
    if (align && !in.Align()) {
      LX_LOG(ERROR) << kReadAlignmentFailed << source;
      return std::nullopt;
    }
  }
  // Whole words only, and few enough that their count times 64 bits stays within kOffsetMax;
  // dividing the limit keeps that product from overflowing. This comes before the region read, so
  // a refused size is never requested.
  if (size % 8 != 0 || size / 8 > ShrunkArray::kOffsetMax / 64) {
    LX_LOG(ERROR) << kReadFailed << source << " (byte size " << size << ")";
    return std::nullopt;
  }
  if (size > 0) {
    std::unique_ptr<MappedFile> region =
        coding_stream::ReadRegion(strm, memorymap, source, static_cast<size_t>(size));
    if (region == nullptr || strm.fail()) {
      LX_LOG(ERROR) << kReadFailed << source;
      return std::nullopt;
    }
    // Unpadded legacy data can begin anywhere: an array starting at byte 3 has its words at 3 + 24
    // = 27, not a multiple of 8.
    if (reinterpret_cast<uintptr_t>(region->data()) % alignof(uint64_t) != 0) {
      // A mapping at an odd file offset: the reader needs aligned words.
      std::unique_ptr<MappedFile> copy(MappedFile::Allocate(static_cast<size_t>(size), 16));
      std::memcpy(copy->mutable_data(), region->data(), static_cast<size_t>(size));
      region = std::move(copy);
    }
    result.storage_ = std::move(region);
    result.data_ = static_cast<const uint64_t*>(result.storage_->data());
    result.num_words_ = static_cast<size_t>(size / 8);
  }
  if (absl::Status layout = ShrunkArray::CheckLayout(result.header_, result.num_words_);
      !layout.ok()) {
    LX_LOG(ERROR) << kReadFailed << source << " (" << layout.message() << ")";
    return std::nullopt;
  }
  // Even an array without words gets a reader here, unlike a default-constructed one. Returning
  // moves result into the optional, where the move constructor rebinds the reader to the new
  // header.
  result.BindReader();
  return result;
}

}  // namespace nlp_fst
