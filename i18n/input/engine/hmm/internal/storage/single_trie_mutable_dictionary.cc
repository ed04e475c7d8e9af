/*
 * Stores key-value pairs whose keys and values share one trie. A string's trie value starts with a
 * word that locates its range, the range lists phrase ids, and a phrase holds the key node, the
 * value node and the payload. A pair of two different strings is one phrase listed in both ranges,
 * so readers filter a range by side. Entry ids combine a node with an offset into its range, so an
 * edit or a sort may change what they name. The editor keeps trie, ranges and phrases in step and
 * rewrites node ids in phrases when the trie moves a node.
 */
#include "i18n/input/engine/hmm/internal/storage/single_trie_mutable_dictionary.h"

#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

#include "absl/status/status.h"
#include "base/logging.h"
#include "i18n/input/engine/hmm/internal/storage/data_model_interface.h"
#include "i18n/input/engine/hmm/internal/storage/dictionary_builder.h"
#include "i18n/input/engine/hmm/internal/storage/mutable_dictionary.h"
#include "i18n/input/engine/hmm/internal/storage/mutable_dictionary_utils.h"
#include "i18n/input/engine/hmm/internal/storage/storage_utils.h"
#include "i18n/input/engine/hmm/lib/lattice/best_path_recorder.h"
#include "i18n/input/engine/hmm/public/bfs_options_helper.h"

