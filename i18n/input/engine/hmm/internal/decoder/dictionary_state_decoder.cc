/*
 * Walks the token lattice backwards from a vertex and turns the dictionary entries that a token
 * path spells into states. The matcher drives the arbiter's Push, Pop and Match; on a match the
 * delegate receives the arbiter's own iterator, scores the path, saves it in the sink and lets
 * AddStates read the entries. The iterator and the arbiter's stacks must stay in step, so Push,
 * Pop and Reset change them together. A path counts only if its start is reachable in the sink's
 * state lattice, so states ending at earlier vertices have to be added first.
 */
#include "i18n/input/engine/hmm/internal/decoder/dictionary_state_decoder.h"

#include <algorithm>
#include <limits>

#include "i18n/input/engine/hmm/internal/decoder/token_decoder_base.h"
#include "i18n/input/engine/hmm/internal/storage/token_dictionary_interface.h"

namespace z18a_vuvir::engine::hmm {

using EntryData = GenerationModelInterface::EntryData;

StateArbiter::StateArbiter(const GenerationModelInterface* model,
                           const SeparatorManager* separators,
                           const TokenSelectionManager* token_selection,
                           int max_expanded_tokens, float beam)
    : iterator_(model == nullptr ? nullptr
                                 : model->GetTokenIterator(EXACT_MATCH)),
      separators_(separators),
      token_selection_(token_selection),
      max_expanded_tokens_(max_expanded_tokens),
      beam_(beam) {}

StateArbiter::~StateArbiter() {
  if (iterator_ != nullptr) iterator_->Destroy();
}

bool StateArbiter::Push(const TokenEdge& edge) {
  if (edge.start < boundary_vertex_) return false;
  // An edge start at a word boundary becomes a limit for the edges after it: with a boundary at 4,
  // an edge from 4 to 6 is still taken, while a later one starting at 2 is refused. Pop leaves the
  // limit in place; Reset clears it.
  if (edge.start > boundary_vertex_ && separators_->separator_level(edge.start) >= kWordSeparator) {
    boundary_vertex_ = edge.start;
  }
  const bool expanded = !edge.confident && edge.expanded();
  if (expanded && expanded_count_ >= max_expanded_tokens_) return false;
  float score = 0;
  if (beam_ != 0) {
    if (best_scores_.size() <= static_cast<size_t>(edge.end)) {
      best_scores_.resize(static_cast<size_t>(edge.end) + 1, kMinScore);
    }
    score = (scores_.empty() ? 0.0f : scores_.back()) + edge.score;
    // The score sums the edges from the end of the path back to edge.start. With a beam of 5 and a
    // best of -3 there, -9 is pruned since -4 < -3, while -7 goes on. Vertices that no match has
    // passed through hold kMinScore.
    if (score + beam_ < best_scores_[edge.start]) return false;
  }
  const bool joinable = (edge.value.token_code & token_utils::kNotJoinableBit) == 0;
  // A token that cannot be joined is accepted only at depth 0 and then closes the path through
  // can_extend_, so it forms a path alone.
  if (!can_extend_ || (!joinable && depth() > 0)) return false;
  if (token_selection_ != nullptr && !token_selection_->IsTokenEdgeCompatible(edge)) return false;
  // The iterator is pushed last: a refusal after it would leave a token on the iterator that the
  // stacks below do not know, and later pops would go out of step.
  if (iterator_ == nullptr || !iterator_->PushTokenString(edge.value.category(), edge.value.text)) {
    return false;
  }
  expanded_.push_back(expanded);
  if (expanded) ++expanded_count_;
  if (beam_ != 0) {
    scores_.push_back(score);
    starts_.push_back(edge.start);
  }
  can_extend_ = joinable;
  return true;
}

void StateArbiter::Pop() {
  if (expanded_.empty()) return;
  if (iterator_ != nullptr) iterator_->Pop();
  if (beam_ != 0 && !scores_.empty()) {
    // Only edges on the way to a match may raise a best score. After a match at depth 3, the pops
    // at 3, 2 and 1 each record their start, since matched_depth_ falls along with the depth; a
    // sibling at depth 3 without a match records nothing.
    if (matched_depth_ >= depth()) {
      float& best = best_scores_[starts_.back()];
      best = std::max(best, scores_.back());
      --matched_depth_;
    }
    scores_.pop_back();
    starts_.pop_back();
  }
  if (expanded_.back()) --expanded_count_;
  expanded_.pop_back();
  // The edge below the popped one must have allowed extension, or the popped one could not have
  // been pushed.
  can_extend_ = true;
}

bool StateArbiter::Match(GenerationModelInterface::TokenIterator** result) {
  if (iterator_ == nullptr || iterator_->Done()) return false;
  *result = iterator_;
  matched_depth_ = depth();
  return true;
}

void StateArbiter::Reset() {
  if (iterator_ != nullptr) iterator_->Reset();
  expanded_.clear();
  expanded_count_ = 0;
  scores_.clear();
  starts_.clear();
  best_scores_.clear();
  matched_depth_ = 0;
  boundary_vertex_ = 0;
  can_extend_ = true;
}

DictionaryStateDecoder::DictionaryStateDecoder(const TokenLattice* token_lattice,
                                               const GenerationModelInterface* model,
                                               const SeparatorManager* separators,
                                               const TokenSelectionManager* token_selection,
                                               DecodedStateSink* sink, const Options& options)
    : token_lattice_(token_lattice),
      separators_(separators),
      token_selection_(token_selection),
      sink_(sink),
      options_(options) {
  SetGenerationModel(model);
}

DictionaryStateDecoder::~DictionaryStateDecoder() = default;

void DictionaryStateDecoder::SetGenerationModel(const GenerationModelInterface* model) {
  model_ = model;
  const int max_expanded = static_cast<int>(
      std::min<uint32_t>(options_.max_expanded_tokens, std::numeric_limits<int>::max()));
  // The matcher holds a raw pointer to the arbiter, so it goes before the arbiter is replaced.
  matcher_.reset();
  arbiter_ = std::make_unique<StateArbiter>(model, separators_, token_selection_, max_expanded,
                                            options_.beam);
  matcher_ = std::make_unique<Matcher>(token_lattice_, &delegate_, arbiter_.get());
}

bool DictionaryStateDecoder::GetWord(const DecodingState* state, std::string* word) const {
  return model_ != nullptr && model_->GetWord(state->state_id, word);
}

bool DictionaryStateDecoder::GetWordFingerprint(const DecodingState* state,
                                                uint16_t* fingerprint) const {
  return model_ != nullptr && model_->GetWordFingerprint(state->state_id, fingerprint);
}

int DictionaryStateDecoder::GetPrimaryDataSource(const DecodingState* state) const {
  return model_ == nullptr ? -1 : model_->GetPrimarySourceIndex(state->state_id);
}

void DictionaryStateDecoder::DecodeVertexPreViterbi(int vertex) {
  ResetFrom(vertex);
  matcher_->Enumerate(vertex);
}

bool DictionaryStateDecoder::TokenLatticeMatcherDelegate::CachePath(
    const std::vector<EdgeStub>& path) {
  size_t kept = 0;
  // Paths met one after another in a depth-first walk tend to share their first edges, so the
  // cached sums up to the first difference are kept and only the rest is computed.
  while (kept < cache_.size() && kept < path.size() && cache_[kept].element == path[kept]) {
    ++kept;
  }
  cache_.resize(kept);
  const TokenLattice& lattice = *decoder_->token_lattice_;
  for (size_t d = kept; d < path.size(); ++d) {
    const auto* in_edges = lattice.in_edges(static_cast<int16_t>(path[d].vertex));
    if (in_edges == nullptr || path[d].edge_index >= in_edges->size() ||
        path[d].edge_index > std::numeric_limits<uint16_t>::max()) {
      cache_.resize(d);
      return false;
    }
    const TokenEdge& edge = (*in_edges)[path[d].edge_index];
    const CachedPathInfo* previous = d == 0 ? nullptr : &cache_[d - 1];
    cache_.push_back(CachedPathInfo{
        .element = path[d],
        .score = (previous == nullptr ? 0.0f : previous->score) + edge.score,
        .initial = (previous != nullptr && previous->initial) ||
                   (edge.original_value.token_code & token_id::kInitialBit) != 0,
        .corrected = (previous != nullptr && previous->corrected) || edge.corrected,
        .in_edge_index = static_cast<uint16_t>(path[d].edge_index)});
  }
  return true;
}

bool DictionaryStateDecoder::TokenLatticeMatcherDelegate::OnPathMatched(
    TokenIterator* const& iterator, const std::vector<EdgeStub>& path) {
  if (path.empty()) return true;
  const TokenLattice& lattice = *decoder_->token_lattice_;
  const EdgeStub& first = path.back();
  const int start = (*lattice.in_edges(static_cast<int16_t>(first.vertex)))[first.edge_index].start;
  const int end = path.front().vertex;
  const StateLattice& states = decoder_->sink_->lattice();
  if (start != 0 &&
      (start < 0 || start > states.vertex_count() || !VertexReaches(states, 0, start))) {
    return true;
  }
  if (decoder_->options_.boundary_start_required &&
      decoder_->separators_->separator_level(start) < kWordSeparator) {
    return true;
  }
  if (!CachePath(path)) return true;
  const CachedPathInfo& last = cache_.back();
  // The penalty is added once, however many initial tokens the path has, and lowers the score only
  // if it is negative.
  const float path_score = last.score + (last.initial ? decoder_->options_.initial_penalty : 0);
  indices_.clear();
  // The indices run from the last edge to the first, so the path can be retraced from its end:
  // each one picks an in-edge, whose start is the next vertex.
  for (const CachedPathInfo& info : cache_) indices_.push_back(info.in_edge_index);
  uint32_t packed = 0;
  if (!decoder_->sink_->SavePath(end, indices_, &packed)) return true;
  decoder_->AddStates(iterator, start, end, path_score, last.corrected, packed);
  return true;
}

void DictionaryStateDecoder::AddStates(TokenIterator* iterator, int start, int end,
                                       float path_score, bool corrected, uint32_t packed_path) {
  const float best = sink_->from_start().GetBestScoreFromStart(start);
  for (; !iterator->Done(); iterator->Next()) {
    EntryData entry;
    if (!iterator->GetEntryData(&entry)) continue;
    if (corrected && (entry.flags & 1) != 0) continue;
    DecodingState state;
    state.state_id = entry.entry_id;
    state.state_decoder = this;
    state.word_id = entry.payload_info;
    state.decoder_data1 = entry.payload_extra;
    state.decoder_data2 = packed_path;
    state.decoder_data3 = static_cast<int32_t>(entry.source_mask);
    state.start_vertex = static_cast<int16_t>(start);
    state.end_vertex = static_cast<int16_t>(end);
    state.generation_score = path_score + entry.key_score;
    state.word_score = entry.interpolated_score;
    // With best -3, generation -3, word -4 and a bonus of 0.5 the ranking score is -9.5. The sink
    // gets -6.5, the same sum without best, as the state's own share.
    state.ranking_score = best + state.generation_score + state.word_score + options_.word_bonus;
    // The entry's flag 4 is inverted: the state takes part in Viterbi decoding (0x004) when it is
    // clear.
    state.flags = static_cast<uint16_t>(EntryStateFlags(entry) |
                                        ((entry.flags & 4) == 0 ? 0x004 : 0) |
                                        (entry.exact_match ? 0x008 : 0) | (corrected ? 0x020 : 0));
    sink_->AddState(state, state.generation_score + state.word_score + options_.word_bonus);
  }
}

bool T13nDictionaryStateDecoder::GetWord(const DecodingState* state, std::string* word) const {
  if (!DictionaryStateDecoder::GetWord(state, word)) return false;
  std::erase(*word, '%');
  return true;
}

}  // namespace z18a_vuvir::engine::hmm
