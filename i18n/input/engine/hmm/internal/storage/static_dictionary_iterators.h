// The iterators the read-only dictionaries share, over a dictionary type that offers
//   GetValueRange(key node, start, count), AcceptsRange(start, count),
//   ResolveValueNode(key node, start, offset, value node), GetPairPayload(start, offset,
//   payload), GetNodeValuePayload, GetNodeFingerprint, GetValueString(value node, text),
//   IsValueNode(node) and the constant kLimitsMultiEdgeEntries.
// Key iterators walk the key trie's matches and each key's table rows; value iterators
// walk the trie that holds the values, skipping nodes that are not values. The
// breadth-first key iterator ranks every (key, value) pair it prepared by path weight
// plus the options' score callback, best on top of a heap of node records, which are
// recycled through a free list of at most 1,000 records while `use_freelists` is set.
#ifndef LEXORA_I18N_INPUT_ENGINE_HMM_INTERNAL_STORAGE_STATIC_DICTIONARY_ITERATORS_H_
#define LEXORA_I18N_INPUT_ENGINE_HMM_INTERNAL_STORAGE_STATIC_DICTIONARY_ITERATORS_H_

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "i18n/input/engine/hmm/internal/storage/trie_interface.h"
#include "i18n/input/engine/hmm/lib/lattice/best_path_recorder.h"
#include "i18n/input/engine/hmm/public/dictionary_interface.h"

namespace z18a_vuvir::engine::hmm {

// Node records of the breadth-first key iterators are recycled through a free list while
// this is set (default true).
extern bool use_freelists;

namespace static_dictionary_internal {

// An offset of this value marks a key without table rows, which is its own value. The key
// iterators set it exactly when a range has count 0.
inline constexpr uint32_t kSelfValueOffset = dictionary_utils::kSelfValueOffset;
inline constexpr size_t kMaxFreeNodes = 1000;
// Sections of the dictionaries' blobs start at multiples of 8.
inline constexpr size_t kAlignment = 8;
// The outer `% 8` keeps exact multiples unchanged: 41 gives 41 + 7 = 48, while 48 gives 48 + 0.
// The literal 8 has to match kAlignment.
inline size_t Padded(size_t n) { return n + (8 - n % 8) % 8; }

// Walks pairs on two levels: `offset_` steps through the rows of the current key, and once they
// are used up the trie iterator moves to the next match. Whatever moves the trie, apart from
// Reset, must call Position() afterwards, because the getters read the range fields without
// checking that they belong to the current match.
template <typename Dictionary>
class StaticDictionaryKeyIterator : public DictionaryInterface::Iterator {
 public:
  StaticDictionaryKeyIterator(const Dictionary* dictionary, TrieInterface::Iterator* trie_iterator)
      : dictionary_(dictionary), trie_iterator_(trie_iterator) {}

  // The result is the trie's answer alone. An accepted segment may still lead to no pair, so
  // callers have to look at Done() before reading.
  bool Push(std::string_view segment) override {
    const bool pushed = trie_iterator_->Push(segment);
    Position();
    return pushed;
  }
  // The shorter query's key is read again: its range must not stay cleared.
  bool Pop() override {
    const bool popped = trie_iterator_->Pop();
    Position();
    return popped;
  }
  int GetNumQuerySegments() const override {
    return static_cast<int>(trie_iterator_->GetNumQuerySegments());
  }
  bool GetKey(std::string* key) const override { return !Done() && trie_iterator_->GetKey(key); }
  bool GetValue(std::string* value) const override {
    uint32_t value_node = 0;
    return CurrentValueNode(&value_node) && dictionary_->GetValueString(value_node, value);
  }
  // For a key that is its own value, `offset_` is kSelfValueOffset, and the dictionary has to
  // recognise it.
  bool GetKeyValuePayload(MemoryChunk* payload) const override {
    return !Done() && dictionary_->GetPairPayload(start_, offset_, payload);
  }
  // The payload is found through the value node, so pairs that share a value node also share this
  // payload.
  bool GetValuePayload(MemoryChunk* payload) const override {
    uint32_t value_node = 0;
    return CurrentValueNode(&value_node) && dictionary_->GetNodeValuePayload(value_node, payload);
  }
  // The id is made from the key node and the offset inside that key's range, not from the absolute
  // row `start_ + offset_`.
  bool GetEntryId(uint64_t* entry_id) const override {
    if (Done() || entry_id == nullptr) return false;
    *entry_id = dictionary_utils::KeyBasedEntryId(key_node_, offset_);
    return true;
  }
  bool GetValueFingerprint(uint16_t* fingerprint) const override {
    uint32_t value_node = 0;
    return CurrentValueNode(&value_node) &&
           dictionary_->GetNodeFingerprint(value_node, fingerprint);
  }
  bool Done() const override { return trie_iterator_->Done(); }
  void Next() override {
    if (Done()) return;
    // With count 3 the offsets run 0, 1, 2, and the third call falls through to the next match. A
    // count of 0 stands for a single pair, so it goes straight to the trie.
    if (count_ > 0 && ++offset_ < count_) return;
    trie_iterator_->Next();
    Position();
  }
  // Leaves the range empty and does not look for a match; the next Push does that through
  // Position().
  void Reset() override {
    trie_iterator_->Reset();
    start_ = count_ = offset_ = 0;
  }
  // Deletes the object itself, so it must have been created with `new` and must not be used after
  // this call.
  void Destroy() override { delete this; }
  ~StaticDictionaryKeyIterator() override { trie_iterator_->Destroy(); }