namespace z18a_vuvir::engine::hmm {

LX_REGISTER_DATA_MODEL(SingleTrieMutableDictionary, "SingleTrieMutableDictionary")

namespace {

namespace du = dictionary_utils;
using mutable_dictionary_utils::BFSPairIterator;
using mutable_dictionary_utils::CopyOf;
using mutable_dictionary_utils::CopyTail;
using mutable_dictionary_utils::DFSPairIterator;
using mutable_dictionary_utils::Padded8;
using mutable_dictionary_utils::RangeWordOf;
using mutable_dictionary_utils::SetWord;
using mutable_dictionary_utils::WordAt;

constexpr size_t kSingleTrieAlign = 8;
// Two 4-byte node ids, so the payload starts at byte 8.
constexpr size_t kPhraseHead = 8;  // key node, value node

// A matched key of the merging iterator, at one of its pairs.
struct MatchedKeyNode {
  // The range word from the key's trie value, from which the start and the count are taken.
  uint32_t word = 0;
  // Offset within that range; LoadPair moves it forward past pairs in which this string is not the
  // key.
  uint32_t index = 0;
  // The pointer handed out by the phrase table, not a copy of the phrase.
  const uint8_t* phrase = nullptr;
  size_t phrase_size = 0;
  uint32_t value_node = 0;
  uint32_t status_id = 0;
  uint32_t key_node = 0;
  std::string key;
  bool exact = false;
  // Fixed for the key once prepared: path weight, the recorder's score up to its start and the
  // non-exact penalty. The ranking score adds the callback's result for the current pair.
  float path_score = 0;
  float ranking_score = 0;
};

// Orders positions in the node vector, so heap operations move small integers and not nodes with
// their strings. The standard heap functions put the largest element first under a less-than
// order.
struct LowerRankingScore {
  const std::vector<MatchedKeyNode>* nodes;
  bool operator()(size_t a, size_t b) const {
    return (*nodes)[a].ranking_score < (*nodes)[b].ranking_score;
  }
};

}  // namespace

SingleTrieMutableDictionary::SingleTrieMutableDictionary() = default;
SingleTrieMutableDictionary::~SingleTrieMutableDictionary() = default;

SingleTrieMutableDictionary::SingleTrieMutableDictionary(
    const MetaData& meta_data, std::unique_ptr<TrieInterface> trie,
    std::unique_ptr<RangeTable> ranges, std::unique_ptr<PhraseTableInterface> phrases)
    : meta_data_(meta_data),
      trie_(std::move(trie)),
      ranges_(std::move(ranges)),
      phrases_(std::move(phrases)) {
  // With one part missing the dictionary counts as unloaded, and the readers return before they
  // touch any part.
  loaded_ = trie_ && ranges_ && phrases_;
}

// ---------------------------------------------------------------------------------------
// Loading and persisting.

absl::StatusOr<size_t> SingleTrieMutableDictionary::LoadFromMemoryChunk(
    const MemoryChunk& chunk, const std::string& /*name*/) {
  return InternalLoad(chunk, MutableDictionary::DefaultHeader());
}

// Reports a failure as 0 bytes, dropping the reason that the status carries.
size_t SingleTrieMutableDictionary::Load(const MemoryChunk& chunk,
                                         const DataVersionHeader& header) {
  const absl::StatusOr<size_t> used = InternalLoad(chunk, header);
  return used.ok() ? *used : 0;
}

// Reads metadata, trie, ranges and phrases in the order in which Persist writes them. They go into
// locals first, so a failure halfway leaves the present contents in place.
absl::StatusOr<size_t> SingleTrieMutableDictionary::InternalLoad(
    const MemoryChunk& chunk, const DataVersionHeader& header) {
  const auto failure = [](std::string_view what) {
    return absl::InternalError("[SingleTrieMutableDictionary] " + std::string(what));
  };
  size_t cursor = 0;
  MetaData meta;
  const absl::Status meta_status = mutable_dictionary_utils::LoadMetaData(
      chunk, header, "SingleTrieMutableDictionary", &cursor, &meta);
  if (!meta_status.ok()) return meta_status;
  auto trie = storage_utils::CreateModelWithNameHeaderAligned<TrieInterface, TrieFactory>(
      chunk, kSingleTrieAlign, &cursor);
  if (trie == nullptr) return failure("Failed to load the trie.");
  auto ranges = std::make_unique<RangeTable>();
  if (storage_utils::LoadModelFromMemoryChunkAligned(chunk, kSingleTrieAlign, &cursor,
                                                     ranges.get()) == 0) {
    return failure("Failed to load the range table.");
  }
  auto phrases =
      storage_utils::CreateModelWithNameHeaderAligned<PhraseTableInterface, PhraseTableFactory>(
          chunk, kSingleTrieAlign, &cursor);
  if (phrases == nullptr) return failure("Failed to load the phrase table.");
  // The parts are swapped in together because they refer to one another: trie values point into
  // the range table, range slots into the phrase table, and phrases back to trie nodes.
  meta_data_ = std::move(meta);
  trie_ = std::move(trie);
  ranges_ = std::move(ranges);
  phrases_ = std::move(phrases);
  loaded_ = true;
  return cursor;
}

// The trie and the phrase table are written with their class names because loading picks the
// implementation by name. The range table has one fixed type and needs no name.
bool SingleTrieMutableDictionary::Persist(StoragePersisterInterface* persister) const {
  if (persister == nullptr || !loaded_) return false;
  return buffer_utils::PersistStringAligned(meta_data_.SerializeAsString(), kSingleTrieAlign,
                                            persister) &&
         storage_utils::PersistModelWithNameHeader8BytesAligned(*trie_, persister) &&
         storage_utils::PersistModelAligned(*ranges_, kSingleTrieAlign, persister) &&
         storage_utils::PersistModelWithNameHeader8BytesAligned(*phrases_, persister);
}

size_t SingleTrieMutableDictionary::GetSerializedSizeInBytes() const {
  return GetSerializedSizeInBytes(MutableDictionary::DefaultHeader());
}

size_t SingleTrieMutableDictionary::GetSerializedSizeInBytes(
    const DataVersionHeader& header) const {
  if (!loaded_) return 0;
  const auto headed = [](const auto& part) {
    // The name block is the class name plus 4 bytes, padded, followed by the padded body. A name
    // of 18 characters needs 22 bytes and so takes 24.
    return Padded8(part.GetClassName().size() + 4) + Padded8(part.GetSerializedSizeInBytes());
  };
  return mutable_dictionary_utils::MetaDataSize(meta_data_, header) + headed(*trie_) +
         Padded8(ranges_->GetSerializedSizeInBytes()) + headed(*phrases_);
}

// ---------------------------------------------------------------------------------------
// Reading pairs.

bool SingleTrieMutableDictionary::PhraseAt(uint32_t word, uint32_t index, const uint8_t** phrase,
                                           size_t* size, uint32_t* phrase_id) const {
  // Turns an offset in a range into its phrase: for a range that starts at 40, index 2 reads slot
  // 42 and looks up the phrase id found there.
  if (index >= du::ValueRangeCount(word)) return false;
  const uint32_t id = ranges_->GetValue(static_cast<int>(du::ValueRangeStart(word) + index));
  const void* data = nullptr;
  // A phrase shorter than its head is refused here, so callers can read both node words without
  // checking the size again.
  if (id == 0xFFFFFFFFu || !phrases_->GetPhrase(id, &data, size) || *size < kPhraseHead) {
    return false;
  }
  *phrase = static_cast<const uint8_t*>(data);
  if (phrase_id != nullptr) *phrase_id = id;
  return true;
}

// Returns the pair's offset in the range, or -1. Both nodes are compared because a range mixes
// pairs in which its string is the key with pairs in which it is the value. A slot that yields no
// phrase is passed over.
int SingleTrieMutableDictionary::FindPair(uint32_t word, uint32_t key_node,
                                          uint32_t value_node) const {
  for (uint32_t i = 0; i < du::ValueRangeCount(word); ++i) {
    const uint8_t* phrase = nullptr;
    size_t size = 0;
    if (PhraseAt(word, i, &phrase, &size) && WordAt(phrase) == key_node &&
        WordAt(phrase + 4) == value_node) {
      return static_cast<int>(i);
    }
  }
  return -1;
}

bool SingleTrieMutableDictionary::ValueFingerprintOf(uint32_t value_node,
                                                     uint16_t* fingerprint) const {
  MemoryChunk value;
  uint32_t word = 0;
  // The fingerprint sits in bytes 4 and 5 of the string's trie value, behind the 4-byte range
  // word, so a value under 6 bytes has none.
  if (!meta_data_.has_value_fingerprint() || !RangeWordOf(*trie_, value_node, &word, &value) ||
      value.GetSize() < 6) {
    return false;
  }
  std::memcpy(fingerprint, value.GetConstBasePointer() + 4, 2);
  return true;
}

// Puts the pairs with the largest decoded count first: counts 2, 9, 5 end up as 9, 5, 2. Only the
// phrase ids in the range's slots are rewritten, so start and count stay as they were while
// offsets, and with them entry ids, may change. Without an encoder the order is left alone.
void SingleTrieMutableDictionary::SortRange(uint32_t word) const {
  if (encoder_ == nullptr || du::ValueRangeCount(word) < 2) return;
  std::vector<std::pair<int, uint32_t>> scored;  // (decoded count, phrase id)
  for (uint32_t i = 0; i < du::ValueRangeCount(word); ++i) {
    const uint8_t* phrase = nullptr;
    size_t size = 0;
    uint32_t id = 0;
    // No slot has been written yet, so stopping here keeps the range whole. Going on without this
    // id would leave too few ids to fill the slots.
    if (!PhraseAt(word, i, &phrase, &size, &id)) return;
    MemoryChunk payload;
    int count = 0;
    if (!CopyTail(phrase, size, kPhraseHead, &payload) ||
        !encoder_->FromPayload(payload, &count, nullptr, nullptr, nullptr, nullptr, nullptr)) {
      // A payload that cannot be decoded is ranked as count 0 and does not stop the sort.
      count = 0;
    }
    scored.emplace_back(count, id);
  }
  // The sort is not stable, so pairs of equal count may trade places. An offset found before a
  // sort has to be looked up again.
  std::sort(scored.begin(), scored.end(),
            [](const auto& a, const auto& b) { return a.first > b.first; });
  const auto start = static_cast<int>(du::ValueRangeStart(word));
  for (size_t i = 0; i < scored.size(); ++i) {
    ranges_->SetValue(start + static_cast<int>(i), scored[i].second);
  }
}

// The kind of id tells which side its node is on. A key-based id names the key directly; for a
// value-based one the key node is read from the phrase.
bool SingleTrieMutableDictionary::GetKey(uint64_t entry_id, std::string* key) const {
  if (!loaded_) return false;
  const uint32_t node = du::EntryNodeId(entry_id);
  if (du::IsKeyBasedEntryId(entry_id)) return trie_->GetKey(node, key);
  uint32_t word = 0;
  const uint8_t* phrase = nullptr;
  size_t size = 0;
  return RangeWordOf(*trie_, node, &word) &&
         PhraseAt(word, du::EntryOffset(entry_id), &phrase, &size) &&
         trie_->GetKey(WordAt(phrase), key);
}

// Mirrors GetKey: here the value-based id names the string directly, and a key-based one goes
// through the second word of the phrase.
bool SingleTrieMutableDictionary::GetValue(uint64_t entry_id, std::string* value) const {
  if (!loaded_) return false;
  const uint32_t node = du::EntryNodeId(entry_id);
  if (!du::IsKeyBasedEntryId(entry_id)) return trie_->GetKey(node, value);
  uint32_t word = 0;
  const uint8_t* phrase = nullptr;
  size_t size = 0;
  return RangeWordOf(*trie_, node, &word) &&
         PhraseAt(word, du::EntryOffset(entry_id), &phrase, &size) &&
         trie_->GetKey(WordAt(phrase + 4), value);
}

// Needs no distinction between the kinds of id, since the ranges of key and value lead to the same
// phrase.
bool SingleTrieMutableDictionary::GetKeyValuePayload(uint64_t entry_id,
                                                     MemoryChunk* payload) const {
  uint32_t word = 0;
  const uint8_t* phrase = nullptr;
  size_t size = 0;
  return loaded_ && RangeWordOf(*trie_, du::EntryNodeId(entry_id), &word) &&
         PhraseAt(word, du::EntryOffset(entry_id), &phrase, &size) &&
         CopyTail(phrase, size, kPhraseHead, payload);
}

// Fingerprints are kept in the value's trie entry, so a key-based id has to go through the phrase
// to reach the value node.
bool SingleTrieMutableDictionary::GetValueFingerprint(uint64_t entry_id,
                                                      uint16_t* fingerprint) const {
  if (!loaded_) return false;
  const uint32_t node = du::EntryNodeId(entry_id);
  if (!du::IsKeyBasedEntryId(entry_id)) return ValueFingerprintOf(node, fingerprint);
  uint32_t word = 0;
  const uint8_t* phrase = nullptr;
  size_t size = 0;
  return RangeWordOf(*trie_, node, &word) &&
         PhraseAt(word, du::EntryOffset(entry_id), &phrase, &size) &&
         ValueFingerprintOf(WordAt(phrase + 4), fingerprint);
}

size_t SingleTrieMutableDictionary::GetCorrespondingSize(uint64_t entry_id) const {
  uint32_t word = 0;
  return loaded_ && RangeWordOf(*trie_, du::EntryNodeId(entry_id), &word)
             ? du::ValueRangeCount(word)
             : 0;
}

bool SingleTrieMutableDictionary::GetKeyValuePayloadByString(std::string_view key,
                                                             std::string_view value,
                                                             MemoryChunk* payload) const {
  uint32_t key_node = 0;
  uint32_t value_node = 0;
  uint32_t word = 0;
  if (!loaded_ || !trie_->GetNodeId(key, &key_node) || !trie_->GetNodeId(value, &value_node) ||
      !RangeWordOf(*trie_, key_node, &word)) {
    return false;
  }
  // Searching the key's range is enough, because the pair is listed there as well as under its
  // value.
  const int at = FindPair(word, key_node, value_node);
  const uint8_t* phrase = nullptr;
  size_t size = 0;
  return at >= 0 && PhraseAt(word, static_cast<uint32_t>(at), &phrase, &size) &&
         CopyTail(phrase, size, kPhraseHead, payload);
}

// ---------------------------------------------------------------------------------------
// Iterators: the pairs of each trie entry's range in which the entry is the key (key
// iterators) or the value (value iterators).

template <typename TrieIterator, bool kKeySide>
class SingleTrieMutableDictionary::PairWalker {
 public:
  PairWalker(const SingleTrieMutableDictionary* dictionary, TrieIterator* trie_iterator)
      : dictionary_(dictionary), trie_iterator_(trie_iterator) {}

