/*
 * Packs a non-decreasing list of integers into a small block and reads it back in place. A value's
 * low bits go into a fixed-width array and its high part becomes a one bit at position high +
 * index, so finding the k-th one or zero drives both lookup and search. Encoder2 buffers values
 * until count and maximum are known, then runs Encoder, which needs exactly the announced values
 * before Finalize builds the optional indexes. Decoder::Make checks the sizes that later pointer
 * reads rely on. Both sides take their offsets from the same layout functions.
 */
#include "util/coding/elias_fano/coding.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <limits>
#include <optional>

#include "absl/strings/str_cat.h"
#include "absl/strings/str_format.h"
#include "base/logging.h"
#include "base/status.h"
#include "base/varint.h"

namespace elias_fano {
namespace internal {
namespace {

template <typename T>
T LoadLittle(const uint8_t* p) {
  // Copied with memcpy because a field may start at an address that is not aligned for T.
  T value;
  std::memcpy(&value, p, sizeof(T));
  if constexpr (std::endian::native == std::endian::big) {
    T swapped = 0;
    for (size_t i = 0; i < sizeof(T); ++i) swapped |= static_cast<T>((value >> (8 * i)) & 0xff)
                                                      << (8 * (sizeof(T) - 1 - i));
    value = swapped;
  }
  return value;
}

template <typename T>
void StoreLittle(uint8_t* p, T value) {
  for (size_t i = 0; i < sizeof(T); ++i) p[i] = static_cast<uint8_t>(value >> (8 * i));
}

size_t RoundUp4(size_t x) { return (x + 3) & ~size_t{3}; }

}  // namespace

uint64_t Load64(const uint8_t* p) { return LoadLittle<uint64_t>(p); }
uint32_t Load32(const uint8_t* p) { return LoadLittle<uint32_t>(p); }
uint16_t Load16(const uint8_t* p) { return LoadLittle<uint16_t>(p); }

// The seven bytes after the low part are slack: Low() loads eight bytes from the byte where a
// value starts, which may be the last one. High-part loads near the end run into the low part and
// the same slack.
size_t Layout::Total(uint64_t sparse_entries) const {
  const size_t low_end = low + low_bytes;
  return std::max<size_t>(low_end + 7, sparse + kSparseEntryBytes * sparse_entries);
}

namespace {

// Sizes shared by both layouts.
Layout Sizes(const Options& opts) {
  Layout layout;
  layout.version = opts.version();
  layout.header_bytes = Options::EncodingLength(opts);
  // Bits 0 to end_position() are stored, the last being the sentinel, and adding 7 rounds up to
  // whole bytes. An end of 15 gives 2 bytes, an end of 16 gives 3.
  layout.high_bytes = static_cast<size_t>((opts.end_position() + 1 + 7) / 8);
  layout.low_bytes = static_cast<size_t>((uint64_t{opts.size()} * opts.width() + 7) / 8);
  // One entry covers up to 256 ones: 256 need 1 entry, 257 need 2. The values 1 and 2 in the index
  // mask ask for the ones and the zeros index.
  layout.ones_entries = (opts.indexes() & 1) ? (uint64_t{opts.ones()} + 255) / 256 : 0;
  layout.zeros_entries = (opts.indexes() & 2) ? (uint64_t{opts.zeros()} + 255) / 256 : 0;
  return layout;
}

}  // namespace

// Version 1 places the indexes ahead of the high part and rounds their start up to 4 bytes, so a
// 5-byte header is followed by 3 unused bytes.
Layout MakeL1(const Options& opts) {
  Layout layout = Sizes(opts);
  layout.ones_index = RoundUp4(layout.header_bytes);
  layout.zeros_index = layout.ones_index + kDenseEntryBytes * layout.ones_entries;
  layout.high = layout.zeros_index + kDenseEntryBytes * layout.zeros_entries;
  layout.low = layout.high + layout.high_bytes;
  layout.sparse = RoundUp4(layout.low + layout.low_bytes);
  return layout;
}

// Puts the indexes after the low part without padding, so their fields may be unaligned and have
// to go through the byte loaders. The encoder writes this layout.
Layout MakeL2(const Options& opts) {
  Layout layout = Sizes(opts);
  layout.high = layout.header_bytes;
  layout.low = layout.high + layout.high_bytes;
  layout.ones_index = layout.low + layout.low_bytes;
  layout.zeros_index = layout.ones_index + kDenseEntryBytes * layout.ones_entries;
  layout.sparse = layout.zeros_index + kDenseEntryBytes * layout.zeros_entries;
  return layout;
}

Layout MakeLayout(const Options& opts) {
  return opts.version() == Options::VERSION1 ? MakeL1(opts) : MakeL2(opts);
}

namespace {

// S is not stored: it is the end of the last sparse block of either index. The span must
// hold both indexes.
uint64_t NumSparseEntries(const uint8_t* block, const Layout& layout) {
  uint64_t result = 0;
  for (const auto& [offset, entries] : {std::pair{layout.ones_index, layout.ones_entries},
                                        std::pair{layout.zeros_index, layout.zeros_entries}}) {
    // Walks back to the last sparse block, which ends furthest because the encoder hands out
    // sparse space in rising order. A nonzero field after the first four bytes marks a sparse
    // block; in a dense one that field is the first delta, which is 0.
    for (size_t k = entries; k-- > 0;) {
      const uint8_t* entry = block + offset + kDenseEntryBytes * k;
      if (Load16(entry + 4) != 0) {
        result = std::max<uint64_t>(result, uint64_t{Load32(entry)} + 256);
        break;
      }
    }
  }
  return result;
}

}  // namespace
}  // namespace internal

namespace {

using internal::kDenseEntryBytes;
using internal::kSparseEntryBytes;
using internal::kSparseMarker;
using internal::Layout;
using internal::Load16;
using internal::Load32;
using internal::Load64;

// Nibble k of entry v: the index of the set bit of rank k in the byte v (8 beyond the
// byte's popcount).
constexpr std::array<uint32_t, 256> MakeNthbitTable() {
  std::array<uint32_t, 256> table{};
  for (uint32_t v = 0; v < 256; ++v) {
    uint32_t entry = 0x88888888u;
    uint32_t rank = 0;
    for (uint32_t bit = 0; bit < 8; ++bit) {
      if (v & (1u << bit)) {
        // For v = 0x16, with bits 1, 2 and 4 set, the entry ends as 0x88888421: rank 0 reads 1,
        // rank 1 reads 2, rank 2 reads 4.
        entry = (entry & ~(0xfu << (4 * rank))) | (bit << (4 * rank));
        ++rank;
      }
    }
    table[v] = entry;
  }
  return table;
}
constexpr std::array<uint32_t, 256> kNthbitTable = MakeNthbitTable();

void Store16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
void Store32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
void Store64(uint8_t* p, uint64_t v) {
  for (int i = 0; i < 8; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// Width 0 is handled apart because shifting a 64-bit value by 64 is undefined. Width 3 gives 7.
uint64_t LowMask(uint8_t width) { return width == 0 ? 0 : (~uint64_t{0} >> (64 - width)); }

}  // namespace

// Finds the set bit of rank n, counted from 0, by halving: where the lower half holds too few
// ones, they are taken off n and the upper half is searched. The table settles the last byte. For
// word 0x100 and n = 0 the low byte has no ones, so the shift is 8 and the table adds 0. The
// caller must keep n below the popcount.
uint64_t Nthbit(uint64_t word, uint64_t n) {
  uint64_t shift = 0;
  const uint64_t low32 = static_cast<uint64_t>(std::popcount(word & 0xffffffffu));
  if (n >= low32) {
    n -= low32;
    word >>= 32;
    shift += 32;
  }
  const uint64_t low16 = static_cast<uint64_t>(std::popcount(word & 0xffffu));
  if (n >= low16) {
    n -= low16;
    word >>= 16;
    shift += 16;
  }
  const uint64_t low8 = static_cast<uint64_t>(std::popcount(word & 0xffu));
  if (n >= low8) {
    n -= low8;
    word >>= 8;
    shift += 8;
  }
  return shift + ((kNthbitTable[word & 0xff] >> (4 * (n & 7))) & 0xf);
}

// ---------------------------------------------------------------------------------------
// Encoder

size_t Encoder::MinEncodingBytes(const Options& opts) {
  const Layout layout = internal::MakeL2(opts);
  const size_t bytes = layout.Total(0);
  LX_VLOG(2) << opts.DebugString() << " high@" << layout.high << " low@" << layout.low
             << " ones@" << layout.ones_index << " zeros@" << layout.zeros_index << " sparse@"
             << layout.sparse << " min " << bytes;
  return bytes;
}

size_t Encoder::MaxEncodingBytes(const Options& opts) {
  const Layout layout = internal::MakeL2(opts);
  const size_t bytes = layout.Total(opts.max_sparse_size());
  LX_VLOG(2) << opts.DebugString() << " high@" << layout.high << " low@" << layout.low
             << " ones@" << layout.ones_index << " zeros@" << layout.zeros_index << " sparse@"
             << layout.sparse << " max " << bytes;
  return bytes;
}

Encoder::Encoder(const Options& opts, std::span<uint8_t> span)
    : opts_(opts), span_(span), layout_(internal::MakeL2(opts)) {
  LX_CHECK(opts.version() == Options::VERSION3);
  LX_CHECK(span.size() >= MaxEncodingBytes(opts)) << "span must be at least MaxEncodingLength(opts) long";
  // SetBit only ORs, so leftovers in the caller's buffer would read as ones. The fill has to come
  // before the header is written.
  std::fill(span_.begin(), span_.end(), 0);
  Options::Encode(opts_, span_);
  high_ = span_.data() + layout_.high;
  low_ = span_.data() + layout_.low;
}

bool Encoder::GetBit(uint64_t pos) const {
  if (pos > opts_.end_position()) return false;
  return (high_[pos / 8] >> (pos % 8)) & 1;
}

void Encoder::SetBit(uint64_t pos) {
  if (pos > opts_.end_position()) return;
  high_[pos / 8] |= static_cast<uint8_t>(1u << (pos % 8));
}

void Encoder::UnsetBit(uint64_t pos) {
  if (pos > opts_.end_position()) return;
  high_[pos / 8] &= static_cast<uint8_t>(~(1u << (pos % 8)));
}

// Writes the low bits of v at bit i * width by loading eight bytes, replacing the masked part and
// storing them back, so neighbours keep their bits. With width 5 and i = 3 the value starts at bit
// 15: byte 1, shift 7. As the shift can be 7, a width above 57 would not fit.
void Encoder::Encode56(uint64_t i, uint64_t v) {
  const uint8_t width = opts_.width();
  if (width == 0 || i >= opts_.size()) return;
  const uint64_t bit = i * width;
  uint8_t* p = low_ + bit / 8;
  const uint64_t mask = LowMask(width) << (bit % 8);
  const uint64_t word = (Load64(p) & ~mask) | ((v << (bit % 8)) & mask);
  Store64(p, word);
}

// With width 2, value 13 at index 3 sets bit 3 + 3 = 6 and stores the low bits 1. Values beyond
// the announced size are counted but not written, and order is not checked here; Finalize compares
// the count and the last value.
void Encoder::Append(uint64_t x) {
  if (size_ < opts_.size()) {
    const uint64_t high = x >> opts_.width();
    if (high <= opts_.zeros()) SetBit(high + size_);
    Encode56(size_, x);
  }
  last_value_ = x;
  ++size_;
}

// Writes one index entry for a run of 256 ones or zeros. The base is the first position minus its
// rank, which cannot be negative. A dense entry keeps eight 16-bit offsets, for ranks 0, 32 and so
// on to 224. If the run spans more than 0xffff bits, its positions go to the sparse area and the
// entry says where they start.
absl::Status Encoder::WriteDeltas(uint64_t first_position, const uint64_t* deltas, uint64_t block,
                                  uint8_t* index, uint64_t* sparse_entries) {
  const std::optional<uint64_t> base = first_position - 256 * block;
  uint8_t* entry = index + kDenseEntryBytes * block;
  if (deltas[255] > 0xffff) {
    LX_RET_CHECK(*sparse_entries <= std::numeric_limits<uint32_t>::max() - 256)
        << opts_.DebugString();
    const size_t sparse = layout_.sparse + kSparseEntryBytes * static_cast<size_t>(*sparse_entries);
    LX_RET_CHECK(sparse + kSparseEntryBytes * 256 <= span_.size()) << opts_.DebugString();
    Store32(entry, static_cast<uint32_t>(*sparse_entries));
    Store16(entry + 4, kSparseMarker);
    for (uint64_t rank = 0; rank < 256; ++rank) {
      const uint64_t i = rank;
      LX_RET_CHECK(base.value() + deltas[i] - rank <= std::numeric_limits<uint32_t>::max())
          << opts_.DebugString();
      // Stored as position minus overall rank, since the base already lacks 256 * block;
      // SelectSparse adds the rank back.
      Store32(span_.data() + sparse + kSparseEntryBytes * i,
              static_cast<uint32_t>(base.value() + deltas[i] - rank));
    }
    *sparse_entries += 256;
    return absl::OkStatus();
  }
  LX_RET_CHECK(base.value() <= std::numeric_limits<uint32_t>::max()) << opts_.DebugString();
  Store32(entry, static_cast<uint32_t>(base.value()));
  // deltas[0] is 0, as it is the first bit's distance from itself, so the field readers test for
  // the sparse marker is 0 here.
  for (int j = 0; j < 8; ++j) Store16(entry + 4 + 2 * j, static_cast<uint16_t>(deltas[32 * j]));
  return absl::OkStatus();
}

// Walks the high bits once, gathers the offsets of 256 bits of the asked kind, and writes an entry
// when the run is full. Both kinds share the sparse counter, so the second index continues where
// the first stopped.
absl::Status Encoder::BuildIndex(bool ones, uint64_t* sparse_entries) {
  const uint64_t end = opts_.end_position();
  uint8_t* index = span_.data() + (ones ? layout_.ones_index : layout_.zeros_index);
  const uint64_t entries = ones ? layout_.ones_entries : layout_.zeros_entries;
  if (!ones) {
    if (opts_.zeros() == 0) return absl::OkStatus();
    // The sentinel becomes the zero that ends the walk.
    UnsetBit(end);
  }
  uint64_t deltas[256];
  int count = 0;
  uint64_t first = 0;
  uint64_t block = 0;
  absl::Status status;
  bool done = false;
  for (uint64_t byte = 0; byte < layout_.high_bytes && !done && status.ok(); byte += 8) {
    // The eight bytes may run past the high part into the low bits. Those positions lie beyond
    // end, so the check below stops before they are counted.
    uint64_t word = Load64(high_ + byte);
    if (!ones) word = ~word;
    while (word != 0) {
      const uint64_t pos = byte * 8 + static_cast<uint64_t>(std::countr_zero(word));
      word &= word - 1;
      if (pos >= end) {
        done = true;
        break;
      }
      if (count == 0) first = pos;
      deltas[count++] = pos - first;
      if (count == 256) {
        if (block >= entries) {
          status = LX_STATUS_BUILDER(absl::InternalError("index has more blocks than its kind"))
                   << opts_.DebugString();
          break;
        }
        status = WriteDeltas(first, deltas, block++, index, sparse_entries);
        if (!status.ok()) break;
        count = 0;
      }
    }
  }
  if (status.ok() && count > 0) {
    // A short last run is filled up with the end position. If that lies more than 0xffff after the
    // run's first bit, the run becomes sparse even if its real bits are close together.
    for (int j = count; j < 256; ++j) deltas[j] = end - first;
    if (block >= entries) {
      status = LX_STATUS_BUILDER(absl::InternalError("index has more blocks than its kind"))
               << opts_.DebugString();
    } else {
      status = WriteDeltas(first, deltas, block, index, sparse_entries);
    }
  }
  if (!ones) SetBit(end);
  return status;
}

// Checks that the announced values came in, sets the sentinel, and builds the indexes, ones before
// zeros. Returns the bytes in use, which may be fewer than the span holds, so the caller cuts off
// the rest.
absl::StatusOr<size_t> Encoder::Finalize() {
  LX_RET_CHECK(actual_bytes_ == 0) << "Finalize() called more than once";
  LX_RET_CHECK(last_value_ == opts_.max_value());
  LX_RET_CHECK(size_ == opts_.size());
  SetBit(opts_.end_position());
  uint64_t sparse_entries = 0;
  if (opts_.indexes() & 1) {
    LX_RETURN_IF_ERROR(BuildIndex(true, &sparse_entries));
  }
  if (opts_.indexes() & 2) {
    LX_RETURN_IF_ERROR(BuildIndex(false, &sparse_entries));
  }
  actual_bytes_ = layout_.Total(sparse_entries);
  if (LX_VLOG_IS_ON(1)) {
    absl::StatusOr<Info> info = GetInfo(span_.first(actual_bytes_));
    LX_VLOG(1) << (info.ok() ? info->DebugString() : info.status().ToString());
  }
  return actual_bytes_;
}

// ---------------------------------------------------------------------------------------
// Encoder2

Encoder2::Encoder2(Options::Index index, Options::Version version)
    : index_(index), version_(version) {
  LX_CHECK(version == Options::VERSION3);
  LX_CHECK(index >= Options::NONE);
  LX_CHECK(index <= Options::ALL);
}

// Keeps differences as varints: 5, 5, 9 is buffered as 5, 0, 4. Stops with false at a value below
// the last one or when the count would pass 32 bits, and values taken before that stay. After
// Finalize only an empty span is accepted.
bool Encoder2::Append(std::span<const uint64_t> values) {
  if (finalized_) return values.empty();
  for (const uint64_t value : values) {
    if (count_ > 0 && value < last_) return false;
    if (count_ >= std::numeric_limits<uint32_t>::max()) return false;
    lexora::PutVarint64(&buffer_, count_ == 0 ? value : value - last_);
    last_ = value;
    ++count_;
  }
  return true;
}

Options Encoder2::CurrentOptions() const {
  Options opts(static_cast<uint32_t>(count_), last_);
  opts.version(version_);
  opts.indexes(index_);
  return opts;
}

// Replays the buffered differences into an Encoder, now that count and maximum are known. A second
// call returns the same bytes. The span points into output_, so Reset ends its use.
std::span<const uint8_t> Encoder2::Finalize() {
  if (!finalized_) {
    const Options opts = CurrentOptions();
    output_.assign(Encoder::MaxEncodingBytes(opts), '\0');
    Encoder encoder(opts, {reinterpret_cast<uint8_t*>(output_.data()), output_.size()});
    lexora::VarintDecoder dec(
        {reinterpret_cast<const uint8_t*>(buffer_.data()), buffer_.size()});
    uint64_t value = 0;
    for (uint64_t i = 0; i < count_; ++i) {
      uint64_t delta = 0;
      LX_CHECK(dec.get_varint64(&delta));
      value += delta;
      encoder.Append(value);
    }
    // Freed only now, because dec reads from it in the loop above.
    std::string().swap(buffer_);
    const absl::StatusOr<size_t> size = encoder.Finalize();
    if (!size.ok()) {
      ::lexora::log_internal::CheckFailure(__FILE__, __LINE__, "size is OK").stream()
          << size.status();
    }
    output_.resize(*size);
    finalized_ = true;
  }
  return {reinterpret_cast<const uint8_t*>(output_.data()), output_.size()};
}

void Encoder2::Reset() {
  std::string().swap(buffer_);
  std::string().swap(output_);
  count_ = 0;
  last_ = 0;
  finalized_ = false;
}

size_t Encoder2::MaxEncodingBytes(uint32_t size, uint64_t max_value, Options::Index index,
                                  Options::Version version) {
  Options opts(size, max_value);
  opts.version(version);
  opts.indexes(index);
  return Encoder::MaxEncodingBytes(opts);
}

std::string Encoder2::DebugString() const { return CurrentOptions().DebugString(); }

// ---------------------------------------------------------------------------------------
// Decoder

absl::StatusOr<Decoder> Decoder::Make(std::span<const uint8_t> span) {
  LX_ASSIGN_OR_RETURN(const Options opts, Options::Decode(span));
  // A version 1 block must start on an 8-byte boundary or, if shorter, on the largest power of two
  // that fits: a 6-byte span needs 4.
  if (opts.version() == Options::VERSION1 && !span.empty()) {
    const uint64_t alignment =
        std::min<uint64_t>(8, std::bit_floor(static_cast<uint64_t>(span.size())));
    if (reinterpret_cast<uintptr_t>(span.data()) % alignment != 0) {
      return absl::InvalidArgumentError("span is not properly aligned");
    }
  }
  const Layout layout = internal::MakeLayout(opts);
  const size_t min_bytes = layout.Total(0);
  if (span.size() < min_bytes) {
    return absl::DataLossError(absl::StrCat("Elias-Fano block of ", opts.DebugString(),
                                            " needs at least ", min_bytes,
                                            " bytes, the span has ", span.size()));
  }
  // The size check above has to come first, because this call reads the dense indexes to learn how
  // many sparse entries follow.
  const size_t total = layout.Total(internal::NumSparseEntries(span.data(), layout));
  if (span.size() < total) {
    return absl::DataLossError(absl::StrCat("Elias-Fano block of ", opts.DebugString(),
                                            " needs ", total, " bytes, the span has ",
                                            span.size()));
  }
  return Decoder(span, opts);
}

// Repeats none of Make's checks, so the span must have passed them. It keeps pointers into the
// bytes, which have to outlive the decoder.
Decoder::Decoder(std::span<const uint8_t> span, const Options& opts) : opts_(opts) {
  const Layout layout = internal::MakeLayout(opts);
  begin_ = span.data();
  ones_index_ = begin_ + layout.ones_index;
  zeros_index_ = begin_ + layout.zeros_index;
  high_ = begin_ + layout.high;
  low_ = begin_ + layout.low;
  sparse_ = begin_ + layout.sparse;
  high_bytes_ = layout.high_bytes;
  num_sparse_ = internal::NumSparseEntries(begin_, layout);
  total_bytes_ = layout.Total(num_sparse_);
}

uint64_t Decoder::HighWord(bool ones, uint64_t byte) const {
  const uint64_t word = Load64(high_ + byte);
  return ones ? word : ~word;
}

uint64_t Decoder::Low(uint64_t i) const {
  const uint8_t width = opts_.width();
  if (width == 0) return 0;
  const uint64_t bit = i * width;
  return (Load64(low_ + bit / 8) >> (bit % 8)) & LowMask(width);
}

// Versions from 3 on store position minus rank, older ones the position itself. The next bit sits
// one entry on, hence rank + 1. Results are capped at the end position, and an index beyond the
// counted entries gives the end too.
std::pair<uint64_t, uint64_t> Decoder::SelectSparse(bool ones, uint32_t first, uint32_t rank,
                                                    bool want_next) const {
  (void)ones;
  const uint64_t end = opts_.end_position();
  const uint64_t i = uint64_t{first} + rank % 256;
  if (i >= num_sparse_) return {end, want_next ? end : 0};
  const bool relative = opts_.version() >= Options::VERSION3;
  const uint64_t stored = Load32(sparse_ + kSparseEntryBytes * i);
  const uint64_t pos = relative ? stored + rank : stored;
  uint64_t next = 0;
  if (want_next) {
    if (i + 1 >= num_sparse_) {
      next = end;
    } else {
      const uint64_t stored_next = Load32(sparse_ + kSparseEntryBytes * (i + 1));
      next = relative ? uint64_t{rank} + stored_next + 1 : stored_next;
    }
    next = std::min(next, end);
  }
  return {std::min(pos, end), next};
}

// May return a position past the end, because the last word can reach into the low bits; both
// callers cap the result.
uint64_t Decoder::FindNextSetBitSlow(bool ones, uint64_t byte) const {
  for (; byte < high_bytes_; byte += 8) {
    const uint64_t word = HighWord(ones, byte);
    if (word != 0) return byte * 8 + static_cast<uint64_t>(std::countr_zero(word));
  }
  return opts_.end_position();
}

// Skips words by popcount until it reaches the one holding the wanted rank, counted from start.
// The first word is inverted before it is shifted, so the zeros shifted in at the top are not
// taken for matches.
std::pair<uint64_t, uint64_t> Decoder::BroadWordSearch(bool ones, uint64_t start, uint64_t rank,
                                                       bool want_next) const {
  const uint64_t end = opts_.end_position();
  uint64_t byte = start / 8;
  if (byte >= high_bytes_) return {end, want_next ? end : 0};
  __builtin_prefetch(high_ + byte + 64);
  uint64_t word = HighWord(ones, byte) >> (start % 8);
  uint64_t word_start = start;  // position of bit 0 of `word`
  uint64_t count = static_cast<uint64_t>(std::popcount(word));
  while (count <= rank) {
    rank -= count;
    byte += 8;
    if (byte >= high_bytes_) return {end, want_next ? end : 0};
    word = HighWord(ones, byte);
    word_start = byte * 8;
    count = static_cast<uint64_t>(std::popcount(word));
  }
  const uint64_t pos = std::min(word_start + Nthbit(word, rank), end);
  uint64_t next = 0;
  if (want_next) {
    next = rank + 1 < count ? word_start + Nthbit(word, rank + 1)
                            : FindNextSetBitSlow(ones, byte + 8);
    next = std::min(next, end);
  }
  return {pos, next};
}

// Finds the one or zero of the given rank and, on request, the next. With a dense entry it jumps
// close: rank 300 uses entry 1 and offset slot 1, then passes 12 more bits of its kind. Without an
// index it counts from start. A rank out of range gives the end position.
std::pair<uint64_t, uint64_t> Decoder::Select(bool ones, uint32_t rank, bool want_next,
                                              uint64_t start) const {
  const uint64_t count = ones ? opts_.ones() : opts_.zeros();
  if (rank >= count) {
    const uint64_t end = opts_.end_position();
    return {end, want_next ? end : 0};
  }
  const uint8_t kind = ones ? 1 : 2;
  uint64_t r = rank;
  if (opts_.indexes() & kind) {
    const uint8_t* entry = (ones ? ones_index_ : zeros_index_) + kDenseEntryBytes * (rank / 256);
    const uint32_t first = Load32(entry);
    if (Load16(entry + 4) != 0) return SelectSparse(ones, first, rank, want_next);
    start = uint64_t{first} + 256 * uint64_t{rank / 256} +
            Load16(entry + 4 + 2 * ((rank / 32) % 8));
    r = rank % 32;
  }
  return BroadWordSearch(ones, start, r, want_next);
}

uint64_t Decoder::Get(uint32_t i) const {
  if (i >= opts_.size()) return opts_.max_value();
  return ValueAt(i, Select(true, i).first);
}

// Ahead of value i's one lie i other ones, so the rest of the position counts the zeros, and that
// is the high part.
uint64_t Decoder::ValueAt(uint32_t i, uint64_t pos) const {
  const uint64_t high = pos - i;
  if (opts_.width() == 0) return high;
  return (high << opts_.width()) | Low(i);
}

// Decodes count values from index i on, where pos is the position of value i's one, and returns
// the last position reached. count must be at least 1, as out[0] is written without a test.
uint64_t Decoder::GetRun(uint32_t i, uint32_t count, uint64_t pos, uint64_t* out) const {
  // ValueAt and NextOne spelled out: called a value at a time they do not inline, and
  // each NextOne would load its word again.
  const uint8_t width = opts_.width();
  const uint64_t mask = LowMask(width);
  const uint64_t end = opts_.end_position();
  auto value = [&](uint64_t index, uint64_t one) {
    uint64_t low = 0;
    if (width != 0) {
      const uint64_t bit = index * width;
      low = (internal::LoadLittle<uint64_t>(low_ + bit / 8) >> (bit % 8)) & mask;
    }
    return ((one - index) << width) | low;
  };
  out[0] = value(i, pos);
  uint32_t k = 1;
  // The next ones from the word that holds them, while whole words lie inside the high
  // part and before its end; the rest one NextOne at a time.
  if (k < count && pos < end) {
    uint64_t byte = (pos + 1) / 8;
    if (byte + 8 <= high_bytes_) {
      uint64_t word = internal::LoadLittle<uint64_t>(high_ + byte);
      word &= ~uint64_t{0} << ((pos + 1) % 8);
      while (k < count) {
        // byte + 16 keeps the next eight-byte load inside the high part; a remainder shorter than
        // a word is left to NextOne.
        while (word == 0 && byte + 16 <= high_bytes_) {
          byte += 8;
          word = internal::LoadLittle<uint64_t>(high_ + byte);
        }
        if (word == 0) break;
        const uint64_t one = byte * 8 + static_cast<uint64_t>(std::countr_zero(word));
        if (one >= end) break;
        word &= word - 1;
        pos = one;
        out[k] = value(i + k, pos);
        ++k;
      }
    }
  }
  for (; k < count; ++k) {
    pos = NextOne(pos);
    out[k] = value(i + k, pos);
  }
  return pos;
}

uint64_t Decoder::NextOne(uint64_t pos) const {
  const uint64_t end = opts_.end_position();
  const uint64_t start = pos + 1;
  const uint64_t byte = start / 8;
  if (pos >= end || byte >= high_bytes_) return end;
  const uint64_t word = HighWord(true, byte) >> (start % 8);
  if (word != 0) return std::min(start + static_cast<uint64_t>(std::countr_zero(word)), end);
  return std::min(FindNextSetBitSlow(true, byte + 8), end);
}

// Gives the index range of the values whose high part is h, which must be at least 1. The position
// of the zero of rank h - 1, minus that rank, counts the ones before it. For 5, 5, 9 with width 1
// the zeros are at 0, 1, 4 and 5; h = 2 gives 1 - 1 = 0 and 4 - 2 = 2, the two fives.
std::pair<uint32_t, uint32_t> Decoder::HighUpperBoundRange(uint32_t h) const {
  const uint32_t n = opts_.size();
  const uint64_t zeros = opts_.zeros();
  auto clamp = [n](uint64_t index) { return static_cast<uint32_t>(std::min<uint64_t>(index, n)); };
  if (h < zeros) {
    const auto [p, q] = Select(false, h - 1, true);
    return {clamp(p - (h - 1)), clamp(q - h)};
  }
  if (h - 1 < zeros) return {clamp(Select(false, h - 1).first - (h - 1)), n};
  return {n, n};
}

// Returns the index of the first value not below x, or the size if there is none. Zeros bound the
// group that shares x's high part, and a binary search over its low bits finds the place.
uint32_t Decoder::LowerBound(uint64_t x) const {
  const uint32_t n = opts_.size();
  if (x > opts_.max_value()) return n;
  const uint64_t zeros = opts_.zeros();
  const uint64_t h = x >> opts_.width();
  uint32_t b = 0;
  uint32_t e = 0;
  auto clamp = [n](uint64_t index) { return static_cast<uint32_t>(std::min<uint64_t>(index, n)); };
  // One Select with its neighbour is enough unless h is a multiple of 256. Then the zeros of rank
  // h - 1 and h fall into different index blocks and are looked up separately; h = 0 has no zero
  // before it.
  if (h % 256 != 0) {
    std::tie(b, e) = HighUpperBoundRange(static_cast<uint32_t>(h));
  } else {
    b = h == 0 ? 0
               : (h - 1 < zeros
                      ? clamp(Select(false, static_cast<uint32_t>(h - 1)).first - (h - 1))
                      : n);
    e = h < zeros ? clamp(Select(false, static_cast<uint32_t>(h)).first - h) : n;
  }
  if (b >= e) return b;
  const uint64_t t = x & LowMask(opts_.width());
  uint32_t m = e - b;
  while (m > 1) {
    const uint32_t half = m / 2;
    // Moves up only if t is strictly greater, so the search settles on the first of several equal
    // values.
    b = t > Low(b + half) ? b + half : b;
    m -= half;
  }
  return t > Low(b) ? b + 1 : b;
}

// ---------------------------------------------------------------------------------------
// ForwardDecoder

absl::StatusOr<ForwardDecoder> ForwardDecoder::Make(std::span<const uint8_t> span) {
  LX_ASSIGN_OR_RETURN(const Decoder decoder, Decoder::Make(span));
  return ForwardDecoder(span, decoder.options());
}

// Reads the first one straight from the first high word if it holds any, and otherwise needs a
// Select. The span must have passed Decoder::Make, as this loads from it directly.
ForwardDecoder::ForwardDecoder(std::span<const uint8_t> span, const Options& opts)
    : decoder_(span, opts),
      low_mask_(LowMask(opts.width())),
      high_word_(Load64(span.data() + internal::MakeLayout(opts).high)),
      first_one_(high_word_ == 0 ? decoder_.Select(true, 0).first
                                 : static_cast<uint64_t>(std::countr_zero(high_word_))) {}

// ---------------------------------------------------------------------------------------
// Info

std::string Info::DebugString() const {
  const double total = total_bytes == 0 ? 1.0 : static_cast<double>(total_bytes);
  auto share = [total](size_t bytes) { return 100.0 * static_cast<double>(bytes) / total; };
  return absl::StrFormat(
      "%s [bytes:%d (meta:%d(%.1f%%) dense:%d(%.1f%%) sparse:%d(%.1f%%) high:%d(%.1f%%) "
      "low:%d(%.1f%%) max:%d(%.1f%%))]",
      options.DebugString(), total_bytes, meta_bytes, share(meta_bytes), dense_bytes,
      share(dense_bytes), sparse_bytes, share(sparse_bytes), high_bytes, share(high_bytes),
      low_bytes, share(low_bytes), max_bytes, share(max_bytes));
}

absl::StatusOr<Info> GetInfo(std::span<const uint8_t> span) {
  LX_ASSIGN_OR_RETURN(const Options opts, Options::Decode(span));
  if (opts.version() < Options::VERSION1 || opts.version() > Options::VERSION3) {
    return absl::UnimplementedError(
        absl::StrCat("Version ", opts.version(), " does not support GetInfo() yet"));
  }
  const Layout layout = internal::MakeLayout(opts);
  if (span.size() < layout.Total(0)) {
    return absl::DataLossError(absl::StrCat("Elias-Fano block of ", opts.DebugString(),
                                            " needs at least ", layout.Total(0),
                                            " bytes, the span has ", span.size()));
  }
  const uint64_t sparse_entries = internal::NumSparseEntries(span.data(), layout);
  Info info;
  info.options = opts;
  info.max_bytes = layout.Total(opts.max_sparse_size());
  info.total_bytes = layout.Total(sparse_entries);
  info.meta_bytes = layout.header_bytes;
  info.high_bytes = layout.high_bytes;
  info.low_bytes = layout.low_bytes;
  info.dense_bytes = kDenseEntryBytes * (layout.ones_entries + layout.zeros_entries);
  info.sparse_bytes = kSparseEntryBytes * static_cast<size_t>(sparse_entries);
  return info;
}

// Returns 0 for a block whose header or minimum size is refused, so 0 means that no size could be
// told.
size_t EncodedSize(std::span<const uint8_t> span) {
  absl::StatusOr<Info> info = GetInfo(span);
  return info.ok() ? info->total_bytes : 0;
}

}  // namespace elias_fano
