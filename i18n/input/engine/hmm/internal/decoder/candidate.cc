/*
 * Presents a decoding result to ranking code in one of two forms: a single decoding state, or a
 * set of scored state paths for the Viterbi types. The constructors copy scores and flags out of
 * the states, and each path added later goes through AddPath, which recomputes the type and path
 * flags over the whole set. Getters ask IsViterbi() which form to read and fall back to a neutral
 * value when its pointer is null. States and path sets are held by plain pointer, so they must
 * outlive their use here.
 */
#include "i18n/input/engine/hmm/internal/decoder/candidate.h"

#include <algorithm>

namespace z18a_vuvir::engine::hmm {
namespace {

using proto::CandidateStatus;

// A null state counts as having no flag, which lets the getters pass decoding_state_ without a
// check.
bool HasFlag(const DecodingState* state, uint16_t flag) {
  return state != nullptr && (state->flags & flag) != 0;
}

bool IsSingleStateWith(const StateVector& path, uint16_t flag) {
  return path.size() == 1 && HasFlag(path.front(), flag);
}

// 0 for an empty path.
float AverageExtraScore(const StateVector& path) {
  if (path.empty()) return 0;
  float sum = 0;
  for (const DecodingState* state : path) sum += state->extra_score;
  return sum / static_cast<float>(path.size());
}

}  // namespace

// The groups overlap: VITERBI_AUTO_COMPLETION is also a completion type, and
// CONFIDENT_TOKEN_PATH_VITERBI_CANDIDATE is also a confident one.
bool IsViterbiCandidateType(CandidateType type) {
  return type == CandidateStatus::VITERBI || type == CandidateStatus::VITERBI_AUTO_COMPLETION ||
         type == CandidateStatus::CONFIDENT_TOKEN_PATH_VITERBI_CANDIDATE;
}

bool IsCompletionCandidateType(CandidateType type) {
  return type == CandidateStatus::AUTO_COMPLETION || type == CandidateStatus::VITERBI_AUTO_COMPLETION;
}

bool IsConfidentCandidateType(CandidateType type) {
  return type == CandidateStatus::CONFIDENT_TOKEN_PATH ||
         type == CandidateStatus::CONFIDENT_TOKEN_PATH_VITERBI_CANDIDATE;
}

Candidate::Candidate(CandidateType type, const DecodingState* state)
    : type_(type), decoding_state_(state), min_path_length_(1) {
  if (state == nullptr) return;
  ranking_score_ = state->ranking_score + state->extra_score;
  data_sources_ = static_cast<uint32_t>(state->decoder_data3);
  corrected_ = HasFlag(state, kCorrectedState);
  single_known_word_ = HasFlag(state, kKnownWordState);
  emoji_ = HasFlag(state, kEmojiState);
  emoji_annotatable_ = HasFlag(state, kEmojiAnnotatableState);
}

Candidate::Candidate(ScoredStatePathVector* state_paths) : state_paths_(state_paths) {
  if (state_paths == nullptr || state_paths->paths().empty()) return;
  const std::vector<StateVector>& paths = state_paths->paths();
  // Only the first path's extra score counts here. Extra scores of 0.5 and 1.5 on its two states
  // add their mean, 1.0, so a longer path gains nothing from its length alone.
  ranking_score_ = state_paths->score() + AverageExtraScore(paths.front());
  for (const StateVector& path : paths) {
    min_path_length_ = std::min(min_path_length_, static_cast<int32_t>(path.size()));
    if (path.size() == 1) data_sources_ |= static_cast<uint32_t>(path.front()->decoder_data3);
    single_known_word_ = single_known_word_ || IsSingleStateWith(path, kKnownWordState);
  }
  UpdateViterbiCandidateType();
}

// Callers must have checked state_paths_ for null. The path goes in first because the score and
// the type are then read back from the updated set.
void Candidate::AddPath(const StateVector& states, float score) {
  state_paths_->AddStatePath(states, score);
  // The ranking score can only rise: at 2.0, a set score of 1.5 with an average extra of 0.2 gives
  // 1.7 and leaves it at 2.0.
  ranking_score_ = std::max(ranking_score_, state_paths_->score() + AverageExtraScore(states));
  min_path_length_ = std::min(min_path_length_, static_cast<int32_t>(states.size()));
  UpdateViterbiCandidateType();
  if (!single_known_word_) single_known_word_ = IsSingleStateWith(states, kKnownWordState);
}

void Candidate::AddViterbiStatePath(const lib::viterbi::Path<DecodingState>& path, float score,
                                    bool confident) {
  if (state_paths_ == nullptr) return;
  AddPath(path.states, score);
  // AddPath has just reset type_ to one of the two plain Viterbi types, so the confident type has
  // to be set after it, and it lasts only until the next path is added.
  if (confident && !IsEndWithAutoCompletionState(path.states)) {
    type_ = CandidateStatus::CONFIDENT_TOKEN_PATH_VITERBI_CANDIDATE;
  }
  if (path.states.size() == 1) data_sources_ |= static_cast<uint32_t>(path.states.front()->decoder_data3);
}

void Candidate::AddDecodingState(const DecodingState& state) {
  if (state_paths_ == nullptr) return;
  // Only the address of the state goes into the path, so the state must stay valid for as long as
  // the paths are read.
  AddPath(StateVector{&state}, state.ranking_score);
  min_path_length_ = 1;
  data_sources_ |= static_cast<uint32_t>(state.decoder_data3);
}

void Candidate::UpdateViterbiCandidateType() {
  if (state_paths_ == nullptr || state_paths_->paths().empty()) return;
  bool all_end_in_completion = true;
  // Both flags are rebuilt from scratch, since one added path can undo corrected_: it holds only
  // if every path has a corrected state. confident_path_ needs just one path that doesn't end in a
  // completion and whose states are all confident. emoji_annotatable_ is set here but not cleared.
  corrected_ = true;
  confident_path_ = false;
  for (const StateVector& path : state_paths_->paths()) {
    const bool ends_in_completion = IsEndWithAutoCompletionState(path);
    all_end_in_completion = all_end_in_completion && ends_in_completion;
    corrected_ = corrected_ && std::any_of(path.begin(), path.end(), [](const DecodingState* s) {
                   return HasFlag(s, kCorrectedState);
                 });
    if (IsSingleStateWith(path, kEmojiAnnotatableState)) emoji_annotatable_ = true;
    if (!confident_path_ && !ends_in_completion) {
      confident_path_ = std::all_of(path.begin(), path.end(), [](const DecodingState* s) {
        return HasFlag(s, kConfidentState);
      });
    }
  }
  // One path that ends without a completion is enough to make the whole candidate plain VITERBI.
  type_ = all_end_in_completion ? CandidateStatus::VITERBI_AUTO_COMPLETION : CandidateStatus::VITERBI;
}

const ScoredStatePathVector* Candidate::GetStatePaths() const {
  return IsViterbi() ? state_paths_ : nullptr;
}

const DecodingState* Candidate::GetDecodingState() const {
  return IsViterbi() ? nullptr : decoding_state_;
}

CandidateType Candidate::GetCandidateType() const {
  // The emoji type overrides only what is reported. type_ stays as it was, and GetPriority and
  // ContainsInitialToken go by type_.
  return emoji_ ? CandidateStatus::EMODJI_CANDIDATE : type_;
}

int Candidate::GetStartVertexIndex() const {
  if (IsViterbi()) return state_paths_ == nullptr ? 0 : state_paths_->GetStartVertexIndex();
  return decoding_state_ == nullptr ? 0 : decoding_state_->start_vertex;
}

int Candidate::GetEndVertexIndex() const {
  if (IsViterbi()) return state_paths_ == nullptr ? 0 : state_paths_->GetEndVertexIndex();
  return decoding_state_ == nullptr ? 0 : decoding_state_->end_vertex;
}

int Candidate::GetActualEndVertexIndex(bool actual_end) const {
  // A completion reaches one vertex further when the actual end is asked for: end vertex 5 becomes
  // 6.
  return GetEndVertexIndex() + (actual_end && IsCompletion() ? 1 : 0);
}

bool Candidate::IsFromUserDictionary() const {
  if (!IsViterbi()) return HasFlag(decoding_state_, kUserDictionaryState);
  if (state_paths_ == nullptr) return false;
  const std::vector<StateVector>& paths = state_paths_->paths();
  // Only a path made of one user dictionary state counts; a longer path built from such states
  // doesn't.
  return std::any_of(paths.begin(), paths.end(),
                     [](const StateVector& path) { return IsSingleStateWith(path, kUserDictionaryState); });
}

bool Candidate::IsFromSingleDataSource(bool allow_multi_state_paths) const {
  if (!IsViterbi()) return HasFlag(decoding_state_, kPrimarySourceState);
  return state_paths_ != nullptr && state_paths_->IsFromSingleSource(allow_multi_state_paths);
}

int Candidate::GetPrimaryDataSource() const {
  if (!IsViterbi()) return decoding_state_ == nullptr ? -1 : decoding_state_->GetPrimaryDataSource();
  // Longer paths have no single source to name, so the answer comes from the first one-state path,
  // or is -1 when there is none.
  if (min_path_length_ != 1 || state_paths_ == nullptr) return -1;
  for (const StateVector& path : state_paths_->paths()) {
    if (path.size() == 1) return path.front()->GetPrimaryDataSource();
  }
  return -1;
}

bool Candidate::ContainsInitialToken() const {
  switch (type_) {
    // These two types answer false without a look at their paths, even if a state there carries
    // the flag.
    case CandidateStatus::CONFIDENT_TOKEN_PATH_VITERBI_CANDIDATE:
    case CandidateStatus::VITERBI_AUTO_COMPLETION:
      return false;
    case CandidateStatus::VITERBI:
      if (state_paths_ == nullptr) return false;
      for (const StateVector& path : state_paths_->paths()) {
        for (const DecodingState* state : path) {
          if (HasFlag(state, kInitialExpansionState)) return true;
        }
      }
      return false;
    default:
      return HasFlag(decoding_state_, kInitialExpansionState);
  }
}

int Candidate::GetPriority() const {
  // The confident part outweighs the other: the possible values are 0, 256, 4096 and 4352, so a
  // confident candidate with a correction (4096) still beats an uncorrected one that isn't
  // confident (256).
  int priority = IsConfidentCandidateType(type_) ? 4096 : 0;
  if (!IsCompletion() && !corrected_ && !ContainsInitialToken()) priority += 256;
  return priority;
}

bool Candidate::IsOOVCandidate() const {
  if (single_known_word_) return false;
  if (!IsViterbi()) return !HasFlag(decoding_state_, kKnownWordState);
  if (state_paths_ == nullptr || state_paths_->paths().empty()) return true;
  for (const StateVector& path : state_paths_->paths()) {
    // One fully known path is enough: {known, unknown} beside {known, known} is not OOV. all_of is
    // true for an empty path, so that counts as known too.
    if (std::all_of(path.begin(), path.end(),
                    [](const DecodingState* s) { return HasFlag(s, kKnownWordState); })) {
      return false;
    }
  }
  return true;
}

const DecodingState* Candidate::GetFirstState() const {
  if (!IsViterbi()) return decoding_state_;
  if (state_paths_ == nullptr || state_paths_->paths().empty() || state_paths_->paths().front().empty()) {
    return nullptr;
  }
  return state_paths_->paths().front().front();
}

uint32_t Candidate::GetFingerprint() const {
  const DecodingState* state = GetFirstState();
  // Candidates that begin with the same state share this value, whatever follows in their paths,
  // and 0 also stands for having no state.
  return state == nullptr ? 0 : static_cast<uint32_t>(state->state_id);
}

bool Candidate::IsEndWithAutoCompletionState(const StateVector& path) {
  // An empty path counts as not ending in a completion, which also keeps back() from being called
  // on it.
  return !path.empty() && path.back()->IsAutoCompletion();
}

}  // namespace z18a_vuvir::engine::hmm
