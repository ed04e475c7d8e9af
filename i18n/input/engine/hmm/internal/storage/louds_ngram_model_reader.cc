/*
 * Scores words and lists likely next words by walking a LOUDS trie whose node numbers also index
 * the code and backoff tables. A history is a node number, with 0 for the root, and each look-up
 * returns the history for the next one. When a context lacks a word, the walk charges that
 * context's backoff cost and moves to its backoff node. Loading checks that the tables agree in
 * size before the trie is installed, because the look-ups index them by node without further
 * checks.
 */
#include "i18n/input/engine/hmm/internal/storage/louds_ngram_model_reader.h"

#include <algorithm>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "absl/container/flat_hash_set.h"
#include "i18n/input/engine/lib/buffer_utils.h"

namespace z18a_vuvir::engine::hmm {

template <>
std::string Louds8NgramModelReader::LMType() const {
  return "Louds8NgramModel";
}
template <>
std::string Louds16NgramModelReader::LMType() const {
  return "Louds16NgramModel";
}
template <>
std::string CompactLoudsNgramModelReader::LMType() const {
  return "CompactLoudsNgramModel";
}

// Charges the cost of leaving `node` and returns the node to try next. Only nodes up to
// max_history_node_id have a backoff code, so later ones move on without a charge.
template <typename Labels>
uint32_t LoudsNgramModelReader<Labels>::Backoff(uint32_t node, float* score) const {
  if (node <= static_cast<uint32_t>(metadata_.max_history_node_id())) {
    *score -= Value(backoff_codes_.GetConstBasePointer()[node]);
  }
  const uint32_t next = backoff_nodes_->at(node);
  return next < num_nodes_ ? next : 0;  // a node outside the trie reads as the root
}

template <typename Labels>
uint32_t LoudsNgramModelReader<Labels>::LookupNextWordWithBackoff(uint32_t node, WordId word,
                                                                  float* score) const {
  // Each backoff drops a word of the context, so a sound model reaches the root within
  // its order; a damaged backoff table must not walk for ever.
  for (int steps = 0; node != 0 && node < num_nodes_ && steps <= metadata_.max_order();
       ++steps) {
    const int64_t child = trie_->FindChildNode(node, static_cast<Label>(word));
    if (child >= 0) return static_cast<uint32_t>(child);
    node = Backoff(node, score);
  }
  // At the root no search is needed: its children are words 0 to MaxTermID in order, starting at
  // node 1, so word 3 is node 4. A result of 0 means the word is unknown.
  return word <= max_term_id_ ? word + 1 : 0;
}

template <typename Labels>
float LoudsNgramModelReader<Labels>::Lookup(History history, WordId word,
                                            History* next_history, int*) const {
  if (trie_ == nullptr) return kFloorScore;
  float score = 0.0f;
  const uint32_t c =
      LookupNextWordWithBackoff(static_cast<uint32_t>(history & 0xFFFFFFFFu), word, &score);
  if (c == 0) {
    if (next_history != nullptr) *next_history = 0;
    return score + kUnknownWordScore;
  }
  if (next_history != nullptr) {
    const bool history_node = c <= static_cast<uint32_t>(metadata_.max_history_node_id());
    // A node past max_history_node_id has no backoff code, so the history handed on is its backoff
    // node, with no cost charged for the move.
    uint32_t next = history_node ? c : backoff_nodes_->at(c);
    *next_history = next < num_nodes_ ? next : 0;
  }
  // Codes stand for costs, hence the subtraction: a backoff cost of 0.5 and a word cost of 1.5
  // give -2.0.
  score -= Value(ngram_codes_.GetConstBasePointer()[c]);
  if (metadata_.adjust_unk_score() && word == unk_id_) score += metadata_.unk_score_adjustment();
  return score;
}

template <typename Labels>
float LoudsNgramModelReader<Labels>::LookupNGram(const WordId* words, int count,
                                                 History* next_history,
                                                 int* words_found) const {
  if (trie_ == nullptr || words == nullptr || count < 1) return kFloorScore;
  uint32_t node = 0;
  float discarded = 0.0f;
  // Only the last max_order words matter. With order 3 and five words, words 2 and 3 build the
  // context and word 4 is scored; costs met while building it are discarded.
  for (int i = std::max(count - metadata_.max_order(), 0); i < count - 1; ++i) {
    node = LookupNextWordWithBackoff(node, words[i], &discarded);
  }
  return Lookup(node, words[count - 1], next_history, words_found);
}

template <typename Labels>
void LoudsNgramModelReader<Labels>::LookupNGramNextWordsContinuedBackoff(
    const WordId* words, int count, int limit, int* found, std::vector<WordId>* ids,
    std::vector<float>* scores, std::vector<int>*) const {
  *found = 0;
  ids->clear();
  scores->clear();
  if (limit < 1 || trie_ == nullptr || (words == nullptr && count > 0)) return;
  uint32_t node = 0;
  float base = 0.0f;
  // All the words are context here, so one fewer than the order is kept: with order 3 and five
  // words, words 3 and 4.
  for (int i = std::max(count - (metadata_.max_order() - 1), 0); i < count; ++i) {
    node = LookupNextWordWithBackoff(node, words[i], &base);
  }
  // Costs of reaching the context would shift all candidates alike; from here `base` holds only
  // the backoffs taken while collecting.
  base = 0.0f;
  const auto k = static_cast<size_t>(limit);
  absl::flat_hash_set<Label> seen;
  // A min-heap on the score once k labels are met: its top is the candidate to beat.
  std::vector<std::pair<float, Label>> candidates;
  candidates.reserve(k + 1);
  auto worse = [](const std::pair<float, Label>& a, const std::pair<float, Label>& b) {
    return a.first > b.first;
  };
  // Collecting stops at the root, so a context that ends there yields no words. A node's children
  // are scanned to the end even after k labels are met.
  for (int steps = 0; seen.size() < k && node != 0 && node < num_nodes_ &&
                      steps <= metadata_.max_order();
       ++steps) {
    size_t first = 0;
    size_t n = 0;
    trie_->Children(node, &first, &n);
    for (size_t c = first; c < first + n; ++c) {
      const Label label = trie_->label(c);
      // Longer contexts come first, so a label keeps the score of the longest context that has it.
      if (!seen.insert(label).second) continue;
      const float s = base - Value(ngram_codes_.GetConstBasePointer()[c]);
      if (seen.size() <= k) {
        candidates.emplace_back(s, label);
        // With limit 2, scores -1 and -3 fill the heap and -3 is on top; a third label at -2 then
        // replaces it.
        if (seen.size() == k) std::make_heap(candidates.begin(), candidates.end(), worse);
      } else if (s > candidates.front().first) {
        // Only a better candidate replaces the worst kept one.
        std::pop_heap(candidates.begin(), candidates.end(), worse);
        // pop_heap has moved the worst candidate to the back, where it is overwritten before
        // push_heap restores the order.
        candidates.back() = {s, label};
        std::push_heap(candidates.begin(), candidates.end(), worse);
      }
    }
    node = Backoff(node, &base);
  }
  *found = static_cast<int>(candidates.size());
  // Results come out in the order the candidates are stored, not sorted by score.
  for (const auto& [s, label] : candidates) {
    ids->push_back(label);
    scores->push_back(s);
  }
}

// The cursor passes the sections in their stored order: metadata, n-gram codes, backoff codes,
// trie, backoff nodes, word id table. Its final value is the number of bytes consumed.
template <typename Labels>
absl::StatusOr<size_t> LoudsNgramModelReader<Labels>::LoadFromMemoryChunk(
    const MemoryChunk& chunk, const std::string&) {
  size_t cursor = 0;
  if (absl::Status s = ReadMetadata(chunk, &cursor); !s.ok()) return s;
  if (!buffer_utils::GetSubMemoryChunkWithLengthHeaderAligned(chunk, 8, &cursor, &ngram_codes_)) {
    return LoadError("Failed to read ngram score chunk.");
  }
  if (!buffer_utils::GetSubMemoryChunkWithLengthHeaderAligned(chunk, 8, &cursor,
                                                              &backoff_codes_)) {
    return LoadError("Failed to read backoff score chunk.");
  }
  auto trie = std::make_unique<Trie>();
  if (storage_utils::LoadModelFromMemoryChunkAligned(chunk, 8, &cursor, trie.get()) == 0) {
    return LoadError("Failed to read louds trie.");
  }
  auto backoff_nodes = std::make_unique<FlatVector<32>>();
  if (storage_utils::LoadModelFromMemoryChunkAligned(chunk, 8, &cursor, backoff_nodes.get()) ==
      0) {
    return LoadError("Failed to read backoff node table.");
  }
  // Every table is read by node id: each must cover the trie's nodes.
  const size_t nodes = trie->num_nodes();
  const int64_t max_history = metadata_.max_history_node_id();
  // With 12 nodes and a max_history_node_id of 7, this wants 12 n-gram codes, 12 backoff nodes and
  // 8 backoff codes. The sign test comes before the casts to unsigned.
  if (nodes > UINT32_MAX || ngram_codes_.GetSize() != nodes || backoff_nodes->size() != nodes ||
      max_history < 0 || static_cast<uint64_t>(max_history) >= nodes ||
      backoff_codes_.GetSize() != static_cast<uint64_t>(max_history) + 1) {
    return LoadError("The sections do not match the trie's node count.");
  }
  if (absl::Status s = ReadWordIdTable(chunk, &cursor); !s.ok()) return s;
  // The root's children are the unigrams of words 0 to MaxTermID.
  size_t first = 0;
  size_t unigrams = 0;
  trie->Children(0, &first, &unigrams);
  // A MaxTermID of 4 needs five unigrams. The `word + 1` shortcut at the root relies on this
  // match; the sum is taken in 64 bits so that it can't wrap.
  if (max_term_id_ == WordIDTable::kNoId || uint64_t{max_term_id_} + 1 != unigrams) {
    return LoadError("The word id table does not match the unigrams.");
  }
  trie_ = std::move(trie);
  backoff_nodes_ = std::move(backoff_nodes);
  num_nodes_ = static_cast<uint32_t>(nodes);
  float ignored = 0.0f;
  // Needs the word id table and max_term_id_ set above. Starting at the root, it gives
  // SentenceStartID + 1, or 0 when that id is past MaxTermID.
  sentence_start_history_ = LookupNextWordWithBackoff(0, SentenceStartID(), &ignored);
  return cursor;
}

// The template bodies live in this file, so the label types readers can use are instantiated here.
template class LoudsNgramModelReader<SimpleArray<uint8_t>>;
template class LoudsNgramModelReader<SimpleArray<uint16_t>>;
template class LoudsNgramModelReader<FlatVector<32>>;

// The last argument repeats what the reader's LMType returns and is the name a model is created
// by.
LX_REGISTER_DATA_MODEL(Louds8NgramModelReader, "Louds8NgramModelReader", "Louds8NgramModel")
LX_REGISTER_DATA_MODEL(CompactLoudsNgramModelReader, "CompactLoudsNgramModelReader",
                       "CompactLoudsNgramModel")
LX_REGISTER_DATA_MODEL(Louds16NgramModelReader, "Louds16NgramModelReader", "Louds16NgramModel")

}  // namespace z18a_vuvir::engine::hmm
