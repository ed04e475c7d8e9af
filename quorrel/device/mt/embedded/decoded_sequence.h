// The output record of every neural model back end.
#ifndef LEXORA_QUORREL_DEVICE_MT_EMBEDDED_DECODED_SEQUENCE_H_
#define LEXORA_QUORREL_DEVICE_MT_EMBEDDED_DECODED_SEQUENCE_H_

#include <cstdint>
#include <string>
#include <vector>

namespace quorrel::device::mt::embedded {

// One hypothesis of one sentence.
struct DecodedSequence {
  // The normalized score of the hypothesis.
  float score = 0.0f;
  // Target ids in output order, the final end-of-sentence id included.
  std::vector<int32_t> ids;
  // One attention vector per entry of `ids`, each with one value per source position.
  std::vector<std::vector<float>> atten_probs;

  // "Segment score=<score>: [<ids>]" then "\nAttention probabilities:\n" and one line
  // "<id>: [<values>]" per position. REQUIRES: ids.size() == atten_probs.size().
  std::string DebugString() const;
};

}  // namespace quorrel::device::mt::embedded

#endif  // LEXORA_QUORREL_DEVICE_MT_EMBEDDED_DECODED_SEQUENCE_H_
