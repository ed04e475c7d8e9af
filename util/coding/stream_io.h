// Little-endian fields, 16-byte alignment and bounded region reads for the codec blocks
// that travel inside transducer streams. Internal to the codec libraries.
#ifndef LEXORA_UTIL_CODING_STREAM_IO_H_
#define LEXORA_UTIL_CODING_STREAM_IO_H_

#include <cstddef>
#include <cstdint>
#include <istream>
#include <memory>
#include <ostream>
#include <string>

namespace fst {
class MappedFile;
}  // namespace fst

namespace coding_stream {

// The alignment of every block in the streams.
inline constexpr int64_t kStreamAlignment = 16;

template <typename T>
void WriteLittle(std::ostream& strm, T value) {
  char bytes[sizeof(T)];
  for (size_t i = 0; i < sizeof(T); ++i) bytes[i] = static_cast<char>(value >> (8 * i));
  strm.write(bytes, sizeof(T));
}

template <typename T>
bool ReadLittle(std::istream& strm, T* value) {
  unsigned char bytes[sizeof(T)];
  if (!strm.read(reinterpret_cast<char*>(bytes), sizeof(T))) return false;
  T result = 0;
  for (size_t i = 0; i < sizeof(T); ++i) result |= static_cast<T>(bytes[i]) << (8 * i);
  *value = result;
  return true;
}

// Zero bytes up to the next multiple of 16 of the stream position; false when the
// position is unknown or the stream failed.
bool AlignOutput(std::ostream& strm);
// Skips bytes up to the next multiple of 16 of the stream position.
bool AlignInput(std::istream& strm);

// The next `length` bytes of the stream in memory aligned to 16 bytes: mapped from
// `source` when `memorymap` is set and the file can be mapped, read otherwise. A length
// beyond what the stream holds gives null without allocating it.
std::unique_ptr<fst::MappedFile> ReadRegion(std::istream& strm, bool memorymap,
                                            const std::string& source, size_t length);

}  // namespace coding_stream

#endif  // LEXORA_UTIL_CODING_STREAM_IO_H_