 private:
  // Settles on the first acceptable match, starting with the one the trie is on now. That is why
  // Next() advances the trie before calling it: otherwise the same key would be served again. The
  // fields are cleared first, so a trie that runs out leaves an empty range behind.
  void Position() {
    start_ = count_ = offset_ = 0;
    for (; !trie_iterator_->Done(); trie_iterator_->Next()) {
      uint32_t start = 0;
      uint32_t count = 0;
      if (!trie_iterator_->GetNodeId(&key_node_) ||
          !dictionary_->GetValueRange(key_node_, &start, &count)) {
        continue;
      }
      // A range past the table is skipped.
      if (dictionary_->AcceptsRange(start, count)) {
        start_ = start;
        count_ = count;
        offset_ = count == 0 ? kSelfValueOffset : 0;
        return;
      }
    }
  }
  // Turns the current pair into its value node; false when the walk has ended or the dictionary
  // cannot resolve the pair.
  bool CurrentValueNode(uint32_t* value_node) const {
    if (Done()) return false;
    return dictionary_->ResolveValueNode(key_node_, start_, offset_, value_node);
  }

  const Dictionary* dictionary_;
  TrieInterface::Iterator* trie_iterator_;  // owned
  uint32_t key_node_ = 0;
  uint32_t start_ = 0;
  uint32_t count_ = 0;
  // Below `count_` while on a pair with rows, or kSelfValueOffset when `count_` is 0.
  uint32_t offset_ = 0;
};

// Here the text matched by the trie is the value itself. No key is known, so GetKey and
// GetKeyValuePayload return false. Each move of the trie other than Reset is followed by
// SkipNonValues(), so the getters can take the current node as a value.
template <typename Dictionary>
class StaticDictionaryValueIterator : public DictionaryInterface::Iterator {
 public:
  StaticDictionaryValueIterator(const Dictionary* dictionary,
                                TrieInterface::Iterator* trie_iterator)
      : dictionary_(dictionary), trie_iterator_(trie_iterator) {}

  bool Push(std::string_view segment) override {
    const bool pushed = trie_iterator_->Push(segment);
    SkipNonValues();
    return pushed;
  }
  bool Pop() override {
    const bool popped = trie_iterator_->Pop();
    SkipNonValues();
    return popped;
  }
  int GetNumQuerySegments() const override {
    return static_cast<int>(trie_iterator_->GetNumQuerySegments());
  }
  bool GetKey(std::string* /*key*/) const override { return false; }
  bool GetValue(std::string* value) const override {
    return !Done() && trie_iterator_->GetKey(value);
  }
  bool GetKeyValuePayload(MemoryChunk* /*payload*/) const override { return false; }
  bool GetValuePayload(MemoryChunk* payload) const override {
    uint32_t node = 0;
    return Node(&node) && dictionary_->GetNodeValuePayload(node, payload);
  }
  // The id is the bare node id, unlike the key iterator's, which goes through KeyBasedEntryId.
  bool GetEntryId(uint64_t* entry_id) const override {
    uint32_t node = 0;
    if (entry_id == nullptr || !Node(&node)) return false;
    *entry_id = node;
    return true;
  }
  bool GetValueFingerprint(uint16_t* fingerprint) const override {
    uint32_t node = 0;
    return Node(&node) && dictionary_->GetNodeFingerprint(node, fingerprint);
  }
  bool Done() const override { return trie_iterator_->Done(); }
  void Next() override {
    if (Done()) return;
    trie_iterator_->Next();
    SkipNonValues();
  }
  void Reset() override { trie_iterator_->Reset(); }
  ~StaticDictionaryValueIterator() override { trie_iterator_->Destroy(); }

