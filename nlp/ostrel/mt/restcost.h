// The future-cost table of one sentence: per source position an increment such that the
// increments of an uncovered run [s, t) sum to F(s) - F(t), where F(i) estimates the best
// score for translating words i .. n-1 and closing the sentence; the last entry is F(n).
// The search adds the estimate of the still uncovered words to every new hypothesis, so
// hypotheses with different coverages compete fairly within a stack, and a distortion
// weight charges each estimated jump between uncovered runs.
//
// Rebuilt per sentence by the decoder; belongs to one decoder and one thread.
#ifndef LEXORA_NLP_OSTREL_MT_RESTCOST_H_
#define LEXORA_NLP_OSTREL_MT_RESTCOST_H_

#include <cstdint>
#include <map>
#include <vector>

#include "nlp/ostrel/mt/coverage.h"
#include "nlp/ostrel/mt/decoder_spec.pb.h"

namespace ostrel_mt {

class Chart;
class ChartEdge;

// The source words of a phrase option, end exclusive.
struct Span {
  int32_t start = 0;
  int32_t end = 0;
};

class RestCost {
 public:
  // Rebuilds the table from the chart's options, each valued at its score plus its entry
  // in `proxy` (0 when it has none). A position from which no chain of options reaches
  // the sentence end gets increment 0, so every estimate stays finite.
  // REQUIRES: a chart with a backbone when `use_rest_cost` is set.
  void Reset(const DecoderSpec_Config& config, const Chart& chart,
             const std::map<const ChartEdge*, float>& proxy);

  // Estimate for a coverage whose last phrase ends at `end`: the last increment, plus per
  // uncovered run [s, t) from left to right the weighted jump |s - E| and the increments of
  // s .. t-1, with E = end at first and t after each run. O(words).
  float Estimate(const Coverage& coverage, int end) const;

  // n + 1 entries for n words.
  std::vector<float> increments;
  // Weight of each estimated jump: the monotonicity weight when it is 0 or negative, else 0.
  float distortion_weight = 0;

  static constexpr char kMonotonicity[] = "SMTSearchFeatureFunction_Monotonicity";
};

}  // namespace ostrel_mt

#endif  // LEXORA_NLP_OSTREL_MT_RESTCOST_H_
