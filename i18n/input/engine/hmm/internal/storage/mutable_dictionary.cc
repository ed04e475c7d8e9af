/*
 * Stores many-to-many pairs of strings in two tries, one of keys and one of values, and serves
 * lookup, iteration, editing and persistence over them. A trie value begins with a range word,
 * which names a run in that side's range table; the run's elements are phrase ids, and each phrase
 * begins with the node id of the counterpart in the other trie. A pair is thus written twice, once
 * per direction, and the editor has to keep both directions in step, also when a trie moves a
 * node. Reads work only once all six parts are present, which loaded_ records.
 */
#include "i18n/input/engine/hmm/internal/storage/mutable_dictionary.h"

#include <cmath>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "absl/status/status.h"
#include "base/logging.h"
#include "i18n/input/engine/formats/dictionary_based_lexicon_config.pb.h"
#include "i18n/input/engine/hmm/internal/storage/data_model_interface.h"
#include "i18n/input/engine/hmm/internal/storage/dictionary_builder.h"
#include "i18n/input/engine/hmm/internal/storage/fast_math.h"
#include "i18n/input/engine/hmm/internal/storage/mutable_dictionary_utils.h"
#include "i18n/input/engine/hmm/internal/storage/storage_utils.h"
#include "i18n/input/engine/hmm/public/bfs_options_helper.h"
#include "i18n/input/engine/lib/buffer_utils.h"
#include "i18n/input/engine/lib/string_utils.h"

