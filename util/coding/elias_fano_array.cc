#include "util/coding/elias_fano_array.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <utility>

#include <fst/mapped-file.h>

#include "base/logging.h"
#include "util/coding/elias_fano/coding.h"

namespace speech {
namespace {

// Matches the transducer streams this block travels in.
constexpr int64_t kStreamAlignment = 16;
// A block read from a stream whose length is unknown is read in chunks of this size, so
// that a damaged length field cannot make us allocate more than the stream holds.
constexpr size_t kReadChunk = size_t{1} << 20;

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

bool AlignOutput(std::ostream& strm) {
  const int64_t pos = strm.tellp();
  if (pos < 0) return false;
  for (int64_t i = pos % kStreamAlignment; i != 0 && i < kStreamAlignment; ++i) strm.put(0);
  return static_cast<bool>(strm);
}

bool AlignInput(std::istream& strm) {
  const int64_t pos = strm.tellg();
  if (pos < 0) return false;
  const int64_t pad = (kStreamAlignment - pos % kStreamAlignment) % kStreamAlignment;
  char skipped[kStreamAlignment];
  return pad == 0 || static_cast<bool>(strm.read(skipped, pad));
}

// Bytes left in a seekable stream, or -1 when the stream cannot tell.
int64_t RemainingBytes(std::istream& strm) {
  const std::istream::pos_type pos = strm.tellg();
  if (pos < 0) return -1;
  strm.seekg(0, std::ios::end);
  const std::istream::pos_type end = strm.tellg();
  strm.seekg(pos);
  if (end < 0 || !strm) {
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
  if (fstat(fd, &info) == 0 && info.st_size >= 0 &&
      static_cast<uint64_t>(info.st_size) >= static_cast<uint64_t>(pos) &&
      static_cast<uint64_t>(info.st_size) - static_cast<uint64_t>(pos) >= length) {
    region.reset(fst::MappedFile::MapFromFileDescriptor(fd, static_cast<size_t>(pos), length));
  }
  close(fd);
  if (region != nullptr) {
    strm.seekg(static_cast<std::streamoff>(length), std::ios::cur);
    if (!strm) return nullptr;
  }
  return region;
}

std::unique_ptr<fst::MappedFile> ReadRegion(std::istream& strm, size_t length) {
  const int64_t remaining = RemainingBytes(strm);
  if (remaining >= 0) {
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
  std::unique_ptr<fst::MappedFile> region(fst::MappedFile::Allocate(length, kStreamAlignment));
  std::memcpy(region->mutable_data(), bytes.data(), length);
  return region;
}

}  // namespace

class EliasFanoArray::Impl {
 public:
  Impl(std::unique_ptr<fst::MappedFile> region, elias_fano::Decoder decoder)
      : region_(std::move(region)), decoder_(decoder) {}

  // Copies `bytes` into a 16-byte aligned region of its own; fatal when the decoder
  // rejects them (they come from our own encoder).
  static std::shared_ptr<const Impl> FromEncoded(std::span<const uint8_t> bytes) {
    std::unique_ptr<fst::MappedFile> region(
        fst::MappedFile::Allocate(bytes.size(), kStreamAlignment));
    std::memcpy(region->mutable_data(), bytes.data(), bytes.size());
    absl::StatusOr<elias_fano::Decoder> decoder = elias_fano::Decoder::Make(
        {static_cast<const uint8_t*>(region->data()), bytes.size()});
    LX_CHECK_OK(decoder.status());
    return std::make_shared<const Impl>(std::move(region), *decoder);
  }

  const elias_fano::Decoder& decoder() const { return decoder_; }

 private:
  std::unique_ptr<fst::MappedFile> region_;
  elias_fano::Decoder decoder_;
};

EliasFanoArray::EliasFanoArray()
    : EliasFanoArray(std::span<const uint64_t>(), /*zeros_index=*/false) {}

EliasFanoArray::EliasFanoArray(std::span<const uint64_t> values, bool zeros_index) {
  elias_fano::Encoder2 encoder(zeros_index ? elias_fano::Options::ALL
                                           : static_cast<elias_fano::Options::Index>(1),
                               elias_fano::Options::VERSION3);
  for (const uint64_t& value : values) encoder.Append({&value, 1});
  impl_ = Impl::FromEncoded(encoder.Finalize());
}

uint32_t EliasFanoArray::Size() const { return impl_ ? impl_->decoder().size() : 0; }

size_t EliasFanoArray::StorageBytes() const {
  return impl_ ? impl_->decoder().RawBytes().size() : 0;
}

uint64_t EliasFanoArray::Get(uint32_t i) const { return impl_ ? impl_->decoder().Get(i) : 0; }

uint32_t EliasFanoArray::LowerBound(uint64_t x) const {
  return impl_ ? impl_->decoder().LowerBound(x) : 0;
}

bool EliasFanoArray::Write(std::ostream& strm) const {
  const std::span<const uint8_t> bytes =
      impl_ ? impl_->decoder().RawBytes() : std::span<const uint8_t>();
  WriteLittle<uint64_t>(strm, kMagic);
  WriteLittle<uint8_t>(strm, kVersion);
  WriteLittle<uint64_t>(strm, bytes.size());
  if (!AlignOutput(strm)) return false;
  strm.write(reinterpret_cast<const char*>(bytes.data()),
             static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(strm);
}

std::optional<EliasFanoArray> EliasFanoArray::Read(std::istream& strm, bool memorymap,
                                                   const std::string& source) {
  uint64_t magic = 0;
  uint8_t version = 0;
  uint64_t length = 0;
  if (!ReadLittle(strm, &magic) || magic != kMagic) return std::nullopt;
  if (!ReadLittle(strm, &version) || version != kVersion) return std::nullopt;
  if (!ReadLittle(strm, &length) || length == 0) return std::nullopt;
  if (length > std::numeric_limits<size_t>::max() / 2) return std::nullopt;
  if (!AlignInput(strm)) return std::nullopt;
  std::unique_ptr<fst::MappedFile> region;
  if (memorymap) region = MapFromSource(strm, source, static_cast<size_t>(length));
  if (region == nullptr) region = ReadRegion(strm, static_cast<size_t>(length));
  if (region == nullptr) return std::nullopt;
  absl::StatusOr<elias_fano::Decoder> decoder = elias_fano::Decoder::Make(
      {static_cast<const uint8_t*>(region->data()), static_cast<size_t>(length)});
  if (!decoder.ok()) return std::nullopt;
  return EliasFanoArray(std::make_shared<const Impl>(std::move(region), *decoder));
}

}  // namespace speech
