/*
 * Scores words with a trie whose paths spell contexts backwards, from the most recent word to the
 * oldest. A look-up collects the nodes from the root to the longest known context, by walking
 * words or by unpacking a history, then searches that node's successor words, and on a miss
 * charges the node's backoff cost and drops to the next shorter context. The nodes left at the end
 * yield the next history. Successor words and n-gram costs are parallel arrays, cut into one range
 * per node by running totals that LoadFromMemoryChunk builds. Look-ups need that load first and
 * treat a null trie_ as no model.
 */
#include "i18n/input/engine/hmm/internal/storage/louds_reverse_ngram_model_reader.h"

#include <algorithm>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "absl/container/flat_hash_set.h"
#include "i18n/input/engine/lib/buffer_utils.h"

namespace z18a_vuvir::engine::hmm {

// These specializations must stand before the explicit instantiations at the end of the file; C++
// does not allow them after.
template <>
std::string LoudsReverse8NgramModelReader::LMType() const {
  return "LoudsReverse8NgramModel";
}
template <>
std::string LoudsReverse16NgramModelReader::LMType() const {
  return "LoudsReverse16NgramModel";
}
template <>
std::string CompactLoudsReverseNgramModelReader::LMType() const {
  return "CompactLoudsReverseNgramModel";
}

// Walks from the last word to the first, so nodes[i] stands for the last i words. For the context
// 3 4 the path is the root, its child 4, then that node's child 3. The walk stops at the first
// missing child, so back() is the longest known context, and it is the root when count is 0.
template <typename Labels>
typename LoudsReverseNgramModelReader<Labels>::Nodes
LoudsReverseNgramModelReader<Labels>::FindParentNodes(const WordId* words, int count) const {
  Nodes nodes = {0};
  for (int i = count; i >= 1; --i) {
    const int64_t child = trie_->FindChildNode(nodes.back(), static_cast<Label>(words[i - 1]));
    if (child < 0) break;
    nodes.push_back(static_cast<uint32_t>(child));
  }
  return nodes;
}

// Unpacks what UpdateHistory packs: the low 32 bits are the node of the last word, the high 32
// bits that of the last two. The result is ordered as in FindParentNodes, and history 0 gives the
// root alone.
template <typename Labels>
typename LoudsReverseNgramModelReader<Labels>::Nodes
LoudsReverseNgramModelReader<Labels>::GetParentNodes(History history) const {
  Nodes nodes = {0};
  for (; history != 0; history >>= 32) {
    const auto node = static_cast<uint32_t>(history & 0xFFFFFFFFu);
    if (node >= num_nodes_) break;  // no node of this trie
    nodes.push_back(node);
  }
  return nodes;
}

// Builds the history after word from the context it was scored in. The trie runs backwards, so a
// new last word changes the path from its first step, and the context has to be spelled out and
// walked again.
template <typename Labels>
nlp::lm::LMBase::History LoudsReverseNgramModelReader<Labels>::UpdateHistory(
    WordId word, const Nodes& nodes) const {
  const int m = static_cast<int>(nodes.size());
  // A context of max_order - 1 words is full, so its oldest word is dropped to make room. With
  // order 3 and nodes for (b) and (a b), m is 3 and k is 1, which leaves b before the new word.
  // The max keeps k at 0 for a model of order 1.
  const int k = std::max(m == metadata_.max_order() ? m - 2 : m - 1, 0);
  absl::InlinedVector<WordId, 8> sequence;
  // The deepest node carries the oldest word, so counting down restores reading order.
  for (int i = k; i >= 1; --i) sequence.push_back(trie_->label(nodes[i]));
  sequence.push_back(word);
  const Nodes found = FindParentNodes(sequence.data(), static_cast<int>(sequence.size()));
  // Only the two shortest contexts fit into the history. It stays 0 when word begins no path in
  // the trie.
  History history = 0;
  if (found.size() > 1) history = found[1];
  if (found.size() > 2) history |= History{found[2]} << 32;
  return history;
}

// Binary search for the first successor not below word, which relies on each node's range being in
// ascending word order. *score is set, not added to, and only on a hit.
template <typename Labels>
bool LoudsReverseNgramModelReader<Labels>::FindLastWord(uint32_t node, WordId word,
                                                        float* score) const {
  size_t lo = SuccessorsBegin(node);
  size_t hi = SuccessorsEnd(node);
  const size_t end = hi;
  while (lo < hi) {
    const size_t mid = lo + (hi - lo) / 2;
    if (WordId{last_words_->at(mid)} < word) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  // lo == end means that all successors are smaller. Reading there would take the first word of
  // the next node's range.
  if (lo == end || WordId{last_words_->at(lo)} != word) return false;
  *score = -Value(ngram_codes_.GetConstBasePointer()[lo]);
  return true;
}

// Adds to *score and takes nodes by value, because backing off shortens the list. The entries left
// are the context that matched, which is what UpdateHistory needs.
template <typename Labels>
void LoudsReverseNgramModelReader<Labels>::LookupNextWordWithBackoff(WordId word, Nodes nodes,
                                                                     float* score, int* order,
                                                                     History* history) const {
  // A context of n words has n + 1 nodes, the root included, so the size is the order of the
  // n-gram being tried. It falls by one per backoff and ends at 1 even for a word the root does
  // not list.
  if (order != nullptr) *order = static_cast<int>(nodes.size());
  float found_score = kUnknownWordScore;
  bool found = FindLastWord(nodes.back(), word, &found_score);
  while (!found && nodes.size() > 1) {
    *score -= Value(BackoffCode(nodes.back()));
    nodes.pop_back();
    if (order != nullptr) --*order;
    found = FindLastWord(nodes.back(), word, &found_score);
  }
  if (!found) found_score = kUnknownWordScore;
  *score += found_score;
  // Applied whether or not the unknown word was found in a successor list.
  if (word == unk_id_) *score += metadata_.unk_score_adjustment();
  if (history != nullptr) *history = UpdateHistory(word, nodes);
}

template <typename Labels>
float LoudsReverseNgramModelReader<Labels>::LookupNGram(const WordId* words, int count,
                                                        History* next_history,
                                                        int* words_found) const {
  if (trie_ == nullptr || words == nullptr || count < 1) return kFloorScore;
  float score = 0.0f;
  // The last word is the one scored; the count - 1 words before it are the context.
  LookupNextWordWithBackoff(words[count - 1], FindParentNodes(words, count - 1), &score,
                            words_found, next_history);
  return score;
}

template <typename Labels>
float LoudsReverseNgramModelReader<Labels>::Lookup(History history, WordId word,
                                                   History* next_history,
                                                   int* words_found) const {
  if (trie_ == nullptr) return kFloorScore;
  float score = 0.0f;
  LookupNextWordWithBackoff(word, GetParentNodes(history), &score, words_found, next_history);
  return score;
}

template <typename Labels>
void LoudsReverseNgramModelReader<Labels>::LookupNGramNextWordsContinuedBackoff(
    const WordId* words, int count, int limit, int* found, std::vector<WordId>* ids,
    std::vector<float>* scores, std::vector<int>* orders) const {
  *found = 0;
  ids->clear();
  scores->clear();
  if (orders != nullptr) orders->clear();
  // The outputs are already cleared here, so an early return hands back empty lists.
  if (limit < 1 || trie_ == nullptr || (words == nullptr && count > 0)) return;
  Nodes nodes = FindParentNodes(words, count);
  // Taken before the pop below, so it counts the root and is the order of the n-grams listed at
  // node.
  int order = static_cast<int>(nodes.size());
  uint32_t node = nodes.back();
  nodes.pop_back();
  float backoff = 0.0f;
  const auto k = static_cast<size_t>(limit);
  absl::flat_hash_set<WordId> seen;
  // A min-heap on the score once k words are met: its top is the candidate to beat.
  using Candidate = std::tuple<float, WordId, int>;
  std::vector<Candidate> candidates;
  candidates.reserve(k + 1);
  // The standard heap keeps the largest element by its comparison in front; comparing with > puts
  // the lowest score there.
  auto worse = [](const Candidate& a, const Candidate& b) {
    return std::get<0>(a) > std::get<0>(b);
  };
  // The root stays at the bottom of the walked nodes, so a non-root node always has a parent.
  while (node != 0 && !nodes.empty() && seen.size() < k) {
    for (size_t i = SuccessorsBegin(node); i < SuccessorsEnd(node); ++i) {
      const WordId word = last_words_->at(i);
      // A word already met came from a longer context, whose score takes precedence over this one.
      if (!seen.insert(word).second) continue;
      const float s = backoff - Value(ngram_codes_.GetConstBasePointer()[i]);
      // With limit 3, if the longest context lists 2 words and the next one 4 new ones, the first
      // of those fills the heap and the other 3 compete for a place. Shorter contexts are then not
      // looked at.
      if (seen.size() <= k) {
        candidates.emplace_back(s, word, order);
        if (seen.size() == k) std::make_heap(candidates.begin(), candidates.end(), worse);
      } else if (s > std::get<0>(candidates.front())) {
        // Only a better candidate replaces the worst kept one.
        std::pop_heap(candidates.begin(), candidates.end(), worse);
        candidates.back() = {s, word, order};
        std::push_heap(candidates.begin(), candidates.end(), worse);
      }
    }
    if (seen.size() >= k) break;
    backoff -= Value(BackoffCode(node));
    node = nodes.back();
    nodes.pop_back();
    --order;
  }
  *found = static_cast<int>(candidates.size());
  // Candidates leave in heap order or in the order met, not sorted by score.
  for (const auto& [s, word, o] : candidates) {
    ids->push_back(word);
    scores->push_back(s);
    if (orders != nullptr) orders->push_back(o);
  }
}

// Reads the sections in the order they are stored, each read moving cursor on, and checks their
// sizes against each other. The trie and successor tables go into the members only after the last
// section has been read.
template <typename Labels>
absl::StatusOr<size_t> LoudsReverseNgramModelReader<Labels>::LoadFromMemoryChunk(
    const MemoryChunk& chunk, const std::string&) {
  size_t cursor = 0;
  if (absl::Status s = ReadMetadata(chunk, &cursor); !s.ok()) return s;
  if (!buffer_utils::GetSubMemoryChunkWithLengthHeaderAligned(chunk, 8, &cursor,
                                                              &backoff_codes_)) {
    return LoadError("Failed to read backoff score chunk.");
  }
  FlatVector<32> counts;
  if (storage_utils::LoadModelFromMemoryChunkAligned(chunk, 8, &cursor, &counts) == 0 ||
      counts.size() != backoff_codes_.GetSize()) {
    // One count per node, as many as the backoff bytes the blob really holds: the counts
    // are summed into a table of that size.
    return LoadError("Failed to read index number vector.");
  }
  // Running totals turn counts into range ends: counts 3, 0, 2 give 3, 3, 5, so node 1 has no
  // successors and node 2 has entries 3 and 4.
  std::vector<uint32_t> ends(counts.size());
  uint64_t total = 0;
  for (size_t i = 0; i < counts.size(); ++i) {
    total += counts.at(i);
    // The sum is kept in 64 bits and tested at each step, so it cannot wrap before the check or be
    // cut off in the cast below.
    if (total > UINT32_MAX) return LoadError("Failed to read index number vector.");
    ends[i] = static_cast<uint32_t>(total);
  }
  auto successor_ends = std::make_unique<FlatVector<32>>();
  if (!successor_ends->Build(ends)) return LoadError("Failed to read index number vector.");
  auto last_words = std::make_unique<Labels>();
  if (storage_utils::LoadModelFromMemoryChunkAligned(chunk, 8, &cursor, last_words.get()) == 0 ||
      last_words->size() != total) {
    return LoadError("Failed to read last word index array.");
  }
  if (!buffer_utils::GetSubMemoryChunkWithLengthHeaderAligned(chunk, 8, &cursor, &ngram_codes_) ||
      ngram_codes_.GetSize() != total) {
    return LoadError("Failed to read ngram score chunk.");
  }
  auto trie = std::make_unique<Trie>();
  if (storage_utils::LoadModelFromMemoryChunkAligned(chunk, 8, &cursor, trie.get()) == 0 ||
      trie->num_nodes() != counts.size()) {
    return LoadError("Failed to read louds trie.");
  }
  if (absl::Status s = ReadWordIdTable(chunk, &cursor); !s.ok()) return s;
  successor_ends_ = std::move(successor_ends);
  last_words_ = std::move(last_words);
  trie_ = std::move(trie);
  num_nodes_ = static_cast<uint32_t>(counts.size());
  // Needs trie_ in place, since FindParentNodes walks it. If no context starts from the sentence
  // start, the history is the root.
  const WordId start = SentenceStartID();
  const Nodes nodes = FindParentNodes(&start, 1);
  sentence_start_history_ = nodes.size() > 1 ? nodes[1] : 0;
  return cursor;
}

// The template bodies are in this file, so the three label types are instantiated here for other
// files to link against.
template class LoudsReverseNgramModelReader<SimpleArray<uint8_t>>;
template class LoudsReverseNgramModelReader<SimpleArray<uint16_t>>;
template class LoudsReverseNgramModelReader<FlatVector<32>>;

// Each reader is registered under two names, the second being the one LMType() returns.
LX_REGISTER_DATA_MODEL(LoudsReverse8NgramModelReader, "LoudsReverse8NgramModelReader",
                       "LoudsReverse8NgramModel")
LX_REGISTER_DATA_MODEL(LoudsReverse16NgramModelReader, "LoudsReverse16NgramModelReader",
                       "LoudsReverse16NgramModel")
LX_REGISTER_DATA_MODEL(CompactLoudsReverseNgramModelReader,
                       "CompactLoudsReverseNgramModelReader", "CompactLoudsReverseNgramModel")

}  // namespace z18a_vuvir::engine::hmm