namespace z18a_vuvir::engine::hmm {

LX_REGISTER_DATA_MODEL(MutableDictionary, "MutableDictionary")

namespace {

namespace du = dictionary_utils;
// Boundary for the parts of the serialized form. InternalLoad passes it for each model, while the
// persist calls for the tries and phrase tables take no alignment argument, so changing this value
// alone would make reading and writing disagree.
constexpr size_t kAlign = 8;
using mutable_dictionary_utils::BFSPairIterator;
using mutable_dictionary_utils::CopyOf;
using mutable_dictionary_utils::CopyTail;
using mutable_dictionary_utils::DFSPairIterator;
using mutable_dictionary_utils::RangeWordOf;
using mutable_dictionary_utils::SetWord;
using mutable_dictionary_utils::WordAt;

size_t Padded(size_t n) { return mutable_dictionary_utils::Padded8(n); }

// Layout of a value-trie value: four bytes of range word, two bytes of fingerprint if the metadata
// has one, then the value payload. The payload therefore starts at byte 6 or at byte 4.
size_t ValuePayloadOffsetOf(const proto::MutableDictionaryMetaData& meta) {
  return meta.has_value_fingerprint() ? 6 : 4;
}

// A payload is a few bytes (a count, a time); a size beyond this is a damaged header.
constexpr int32_t kMaxPayloadBytes = 1 << 16;

// The value payload into a value-trie value, which comes from the loaded bytes and so may
// be shorter than the metadata promises: false, nothing written, when it cannot hold it.
bool WriteValuePayload(const proto::MutableDictionaryMetaData& meta, const MemoryChunk& payload,
                       MemoryChunk* trie_value) {
  const size_t offset = ValuePayloadOffsetOf(meta);
  const auto size = static_cast<size_t>(payload.GetSize());
  // The first test keeps the unsigned subtraction from wrapping. With offset 6, a 9 byte trie
  // value leaves room for 3 bytes, so a 4 byte payload is refused.
  if (trie_value->GetSize() < offset || trie_value->GetSize() - offset < size) return false;
  // The zero case is skipped because memcpy must not be given a null pointer even for zero bytes,
  // and an empty chunk may have one.
  if (size != 0) std::memcpy(trie_value->GetBasePointer() + offset, payload.GetConstBasePointer(), size);
  return true;
}

}  // namespace

// The version assumed where the caller supplies no header: in LoadFromMemoryChunk and in the size
// query without arguments.
DataVersionHeader MutableDictionary::DefaultHeader() {
  DataVersionHeader header;
  header.major_version = 3;
  header.minor_version = 1;
  return header;
}

MutableDictionary::MutableDictionary() = default;

// Takes ownership of six ready-made parts. They have to belong together, since the phrases hold
// node ids of the tries and the trie values hold positions in the range tables; none of that is
// checked here.
MutableDictionary::MutableDictionary(const MetaData& meta_data,
                                     std::unique_ptr<TrieInterface> key_trie,
                                     std::unique_ptr<TrieInterface> value_trie,
                                     std::unique_ptr<RangeTable> key_value_ranges,
                                     std::unique_ptr<RangeTable> value_key_ranges,
                                     std::unique_ptr<PhraseTableInterface> key_value_phrases,
                                     std::unique_ptr<PhraseTableInterface> value_key_phrases)
    : meta_data_(meta_data),
      key_trie_(std::move(key_trie)),
      value_trie_(std::move(value_trie)),
      key_value_ranges_(std::move(key_value_ranges)),
      value_key_ranges_(std::move(value_key_ranges)),
      key_value_phrases_(std::move(key_value_phrases)),
      value_key_phrases_(std::move(value_key_phrases)) {
  // One null part leaves the object unloaded: lookups then return false, iterators and editors
  // come back null, and the serialized size is 0.
  loaded_ = key_trie_ && value_trie_ && key_value_ranges_ && value_key_ranges_ &&
            key_value_phrases_ && value_key_phrases_;
}

// Fixes the teardown order whatever the order of the member declarations: phrase tables, then
// range tables, then tries.
MutableDictionary::~MutableDictionary() {
  key_value_phrases_.reset();
  value_key_phrases_.reset();
  key_value_ranges_.reset();
  value_key_ranges_.reset();
  key_trie_.reset();
  value_trie_.reset();
}

// ---------------------------------------------------------------------------------------
// Loading and persisting.

absl::StatusOr<size_t> MutableDictionary::LoadFromMemoryChunk(const MemoryChunk& chunk,
                                                              const std::string& /*name*/) {
  return InternalLoad(chunk, DefaultHeader());
}

// Reduces the status to a number: bytes consumed on success, 0 on failure, with the error text
// dropped.
size_t MutableDictionary::Load(const MemoryChunk& chunk, const DataVersionHeader& header) {
  const absl::StatusOr<size_t> used = InternalLoad(chunk, header);
  return used.ok() ? *used : 0;
}

// Reads the parts in the order Persist writes them, each call moving the shared cursor past its
// part, and returns the final cursor as the number of bytes used. Everything is built in locals
// first, so a failure halfway leaves the current contents and loaded_ as they were.
absl::StatusOr<size_t> MutableDictionary::InternalLoad(const MemoryChunk& chunk,
                                                       const DataVersionHeader& header) {
  const auto failure = [](std::string_view what) {
    return absl::InternalError("[MutableDictionary] " + std::string(what));
  };
  size_t cursor = 0;
  MetaData meta;
  const absl::Status meta_status =
      mutable_dictionary_utils::LoadMetaData(chunk, header, "MutableDictionary", &cursor, &meta);
  if (!meta_status.ok()) return meta_status;
  // These sizes later decide how much memory the editor allocates for phrases and trie values.
  // 65536 still passes and 65537 does not; a negative size also passes here and is clamped to zero
  // where the editor computes sizes.
  if (meta.key_value_payload_size() > kMaxPayloadBytes ||
      meta.value_payload_size() > kMaxPayloadBytes) {
    return failure("The meta data's payload sizes exceed " + std::to_string(kMaxPayloadBytes) +
                   " bytes.");
  }
  auto key_trie = storage_utils::CreateModelWithNameHeaderAligned<TrieInterface, TrieFactory>(
      chunk, kAlign, &cursor);
  if (key_trie == nullptr) return failure("Failed to load the key trie.");
  auto value_trie = storage_utils::CreateModelWithNameHeaderAligned<TrieInterface, TrieFactory>(
      chunk, kAlign, &cursor);
  if (value_trie == nullptr) return failure("Failed to load the value trie.");
  auto key_value_ranges = std::make_unique<RangeTable>();
  if (storage_utils::LoadModelFromMemoryChunkAligned(chunk, kAlign, &cursor,
                                                     key_value_ranges.get()) == 0) {
    return failure("Failed to load the key-value range table.");
  }
  auto value_key_ranges = std::make_unique<RangeTable>();
  if (storage_utils::LoadModelFromMemoryChunkAligned(chunk, kAlign, &cursor,
                                                     value_key_ranges.get()) == 0) {
    return failure("Failed to load the value-key range table.");
  }
  auto key_value_phrases =
      storage_utils::CreateModelWithNameHeaderAligned<PhraseTableInterface, PhraseTableFactory>(
          chunk, kAlign, &cursor);
  if (key_value_phrases == nullptr) return failure("Failed to load the key-value phrase table.");
  auto value_key_phrases =
      storage_utils::CreateModelWithNameHeaderAligned<PhraseTableInterface, PhraseTableFactory>(
          chunk, kAlign, &cursor);
  if (value_key_phrases == nullptr) return failure("Failed to load the value-key phrase table.");
  // All parts have loaded, so they replace the old ones together. The old tries and tables are
  // destroyed at this point, which means that iterators, editors and lexicon objects obtained
  // earlier must not be used afterwards.
  meta_data_ = std::move(meta);
  key_trie_ = std::move(key_trie);
  value_trie_ = std::move(value_trie);
  key_value_ranges_ = std::move(key_value_ranges);
  value_key_ranges_ = std::move(value_key_ranges);
  key_value_phrases_ = std::move(key_value_phrases);
  value_key_phrases_ = std::move(value_key_phrases);
  loaded_ = true;
  return cursor;
}

// The order is the file format and must match InternalLoad. The chain stops at the first failed
// write, and parts already handed to the persister are not withdrawn.
bool MutableDictionary::Persist(StoragePersisterInterface* persister) const {
  if (persister == nullptr || !loaded_) return false;
  return buffer_utils::PersistStringAligned(meta_data_.SerializeAsString(), kAlign, persister) &&
         storage_utils::PersistModelWithNameHeader8BytesAligned(*key_trie_, persister) &&
         storage_utils::PersistModelWithNameHeader8BytesAligned(*value_trie_, persister) &&
         storage_utils::PersistModelAligned(*key_value_ranges_, kAlign, persister) &&
         storage_utils::PersistModelAligned(*value_key_ranges_, kAlign, persister) &&
         storage_utils::PersistModelWithNameHeader8BytesAligned(*key_value_phrases_, persister) &&
         storage_utils::PersistModelWithNameHeader8BytesAligned(*value_key_phrases_, persister);
}

size_t MutableDictionary::GetSerializedSizeInBytes() const {
  return GetSerializedSizeInBytes(DefaultHeader());
}

// Adds up the same parts that Persist writes, so a part added there needs a term here. Only the
// metadata's share depends on the header.
size_t MutableDictionary::GetSerializedSizeInBytes(const DataVersionHeader& header) const {
  if (!loaded_) return 0;
  // A model stored with its name takes two separately padded blocks: the class name plus four
  // bytes, then the body. A 10 character class name counts as Padded(14).
  const auto headed = [](const auto& part) {
    return Padded(part.GetClassName().size() + 4) + Padded(part.GetSerializedSizeInBytes());
  };
  const size_t meta = mutable_dictionary_utils::MetaDataSize(meta_data_, header);
  return meta + headed(*key_trie_) + headed(*value_trie_) +
         Padded(key_value_ranges_->GetSerializedSizeInBytes()) +
         Padded(value_key_ranges_->GetSerializedSizeInBytes()) + headed(*key_value_phrases_) +
         headed(*value_key_phrases_);
}

// ---------------------------------------------------------------------------------------
// Reading pairs.

bool MutableDictionary::PhraseWordAt(const RangeTable& ranges,
                                     const PhraseTableInterface& phrases, uint32_t word,
                                     uint32_t index, uint32_t* phrase_word,
                                     uint32_t* phrase_id) {
  // Follows one element of a range to its counterpart: the range word gives start and count, the
  // range table gives the phrase id at start + index, and the phrase's first four bytes are the
  // node id in the other trie. With start 40 and count 3, index 2 reads element 42 and index 3 is
  // refused. The outputs are written only on success.
  if (index >= du::ValueRangeCount(word)) return false;
  const uint32_t id = ranges.GetValue(static_cast<int>(du::ValueRangeStart(word) + index));
  const void* data = nullptr;
  size_t size = 0;
  // An id of all one bits is treated as no phrase, and a phrase under four bytes cannot hold a
  // node id.
  if (id == 0xFFFFFFFFu || !phrases.GetPhrase(id, &data, &size) || size < 4) return false;
  *phrase_word = WordAt(data);
  if (phrase_id != nullptr) *phrase_id = id;
  return true;
}

// Linear search for the phrase naming `target`, so the cost grows with the number of pairs of the
// node. The result is a position relative to the start of the range, not an index into the table;
// callers add the start themselves. Elements that cannot be read are passed over, and -1 means not
// found.
int MutableDictionary::FindInRange(const RangeTable& ranges, const PhraseTableInterface& phrases,
                                   uint32_t word, uint32_t target) {
  for (uint32_t i = 0; i < du::ValueRangeCount(word); ++i) {
    uint32_t phrase_word = 0;
    if (PhraseWordAt(ranges, phrases, word, i, &phrase_word) && phrase_word == target) {
      return static_cast<int>(i);
    }
  }
  return -1;
}

// Resolves an entry id to the node on each side. The id carries its own side's node and an offset
// into that node's range; the other node comes from the phrase at that offset. A key-based id with
// node 7 and offset 2 means the third value of key node 7. On false, the own side's output may
// already be set, so callers must not use either.
bool MutableDictionary::NodesOf(uint64_t entry_id, uint32_t* key_node,
                                uint32_t* value_node) const {
  if (!loaded_) return false;
  const uint32_t node = du::EntryNodeId(entry_id);
  const uint32_t index = du::EntryOffset(entry_id);
  uint32_t word = 0;
  if (du::IsKeyBasedEntryId(entry_id)) {
    *key_node = node;
    return RangeWordOf(*key_trie_, node, &word) &&
           PhraseWordAt(*key_value_ranges_, *key_value_phrases_, word, index, value_node);
  }
  *value_node = node;
  return RangeWordOf(*value_trie_, node, &word) &&
         PhraseWordAt(*value_key_ranges_, *value_key_phrases_, word, index, key_node);
}

// The pair's payload is kept only in the key side's phrase; the value side's phrases hold just a
// node id. So even a lookup that began from a value has to search the key's range for the value
// node.
bool MutableDictionary::PairPayload(uint32_t key_node, uint32_t value_node,
                                    MemoryChunk* payload) const {
  uint32_t word = 0;
  if (!RangeWordOf(*key_trie_, key_node, &word)) return false;
  const int index = FindInRange(*key_value_ranges_, *key_value_phrases_, word, value_node);
  if (index < 0) return false;
  // FindInRange counts from the start of the range, so the start is added to reach the table
  // element.
  const uint32_t id =
      key_value_ranges_->GetValue(static_cast<int>(du::ValueRangeStart(word)) + index);
  const void* data = nullptr;
  size_t size = 0;
  if (!key_value_phrases_->GetPhrase(id, &data, &size) || size < 4) return false;
  // The payload is what follows the node id: bytes 4 to 9 of a 10 byte phrase.
  return CopyTail(data, size, 4, payload);
}

// Fetches the raw trie value and guarantees that it reaches at least to the payload offset, so
// callers can read the fingerprint bytes and take the tail without a length check of their own.
bool MutableDictionary::ValueTrieValue(uint32_t value_node, MemoryChunk* value) const {
  uint32_t word = 0;
  return RangeWordOf(*value_trie_, value_node, &word, value) &&
         value->GetSize() >= ValuePayloadOffset();
}

// A key-based id names the key's node directly, so its offset is not examined and may even lie
// outside the range. Only a value-based id has to go through the phrase.
bool MutableDictionary::GetKey(uint64_t entry_id, std::string* key) const {
  uint32_t key_node = 0;
  uint32_t value_node = 0;
  if (du::IsKeyBasedEntryId(entry_id)) {
    return loaded_ && key_trie_->GetKey(du::EntryNodeId(entry_id), key);
  }
  return NodesOf(entry_id, &key_node, &value_node) && key_trie_->GetKey(key_node, key);
}

// The mirror of GetKey: the direct path is the one for value-based ids.
bool MutableDictionary::GetValue(uint64_t entry_id, std::string* value) const {
  uint32_t key_node = 0;
  uint32_t value_node = 0;
  if (!du::IsKeyBasedEntryId(entry_id)) {
    return loaded_ && value_trie_->GetKey(du::EntryNodeId(entry_id), value);
  }
  return NodesOf(entry_id, &key_node, &value_node) && value_trie_->GetKey(value_node, value);
}

bool MutableDictionary::GetKeyValuePayload(uint64_t entry_id, MemoryChunk* payload) const {
  uint32_t key_node = 0;
  uint32_t value_node = 0;
  return NodesOf(entry_id, &key_node, &value_node) && PairPayload(key_node, value_node, payload);
}

// This payload sits in the value's trie entry rather than in a phrase, so one value has the same
// payload under each key it is paired with.
bool MutableDictionary::GetValuePayload(uint64_t entry_id, MemoryChunk* payload) const {
  uint32_t key_node = 0;
  uint32_t value_node = 0;
  MemoryChunk value;
  return NodesOf(entry_id, &key_node, &value_node) && ValueTrieValue(value_node, &value) &&
         CopyTail(value.GetConstBasePointer(), static_cast<size_t>(value.GetSize()),
                  ValuePayloadOffset(), payload);
}

bool MutableDictionary::GetValueFingerprint(uint64_t entry_id, uint16_t* fingerprint) const {
  uint32_t key_node = 0;
  uint32_t value_node = 0;
  MemoryChunk value;
  // The metadata test comes first: without a fingerprint, the bytes at offset 4 already belong to
  // the payload.
  if (!meta_data_.has_value_fingerprint() || !NodesOf(entry_id, &key_node, &value_node) ||
      !ValueTrieValue(value_node, &value)) {
    return false;
  }
  // ValueTrieValue has made sure of six bytes here. memcpy is used because the address need not be
  // aligned for a 16 bit read.
  std::memcpy(fingerprint, value.GetConstBasePointer() + 4, 2);
  return true;
}

// The number of values of a key, or of keys of a value, depending on the side of the id. The
// offset within the id plays no part.
size_t MutableDictionary::GetCorrespondingSize(uint64_t entry_id) const {
  if (!loaded_) return 0;
  uint32_t word = 0;
  const TrieInterface& trie = du::IsKeyBasedEntryId(entry_id) ? *key_trie_ : *value_trie_;
  return RangeWordOf(trie, du::EntryNodeId(entry_id), &word) ? du::ValueRangeCount(word) : 0;
}

// Finds both nodes from their strings and so needs no entry id. It fails if either string is
// absent, and also if both exist but are not paired.
bool MutableDictionary::GetKeyValuePayloadByString(std::string_view key, std::string_view value,
                                                   MemoryChunk* payload) const {
  uint32_t key_node = 0;
  uint32_t value_node = 0;
  return loaded_ && key_trie_->GetNodeId(key, &key_node) &&
         value_trie_->GetNodeId(value, &value_node) && PairPayload(key_node, value_node, payload);
}

// ---------------------------------------------------------------------------------------
// Iterators: one step is one pair; a trie entry's pairs in range order.

template <typename TrieIterator, bool kKeySide>
class MutableDictionary::PairWalker {
 public:
  // kKeySide tells which trie the iterator runs over. Strings of that side come from the iterator
  // itself, those of the other side from the node id in the current phrase. Neither pointer is
  // deleted here, and both must outlive the walker. The getters return false until Position has
  // found a pair.
  PairWalker(const MutableDictionary* dictionary, TrieIterator* trie_iterator)
      : dictionary_(dictionary), trie_iterator_(trie_iterator) {}

