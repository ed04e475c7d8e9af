/*
 * Maps floats to small integer codes and back under four schemes that share a base holding the
 * maximum and the bit count. Each init checks its arguments and fixes the levels or bin width,
 * which Encode and Decode then read without changing. A codebook is instead loaded table by table,
 * and both tables must agree on its size. The decode mask is applied by the equal-bin schemes at
 * decoding and tested by the logarithmic one at init.
 */
#include "nlp/common/quantizer.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "absl/flags/flag.h"
#include "base/logging.h"
#include "base/math_util.h"

ABSL_FLAG(int32_t, quantizer_decode_mask, -1,
          "Mask applied to codes before the equal-size-bin quantizers decode them.");

namespace nlp {
namespace {

// Reads the flag at each call; the default -1 becomes 0xffffffff and keeps every bit.
uint32_t DecodeMask() { return static_cast<uint32_t>(absl::GetFlag(FLAGS_quantizer_decode_mask)); }

}  // namespace

void FillEqualSizeBinLevels(float max, uint32_t levels, float* table, size_t count) {
  // Dividing by levels - 1 puts the last level at max, up to rounding: max 3 with 4 levels gives
  // 0, 1, 2, 3.
  const float step = max / static_cast<float>(levels - 1);
  for (size_t i = 0; i < count; ++i) table[i] = step * static_cast<float>(i);
}

uint32_t EncodeToNearestLevel(const float* table, uint32_t levels, float value) {
  if (value >= table[levels - 1]) return levels - 1;
  uint32_t j = 1;
  while (table[j] < value) ++j;
  // Halfway between two levels takes the lower code.
  return value - table[j - 1] > table[j] - value ? j : j - 1;
}

void Quantizer::init(float max, int nbits) {
  LX_CHECK(max >= 0.0);
  LX_CHECK(nbits > 0);
  LX_CHECK(nbits <= 32);
  max_ = max;
  nbits_ = nbits;
}

void EqualSizeBinQuantizer::init(float max, int nbits) {
  Quantizer::init(max, nbits);
  // Shifting a 32-bit value by 32 is undefined, so that width is written out.
  max_encoded_ = nbits == 32 ? 0xffffffffu : (uint32_t{1} << nbits) - 1;
  bin_width_ = max / static_cast<float>(max_encoded_);
}

uint32_t EqualSizeBinQuantizer::Encode(float value) const {
  if (value <= 0) return 0;
  // With max 0, where bin_width_ is 0, these two checks answer every number before the division.
  if (value >= max_) return max_encoded_;
  const float q = value / bin_width_;
  return static_cast<uint32_t>(std::floor(static_cast<double>(q) + 0.5));
}

float EqualSizeBinQuantizer::Decode(uint32_t i) const {
  // The unmasked code is checked; the mask can only clear bits, so it cannot raise the code past
  // the limit.
  LX_CHECK(max_encoded_ >= i);
  return bin_width_ * static_cast<float>(i & DecodeMask());
}

void UpTo8BitEqualSizeBinQuantizer::init(float max, int nbits) {
  LX_CHECK(nbits <= 8);
  Quantizer::init(max, nbits);
  num_ = uint32_t{1} << nbits;
  table_ = std::make_unique<float[]>(num_);
  FillEqualSizeBinLevels(max, num_, table_.get(), num_);
}

uint32_t UpTo8BitEqualSizeBinQuantizer::Encode(float value) const {
  return EncodeToNearestLevel(table_.get(), num_, value);
}

float UpTo8BitEqualSizeBinQuantizer::Decode(uint32_t i) const {
  LX_CHECK(num_ > i);
  return table_[i & DecodeMask()];
}

TableQuantizer::TableQuantizer(float max, int nbits) {
  Quantizer::init(max, nbits);
  LX_CHECK(uint64_t{1} << nbits <= kMaxNumCodes);
}

bool TableQuantizer::CheckOrSetCodebookSize(int n) {
  int k = 0;
  while (k < 31 && (int64_t{1} << k) < n) ++k;
  // A known width must hold n codes, and a size already set must be repeated exactly: after 3
  // codes, 4 are refused although both fit in 2 bits.
  if (nbits_ != 0) {
    if (nbits_ >= k && n >= 1 && (num_ == 0 || num_ == static_cast<uint32_t>(n))) {
      num_ = static_cast<uint32_t>(n);
      return true;
    }
    LX_LOG(ERROR) << "Wrong number of codes: " << n;
    return false;
  }
  if (n >= 1 && n <= kMaxNumCodes) {
    nbits_ = k;
    num_ = static_cast<uint32_t>(n);
    return true;
  }
  LX_LOG(INFO) << "Invalid codebook size: " << n;
  return false;
}

void TableQuantizer::InitDecodingTable(const float* values, int num_codes) {
  LX_CHECK(!table_);
  LX_CHECK(CheckOrSetCodebookSize(num_codes));
  table_ = std::make_unique<float[]>(num_codes);
  std::memcpy(table_.get(), values, sizeof(float) * num_codes);
  for (int i = 1; i < num_codes; ++i) LX_CHECK(table_[i] > table_[i-1]);
}

void TableQuantizer::InitEncodingTable(const float* bounds, int num_codes) {
  LX_CHECK(!encoding_table_);
  LX_CHECK(CheckOrSetCodebookSize(num_codes));
  encoding_table_ = std::make_unique<float[]>(num_codes);
  std::memcpy(encoding_table_.get(), bounds, sizeof(float) * num_codes);
  // The binary search in Encode needs ascending bounds.
  for (int i = 1; i < num_codes; ++i) LX_CHECK(encoding_table_[i] > encoding_table_[i-1]);
}

uint32_t TableQuantizer::Encode(float value) const {
  LX_CHECK(encoding_table_);
  const float* begin = encoding_table_.get();
  const float* end = begin + num_;
  // The last code whose lowest value is <= value; below the first bound it wraps and fails.
  const uint32_t code =
      static_cast<uint32_t>(std::upper_bound(begin, end, value) - begin) - 1;
  LX_CHECK(code < num_);
  return code;
}

float TableQuantizer::Decode(uint32_t i) const {
  LX_CHECK(i < num_);
  return table_[i];
}

void LogCountQuantizer::init(float max, int nbits) {
  LX_CHECK(!is_initialized()) << "Already initialized.";
  LX_CHECK(nbits >= kMinNBits) << "Need at least " << kMinNBits << " bits for LogCountQuantizer";
  LX_CHECK(nbits <= kMaxNBits) << "LogCountQuantizer can't use " << " more than " << kMaxNBits;
  Quantizer::init(max, nbits);
  // Decode applies no mask here, so a mask that clears one of the low nbits bits is refused.
  for (int i = 0; i < nbits; ++i) {
    LX_CHECK(absl::GetFlag(FLAGS_quantizer_decode_mask) & (1ull << i))
        << "Can't change LogCountQuantizer quantization level.";
  }
  num_ = uint32_t{1} << nbits;
  // Before rounding, level k is base_^(k - 1), so the last one, num_ - 1, lands on max: for max
  // 1000 and 4 bits base_ is 1000^(1/14), about 1.638.
  base_ = std::exp(std::log(static_cast<double>(max)) / static_cast<double>(num_ - 2));
  table_ = std::make_unique<float[]>(num_);
  table_[0] = 0;
  for (uint32_t k = 1; k < num_; ++k) {
    const float p = static_cast<float>(MathUtil::IPow<double>(base_, static_cast<int>(k) - 1));
    // Levels closer together than 1 are whole counts.
    const bool dense = MathUtil::IPow<double>(base_, static_cast<int>(k)) - p < 1;
    table_[k] = dense ? std::round(p) : p;
  }
}

uint32_t LogCountQuantizer::Encode(float f) const {
  LX_CHECK(f >= 0.0f) << "LogCountQuantizer is for +ve values only.";
  const float* begin = table_.get();
  const uint32_t i =
      static_cast<uint32_t>(std::upper_bound(begin, begin + num_, f) - begin) - 1;
  // Must come before table_[i + 1] is read, as the last level has no successor; values above max
  // end here too.
  if (i >= num_ - 1) return num_ - 1;
  // A tie takes the higher code.
  return std::fabs(table_[i] - f) < std::fabs(table_[i + 1] - f) ? i : i + 1;
}

float LogCountQuantizer::Decode(uint32_t i) const {
  LX_CHECK(num_ > i);
  return table_[i];
}

float LogCountQuantizer::RelativeErrorBound() const {
  LX_CHECK(is_initialized()) << "LogCountQuantizer not initialized.";
  // Between unrounded levels p and p * base_ the worst case is halfway: half the gap over the
  // midpoint. A base_ of 1.638 gives about 0.242.
  return static_cast<float>((base_ - 1) / (base_ + 1));
}

int LogCountQuantizer::GetNBitsForErrorRateAndMaxCount(float rate, float max) {
  LX_CHECK(max > 0) << "Max count must be positive.";
  // With rate 0 no bit count reaches max; the search stops at the widest code there is.
  int n = 0;
  while (n < 31 && std::pow(1.0f + rate, static_cast<float>((uint32_t{1} << n) - 1)) < max) ++n;
  // A max of 1 is reached with n = 0, fewer bits than init accepts, so the result is raised to
  // kMinNBits.
  return std::max(n, kMinNBits);
}

}  // namespace nlp
