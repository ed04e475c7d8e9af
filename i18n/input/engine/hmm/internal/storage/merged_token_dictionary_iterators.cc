/*
 * Merges several dictionary iterators into one, depth first through a stack of levels and breadth
 * first through a flat list. In the depth-first half a push narrows the sub-iterators taking part,
 * and the first read at a new position drains the merged walk into a cache that later reads index.
 * In the breadth-first half input is added, prepared for a position and then walked in list order,
 * with the current value held ready. Its status ids carry the sub-iterator's list index, so path
 * queries need no current entry.
 */
#include "i18n/input/engine/hmm/internal/storage/merged_token_dictionary_iterators.h"

namespace z18a_vuvir::engine::hmm {

// Higher levels hold copies of the same pointers, so walking more than level 0 would destroy a
// sub-iterator twice.
DFSMergedIterator::~DFSMergedIterator() {
  for (const Entry& entry : levels_.front()) entry.iterator->Destroy();
}

void DFSMergedIterator::Add(TokenDictionaryIterator* iterator, int category, int language) {
  levels_.front().push_back({iterator, category, language});
}

bool DFSMergedIterator::Push(int category, int language, std::string_view token,
                             bool is_source) {
  if (levels_.front().empty()) return false;
  // The level must exist before a reference to it is taken, since growing levels_ can move the
  // inner vectors. One left from an earlier push is reused and cleared.
  if (levels_.size() == depth_) levels_.emplace_back();
  std::vector<Entry>& accepted = levels_[depth_];
  accepted.clear();
  for (const Entry& entry : top()) {
    if (!entry.Accepts(category, language)) continue;
    const bool pushed = is_source ? entry.iterator->PushSource(category, language, token)
                                  : entry.iterator->PushTarget(category, language, token);
    if (pushed) accepted.push_back(entry);
  }
  // When no sub-iterator took the token, depth_ and position_ stay as they were, so no Pop is
  // owed.
  if (accepted.empty()) return false;
  ++depth_;
  position_ = 0;
  FindNextMatchedItem();
  return true;
}

bool DFSMergedIterator::PushSeparator() {
  if (!HasQuery() || levels_.front().empty()) return false;
  for (const Entry& entry : top()) entry.iterator->PushSeparator();
  position_ = 0;
  FindNextMatchedItem();
  return true;
}

bool DFSMergedIterator::Pop() {
  if (!HasQuery()) return false;
  // Only the sub-iterators that took the last push are popped; others in the level below did not
  // take that token.
  for (const Entry& entry : top()) entry.iterator->Pop();
  --depth_;
  if (HasQuery()) {
    position_ = 0;
    FindNextMatchedItem();
  }
  return true;
}

void DFSMergedIterator::Reset() {
  for (const Entry& entry : levels_.front()) entry.iterator->Reset();
  depth_ = 1;
  position_ = 0;
}

void DFSMergedIterator::FindNextMatchedItem() {
  if (!HasQuery()) return;
  while (!AtEnd() && current()->Done()) ++position_;
}

void DFSMergedIterator::Next() {
  current()->Next();
  if (current()->Done()) {
    ++position_;
    FindNextMatchedItem();
  }
}

int DFSMergedIterator::GetNumQuerySegments() const {
  return top().empty() ? 0 : top().back().iterator->GetNumQuerySegments();
}

void ManagerIterator::AddIterator(TokenDictionaryIterator* iterator, int category,
                                  int language) {
  merged_.Add(iterator, category, language);
}

void ManagerIterator::ClearMatched() {
  prepared_ = false;
  index_ = 0;
  matched_.clear();
}

bool ManagerIterator::Push(int category, int language, std::string_view token,
                           bool is_source) {
  is_source_ = is_source;
  ClearMatched();
  return merged_.Push(category, language, token, is_source);
}

bool ManagerIterator::PushSource(int category, int language, std::string_view token) {
  return Push(category, language, token, true);
}

bool ManagerIterator::PushTarget(int category, int language, std::string_view token) {
  return Push(category, language, token, false);
}

bool ManagerIterator::PushSeparator() {
  ClearMatched();
  return merged_.PushSeparator();
}

bool ManagerIterator::Pop() {
  ClearMatched();
  return merged_.Pop();
}

void ManagerIterator::Reset() {
  merged_.Reset();
  ClearMatched();
}

// Once collected, merged_ is drained and the index answers; before that its cursor does. A
// position whose entries all prove unreadable is therefore not done until a read has collected it.
bool ManagerIterator::Done() const {
  if (prepared_) return static_cast<size_t>(index_) >= matched_.size();
  return !merged_.HasQuery() || merged_.AtEnd();
}

void ManagerIterator::PrepareMatchedTokens() const {
  matched_.clear();
  if (merged_.HasQuery()) {
    while (!merged_.AtEnd()) {
      TokenDictionaryIterator* iterator = merged_.current();
      TokenValue value;
      // The set is consulted only after a target push, and it also drops a repeat within one
      // dictionary. If the first dictionary yields (5, "ab") and the second (5, "ab") and (6,
      // "ab"), the second (5, "ab") is dropped.
      if (iterator->GetTokenValue(&value) &&
          (is_source_ || collected_.emplace(value.category(), value.text).second)) {
        const float score = iterator->GetScore();
        matched_.emplace_back(std::move(value), score);
      }
      merged_.Next();
    }
  }
  collected_.clear();
  prepared_ = true;
}

bool ManagerIterator::GetTokenValue(TokenValue* value) const {
  if (Done()) return false;
  if (!prepared_) PrepareMatchedTokens();
  if (static_cast<size_t>(index_) >= matched_.size()) return false;
  *value = matched_[index_].first;
  return true;
}

float ManagerIterator::GetScore() const {
  if (!prepared_) PrepareMatchedTokens();
  return static_cast<size_t>(index_) < matched_.size() ? matched_[index_].second : 0.0f;
}

void ManagerIterator::Next() {
  // A step taken before any read must collect first, so that index_ passes a collected entry.
  if (!prepared_) PrepareMatchedTokens();
  ++index_;
}

// single_ and current_ read the member, not the moved-from argument, which relies on iterators_
// being declared first. current_ starts at the list's size, so the walk is done until
// PrepareEntries.
BFSMergedIterator::BFSMergedIterator(std::vector<Entry> iterators)
    : iterators_(std::move(iterators)),
      single_(iterators_.size() == 1 ? iterators_.front().iterator : nullptr),
      current_(iterators_.size()) {}

BFSMergedIterator::~BFSMergedIterator() {
  for (const Entry& entry : iterators_) entry.iterator->Destroy();
}

void BFSMergedIterator::Add(const TokenDictBFSIteratorInput& input) {
  // Input ending at or before the prepared position ends the walk, and PrepareEntries must be
  // called again. With position 5 prepared, input ending at 5 stops it and input ending at 6 does
  // not.
  if (input.to <= prepared_position_) {
    prepared_position_ = 0;
    MarkDone();
  }
  for (const Entry& entry : iterators_) {
    if (entry.Accepts(input.category, input.language)) entry.iterator->Add(input);
  }
}

void BFSMergedIterator::PrepareEntries(int position) {
  // Every vertex prepares entries, and most yield no literal: an empty set is left as it is.
  if (!yielded_literals_.empty()) yielded_literals_.clear();
  for (const Entry& entry : iterators_) entry.iterator->PrepareEntries(position);
  prepared_position_ = position;
  current_ = FindFirstValidIterator(0);
}

// Each turn leaves a finished sub-iterator, steps past an entry that is not offered, or returns
// with current_value_ filled. That value belongs to the current entry only while Done() is false.
size_t BFSMergedIterator::FindFirstValidIterator(size_t index) {
  while (index < iterators_.size()) {
    TokenDictionaryBFSIterator* iterator = iterators_[index].iterator;
    if (iterator->Done()) {
      ++index;
      continue;
    }
    // An entry that cannot be read is not offered.
    if (!iterator->GetTokenValue(&current_value_)) {
      iterator->Next();
      continue;
    }
    if ((current_value_.token_code & token_id::kLiteralBit) == 0 || FirstOfLiteral(*iterator)) {
      return index;
    }
    iterator->Next();
  }
  return index;
}

bool BFSMergedIterator::FirstOfLiteral(const TokenDictionaryBFSIterator& iterator) {
  uint64_t status_id = 0;
  lib::lattice::Range range;
  if (iterator.GetStatusId(&status_id)) iterator.GetPathRange(status_id, &range);
  // The cast to 32 unsigned bits keeps a negative category from overwriting the range start. Start
  // 3 and category 2 give 0x0000000300000002.
  const uint64_t key = (static_cast<uint64_t>(static_cast<uint32_t>(range.begin)) << 32) |
                       static_cast<uint32_t>(current_value_.category());
  return yielded_literals_.emplace(key, current_value_.text).second;
}

void BFSMergedIterator::Next() {
  if (Done()) return;
  (single_ != nullptr ? single_ : iterators_[current_].iterator)->Next();
  // The search resumes at the same sub-iterator, which may have more entries.
  current_ = FindFirstValidIterator(current_);
}

bool BFSMergedIterator::GetTokenValue(TokenValue* value) const {
  if (Done()) return false;
  *value = current_value_;
  return true;
}

float BFSMergedIterator::GetScore() const {
  if (Done()) return 0.0f;
  return (single_ != nullptr ? single_ : iterators_[current_].iterator)->GetScore();
}

bool BFSMergedIterator::GetStatusId(uint64_t* status_id) const {
  uint64_t id = 0;
  if (Done()) return false;
  if (single_ != nullptr) {
    if (!single_->GetStatusId(&id)) return false;
    *status_id = id & kStatusIdMask;
    return true;
  }
  if (!iterators_[current_].iterator->GetStatusId(&id)) return false;
  *status_id = (id & kStatusIdMask) | (static_cast<uint64_t>(current_) << kStatusIndexShift);
  return true;
}

TokenDictionaryBFSIterator* BFSMergedIterator::IteratorOf(uint64_t status_id) const {
  const uint64_t index = status_id >> kStatusIndexShift;
  // A lone sub-iterator hands out ids with zero top bits, so another index names nothing. Null
  // makes the path queries false and the property 0.
  if (single_ != nullptr) return index == 0 ? single_ : nullptr;
  return index < iterators_.size() ? iterators_[index].iterator : nullptr;
}

bool BFSMergedIterator::GetReversedLatticeEdgePath(
    uint64_t status_id, std::vector<lib::lattice::EdgeStub>* path) const {
  TokenDictionaryBFSIterator* iterator = IteratorOf(status_id);
  return iterator != nullptr &&
         iterator->GetReversedLatticeEdgePath(status_id & kStatusIdMask, path);
}

bool BFSMergedIterator::GetPathRange(uint64_t status_id, lib::lattice::Range* range) const {
  TokenDictionaryBFSIterator* iterator = IteratorOf(status_id);
  return iterator != nullptr && iterator->GetPathRange(status_id & kStatusIdMask, range);
}

bool BFSMergedIterator::GetPathWeight(uint64_t status_id, float* weight) const {
  TokenDictionaryBFSIterator* iterator = IteratorOf(status_id);
  return iterator != nullptr && iterator->GetPathWeight(status_id & kStatusIdMask, weight);
}

uint64_t BFSMergedIterator::GetBitwiseProperty(uint64_t status_id) const {
  TokenDictionaryBFSIterator* iterator = IteratorOf(status_id);
  return iterator != nullptr ? iterator->GetBitwiseProperty(status_id & kStatusIdMask) : 0;
}

void BFSMergedIterator::ResetFrom(int position) {
  // ResetFrom(5) ends a walk prepared at 5 or later, while one prepared at 4 keeps its place here.
  if (prepared_position_ >= position) {
    prepared_position_ = 0;
    MarkDone();
  }
  for (const Entry& entry : iterators_) entry.iterator->ResetFrom(position);
}

void BFSMergedIterator::SetPruner(BFSPrunerInterface* pruner) {
  for (const Entry& entry : iterators_) entry.iterator->SetPruner(pruner);
}

}  // namespace z18a_vuvir::engine::hmm
