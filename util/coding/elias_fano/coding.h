// Elias-Fano coding of non-decreasing sequences of unsigned 64-bit values into one
// contiguous byte block, and queries on the block without unpacking it.
//
// Block layout, versions 2 and 3 (packed, no alignment): header (varints, see
// options.h); high bit vector, ceil((n + zeros + 1) / 8) bytes, value i setting the bit
// at (x_i >> w) + i and a sentinel one at n + zeros; n low fields of w bits; the select
// index over the ones and the one over the zeros, 20 bytes per 256 ranks each; sparse
// positions, 4 bytes each. At least 7 bytes follow the last low byte, so that every field
// is read with one unaligned 64-bit load. Version 1 (read only): header, padding to 4,
// the indexes, high bits, low bits, padding to 4, sparse positions; such a block must lie
// at an address that is a multiple of min(8, the largest power of two <= its length).
//
// An index entry covers 256 ranks of its kind: a dense entry holds the position of rank
// 256k less 256k and the offsets of ranks 256k + 32j from it; a sparse entry (first
// offset 0xffff) is used when the 256 ranks span more than 0xffff positions and points to
// 256 stored positions (p - r in version 3, p itself before).
//
// Thread safety: encoders belong to one thread; a finalized block and a Decoder over it
// are immutable and may be queried from any number of threads.
#ifndef LEXORA_UTIL_CODING_ELIAS_FANO_CODING_H_
#define LEXORA_UTIL_CODING_ELIAS_FANO_CODING_H_

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <utility>

#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "util/coding/elias_fano/options.h"

namespace elias_fano {
namespace internal {

// One select-index entry as stored (little-endian, 20 bytes).
struct DenseEntry {
  uint32_t base;         // dense: p(256k) - 256k; sparse: first sparse entry of the block
  uint16_t offsets[8];   // dense: p(256k + 32j) - p(256k); sparse: 0xffff, then zeros
};
inline constexpr size_t kDenseEntryBytes = 20;
inline constexpr size_t kSparseEntryBytes = 4;
inline constexpr uint16_t kSparseMarker = 0xffff;

// Byte offsets of the parts of one block, from its first header byte.
struct Layout {
  size_t header_bytes = 0;
  size_t high = 0;
  size_t high_bytes = 0;
  size_t low = 0;
  size_t low_bytes = 0;
  size_t ones_index = 0;
  size_t ones_entries = 0;
  size_t zeros_index = 0;
  size_t zeros_entries = 0;
  size_t sparse = 0;
  // Bytes of the whole block with `sparse_entries` sparse positions.
  size_t Total(uint64_t sparse_entries) const;
  uint8_t version = Options::VERSION3;
};

// Layout of version 1 and of versions 2 and 3.
Layout MakeL1(const Options& opts);
Layout MakeL2(const Options& opts);
Layout MakeLayout(const Options& opts);

// Loads of little-endian integers at any address.
uint64_t Load64(const uint8_t* p);
uint32_t Load32(const uint8_t* p);
uint16_t Load16(const uint8_t* p);

}  // namespace internal

// Bit index (0 ... 63, from the least significant bit) of the set bit of rank `n`
// (0-based) in `word`. REQUIRES: n < popcount(word); beyond that the result is some
// number up to 71.
uint64_t Nthbit(uint64_t word, uint64_t n);

// Writes one sequence into a caller-provided buffer.
class Encoder {
 public:
  // Block size with no sparse positions, and with the most an encoder may need.
  static size_t MinEncodingBytes(const Options& opts);
  static size_t MaxEncodingBytes(const Options& opts);

  // Zero-fills `span`, writes the header and places the arrays by the version 2/3
  // layout. REQUIRES: span.size() >= MaxEncodingBytes(opts) (fatal otherwise); the span
  // outlives the encoder.
  Encoder(const Options& opts, std::span<uint8_t> span);

  // Adds the next value. The order is not checked here, but a value that would fall
  // outside the block is not written (Finalize then fails on the count or the maximum).
  void Append(uint64_t x);

  // Builds the indexes and returns the size of the block (the bytes used at the start of
  // the span). Internal-error statuses for a second call, a count other than size(), a
  // last value other than max_value(), and an index entry that overflows 32 bits.
  absl::StatusOr<size_t> Finalize();

  // High bits; positions outside the vector read as 0 and are not written.
  bool GetBit(uint64_t pos) const;
  void SetBit(uint64_t pos);
  void UnsetBit(uint64_t pos);
  // Writes the low `width()` bits of `v` as low field `i` (ignored for i >= size()).
  void Encode56(uint64_t i, uint64_t v);

 private:
  absl::Status BuildIndex(bool ones, uint64_t* sparse_entries);
  absl::Status WriteDeltas(uint64_t first_position, const uint64_t* deltas, uint64_t block,
                           uint8_t* index, uint64_t* sparse_entries);

  Options opts_;
  std::span<uint8_t> span_;
  internal::Layout layout_;
  uint8_t* high_;
  uint8_t* low_;
  uint64_t size_ = 0;        // values appended
  uint64_t last_value_ = 0;
  size_t actual_bytes_ = 0;  // set by Finalize
};

// Buffers the values first, so that neither their number nor their maximum has to be
// known in advance. Owns the encoded bytes it returns.
class Encoder2 {
 public:
  // Fatal unless version is 3 and index is 0 ... 3.
  Encoder2(Options::Index index, Options::Version version);

