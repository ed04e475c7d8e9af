/*
 * Feeds decoding states to the library's Viterbi search in two ways. ViterbiDecoder passes its
 * calls on to a main search and, when there is one, to a second search that sees only a flagged
 * subset of the states. SkippableViterbiDecoder holds skippable states back and, when an ordinary
 * state arrives, builds the chains that lead into it and adds each as a single state. States
 * ending at a vertex must therefore be added before those that start there. Joint states are owned
 * here, while the states they list belong to the caller.
 */
#include "i18n/input/engine/hmm/internal/decoder/viterbi_decoder.h"

#include <algorithm>

namespace z18a_vuvir::engine::hmm {

void ViterbiDecoder::Initialize(const lib::viterbi::ViterbiDecoderOptions& options,
                                StateViterbiDelegate* delegate) {
  main_decoder_.Initialize(options, delegate);
  secondary_decoder_.reset();
}

// An existing secondary search is initialized again rather than replaced. It gets a copy of the
// options in which just the number of best paths differs, so the main search's count is
// unaffected.
void ViterbiDecoder::Initialize(const lib::viterbi::ViterbiDecoderOptions& options,
                                StateViterbiDelegate* delegate, int secondary_nbest) {
  main_decoder_.Initialize(options, delegate);
  if (secondary_nbest == 0) {
    secondary_decoder_.reset();
    return;
  }
  if (secondary_decoder_ == nullptr) secondary_decoder_ = std::make_unique<StateViterbiDecoder>();
  lib::viterbi::ViterbiDecoderOptions secondary = options;
  secondary.nbest_size = secondary_nbest;
  secondary_decoder_->Initialize(secondary, delegate);
}

void ViterbiDecoder::RefreshData() {
  if (secondary_decoder_) secondary_decoder_->RefreshData();
  main_decoder_.RefreshData();
}

void ViterbiDecoder::ResetFrom(int vertex) {
  if (secondary_decoder_) secondary_decoder_->ResetFrom(vertex);
  main_decoder_.ResetFrom(vertex);
}

void ViterbiDecoder::AddState(int start_vertex, int end_vertex, const DecodingState* state) {
  main_decoder_.AddState(start_vertex, end_vertex, state);
  constexpr uint16_t kSecondary = DecodingState::kSecondaryFlag | DecodingState::kConfidentFlag;
  // Comparing with the whole mask demands both bits; a state with one of them goes to the main
  // search alone.
  if (secondary_decoder_ && (state->flags & kSecondary) == kSecondary) {
    secondary_decoder_->AddState(start_vertex, end_vertex, state);
  }
}

void ViterbiDecoder::FinishAddState(int vertex) {
  main_decoder_.FinishAddState(vertex);
  if (secondary_decoder_) secondary_decoder_->FinishAddState(vertex);
}

void ViterbiDecoder::AppendBestPaths(int vertex, std::vector<StatePath>* paths) const {
  if (secondary_decoder_) {
    // Only the secondary paths: the caller may append to paths of another vertex.
    const size_t first = paths->size();
    secondary_decoder_->AppendBestPaths(vertex, paths);
    for (size_t i = first; i < paths->size(); ++i) (*paths)[i].source = 1;
  }
  main_decoder_.AppendBestPaths(vertex, paths);
}

// Asking the main search is enough, since it receives every state that the secondary one does.
bool ViterbiDecoder::HasBestPathEndAt(int vertex) const {
  return main_decoder_.HasBestPathEndAt(vertex);
}

// Drops what ends at the vertex or later: a reset from 2 keeps ends 0 and 1, and a negative vertex
// clears everything. The base search is reset first because it holds pointers to joint states that
// the resize below frees.
void SkippableViterbiDecoder::ResetFrom(int vertex) {
  StateViterbiDecoder::ResetFrom(vertex);
  const size_t keep = static_cast<size_t>(std::max(vertex, 0));
  for (size_t end = keep; end < joint_states_.size(); ++end) {
    // The addresses must leave the set before their joint states are freed; otherwise a later
    // state allocated at the same address would be taken for a joint one.
    for (const auto& joint : joint_states_[end]) created_joints_.erase(joint.get());
  }
  if (joint_states_.size() > keep) joint_states_.resize(keep);
  if (skippable_states_.size() > keep) skippable_states_.resize(keep);
  if (has_non_skippable_end_.size() > keep) has_non_skippable_end_.resize(keep);
}

void SkippableViterbiDecoder::AddState(int start_vertex, int end_vertex,
                                       const DecodingState* state) {
  if (start_vertex < 0 || start_vertex >= end_vertex) {
    StateViterbiDecoder::AddState(start_vertex, end_vertex, state);  // logs the range
    return;
  }
  const size_t end = static_cast<size_t>(end_vertex);
  // All three tables grow together, and since the start lies below the end, the chain search can
  // index them by start without a check.
  if (skippable_states_.size() <= end) {
    skippable_states_.resize(end + 1);
    has_non_skippable_end_.resize(end + 1, false);
    joint_states_.resize(end + 1);
  }
  if (state->word_id == kSkippableWordId) {
    // For a repeated start and end, emplace keeps the state that came first.
    skippable_states_[end].emplace(start_vertex, state);
    return;
  }
  has_non_skippable_end_[end] = true;
  Chain chain = {state};
  InternalAddNonSkippableState(start_vertex, end_vertex, &chain);
}

// Extends the chain backwards through the skippable states that end at its start, and adds it
// wherever a path can begin or an ordinary state ends. With a skippable state 0-1 and an ordinary
// one 1-3, the chain from 1 is added only if an ordinary state also ends at 1; the joined chain
// 0-3 is added in either case. Each skippable state starts before it ends, so the recursion stops
// at 0 at the latest.
void SkippableViterbiDecoder::InternalAddNonSkippableState(int start_vertex, int end_vertex,
                                                           Chain* chain) {
  const size_t start = static_cast<size_t>(start_vertex);
  if (start_vertex == 0 || has_non_skippable_end_[start]) {
    AddJointStateToViterbiDecoder(start_vertex, end_vertex, *chain);
  }
  for (const auto& [skip_start, skippable] : skippable_states_[start]) {
    chain->insert(chain->begin(), skippable);
    InternalAddNonSkippableState(skip_start, end_vertex, chain);
    // Restores the chain for the next skippable state, as all levels share one vector.
    chain->erase(chain->begin());
  }
}

void SkippableViterbiDecoder::AddJointStateToViterbiDecoder(int start_vertex, int end_vertex,
                                                            const Chain& chain) {
  if (chain.size() == 1) {
    StateViterbiDecoder::AddState(start_vertex, end_vertex, chain.front());
  } else {
    StateViterbiDecoder::AddState(start_vertex, end_vertex, CreateJointState(end_vertex, chain));
  }
}

const JointDecodingState* SkippableViterbiDecoder::CreateJointState(int end_vertex,
                                                                  const Chain& chain) {
  auto joint = std::make_unique<JointDecodingState>();
  // The joint state takes its word id, end vertex and other base fields from the ordinary state,
  // which is last in the chain. The start vertex then comes from the first.
  static_cast<DecodingState&>(*joint) = *chain.back();
  joint->states = chain;
  joint->flags |= DecodingState::kJointStateFlag;
  joint->start_vertex = chain.front()->start_vertex;
  joint->word_score = 0;
  for (const DecodingState* state : chain) {
    // Both scores of every member are summed: generation 0.5 with words -1 and -2 gives -0.5 +
    // -1.5 = -2.
    joint->word_score += state->generation_score + state->word_score;
  }
  const JointDecodingState* created = joint.get();
  created_joints_.insert(created);
  joint_states_[static_cast<size_t>(end_vertex)].push_back(std::move(joint));
  return created;
}

void SkippableViterbiDecoder::GetBestPaths(int vertex, std::vector<StatePath>* paths) const {
  std::vector<StatePath> found;
  AppendBestPaths(vertex, &found);
  paths->clear();
  paths->resize(found.size());
  for (size_t i = 0; i < found.size(); ++i) {
    (*paths)[i].score = found[i].score;
    for (const DecodingState* state : found[i].states) {
      // Only the joint states made here are expanded; a producer's flag bit alone is not
      // taken for one.
      if ((state->flags & DecodingState::kJointStateFlag) != 0 && created_joints_.contains(state)) {
        // The cast is valid because the set holds only addresses that CreateJointState made.
        const auto* joint = static_cast<const JointDecodingState*>(state);
        (*paths)[i].states.insert((*paths)[i].states.end(), joint->states.begin(),
                                  joint->states.end());
      } else {
        (*paths)[i].states.push_back(state);
      }
    }
  }
}

}  // namespace z18a_vuvir::engine::hmm