 private:
  bool Node(uint32_t* node) const { return !Done() && trie_iterator_->GetNodeId(node); }
  // Tests the current node before moving, so a call while already on a value changes nothing. A
  // node whose id cannot be read counts as a non-value.
  void SkipNonValues() {
    uint32_t node = 0;
    while (!trie_iterator_->Done() &&
           !(trie_iterator_->GetNodeId(&node) && dictionary_->IsValueNode(node))) {
      trie_iterator_->Next();
    }
  }

  const Dictionary* dictionary_;
  TrieInterface::Iterator* trie_iterator_;  // owned
};

// Callers Add input, call PrepareEntries for a vertex, then read and call Next() until Done().
// PrepareEntries runs the trie iterator to its end and copies each match into a Node, so the
// getters for the best pair read that record; questions about a path still go to the trie by
// status id. A key is in the heap with one pair at a time, and its next pair is scored once the
// one before is taken, so the pairs of one key come out in table order.
template <typename Dictionary>
class StaticDictionaryBFSKeyIterator : public DictionaryInterface::BFSIterator {
 public:
  StaticDictionaryBFSKeyIterator(const Dictionary* dictionary, TrieInterface::BFSIterator* trie_bfs,
                                 const DictionaryInterface::BFSIteratorOptions& options)
      : dictionary_(dictionary),
        trie_bfs_(trie_bfs),
        non_exact_penalty_(options.non_exact_penalty),
        best_path_recorder_(options.best_path_recorder),
        score_callback_(options.score_callback),
        multi_edge_entry_limit_(options.multi_edge_entry_limit) {}
  // ReleaseNodes() may move records to `free_`, so it has to run before `free_` is deleted; the
  // other way round those records would leak.
  ~StaticDictionaryBFSKeyIterator() override {
    ReleaseNodes();
    for (Node* node : free_) delete node;
    trie_bfs_->Destroy();
  }