  // Onto the first shown pair from the current entry and index on.
  void Position() {
    valid_ = false;
    while (!trie_iterator_->Done()) {
      // Index 0 means that the trie iterator has just arrived at this entry, so its node and range
      // word still have to be read. A higher index resumes inside an entry already entered.
      if (index_ == 0 && !EnterEntry()) {
        trie_iterator_->Next();
        continue;
      }
      for (; index_ < du::ValueRangeCount(word_); ++index_) {
        size_t size = 0;
        // Shows a pair only when the entry stands on the wanted side. If the range of A lists (A,
        // B) and then (C, A), the key walker stops at offset 0 and the value walker at offset 1.
        if (dictionary_->PhraseAt(word_, index_, &phrase_, &size) &&
            WordAt(phrase_ + (kKeySide ? 0 : 4)) == node_) {
          phrase_size_ = size;
          valid_ = true;
          return;
        }
      }
      // Going back to 0 makes the loop read the next entry's node and range word; otherwise those
      // of the old entry would be used again.
      index_ = 0;
      trie_iterator_->Next();
    }
  }
  void Next() {
    if (valid_) {
      // Stays on the same trie entry; Position moves on to the next one when this range has no
      // further pair to show.
      ++index_;
    } else if (!trie_iterator_->Done()) {
      index_ = 0;
      trie_iterator_->Next();
    }
    Position();
  }
  // Forgets the current pair but leaves the trie iterator where it is, so the next Position starts
  // at its entry from index 0.
  void Clear() {
    valid_ = false;
    index_ = 0;
  }

