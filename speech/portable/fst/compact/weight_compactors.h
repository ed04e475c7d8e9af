// Stateless converters between a transducer weight and the integer a weight column stores.
#ifndef LEXORA_SPEECH_PORTABLE_FST_COMPACT_WEIGHT_COMPACTORS_H_
#define LEXORA_SPEECH_PORTABLE_FST_COMPACT_WEIGHT_COMPACTORS_H_

#include <cstdint>
#include <string>

#include "speech/portable/fst/compact/binary16.h"

namespace speech {

// Weights as truncated half-precision numbers (16 bits).
template <class W>
class Float16WeightCompactor {
 public:
  using Weight = W;

  static const std::string& Type() {
    static const std::string* const type = new std::string("flt16_weight_comp_" + W::Type());
    return *type;
  }
  uint64_t Compact(const W& weight) const { return Binary16::FromFloat(weight.Value()); }
  W Expand(uint64_t stored) const {
    return W(Binary16::ToFloat(static_cast<uint16_t>(stored & 0xffff)));
  }
};

// No weights: every weight reads One whatever was stored.
template <class W>
class UnweightedWeightCompactor {
 public:
  using Weight = W;

  static const std::string& Type() {
    static const std::string* const type = new std::string("unweight_comp_" + W::Type());
    return *type;
  }
  uint64_t Compact(const W&) const { return 0; }
  W Expand(uint64_t) const { return W::One(); }
};

}  // namespace speech

#endif  // LEXORA_SPEECH_PORTABLE_FST_COMPACT_WEIGHT_COMPACTORS_H_
