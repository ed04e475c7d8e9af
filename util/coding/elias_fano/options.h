// Parameters of one Elias-Fano encoded sequence and their varint header.
//
// A non-decreasing sequence x_0 ... x_{n-1} of unsigned 64-bit values with maximum M (the
// last value) is split into w low bits per value, stored packed, and a high part, stored
// in unary in a bit vector of n + zeros + 1 bits where zeros = M >> w. The header holds
// version, indexes, size, maximum and width as five varints.
#ifndef LEXORA_UTIL_CODING_ELIAS_FANO_OPTIONS_H_
#define LEXORA_UTIL_CODING_ELIAS_FANO_OPTIONS_H_

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "absl/status/status.h"
#include "absl/status/statusor.h"

namespace elias_fano {

// The largest low-bit width: one unaligned 64-bit load shifted right by at most 7 bits
// then holds any low field.
inline constexpr uint8_t kMaxWidth = 56;

// Fewer bits than this in the high vector make a plain scan cheaper than an index.
inline constexpr uint64_t kMinIndexedBits = 65;

// Value type; copyable. Invariants: width() <= kMaxWidth and zeros() = max_value() >>
// width() fits in 32 bits; indexes() is 0 whenever size() + zeros() < kMinIndexedBits.
class Options {
 public:
  // Bit 0: a select index over the ones; bit 1: one over the zeros.
  enum Index : uint8_t { NONE = 0, ALL = 3 };
  enum Version : uint8_t { VERSION1 = 1, VERSION2 = 2, VERSION3 = 3 };

  // Version 3 with the default width for (size, max_value) and both indexes when the high
  // vector is long enough. Fatal when the invariants cannot hold (size 0 with a maximum
  // of 2^32 or more).
  Options(uint32_t size, uint64_t max_value);

  uint64_t max_value() const { return max_value_; }
  uint32_t size() const { return size_; }
  uint8_t version() const { return version_; }
  uint8_t width() const { return width_; }
  uint8_t indexes() const { return indexes_; }
  uint32_t ones() const { return ones_; }
  uint32_t zeros() const { return zeros_; }
  // Positions 0 ... n + zeros - 1 hold the values; position n + zeros is the sentinel.
  uint64_t end_position() const { return uint64_t{size_} + zeros_; }

  // Sets the width and recomputes the zeros; drops the indexes when the high vector gets
  // too short for them. Fatal when the invariants fail for `width`.
  Options& override_width(uint8_t width);
  // Takes `indexes` only when the high vector is long enough for an index.
  Options& indexes(uint8_t indexes);
  // Only version 3 can be written; anything else is fatal.
  Options& version(uint8_t version);

  // Upper bound of the sparse position entries an encoder may need.
  uint64_t max_sparse_size() const;

  std::string DebugString() const;

  // Header length in bytes.
  static size_t EncodingLength(const Options& opts);
  // Writes the header at the start of `span` and returns the written prefix.
  // REQUIRES: span.size() >= EncodingLength(opts) (fatal otherwise).
  static std::span<uint8_t> Encode(const Options& opts, std::span<uint8_t> span);
  // Reads a header from the start of `span`. Never aborts: every malformed header gives
  // an internal-error status naming the failed condition.
  static absl::StatusOr<Options> Decode(std::span<const uint8_t> span);

  static absl::Status CheckInvariants(uint8_t width, uint64_t max_value);
  // The width the constructor chooses.
  static uint8_t DefaultWidth(uint32_t size, uint64_t max_value);

 private:
  Options() = default;

  uint64_t max_value_ = 0;
  uint32_t size_ = 0;
  uint8_t version_ = VERSION3;
  uint8_t width_ = 0;
  uint8_t indexes_ = NONE;
  uint32_t ones_ = 0;
  uint32_t zeros_ = 0;
};

}  // namespace elias_fano

#endif  // LEXORA_UTIL_CODING_ELIAS_FANO_OPTIONS_H_
