/*
 * Packs a non-decreasing list into one Elias-Fano block and answers queries straight from it.
 * Building from values and reading from a stream both end in an Impl, which holds the bytes and
 * the decoder over them. Queries go through to that decoder, and a pass in order keeps its place
 * in the caller's Cursor, so the shared part stays constant.
 */
#include "util/coding/elias_fano_array.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <utility>

#include <fst/mapped-file.h>

#include "base/logging.h"
#include "util/coding/elias_fano/coding.h"
#include "util/coding/stream_io.h"

namespace speech {
namespace {

using coding_stream::AlignInput;
using coding_stream::AlignOutput;
using coding_stream::kStreamAlignment;
using coding_stream::ReadLittle;
using coding_stream::WriteLittle;

}  // namespace

// Keeps the bytes and the decoder made over them together for the same lifetime. Moving the
// unique_ptr in leaves the bytes at their address, so a decoder made before the move still fits.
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
    : EliasFanoArray(std::vector<uint64_t>(), /*zeros_index=*/false) {}

EliasFanoArray::EliasFanoArray(const std::vector<uint64_t>& values, bool zeros_index) {
  elias_fano::Encoder2 encoder(zeros_index ? elias_fano::Options::ALL
                                           : static_cast<elias_fano::Options::Index>(1),
                               elias_fano::Options::VERSION3);
  // Values go in one at a time, so one below its predecessor is dropped alone: {1, 5, 3, 8}
  // becomes 1, 5, 8.
  for (const uint64_t& value : values) encoder.Append({&value, 1});
  impl_ = Impl::FromEncoded(encoder.Finalize());
}

// A moved-from array has no impl_ and answers like an empty one.
uint32_t EliasFanoArray::Size() const { return impl_ ? impl_->decoder().size() : 0; }

size_t EliasFanoArray::StorageBytes() const {
  return impl_ ? impl_->decoder().RawBytes().size() : 0;
}

uint64_t EliasFanoArray::Get(uint32_t i) const { return impl_ ? impl_->decoder().Get(i) : 0; }

uint64_t EliasFanoArray::Get(uint32_t i, Cursor* cursor) const {
  if (!impl_) return 0;
  const elias_fano::Decoder& decoder = impl_->decoder();
  // No bit position belongs to an index past the end, so the cursor is dropped and the next call
  // selects afresh.
  if (i >= decoder.size()) {
    cursor->valid = false;
    return decoder.Get(i);
  }
  // With the cursor at 4, i = 5 goes on from its bit, while i = 4 or i = 7 selects. A fresh cursor
  // has index 0, so without `valid` it would pass for one that had read value 0.
  const uint64_t position = cursor->valid && cursor->index + 1 == i
                                ? decoder.NextOne(cursor->position)
                                : decoder.Select(true, i).first;
  *cursor = Cursor{i, position, true};
  return decoder.ValueAt(i, position);
}

void EliasFanoArray::GetRun(uint32_t i, uint32_t count, uint64_t* out, Cursor* cursor) const {
  if (count == 0) return;
  const uint32_t size = Size();
  // Testing i >= size first keeps size - i from wrapping, and i + count is not formed, so it
  // cannot overflow. Of 1000 values, a run of 20 from 990 has 10 left and goes one by one.
  if (!impl_ || i >= size || count > size - i) {
    for (uint32_t k = 0; k < count; ++k) out[k] = Get(i + k, cursor);
    return;
  }
  const elias_fano::Decoder& decoder = impl_->decoder();
  const uint64_t first = cursor->valid && cursor->index + 1 == i
                             ? decoder.NextOne(cursor->position)
                             : decoder.Select(true, i).first;
  // The decoder returns the bit position of the run's last value, from which a call for i + count
  // can go on.
  const uint64_t last = decoder.GetRun(i, count, first, out);
  *cursor = Cursor{i + count - 1, last, true};
}

bool EliasFanoArray::AgreesInOrder() const {
  Cursor cursor;
  for (uint32_t i = 0; i < Size(); ++i) {
    if (Get(i, &cursor) != Get(i)) return false;
  }
  return true;
}

uint32_t EliasFanoArray::LowerBound(uint64_t x) const {
  return impl_ ? impl_->decoder().LowerBound(x) : 0;
}

bool EliasFanoArray::Write(std::ostream& strm) const {
  const std::span<const uint8_t> bytes =
      impl_ ? impl_->decoder().RawBytes() : std::span<const uint8_t>();
  WriteLittle<uint64_t>(strm, kMagic);
  WriteLittle<uint8_t>(strm, kVersion);
  WriteLittle<uint64_t>(strm, bytes.size());
  // The fields before the padding take 8 + 1 + 8 = 17 bytes, so a frame begun at position 0 has
  // its block at 32.
  if (!AlignOutput(strm)) return false;
  strm.write(reinterpret_cast<const char*>(bytes.data()),
             static_cast<std::streamsize>(bytes.size()));
  // A failed stream stays failed, so this one test also covers the writes above.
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
  std::unique_ptr<fst::MappedFile> region =
      coding_stream::ReadRegion(strm, memorymap, source, static_cast<size_t>(length));
  if (region == nullptr) return std::nullopt;
  absl::StatusOr<elias_fano::Decoder> decoder = elias_fano::Decoder::Make(
      {static_cast<const uint8_t*>(region->data()), static_cast<size_t>(length)});
  // Stream bytes come from outside, so a rejected block is an ordinary result here and not fatal
  // as in FromEncoded.
  if (!decoder.ok()) return std::nullopt;
  return EliasFanoArray(std::make_shared<const Impl>(std::move(region), *decoder));
}

}  // namespace speech
