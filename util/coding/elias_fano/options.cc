/*
 * Chooses, checks and serializes the split of a sequence into packed low bits and a unary high
 * part. Construction, width overrides and decoding all go through CheckInvariants; a failure is
 * fatal in the first two and a returned status in the last. The count of zeros follows from the
 * width, and whether indexes are kept follows from that count, so code that sets the width updates
 * the other two after it, in that order.
 */
#include "util/coding/elias_fano/options.h"

#include <algorithm>
#include <bit>
#include <limits>

#include "absl/strings/str_cat.h"
#include "absl/strings/str_format.h"
#include "base/logging.h"
#include "base/status.h"
#include "base/varint.h"

namespace elias_fano {
namespace {

using ::lexora::VarintDecoder;
using ::lexora::VarintLength;

// A sparse block spans more than 65535 positions with only 255 further bits of its kind,
// so it holds more than this many bits of the other kind.
constexpr uint64_t kSparseOtherBits = 65280;

}  // namespace

uint8_t Options::DefaultWidth(uint32_t size, uint64_t max_value) {
  if (size == 0 || max_value < size) return 0;
  // The quotient is at least 1 here, so f is floor(log2(max_value / size)) and cannot be negative.
  const int f = std::bit_width(max_value / size) - 1;
  // One extra bit is enough: max_value < size * 2^(f+1), so max_value >> (f+1) is below size and
  // fits in 32 bits.
  int w = (max_value >> f) <= std::numeric_limits<uint32_t>::max() ? f : f + 1;
  return static_cast<uint8_t>(std::min<int>(w, kMaxWidth));
}

absl::Status Options::CheckInvariants(uint8_t width, uint64_t max_value) {
  // Must precede the shift below, since shifting a 64-bit value by 64 or more is undefined.
  LX_RET_CHECK(width <= kMaxWidth);
  LX_RET_CHECK(max_value >> width <= std::numeric_limits<uint32_t>::max());
  return absl::OkStatus();
}

Options::Options(uint32_t size, uint64_t max_value)
    : max_value_(max_value), size_(size), ones_(size) {
  width_ = DefaultWidth(size, max_value);
  LX_CHECK_OK(CheckInvariants(width(), this->max_value()));
  zeros_ = static_cast<uint32_t>(max_value_ >> width_);
  indexes_ = end_position() < kMinIndexedBits ? NONE : ALL;
}

Options& Options::override_width(uint8_t width) {
  LX_CHECK_OK(CheckInvariants(width, max_value()));
  width_ = width;
  zeros_ = static_cast<uint32_t>(max_value_ >> width_);
  // Indexes are only dropped here; a narrower width that lengthens the vector again does not bring
  // them back.
  if (end_position() < kMinIndexedBits) indexes_ = NONE;
  return *this;
}

Options& Options::indexes(uint8_t indexes) {
  if (end_position() >= kMinIndexedBits) indexes_ = indexes;
  return *this;
}

Options& Options::version(uint8_t version) {
  LX_CHECK(version >= 3);
  LX_CHECK(version <= 3);
  version_ = version;
  return *this;
}

uint64_t Options::max_sparse_size() const {
  const uint64_t by_length = end_position() / kSparseOtherBits;
  // A sparse block of ones uses up zeros, so the zeros bound their number; for blocks of zeros the
  // ones do.
  const uint64_t ones_blocks = (indexes_ & 1) ? zeros_ / kSparseOtherBits : 0;
  const uint64_t zeros_blocks = (indexes_ & 2) ? size_ / kSparseOtherBits : 0;
  return 256 * std::min(by_length, ones_blocks + zeros_blocks);
}

std::string Options::DebugString() const {
  return absl::StrFormat("V=%u N=%u M=%u #ones=%u #zeros=%u width=%u indexes=%x", version_,
                         size_, max_value_, ones_, zeros_, width_, indexes_);
}

// Must sum the same five fields that Encode writes, because Encode sizes its returned prefix with
// it.
size_t Options::EncodingLength(const Options& opts) {
  return VarintLength(opts.version_) + VarintLength(opts.indexes_) + VarintLength(opts.size_) +
         VarintLength(opts.max_value_) + VarintLength(opts.width_);
}

std::span<uint8_t> Options::Encode(const Options& opts, std::span<uint8_t> span) {
  const size_t length = EncodingLength(opts);
  LX_CHECK(span.size() >= EncodingLength(opts));
  uint8_t* out = span.data();
  out = lexora::EncodeVarint32(out, opts.version_);
  out = lexora::EncodeVarint32(out, opts.indexes_);
  out = lexora::EncodeVarint32(out, opts.size_);
  out = lexora::EncodeVarint64(out, opts.max_value_);
  lexora::EncodeVarint32(out, opts.width_);
  return span.first(length);
}

absl::StatusOr<Options> Options::Decode(std::span<const uint8_t> span) {
  VarintDecoder dec(span);
  uint32_t version = 0;
  LX_RET_CHECK(dec.get_varint32(&version));
  LX_RET_CHECK(version >= 1 && version <= 3) << "Unsupported version: " << version;
  uint32_t indexes = 0;
  LX_RET_CHECK(dec.get_varint32(&indexes));
  uint32_t size = 0;
  LX_RET_CHECK(dec.get_varint32(&size));
  uint64_t max_value = 0;
  LX_RET_CHECK(dec.get_varint64(&max_value));
  uint32_t width = 0;
  LX_RET_CHECK(dec.get_varint32(&width));
  // Tested while still 32 bits wide: narrowed first, 256 would pass as width 0.
  LX_RET_CHECK(width <= kMaxWidth);
  // The constructor's own width must be valid before it may run.
  LX_RETURN_IF_ERROR(CheckInvariants(DefaultWidth(size, max_value), max_value));
  LX_RETURN_IF_ERROR(CheckInvariants(static_cast<uint8_t>(width), max_value));

  Options opts(size, max_value);
  // The stored width replaces the constructor's choice, so zeros_ is recomputed before
  // end_position() decides about the indexes.
  opts.width_ = static_cast<uint8_t>(width);
  opts.zeros_ = static_cast<uint32_t>(max_value >> width);
  opts.indexes_ =
      opts.end_position() >= kMinIndexedBits ? static_cast<uint8_t>(indexes & 0xff) : uint8_t{NONE};
  opts.version_ = static_cast<uint8_t>(version);
  LX_VLOG(1) << opts.DebugString();
  return opts;
}

}  // namespace elias_fano
