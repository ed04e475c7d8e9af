/*
 * Decides which of the token edges that end at one vertex survive, by comparing how many input
 * edges special tokens cover on the best path to it. Each filter gathers candidates, lets an
 * advisor weigh them one by one and marks the picks. Advisors keep their counts between calls, and
 * the count at a start vertex feeds the one at the end vertex, so vertices have to be filtered in
 * rising order. Before a vertex is filtered anew, ResetFrom must drop its counts, or the old
 * minimum still competes.
 */
#include "i18n/input/engine/hmm/internal/decoder/token_edge_filters.h"

#include <algorithm>

namespace z18a_vuvir::engine::hmm {
namespace {

// Picks, in index order, the candidates whose count equals the smallest of all candidate
// counts and of the end vertex's count before the pass, recording them in the advisor.
void PickByAdvisor(const std::vector<TokenEdge>& edges, const std::vector<int>& candidates,
                   LeastSpecialTypeTokenizeAdvisor* advisor, std::vector<int>* picks) {
  picks->clear();
  for (int i : candidates) {
    const TokenEdge& edge = edges[i];
    const uint64_t id = edge.original_value.token_code;
    const int length = static_cast<int>(edge.path_length());
    const int advice = advisor->AdviceAddToken(id, edge.start, edge.end, length);
    if (advice < 0) continue;
    // A strictly better edge displaces the earlier picks. At uncounted vertex 2, an edge from 0
    // over two special input edges gets 3 - 0 - 2 = 1 and sets the count to 2; a plain one then
    // gets 2 - 0 - 0 = 2 and replaces it.
    if (advice > 0) picks->clear();
    picks->push_back(i);
    advisor->AddToken(id, edge.start, edge.end, length);
  }
}

}  // namespace

int LeastSpecialTypeTokenizeAdvisor::GetSpecialTokenCount(int vertex) const {
  if (vertex < 0 || static_cast<size_t>(vertex) >= counts_.size() || counts_[vertex] == kMaxNum) {
    // The extra 1 lets a first token still win: at vertex 3, three special input edges from vertex
    // 0 give 4 - 0 - 3 = 1.
    return vertex + 1;
  }
  return counts_[vertex];
}

int LeastSpecialTypeTokenizeAdvisor::AdviceAddToken(uint64_t id, int16_t start, int16_t end,
                                                    int length) const {
  return GetSpecialTokenCount(end) - GetSpecialTokenCount(start) - SpecialLength(id, length);
}

bool LeastSpecialTypeTokenizeAdvisor::AddToken(uint64_t id, int16_t start, int16_t end,
                                               int length) {
  if (end < 0) return true;
  // Skipped vertices are filled with kMaxNum, so they keep reading as uncounted.
  if (counts_.size() < static_cast<size_t>(end) + 1) counts_.resize(end + 1, kMaxNum);
  const int candidate = GetSpecialTokenCount(start) + SpecialLength(id, length);
  counts_[end] = std::min(counts_[end], candidate);
  return true;
}

void LeastSpecialTypeTokenizeAdvisor::ResetFrom(int16_t vertex) {
  // At least one element stays, since counting starts from the 0 stored for vertex 0.
  counts_.resize(std::max<int>(vertex, 1), kMaxNum);
}

LeastInitialFilter::LeastInitialFilter(int language)
    : language_(language),
      confident_advisor_([](uint32_t id) { return token_utils::IsInitial(id); }),
      advisor_([](uint32_t id) { return token_utils::IsInitial(id); }) {}

void LeastInitialFilter::Filter(const std::vector<TokenEdge>& edges, std::vector<bool>* keep) {
  std::vector<ACTION> actions(edges.size(), kPending);
  HandleNonPruningTokens(edges, &actions);
  // Confident edges go first, because their picks set the count the rest must match; those that
  // lose stay pending and compete again in the next pass.
  HandleConfidentPendingTokens(edges, &actions);
  HandleNonConfidentPendingTokens(edges, &actions);
  HandleDigitTokens(edges);
  keep->assign(edges.size(), false);
  for (size_t i = 0; i < edges.size(); ++i) (*keep)[i] = actions[i] == kKeep;
}

void LeastInitialFilter::ResetFrom(int vertex) {
  confident_advisor_.ResetFrom(static_cast<int16_t>(vertex));
  advisor_.ResetFrom(static_cast<int16_t>(vertex));
}

void LeastInitialFilter::HandleNonPruningTokens(const std::vector<TokenEdge>& edges,
                                                std::vector<ACTION>* actions) const {
  for (size_t i = 0; i < edges.size(); ++i) {
    if (edges[i].value.language != language_) (*actions)[i] = kKeep;
  }
}

void LeastInitialFilter::HandlePendingTokensByAdvisor(const std::vector<TokenEdge>& edges,
                                                      std::vector<ACTION>* actions,
                                                      LeastSpecialTypeTokenizeAdvisor* advisor,
                                                      std::vector<int>* picks,
                                                      bool all_pending) {
  std::vector<int> candidates;
  for (size_t i = 0; i < edges.size(); ++i) {
    if ((*actions)[i] == kPending && (all_pending || edges[i].confident)) {
      candidates.push_back(static_cast<int>(i));
    }
  }
  PickByAdvisor(edges, candidates, advisor, picks);
  for (int i : *picks) (*actions)[i] = kKeep;
}

void LeastInitialFilter::HandleConfidentPendingTokens(const std::vector<TokenEdge>& edges,
                                                      std::vector<ACTION>* actions) {
  std::vector<int> picks;
  HandlePendingTokensByAdvisor(edges, actions, &confident_advisor_, &picks, false);
  for (int i : picks) {
    const TokenEdge& edge = edges[i];
    // This measures the non-confident edges against the confident picks: after a plain pick from 0
    // to 2, an initial over the same two input edges gets 0 - 0 - 2 = -2 and is dropped.
    advisor_.AddToken(edge.original_value.token_code, edge.start, edge.end,
                      static_cast<int>(edge.path_length()));
  }
}

void LeastInitialFilter::HandleNonConfidentPendingTokens(const std::vector<TokenEdge>& edges,
                                                         std::vector<ACTION>* actions) {
  std::vector<int> picks;
  // A better edge here clears only the picks of this pass; confident edges already marked kKeep
  // stay.
  HandlePendingTokensByAdvisor(edges, actions, &advisor_, &picks, true);
}

void LeastInitialFilter::HandleDigitTokens(const std::vector<TokenEdge>& edges) {
  for (const TokenEdge& edge : edges) {
    if (edge.value.language != kDigitLanguage) continue;
    confident_advisor_.AddToken(edge.original_value.token_code, edge.start, edge.end,
                                static_cast<int>(edge.path_length()));
  }
}

LeastUnknownFilter::LeastUnknownFilter()
    : advisor_([](uint32_t id) { return token_utils::IsUnknown(id); }) {}

void LeastUnknownFilter::Filter(const std::vector<TokenEdge>& edges, std::vector<bool>* keep) {
  std::vector<int> candidates(edges.size());
  for (size_t i = 0; i < edges.size(); ++i) candidates[i] = static_cast<int>(i);
  std::vector<int> picks;
  // All edges compete in a single pass, whatever their language or confidence.
  PickByAdvisor(edges, candidates, &advisor_, &picks);
  keep->assign(edges.size(), false);
  for (int i : picks) (*keep)[i] = true;
}

}  // namespace z18a_vuvir::engine::hmm