  void Add(const BFSIteratorInput& input) override { trie_bfs_->Add(input); }
  void PrepareEntries(int vertex) override {
    trie_bfs_->PrepareEntries(vertex);
    // Records of the previous vertex go before new ones come in, and the count of limited pairs
    // starts again, so the multi-edge limit applies to each PrepareEntries call separately.
    ReleaseNodes();
    limited_count_ = 0;
    for (; !trie_bfs_->Done(); trie_bfs_->Next()) {
      uint32_t key_node = 0;
      uint32_t start = 0;
      uint32_t count = 0;
      if (!trie_bfs_->GetNodeId(&key_node) ||
          !dictionary_->GetValueRange(key_node, &start, &count) ||
          !dictionary_->AcceptsRange(start, count)) {
        continue;
      }
      // The record may be a recycled one with its old contents. Its fields are filled in again
      // below and in UpdatePair, and a field added to Node needs the same treatment.
      Node* node = NewNode();
      node->start = start;
      node->count = count;
      node->offset = count == 0 ? kSelfValueOffset : 0;
      node->key_node = key_node;
      trie_bfs_->GetStatusId(&node->status_id);
      node->key.clear();
      trie_bfs_->GetKey(&node->key);
      node->exact = trie_bfs_->IsKeyExactMatch();
      // The weight covers the path, the best score up to the vertex where the path begins, and the
      // penalty for an inexact key. A path weight of -2, a recorder score of -3 and a penalty of
      // -1 give -6. The penalty is added, so a negative option value is what lowers the rank.
      float weight = 0;
      trie_bfs_->GetPathWeight(node->status_id, &weight);
      if (best_path_recorder_ != nullptr) {
        lib::lattice::Range range;
        if (trie_bfs_->GetPathRange(node->status_id, &range)) {
          weight += best_path_recorder_->GetBestScoreFromStart(range.begin);
        }
      }
      if (!node->exact) weight += non_exact_penalty_;
      node->path_weight = weight;
      // The entry limit covers a match when the dictionary type asks for it, bit 0 of the path's
      // property is set and the path used more than one input edge. A path of a single edge is
      // never limited.
      node->limited = Dictionary::kLimitsMultiEdgeEntries &&
                      (trie_bfs_->GetBitwiseProperty(node->status_id) & 1) != 0 &&
                      trie_bfs_->GetInputEdgeCount(node->status_id) > 1;
      // Needs `path_weight`, range, offset and key node in place, since it derives the value node
      // and the score from them.
      UpdatePair(node);
      // The size before the push_back is the index this record is about to get.
      heap_.push_back(static_cast<uint32_t>(nodes_.size()));
      nodes_.push_back(node);
    }
    // The heap is ordered once, after all records have their scores, which takes linear time.
    std::make_heap(heap_.begin(), heap_.end(), Less());
  }
  // Drops the prepared pairs as well, so Done() is true until the next PrepareEntries.
  void ResetFrom(int vertex) override {
    trie_bfs_->ResetFrom(vertex);
    ReleaseNodes();
  }
  bool GetStatusId(uint32_t* status_id) const override {
    const Node* node = Top();
    if (node == nullptr || status_id == nullptr) return false;
    *status_id = node->status_id;
    return true;
  }
  bool GetReversedLatticeEdgePath(uint32_t status_id,
                                  std::vector<lib::lattice::EdgeStub>* path) const override {
    return trie_bfs_->GetReversedLatticeEdgePath(status_id, path);
  }
  bool GetPathRange(uint32_t status_id, lib::lattice::Range* range) const override {
    return trie_bfs_->GetPathRange(status_id, range);
  }
  bool GetPathWeight(uint32_t status_id, float* weight) const override {
    return trie_bfs_->GetPathWeight(status_id, weight);
  }
  // Served from the copy in the record, because the trie iterator has already moved past this
  // match.
  bool GetKey(std::string* key) const override {
    const Node* node = Top();
    if (node == nullptr || key == nullptr) return false;
    *key = node->key;
    return true;
  }
  bool GetValue(std::string* value) const override {
    const Node* node = Top();
    return node != nullptr && dictionary_->GetValueString(node->value_node, value);
  }
  bool GetKeyValuePayload(MemoryChunk* payload) const override {
    const Node* node = Top();
    return node != nullptr && dictionary_->GetPairPayload(node->start, node->offset, payload);
  }
  bool GetValuePayload(MemoryChunk* payload) const override {
    const Node* node = Top();
    return node != nullptr && dictionary_->GetNodeValuePayload(node->value_node, payload);
  }
  bool GetEntryId(uint64_t* entry_id) const override {
    const Node* node = Top();
    if (node == nullptr || entry_id == nullptr) return false;
    *entry_id = dictionary_utils::KeyBasedEntryId(node->key_node, node->offset);
    return true;
  }
  bool GetValueFingerprint(uint16_t* fingerprint) const override {
    const Node* node = Top();
    return node != nullptr && dictionary_->GetNodeFingerprint(node->value_node, fingerprint);
  }
  // The value node as the dictionaries' entry ids name one, for a pair whose value the
  // table row gave (a key that is its own value is read without its range already).
  bool GetValueEntryId(uint64_t* entry_id) const override {
    const Node* node = Top();
    if (node == nullptr || !node->value_from_row || entry_id == nullptr) return false;
    *entry_id = dictionary_utils::ValueBasedEntryId(node->value_node);
    return true;
  }
  // Returns 0 when nothing is left, which a real pair can score too; use Done() to tell them
  // apart.
  float GetRankingScore() const override {
    const Node* node = Top();
    return node == nullptr ? 0.0f : node->score;
  }
  bool IsKeyExactMatch() const override {
    const Node* node = Top();
    return node != nullptr && node->exact;
  }
  // Consumes the best pair. Its record stays at the root while the next pair of the same key is
  // scored; if there is none, the last heap element takes its place. Either way just the root can
  // be out of order, so one SiftDown() is enough.
  void Next() override {
    if (heap_.empty()) return;
    Node* top = nodes_[heap_.front()];
    ++top->offset;
    if (top->limited) {
      ++limited_count_;
      // The count is of consumed pairs, not of keys. With a limit of 2, taking the second limited
      // pair removes all limited records from the heap, this one included, even if it has rows
      // left. Erasing from the middle breaks the heap order, so it is rebuilt. A limit of 0 or
      // less switches this off.
      if (multi_edge_entry_limit_ > 0 && limited_count_ >= multi_edge_entry_limit_) {
        std::erase_if(heap_, [this](uint32_t i) { return nodes_[i]->limited; });
        std::make_heap(heap_.begin(), heap_.end(), Less());
        return;
      }
    }
    if (top->offset < top->count) {
      UpdatePair(top);
    } else {
      // With a single element this assigns it to itself; pop_back then empties the heap and
      // SiftDown() returns at once.
      heap_.front() = heap_.back();
      heap_.pop_back();
    }
    SiftDown();
  }
  bool Done() const override { return heap_.empty(); }
  void SetPruner(BFSPrunerInterface* pruner) override { trie_bfs_->SetPruner(pruner); }