  bool GetKey(std::string* key) const {
    if (!valid_) return false;
    // The walked side's string comes from the trie iterator, the other side's from the node id in
    // the phrase.
    return kKeySide ? trie_iterator_->GetKey(key)
                    : dictionary_->trie_->GetKey(WordAt(phrase_), key);
  }
  bool GetValue(std::string* value) const {
    if (!valid_) return false;
    if (!kKeySide) return trie_iterator_->GetKey(value);
    const uint32_t value_node = WordAt(phrase_ + 4);
    if (!dictionary_->trie_->GetKey(value_node, value)) {
      LX_LOG(ERROR) << "Failed to get value by " << value_node;
      return false;
    }
    return true;
  }
  bool GetKeyValuePayload(MemoryChunk* payload) const {
    return valid_ && CopyTail(phrase_, phrase_size_, kPhraseHead, payload);
  }
  bool GetValuePayload(MemoryChunk* payload) const {
    if (!valid_ || payload == nullptr) return false;
    // This layout keeps no payload per value, so an empty chunk is the successful answer.
    payload->Resize(0);
    return true;
  }
  bool GetValueFingerprint(uint16_t* fingerprint) const {
    return valid_ && dictionary_->ValueFingerprintOf(WordAt(phrase_ + 4), fingerprint);
  }
  bool GetEntryId(uint64_t* entry_id) const {
    // The index counts from the start of the whole range, skipped pairs included, which is what
    // PhraseAt expects when the id is read back.
    if (!valid_) return false;
    *entry_id =
        kKeySide ? du::KeyBasedEntryId(node_, index_) : du::ValueBasedEntryId(node_, index_);
    return true;
  }
  size_t index() const { return index_; }
  size_t count() const { return valid_ ? du::ValueRangeCount(word_) : 0; }

 private:
  // False for an entry without a node id, a range word or any elements, which makes Position skip
  // it.
  bool EnterEntry() {
    return trie_iterator_->GetNodeId(&node_) && RangeWordOf(*dictionary_->trie_, node_, &word_) &&
           du::ValueRangeCount(word_) != 0;
  }

  const SingleTrieMutableDictionary* dictionary_;
  // The walker moves this iterator but does not delete it.
  TrieIterator* trie_iterator_;
  bool valid_ = false;
  uint32_t node_ = 0;
  uint32_t word_ = 0;
  uint32_t index_ = 0;
  const uint8_t* phrase_ = nullptr;
  size_t phrase_size_ = 0;
};

// The pairs of every matched key, merged by ranking score (path score, the non-exact
// penalty and the callback's score of the payload), largest first.
class SingleTrieMutableDictionary::BFSKeyMergeSortIterator : public BFSIterator {
 public:
  BFSKeyMergeSortIterator(const SingleTrieMutableDictionary* dictionary,
                          TrieInterface::BFSIterator* trie_iterator,
                          const BFSIteratorOptions& options)
      : dictionary_(dictionary), trie_iterator_(trie_iterator), options_(options) {}