  // Onto the first pair of the first trie entry, from the current one, that has any.
  void Position() {
    valid_ = false;
    for (; !trie_iterator_->Done(); trie_iterator_->Next()) {
      // Entries without a readable range word or with an empty range yield no pair. The `continue`
      // still advances the trie iterator through the loop header.
      if (!trie_iterator_->GetNodeId(&node_) || !RangeWordOf(OwnTrie(), node_, &word_) ||
          du::ValueRangeCount(word_) == 0) {
        continue;
      }
      index_ = 0;
      // Only a readable first phrase makes the entry current; otherwise the search goes on with
      // the next trie entry.
      if (LoadPhrase()) {
        valid_ = true;
        return;
      }
    }
  }
  void Next() {
    // Reached after Clear: the current trie entry is left behind and the search resumes at the one
    // after it. Once the trie iterator is done, nothing happens.
    if (!valid_) {
      if (!trie_iterator_->Done()) {
        trie_iterator_->Next();
        Position();
      }
      return;
    }
    // Stays on the same trie entry while its range lasts. With three pairs, the index goes 0, 1,
    // 2, and the next call moves the trie iterator on.
    if (++index_ < du::ValueRangeCount(word_) && LoadPhrase()) return;
    trie_iterator_->Next();
    Position();
  }
  // Hides the current pair from the getters without moving the trie iterator, so a later Next
  // continues from the same place.
  void Clear() { valid_ = false; }

