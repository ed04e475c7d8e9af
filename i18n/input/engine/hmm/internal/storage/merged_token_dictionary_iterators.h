// The iterators of the token dictionary manager: one depth-first and one breadth-first
// iterator over the iterators of several token dictionaries, each sub-iterator labelled
// with its dictionary's (category, language). The list order (the manager's dictionary
// order) decides which dictionary wins a duplicate.
//
// A merged iterator owns its sub-iterators and ends them when it is destroyed; it must be
// destroyed before the dictionaries are released. One caller at a time; no locks.
#ifndef LEXORA_I18N_INPUT_ENGINE_HMM_INTERNAL_STORAGE_MERGED_TOKEN_DICTIONARY_ITERATORS_H_
#define LEXORA_I18N_INPUT_ENGINE_HMM_INTERNAL_STORAGE_MERGED_TOKEN_DICTIONARY_ITERATORS_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "absl/container/flat_hash_set.h"
#include "i18n/input/engine/hmm/internal/storage/token_dictionary_interface.h"

namespace z18a_vuvir::engine::hmm {

// A sub-iterator with the (category, language) of its dictionary.
template <typename Iterator>
struct LabelledIterator {
  Iterator* iterator;
  int category;
  int language;

  bool Accepts(int requested_category, int requested_language) const {
    return TokenRequestMatches(category, language, requested_category, requested_language);
  }
};

// The level stack of the depth-first merge: level 0 holds every sub-iterator, each further
// level the sub-iterators that accepted one more push.
class DFSMergedIterator {
 public:
  using Entry = LabelledIterator<TokenDictionaryIterator>;

  DFSMergedIterator() : levels_(1) {}
  DFSMergedIterator(const DFSMergedIterator&) = delete;
  DFSMergedIterator& operator=(const DFSMergedIterator&) = delete;
  ~DFSMergedIterator();

  // Takes ownership; only before the first push.
  void Add(TokenDictionaryIterator* iterator, int category, int language);
  bool empty() const { return levels_.front().empty(); }

  // Pushes into the top-level sub-iterators that accept (category, language); true when
  // one of them took the token, which then adds a level.
  bool Push(int category, int language, std::string_view token, bool is_source);
  bool PushSeparator();
  bool Pop();
  void Reset();
  // Skips the finished sub-iterators of the top level.
  void FindNextMatchedItem();
  // Advances the current sub-iterator, moving on when it is finished.
  void Next();

  bool HasQuery() const { return depth_ >= 2; }
  bool AtEnd() const { return static_cast<size_t>(position_) >= top().size(); }
  // REQUIRES: HasQuery() and !AtEnd().
  TokenDictionaryIterator* current() const { return top()[position_].iterator; }
  int GetNumQuerySegments() const;

 private:
  const std::vector<Entry>& top() const { return levels_[depth_ - 1]; }

  // The first depth_ levels are in use; the others keep their storage for later pushes.
  std::vector<std::vector<Entry>> levels_;
  size_t depth_ = 1;
  int32_t position_ = 0;
};

// The merged depth-first iterator. Entries of one position are collected once, dictionary
// by dictionary; after a target push a (category, encoded string) pair already collected
// from an earlier dictionary is dropped, after a source push every entry is kept.
class ManagerIterator : public TokenDictionaryIterator {
 public:
  ManagerIterator() = default;

  // Takes ownership; only before the first push.
  void AddIterator(TokenDictionaryIterator* iterator, int category, int language);
  bool empty() const { return merged_.empty(); }

  bool PushSource(int category, int language, std::string_view token) override;
  bool PushTarget(int category, int language, std::string_view token) override;
  bool PushSeparator() override;
  bool Pop() override;
  int GetNumQuerySegments() const override { return merged_.GetNumQuerySegments(); }
  bool GetTokenValue(TokenValue* value) const override;
  float GetScore() const override;
  bool Done() const override;
  void Next() override;
  void Reset() override;

 private:
  bool Push(int category, int language, std::string_view token, bool is_source);
  void ClearMatched();
  // Collects the entries of the current position once.
  void PrepareMatchedTokens() const;

  // The collection is a lazy cache behind the const reads.
  mutable DFSMergedIterator merged_;
  bool is_source_ = true;
  mutable bool prepared_ = false;
  mutable int32_t index_ = 0;
  mutable std::vector<std::pair<TokenValue, float>> matched_;
  mutable absl::flat_hash_set<std::pair<int, std::string>> collected_;
};

// The merged breadth-first iterator. Status ids carry the index of the sub-iterator in
// their top 16 bits. An entry whose id has the literal bit (24) is yielded once per (range
// start, category, encoded string); other duplicates are all yielded.
class BFSMergedIterator : public TokenDictionaryBFSIterator {
 public:
  using Entry = LabelledIterator<TokenDictionaryBFSIterator>;

  // Takes ownership of the sub-iterators.
  explicit BFSMergedIterator(std::vector<Entry> iterators);
  BFSMergedIterator(const BFSMergedIterator&) = delete;
  BFSMergedIterator& operator=(const BFSMergedIterator&) = delete;
  ~BFSMergedIterator() override;

  void Add(const TokenDictBFSIteratorInput& input) override;
  void PrepareEntries(int position) override;
  void ResetFrom(int position) override;
  bool GetStatusId(uint64_t* status_id) const override;
  bool GetReversedLatticeEdgePath(uint64_t status_id,
                                  std::vector<lib::lattice::EdgeStub>* path) const override;
  bool GetPathRange(uint64_t status_id, lib::lattice::Range* range) const override;
  bool GetPathWeight(uint64_t status_id, float* weight) const override;
  bool GetTokenValue(TokenValue* value) const override;
  // The entry's value is read when the entry is found.
  const TokenValue* CurrentTokenValue() const override {
    return Done() ? nullptr : &current_value_;
  }
  float GetScore() const override;
  uint64_t GetBitwiseProperty(uint64_t status_id) const override;
  void Next() override;
  bool Done() const override { return current_ >= iterators_.size(); }
  void SetPruner(BFSPrunerInterface* pruner) override;

 private:
  static constexpr int kStatusIndexShift = 48;
  static constexpr uint64_t kStatusIdMask = (uint64_t{1} << kStatusIndexShift) - 1;

  // The first sub-iterator from `index` on with an entry to yield; the list's size when
  // none is left.
  size_t FindFirstValidIterator(size_t index);
  // Whether the current literal entry of the sub-iterator is the first of its range start,
  // category and encoded string since the entries were prepared. Out of line: most
  // entries are no literal, and the set's code would crowd the search for the next entry.
  [[gnu::noinline]] bool FirstOfLiteral(const TokenDictionaryBFSIterator& iterator);
  // The sub-iterator a merged status id names, or null.
  TokenDictionaryBFSIterator* IteratorOf(uint64_t status_id) const;
  void MarkDone() { current_ = iterators_.size(); }

  std::vector<Entry> iterators_;
  // The sub-iterator when it is the only one, else null. A single dictionary is the usual
  // case (the Korean decoder's), and its entries are read through it directly, without
  // the walk over the list or the status id's index.
  TokenDictionaryBFSIterator* single_;
  int32_t prepared_position_ = 0;
  size_t current_;
  TokenValue current_value_;
  absl::flat_hash_set<std::pair<uint64_t, std::string>> yielded_literals_;
};

}  // namespace z18a_vuvir::engine::hmm

#endif  // LEXORA_I18N_INPUT_ENGINE_HMM_INTERNAL_STORAGE_MERGED_TOKEN_DICTIONARY_ITERATORS_H_
