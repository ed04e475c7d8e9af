/*
 * Collects conversion candidates and settles, as each one arrives, which of those with equal text
 * survive. A new candidate is bucketed by a 16-bit fingerprint, then compared with the entries in
 * its bucket by text, end vertex and priority. The outcome is a new entry, an overwrite, a merge
 * or a drop. Entries are addressed by position, both in the fingerprint index and in the set of
 * duplicates. Candidates hold raw pointers to path vectors, so the vectors of stored ones are kept
 * until the next reset.
 */
#include "i18n/input/engine/hmm/internal/decoder/candidate_deduplicator.h"

#include <algorithm>
#include <utility>

#include "base/logging.h"
#include "util/hash/crc.h"

namespace z18a_vuvir::engine::hmm {
namespace {

// Compares state addresses, not contents: an equal state at another address does not count as
// contained.
bool ContainsSingleStatePath(const Candidate& viterbi, const DecodingState* state) {
  const ScoredStatePathVector* paths = viterbi.GetStatePaths();
  if (paths == nullptr || state == nullptr) return false;
  return std::any_of(paths->paths().begin(), paths->paths().end(),
                     [&](const StateVector& path) { return path.size() == 1 && path.front() == state; });
}

}  // namespace

// Positions and path vectors have no meaning without the candidates, so all of them go together.
void CandidateDeduplicator::Reset(const lib::lattice::Range& range) {
  range_ = range;
  candidates_.clear();
  index_.clear();
  duplicated_indices_.clear();
  paths_.clear();
}

// A Viterbi candidate has no state of its own and goes straight to the text CRC, as does a state
// that starts elsewhere than the range start.
uint16_t CandidateDeduplicator::GetCandidateFingerPrint(Candidate* candidate) const {
  const DecodingState* state = candidate->GetDecodingState();
  uint16_t fingerprint = 0;
  if (state != nullptr && state->start_vertex == range_.begin && state->GetWordFingerprint(&fingerprint)) {
    return fingerprint;
  }
  const std::string& text = text_(candidate);
  const CRC* crc = CRC::Default(16, 0);
  uint64_t lo = 0;
  uint64_t hi = 0;
  crc->Empty(&lo, &hi);
  crc->Extend(&lo, &hi, text.data(), text.size());
  return static_cast<uint16_t>(lo);
}

void CandidateDeduplicator::Save(Candidate candidate, uint16_t fingerprint) {
  // The position is read before the push, so it is the index the candidate is about to get.
  index_.emplace(fingerprint, static_cast<int>(candidates_.size()));
  candidates_.push_back(std::move(candidate));
}

void CandidateDeduplicator::Replace(const Candidate& candidate, Candidate* existing) {
  // The mask is joined first, because the copy overwrites the old one.
  const uint32_t mask = existing->data_sources() | candidate.data_sources();
  *existing = candidate;
  existing->set_data_sources(mask);
}

// A Viterbi entry absorbs the newcomer as one more path. A state entry is overwritten only by a
// strictly higher ranking score, so on a tie the earlier one stays. The masks are joined in both
// cases.
bool CandidateDeduplicator::MergeCandidate(const Candidate& candidate, float score, Candidate* existing) const {
  const uint32_t mask = existing->data_sources() | candidate.data_sources();
  bool copied = false;
  if (existing->IsViterbi()) {
    if (candidate.IsViterbi()) {
      const ScoredStatePathVector* paths = candidate.GetStatePaths();
      if (paths != nullptr && !paths->paths().empty()) {
        lib::viterbi::Path<DecodingState> path;
        path.states = paths->paths().front();
        existing->AddViterbiStatePath(path, score, IsConfidentCandidateType(candidate.type()));
      }
    } else if (candidate.GetDecodingState() != nullptr) {
      existing->AddDecodingState(*candidate.GetDecodingState());
    }
  } else if (candidate.ranking_score() > existing->ranking_score()) {
    *existing = candidate;
    copied = true;
  }
  existing->set_data_sources(mask);
  return copied;
}

bool CandidateDeduplicator::AddCandidate(Candidate candidate, float score,
                                         std::unique_ptr<ScoredStatePathVector> paths) {
  // Keeps the path vector only when the candidate was stored somewhere.
  const auto kept = [&](bool stored) {
    // After a merge into a Viterbi entry the states have been added to that entry's own vector, so
    // the incoming vector can be freed.
    if (stored && paths != nullptr) paths_.push_back(std::move(paths));
    return stored;
  };
  const uint16_t fingerprint = GetCandidateFingerPrint(&candidate);
  const auto [first, last] = index_.equal_range(fingerprint);
  // With a new fingerprint the texts need no comparison.
  if (first == last) {
    Save(std::move(candidate), fingerprint);
    return kept(true);
  }
  const std::string& text = text_(&candidate);
  const int end = candidate.GetEndVertexIndex();
  const int priority = candidate.GetPriority();
  std::vector<int> other_ranges;
  for (auto it = first; it != last; ++it) {
    Candidate& existing = candidates_[static_cast<size_t>(it->second)];
    // This drop comes before the text check and leaves the entry's mask as it was.
    if (existing.IsViterbi() && !candidate.IsViterbi() &&
        ContainsSingleStatePath(existing, candidate.GetDecodingState())) {
      return kept(false);
    }
    // Different texts can share a 16-bit fingerprint, so the bucket alone proves nothing.
    if (text_(&existing) != text) continue;
    const int existing_priority = existing.GetPriority();
    const uint32_t mask = existing.data_sources() | candidate.data_sources();
    if (existing.GetEndVertexIndex() == end) {
      if (existing_priority == priority) return kept(MergeCandidate(candidate, score, &existing));
      if (existing_priority < priority) {
        // Read before the overwrite, which would lose it.
        const bool known = existing.single_known_word();
        Replace(candidate, &existing);
        if (IsConfidentCandidateType(candidate.type()) && !candidate.single_known_word()) {
          existing.set_single_known_word(known);
        }
        return kept(true);
      }
      if (IsConfidentCandidateType(existing.type()) && !existing.single_known_word()) {
        existing.set_single_known_word(candidate.single_known_word());
      }
      existing.set_data_sources(mask);
      return kept(false);
    }
    // Same text but another end: the search goes on, since a later entry may have the same end and
    // must then be merged.
    if (keep_other_ranges_) {
      other_ranges.push_back(it->second);
      continue;
    }
    if (existing_priority < priority) {
      Replace(candidate, &existing);
      return kept(true);
    }
    if (existing_priority == priority) {
      // At equal priority the sort order decides, and the winner keeps its own mask without the
      // loser's bits.
      if (!compare_(candidate, existing)) return kept(false);
      LX_VLOG(1) << "duplicate candidate found :" << text << " old range [" << existing.GetStartVertexIndex()
                 << ", " << existing.GetEndVertexIndex() << "] new range [" << candidate.GetStartVertexIndex()
                 << ", " << candidate.GetEndVertexIndex() << "]";
      existing = candidate;
      LX_VLOG(1) << "After replacement:" << "range [" << existing.GetStartVertexIndex() << ", "
                 << existing.GetEndVertexIndex() << "]";
      return kept(true);
    }
    existing.set_data_sources(mask);
    return kept(false);
  }
  duplicated_indices_.insert(other_ranges.begin(), other_ranges.end());
  // The newcomer is marked too, under the index that the save below gives it.
  if (!other_ranges.empty()) duplicated_indices_.insert(static_cast<int>(candidates_.size()));
  Save(std::move(candidate), fingerprint);
  return kept(true);
}

}  // namespace z18a_vuvir::engine::hmm