  bool GetKey(std::string* key) const {
    if (!valid_) return false;
    return kKeySide ? trie_iterator_->GetKey(key)
                    : dictionary_->key_trie_->GetKey(other_node_, key);
  }
  bool GetValue(std::string* value) const {
    if (!valid_) return false;
    return kKeySide ? dictionary_->value_trie_->GetKey(other_node_, value)
                    : trie_iterator_->GetKey(value);
  }
  // PairPayload expects the key's node first, so the two nodes swap places when the walker runs
  // over values.
  bool GetKeyValuePayload(MemoryChunk* payload) const {
    return valid_ && (kKeySide ? dictionary_->PairPayload(node_, other_node_, payload)
                               : dictionary_->PairPayload(other_node_, node_, payload));
  }
  bool GetValuePayload(MemoryChunk* payload) const {
    uint64_t id = 0;
    return GetEntryId(&id) && dictionary_->GetValuePayload(id, payload);
  }
  // The id is built from the walker's own side, so the same pair has a different id under a key
  // iterator than under a value iterator. NodesOf resolves both kinds.
  bool GetEntryId(uint64_t* entry_id) const {
    if (!valid_) return false;
    *entry_id = kKeySide ? du::KeyBasedEntryId(node_, index_)
                         : du::ValueBasedEntryId(node_, index_);
    return true;
  }
  bool GetValueFingerprint(uint16_t* fingerprint) const {
    uint64_t id = 0;
    return GetEntryId(&id) && dictionary_->GetValueFingerprint(id, fingerprint);
  }
  size_t index() const { return index_; }
  size_t count() const { return valid_ ? du::ValueRangeCount(word_) : 0; }

 private:
  const TrieInterface& OwnTrie() const {
    return kKeySide ? *dictionary_->key_trie_ : *dictionary_->value_trie_;
  }
  bool LoadPhrase() {
    const RangeTable& ranges =
        kKeySide ? *dictionary_->key_value_ranges_ : *dictionary_->value_key_ranges_;
    const PhraseTableInterface& phrases =
        kKeySide ? *dictionary_->key_value_phrases_ : *dictionary_->value_key_phrases_;
    return PhraseWordAt(ranges, phrases, word_, index_, &other_node_);
  }

  const MutableDictionary* dictionary_;
  TrieIterator* trie_iterator_;
  bool valid_ = false;
  // The own side's node, followed by its range word and the position within that range. word_ is a
  // copy read in Position, so edits made to the node meanwhile are not seen until the walker moves
  // to another entry.
  uint32_t node_ = 0;
  uint32_t word_ = 0;
  uint32_t index_ = 0;
  uint32_t other_node_ = 0;  // of the other side's trie
};

// Returns a newly allocated iterator that the caller has to dispose of, or null when nothing is
// loaded or the trie offers no iterator for the type. It refers back to this dictionary and must
// not outlive it.
DictionaryInterface::Iterator* MutableDictionary::GetKeyIterator(LookupType type) const {
  if (!loaded_) return nullptr;
  TrieInterface::Iterator* it = du::GetTrieIterator(key_trie_.get(), type);
  return it == nullptr ? nullptr
                       : new DFSPairIterator<PairWalker<TrieInterface::Iterator, true>>(this, it);
}

// Walks the value trie, so pairs come grouped by value and the entry ids are value-based.
DictionaryInterface::Iterator* MutableDictionary::GetValueIterator(LookupType type) const {
  if (!loaded_) return nullptr;
  TrieInterface::Iterator* it = du::GetTrieIterator(value_trie_.get(), type);
  return it == nullptr ? nullptr
                       : new DFSPairIterator<PairWalker<TrieInterface::Iterator, false>>(this, it);
}

// Breadth-first walking is offered for the key side only; null has the same meaning as in
// GetKeyIterator.
DictionaryInterface::BFSIterator* MutableDictionary::GetBFSKeyIterator(
    const BFSIteratorOptions& options) const {
  if (!loaded_) return nullptr;
  TrieInterface::BFSIterator* it = key_trie_->GetBFSIterator(ToTrieBFSIteratorOptions(options));
  return it == nullptr
             ? nullptr
             : new BFSPairIterator<PairWalker<TrieInterface::BFSIterator, true>>(this, it);
}

// ---------------------------------------------------------------------------------------
// The editor.

class MutableDictionary::EditorImpl : public Editor {
 public:
  // One side under edit.
  struct Wrapper {
    // Keys and values share this struct so that the static helpers below can work in either
    // direction by swapping arguments. The first three pointers are borrowed from the dictionary;
    // the editor and iterator are owned.
    TrieInterface* trie = nullptr;
    RangeTable* ranges = nullptr;
    PhraseTableInterface* phrases = nullptr;
    scoped_destroyable_ptr<TrieInterface::Editor> editor;
    scoped_destroyable_ptr<TrieInterface::Iterator> iterator;
    bool fingerprint = false;
    // Size of a newly inserted trie value. Four bytes for the range word are the minimum.
    size_t value_size = 4;
    // Handed to the trie editor on insertion, and called when that makes an existing node change
    // its id.
    NodeMovedCallback on_moved;
  };