 private:
  // One matched key together with its current pair. `offset`, `value_node`, `value_from_row` and
  // `score` change from pair to pair; the other fields stay as PrepareEntries set them.
  struct Node {
    uint32_t start = 0;
    uint32_t count = 0;
    uint32_t offset = 0;
    uint32_t status_id = 0;
    uint32_t key_node = 0;
    std::string key;
    bool exact = false;
    // Holds everything but the callback's share, so that each pair's score can start from it
    // afresh.
    float path_weight = 0;
    float score = 0;
    uint32_t value_node = 0;
    bool value_from_row = false;  // value_node read from the pair's table row
    bool limited = false;
  };
  // The heap stores indices, so the comparison needs the record list to look up the scores.
  struct ScoreLess {
    const std::vector<Node*>* nodes;
    bool operator()(uint32_t a, uint32_t b) const {
      return (*nodes)[a]->score < (*nodes)[b]->score;
    }
  };
  ScoreLess Less() const { return ScoreLess{&nodes_}; }

  const Node* Top() const { return heap_.empty() ? nullptr : nodes_[heap_.front()]; }
  // The value node defaults to the key node, which is right for a key without rows; with rows, the
  // table decides. The score is rebuilt from `path_weight` instead of being added to: with a
  // weight of -6, callback results of 1.5 and then 0.5 give -4.5 and then -5.5. The callback is
  // called whether or not the two payload lookups find anything.
  void UpdatePair(Node* node) {
    node->value_node = node->key_node;
    node->value_from_row =
        node->count > 0 && dictionary_->ResolveValueNode(node->key_node, node->start,
                                                         node->offset, &node->value_node);
    node->score = node->path_weight;
    if (score_callback_) {
      MemoryChunk pair_payload;
      MemoryChunk value_payload;
      dictionary_->GetPairPayload(node->start, node->offset, &pair_payload);
      dictionary_->GetNodeValuePayload(node->value_node, &value_payload);
      node->score += score_callback_(pair_payload, value_payload);
    }
  }
  // Moves the root down past its higher-scoring child until neither child beats it. Everything
  // below the root must already be a heap. A root of -5 with children -2 and -3 changes places
  // with -2. Equal scores do not swap.
  void SiftDown() {
    // The order of std::make_heap with Less(): the highest score on top.
    const size_t n = heap_.size();
    size_t i = 0;
    while (true) {
      size_t largest = i;
      const size_t l = 2 * i + 1;
      const size_t r = l + 1;
      if (l < n && nodes_[heap_[largest]]->score < nodes_[heap_[l]]->score) largest = l;
      if (r < n && nodes_[heap_[largest]]->score < nodes_[heap_[r]]->score) largest = r;
      if (largest == i) return;
      std::swap(heap_[i], heap_[largest]);
      i = largest;
    }
  }
  // Hands out a recycled record as it was left, so the caller must overwrite it.
  Node* NewNode() {
    if (free_.empty()) return new Node;
    Node* node = free_.back();
    free_.pop_back();
    return node;
  }
  // `heap_` holds indices into `nodes_`, so both are cleared together. The flag is read for each
  // record: switching it off stops the free list from growing, but NewNode() still uses up what is
  // already there.
  void ReleaseNodes() {
    for (Node* node : nodes_) {
      if (use_freelists && free_.size() < kMaxFreeNodes) {
        free_.push_back(node);
      } else {
        delete node;
      }
    }
    nodes_.clear();
    heap_.clear();
  }

