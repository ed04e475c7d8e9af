/*
 * Loads, checks, writes and queries a dictionary made of two tries and a pair table.
 * LoadFromMemoryChunk walks one cursor through the blob and collects the pieces in a local
 * Sections; Adopt alone checks them, fills the members and sets loaded_. Persist and
 * GetSerializedSizeInBytes repeat that section order, so a layout change has to touch all three. A
 * lookup by key-based entry id goes from key node to first row through GetValueRange, and first
 * row plus offset selects a value node and a payload byte.
 */
#include "i18n/input/engine/hmm/internal/storage/static_dictionary.h"

#include <cstring>
#include <utility>

#include "absl/status/status.h"
#include "base/logging.h"
#include "i18n/input/engine/hmm/internal/storage/data_model_interface.h"
#include "i18n/input/engine/hmm/internal/storage/storage_utils.h"
#include "i18n/input/engine/hmm/public/bfs_options_helper.h"
#include "i18n/input/engine/lib/buffer_utils.h"

namespace z18a_vuvir::engine::hmm {
namespace {

using static_dictionary_internal::kAlignment;
using static_dictionary_internal::Padded;

using static_dictionary_internal::StaticDictionaryBFSKeyIterator;
using static_dictionary_internal::StaticDictionaryBFSValueIterator;
using static_dictionary_internal::StaticDictionaryKeyIterator;
using static_dictionary_internal::StaticDictionaryValueIterator;

absl::Status TwoTrieLoadError(const char* what) {
  return absl::InternalError(std::string("[StaticDictionary] ") + what);
}

bool ReadName(const MemoryChunk& chunk, size_t* cursor, std::string* name) {
  return buffer_utils::ReadStringFromPtrWithLengthHeader(
      chunk.GetConstBasePointer(), static_cast<size_t>(chunk.GetSize()), cursor, name);
}

// The vector reports how many bytes it used, and zero means failure. The cursor moves by exactly
// that count, without padding, which is also how GetSerializedSizeInBytes adds up the two index
// vectors.
bool LoadFlatVector(const MemoryChunk& chunk, size_t* cursor, FlatVector<32>* vector) {
  if (*cursor > chunk.GetSize()) return false;
  const size_t used = vector->Load(chunk.GetSubChunk(*cursor, chunk.GetSize() - *cursor));
  if (used == 0) return false;
  *cursor += used;
  return true;
}

}  // namespace

// Reads into a local copy with a local cursor and commits both at the end, so on false neither
// this object nor the caller's cursor has changed.
bool StaticDictionary::MetaData::Load(const MemoryChunk& chunk, size_t* cursor) {
  size_t at = *cursor;
  MetaData read;
  // Two 4-byte integers and five one-byte flags make 13 bytes without gaps; Persist has to write
  // them in the same order.
  uint8_t fields[13];
  if (!ReadName(chunk, &at, &read.key_trie_type) || !ReadName(chunk, &at, &read.value_trie_type) ||
      !buffer_utils::ReadFromPtr(chunk.GetConstBasePointer(), static_cast<size_t>(chunk.GetSize()),
                                 sizeof(fields), &at, fields)) {
    return false;
  }
  // The names are unpadded: the section as a whole is padded to 8.
  at = Padded(at);
  // Padding can step past a blob cut off right after the flags. With names of 6 bytes each the
  // fields end at 33 and the section at 40, so a 35-byte chunk fails here.
  if (at > chunk.GetSize()) return false;
  std::memcpy(&read.key_value_count, fields, 4);
  std::memcpy(&read.token_category, fields + 4, 4);
  read.has_fingerprints = fields[8];
  read.compact = fields[9];
  read.value_only = fields[10];
  read.reserved_flag = fields[11];
  read.values_are_full_words = fields[12];
  *this = std::move(read);
  *cursor = at;
  return true;
}

bool StaticDictionary::MetaData::Persist(StoragePersisterInterface* persister) const {
  std::string bytes;
  for (const std::string* name : {&key_trie_type, &value_trie_type}) {
    const auto length = static_cast<uint32_t>(name->size());
    bytes.append(reinterpret_cast<const char*>(&length), 4);
    bytes.append(*name);
  }
  bytes.append(reinterpret_cast<const char*>(&key_value_count), 4);
  bytes.append(reinterpret_cast<const char*>(&token_category), 4);
  for (uint8_t flag :
       {has_fingerprints, compact, value_only, reserved_flag, values_are_full_words}) {
    bytes.push_back(static_cast<char>(flag));
  }
  return buffer_utils::PersistAligned(bytes.data(), bytes.size(), kAlignment, persister);
}

size_t StaticDictionary::MetaData::GetSerializedSizeInBytes() const {
  // 21 is two 4-byte name lengths plus the 13 fixed bytes. Names of 3 and 5 bytes give 29, padded
  // to 32.
  return Padded(key_trie_type.size() + value_trie_type.size() + 21);
}

StaticDictionary::StaticDictionary() = default;
StaticDictionary::~StaticDictionary() = default;

StaticDictionary::StaticDictionary(const MetaData& meta_data,
                                   std::unique_ptr<TrieInterface> key_trie,
                                   std::unique_ptr<TrieInterface> value_trie,
                                   MemoryChunk key_value_node_chunk,
                                   MemoryChunk key_value_payload_chunk,
                                   MemoryChunk fingerprint_chunk,
                                   std::unique_ptr<KeyValueTableIndex> index) {
  // A constructor cannot return Adopt's result, so callers have to test loaded() before using the
  // object, as StaticDictionaryBuilder does.
  Adopt(Sections{meta_data, std::move(key_trie), std::move(value_trie),
                 std::move(key_value_node_chunk), std::move(key_value_payload_chunk),
                 std::move(fingerprint_chunk), std::move(index)});
}

// Returns the number of bytes read, section padding included. A failed load leaves an earlier
// dictionary in place, because the members are untouched until Adopt accepts the sections.
absl::StatusOr<size_t> StaticDictionary::LoadFromMemoryChunk(const MemoryChunk& chunk,
                                                             const std::string& /*load_option*/) {
  Sections sections;
  size_t cursor = 0;
  if (!sections.meta_data.Load(chunk, &cursor)) {
    return TwoTrieLoadError("Failed to load the meta data.");
  }
  const MetaData& meta = sections.meta_data;
  const uint8_t* base = chunk.GetConstBasePointer();
  const auto size = static_cast<size_t>(chunk.GetSize());
  if (!meta.value_only) {
    sections.key_trie = TrieFactory::CreateByTypeName(meta.key_trie_type);
    if (sections.key_trie == nullptr ||
        storage_utils::LoadModelFromMemoryChunkAligned(chunk, kAlignment, &cursor,
                                                       sections.key_trie.get()) == 0) {
      return TwoTrieLoadError("Failed to load the key trie.");
    }
    uint64_t node_bytes = 0;
    if (!buffer_utils::ReadFromPtr(base, size, 8, &cursor, &node_bytes)) {
      return TwoTrieLoadError("Failed to load the key value node chunk size.");
    }
    // The 64-bit length is compared with the chunk size before the cast, because a narrower size_t
    // could turn a huge length into a small, plausible one.
    if (node_bytes > size ||
        !buffer_utils::GetSubMemoryChunkAligned(chunk, static_cast<size_t>(node_bytes), kAlignment,
                                                &cursor, &sections.key_value_node_chunk)) {
      return TwoTrieLoadError("Failed to load the key-value trie node table.");
    }
    if (!buffer_utils::GetSubMemoryChunkAligned(chunk, meta.key_value_count, kAlignment, &cursor,
                                                &sections.key_value_payload_chunk)) {
      return TwoTrieLoadError("Failed to load the key-value payload table.");
    }
    if (meta.compact) {
      sections.index = std::make_unique<KeyValueTableIndex>();
      if (!LoadFlatVector(chunk, &cursor, &sections.index->exceptions) ||
          !LoadFlatVector(chunk, &cursor, &sections.index->starts)) {
        return TwoTrieLoadError("Failed to load key node id to key-value table mapping.");
      }
    }
  }
  sections.value_trie = TrieFactory::CreateByTypeName(meta.value_trie_type);
  if (sections.value_trie == nullptr ||
      storage_utils::LoadModelFromMemoryChunkAligned(chunk, kAlignment, &cursor,
                                                     sections.value_trie.get()) == 0) {
    return TwoTrieLoadError("Failed to load the value trie.");
  }
  // This table has no stored length. It takes two bytes per value-trie node, so the value trie has
  // to be loaded first.
  if (meta.has_fingerprints &&
      !buffer_utils::GetSubMemoryChunkAligned(chunk, sections.value_trie->Size() * 2, kAlignment,
                                              &cursor, &sections.fingerprint_chunk)) {
    return TwoTrieLoadError("Failed to load the fingerprint table.");
  }
  // A node table that does not decode, or holds fewer rows than the count, fails the load.
  if (!Adopt(std::move(sections))) {
    return TwoTrieLoadError("Failed to load the key-value trie node table.");
  }
  return cursor;
}

// All checks come before the first move, and lookups lean on them: GetValueRange reads the first
// exception and the start after a match without testing for an empty list or for lists of
// different length.
bool StaticDictionary::Adopt(Sections sections) {
  const MetaData& meta = sections.meta_data;
  if (sections.value_trie == nullptr) return false;
  FlatVector<32> compact_nodes;
  if (!meta.value_only) {
    if (sections.key_trie == nullptr ||
        sections.key_value_payload_chunk.GetSize() < meta.key_value_count) {
      return false;
    }
    if (meta.compact) {
      if (sections.index == nullptr || sections.index->exceptions.size() == 0 ||
          sections.index->exceptions.size() != sections.index->starts.size() ||
          compact_nodes.Load(sections.key_value_node_chunk) == 0) {
        return false;
      }
    } else if (sections.key_value_node_chunk.GetSize() < uint64_t{meta.key_value_count} * 4) {
      // ResolveValueNode copies four bytes for any row below the count, so a shorter table is
      // refused. In 32 bits, 2^30 rows times 4 would wrap to zero.
      return false;
    }
  }
  // From here on meta refers to a moved-from section and must not be read.
  meta_data_ = std::move(sections.meta_data);
  key_trie_ = std::move(sections.key_trie);
  value_trie_ = std::move(sections.value_trie);
  key_value_node_chunk_ = std::move(sections.key_value_node_chunk);
  compact_value_nodes_ = std::move(compact_nodes);
  key_value_payload_chunk_ = std::move(sections.key_value_payload_chunk);
  fingerprint_chunk_ = std::move(sections.fingerprint_chunk);
  index_ = std::move(sections.index);
  loaded_ = true;
  return true;
}

bool StaticDictionary::Persist(StoragePersisterInterface* persister) const {
  if (!loaded_ || persister == nullptr || !meta_data_.Persist(persister)) return false;
  if (!meta_data_.value_only) {
    // The length is stored because the size of a compact node table does not follow from the pair
    // count; it is the length before padding.
    const uint64_t node_bytes = key_value_node_chunk_.GetSize();
    if (!storage_utils::PersistModelAligned(*key_trie_, kAlignment, persister) ||
        !persister->Append(&node_bytes, 8) ||
        !buffer_utils::PersistMemoryChunkAligned(key_value_node_chunk_, kAlignment, persister) ||
        !buffer_utils::PersistMemoryChunkAligned(key_value_payload_chunk_, kAlignment, persister)) {
      return false;
    }
    if (meta_data_.compact &&
        !(index_->exceptions.Persist(persister) && index_->starts.Persist(persister))) {
      return false;
    }
  }
  if (!storage_utils::PersistModelAligned(*value_trie_, kAlignment, persister)) return false;
  return !meta_data_.has_fingerprints ||
         buffer_utils::PersistMemoryChunkAligned(fingerprint_chunk_, kAlignment, persister);
}

size_t StaticDictionary::GetSerializedSizeInBytes() const {
  if (!loaded_) return 0;
  size_t size =
      meta_data_.GetSerializedSizeInBytes() + Padded(value_trie_->GetSerializedSizeInBytes());
  if (!meta_data_.value_only) {
    size += Padded(key_trie_->GetSerializedSizeInBytes()) + 8 +
            Padded(static_cast<size_t>(key_value_node_chunk_.GetSize())) +
            Padded(static_cast<size_t>(key_value_payload_chunk_.GetSize()));
    if (meta_data_.compact) {
      size +=
          index_->exceptions.GetSerializedSizeInBytes() + index_->starts.GetSerializedSizeInBytes();
    }
  }
  if (meta_data_.has_fingerprints) {
    size += Padded(static_cast<size_t>(fingerprint_chunk_.GetSize()));
  }
  return size;
}

// A value-only dictionary has no key trie, so it yields null, as do lookup types other than exact
// and prefix.
DictionaryInterface::Iterator* StaticDictionary::GetKeyIterator(LookupType type) const {
  if (!loaded_ || meta_data_.value_only || (type != EXACT_MATCH && type != PREFIX_MATCH)) {
    return nullptr;
  }
  TrieInterface::Iterator* trie_iterator = key_trie_->GetKeyIterator(type);
  return trie_iterator == nullptr
             ? nullptr
             : new StaticDictionaryKeyIterator<StaticDictionary>(this, trie_iterator);
}

DictionaryInterface::Iterator* StaticDictionary::GetValueIterator(LookupType type) const {
  if (!loaded_ || (type != EXACT_MATCH && type != PREFIX_MATCH)) return nullptr;
  TrieInterface::Iterator* trie_iterator = value_trie_->GetKeyIterator(type);
  return trie_iterator == nullptr
             ? nullptr
             : new StaticDictionaryValueIterator<StaticDictionary>(this, trie_iterator);
}

DictionaryInterface::BFSIterator* StaticDictionary::GetBFSKeyIterator(
    const BFSIteratorOptions& options) const {
  if (!loaded_ || meta_data_.value_only) return nullptr;
  TrieInterface::BFSIterator* trie_bfs =
      key_trie_->GetBFSIterator(ToTrieBFSIteratorOptions(options));
  return trie_bfs == nullptr
             ? nullptr
             : new StaticDictionaryBFSKeyIterator<StaticDictionary>(this, trie_bfs, options);
}

DictionaryInterface::BFSIterator* StaticDictionary::GetBFSValueIterator(
    const BFSIteratorOptions& options) const {
  if (!loaded_) return nullptr;
  TrieInterface::BFSIterator* trie_bfs =
      value_trie_->GetBFSIterator(ToTrieBFSIteratorOptions(options));
  return trie_bfs == nullptr
             ? nullptr
             : new StaticDictionaryBFSValueIterator<StaticDictionary>(this, trie_bfs);
}

// Finds the rows of a key node. The result is not compared with the pair count here; AcceptsRange,
// ResolveValueNode and GetPairPayload do that.
bool StaticDictionary::GetValueRange(uint32_t key_node, uint32_t* start, uint32_t* count) const {
  if (!meta_data_.compact) {
    MemoryChunk word;
    // Here the key trie stores start and count packed into one 4-byte word as the node's value. A
    // shorter value is refused, since the copy below takes four bytes.
    if (!key_trie_->GetValue(key_node, 0, &word) || word.GetSize() < 4) return false;
    uint32_t range = 0;
    std::memcpy(&range, word.GetConstBasePointer(), 4);
    *start = dictionary_utils::ValueRangeStart(range);
    *count = dictionary_utils::ValueRangeCount(range);
    return true;
  }
  const FlatVector<32>& e = index_->exceptions;
  const FlatVector<32>& s = index_->starts;
  // Before the first exception each node has exactly one row, so the node id is the row number.
  if (key_node < e.at(0)) {
    *start = key_node;
    *count = 1;
    return true;
  }
  size_t low = 0;
  size_t high = e.size();
  // Lower bound: finds the first exception not below key_node. Take nodes with 1, 3, 1, 2 and 1
  // rows, which give E = 1, 3, 5 and S = 1, 5, 8. Nodes 2 and 3 both stop at index 1, while node 6
  // runs off the end and is refused.
  while (low < high) {
    const size_t mid = low + (high - low) / 2;
    if (e.at(mid) < key_node) {
      low = mid + 1;
    } else {
      high = mid;
    }
  }
  if (low >= e.size()) return false;
  int64_t first = 0;
  int64_t rows = 1;
  if (e.at(low) == key_node) {
    if (low + 1 >= e.size()) return false;  // the sentinel names no key
    first = s.at(low);
    // The distance between two starts covers this node's rows plus one row for each single-row
    // node in between. In the example node 1 gives 5 - 1 - (3 - 1) + 1 = 3 rows, and node 3 gives
    // 8 - 5 - (5 - 3) + 1 = 2.
    rows = int64_t{s.at(low + 1)} - s.at(low) - (int64_t{e.at(low + 1)} - key_node) + 1;
  } else {
    // Counts back from the next exception, as the nodes before it own one row each: node 2 gives 2
    // + 5 - 3 = 4, the row just before node 3's first.
    first = int64_t{key_node} + s.at(low) - e.at(low);
  }
  // Signed 64-bit arithmetic lets a malformed index show up as a negative or oversized result
  // instead of wrapping into a plausible row.
  if (first < 0 || first > UINT32_MAX || rows <= 0 || rows > dictionary_utils::kMaxValuesPerKey) {
    return false;
  }
  *start = static_cast<uint32_t>(first);
  *count = static_cast<uint32_t>(rows);
  return true;
}

bool StaticDictionary::ResolveValueNode(uint32_t /*key_node*/, uint32_t start, uint32_t offset,
                                        uint32_t* value_node) const {
  // The sum is taken in 64 bits so that a large start plus offset cannot wrap back into the table.
  const uint64_t row = uint64_t{start} + offset;
  if (row >= meta_data_.key_value_count) return false;
  // Keyless entries have no row in a compact node table.
  if (meta_data_.compact) {
    if (row >= compact_value_nodes_.size()) return false;
    *value_node = compact_value_nodes_.at(row);
  } else {
    std::memcpy(value_node, key_value_node_chunk_.GetConstBasePointer() + row * 4, 4);
  }
  return true;
}

bool StaticDictionary::GetPairPayload(uint32_t start, uint32_t offset, MemoryChunk* payload) const {
  const uint64_t row = uint64_t{start} + offset;
  if (row >= meta_data_.key_value_count) return false;
  // A null payload turns the call into a test of whether the row exists.
  if (payload != nullptr) {
    if (!payload->Resize(1)) return false;
    payload->GetBasePointer()[0] = key_value_payload_chunk_.GetConstBasePointer()[row];
  }
  return true;
}

bool StaticDictionary::GetNodeValuePayload(uint32_t value_node, MemoryChunk* payload) const {
  return payload != nullptr && value_trie_->GetValue(value_node, 0, payload);
}

bool StaticDictionary::GetNodeFingerprint(uint32_t value_node, uint16_t* fingerprint) const {
  // Adopt does not compare the fingerprint table with the trie size, so the table's own length is
  // tested here as well.
  if (!meta_data_.has_fingerprints || fingerprint == nullptr || value_node >= value_trie_->Size() ||
      uint64_t{value_node} * 2 + 2 > fingerprint_chunk_.GetSize()) {
    return false;
  }
  // Low byte first, whatever the machine's byte order: bytes 0x34 and 0x12 give 0x1234.
  const uint8_t* at = fingerprint_chunk_.GetConstBasePointer() + uint64_t{value_node} * 2;
  *fingerprint = static_cast<uint16_t>(at[0] | at[1] << 8);
  return true;
}

// An id that is not key-based already carries the value node, which works in a value-only
// dictionary too; a key-based one has to go through the pair table.
bool StaticDictionary::EntryValueNode(uint64_t entry_id, uint32_t* value_node) const {
  if (!loaded_) return false;
  if (!dictionary_utils::IsKeyBasedEntryId(entry_id)) {
    *value_node = dictionary_utils::EntryNodeId(entry_id);
    return true;
  }
  uint32_t start = 0;
  uint32_t count = 0;
  return !meta_data_.value_only &&
         GetValueRange(dictionary_utils::EntryNodeId(entry_id), &start, &count) &&
         ResolveValueNode(0, start, dictionary_utils::EntryOffset(entry_id), value_node);
}

bool StaticDictionary::GetKey(uint64_t entry_id, std::string* key) const {
  return loaded_ && !meta_data_.value_only && dictionary_utils::IsKeyBasedEntryId(entry_id) &&
         key_trie_->GetKey(dictionary_utils::EntryNodeId(entry_id), key);
}

bool StaticDictionary::GetValue(uint64_t entry_id, std::string* value) const {
  uint32_t value_node = 0;
  return EntryValueNode(entry_id, &value_node) && value_trie_->GetKey(value_node, value);
}

// This payload belongs to a key and value pair, so only key-based ids have one; GetValuePayload
// reads the value node's payload and takes both kinds.
bool StaticDictionary::GetKeyValuePayload(uint64_t entry_id, MemoryChunk* payload) const {
  uint32_t start = 0;
  uint32_t count = 0;
  return loaded_ && !meta_data_.value_only && dictionary_utils::IsKeyBasedEntryId(entry_id) &&
         GetValueRange(dictionary_utils::EntryNodeId(entry_id), &start, &count) &&
         GetPairPayload(start, dictionary_utils::EntryOffset(entry_id), payload);
}

bool StaticDictionary::GetValuePayload(uint64_t entry_id, MemoryChunk* payload) const {
  uint32_t value_node = 0;
  return EntryValueNode(entry_id, &value_node) && GetNodeValuePayload(value_node, payload);
}

bool StaticDictionary::GetValueFingerprint(uint64_t entry_id, uint16_t* fingerprint) const {
  uint32_t value_node = 0;
  return EntryValueNode(entry_id, &value_node) && GetNodeFingerprint(value_node, fingerprint);
}

LX_REGISTER_DATA_MODEL(StaticDictionary, "StaticDictionary")

}  // namespace z18a_vuvir::engine::hmm