  // Takes ownership of the four raw pointers and borrows the dictionary, which must outlive the
  // editor. The callbacks capture `this`, so the object must stay at its address.
  EditorImpl(MutableDictionary* dictionary, TrieInterface::Editor* key_editor,
             TrieInterface::Iterator* key_iterator, TrieInterface::Editor* value_editor,
             TrieInterface::Iterator* value_iterator)
      : dictionary_(dictionary) {
    const MetaData& meta = dictionary->meta_data_;
    keys_.trie = dictionary->key_trie_.get();
    keys_.ranges = dictionary->key_value_ranges_.get();
    keys_.phrases = dictionary->key_value_phrases_.get();
    keys_.editor.reset(key_editor);
    keys_.iterator.reset(key_iterator);
    keys_.fingerprint = meta.has_key_fingerprint();
    keys_.value_size = keys_.fingerprint ? 6 : 4;
    values_.trie = dictionary->value_trie_.get();
    values_.ranges = dictionary->value_key_ranges_.get();
    values_.phrases = dictionary->value_key_phrases_.get();
    values_.editor.reset(value_editor);
    values_.iterator.reset(value_iterator);
    values_.fingerprint = meta.has_value_fingerprint();
    // The value side also stores the value payload, unlike the key side. With a fingerprint and an
    // 8 byte payload this gives 14. A negative payload size counts as zero.
    values_.value_size = (values_.fingerprint ? 6 : 4) +
                         static_cast<size_t>(std::max(meta.value_payload_size(), 0));
    // A moved node's counterparts name it anew.
    keys_.on_moved = [this](uint32_t old_id, uint32_t new_id) {
      UpdateNodeId(keys_, values_, old_id, new_id);
    };
    values_.on_moved = [this](uint32_t old_id, uint32_t new_id) {
      UpdateNodeId(values_, keys_, old_id, new_id);
    };
  }

  // An already existing pair is not an error: its payloads are overwritten and the pair count
  // stays the same.
  bool Add(std::string_view key, std::string_view value, const MemoryChunk& key_value_payload,
           const MemoryChunk& value_payload) override {
    return IsValidEntry(key, value, &key_value_payload, &value_payload) &&
           AddOrUpdate(key, value, key_value_payload, value_payload, true);
  }
  // Changes an existing pair only. If either string or the pairing is missing, it returns false
  // and inserts nothing.
  bool Update(std::string_view key, std::string_view value, const MemoryChunk& key_value_payload,
              const MemoryChunk& value_payload) override {
    return IsValidEntry(key, value, &key_value_payload, &value_payload) &&
           AddOrUpdate(key, value, key_value_payload, value_payload, false);
  }
  bool UpdateKeyValuePayload(std::string_view key, std::string_view value,
                             const MemoryChunk& key_value_payload) override {
    // The null argument skips the size check for the value payload, and the empty chunk passed on
    // tells AddOrUpdate to leave the stored one alone.
    return IsValidEntry(key, value, &key_value_payload, nullptr) &&
           AddOrUpdate(key, value, key_value_payload, MemoryChunk(), false);
  }
  bool Remove(std::string_view key, std::string_view value) override;

 private:
  bool IsValidEntry(std::string_view key, std::string_view value, const MemoryChunk* kv_payload,
                    const MemoryChunk* value_payload) const {
    const MetaData& meta = dictionary_->meta_data_;
    // Sizes must match exactly, which later lets the code copy a metadata-sized block out of the
    // payload. A negative size becomes a huge unsigned number here, so no payload matches it.
    if (kv_payload != nullptr &&
        kv_payload->GetSize() != static_cast<uint64_t>(meta.key_value_payload_size())) {
      return false;
    }
    if (value_payload != nullptr &&
        value_payload->GetSize() != static_cast<uint64_t>(meta.value_payload_size())) {
      return false;
    }
    return keys_.trie->IsValidKey(key) && values_.trie->IsValidKey(value);
  }

  // The node and a writable copy of the trie value of the string, inserting it (range
  // empty, fingerprint set) when asked.
  static bool FindOrInsert(Wrapper& side, std::string_view text, bool insert,
                           uint32_t* node, MemoryChunk* value, bool* inserted) {
    *inserted = false;
    // The iterator is shared by all calls on this side, so it is reset before the lookup and again
    // on the way out.
    side.iterator->Reset();
    MemoryChunk stored;
    // The caller gets a copy of the stored value, so changing it has no effect on the trie until
    // it is passed to the side's editor.
    if (side.iterator->Push(text) && !side.iterator->Done() && side.iterator->GetNodeId(node) &&
        side.iterator->GetValue(&stored)) {
      *value = CopyOf(stored);
      side.iterator->Reset();
      return true;
    }
    side.iterator->Reset();
    if (!insert) return false;
    MemoryChunk fresh;
    if (!fresh.Resize(side.value_size)) return false;
    if (side.fingerprint) {
      const uint16_t fingerprint = dictionary_builder_utils::ValueFingerprint(text);
      std::memcpy(fresh.GetBasePointer() + 4, &fingerprint, 2);
    }
    // Insertion may move nodes that already exist. The callback renames them in the other side's
    // phrases, so that those phrases do not go on naming stale ids.
    if (!side.editor->Add(text, fresh, node, &side.on_moved)) return false;
    *value = fresh;
    *inserted = true;
    return true;
  }

