/*
 * Turns the token edges that leave one vertex into a ranked list of distinct texts. Fill gathers
 * the edges, drops repeated expansions of one original token, ranks the rest and groups equal
 * texts of one span into a candidate. The getters read the stored list by index, so an index means
 * something only until Fill next rebuilds it. Candidates and the values handed out are pointers to
 * the token lattice's own edges, and are good only while those edges stay in place.
 */
#include "i18n/input/engine/hmm/internal/decoder/token_candidate_list.h"

#include <algorithm>

#include "absl/container/flat_hash_map.h"
#include "absl/container/node_hash_map.h"

namespace z18a_vuvir::engine::hmm {
namespace {

using lib::lattice::Range;

// Builds each edge's text once per fill: sorting asks for it many times.
class CachedTokenStringProvider {
 public:
  explicit CachedTokenStringProvider(const TokenStringProviderInterface* strings)
      : strings_(strings) {}

  // Keyed by the edge's address. Only a new key asks the provider; with a null provider the text
  // stays empty, so edges then all share one text.
  const std::string& Get(const TokenEdge& edge) const {
    auto [it, inserted] = cache_.try_emplace(&edge);
    if (inserted && strings_ != nullptr) it->second = strings_->GetTokenEdgeString(edge);
    return it->second;
  }

 private:
  const TokenStringProviderInterface* strings_;
  // Node-based: the texts handed out stay put while the cache grows.
  mutable absl::node_hash_map<const TokenEdge*, std::string> cache_;
};

// The start is not compared, since Fill gathers edges of a single start vertex. The expanded
// values may differ: value codes 8 and 9 both made from original code 8 count as the same token.
bool ExpandedBySameOriginalToken(const TokenEdge& a, const TokenEdge& b) {
  return a.end == b.end && a.original_value.language == b.original_value.language &&
         a.original_value.token_code == b.original_value.token_code &&
         a.original_value.flag == b.original_value.flag;
}

// Compares neighbours only and keeps the first of each run, so equal edges that lie apart survive
// until a sort brings them together.
void DropAdjacentDuplicates(std::vector<const TokenEdge*>* edges) {
  edges->erase(std::unique(edges->begin(), edges->end(),
                           [](const TokenEdge* kept, const TokenEdge* next) {
                             return ExpandedBySameOriginalToken(*kept, *next);
                           }),
               edges->end());
}

}  // namespace

bool TokenCandidateList::IsLanguageLeftOut(int32_t language) const {
  return std::find(no_candidate_languages_.begin(), no_candidate_languages_.end(), language) !=
         no_candidate_languages_.end();
}

// Edges without text are passed over. A missing edge, or a path with no text at all, gives false,
// which keeps the token as a candidate.
bool TokenCandidateList::IsSourceToken(const TokenEdge& edge) const {
  for (auto it = token_decoder_.GetIterator(edge); !it.Done(); it.Next()) {
    const InputEdge* input = it.edge();
    if (input == nullptr) return false;
    if (!input->text.empty()) return input->input_type == kBulkTokenInput;
  }
  return false;
}

bool TokenCandidateList::Fill(const Range& range) {
  const int16_t last = token_lattice_.last_vertex();
  // Checked before anything is cleared, and before begin is narrowed to 16 bits below.
  if (last < range.end || range.begin < 0 || range.begin >= lib::lattice::kMaxVertexIndex) {
    return false;
  }
  std::vector<const TokenEdge*> edges;
  TokenLattice::OutEdgeIterator out(&token_lattice_, static_cast<int16_t>(range.begin), last,
                                    /*require_reachable=*/true);
  for (out.Next(); !out.Done(); out.Next()) {
    const TokenEdge& edge = out.edge();
    // Shorter edges count too: for the range 0 to 2, edges 0-1 and 0-2 both qualify.
    if (edge.end > range.end || edge.corrected) continue;
    // The language test comes first because it spares most edges the walk along their input path.
    if (IsLanguageLeftOut(edge.value.language) && IsSourceToken(edge)) continue;
    edges.push_back(&edge);
  }
  // This pass thins out neighbours before sorting. The sort then orders edges by end and original
  // value to bring the remaining duplicates together, and being stable it lets the edge met first
  // in the lattice survive the second pass.
  DropAdjacentDuplicates(&edges);
  std::stable_sort(edges.begin(), edges.end(), [](const TokenEdge* a, const TokenEdge* b) {
    if (a->end != b->end) return a->end < b->end;
    return TokenValue::LessThan(a->original_value, b->original_value);
  });
  DropAdjacentDuplicates(&edges);

  const CachedTokenStringProvider texts(strings_);
  const auto strategy_score = [this](const TokenEdge& edge) {
    return strategy_ == nullptr ? 0.0f : strategy_->GetStrategyScore(edge);
  };
  // Adding the best score from the edge's end lets edges of different lengths compete: 2.0 to the
  // end plus a ranking score of 1.5 gives 3.5.
  const auto path_score = [this](const TokenEdge& edge) {
    const float to_end = recorder_ == nullptr ? 0.0f : recorder_->GetBestScoreToEnd(edge.end);
    return to_end + edge.ranking_score;
  };
  // Higher scores go first, then texts with more bytes, then byte order. Full ties keep the order
  // of the earlier sort, so a shorter span precedes a longer one with the same text.
  std::stable_sort(edges.begin(), edges.end(), [&](const TokenEdge* a, const TokenEdge* b) {
    const float strategy_a = strategy_score(*a);
    const float strategy_b = strategy_score(*b);
    if (strategy_a != strategy_b) return strategy_a > strategy_b;
    const float path_a = path_score(*a);
    const float path_b = path_score(*b);
    if (path_a != path_b) return path_a > path_b;
    const std::string& text_a = texts.Get(*a);
    const std::string& text_b = texts.Get(*b);
    if (text_a.size() != text_b.size()) return text_a.size() > text_b.size();
    return text_a < text_b;
  });

  candidates_.clear();
  absl::flat_hash_map<std::string, size_t> by_text;
  for (const TokenEdge* edge : edges) {
    const std::string& text = texts.Get(*edge);
    // The size before the push is the index the new candidate will get. An index stays right when
    // the vector grows, where a pointer might not.
    const auto [it, inserted] = by_text.try_emplace(text, candidates_.size());
    if (inserted) {
      candidates_.push_back(TokenCandidate{text, {edge}});
      continue;
    }
    TokenCandidate& candidate = candidates_[it->second];
    const TokenEdge* first = candidate.edges.front();
    // A candidate reports one span for its edges, so an equal text over another span is dropped:
    // if "x" over 0-1 ranks first, "x" over 0-2 is lost.
    if (first->start == edge->start && first->end == edge->end) candidate.edges.push_back(edge);
  }
  // False here means an empty list; unlike after a refused range, the old candidates are gone.
  return !candidates_.empty();
}

bool TokenCandidateList::GetTokenCandidate(int index, Range* range,
                                           std::vector<const TokenValue*>* values) const {
  // Either output may be null. Values are appended, so a caller reusing its vector must clear it
  // first.
  if (index < 0 || index >= size() || candidates_[index].edges.empty()) return false;
  const TokenCandidate& candidate = candidates_[index];
  if (range != nullptr) *range = Range{candidate.edges.front()->start, candidate.edges.front()->end};
  if (values != nullptr) {
    for (const TokenEdge* edge : candidate.edges) values->push_back(&edge->original_value);
  }
  return true;
}

std::string TokenCandidateList::GetTokenCandidateString(int index) const {
  if (index < 0 || index >= size()) return "";
  return candidates_[index].text;
}

}  // namespace z18a_vuvir::engine::hmm
