/*
 * Turns a correction model's proposals for one input vertex into corrected token edges in the
 * token lattice. FillCorrectionTokens drops what it had for that vertex and later ones, lets the
 * model append to the correction lattice, feeds the new edges to the dictionary's breadth-first
 * iterator and collects the tokens reached as candidates, which the model ranks. The vertex map
 * translates between input and correction vertices. Map, correction lattice, iterator and
 * per-vertex minima have to be cut back together, which ResetFrom does. Vertices are to be filled
 * in rising order, since a call discards the results of later ones.
 */
#include "i18n/input/engine/hmm/internal/corrector/auto_corrector.h"

#include <algorithm>
#include <cmath>
#include <set>
#include <string>
#include <utility>

#include "base/logging.h"

namespace z18a_vuvir::engine::hmm {
namespace {

using Utils = CorrectionModelUtils;

// Bits 1-5 of a path's ORed correction types land in bits 32-36 of the token id.
constexpr int kCorrectionTypeShift = 1;
constexpr uint64_t kCorrectionTypeMask = 0x1F;
constexpr int kTokenIdCorrectionShift = 32;

LX_REGISTER_FACTORY(TokenCorrectorRegisterer, kAutoCorrectorKey,
                    [](const TokenCorrectorContext& context) -> std::unique_ptr<TokenCorrector> {
                      return AutoCorrector::Create(context);
                    });

}  // namespace

AutoCorrector::AutoCorrector(const TokenCorrectorContext& context,
                             std::unique_ptr<CorrectionModelInterface> model)
    : input_lattice_(*context.input_lattice),
      separator_manager_(*context.separator_manager),
      path_store_(context.path_store),
      token_lattice_(context.token_lattice),
      max_edit_distance_(context.prune_threshold),
      keep_min_edit_distance_only_(context.keep_min_distance_only),
      model_(std::move(model)) {
  SetTokenDictionary(context.forward_dictionary);
}

AutoCorrector::~AutoCorrector() {
  if (iterator_ != nullptr) iterator_->Destroy();
}

std::unique_ptr<AutoCorrector> AutoCorrector::Create(const TokenCorrectorContext& context) {
  std::unique_ptr<CorrectionModelInterface> model =
      CreateCorrectionModel(context.model_name, context.model_setting);
  if (model == nullptr) return nullptr;
  return std::make_unique<AutoCorrector>(context, std::move(model));
}

// The old iterator came from the old dictionary, so it is destroyed before the switch. With a null
// dictionary iterator_ stays null, and FillCorrectionTokens then returns at once.
void AutoCorrector::SetTokenDictionary(const TokenDictionaryInterface* forward_dictionary) {
  if (iterator_ != nullptr) iterator_->Destroy();
  iterator_ = nullptr;
  cache_filled_ = false;
  dictionary_ = forward_dictionary;
  if (dictionary_ == nullptr) return;
  iterator_ = dictionary_->GetBFSIterator();
  if (iterator_ != nullptr) iterator_->SetPruner(this);
}

void AutoCorrector::SetLanguageModel(LanguageModelReaderBase* language_model) {
  language_model_ = language_model;
  if (model_ != nullptr) model_->SetLanguageModel(language_model);
}

// Cuts both directions of the map back to the last input vertex before `vertex` that has a
// correction vertex. With source_to_correction {0, -1, 1} and vertex 2, u starts at 1, steps over
// the -1 to 0, and both tables shrink to one entry. A vertex past the end of the table leaves both
// as they are.
void AutoCorrector::ResetVertexMapFrom(int vertex) {
  std::vector<int>& to_correction = vertex_map_.source_to_correction;
  std::vector<int>& to_source = vertex_map_.correction_to_source;
  if (vertex <= 0) {
    to_correction.resize(1);
    to_source.resize(1);
    return;
  }
  if (static_cast<size_t>(vertex) >= to_correction.size()) return;
  int u = vertex - 1;
  while (u > 0 && to_correction[static_cast<size_t>(u)] == -1) --u;
  to_correction.resize(static_cast<size_t>(u) + 1);
  to_source.resize(static_cast<size_t>(to_correction[static_cast<size_t>(u)]) + 1);
}

void AutoCorrector::ResetCorrectionLatticeFrom(int correction_vertex, int input_vertex) {
  if (iterator_ != nullptr) iterator_->ResetFrom(correction_vertex);
  cache_filled_ = false;
  if (correction_lattice_.size() > static_cast<size_t>(correction_vertex)) {
    correction_lattice_.resize(static_cast<size_t>(correction_vertex));
  }
  // At least 1, so that entry 0, the distance 0 at the start of the input, survives; paths
  // starting there are added to it.
  const auto keep = static_cast<size_t>(std::max(input_vertex, 1));
  if (min_edit_distances_.size() > keep) min_edit_distances_.resize(keep);
}

void AutoCorrector::ResetFrom(int vertex) {
  vertex = std::max(vertex, 0);
  // The map is cut first because its last remaining entry tells how much of the correction lattice
  // to keep.
  ResetVertexMapFrom(vertex);
  // Every correction vertex after the last one still mapped belongs to input vertex
  // `vertex` or later (vertex 0 keeps its own).
  const int last_kept = vertex_map_.source_to_correction.back();
  ResetCorrectionLatticeFrom(std::max(last_kept, 0) + 1, vertex);
}

bool AutoCorrector::FeedCorrectionVertex(int j, int boundary) {
  const std::vector<CorrectionEdge>& edges = correction_lattice_[static_cast<size_t>(j)];
  bool flag = true;
  // -1 can occur as a start vertex, so -2 is what makes the first edge compute the flag.
  int previous_start = -2;
  for (size_t k = 0; k < edges.size(); ++k) {
    const CorrectionEdge& edge = edges[k];
    if (edge.start_vertex != previous_start) {
      previous_start = edge.start_vertex;
      const int source = vertex_map_.SourceVertexOf(edge.start_vertex);
      // False when the edges start at a token separator. The value depends on the start vertex
      // alone, so it is worked out once per run of edges that share one.
      flag = !(source >= 0 && separator_manager_.separator_level(source) >= kTokenSeparator);
    }
#ifndef NDEBUG
    // Shows typed text, so only debug builds have it.
    LX_VLOG(1) << "Add expanded input edge: (" << edge.start_vertex << " ," << j << ") \""
               << edge.text << "\"  edit distance: " << edge.edit_distance
               << ", start new root: " << flag;
#endif
    if (!flag && edge.text.empty()) continue;
    // An edge from an input vertex without correction vertex has nowhere to start.
    if (edge.start_vertex < 0) continue;
    // Such an edge would join text from both sides of the last separator. One that starts or ends
    // exactly at the boundary passes.
    if (edge.start_vertex < boundary && edge.end_vertex > boundary) continue;
    TokenDictionaryBFSIterator::TokenDictBFSIteratorInput input;
    input.from = edge.start_vertex;
    input.to = j;
    // Negated so that a path's weight is minus its total edit distance; CanPrune and
    // FillCorrectionTokens both rely on that sign.
    input.score = -edge.edit_distance;
    input.text = edge.text;
    input.prefix_length = 1;
    // Has to be the edge's position in correction_lattice_[j], because RebuildInputPathInfo looks
    // the edge up again by it.
    input.input_edge_index = static_cast<int32_t>(k);
    input.reachable = edge.start_new_root;
    input.separator_flags[0] = flag;
    input.separator_flags[1] = true;
    input.correction_type = edge.correction_type;
    input.input_type = edge.input_type;
    input.category = edge.category;
    input.language = edge.language;
    iterator_->Add(input);
  }
  return !edges.empty();
}

// Traces a status back in two stages: from the iterator to correction edges, then through the
// model from each of these to the typed input edges under it. The indexes of the input edges are
// saved in the path store in that reversed order. Returns false when a step points outside a
// lattice; the caller then ignores the partly filled info_.
bool AutoCorrector::RebuildInputPathInfo(uint64_t status) {
  correction_path_.clear();
  input_path_.clear();
  input_indexes_.clear();
  if (!iterator_->GetReversedLatticeEdgePath(status, &correction_path_) ||
      correction_path_.empty()) {
    return false;
  }
  // The path is reversed, so its front edge is the one that ends last, and the indexes are stored
  // under that end's input vertex.
  const int key = vertex_map_.SourceVertexOf(correction_path_.front().vertex);
  if (key < 0) return false;
  info_ = InputPathInfo();
  for (const lib::lattice::EdgeStub& stub : correction_path_) {
    if (stub.vertex < 0 || static_cast<size_t>(stub.vertex) >= correction_lattice_.size()) {
      return false;
    }
    const std::vector<CorrectionEdge>& list = correction_lattice_[static_cast<size_t>(stub.vertex)];
    if (stub.edge_index >= list.size()) return false;
    const CorrectionEdge& edge = list[stub.edge_index];
    info_.score += edge.score;
    if (!model_->GetReversedOriginalInputPath(input_lattice_, separator_manager_, edge,
                                              &input_path_)) {
      continue;
    }
    for (const lib::lattice::EdgeStub& input : input_path_) {
      if (input.vertex < 0 || input.vertex > input_lattice_.last_vertex()) return false;
      const auto* in_edges = input_lattice_.in_edges(static_cast<int16_t>(input.vertex));
      if (in_edges == nullptr || input.edge_index >= in_edges->size()) return false;
      input_indexes_.push_back(static_cast<int32_t>(input.edge_index));
    }
  }
  info_.ranking_score = info_.score;
  // A TokenEdge holds 8 bits of path length and 24 of offset.
  if (input_indexes_.size() > TokenDecoderBase::kMaxPathLength ||
      path_store_->pool(static_cast<size_t>(key)).size() > TokenDecoderBase::kMaxPathOffset) {
    return false;
  }
  info_.path_start = path_store_->SaveObjects(static_cast<size_t>(key), input_indexes_.begin(),
                                              input_indexes_.end());
  info_.path_length = static_cast<uint32_t>(input_indexes_.size());
  return true;
}

const AutoCorrector::InputPathInfo* AutoCorrector::CurrentInputPathInfo() {
  uint64_t status = 0;
  if (!iterator_->GetStatusId(&status)) {
    LX_LOG(ERROR) << "Can't get bfs status id.";
    return nullptr;
  }
  // Consecutive tokens of one status share a single trace and a single stored path, and a failed
  // trace is remembered too. The returned pointer is to info_, which the next new status
  // overwrites.
  if (!cache_filled_ || cache_status_ != status) {
    cache_filled_ = true;
    cache_status_ = status;
    info_valid_ = RebuildInputPathInfo(status);
  }
  return info_valid_ ? &info_ : nullptr;
}

void AutoCorrector::FillCorrectionTokens(int vertex) {
  if (model_ == nullptr || max_edit_distance_ == 0 || iterator_ == nullptr || vertex < 1 ||
      vertex > input_lattice_.last_vertex()) {
    return;
  }
  ResetFrom(vertex);
  const int first_new = static_cast<int>(correction_lattice_.size());
  model_->CorrectInputVertex(input_lattice_, separator_manager_, vertex_map_, vertex,
                             &correction_lattice_);
  // The correction lattice's vertices are int16 in its edges.
  if (correction_lattice_.size() <= static_cast<size_t>(first_new) ||
      correction_lattice_.size() > static_cast<size_t>(kMaxTokenInputVertex)) {
    correction_lattice_.resize(static_cast<size_t>(first_new));
    return;
  }
  const int last = static_cast<int>(correction_lattice_.size()) - 1;
  // The model may append several correction vertices for one input vertex. The last one is tied to
  // it; those before it have no input vertex, and paths starting there are skipped below.
  VertexMap::ResizeAndSet(&vertex_map_.source_to_correction, vertex, last);
  VertexMap::ResizeAndSet(&vertex_map_.correction_to_source, last, vertex);

  // Finds the nearest separator strictly before the vertex. Without one it stays 0, the start of
  // both lattices, and no edge can begin before the boundary.
  int separator = 0;
  for (int s = std::min(separator_manager_.last_vertex(), vertex - 1); s >= 1; --s) {
    if (separator_manager_.has_separator(s)) {
      separator = s;
      break;
    }
  }
  const int boundary = vertex_map_.CorrectionVertexOf(separator);

  bool any_edge = false;
  // The call has to stand left of ||: the other way round, the first vertex with an edge would
  // keep the later ones from being fed.
  for (int j = first_new; j <= last; ++j) any_edge = FeedCorrectionVertex(j, boundary) || any_edge;
  if (!any_edge) return;

  const auto v = static_cast<size_t>(vertex);
  if (keep_min_edit_distance_only_) {
    if (min_edit_distances_.size() < v + 1) {
      min_edit_distances_.resize(v + 1, Utils::kMaxEditDistance);
    }
    // The ordinary whole tokens ending here set the mark to beat. If one runs from vertex 0, the
    // minimum is 0, and a candidate from vertex 0 with distance 1 gives 0 + 1 > 0 and is dropped
    // below.
    int32_t minimum = Utils::kMaxEditDistance;
    if (const auto* edges = token_lattice_->in_edges(static_cast<int16_t>(vertex))) {
      for (size_t i = 0; i < edges->size(); ++i) {
        const TokenEdge& edge = (*edges)[i];
        if ((edge.value.token_code & Utils::kWholeTokenBit) == 0 || edge.start < 0 ||
            static_cast<size_t>(edge.start) >= min_edit_distances_.size()) {
          continue;
        }
        minimum = std::min(minimum, min_edit_distances_[static_cast<size_t>(edge.start)]);
      }
    }
    min_edit_distances_[v] = minimum;
  }

  iterator_->PrepareEntries(last);
  cache_filled_ = false;
  candidates_.clear();
  TokenValue value;
  for (; !iterator_->Done(); iterator_->Next()) {
    uint64_t status = 0;
    float weight = 0;
    lib::lattice::Range range;
    if (!iterator_->GetStatusId(&status)) {
      LX_LOG(ERROR) << "Can't get bfs status id.";
      continue;
    }
    if (!iterator_->GetPathWeight(status, &weight) || !iterator_->GetPathRange(status, &range)) {
      continue;
    }
    // Has to come before the cast to int, which is undefined for NaN; clamp does not remove a NaN.
    if (!std::isfinite(weight)) continue;
    const int distance = static_cast<int>(
        std::clamp(-weight, 0.0f, static_cast<float>(Utils::kMaxEditDistance)));
    const int start = vertex_map_.SourceVertexOf(range.begin);
    // A path from a correction vertex no input vertex owns cannot become a token edge.
    if (start < 0) continue;
    if (!iterator_->GetTokenValue(&value)) continue;
    const InputPathInfo* info = CurrentInputPathInfo();
    if (info == nullptr) continue;
    const float score = info->score + iterator_->GetScore();
    // Comes before the minimum is touched, so a token the model rejects cannot push out accepted
    // ones.
    if (model_->ShouldPrune(distance, start, score, value, dictionary_)) continue;
    if (keep_min_edit_distance_only_) {
      if (static_cast<size_t>(start) >= min_edit_distances_.size()) continue;
      const int32_t total = min_edit_distances_[static_cast<size_t>(start)] + distance;
      // A larger total is dropped, an equal one joins the list, and a smaller one empties the list
      // and becomes the new minimum, so the survivors share the smallest total.
      if (total > min_edit_distances_[v]) continue;
      if (total < min_edit_distances_[v]) {
        candidates_.clear();
        min_edit_distances_[v] = total;
      }
    }
    const uint64_t corrections =
        (iterator_->GetBitwiseProperty(status) >> kCorrectionTypeShift) & kCorrectionTypeMask;
    // Done before the edge is built, because value is passed both as the token and as its
    // original. Property bit 3, for example, moves down to bit 2 and then up to bit 34.
    value.token_code |= corrections << kTokenIdCorrectionShift;
    TokenEdge edge(value, value, false, score, info->ranking_score, info->path_start,
                   info->path_length, static_cast<int16_t>(start), static_cast<int16_t>(vertex));
    edge.corrected = true;
    edge.correction_info = static_cast<uint16_t>(std::clamp(distance, 0, 0xFFFF));
    candidates_.push_back(std::move(edge));
  }

  model_->Rank(&candidates_, dictionary_);
  std::set<std::pair<int16_t, std::string>> added;
  for (const TokenEdge& edge : candidates_) {
    // Of candidates with the same start and text, the first in the order Rank leaves is added and
    // the others are dropped.
    if (added.emplace(edge.start, edge.value.text).second) token_lattice_->AddEdge(edge);
  }
}

}  // namespace z18a_vuvir::engine::hmm