  // Appends a phrase naming `other` (then `payload`) to the end of the node's range and
  // stores the new range word in the node's trie value.
  static bool AppendPair(Wrapper& side, std::string_view /*text*/, MemoryChunk* trie_value,
                         uint32_t other, const MemoryChunk& payload, size_t payload_size) {
    // The phrase has its full size whatever the length of `payload`; missing bytes stay zero. A
    // payload size of 6 makes a 10 byte phrase, and the value side passes 0 for a bare node id.
    std::vector<uint8_t> phrase(4 + payload_size, 0);
    std::memcpy(phrase.data(), &other, 4);
    if (payload.GetSize() != 0) {
      std::memcpy(phrase.data() + 4, payload.GetConstBasePointer(),
                  std::min<size_t>(payload_size, static_cast<size_t>(payload.GetSize())));
    }
    size_t phrase_id = 0;
    // Ids with the top bit set are refused, which also keeps them clear of the all-ones id that
    // PhraseWordAt reads as no phrase.
    if (!side.phrases->AddPhrase(phrase.data(), phrase.size(), &phrase_id) ||
        phrase_id >= 0x80000000u) {
      return false;
    }
    const uint32_t word = WordAt(trie_value->GetConstBasePointer());
    const uint32_t count = du::ValueRangeCount(word);
    RangeTable::Range range{static_cast<int32_t>(du::ValueRangeStart(word)),
                            static_cast<int32_t>(count)};
    // A node without pairs has no run to extend, so its first element goes through the overload
    // that takes no position. Otherwise position `count` is one past the last element, which
    // appends.
    const bool inserted =
        count == 0 ? side.ranges->Insert(static_cast<uint32_t>(phrase_id), &range)
                   : side.ranges->Insert(static_cast<uint32_t>(phrase_id),
                                         static_cast<int>(count), &range);
    if (!inserted) return false;
    // The word is rebuilt from the range as Insert left it, because both its start and its length
    // may differ from before. Only the caller's copy changes; the caller must still write it with
    // the side's editor.
    SetWord(trie_value, du::ValueRangeWord(static_cast<uint32_t>(range.start),
                                           static_cast<uint32_t>(range.length)));
    return true;
  }

  // Takes the element at `position` out of the node's range and stores the node anew, or
  // removes it from its trie when no pair is left.
  static bool DropPair(Wrapper& side, std::string_view text, MemoryChunk* trie_value,
                       int position) {
    // `position` is relative to the range, as FindInRange returns it.
    const uint32_t word = WordAt(trie_value->GetConstBasePointer());
    RangeTable::Range range{static_cast<int32_t>(du::ValueRangeStart(word)),
                            static_cast<int32_t>(du::ValueRangeCount(word))};
    if (!side.ranges->Remove(position, &range)) return false;
    // A string without pairs does not stay in its trie. Callers rely on this: dropping the only
    // pair of a fresh key also removes the key.
    if (range.length == 0) return side.editor->Remove(text);
    SetWord(trie_value, du::ValueRangeWord(static_cast<uint32_t>(range.start),
                                           static_cast<uint32_t>(range.length)));
    return side.editor->Update(text, *trie_value);
  }

  bool AddOrUpdate(std::string_view key, std::string_view value,
                   const MemoryChunk& key_value_payload, const MemoryChunk& value_payload,
                   bool insert);

  // A node of `own` moved: the phrases of its counterparts that name it follow it.
  static void UpdateNodeId(Wrapper& own, Wrapper& other, uint32_t old_id, uint32_t new_id) {
    // Relies on the trie already answering for new_id while the other side's phrases still say
    // old_id. If key node 5 moves to 9 and is paired with value nodes 2 and 4, the phrase
    // beginning with 5 is looked up in the ranges of both 2 and 4 and rewritten to begin with 9.
    uint32_t word = 0;
    if (!RangeWordOf(*own.trie, new_id, &word)) return;
    for (uint32_t i = 0; i < du::ValueRangeCount(word); ++i) {
      uint32_t counterpart = 0;
      uint32_t other_word = 0;
      if (!PhraseWordAt(*own.ranges, *own.phrases, word, i, &counterpart) ||
          !RangeWordOf(*other.trie, counterpart, &other_word)) {
        return;
      }
      const int at = FindInRange(*other.ranges, *other.phrases, other_word, old_id);
      if (at < 0) return;
      const uint32_t id =
          other.ranges->GetValue(static_cast<int>(du::ValueRangeStart(other_word)) + at);
      void* data = nullptr;
      size_t size = 0;
      if (!other.phrases->GetMutablePhrase(id, &data, &size) || size < 4) return;
      // Overwrites just the node id in place. A payload behind it is kept, and neither range words
      // nor trie values change, so copies held by a running AddOrUpdate remain valid.
      std::memcpy(data, &new_id, 4);
    }
  }

  // entry_count counts pairs, not distinct keys or values. It lives in the metadata and is
  // therefore persisted with it.
  void CountPairs(int delta) {
    MetaData& meta = dictionary_->meta_data_;
    meta.set_entry_count(meta.entry_count() + delta);
  }

