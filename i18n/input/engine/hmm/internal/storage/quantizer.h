// The input engine's linear score quantizer: non-negative scores (costs, negated log
// probabilities) become levels of a few bits and back. Model files store one level per
// score, so a reader and the tool that wrote a file must agree on range and bits; the
// defaults, range 20.0 in 8 bits, are those of every stored model.
//
// The decode table spans `multiplier` ranges, so that the sum of `multiplier` levels
// decodes in one read (the bigram readers use 2: codes 0 to 510, values up to 40.0).
// Encoding never goes above levels - 1.
//
// Const after construction: Encode and table reads may run on many threads.
#ifndef LEXORA_I18N_INPUT_ENGINE_HMM_INTERNAL_STORAGE_QUANTIZER_H_
#define LEXORA_I18N_INPUT_ENGINE_HMM_INTERNAL_STORAGE_QUANTIZER_H_

#include <cstdint>
#include <vector>

namespace z18a_vuvir::engine::hmm {

class Quantizer {
 public:
  static constexpr float kDefaultRange = 20.0f;
  static constexpr int kDefaultBits = 8;

  Quantizer() : Quantizer(1, kDefaultRange, kDefaultBits) {}
  Quantizer(float range, int bits) : Quantizer(1, range, bits) {}
  explicit Quantizer(int multiplier) : Quantizer(multiplier, kDefaultRange, kDefaultBits) {}
  // REQUIRES: multiplier >= 1, 1 <= bits <= 16, range >= 0.
  Quantizer(int multiplier, float range, int bits);

  // Stores range and bits and rebuilds the table.
  void Init(float range, int bits);
  // The nearest level of the score, halfway taking the lower; 0 for a negative score and
  // levels - 1 at or above the range.
  int Encode(float score) const;

  // table()[q] is the score of code q, for q up to max_index(); callers check q first.
  const std::vector<float>& table() const { return table_; }
  uint32_t max_index() const { return max_index_; }
  int32_t multiplier() const { return multiplier_; }
  float range() const { return range_; }
  uint32_t bits() const { return bits_; }
  uint32_t levels() const { return levels_; }

 private:
  int32_t multiplier_;
  uint32_t max_index_ = 0;  // multiplier * (levels - 1)
  float range_ = 0;         // the score of level levels - 1
  uint32_t bits_ = 0;
  uint32_t levels_ = 0;     // 2^bits
  std::vector<float> table_;
};

}  // namespace z18a_vuvir::engine::hmm

#endif  // LEXORA_I18N_INPUT_ENGINE_HMM_INTERNAL_STORAGE_QUANTIZER_H_
