/*
 * Finds at most one confident word ending at each token lattice vertex and hands it to the sink as
 * a decoding state. Decoding a vertex drops the results from there on, feeds the usable token
 * edges to a breadth-first dictionary search, and records the best plain chain of tokens in
 * cells_. The best dictionary entry becomes the state, and the chain serves when there is none.
 * Vertices are decoded in rising order, because a cell extends the cells before it. With anchored
 * redecoding, anchors_ keeps the token starts of the latest word, so that a reset redoes only the
 * vertices after the last usable anchor.
 */
#include "i18n/input/engine/hmm/internal/decoder/confident_state_decoder.h"

#include <algorithm>
#include <limits>

#include "base/logging.h"
#include "i18n/input/engine/hmm/internal/decoder/token_decoder_base.h"
#include "i18n/input/engine/hmm/internal/storage/token_dictionary_interface.h"

namespace z18a_vuvir::engine::hmm {
namespace {

using proto::SubStateDecoderSetting;

constexpr uint64_t kSourceBits = 14;
// The counter part of an id runs from 1 to 2^50 - 1, which fills the 50 bits above the source and
// is never zero. After that many ids the values repeat.
constexpr uint64_t kCounterPeriod = (uint64_t{1} << 50) - 1;
constexpr uint32_t kConfidentSourceBit = uint32_t{1} << 25;
constexpr uint32_t kSkippedSourceBit = uint32_t{1} << 4;
constexpr size_t kMaxChainEdges = 256;

bool IsLiteral(const TokenEdge& edge) {
  return (edge.value.token_code & token_id::kLiteralBit) != 0;
}

}  // namespace

// Cell 0 exists from the start as the empty chain that others extend, and vertex 0 is the first
// anchor. An empty set of allowed languages allows them all.
ConfidentStateDecoder::ConfidentStateDecoder(const TokenLattice* token_lattice,
                                             const GenerationModelInterface* model,
                                             const SeparatorManager* separators,
                                             const TokenSelectionManager* token_selection,
                                             const TokenBuilder* token_builder,
                                             DecodedStateSink* sink,
                                             const SubStateDecoderSetting& setting)
    : token_lattice_(token_lattice),
      separators_(separators),
      token_selection_(token_selection),
      token_builder_(token_builder),
      sink_(sink),
      setting_(setting),
      allowed_languages_(setting.allowed_language().begin(), setting.allowed_language().end()),
      cells_(1),
      anchors_{0} {
  if (model != nullptr) SetGenerationModel(model);
}

// The decoder owns both iterators and releases them through Destroy.
ConfidentStateDecoder::~ConfidentStateDecoder() {
  if (token_iterator_ != nullptr) token_iterator_->Destroy();
  if (bfs_ != nullptr) bfs_->Destroy();
}

void ConfidentStateDecoder::SetGenerationModel(const GenerationModelInterface* model) {
  model_ = model;
  if (token_iterator_ != nullptr) token_iterator_->Destroy();
  if (bfs_ != nullptr) bfs_->Destroy();
  // Nulled before any return, so a null model or an unknown iterator type leaves no stale pointer.
  // The search and lookup methods test for null and then find nothing.
  token_iterator_ = nullptr;
  bfs_ = nullptr;
  if (model == nullptr) return;
  token_iterator_ = model->GetTokenIterator(EXACT_MATCH);
  const GenerationModelInterface::BFSIteratorOptions options;
  switch (setting_.iterator_type()) {
    case SubStateDecoderSetting::WORD_ITERATOR:
      bfs_ = model->GetBFSWordIterator(options);
      break;
    case SubStateDecoderSetting::TOKEN_ITERATOR:
      bfs_ = model->GetBFSTokenIterator(options);
      break;
    default:
      LX_LOG(ERROR) << "Unknown iterator type : " << static_cast<int>(setting_.iterator_type());
  }
}

int ConfidentStateDecoder::GetPrimaryDataSource(const DecodingState* state) const {
  const uint64_t source = state->state_id & kTokenPathSource;
  // kTokenPathSource is both the mask and the mark for no source. A source of -1 passed to
  // NextStateId keeps all the masked bits, so it reads back as -1 here.
  return source == kTokenPathSource ? -1 : static_cast<int>(source);
}

uint64_t ConfidentStateDecoder::NextStateId(uint64_t source) {
  // The first id with source 3 is (1 << 14) | 3, which is 16387.
  const uint64_t id = ((counter_ % kCounterPeriod) + 1) << kSourceBits | (source & kTokenPathSource);
  ++counter_;
  return id;
}

// With redo set, edges from before the last anchor are ignored, and the result replaces the
// vertex's confident state instead of being added.
void ConfidentStateDecoder::DecodeVertex(int vertex, bool redo) {
  ResetDecodedResult(vertex);
  if (vertex >= 2 && model_reset_) {
    LX_LOG(WARNING) << "Must decode from start vertex if generation model is " << "reset, "
                    << vertex;
    return;
  }
  model_reset_ = false;
  if (vertex <= 0) return;
  Enumerate(vertex, redo);
  UpdateBestConfidentStates(vertex, redo);
}

void ConfidentStateDecoder::ResetDecodedResult(int vertex) {
  // Never below 1, so the root cell at vertex 0 survives a reset from 0.
  const int from = std::max(vertex, 1);
  if (setting_.anchored_redecoding()) {
    while (!anchors_.empty() && anchors_.back() >= from) anchors_.pop_back();
    // The latest word may start after 0, so all its anchors can go: {2, 3} reset from 2 becomes
    // {0}.
    if (anchors_.empty()) anchors_.push_back(0);
  }
  // A reset from 3 leaves cells 0, 1 and 2.
  cells_.resize(static_cast<size_t>(from));
  if (bfs_ != nullptr) bfs_->ResetFrom(from);
}

void ConfidentStateDecoder::ResetFrom(int vertex) {
  ResetDecodedResult(vertex);
  if (!setting_.anchored_redecoding()) return;
  // With anchors {0, 2} and a reset from 5, the search is cut back to 3 and vertices 3 and 4 are
  // decoded again. The start is fixed before the loop because decoding those vertices can replace
  // the anchors.
  const int from = anchors_.back() + 1;
  if (bfs_ != nullptr) bfs_->ResetFrom(from);
  for (int u = from; u < vertex; ++u) DecodeVertex(u, true);
}

void ConfidentStateDecoder::Enumerate(int vertex, bool redo) {
  if (vertex >= token_lattice_->vertex_count()) return;
  // The cell is made even if the vertex has no edges, since later edges index cells_ by their
  // start. The reference is taken after the resize, which may move the cells.
  if (cells_.size() < static_cast<size_t>(vertex) + 1) cells_.resize(static_cast<size_t>(vertex) + 1);
  Cell& cell = cells_[static_cast<size_t>(vertex)];
  cell.best = -1;
  const auto* in_edges = token_lattice_->in_edges(static_cast<int16_t>(vertex));
  if (in_edges == nullptr) return;
  const int boundary = WordBoundaryBefore(*separators_, vertex);
  bool any_confident = false;
  for (size_t j = 0; j < in_edges->size(); ++j) any_confident |= (*in_edges)[j].confident;
  // Paths store edge indices in 16 bits, so edges with a larger index are not used.
  for (size_t j = 0; j < in_edges->size() && j <= UINT16_MAX; ++j) {
    const TokenEdge& edge = (*in_edges)[j];
    // One confident edge at the vertex shuts out all those that are not.
    if (any_confident && !edge.confident) continue;
    if ((edge.value.token_code & (token_utils::kNotJoinableBit | token_id::kUnknownBit)) != 0) {
      continue;
    }
    if (!allowed_languages_.empty() && !allowed_languages_.contains(edge.value.language)) {
      continue;
    }
    if (token_selection_ != nullptr && !token_selection_->IsTokenEdgeCompatible(edge)) continue;
    const int start = edge.start;
    // An edge starting before the boundary would carry a word across it. With a boundary of 3, an
    // edge 2-5 is dropped and 3-5 is kept.
    if (start < boundary) continue;
    if (setting_.anchored_redecoding() && redo && (anchors_.empty() || start < anchors_.back())) {
      continue;
    }
    std::string word;
    // Unless single-token words are optional, an edge joins the chain only if its token is a word
    // by itself. The word's text is not used here.
    if (setting_.token_path_fallback() &&
        (setting_.single_token_words_optional() || GetEdgeWord(edge, &word))) {
      const Cell& from = cells_[static_cast<size_t>(start)];
      // Vertex 0 has no best edge of its own, yet chains may start there. Any other start needs a
      // chain that already reaches it.
      if (start == 0 || from.best != -1) {
        const float weight = from.weight + edge.ranking_score;
        const int count =
            from.initial_count + ((edge.original_value.token_code & token_id::kInitialBit) ? 1 : 0);
        // Fewer initial tokens win first, then the higher weight, and a full tie keeps the earlier
        // edge. One initial at weight -9 beats two at -3. The weight sums ranking scores for this
        // choice, while the score summed beside it goes into the state.
        if (cell.best == -1 || count < cell.initial_count ||
            (count == cell.initial_count && weight > cell.weight)) {
          cell = {static_cast<int>(j), from.score + edge.score, weight, count};
        }
      }
    }
    if (!setting_.dictionary_search()) break;
    if (bfs_ == nullptr) continue;
    BFSIteratorInput input;
    input.from = static_cast<uint32_t>(start);
    input.to = vertex;
    input.weight = edge.score;
    input.label = edge.value.text;
    input.edge_id = static_cast<int32_t>(j);
    // Words may begin only at the boundary, the same start that UpdateBestStateFromDict demands of
    // a path.
    input.can_start = start == boundary;
    input.can_continue = true;  // unjoinable edges were skipped above
    input.extensible = 1;
    const bool words = setting_.iterator_type() == SubStateDecoderSetting::WORD_ITERATOR;
    // The word iterator is given -1 in place of a token category.
    bfs_->Add(words ? -1 : edge.value.category(), input);
  }
}

void ConfidentStateDecoder::UpdateBestConfidentStates(int vertex, bool redo) {
  DecodingState state;
  // The chain is tried only when the dictionary gives no state.
  bool found = setting_.dictionary_search() && UpdateBestStateFromDict(vertex, &state);
  if (!found && setting_.token_path_fallback()) found = UpdateBestStateFromTokenPath(vertex, &state);
  if (!found) return;
  if (!redo) {
    sink_->AddState(state, kTokenPathWordScore);
    return;
  }
  // When redoing, only an existing confident state is replaced, in its place. If the vertex has
  // none, the new state is dropped.
  const auto* states = sink_->lattice().in_edges(static_cast<int16_t>(vertex));
  if (states == nullptr) return;
  for (size_t i = 0; i < states->size(); ++i) {
    if ((*states)[i].GetCandidateType() == DecodingState::kConfidentTokenPath) {
      sink_->ReplaceState(vertex, i, state);
      return;
    }
  }
}

bool ConfidentStateDecoder::GetPathInfo(uint64_t path_id, PathInfo* info) const {
  std::vector<BFSPathStep> steps;
  if (!GetBFSPathSteps(*bfs_, *token_lattice_, path_id, &steps, &info->weight)) return false;
  info->edges.clear();
  info->starts.clear();
  info->all_literal = true;
  for (const BFSPathStep& step : steps) {
    info->edges.push_back(step.in_edge);
    info->starts.push_back(step.edge->start);
    info->all_literal &= IsLiteral(*step.edge);
  }
  // Steps run from the last token back, so the final one holds the word's start. For tokens 0-2
  // and 2-5 the starts become {0, 2}, while the edges stay last first, the order in which
  // GetPathEdges walks them.
  info->start = info->starts.back();
  std::reverse(info->starts.begin(), info->starts.end());
  return true;
}

void ConfidentStateDecoder::ReplaceAnchors(const std::vector<int>& starts) {
  if (!setting_.anchored_redecoding()) return;
  anchors_.assign(starts.begin(), starts.end());
}

bool ConfidentStateDecoder::UpdateBestStateFromDict(int vertex, DecodingState* state) {
  if (bfs_ == nullptr) return false;
  bfs_->PrepareEntries(vertex);
  if (bfs_->Done()) return false;
  const int boundary = std::max(WordBoundaryBefore(*separators_, vertex), 0);
  bool have_best = false;
  EntryData best;
  float best_total = 0;
  PathInfo best_path;
  PathInfo path;
  bool path_ok = false;
  bool have_path = false;
  uint64_t path_id = 0;
  for (; !bfs_->Done(); bfs_->Next()) {
    EntryData entry;
    if (!bfs_->GetEntryData(&entry)) {
      LX_LOG(ERROR) << "Can't get the entry data.";
      continue;
    }
    // An entry with flag bit 1 ranks below any entry without it, whatever the scores. Here it is
    // skipped once an unflagged one is held, and below an unflagged entry at -5 displaces a
    // flagged one at -1.
    if (have_best && (best.flags & 1) == 0 && (entry.flags & 1) != 0) continue;
    if ((entry.source_mask & kSkippedSourceBit) != 0) continue;
    // Neighbouring entries with one path id share a single path lookup, and a failed lookup is
    // remembered as well.
    if (!have_path || entry.path_id != path_id) {
      have_path = true;
      path_id = entry.path_id;
      path_ok = GetPathInfo(path_id, &path);
      if (!path_ok) LX_LOG(ERROR) << "Update token path info fail.";
    }
    if (!path_ok || path.start != boundary) continue;
    const float total = entry.key_score + path.weight + entry.interpolated_score;
    if (!have_best || total > best_total || ((best.flags & 1) != 0 && (entry.flags & 1) == 0)) {
      have_best = true;
      best = entry;
      best_total = total;
      best_path = path;
    }
  }
  if (!have_best) return false;
  uint32_t packed = 0;
  // Saved before the anchors and the id counter change, so a failure leaves both untouched for the
  // chain attempt that may follow.
  if (!sink_->SavePath(vertex, best_path.edges, &packed)) return false;
  ReplaceAnchors(best_path.starts);
  const int source = model_ != nullptr ? model_->GetPrimarySourceIndex(best.entry_id) : -1;
  state->state_id = NextStateId(static_cast<uint64_t>(source));
  state->state_decoder = this;
  state->word_id = best.payload_info;
  state->decoder_data1 = best.payload_extra;
  state->decoder_data2 = packed;
  state->start_vertex = static_cast<int16_t>(best_path.start);
  state->end_vertex = static_cast<int16_t>(vertex);
  // The word's share is taken out again so that the two parts add up to the ranking score: a total
  // of -7 with a word score of -3 leaves -4.
  state->generation_score = best_total - best.interpolated_score;
  state->word_score = best.interpolated_score;
  state->ranking_score = best_total;
  state->extra_score = 0;
  state->decoder_data3 = static_cast<int32_t>(best.source_mask | kConfidentSourceBit);
  // Bit 0x004 is added when all tokens are literal and the entry's bit 4 is clear, 0x008 for an
  // exact match, and 0x200 in every case.
  state->flags = static_cast<uint16_t>(
      EntryStateFlags(best) | (best_path.all_literal && (best.flags & 4) == 0 ? 0x004 : 0) |
      (best.exact_match ? 0x008 : 0) | 0x200);
  return true;
}

// Follows the best edges recorded by Enumerate back to the boundary. With a boundary of 0, cell 5
// may give edge 2-5 and cell 2 then edge 0-2, which are saved in that order.
bool ConfidentStateDecoder::UpdateBestStateFromTokenPath(int vertex, DecodingState* state) {
  const int boundary = std::max(WordBoundaryBefore(*separators_, vertex), 0);
  std::vector<uint16_t> edges;
  std::vector<int> starts;
  bool non_literal = false;
  int at = vertex;
  while (at > boundary) {
    // A chain holds at most 255 edges; needing one more fails.
    if (static_cast<size_t>(at) >= cells_.size() || edges.size() >= kMaxChainEdges - 1) {
      return false;
    }
    const int best = cells_[static_cast<size_t>(at)].best;
    const auto* in_edges = token_lattice_->in_edges(static_cast<int16_t>(at));
    if (best < 0 || in_edges == nullptr || static_cast<size_t>(best) >= in_edges->size()) {
      return false;
    }
    const TokenEdge& edge = (*in_edges)[static_cast<size_t>(best)];
    edges.push_back(static_cast<uint16_t>(best));
    starts.push_back(edge.start);
    non_literal |= !IsLiteral(edge);
    at = edge.start;
  }
  // The chain must land exactly on the boundary. A vertex that is itself the boundary has no edges
  // and gives no state.
  if (at != boundary || edges.empty()) return false;
  uint32_t packed = 0;
  if (!sink_->SavePath(vertex, edges, &packed)) return false;
  std::reverse(starts.begin(), starts.end());
  ReplaceAnchors(starts);
  const float score = cells_[static_cast<size_t>(vertex)].score;
  state->state_id = NextStateId(kTokenPathSource);
  state->state_decoder = this;
  state->decoder_data2 = packed;
  state->start_vertex = static_cast<int16_t>(boundary);
  state->end_vertex = static_cast<int16_t>(vertex);
  state->generation_score = score;
  state->word_score = kTokenPathWordScore;
  state->ranking_score = score + kTokenPathWordScore;
  state->decoder_data3 = static_cast<int32_t>(kConfidentSourceBit);
  // The two values differ only in 0x004, which is lost when a token is not literal, unless the
  // setting keeps it.
  state->flags = non_literal && !setting_.non_literal_chains_keep_flag() ? 0x0308 : 0x030C;
  return true;
}

bool ConfidentStateDecoder::GetEdgeWord(const TokenEdge& edge, std::string* word) const {
  if (token_iterator_ == nullptr) return false;
  // The iterator is shared with GetWord, so this call ends any walk in progress on it.
  token_iterator_->Reset();
  return token_iterator_->PushTokenString(edge.value.category(), edge.value.text) &&
         !token_iterator_->Done() && token_iterator_->GetWord(word);
}

bool ConfidentStateDecoder::GetPathEdges(const DecodingState& state,
                                         std::vector<const TokenEdge*>* edges) const {
  edges->clear();
  int16_t vertex = state.end_vertex;
  // Saved indices run from the last token back, and each counts within the in-edges of the vertex
  // reached so far. They therefore mean something only while the token lattice holds the edges
  // they were saved from. On failure the output may hold part of the path.
  for (uint16_t index : sink_->PathOf(state)) {
    const auto* in_edges = token_lattice_->in_edges(vertex);
    if (in_edges == nullptr || index >= in_edges->size()) return false;
    const TokenEdge& edge = (*in_edges)[index];
    edges->push_back(&edge);
    vertex = edge.start;
  }
  std::reverse(edges->begin(), edges->end());
  return true;
}

bool ConfidentStateDecoder::GetWord(const DecodingState* state, std::string* word) const {
  word->clear();
  std::vector<const TokenEdge*> edges;
  if (!GetPathEdges(*state, &edges)) return false;
  if (setting_.dictionary_search() && token_iterator_ != nullptr && !edges.empty()) {
    // The joined text can be looked up as one word only if its tokens share a category, because
    // the iterator takes a single category with the text. Mixed paths are spelled token by token
    // below.
    const int category = edges[0]->value.category();
    std::string text;
    bool same_category = true;
    for (const TokenEdge* edge : edges) {
      same_category &= edge->value.category() == category;
      text += edge->value.text;
    }
    if (same_category) {
      token_iterator_->Reset();
      float best = std::numeric_limits<float>::lowest();
      bool found = false;
      if (token_iterator_->PushTokenString(category, text)) {
        for (; !token_iterator_->Done(); token_iterator_->Next()) {
          EntryData entry;
          std::string candidate;
          // The word is read last, and only for an entry that beats the best score. If that read
          // fails, the word and score held so far stay as they are, and equal scores keep the
          // earlier entry.
          if (!token_iterator_->GetEntryData(&entry) ||
              (entry.source_mask & kSkippedSourceBit) != 0 || entry.interpolated_score <= best ||
              !token_iterator_->GetWord(&candidate)) {
            continue;
          }
          best = entry.interpolated_score;
          *word = std::move(candidate);
          found = true;
        }
      }
      if (found) return true;
    }
  }
  word->clear();
  if (setting_.single_token_words_optional()) {
    if (token_dictionary_ == nullptr || token_builder_ == nullptr) return false;
    for (const TokenEdge* edge : edges) {
      Token token;
      token_builder_->GetTokenFromTokenEdge(*edge, &token);
      *word += token.GetString(true);
    }
    return true;
  }
  for (const TokenEdge* edge : edges) {
    std::string part;
    // One token without a word fails the whole, with the earlier parts still in the output, so
    // callers should use the word only on true.
    if (!GetEdgeWord(*edge, &part)) return false;
    *word += part;
  }
  return true;
}

}  // namespace z18a_vuvir::engine::hmm