  MutableDictionary* dictionary_;
  Wrapper keys_;
  Wrapper values_;
};

// Carries out the three add and update calls, whose payload sizes IsValidEntry has already
// checked. It locates both strings, inserting them if `insert` is set, then either overwrites the
// payloads of an existing pair or links the two nodes in both directions. Range words are edited
// in local copies and take effect through the editors' Update.
bool MutableDictionary::EditorImpl::AddOrUpdate(std::string_view key, std::string_view value,
                                                const MemoryChunk& key_value_payload,
                                                const MemoryChunk& value_payload, bool insert) {
  const MetaData& meta = dictionary_->meta_data_;
  const auto kv_size = static_cast<size_t>(std::max(meta.key_value_payload_size(), 0));
  uint32_t key_node = 0;
  uint32_t value_node = 0;
  MemoryChunk key_value;
  MemoryChunk value_value;
  bool key_inserted = false;
  bool value_inserted = false;
  if (!FindOrInsert(keys_, key, insert, &key_node, &key_value, &key_inserted)) return false;
  // A key inserted for this call alone goes again when the call fails.
  const auto undo = [&] {
    // Each flag covers only a string that this call inserted; strings that were there before keep
    // their entries.
    if (value_inserted) values_.editor->Remove(value);
    if (key_inserted) keys_.editor->Remove(key);
    return false;
  };
  if (!FindOrInsert(values_, value, insert, &value_node, &value_value, &value_inserted)) {
    return undo();
  }
  // The value's insertion may have moved the key's node only in the other trie; the key
  // node id stays valid.
  if (key_value.GetSize() < 4 || value_value.GetSize() < ValuePayloadOffsetOf(meta)) {
    return undo();
  }
  // Read after both insertions. A moved node alters phrases only, so the word copied for the key
  // earlier still describes its range.
  const uint32_t key_word = WordAt(key_value.GetConstBasePointer());
  const uint32_t value_word = WordAt(value_value.GetConstBasePointer());
  const int at_key = FindInRange(*keys_.ranges, *keys_.phrases, key_word, value_node);
  // The pair exists already, so only payloads are written. It has to be found from the value's
  // side too before anything is changed.
  if (at_key >= 0) {
    const int at_value = FindInRange(*values_.ranges, *values_.phrases, value_word, key_node);
    if (at_value < 0) return false;
    if (key_value_payload.GetSize() != 0) {
      const uint32_t id =
          keys_.ranges->GetValue(static_cast<int>(du::ValueRangeStart(key_word)) + at_key);
      void* data = nullptr;
      size_t size = 0;
      if (!keys_.phrases->GetMutablePhrase(id, &data, &size) || size < 4 + kv_size) return false;
      // Written straight into the key side's phrase. Its size stays the same, so the range and the
      // trie entry need no update, and kv_size equals the length of the given payload.
      std::memcpy(static_cast<uint8_t*>(data) + 4, key_value_payload.GetConstBasePointer(),
                  kv_size);
    }
    // Zero length means there is no value payload to store, either because the metadata defines
    // none or because only the pair's payload was to change.
    if (value_payload.GetSize() == 0) return true;
    return WriteValuePayload(meta, value_payload, &value_value) &&
           values_.editor->Update(value, value_value);
  }
  // Where Update ends for two known strings that are not paired. Nothing has been inserted on this
  // path, so there is nothing to undo.
  if (!insert) return false;
  // The limit holds in both directions: on the values of one key and on the keys of one value. It
  // is tested before either range grows. WriteValuePayload only fills the local copy, so a refusal
  // here leaves the stored value untouched.
  if (du::ValueRangeCount(key_word) >= du::kMaxValuesPerKey ||
      du::ValueRangeCount(value_word) >= du::kMaxValuesPerKey ||
      !WriteValuePayload(meta, value_payload, &value_value)) {
    return undo();
  }
  // The key side comes first and carries the pair's payload. AppendPair extends the range, and
  // Update then makes the trie entry point to it.
  if (!AppendPair(keys_, key, &key_value, value_node, key_value_payload, kv_size) ||
      !keys_.editor->Update(key, key_value)) {
    return undo();
  }
  // The opposite direction needs only the key's node id. The same Update also stores the value
  // payload written into value_value above.
  if (!AppendPair(values_, value, &value_value, key_node, MemoryChunk(), 0) ||
      !values_.editor->Update(value, value_value)) {
    // Take the key's new pair back so that no phrase names a missing counterpart.
    DropPair(keys_, key, &key_value, static_cast<int>(du::ValueRangeCount(key_word)));
    // The key needs no such line: DropPair took out the element at the old count, for example
    // position 3 after growing from 3 to 4, and removes the key itself when that was its only
    // pair.
    if (value_inserted) values_.editor->Remove(value);
    return false;
  }
  // Reached only when both directions are stored, so a pair counts once.
  CountPairs(1);
  return true;
}

// Unlinks the pair in both directions. A string that loses its last pair disappears from its trie
// along with its value.
bool MutableDictionary::EditorImpl::Remove(std::string_view key, std::string_view value) {
  uint32_t key_node = 0;
  uint32_t value_node = 0;
  MemoryChunk key_value;
  MemoryChunk value_value;
  bool inserted = false;
  // With insertion off, an unknown string ends the call before anything has changed.
  if (!FindOrInsert(keys_, key, false, &key_node, &key_value, &inserted) ||
      !FindOrInsert(values_, value, false, &value_node, &value_value, &inserted) ||
      key_value.GetSize() < 4 || value_value.GetSize() < 4) {
    return false;
  }
  // Both sides are located before either changes.
  const int at_key = FindInRange(*keys_.ranges, *keys_.phrases,
                                 WordAt(key_value.GetConstBasePointer()), value_node);
  const int at_value = FindInRange(*values_.ranges, *values_.phrases,
                                   WordAt(value_value.GetConstBasePointer()), key_node);
  if (at_key < 0 || at_value < 0) return false;
  // The results are kept in variables instead of being joined with &&, so the value side is
  // dropped even if storing the key side fails.
  const bool key_stored = DropPair(keys_, key, &key_value, at_key);
  const bool value_stored = DropPair(values_, value, &value_value, at_value);
  CountPairs(-1);
  return key_stored && value_stored;
}

// Although const, this returns an editor that writes to this very dictionary, so other readers of
// the object see its changes. It is newly allocated, must not outlive the dictionary, and is null
// when nothing is loaded.
DictionaryInterface::Editor* MutableDictionary::Edit() const {
  if (!loaded_) return nullptr;
  scoped_destroyable_ptr<TrieInterface::Editor> key_editor(key_trie_->Edit());
  scoped_destroyable_ptr<TrieInterface::Editor> value_editor(value_trie_->Edit());
  scoped_destroyable_ptr<TrieInterface::Iterator> key_iterator(
      key_trie_->GetKeyIterator(EXACT_MATCH));
  scoped_destroyable_ptr<TrieInterface::Iterator> value_iterator(
      value_trie_->GetKeyIterator(EXACT_MATCH));
  // If one of the four could not be created, the scoped pointers dispose of the others. After this
  // test, release passes all of them to the editor.
  if (!key_editor || !value_editor || !key_iterator || !value_iterator) return nullptr;
  return new EditorImpl(const_cast<MutableDictionary*>(this), key_editor.release(),
                        key_iterator.release(), value_editor.release(),
                        value_iterator.release());
}

// ---------------------------------------------------------------------------------------
// The key trie as a character trie.

class MutableDictionary::TraversableLexiconImpl : public keyboard::decoder::LexiconInterface {
 public:
  // `config` holds a serialized message; null means defaults. The dictionary is borrowed and must
  // outlive this object.
  TraversableLexiconImpl(const MutableDictionary* dictionary, const std::string* config)
      : dictionary_(dictionary) {
    if (config != nullptr && !config_.ParseFromString(*config)) {
      LX_LOG(ERROR) << "Failed to parse config string, default config is used.";
      // A failed parse can leave some fields set, so they are cleared to get real defaults.
      config_.Clear();
    }
  }

