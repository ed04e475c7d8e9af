// The jump width of one sentence: the configured largest jump, or less when the number of
// phrase bigrams (pairs of non-overlapping options that may follow each other) that the
// width allows would exceed the configured limit.
//
// Stateless; safe from any thread for distinct charts.
#ifndef LEXORA_NLP_OSTREL_MT_LEAP_H_
#define LEXORA_NLP_OSTREL_MT_LEAP_H_

#include <functional>

#include "nlp/ostrel/mt/decoder_spec.pb.h"

namespace ostrel_mt {

class Chart;

class Leap {
 public:
  // `valid_jump(h, f)`: whether a phrase may start at word f right after one that ended
  // just before word h. A cheap estimate over the backbone decides first; the exact pair
  // count runs only when the estimate exceeds the limit and stops at the first overflow.
  static int Reset(const Chart& chart, const DecoderSpec_Config& config,
                   const std::function<bool(int, int)>& valid_jump);
};

}  // namespace ostrel_mt

#endif  // LEXORA_NLP_OSTREL_MT_LEAP_H_
