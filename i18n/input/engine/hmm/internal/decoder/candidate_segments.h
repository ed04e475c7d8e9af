// The segments of the candidate list's candidates, one per word, built on first request
// and kept until the list is reset.
#ifndef LEXORA_I18N_INPUT_ENGINE_HMM_INTERNAL_DECODER_CANDIDATE_SEGMENTS_H_
#define LEXORA_I18N_INPUT_ENGINE_HMM_INTERNAL_DECODER_CANDIDATE_SEGMENTS_H_

#include <cstddef>
#include <utility>
#include <vector>

#include "i18n/input/engine/hmm/internal/decoder/candidate.h"
#include "i18n/input/engine/hmm/internal/decoder/segment.h"

namespace z18a_vuvir::engine::hmm {

template <typename TokenType>
class CandidateSegments {
 public:
  using Segment = BasicSegment<TokenType>;

  // The builder is not owned and must outlive the table.
  explicit CandidateSegments(const BasicSegmentBuilder<TokenType>& builder) : builder_(builder) {}

  // The segments of candidates[index]: one per state of a Viterbi candidate's first path,
  // or one of another candidate's state. REQUIRES: index < candidates.size().
  const std::vector<Segment>& BuildSegmentsForCandidate(size_t index, const std::vector<Candidate>& candidates) {
    if (segments_.size() < candidates.size()) segments_.resize(candidates.size());
    std::vector<Segment>& segments = segments_[index];
    if (!segments.empty()) return segments;
    const Candidate& candidate = candidates[index];
    if (const ScoredStatePathVector* paths = candidate.GetStatePaths()) {
      if (paths->paths().empty()) return segments;
      const StateVector& path = paths->paths().front();
      segments.reserve(path.size());
      for (const DecodingState* state : path) segments.emplace_back(builder_, state);
    } else if (const DecodingState* state = candidate.GetDecodingState()) {
      segments.emplace_back(builder_, state);
    }
    return segments;
  }

  // Follows a swap of two candidates of a list of `size` once segments were built.
  void Swap(size_t i, size_t j, size_t size) {
    if (segments_.empty()) return;
    if (segments_.size() < size) segments_.resize(size);
    std::swap(segments_[i], segments_[j]);
  }

  void Reset() { segments_.clear(); }

 private:
  const BasicSegmentBuilder<TokenType>& builder_;
  std::vector<std::vector<Segment>> segments_;
};

}  // namespace z18a_vuvir::engine::hmm

#endif  // LEXORA_I18N_INPUT_ENGINE_HMM_INTERNAL_DECODER_CANDIDATE_SEGMENTS_H_
