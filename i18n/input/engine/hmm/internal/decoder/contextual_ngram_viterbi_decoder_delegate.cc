/*
 * Adds a context correction to the base decoder's score for each newly extended node. The search
 * must run PrepareContext on a node first, because bit 0 of its context decides whether readings
 * are looked up and estimates made. GetHmmScore then rebuilds the n-gram window, asks the
 * dictionary about each flagged character in it, blends the answer with estimates stored by
 * earlier nodes, and stores the new list so that later nodes can find it. The stored lists and the
 * scratch window are shared mutable state, so calls must not overlap.
 */
#include "i18n/input/engine/hmm/internal/decoder/contextual_ngram_viterbi_decoder_delegate.h"

#include <algorithm>
#include <optional>
#include <tuple>
#include <utility>

namespace z18a_vuvir::engine::hmm {
namespace {

// Larger than any context start, so that the newest estimate is always taken.
constexpr int kNoContextStart = 1000;

}  // namespace

ContextualNGramViterbiDecoderDelegate::ContextualNGramViterbiDecoderDelegate()
    : context_score_infos_(1, std::vector<ContextScoreInfos>(1)) {}

float ContextualNGramViterbiDecoderDelegate::GetHmmScore(const StateNGram& ngram,
                                                         uint64_t* new_history,
                                                         uint64_t* context) {
  // The base call gives the uncorrected score; the correction below is a difference added to it.
  const float base = NGramViterbiDecoderDelegate::GetHmmScore(ngram, new_history, context);
  ContextScoreInfos infos;
  const float adjustment = CalculateTotalAccumulateAdjustScore(ngram, &infos, base);
  const DecodingState* state = GetState(ngram.node);
  // The list is stored after the calculation, since growing the storage could invalidate pointers
  // to earlier lists. Without estimates the context stays as it is, so a prepared 0 or 1 still
  // leads to the empty list.
  if (!infos.empty() && context != nullptr && state != nullptr) {
    *context = AddContextScoreInfos(state->end_vertex, static_cast<int>(*context & 1),
                                    std::move(infos));
  }
  return base + adjustment;
}

int ContextualNGramViterbiDecoderDelegate::GetNgramOrder() {
  const int order = std::max(NGramViterbiDecoderDelegate::GetNgramOrder(), 1);
  if (polyphone_word_dictionary_ == nullptr) return order;
  return std::max(order, polyphone_word_dictionary_->GetNgramOrder());
}

void ContextualNGramViterbiDecoderDelegate::ResetFrom(int vertex) {
  // Row 0 survives every reset because GetContextScoreInfos falls back to its first list.
  // ResetFrom(3) keeps the rows of vertices 0 to 2; ResetFrom(0) also trims row 0 to that one
  // empty list.
  const size_t keep = static_cast<size_t>(std::max(vertex, 1));
  if (context_score_infos_.size() > keep) context_score_infos_.resize(keep);
  if (vertex == 0) context_score_infos_[0].resize(1);
}

void ContextualNGramViterbiDecoderDelegate::PrepareContext(const DecodingState* state,
                                                           uint64_t* context) {
  *context = IsPolyphoneState(state) ? 1 : 0;
}

bool ContextualNGramViterbiDecoderDelegate::IsPolyphoneState(const DecodingState* state) const {
  return state != nullptr && polyphone_word_dictionary_ != nullptr &&
         polyphone_word_dictionary_->IsPolyphoneCharacter(static_cast<int32_t>(state->word_id));
}

std::vector<Token> ContextualNGramViterbiDecoderDelegate::TokensOf(
    const DecodingState& state) const {
  std::vector<Token> tokens;
  if (token_builder_ != nullptr) token_builder_->GetTokensFromDecodingState(&state, &tokens);
  return tokens;
}

std::pair<int32_t, std::string> ContextualNGramViterbiDecoderDelegate::GetPolyphoneIdAndToken(
    const StateNode* node) const {
  const DecodingState* state = GetState(node);
  if (state == nullptr) return {0, ""};
  std::string token;
  // Tokens are built just for flagged nodes; other words need no more than their id as context.
  if ((node->context & 1) != 0) {
    const std::vector<Token> tokens = TokensOf(*state);
    if (!tokens.empty()) token = tokens.front().GetString(false);
  }
  return {static_cast<int32_t>(state->word_id), std::move(token)};
}

const ContextScoreInfos& ContextualNGramViterbiDecoderDelegate::GetContextScoreInfos(
    const StateNode* node) const {
  const uint64_t location = node == nullptr ? 0 : GetContextLocation(node->context);
  const size_t vertex = static_cast<size_t>(location & 0xffffffffu);
  const size_t position = static_cast<size_t>(location >> 32);
  // The bounds check covers contexts that outlived a reset. The returned reference holds until the
  // next add or reset.
  if (vertex < context_score_infos_.size() && position < context_score_infos_[vertex].size()) {
    return context_score_infos_[vertex][position];
  }
  return context_score_infos_[0][0];
}

bool ContextualNGramViterbiDecoderDelegate::IsValidQuery(std::span<const int32_t> query) const {
  // Also keeps the index size - 2 from wrapping around on short queries.
  if (query.size() < 2) return false;
  return polyphone_word_dictionary_ == nullptr ||
         query[query.size() - 2] != polyphone_word_dictionary_->BeginOfSentence();
}

uint64_t ContextualNGramViterbiDecoderDelegate::AddContextScoreInfos(int vertex, int flag,
                                                                     ContextScoreInfos infos) {
  const size_t v = static_cast<size_t>(std::max(vertex, 0));
  if (context_score_infos_.size() <= v) context_score_infos_.resize(v + 1);
  std::vector<ContextScoreInfos>& lists = context_score_infos_[v];
  lists.push_back(std::move(infos));
  // The first list at vertex 3 with the flag set gives 0 + 6 + 1 = 7. In row 0 the first position
  // is already taken by the empty list, so added lists start at position 1.
  return (static_cast<uint64_t>(lists.size() - 1) << 32) + v * 2 + static_cast<uint64_t>(flag & 1);
}

float ContextualNGramViterbiDecoderDelegate::CalculateTotalAccumulateAdjustScore(
    const StateNGram& ngram, ContextScoreInfos* infos, float /*base_score*/) {
  const PolyphoneWordDictionaryInterface* dictionary = polyphone_word_dictionary_;
  if (infos == nullptr || dictionary == nullptr) return 0;
  const int n = dictionary->GetNgramOrder();
  if (n < 2) return 0;
  const int count = ngram.GetNNodes(n, &ngram_nodes_);
  // A lone word has no context to be judged by, so its score stays unchanged.
  if (count <= 1) return 0;
  const int first = n - count;  // the window's first real node
  const int32_t begin = dictionary->BeginOfSentence();
  std::vector<int32_t> ids(static_cast<size_t>(n), begin);
  std::vector<std::string> tokens(static_cast<size_t>(n));
  // Slots before the first real node keep the sentence begin id: A P in a window of three becomes
  // begin, A, P.
  for (int j = first; j < n; ++j) {
    std::tie(ids[static_cast<size_t>(j)], tokens[static_cast<size_t>(j)]) =
        GetPolyphoneIdAndToken(ngram_nodes_[static_cast<size_t>(j)]);
  }
  float total = 0;
  // Older characters are asked about again too, because the newest word adds context to their
  // right: P is scored in Y A P and once more in A P X.
  for (int i = first; i < n; ++i) {
    const StateNode* node = ngram_nodes_[static_cast<size_t>(i)];
    if ((node->context & 1) == 0) continue;
    std::vector<int32_t> query = ids;
    if (!IsValidQuery(query)) continue;
    const size_t at = static_cast<size_t>(i);
    // The state can be read unchecked here, since PrepareContext does not set bit 0 for a null
    // state.
    const float generation_score = node->state->generation_score;
    std::optional<float> score =
        dictionary->GetGenerationScore(ids[at], tokens[at], i, generation_score, query);
    int replaced = 0;
    // Back off: the oldest real context words give way to sentence begins, one per step.
    for (int t = 0; !score.has_value() && t < i - first; ++t) {
      // For Z A P with no entry, step 0 asks begin, A, P. Step 1 would also blank A, which
      // IsValidQuery rejects. The character itself and the words after it are never replaced.
      query[static_cast<size_t>(first + t)] = begin;
      if (!IsValidQuery(query)) continue;
      score = dictionary->GetGenerationScore(ids[at], tokens[at], i, generation_score, query);
      replaced = t + 1;
    }
    if (!score.has_value()) continue;
    // The length counts the window's other words, on both sides, less those replaced: Z A P backed
    // off once gives 3 - 1 - 1 = 1. The accumulated score is filled in by the call below.
    infos->push_back({count - 1 - replaced, *score, 0, i - n + 1});
    total += CalculateAccumulateAdjustScore(ngram_nodes_, i, &infos->back(), generation_score);
  }
  return total;
}

float ContextualNGramViterbiDecoderDelegate::CalculateAccumulateAdjustScore(
    const std::vector<const StateNode*>& window, int index, ContextScoreInfo* info,
    float generation_score) const {
  struct Estimate {
    const ContextScoreInfo* info;
    int context_start;
  };
  const int n = static_cast<int>(window.size());
  std::vector<Estimate> estimates;
  // The newest node is left out, as its list is not stored yet. Going from oldest to newest makes
  // the last match the estimate already contained in the path's score.
  for (int i = 0; i + 1 < n; ++i) {
    if (window[static_cast<size_t>(i)] == nullptr) continue;
    for (const ContextScoreInfo& earlier : GetContextScoreInfos(window[static_cast<size_t>(i)])) {
      // Positions are relative to the node that holds the list: P, stored at 0 by its own node,
      // matches index 1 when that node sits at 1.
      if (earlier.relative_position + i == index) {
        estimates.push_back({&earlier, i - earlier.context_length});
        break;
      }
    }
  }
  // On a first estimate the path still carries the generation score, so that is what gets
  // exchanged.
  if (estimates.empty()) {
    info->accumulated_score = info->score;
    return info->score - generation_score;
  }
  // Must be read before the new estimate is appended.
  const float previous = estimates.back().info->accumulated_score;
  estimates.push_back({info, (n - 1) - info->context_length});
  // From the newest back, each taken estimate began its context earlier than the last.
  int last_start = kNoContextStart;
  double weighted = 0;
  int weights = 0;
  for (auto it = estimates.rbegin(); it != estimates.rend(); ++it) {
    // In Y A P X the estimates of P start at 0 (newest) and -1, so both count. In A P X both start
    // at 0, and the older one is skipped.
    if (it->context_start >= last_start) continue;
    last_start = it->context_start;
    // Longer contexts weigh more, and the added 1 keeps the divisor above zero even for length 0.
    // With log 0.5 and log 0.25 at weight 3 each, the mean is about -1.04; the path already held
    // -0.69, so the change is about -0.35.
    const int weight = it->info->context_length + 1;
    weighted += static_cast<double>(weight) * it->info->score;
    weights += weight;
  }
  info->accumulated_score = static_cast<float>(weighted / weights);
  return info->accumulated_score - previous;
}

// Overriding this is enough for the inherited PrepareContext to flag nodes by their first token;
// the state's word id is not consulted.
bool ContextualRt13nViterbiDecoderDelegate::IsPolyphoneState(const DecodingState* state) const {
  if (state == nullptr || polyphone_word_dictionary() == nullptr) return false;
  const std::vector<Token> tokens = TokensOf(*state);
  if (tokens.empty()) return false;
  return polyphone_word_dictionary()->IsPolyphoneCharacter(
      static_cast<int32_t>(tokens.front().value.token_code & kCharacterIdMask));
}

std::pair<int32_t, std::string> ContextualRt13nViterbiDecoderDelegate::GetPolyphoneIdAndToken(
    const StateNode* node) const {
  const DecodingState* state = GetState(node);
  if (state == nullptr) return {0, ""};
  const std::vector<Token> tokens = TokensOf(*state);
  // The mask strips the higher bits, so a code of (5 << 29) | 12 yields character 12, the same id
  // IsPolyphoneState tests.
  const int32_t id =
      tokens.empty() ? 0 : static_cast<int32_t>(tokens.front().value.token_code & kCharacterIdMask);
  std::string word;
  if ((node->context & 1) != 0) state->GetWord(&word);
  return {id, std::move(word)};
}

}  // namespace z18a_vuvir::engine::hmm