  // False as soon as a value is smaller than the one before it (or the count would
  // exceed 2^32 - 1); the values before it stay appended.
  bool Append(std::span<const uint64_t> values);

  // Encodes everything appended; the view stays valid until Reset or destruction.
  // Calling it again returns the same bytes.
  std::span<const uint8_t> Finalize();

  // Discards everything appended.
  void Reset();

  static size_t MaxEncodingBytes(uint32_t size, uint64_t max_value, Options::Index index,
                                 Options::Version version);

  // The options debug string of what was appended so far.
  std::string DebugString() const;

 private:
  Options CurrentOptions() const;

  Options::Index index_;
  Options::Version version_;
  std::string buffer_;  // varint of the first value, then of each difference
  uint64_t count_ = 0;
  uint64_t last_ = 0;
  bool finalized_ = false;
  std::string output_;
};

// Queries on one encoded block, which it does not own.
//
// Every query stays inside the block whatever its bytes hold: Make checks that the span
// holds the whole block, and the queries bound every position they compute, so a
// corrupted block gives wrong answers but never a read outside it.
class Decoder {
 public:
  // Decodes the header, checks the version-1 alignment and that the span holds the whole
  // block; the span must outlive the decoder.
  static absl::StatusOr<Decoder> Make(std::span<const uint8_t> span);

  // Builds one from already decoded options. REQUIRES: `span` holds the whole block
  // these options describe (unchecked).
  Decoder(std::span<const uint8_t> span, const Options& opts);

  const Options& options() const { return opts_; }
  uint32_t size() const { return opts_.size(); }

  // The position of the bit of the kind (ones or zeros) with that rank, and if asked the
  // position of the next bit of the kind (0 otherwise). Callers pass start = 0. A rank at
  // or beyond the count of its kind answers end_position() (twice).
  std::pair<uint64_t, uint64_t> Select(bool ones, uint32_t rank, bool want_next = false,
                                       uint64_t start = 0) const;

  // Value i; max_value() for i >= size().
  uint64_t Get(uint32_t i) const;

  // The position of the first one after `pos` in the high bits; end_position() if none.
  uint64_t NextOne(uint64_t pos) const;
  // Value i from the position of its one. REQUIRES: i < size().
  uint64_t ValueAt(uint32_t i, uint64_t pos) const;
  // Values i .. i + count - 1 into out, `pos` being the position of value i's one; the
  // position of the last one's. In one call, so that the steps inline. REQUIRES: count > 0,
  // i + count <= size().
  uint64_t GetRun(uint32_t i, uint32_t count, uint64_t pos, uint64_t* out) const;

  // Index of the first value >= x, or size() if none.
  uint32_t LowerBound(uint64_t x) const;

  // The first index whose high part is h and the first whose high part exceeds h.
  // REQUIRES: h % 256 != 0 (LowerBound ensures it).
  std::pair<uint32_t, uint32_t> HighUpperBoundRange(uint32_t h) const;

  // The whole encoded block, from its header to its computed end.
  std::span<const uint8_t> RawBytes() const { return {begin_, total_bytes_}; }

 private:
  std::pair<uint64_t, uint64_t> SelectSparse(bool ones, uint32_t first, uint32_t rank,
                                             bool want_next) const;
  std::pair<uint64_t, uint64_t> BroadWordSearch(bool ones, uint64_t start, uint64_t rank,
                                                bool want_next) const;
  uint64_t FindNextSetBitSlow(bool ones, uint64_t byte) const;
  uint64_t HighWord(bool ones, uint64_t byte) const;
  uint64_t Low(uint64_t i) const;

  Options opts_;
  const uint8_t* begin_;
  const uint8_t* ones_index_;
  const uint8_t* zeros_index_;
  const uint8_t* high_;
  const uint8_t* low_;
  const uint8_t* sparse_;
  uint64_t high_bytes_;
  uint64_t num_sparse_;
  size_t total_bytes_;
};

// The start of a sequential decoder; only construction is provided.
class ForwardDecoder {
 public:
  static absl::StatusOr<ForwardDecoder> Make(std::span<const uint8_t> span);
  ForwardDecoder(std::span<const uint8_t> span, const Options& opts);
  std::span<const uint8_t> RawBytes() const { return decoder_.RawBytes(); }

 private:
  Decoder decoder_;
  uint64_t low_mask_;
  uint64_t high_word_;   // the first 64 bits of the high vector
  uint64_t first_one_;   // position of the first one
};

// Sizes of the parts of one block, for diagnostics.
struct Info {
  Options options{0, 0};
  size_t max_bytes = 0;    // the encoders' maximum for these options
  size_t total_bytes = 0;
  size_t meta_bytes = 0;   // header (and version-1 padding)
  size_t high_bytes = 0;
  size_t low_bytes = 0;
  size_t dense_bytes = 0;  // both indexes
  size_t sparse_bytes = 0;
  std::string DebugString() const;
};

absl::StatusOr<Info> GetInfo(std::span<const uint8_t> span);

// The total size of the block at the start of `span`, or 0 when it cannot be decoded.
size_t EncodedSize(std::span<const uint8_t> span);

}  // namespace elias_fano

#endif  // LEXORA_UTIL_CODING_ELIAS_FANO_CODING_H_
