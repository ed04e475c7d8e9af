// The older neural decoder's output for one sentence.
#ifndef LEXORA_TRANSLATING_OFFLINE_RAPID_RESPONSE_DECODE_OUT_H_
#define LEXORA_TRANSLATING_OFFLINE_RAPID_RESPONSE_DECODE_OUT_H_

#include <string>
#include <vector>

namespace translating::offline {

struct DecodeOut {
  // The output tokens in order.
  std::vector<std::string> tokens;
  // One row per source token, one value per output token.
  std::vector<std::vector<float>> alignment_prob;
};

}  // namespace translating::offline

#endif  // LEXORA_TRANSLATING_OFFLINE_RAPID_RESPONSE_DECODE_OUT_H_
