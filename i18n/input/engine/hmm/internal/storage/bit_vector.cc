/*
 * Builds, loads and writes a rank/select bit vector kept as one marisa image. Both build and Load
 * put the image in a chunk, have MapBitVectorImage check it, and only then replace image_ and
 * view_, so a failure leaves the current vector in place. The two members belong together, because
 * the view answers queries from the image's bytes.
 */
#include "i18n/input/engine/hmm/internal/storage/bit_vector.h"

#include <cstring>
#include <string>
#include <string_view>

#include "i18n/input/engine/lib/buffer_utils.h"

namespace z18a_vuvir::engine {
namespace {

namespace marisa_image = lexora::marisa_image;

// The checked view of a whole image, or false.
bool MapBitVectorImage(const MemoryChunk& image, marisa_image::RankSelectView* view) {
  const uint8_t* base = image.GetConstBasePointer();
  if (base == nullptr) return false;
  marisa_image::ImageReader reader(
      std::string_view(reinterpret_cast<const char*>(base), static_cast<size_t>(image.GetSize())));
  marisa_image::BitVectorImage bits;
  // Bytes left over after parsing are refused too, so the image must fill its chunk exactly. The
  // caller's view is written only on success.
  if (!marisa_image::ReadBitVectorImage(reader, "bit vector", &bits).ok() ||
      reader.remaining() != 0 ||
      !marisa_image::CheckBitVectorImage(bits, true, false, false).ok()) {
    return false;
  }
  *view = marisa_image::RankSelectView(base, bits);
  return true;
}

}  // namespace

void BitVector::push_back(bool bit) {
  // A new 64-bit unit is opened at each multiple of 64. Bit 70, for example, lands in unit 1 at
  // position 6.
  if (pushed_size_ % 64 == 0) pushed_units_.push_back(0);
  if (bit) pushed_units_.back() |= uint64_t{1} << (pushed_size_ % 64);
  ++pushed_size_;
}

bool BitVector::build(bool enables_select0, bool enables_select1) {
  const std::string bytes = marisa_image::WriteBitVectorImage(
      pushed_units_.data(), pushed_size_, enables_select0, enables_select1);
  if (bytes.empty()) return false;
  MemoryChunk image;
  if (!image.Resize(bytes.size())) return false;
  std::memcpy(image.GetBasePointer(), bytes.data(), bytes.size());
  marisa_image::RankSelectView view;
  // The view is mapped over the chunk, not over the local string, whose bytes are gone after the
  // return.
  if (!MapBitVectorImage(image, &view)) return false;
  image_ = image;
  view_ = view;
  return true;
}

void BitVector::clear() {
  pushed_units_.clear();
  pushed_size_ = 0;
  image_.Free();
  view_ = marisa_image::RankSelectView();
}

size_t BitVector::Load(const MemoryChunk& chunk) {
  size_t cursor = 0;
  MemoryChunk image;
  if (!buffer_utils::GetSubMemoryChunkWithLengthHeaderAligned(chunk, 8, &cursor, &image)) {
    return 0;
  }
  marisa_image::RankSelectView view;
  if (!MapBitVectorImage(image, &view)) return 0;
  image_ = image;
  view_ = view;
  // Bits pushed earlier are dropped, so a later build covers just those pushed after this load.
  pushed_units_.clear();
  pushed_size_ = 0;
  return cursor;
}

bool BitVector::Persist(StoragePersisterInterface* persister) const {
  if (image_.GetSize() == 0 || persister == nullptr) return false;
  return buffer_utils::PersistMemoryChunkWith8BytesLengthHeaderAligned(image_, 8, persister);
}

size_t BitVector::GetSerializedSizeInBytes() const {
  const size_t n = static_cast<size_t>(image_.GetSize());
  // A 13-byte image takes 13 + 3 + 8 = 24 bytes; the last 8 are the length header.
  return n + buffer_utils::PaddingOf(n, 8) + 8;
}

void BitVector::WriteToMemoryChunk(MemoryChunk* chunk) const {
  const size_t n = static_cast<size_t>(image_.GetSize());
  if (n == 0 || !chunk->Resize(n)) {
    chunk->Free();
    return;
  }
  std::memcpy(chunk->GetBasePointer(), image_.GetConstBasePointer(), n);
}

}  // namespace z18a_vuvir::engine
