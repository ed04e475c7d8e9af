/*
 * Renders a decoded hypothesis as text: the score and ids first, then one attention line per id.
 */
#include "quorrel/device/mt/embedded/decoded_sequence.h"

#include "absl/strings/str_cat.h"
#include "absl/strings/str_join.h"
#include "base/logging.h"

namespace quorrel::device::mt::embedded {

std::string DecodedSequence::DebugString() const {
  // StrCat renders floats with six significant digits.
  std::string out = absl::StrCat("Segment score=", score, ": [", absl::StrJoin(ids, ", "), "]");
  // The loop indexes atten_probs by position in ids, so unequal sizes would read past the end or
  // drop vectors.
  LX_CHECK(ids.size() == atten_probs.size());
  absl::StrAppend(&out, "\nAttention probabilities:\n");
  for (size_t i = 0; i < ids.size(); ++i) {
    absl::StrAppend(&out, ids[i], ": [", absl::StrJoin(atten_probs[i], ", "), "]\n");
  }
  return out;
}

}  // namespace quorrel::device::mt::embedded
