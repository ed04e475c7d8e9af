// The candidate list's store of candidates while it fills: a candidate whose text another
// already has is merged into it, replaces it or is dropped, by their priorities, ends and
// order. Candidates are compared only with those of the same 16-bit fingerprint.
#ifndef LEXORA_I18N_INPUT_ENGINE_HMM_INTERNAL_DECODER_CANDIDATE_DEDUPLICATOR_H_
#define LEXORA_I18N_INPUT_ENGINE_HMM_INTERNAL_DECODER_CANDIDATE_DEDUPLICATOR_H_

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "i18n/input/engine/hmm/internal/decoder/candidate.h"
#include "i18n/input/engine/hmm/lib/lattice/range.h"

namespace z18a_vuvir::engine::hmm {

class CandidateDeduplicator {
 public:
  // The candidate's text, computed and cached on first use.
  using TextFunction = std::function<const std::string&(Candidate*)>;
  // True when a sorts before b.
  using CompareFunction = std::function<bool(const Candidate&, const Candidate&)>;

  CandidateDeduplicator(TextFunction text, CompareFunction compare)
      : text_(std::move(text)), compare_(std::move(compare)) {}

  // Forgets every candidate and path vector; fingerprints are taken for `range`.
  void Reset(const lib::lattice::Range& range);
  void set_keep_same_text_candidates_of_other_ranges(bool keep) { keep_other_ranges_ = keep; }

  // Stores the candidate as a new entry or over an entry with its text (true), or merges
  // it into one or drops it (false). A Viterbi candidate hands over its path vector, which
  // is kept while the candidate (or a copy of it) may still point to it.
  bool AddCandidate(Candidate candidate, float score,
                    std::unique_ptr<ScoredStatePathVector> paths = nullptr);
  // Merges `candidate` into `existing`: true when it was copied over it.
  bool MergeCandidate(const Candidate& candidate, float score, Candidate* existing) const;
  // The word fingerprint of a state starting at the range start, else the 16-bit CRC of
  // the text.
  uint16_t GetCandidateFingerPrint(Candidate* candidate) const;

  std::vector<Candidate>& candidates() { return candidates_; }
  const std::vector<Candidate>& candidates() const { return candidates_; }
  // Indices of candidates that share their text with one of another range.
  const std::set<int>& duplicated_indices() const { return duplicated_indices_; }

 private:
  void Save(Candidate candidate, uint16_t fingerprint);
  // Copies `candidate` over `existing`, whose mask joins the new one.
  static void Replace(const Candidate& candidate, Candidate* existing);

  TextFunction text_;
  CompareFunction compare_;
  bool keep_other_ranges_ = false;
  lib::lattice::Range range_;
  std::vector<Candidate> candidates_;
  std::multimap<uint16_t, int> index_;
  std::set<int> duplicated_indices_;
  std::vector<std::unique_ptr<ScoredStatePathVector>> paths_;
};

}  // namespace z18a_vuvir::engine::hmm

#endif  // LEXORA_I18N_INPUT_ENGINE_HMM_INTERNAL_DECODER_CANDIDATE_DEDUPLICATOR_H_