  void Add(const BFSIteratorInput& input) override { trie_iterator_->Add(input); }
  // Collects the keys matched at the vertex, each at its first pair, and builds the heap over
  // them. A key's later pairs come in one at a time through Next, so the output is in falling
  // order only as far as each key's range is already ordered by the callback's score.
  void PrepareEntries(int vertex) override {
    trie_iterator_->PrepareEntries(vertex);
    nodes_.clear();
    heap_.clear();
    for (; !trie_iterator_->Done(); trie_iterator_->Next()) {
      MatchedKeyNode node;
      uint32_t word = 0;
      if (!trie_iterator_->GetNodeId(&node.key_node) ||
          !RangeWordOf(*dictionary_->trie_, node.key_node, &word) ||
          du::ValueRangeCount(word) == 0 || !trie_iterator_->GetStatusId(&node.status_id)) {
        // A match without a node id, a filled range or a status id is left out, and the search
        // goes on with the next one.
        continue;
      }
      node.word = word;
      trie_iterator_->GetKey(&node.key);
      trie_iterator_->GetPathWeight(node.status_id, &node.path_score);
      lib::lattice::Range range;
      if (options_.best_path_recorder != nullptr &&
          trie_iterator_->GetPathRange(node.status_id, &range)) {
        // Adding the best score up to the match's start lets keys that begin at different vertices
        // compete as whole paths. A path weight of -2, a start score of -3 and a penalty of -1
        // give -6, and a callback score of 4 then ranks the pair at -2.
        node.path_score += options_.best_path_recorder->GetBestScoreFromStart(range.begin);
      }
      node.exact = trie_iterator_->IsKeyExactMatch();
      if (!node.exact) node.path_score += options_.non_exact_penalty;
      // A string that occurs only as a value has no pair to offer here and must not enter the
      // heap.
      if (!LoadPair(&node)) continue;
      nodes_.push_back(std::move(node));
      // Positions are stored because growing nodes_ may move its elements and would invalidate
      // pointers to them.
      heap_.push_back(nodes_.size() - 1);
    }
    std::make_heap(heap_.begin(), heap_.end(), Less());
  }
  void ResetFrom(int vertex) override {
    trie_iterator_->ResetFrom(vertex);
    // The collected matches may belong to vertices just dropped, so the iterator reports Done
    // until the next PrepareEntries.
    nodes_.clear();
    heap_.clear();
  }
  bool GetStatusId(uint32_t* status_id) const override {
    if (Done()) return false;
    *status_id = Top().status_id;
    return true;
  }
  bool GetReversedLatticeEdgePath(uint32_t /*status_id*/,
                                  std::vector<lib::lattice::EdgeStub>* /*path*/) const override {
    // Paths are not available through this iterator, even for a current match.
    return false;
  }
  bool GetPathRange(uint32_t status_id, lib::lattice::Range* range) const override {
    return trie_iterator_->GetPathRange(status_id, range);
  }
  bool GetPathWeight(uint32_t status_id, float* weight) const override {
    return trie_iterator_->GetPathWeight(status_id, weight);
  }
  bool GetKey(std::string* key) const override {
    if (Done()) return false;
    *key = Top().key;
    return true;
  }
  bool GetValue(std::string* value) const override {
    return !Done() && dictionary_->trie_->GetKey(Top().value_node, value);
  }
  bool GetKeyValuePayload(MemoryChunk* payload) const override {
    return !Done() && CopyTail(Top().phrase, Top().phrase_size, kPhraseHead, payload);
  }
  bool GetValuePayload(MemoryChunk* payload) const override {
    if (Done() || payload == nullptr) return false;
    payload->Resize(0);
    return true;
  }
  bool GetEntryId(uint64_t* entry_id) const override {
    if (Done()) return false;
    *entry_id = du::KeyBasedEntryId(Top().key_node, Top().index);
    return true;
  }
  bool GetValueFingerprint(uint16_t* fingerprint) const override {
    return !Done() && dictionary_->ValueFingerprintOf(Top().value_node, fingerprint);
  }
  float GetRankingScore() const override { return Done() ? 0.0f : Top().ranking_score; }
  bool IsKeyExactMatch() const override { return !Done() && Top().exact; }
  void Next() override {
    if (Done()) return;
    // Moves the best key's position to the back of the heap, where its node can change score
    // without breaking the heap order. With A at 9 and B at 7, and A's next pair scoring 5, the
    // pairs come out as 9, 7, 5.
    std::pop_heap(heap_.begin(), heap_.end(), Less());
    MatchedKeyNode& node = nodes_[heap_.back()];
    ++node.index;
    if (LoadPair(&node)) {
      // The key competes again with its next pair's score; without another pair its position is
      // removed for good.
      std::push_heap(heap_.begin(), heap_.end(), Less());
    } else {
      heap_.pop_back();
    }
  }
  bool Done() const override { return heap_.empty(); }
  void SetPruner(BFSPrunerInterface* pruner) override { trie_iterator_->SetPruner(pruner); }

 private:
  // The node's pair at or after its index in which it is the key; false when none.
  bool LoadPair(MatchedKeyNode* node) {
    for (; node->index < du::ValueRangeCount(node->word); ++node->index) {
      size_t size = 0;
      if (!dictionary_->PhraseAt(node->word, node->index, &node->phrase, &size)) {
        LX_LOG(ERROR) << "Failed to locate value at "
                      << du::ValueRangeStart(node->word) + node->index;
        return false;
      }
      // This pair is in the range because the string is its value, so it does not belong to a key
      // search.
      if (WordAt(node->phrase) != node->key_node) continue;
      node->phrase_size = size;
      node->value_node = WordAt(node->phrase + 4);
      // The callback gets a copy of the bytes behind the phrase head, and an empty chunk in place
      // of a value payload.
      MemoryChunk payload;
      CopyTail(node->phrase, size, kPhraseHead, &payload);
      node->ranking_score = node->path_score + options_.score_callback(payload, MemoryChunk());
      return true;
    }
    return false;
  }
  // Callers check Done() first, since the front of an empty heap is undefined.
  const MatchedKeyNode& Top() const { return nodes_[heap_.front()]; }
  LowerRankingScore Less() const { return LowerRankingScore{&nodes_}; }

  const SingleTrieMutableDictionary* dictionary_;
  // Owned by this iterator, unlike the dictionary, which has to outlive it.
  scoped_destroyable_ptr<TrieInterface::BFSIterator> trie_iterator_;
  BFSIteratorOptions options_;
  std::vector<MatchedKeyNode> nodes_;  // kept between searches for their storage
  std::vector<size_t> heap_;           // indexes into nodes_, a max-heap on ranking score
};

DictionaryInterface::Iterator* SingleTrieMutableDictionary::GetKeyIterator(
    LookupType type) const {
  if (!loaded_) return nullptr;
  TrieInterface::Iterator* it = du::GetTrieIterator(trie_.get(), type);
  return it == nullptr ? nullptr
                       : new DFSPairIterator<PairWalker<TrieInterface::Iterator, true>>(this, it);
}

// Uses the same kind of trie iterator as the key side, as both sides live in one trie; the
// walker's side flag alone decides which pairs are shown.
DictionaryInterface::Iterator* SingleTrieMutableDictionary::GetValueIterator(
    LookupType type) const {
  if (!loaded_) return nullptr;
  TrieInterface::Iterator* it = du::GetTrieIterator(trie_.get(), type);
  return it == nullptr ? nullptr
                       : new DFSPairIterator<PairWalker<TrieInterface::Iterator, false>>(this, it);
}

DictionaryInterface::BFSIterator* SingleTrieMutableDictionary::GetBFSKeyIterator(
    const BFSIteratorOptions& options) const {
  if (!loaded_) return nullptr;
  TrieInterface::BFSIterator* it = trie_->GetBFSIterator(ToTrieBFSIteratorOptions(options));
  if (it == nullptr) return nullptr;
  // Ranking needs the callback for each pair, so without one the pairs come in the trie iterator's
  // order, range by range.
  if (!options.score_callback) {
    return new BFSPairIterator<PairWalker<TrieInterface::BFSIterator, true>>(this, it);
  }
  return new BFSKeyMergeSortIterator(this, it, options);
}

// ---------------------------------------------------------------------------------------
// The editor. Every edit checks what it needs before it changes anything, and a failed
// add takes back the strings it inserted.

class SingleTrieMutableDictionary::EditorImpl : public Editor {
 public:
  EditorImpl(SingleTrieMutableDictionary* dictionary, TrieInterface::Editor* editor,
             TrieInterface::Iterator* iterator)
      : dictionary_(dictionary), editor_(editor), iterator_(iterator) {
    // Handed to each trie insertion. Phrases store node ids, and without this a moved node would
    // leave them naming the wrong string or none.
    on_moved_ = [this](uint32_t old_id, uint32_t new_id) { UpdateNodeId(old_id, new_id); };
  }

