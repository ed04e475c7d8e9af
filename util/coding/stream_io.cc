/*
 * Reads blocks of bytes from aligned stream positions and pads output to match. AlignOutput writes
 * zero bytes up to the next boundary, and AlignInput skips as many when the data is read back from
 * the same position. ReadRegion returns a block as a mapping of the source file or as an aligned
 * copy in memory, and on success leaves the stream just past it.
 */
#include "util/coding/stream_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include <fst/mapped-file.h>

namespace coding_stream {
namespace {

// A block read from a stream whose length is unknown is read in chunks of this size, so
// that a damaged length field cannot make us allocate more than the stream holds.
constexpr size_t kReadChunk = size_t{1} << 20;

// Bytes left in a seekable stream, or -1 when the stream cannot tell.
int64_t RemainingBytes(std::istream& strm) {
  const std::istream::pos_type pos = strm.tellg();
  if (pos < 0) return -1;
  strm.seekg(0, std::ios::end);
  const std::istream::pos_type end = strm.tellg();
  strm.seekg(pos);
  if (end < 0 || !strm) {
    // A failed seek sets the fail bit, which would block the chunked read that follows a result of
    // -1.
    strm.clear();
    strm.seekg(pos);
    return -1;
  }
  return static_cast<int64_t>(end - pos);
}

std::unique_ptr<fst::MappedFile> MapFromSource(std::istream& strm, const std::string& source,
                                               size_t length) {
  const std::istream::pos_type pos = strm.tellg();
  if (pos < 0 || source.empty()) return nullptr;
  const int fd = open(source.c_str(), O_RDONLY);
  if (fd < 0) return nullptr;
  std::unique_ptr<fst::MappedFile> region;
  struct stat info;
  // Comparing by subtraction avoids overflow in pos + length. With 100 bytes and pos 40, a length
  // of 60 passes and 61 does not.
  if (fstat(fd, &info) == 0 && info.st_size >= 0 &&
      static_cast<uint64_t>(info.st_size) >= static_cast<uint64_t>(pos) &&
      static_cast<uint64_t>(info.st_size) - static_cast<uint64_t>(pos) >= length) {
    region.reset(fst::MappedFile::MapFromFileDescriptor(fd, static_cast<size_t>(pos), length));
  }
  // A mapping outlives its descriptor, so closing here is right on every path.
  close(fd);
  if (region != nullptr) {
    // Mapping consumes nothing from the stream, so step over the block as a read would.
    strm.seekg(static_cast<std::streamoff>(length), std::ios::cur);
    if (!strm) return nullptr;
  }
  return region;
}

std::unique_ptr<fst::MappedFile> ReadIntoMemory(std::istream& strm, size_t length) {
  const int64_t remaining = RemainingBytes(strm);
  if (remaining >= 0) {
    // Checked before allocating, so an oversized length costs no memory.
    if (static_cast<uint64_t>(remaining) < length) return nullptr;
    std::unique_ptr<fst::MappedFile> region(fst::MappedFile::Allocate(length, kStreamAlignment));
    if (!strm.read(static_cast<char*>(region->mutable_data()),
                   static_cast<std::streamsize>(length))) {
      return nullptr;
    }
    return region;
  }
  std::string bytes;
  while (bytes.size() < length) {
    const size_t chunk = std::min(kReadChunk, length - bytes.size());
    const size_t old_size = bytes.size();
    bytes.resize(old_size + chunk);
    if (!strm.read(bytes.data() + old_size, static_cast<std::streamsize>(chunk))) return nullptr;
  }
  // The string's buffer has no promise of kStreamAlignment, so the bytes are copied once more.
  std::unique_ptr<fst::MappedFile> region(fst::MappedFile::Allocate(length, kStreamAlignment));
  std::memcpy(region->mutable_data(), bytes.data(), length);
  return region;
}

}  // namespace

bool AlignOutput(std::ostream& strm) {
  const int64_t pos = strm.tellp();
  if (pos < 0) return false;
  // With an alignment of 16, position 20 starts i at 4 and writes 12 bytes; position 32 writes
  // none.
  for (int64_t i = pos % kStreamAlignment; i != 0 && i < kStreamAlignment; ++i) strm.put(0);
  return static_cast<bool>(strm);
}

bool AlignInput(std::istream& strm) {
  const int64_t pos = strm.tellg();
  if (pos < 0) return false;
  // The outer modulo turns a full alignment's worth of padding into 0 at a boundary.
  const int64_t pad = (kStreamAlignment - pos % kStreamAlignment) % kStreamAlignment;
  char skipped[kStreamAlignment];
  return pad == 0 || static_cast<bool>(strm.read(skipped, pad));
}

std::unique_ptr<fst::MappedFile> ReadRegion(std::istream& strm, bool memorymap,
                                            const std::string& source, size_t length) {
  std::unique_ptr<fst::MappedFile> region;
  if (memorymap) region = MapFromSource(strm, source, length);
  // MapFromSource moves the stream only once it has a mapping, so after a failed mapping this read
  // starts at the same position.
  if (region == nullptr) region = ReadIntoMemory(strm, length);
  return region;
}

}  // namespace coding_stream