  const Dictionary* dictionary_;
  TrieInterface::BFSIterator* trie_bfs_;  // owned
  float non_exact_penalty_;
  LatticeBestPathFromStartRecorder* best_path_recorder_;
  DictionaryInterface::ScoreCallback score_callback_;
  int32_t multi_edge_entry_limit_;
  int32_t limited_count_ = 0;
  // Records keep their position until ReleaseNodes(), which keeps the indices in `heap_` valid
  // while the heap is reordered.
  std::vector<Node*> nodes_;  // owned
  std::vector<uint32_t> heap_;
  std::vector<Node*> free_;  // owned
};

// Keeps no records and no heap of its own: each getter reads the trie iterator at its current
// match, and values come in the order in which the trie gives them. The matched text is the value,
// so there is no key or pair payload to return, and the entry id is the bare node id.
template <typename Dictionary>
class StaticDictionaryBFSValueIterator : public DictionaryInterface::BFSIterator {
 public:
  StaticDictionaryBFSValueIterator(const Dictionary* dictionary,
                                   TrieInterface::BFSIterator* trie_bfs)
      : dictionary_(dictionary), trie_bfs_(trie_bfs) {}
  ~StaticDictionaryBFSValueIterator() override { trie_bfs_->Destroy(); }

  void Add(const BFSIteratorInput& input) override { trie_bfs_->Add(input); }
  void PrepareEntries(int vertex) override {
    trie_bfs_->PrepareEntries(vertex);
    SkipNonValues();
  }
  // Does not skip to a value; the PrepareEntries that follows does.
  void ResetFrom(int vertex) override { trie_bfs_->ResetFrom(vertex); }
  bool GetStatusId(uint32_t* status_id) const override { return trie_bfs_->GetStatusId(status_id); }
  bool GetReversedLatticeEdgePath(uint32_t status_id,
                                  std::vector<lib::lattice::EdgeStub>* path) const override {
    return trie_bfs_->GetReversedLatticeEdgePath(status_id, path);
  }
  bool GetPathRange(uint32_t status_id, lib::lattice::Range* range) const override {
    return trie_bfs_->GetPathRange(status_id, range);
  }
  bool GetPathWeight(uint32_t status_id, float* weight) const override {
    return trie_bfs_->GetPathWeight(status_id, weight);
  }
  bool GetKey(std::string* /*key*/) const override { return false; }
  bool GetValue(std::string* value) const override { return !Done() && trie_bfs_->GetKey(value); }
  bool GetKeyValuePayload(MemoryChunk* /*payload*/) const override { return false; }
  bool GetValuePayload(MemoryChunk* payload) const override {
    uint32_t node = 0;
    return !Done() && trie_bfs_->GetNodeId(&node) &&
           dictionary_->GetNodeValuePayload(node, payload);
  }
  bool GetEntryId(uint64_t* entry_id) const override {
    uint32_t node = 0;
    if (entry_id == nullptr || Done() || !trie_bfs_->GetNodeId(&node)) return false;
    *entry_id = node;
    return true;
  }
  bool GetValueFingerprint(uint16_t* fingerprint) const override {
    uint32_t node = 0;
    return !Done() && trie_bfs_->GetNodeId(&node) &&
           dictionary_->GetNodeFingerprint(node, fingerprint);
  }
  bool IsKeyExactMatch() const override { return trie_bfs_->IsKeyExactMatch(); }
  void Next() override {
    if (Done()) return;
    trie_bfs_->Next();
    SkipNonValues();
  }
  bool Done() const override { return trie_bfs_->Done(); }
  void SetPruner(BFSPrunerInterface* pruner) override { trie_bfs_->SetPruner(pruner); }

 private:
  // Passes over matches that are not values or have no readable node id, leaving the iterator on a
  // value or done.
  void SkipNonValues() {
    uint32_t node = 0;
    while (!trie_bfs_->Done() && !(trie_bfs_->GetNodeId(&node) && dictionary_->IsValueNode(node))) {
      trie_bfs_->Next();
    }
  }

  const Dictionary* dictionary_;
  TrieInterface::BFSIterator* trie_bfs_;  // owned
};

}  // namespace static_dictionary_internal
}  // namespace z18a_vuvir::engine::hmm

#endif  // LEXORA_I18N_INPUT_ENGINE_HMM_INTERNAL_STORAGE_STATIC_DICTIONARY_ITERATORS_H_