  bool Add(std::string_view key, std::string_view value, const MemoryChunk& key_value_payload,
           const MemoryChunk& value_payload) override {
    // The checks run before AddOrUpdate, so an unsuitable payload or string is refused while the
    // dictionary is still unchanged.
    return value_payload.GetSize() == 0 && IsValidEntry(key, value, key_value_payload) &&
           AddOrUpdate(key, value, key_value_payload, true);
  }
  bool Update(std::string_view key, std::string_view value, const MemoryChunk& key_value_payload,
              const MemoryChunk& /*value_payload*/) override {
    return UpdateKeyValuePayload(key, value, key_value_payload);
  }
  bool UpdateKeyValuePayload(std::string_view key, std::string_view value,
                             const MemoryChunk& key_value_payload) override {
    // Passing false for insert means that a missing string or pair fails the call and is not
    // created.
    return IsValidEntry(key, value, key_value_payload) &&
           AddOrUpdate(key, value, key_value_payload, false);
  }
  bool Remove(std::string_view key, std::string_view value) override;

 private:
  struct Located {
    uint32_t node = 0;
    MemoryChunk value;  // a writable copy of its trie value
    // Set when the current call added the string, which allows Forget to take it back.
    bool inserted = false;
    // Reads the local copy, so whoever changes the range has to update this copy together with the
    // trie.
    uint32_t word() const { return mutable_dictionary_utils::WordAt(value.GetConstBasePointer()); }
  };

  // The payload must have exactly the size fixed in the metadata, because a later update
  // overwrites it in place and cannot make the phrase longer.
  bool IsValidEntry(std::string_view key, std::string_view value,
                    const MemoryChunk& payload) const {
    return payload.GetSize() ==
               static_cast<uint64_t>(dictionary_->meta_data_.key_value_payload_size()) &&
           dictionary_->trie_->IsValidKey(key) && dictionary_->trie_->IsValidKey(value);
  }

  bool Find(std::string_view text, Located* at) {
    // The iterator is shared by all lookups of this editor, so it is emptied before the push and
    // again after the result is read.
    iterator_->Reset();
    MemoryChunk stored;
    // A trie value under 4 bytes cannot hold a range word and counts as not found.
    const bool found = iterator_->Push(text) && !iterator_->Done() &&
                       iterator_->GetNodeId(&at->node) && iterator_->GetValue(&stored) &&
                       stored.GetSize() >= 4;
    iterator_->Reset();
    if (found) at->value = CopyOf(stored);
    return found;
  }
  bool FindOrInsert(std::string_view text, bool fingerprint, Located* at) {
    at->inserted = false;
    if (Find(text, at)) return true;
    // Every trie value has the trie's width: room for a fingerprint whenever either side
    // keeps them.
    const MetaData& meta = dictionary_->meta_data_;
    MemoryChunk fresh;
    if (!fresh.Resize(meta.has_key_fingerprint() || meta.has_value_fingerprint() ? 6 : 4)) {
      return false;
    }
    if (fingerprint) {
      const uint16_t print = dictionary_builder_utils::ValueFingerprint(text);
      std::memcpy(fresh.GetBasePointer() + 4, &print, 2);
    }
    // The insertion may move other nodes, so node ids located before this call can be stale
    // afterwards, even though the phrases are corrected through the callback.
    if (!editor_->Add(text, fresh, &at->node, &on_moved_)) return false;
    at->value = fresh;
    at->inserted = true;
    return true;
  }
  // A string inserted for a call that failed goes again.
  void Forget(std::string_view text, const Located& at) {
    // A string that existed before the call is left in place, along with its other pairs.
    if (at.inserted) editor_->Remove(text);
  }

