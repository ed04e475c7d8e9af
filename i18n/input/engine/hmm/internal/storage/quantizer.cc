/*
 * Builds the level table with the shared nlp helpers and encodes a score by searching the table's
 * first `levels_` entries.
 */
#include "i18n/input/engine/hmm/internal/storage/quantizer.h"

#include "base/logging.h"
#include "nlp/common/quantizer.h"

namespace z18a_vuvir::engine::hmm {

Quantizer::Quantizer(int multiplier, float range, int bits) : multiplier_(multiplier) {
  LX_CHECK_GE(multiplier, 1);
  Init(range, bits);
}

void Quantizer::Init(float range, int bits) {
  LX_CHECK(bits >= 1 && bits <= 16);
  LX_CHECK(range >= 0);
  range_ = range;
  bits_ = static_cast<uint32_t>(bits);
  levels_ = uint32_t{1} << bits;
  // Codes start at 0: two 8-bit levels sum to at most 510, hence 511 entries.
  max_index_ = static_cast<uint32_t>(multiplier_) * (levels_ - 1);
  table_.assign(max_index_ + 1, 0.0f);
  nlp::FillEqualSizeBinLevels(range_, levels_, table_.data(), table_.size());
}

int Quantizer::Encode(float score) const {
  return static_cast<int>(nlp::EncodeToNearestLevel(table_.data(), levels_, score));
}

}  // namespace z18a_vuvir::engine::hmm
