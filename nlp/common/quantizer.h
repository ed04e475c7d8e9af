// Quantizers: a real-valued score becomes a code of a few bits and back. The approximate
// language model stores its scores through EqualSizeBinQuantizer; the other forms complete
// the family. Initialised once, then const: Encode and Decode may run on many threads.
//
// Violated conditions here are the caller's (a builder's) errors and stop the process with
// the condition's text; the loaders of outside data check stored codes before decoding.
#ifndef LEXORA_NLP_COMMON_QUANTIZER_H_
#define LEXORA_NLP_COMMON_QUANTIZER_H_

#include <cstddef>
#include <cstdint>
#include <memory>

#include "absl/flags/declare.h"

ABSL_DECLARE_FLAG(int32_t, quantizer_decode_mask);

namespace nlp {

// The rule of equal-size bins decoded through a table, shared by every quantizer of that
// kind (the approximate maps' and the input engine's score quantizer):
// table[i] = step * i for each of the `count` entries, the step max / (levels - 1) taken
// in single precision first.
void FillEqualSizeBinLevels(float max, uint32_t levels, float* table, size_t count);
// The nearest of the ascending levels table[0 .. levels - 1], halfway taking the lower;
// at or above the last level, the last. REQUIRES: levels >= 2.
uint32_t EncodeToNearestLevel(const float* table, uint32_t levels, float value);

class Quantizer {
 public:
  Quantizer() = default;
  virtual ~Quantizer() = default;

  // REQUIRES: max >= 0, 0 < nbits <= 32.
  virtual void init(float max, int nbits);
  virtual bool is_initialized() const { return nbits_ != 0; }
  virtual float max() const { return max_; }
  virtual int nbits() const { return nbits_; }
  virtual uint32_t Encode(float value) const = 0;
  virtual float Decode(uint32_t code) const = 0;

 protected:
  float max_ = 0;
  int nbits_ = 0;
};

// 2^nbits - 1 bins of equal width over [0, max].
class EqualSizeBinQuantizer : public Quantizer {
 public:
  EqualSizeBinQuantizer() = default;
  EqualSizeBinQuantizer(float max, int nbits) { init(max, nbits); }

  void init(float max, int nbits) override;
  uint32_t Encode(float value) const override;
  // REQUIRES: code <= max_encoded().
  float Decode(uint32_t code) const override;
  uint32_t max_encoded() const { return max_encoded_; }
  float bin_width() const { return bin_width_; }

 private:
  uint32_t max_encoded_ = 0;
  float bin_width_ = 0;
};

// Up to 8 bits, decoded through a table of the 2^nbits levels.
class UpTo8BitEqualSizeBinQuantizer : public Quantizer {
 public:
  UpTo8BitEqualSizeBinQuantizer() = default;
  UpTo8BitEqualSizeBinQuantizer(float max, int nbits) { init(max, nbits); }

  void init(float max, int nbits) override;
  bool is_initialized() const override { return nbits_ != 0 && table_ != nullptr; }
  uint32_t Encode(float value) const override;
  float Decode(uint32_t code) const override;

 private:
  uint32_t num_ = 0;
  std::unique_ptr<float[]> table_;
};

// A codebook given as two tables: each code's value, and the lowest value of each code.
class TableQuantizer : public Quantizer {
 public:
  static constexpr int kMaxNumCodes = 65536;

  TableQuantizer() = default;
  TableQuantizer(float max, int nbits);

  bool CheckOrSetCodebookSize(int n);
  void InitDecodingTable(const float* values, int n);
  void InitEncodingTable(const float* bounds, int n);
  uint32_t Encode(float value) const override;
  float Decode(uint32_t code) const override;
  int num_codes() const { return static_cast<int>(num_); }

 private:
  uint32_t num_ = 0;
  std::unique_ptr<float[]> table_;
  std::unique_ptr<float[]> encoding_table_;
};

// Counts on a logarithmic scale: levels 0, 1, then growing by a fixed factor up to max.
class LogCountQuantizer : public Quantizer {
 public:
  static constexpr int kMinNBits = 2;
  static constexpr int kMaxNBits = 16;

  LogCountQuantizer() = default;
  LogCountQuantizer(float max, int nbits) { init(max, nbits); }

  void init(float max, int nbits) override;
  uint32_t Encode(float value) const override;
  float Decode(uint32_t code) const override;
  float RelativeErrorBound() const;
  static int GetNBitsForErrorRateAndMaxCount(float rate, float max);
  float level(int i) const { return table_[i]; }

 private:
  double base_ = 0;
  uint32_t num_ = 0;
  std::unique_ptr<float[]> table_;
};

}  // namespace nlp

#endif  // LEXORA_NLP_COMMON_QUANTIZER_H_