  // Inserts the phrase id at the end of the string's range, sorts, and stores the word.
  bool AppendElement(std::string_view text, Located* at, uint32_t phrase_id) {
    const uint32_t word = at->word();
    const uint32_t count = du::ValueRangeCount(word);
    RangeTable::Range range{static_cast<int32_t>(du::ValueRangeStart(word)),
                            static_cast<int32_t>(count)};
    RangeTable& ranges = *dictionary_->ranges_;
    // An empty range has no valid start to insert at and goes through the overload without a
    // position. Otherwise the id goes behind the last element: with count 2, at position 2. The
    // new word is built from what the call leaves in the range, since its start may differ from
    // the old one.
    if (!(count == 0 ? ranges.Insert(phrase_id, &range)
                     : ranges.Insert(phrase_id, static_cast<int>(count), &range))) {
      return false;
    }
    const uint32_t new_word = du::ValueRangeWord(static_cast<uint32_t>(range.start),
                                                 static_cast<uint32_t>(range.length));
    // Sorting rewrites slots but neither start nor count, so the word computed above stays right.
    dictionary_->SortRange(new_word);
    // Replacing the word in the copy and writing the copy back keeps the fingerprint bytes behind
    // it.
    SetWord(&at->value, new_word);
    return editor_->Update(text, at->value);
  }
  // Takes the element at `position` out of the string's range; removes the string when
  // its range is left empty.
  bool DropElement(std::string_view text, Located* at, int position) {
    const uint32_t word = at->word();
    RangeTable::Range range{static_cast<int32_t>(du::ValueRangeStart(word)),
                            static_cast<int32_t>(du::ValueRangeCount(word))};
    // The position must come from a lookup made after the last sort of this range, or another pair
    // would be taken out.
    if (!dictionary_->ranges_->Remove(position, &range)) return false;
    if (range.length == 0) return editor_->Remove(text);
    const uint32_t new_word = du::ValueRangeWord(static_cast<uint32_t>(range.start),
                                                 static_cast<uint32_t>(range.length));
    dictionary_->SortRange(new_word);
    SetWord(&at->value, new_word);
    return editor_->Update(text, at->value);
  }
  bool OverwritePayload(uint32_t word, int index, const MemoryChunk& payload) {
    const uint8_t* phrase = nullptr;
    size_t size = 0;
    uint32_t id = 0;
    void* data = nullptr;
    // The second lookup sets the size again, and the test against it keeps the copy below inside
    // the phrase.
    if (!dictionary_->PhraseAt(word, static_cast<uint32_t>(index), &phrase, &size, &id) ||
        !dictionary_->phrases_->GetMutablePhrase(id, &data, &size) ||
        size < kPhraseHead + payload.GetSize()) {
      return false;
    }
    if (payload.GetSize() != 0) {
      // The phrase is shared, so one write changes the payload seen from the key's range and from
      // the value's.
      std::memcpy(static_cast<uint8_t*>(data) + kPhraseHead, payload.GetConstBasePointer(),
                  static_cast<size_t>(payload.GetSize()));
    }
    // The new payload may decode to another count, which can change the pair's place in this
    // range.
    dictionary_->SortRange(word);
    return true;
  }
  bool AddPhrase(uint32_t key_node, uint32_t value_node, const MemoryChunk& payload,
                 uint32_t* phrase_id) {
    // Lays out the key node in bytes 0 to 3, the value node in bytes 4 to 7 and the payload behind
    // them, so a 4-byte payload makes a 12-byte phrase.
    std::vector<uint8_t> phrase(kPhraseHead + payload.GetSize(), 0);
    std::memcpy(phrase.data(), &key_node, 4);
    std::memcpy(phrase.data() + 4, &value_node, 4);
    if (payload.GetSize() != 0) {
      std::memcpy(phrase.data() + kPhraseHead, payload.GetConstBasePointer(),
                  static_cast<size_t>(payload.GetSize()));
    }
    size_t id = 0;
    // The limit keeps the id within 32 bits for the cast below and away from 0xFFFFFFFF, which
    // PhraseAt rejects.
    if (!dictionary_->phrases_->AddPhrase(phrase.data(), phrase.size(), &id) ||
        id >= 0x80000000u) {
      return false;
    }
    *phrase_id = static_cast<uint32_t>(id);
    return true;
  }

  bool AddOrUpdate(std::string_view key, std::string_view value, const MemoryChunk& payload,
                   bool insert);
  bool AddOrUpdateSelf(std::string_view text, const MemoryChunk& payload, bool insert);

  // Every phrase of the moved node's range names it anew; both sides share the phrase.
  void UpdateNodeId(uint32_t old_id, uint32_t new_id) {
    uint32_t word = 0;
    // The range is read through the new id, so the trie must have put the value there before it
    // calls back.
    if (old_id == new_id || !RangeWordOf(*dictionary_->trie_, new_id, &word)) return;
    for (uint32_t i = 0; i < du::ValueRangeCount(word); ++i) {
      const uint8_t* phrase = nullptr;
      size_t size = 0;
      uint32_t id = 0;
      void* data = nullptr;
      if (!dictionary_->PhraseAt(word, i, &phrase, &size, &id) ||
          !dictionary_->phrases_->GetMutablePhrase(id, &data, &size) || size < kPhraseHead) {
        return;
      }
      auto* words = static_cast<uint8_t*>(data);
      // Both words are tested because a string can be on either side or on both. When node 12
      // moves to 30, (12, 7) becomes (30, 7) and (12, 12) becomes (30, 30).
      if (WordAt(words) == old_id) std::memcpy(words, &new_id, 4);
      if (WordAt(words + 4) == old_id) std::memcpy(words + 4, &new_id, 4);
    }
  }

  // Counts pairs and not range elements, so a pair listed under both its strings changes the count
  // by one.
  void CountPairs(int delta) {
    MetaData& meta = dictionary_->meta_data_;
    meta.set_entry_count(meta.entry_count() + delta);
  }

