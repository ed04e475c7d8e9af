/*
 * Decides whether a candidate following the input is to be dropped, because it is flagged alone or
 * together with the text before it. Prepare walks the vertices from left to right, caching the
 * input text and best paths and marking where sensitive text ends. ShouldFilter reads those caches
 * and grows the candidate backwards, so its answers reflect the lattice as it was at the last
 * Prepare. Without a blacklist neither does anything.
 */
#include "i18n/input/engine/hmm/internal/decoder/sensitive_word_filter.h"

#include <algorithm>
#include <cstddef>

namespace z18a_vuvir::engine::hmm {

namespace {

// Bits of one value, so a text can carry several. For a candidate, the sensitive bit is enough
// alone, while the context bit counts only if the vertex where the text starts is already marked.
constexpr int32_t kContextSensitiveFlag = 1;
constexpr int32_t kSensitiveFlag = 2;
constexpr int32_t kStopPredictionFlag = 4;

// The states of a path whose input spans are checked with the vertex's last state, and
// with a candidate word.
constexpr size_t kVertexContextStates = 4;
constexpr size_t kCandidateContextStates = 3;

}  // namespace

SensitiveWordFilter::SensitiveWordFilter(const InputLattice* input_lattice,
                                         const StateViterbiDecoder* viterbi_decoder,
                                         const GenerationModelInterface* generation_model,
                                         const SeparatorManager* separator_manager)
    : input_lattice_(input_lattice),
      viterbi_decoder_(viterbi_decoder),
      generation_model_(generation_model),
      separator_manager_(separator_manager) {}

void SensitiveWordFilter::Prepare() {
  if (blacklist_ != nullptr) PrepareInternal(input_lattice_->last_vertex());
}

const InputEdge* SensitiveWordFilter::FirstInEdge(int vertex) const {
  const auto* edges = input_lattice_->in_edges(static_cast<int16_t>(vertex));
  return edges == nullptr || edges->size() == 0 ? nullptr : &(*edges)[0];
}

void SensitiveWordFilter::CacheInputString(int last_vertex) {
  input_text_.clear();
  // Offset v is where the text up to vertex v ends. With "ab" into vertex 1 and "cde" into vertex
  // 2, the offsets are 0, 2, 5 and the span 1 to 2 reads "cde". A vertex without an incoming edge
  // repeats the previous offset.
  text_offset_.assign(std::max(last_vertex, 0) + 1, 0);
  for (int v = 1; v <= last_vertex; ++v) {
    if (const InputEdge* edge = FirstInEdge(v)) input_text_ += edge->text;
    text_offset_[v] = static_cast<int>(input_text_.size());
  }
}

std::string_view SensitiveWordFilter::GetInputString(int from, int to) const {
  // Rejecting bad bounds here lets callers pass state vertices unchecked. The view returned points
  // into input_text_ and is invalid once the input is cached again.
  if (from < 0 || from > to || static_cast<size_t>(to) >= text_offset_.size()) return {};
  return std::string_view(input_text_)
      .substr(text_offset_[from], text_offset_[to] - text_offset_[from]);
}

int SensitiveWordFilter::FindPreviousSegmentBoundary() const {
  // The last vertex is tested too, so a strong enough separator there keeps the candidate from
  // growing at all. Token separators do not stop the scan.
  for (int v = last_vertex_; v > 0; --v) {
    if (separator_manager_->separator_level(v) > kTokenSeparator) return v;
  }
  return 0;
}

const StatePath* SensitiveWordFilter::FirstCompletePath(int vertex) const {
  if (vertex < 0 || static_cast<size_t>(vertex) >= best_paths_.size()) return nullptr;
  for (const StatePath& path : best_paths_[vertex]) {
    if (!path.states.empty() && !path.states.back()->IsAutoCompletion()) return &path;
  }
  return nullptr;
}

void SensitiveWordFilter::PrepareInternal(int last_vertex) {
  last_vertex_ = std::max(last_vertex, 0);
  CacheInputString(last_vertex_);
  segment_boundary_ = FindPreviousSegmentBoundary();
  // Without a generation model IsWord is false for every text, which leaves block_prediction_ as
  // the sole reason to filter.
  word_iterator_.reset(generation_model_ == nullptr
                           ? nullptr
                           : generation_model_->GetWordIterator(EXACT_MATCH));

  sensitive_at_.assign(last_vertex_ + 1, false);
  block_prediction_ = false;
  best_paths_.assign(last_vertex_ + 1, {});
  // Ascending order matters, since a vertex may take over the mark of an earlier one.
  for (int i = 1; i <= last_vertex_; ++i) {
    viterbi_decoder_->GetBestPaths(i, &best_paths_[i]);
    const StatePath* path = FirstCompletePath(i);
    if (path == nullptr) continue;
    const DecodingState* last = path->states.back();
    const size_t n = path->states.size();
    int32_t flags = 0;
    // Spans grow backwards from the last state: for states 0-2, 2-3 and 3-5 the texts of 3-5, 2-5
    // and 0-5 are looked up and their flags merged.
    for (size_t k = 1; k <= std::min(n, kVertexContextStates); ++k) {
      flags |= FlagsOf(GetInputString(path->states[n - k]->start_vertex, last->end_vertex));
    }
    if (flags != 0) {
      sensitive_at_[i] = true;
      if (i == last_vertex_ && (flags & kStopPredictionFlag) != 0) block_prediction_ = true;
    } else {
      // A harmless ending inherits the mark from where its last state starts, so sensitive context
      // carries on through later words.
      sensitive_at_[i] = SensitiveAt(last->start_vertex);
    }
  }
}

bool SensitiveWordFilter::IsWord(const std::string& text) {
  if (word_iterator_ == nullptr) return false;
  // The iterator is shared between calls, so the text pushed last time has to be dropped first.
  word_iterator_->Reset();
  return word_iterator_->PushWord(text) && !word_iterator_->Done();
}

bool SensitiveWordFilter::IsSensitiveWordAt(int from, const std::string& word) const {
  const int32_t flags = FlagsOf(word);
  if ((flags & kSensitiveFlag) != 0) return true;
  if ((flags & kContextSensitiveFlag) != 0 && SensitiveAt(from)) return true;
  // A word from the input's start has no context; the longer words still count.
  if (from == 0) return false;
  const StatePath* path = FirstCompletePath(from);
  if (path == nullptr) return false;
  const size_t n = path->states.size();
  // Joins the candidate with the last one, two, then three states before it. The context bit is
  // tested at the start of the joined text, not at from.
  for (size_t k = 1; k <= std::min(n, kCandidateContextStates); ++k) {
    const int start = path->states[n - k]->start_vertex;
    const std::string joined = std::string(GetInputString(start, from)) + word;
    const int32_t joined_flags = FlagsOf(joined);
    if ((joined_flags & kSensitiveFlag) != 0) return true;
    if ((joined_flags & kContextSensitiveFlag) != 0 && SensitiveAt(start)) return true;
  }
  return false;
}

bool SensitiveWordFilter::ShouldFilter(std::string_view candidate) {
  if (blacklist_ == nullptr || last_vertex_ < 0) return false;
  if (block_prediction_) return true;
  // The words that end with the candidate, shortest first: the candidate alone, then
  // grown by the input edges before it back to the segment boundary. Every one is
  // judged; a harmless word from the input's start does not clear the longer ones.
  std::string word(candidate);
  int from = last_vertex_;
  if (IsWord(word) && IsSensitiveWordAt(from, word)) return true;
  while (from > segment_boundary_) {
    const InputEdge* edge = FirstInEdge(from);
    // Requiring the edge to start before from makes each round move left, so the loop ends.
    if (edge == nullptr || edge->start < 0 || edge->start >= from) break;
    word.insert(0, edge->text);
    from = edge->start;
    if (IsWord(word) && IsSensitiveWordAt(from, word)) return true;
  }
  return false;
}

}  // namespace z18a_vuvir::engine::hmm