  keyboard::decoder::LexiconNode GetRootNode() const override {
    uint32_t root = 0;
    if (!Trie().GetRootTraversableNodeId(&root)) root = 0;
    // The first field is the character code of a node. The root stands for no character and gets
    // 0.
    return {0, root};
  }
  std::string GetKey(const keyboard::decoder::LexiconNode& node) const override {
    std::string key;
    Trie().GetKeyByTraversableNodeId(static_cast<uint32_t>(node.node), &key);
    // The key is returned as stored unless an ignored byte is configured; then each occurrence of
    // that byte is left out, in line with GetChildren, which never shows it as a character.
    if (!config_.has_ignored_byte()) return key;
    std::string kept;
    for (char c : key) {
      if (static_cast<uint8_t>(c) != config_.ignored_byte()) kept.push_back(c);
    }
    return kept;
  }
  void GetChildren(const keyboard::decoder::LexiconNode& node,
                   std::vector<keyboard::decoder::LexiconNode>* children) const override {
    children->clear();
    AppendChildren(static_cast<uint32_t>(node.node), "", children, 0);
  }
  // Traversable ids cover inner trie nodes as well; only one at which a stored key ends maps to a
  // key node id.
  bool IsEndOfTerm(const keyboard::decoder::LexiconNode& node) const override {
    uint32_t key_node = 0;
    return Trie().GetNodeIdByTraversableNodeId(static_cast<uint32_t>(node.node), &key_node);
  }
  // Scores a key by its best value: the largest number found among the payloads of its pairs,
  // turned into a natural logarithm. It is not normalized, so the result is not negative as a real
  // log probability would be. Returns false if the node ends no key.
  bool TermLogProb(const keyboard::decoder::LexiconNode& node, float* log_prob) const override {
    uint32_t key_node = 0;
    uint32_t word = 0;
    if (!Trie().GetNodeIdByTraversableNodeId(static_cast<uint32_t>(node.node), &key_node) ||
        !RangeWordOf(Trie(), key_node, &word)) {
      return false;
    }
    uint32_t best = 0;
    for (uint32_t i = 0; i < du::ValueRangeCount(word); ++i) {
      MemoryChunk payload;
      uint32_t value_node = 0;
      if (PhraseWordAt(*dictionary_->key_value_ranges_, *dictionary_->key_value_phrases_, word,
                       i, &value_node) &&
          dictionary_->PairPayload(key_node, value_node, &payload) && payload.GetSize() >= 4) {
        // Only the low 27 bits of the payload's first four bytes count; the mask removes the upper
        // five. Payloads shorter than four bytes were skipped above.
        best = std::max(best, WordAt(payload.GetConstBasePointer()) & 0x7FFFFFFu);
      }
    }
    // Zero has no logarithm, so it is reported as no score. Otherwise the base 2 logarithm is
    // multiplied by ln 2: a best of 8 gives 3 * 0.6931472, about 2.079.
    if (best == 0) return false;
    *log_prob = FastMathClass::FastLog2(static_cast<float>(best)) * 0.6931472f;
    return true;
  }
  bool PrefixLogProb(const keyboard::decoder::LexiconNode& /*node*/,
                     float* /*log_prob*/) const override {
    return false;
  }
  // Must agree with PrefixLogProb, which supplies nothing.
  bool HasPrefixProbabilities() const override { return false; }
  bool EncodesCodepoints() const override { return config_.encodes_codepoints(); }

 private:
  const TrieInterface& Trie() const { return *dictionary_->key_trie_; }
  // Collects the children as the decoder should see them, looking through nodes that form no
  // character of their own. `prefix` holds the bytes gathered so far of an unfinished character,
  // and `out` is appended to, so results of nested calls end up in one list.
  void AppendChildren(uint32_t node, const std::string& prefix,
                      std::vector<keyboard::decoder::LexiconNode>* out, int depth) const {
    std::vector<std::string> labels;
    std::vector<uint32_t> nodes;
    // Bounds the recursion, which goes one level deeper for each ignored byte and each partial
    // character. Depth 8 is still expanded; 9 is not.
    if (depth > 8 || !Trie().GetChildrenByTraversableNodeId(node, &labels, &nodes)) return;
    for (size_t i = 0; i < nodes.size(); ++i) {
      if (labels[i].empty()) continue;
      // An ignored byte is transparent: its own children are listed in its place. The prefix is
      // passed on unchanged, so such a byte may even stand inside a multibyte character.
      if (config_.has_ignored_byte() && labels[i].size() == 1 &&
          static_cast<uint8_t>(labels[i][0]) == config_.ignored_byte()) {
        AppendChildren(nodes[i], prefix, out, depth + 1);
        continue;
      }
      if (!config_.encodes_codepoints()) {
        // In byte mode the label's first byte is the code. The cast keeps bytes from 0x80 up
        // positive: 0xC3 becomes 195 rather than -61 where char is signed.
        out->push_back({static_cast<uint8_t>(labels[i][0]), nodes[i]});
        continue;
      }
      const std::string text = prefix + labels[i];
      const char32_t code = string_utils::Utf8StringToChar32(text);
      // U+FFFD is taken to mean that the bytes do not form a character yet, so the search
      // continues below with them as prefix. For U+00E9, stored as C3 A9, the node of C3 is not
      // listed; the node of A9 below it is, with code 0xE9.
      if (code != 0xFFFD) {
        out->push_back({static_cast<int32_t>(code), nodes[i]});
      } else {
        AppendChildren(nodes[i], text, out, depth + 1);
      }
    }
  }

  const MutableDictionary* dictionary_;
  proto::DictionaryBasedLexiconConfig config_;
};

// The caller receives a new object that reads this dictionary's key trie directly, so the
// dictionary must stay alive and must not be reloaded while it is in use. Null when nothing is
// loaded.
keyboard::decoder::LexiconInterface* MutableDictionary::GetTraversableLexiconInterface(
    const std::string* config) const {
  if (!loaded_) return nullptr;
  return new TraversableLexiconImpl(this, config);
}

}  // namespace z18a_vuvir::engine::hmm