  SingleTrieMutableDictionary* dictionary_;
  scoped_destroyable_ptr<TrieInterface::Editor> editor_;
  scoped_destroyable_ptr<TrieInterface::Iterator> iterator_;
  NodeMovedCallback on_moved_;
};

// Handles a string paired with itself, which has one trie entry and therefore one range element.
// The general path would append the same phrase to the same range twice.
bool SingleTrieMutableDictionary::EditorImpl::AddOrUpdateSelf(std::string_view text,
                                                              const MemoryChunk& payload,
                                                              bool insert) {
  const MetaData& meta = dictionary_->meta_data_;
  Located at;
  // The one entry serves as key and as value, so it gets a fingerprint when either side keeps
  // them.
  if (!(insert ? FindOrInsert(text, meta.has_key_fingerprint() || meta.has_value_fingerprint(),
                              &at)
               : Find(text, &at))) {
    return false;
  }
  const int index = dictionary_->FindPair(at.word(), at.node, at.node);
  // Adding a pair that exists replaces its payload and leaves the count alone.
  if (index >= 0) return OverwritePayload(at.word(), index, payload);
  uint32_t phrase_id = 0;
  // The order matters: an update stops at the first test, and the range is checked for room before
  // a phrase is created. In the update case Forget does nothing, because Find never marks a string
  // as inserted.
  if (!insert || du::ValueRangeCount(at.word()) >= du::kMaxValuesPerKey ||
      !AddPhrase(at.node, at.node, payload, &phrase_id) || !AppendElement(text, &at, phrase_id)) {
    Forget(text, at);
    return false;
  }
  CountPairs(1);
  return true;
}

bool SingleTrieMutableDictionary::EditorImpl::AddOrUpdate(std::string_view key,
                                                          std::string_view value,
                                                          const MemoryChunk& payload,
                                                          bool insert) {
  // The rest of this method relies on key and value having separate trie entries and separate
  // ranges.
  if (key == value) return AddOrUpdateSelf(key, payload, insert);
  const MetaData& meta = dictionary_->meta_data_;
  Located k;
  Located v;
  if (!insert) {
    // An update locates both strings first and finds the pair through the key's range; nothing has
    // been inserted, so a failure needs no undoing.
    if (!Find(key, &k) || !Find(value, &v)) return false;
    const int index = dictionary_->FindPair(k.word(), k.node, v.node);
    return index >= 0 && OverwritePayload(k.word(), index, payload);
  }
  if (!FindOrInsert(key, meta.has_key_fingerprint(), &k)) return false;
  if (!FindOrInsert(value, meta.has_value_fingerprint(), &v)) {
    Forget(key, k);
    return false;
  }
  // The value's insertion may have moved the key's node: find it again.
  const bool key_inserted = k.inserted;
  if (!Find(key, &k)) {
    Forget(value, v);
    return false;
  }
  k.inserted = key_inserted;
  const int index = dictionary_->FindPair(k.word(), k.node, v.node);
  // The pair is already listed in both ranges, so it needs a new payload but no new elements.
  if (index >= 0) return OverwritePayload(k.word(), index, payload);
  uint32_t phrase_id = 0;
  // The pair takes a slot in each range, so both are checked for room before the phrase is
  // created.
  if (du::ValueRangeCount(k.word()) >= du::kMaxValuesPerKey ||
      du::ValueRangeCount(v.word()) >= du::kMaxValuesPerKey ||
      !AddPhrase(k.node, v.node, payload, &phrase_id)) {
    Forget(value, v);
    Forget(key, k);
    return false;
  }
  // The count before the append is also the offset at which the new element goes in, and it serves
  // below in case the pair cannot be found by its nodes.
  const uint32_t key_count = du::ValueRangeCount(k.word());
  if (!AppendElement(key, &k, phrase_id)) {
    Forget(value, v);
    Forget(key, k);
    return false;
  }
  if (!AppendElement(value, &v, phrase_id)) {
    // Restore the key's range so that no element names a pair the value does not hold.
    const int at = dictionary_->FindPair(k.word(), k.node, v.node);
    // The append may have sorted the range, hence the fresh lookup. DropElement also removes the
    // key when this was its sole pair, so a key inserted by this call needs no Forget.
    DropElement(key, &k, at >= 0 ? at : static_cast<int>(key_count));
    Forget(value, v);
    return false;
  }
  CountPairs(1);
  return true;
}

bool SingleTrieMutableDictionary::EditorImpl::Remove(std::string_view key,
                                                     std::string_view value) {
  Located k;
  Located v;
  if (!Find(key, &k)) return false;
  // A string paired with itself has a single element, so there is one drop and no second range to
  // look at.
  if (key == value) {
    const int index = dictionary_->FindPair(k.word(), k.node, k.node);
    if (index < 0 || !DropElement(key, &k, index)) return false;
    CountPairs(-1);
    return true;
  }
  if (!Find(value, &v)) return false;
  // Both elements are located before either range changes.
  const int at_key = dictionary_->FindPair(k.word(), k.node, v.node);
  // The same phrase can stand at different offsets, say 0 under the key and 3 under the value,
  // because the ranges are sorted separately.
  const int at_value = dictionary_->FindPair(v.word(), k.node, v.node);
  if (at_key < 0 || at_value < 0) return false;
  // The results are kept apart so that the value's element is dropped even if the key's drop
  // fails; joining the calls with && would skip it.
  const bool key_stored = DropElement(key, &k, at_key);
  const bool value_stored = DropElement(value, &v, at_value);
  CountPairs(-1);
  return key_stored && value_stored;
}

DictionaryInterface::Editor* SingleTrieMutableDictionary::Edit() const {
  if (!loaded_) return nullptr;
  // Held in scoped pointers so that one is destroyed if the other could not be created. On success
  // the new editor takes over both.
  scoped_destroyable_ptr<TrieInterface::Editor> editor(trie_->Edit());
  scoped_destroyable_ptr<TrieInterface::Iterator> iterator(trie_->GetKeyIterator(EXACT_MATCH));
  if (!editor || !iterator) return nullptr;
  // The method is const, but the editor updates the entry count in the metadata, hence the cast.
  return new EditorImpl(const_cast<SingleTrieMutableDictionary*>(this), editor.release(),
                        iterator.release());
}

}  // namespace z18a_vuvir::engine::hmm
