/*
 * Serves lookups on a read-only dictionary whose keys and values are strings of one trie, and
 * reads and writes its serialized form. Both the constructor and LoadFromMemoryChunk gather the
 * parts in a Sections object and hand it to Initialize, which installs and checks them; loaded_ is
 * set only after that succeeds, and the public lookups depend on it. A key-based entry id leads
 * from a key node through GetValueRange to a row of the pair tables, and from there to a value
 * node or a payload byte. A value-based id names the value node directly, so it still works in
 * value-only data, which has no pair tables.
 */
#include "i18n/input/engine/hmm/internal/storage/single_trie_static_dictionary.h"

#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

#include "absl/status/status.h"
#include "base/logging.h"
#include "i18n/input/engine/hmm/internal/storage/static_dictionary_iterators.h"
#include "i18n/input/engine/hmm/internal/storage/storage_utils.h"
#include "i18n/input/engine/hmm/public/bfs_options_helper.h"
#include "i18n/input/engine/lib/buffer_utils.h"

namespace z18a_vuvir::engine::hmm {

bool use_freelists = true;

namespace {

using static_dictionary_internal::kAlignment;
using static_dictionary_internal::Padded;

using dictionary_utils::kSelfValueOffset;
using static_dictionary_internal::StaticDictionaryBFSKeyIterator;
using static_dictionary_internal::StaticDictionaryBFSValueIterator;
using static_dictionary_internal::StaticDictionaryKeyIterator;
using static_dictionary_internal::StaticDictionaryValueIterator;

absl::Status SingleTrieLoadError(const char* what) {
  return absl::InternalError(std::string("[SingleTrieStaticDictionary] ") + what);
}

// Works on a copy of the cursor and stores it back only on success, so a failed read leaves the
// caller's position unchanged.
bool ReadChunk(const MemoryChunk& chunk, size_t* cursor, MemoryChunk* out) {
  size_t at = *cursor;
  if (!buffer_utils::GetSubMemoryChunkWithLengthHeaderAligned(chunk, kAlignment, &at, out)) {
    return false;
  }
  *cursor = at;
  return true;
}

// Size of one chunk as Persist writes it: an 8-byte length header, then the bytes with padding. An
// empty chunk still costs its header.
size_t ChunkSectionSize(const MemoryChunk& chunk) {
  return 8 + Padded(static_cast<size_t>(chunk.GetSize()));
}

}  // namespace

// ---- MetaData ----

bool SingleTrieStaticDictionary::MetaData::Load(const MemoryChunk& chunk, size_t* cursor) {
  // Everything is read into locals and committed at the end, so on failure neither this object nor
  // the cursor has changed.
  const uint8_t* base = chunk.GetConstBasePointer();
  const size_t size = static_cast<size_t>(chunk.GetSize());
  size_t at = *cursor;
  MetaData read;
  // Fixed fields are packed without gaps: two 4-byte integers at 0 and 4, then five one-byte flags
  // at 8 to 12. They go through a byte buffer because the struct's own layout may contain padding.
  uint8_t fields[13];
  if (!buffer_utils::ReadStringFromPtrWithLengthHeaderAligned(base, size, kAlignment, &at,
                                                              &read.trie_type) ||
      !buffer_utils::ReadFromPtrAligned(base, size, sizeof(fields), kAlignment, &at, fields)) {
    return false;
  }
  std::memcpy(&read.key_value_count, fields, 4);
  std::memcpy(&read.token_category, fields + 4, 4);
  read.has_value_fingerprints = fields[8];
  read.compact = fields[9];
  read.value_only = fields[10];
  read.reserved_flag = fields[11];
  read.values_are_full_words = fields[12];
  *this = std::move(read);
  *cursor = at;
  return true;
}

// Byte offsets must mirror those in Load. The integers are copied in host byte order, so writer
// and reader have to agree on it.
bool SingleTrieStaticDictionary::MetaData::Persist(StoragePersisterInterface* persister) const {
  uint8_t fields[13];
  std::memcpy(fields, &key_value_count, 4);
  std::memcpy(fields + 4, &token_category, 4);
  fields[8] = has_value_fingerprints;
  fields[9] = compact;
  fields[10] = value_only;
  fields[11] = reserved_flag;
  fields[12] = values_are_full_words;
  return buffer_utils::PersistStringAligned(trie_type, kAlignment, persister) &&
         buffer_utils::PersistAligned(fields, sizeof(fields), kAlignment, persister);
}

// The type name has a 4-byte length header and is padded before the 13 fixed bytes follow. With
// 8-byte alignment, a 10-character name gives 14, padded to 16, then 29, padded to 32.
size_t SingleTrieStaticDictionary::MetaData::GetSerializedSizeInBytes() const {
  return Padded(Padded(4 + trie_type.size()) + 13);
}

// The data trie walked byte by byte. Node handle: traversable node id in bits 0-31, the
// length of the edge label leading to it in bits 32-47, the position in that label in
// bits 48-63.
class SingleTrieStaticDictionary::TraversableLexiconImpl
    : public keyboard::decoder::LexiconInterface {
 public:
  // Keeps a plain pointer to the dictionary and reads its trie and tables on each call, so the
  // dictionary must outlive this object.
  explicit TraversableLexiconImpl(const SingleTrieStaticDictionary* dictionary)
      : dictionary_(dictionary) {}

  keyboard::decoder::LexiconNode GetRootNode() const override {
    // The root has label length 0 and position 0. GetChildren therefore goes straight to its
    // outgoing edges, and TermRange rejects it, so the empty string is not a term.
    uint32_t root = 0;
    dictionary_->trie_->GetRootTraversableNodeId(&root);
    return {0, Handle(root, 0, 0)};
  }
  // The trie returns the key up to the end of the edge label, so the label bytes not yet walked
  // are cut off. For the key "cart" with last label "rt" at position 0, one byte is still ahead
  // and the result is "car".
  std::string GetKey(const keyboard::decoder::LexiconNode& node) const override {
    std::string key;
    if (!dictionary_->trie_->GetKeyByTraversableNodeId(Id(node), &key)) return {};
    const size_t after = Length(node) > Position(node) + 1 ? Length(node) - Position(node) - 1 : 0;
    key.resize(key.size() > after ? key.size() - after : 0);
    return key;
  }
  void GetChildren(const keyboard::decoder::LexiconNode& node,
                   std::vector<keyboard::decoder::LexiconNode>* children) const override {
    children->clear();
    const TrieInterface& trie = *dictionary_->trie_;
    // Inside a label there is exactly one way on: the same trie node with the position moved
    // forward by one. Real branching happens only once the label's last byte has been reached.
    if (Position(node) + 1 < Length(node)) {
      std::string label;
      if (!trie.GetIncomeEdgeByTraversableNodeId(Id(node), &label) ||
          label.size() <= Position(node) + 1) {
        return;
      }
      children->push_back({static_cast<uint8_t>(label[Position(node) + 1]),
                           Handle(Id(node), Length(node), Position(node) + 1)});
      return;
    }
    std::vector<std::string> labels;
    std::vector<uint32_t> ids;
    if (!trie.GetChildrenByTraversableNodeId(Id(node), &labels, &ids)) return;
    // Each outgoing edge yields a child at position 0 of its label. An empty label is skipped
    // because it has no first byte to report.
    for (size_t i = 0; i < labels.size() && i < ids.size(); ++i) {
      if (labels[i].empty()) continue;
      children->push_back({static_cast<uint8_t>(labels[i][0]),
                           Handle(ids[i], static_cast<uint32_t>(labels[i].size()), 0)});
    }
  }
  bool IsEndOfTerm(const keyboard::decoder::LexiconNode& node) const override {
    uint32_t start = 0;
    uint32_t count = 0;
    return TermRange(node, &start, &count);
  }
  // A key with an empty range is its own value, so its score comes from the self-value row;
  // otherwise the first row of its range supplies it. The pointer may be null when the caller only
  // wants to know whether a score exists.
  bool TermLogProb(const keyboard::decoder::LexiconNode& node, float* log_prob) const override {
    uint32_t start = 0;
    uint32_t count = 0;
    MemoryChunk payload;
    if (!TermRange(node, &start, &count) ||
        !dictionary_->GetPairPayload(start, count == 0 ? kSelfValueOffset : 0, &payload) ||
        payload.GetSize() == 0) {
      return false;
    }
    // The payload byte is a cost scaled linearly onto 0 to 20 and negated: 0 gives 0, 51 gives -4
    // and 255 gives -20, so a smaller byte means a more probable term.
    if (log_prob != nullptr) *log_prob = -(payload.GetConstBasePointer()[0] * 20.0f / 255.0f);
    return true;
  }
  bool PrefixLogProb(const keyboard::decoder::LexiconNode& /*node*/,
                     float* /*log_prob*/) const override {
    // Has to stay in step with HasPrefixProbabilities, which reports that no such scores exist.
    return false;
  }
  bool HasPrefixProbabilities() const override { return false; }
  bool EncodesCodepoints() const override { return true; }

 private:
  // Id 7 with label length 3 and position 1 becomes 7 | 3 << 32 | 1 << 48. Length and position are
  // masked to 16 bits so that neither spills into the neighbouring field.
  static uint64_t Handle(uint32_t id, uint64_t length, uint64_t position) {
    return id | (length & 0xffff) << 32 | (position & 0xffff) << 48;
  }
  static uint32_t Id(const keyboard::decoder::LexiconNode& node) {
    return static_cast<uint32_t>(node.node);
  }
  static uint32_t Length(const keyboard::decoder::LexiconNode& node) {
    return static_cast<uint32_t>(node.node >> 32) & 0xffff;
  }
  static uint32_t Position(const keyboard::decoder::LexiconNode& node) {
    return static_cast<uint32_t>(node.node >> 48);
  }
  // A term can end only on the last byte of a label, where the walk coincides with a real trie
  // node. That node must also map to a node id and have a value range.
  bool TermRange(const keyboard::decoder::LexiconNode& node, uint32_t* start,
                 uint32_t* count) const {
    uint32_t key_node = 0;
    if (Position(node) + 1 != Length(node) ||
        !dictionary_->trie_->GetNodeIdByTraversableNodeId(Id(node), &key_node) ||
        !dictionary_->GetValueRange(key_node, start, count)) {
      return false;
    }
    // An empty range needs no row of its own, so its start is not checked; otherwise the first row
    // must lie within the pair table.
    return *count == 0 || *start < dictionary_->meta_data_.key_value_count;
  }

  const SingleTrieStaticDictionary* dictionary_;
};

// ---- SingleTrieStaticDictionary ----

SingleTrieStaticDictionary::SingleTrieStaticDictionary() = default;
SingleTrieStaticDictionary::~SingleTrieStaticDictionary() = default;

// Takes over ready-made parts. A constructor cannot report failure, so if Initialize rejects them
// the object simply stays unloaded and its lookups return null, zero or false.
SingleTrieStaticDictionary::SingleTrieStaticDictionary(
    const MetaData& meta_data, std::unique_ptr<TrieInterface> trie, MemoryChunk node_flag_chunk,
    MemoryChunk key_value_node_chunk, MemoryChunk key_value_payload_chunk,
    MemoryChunk fingerprint_chunk, MemoryChunk value_payload_chunk,
    std::unique_ptr<BitVector> index) {
  Sections sections{meta_data,
                    std::move(trie),
                    std::move(node_flag_chunk),
                    std::move(key_value_node_chunk),
                    std::move(key_value_payload_chunk),
                    std::move(fingerprint_chunk),
                    std::move(value_payload_chunk),
                    std::move(index)};
  if (!Initialize(std::move(sections))) return;
  // Must come before the logging below, since GetSerializedSizeInBytes returns 0 while the flag is
  // false.
  loaded_ = true;
  LX_VLOG(1) << "Static dictionary size: " << GetSerializedSizeInBytes();
  LX_VLOG(1) << "  Data trie: " << trie_->GetSerializedSizeInBytes();
  LX_VLOG(1) << "  Node flag chunk: " << node_flag_chunk_.GetSize();
  LX_VLOG(1) << "  Key-value node chunk: " << key_value_node_chunk_.GetSize();
  LX_VLOG(1) << "  Key-value payload chunk: " << key_value_payload_chunk_.GetSize();
  LX_VLOG(1) << "  Value fingerprint chunk: " << fingerprint_chunk_.GetSize();
  LX_VLOG(1) << "  Value payload chunk: " << value_payload_chunk_.GetSize();
  LX_VLOG(1) << "  Key - KeyValue index: "
             << (index_ == nullptr ? 0 : Padded(index_->GetSerializedSizeInBytes()));
}

// Sections are read in the order Persist writes them, and the metadata comes first because its
// flags tell which of the later ones are present. Until Initialize is called only locals are
// filled, so an earlier failure leaves previously loaded data in use. On success the result is the
// number of bytes consumed.
absl::StatusOr<size_t> SingleTrieStaticDictionary::LoadFromMemoryChunk(
    const MemoryChunk& chunk, const std::string& /*load_option*/) {
  Sections sections;
  size_t cursor = 0;
  if (!sections.meta_data.Load(chunk, &cursor)) {
    return SingleTrieLoadError("Failed to load the meta data.");
  }
  const MetaData& meta = sections.meta_data;
  if (!meta.value_only) {
    if (!ReadChunk(chunk, &cursor, &sections.key_value_node_chunk)) {
      return SingleTrieLoadError("Failed to load the key-value trie node table.");
    }
    if (!ReadChunk(chunk, &cursor, &sections.key_value_payload_chunk)) {
      return SingleTrieLoadError("Failed to load the key-value payload table.");
    }
    if (meta.compact) {
      sections.index = std::make_unique<BitVector>();
      // The comparison keeps the unsigned subtraction from wrapping when the cursor lies past the
      // end. Zero bytes used counts as failure.
      const size_t used =
          cursor <= chunk.GetSize()
              ? sections.index->Load(chunk.GetSubChunk(cursor, chunk.GetSize() - cursor))
              : 0;
      if (used == 0) {
        return SingleTrieLoadError("Failed to load key node id to key-value table mapping.");
      }
      cursor += used;
    }
  }
  // The type name stored in the metadata selects the trie implementation; a name that yields no
  // trie fails the load.
  sections.trie = TrieFactory::CreateByTypeName(meta.trie_type);
  if (sections.trie == nullptr || storage_utils::LoadModelFromMemoryChunkAligned(
                                      chunk, kAlignment, &cursor, sections.trie.get()) == 0) {
    return SingleTrieLoadError("Failed to load the data trie.");
  }
  if (!ReadChunk(chunk, &cursor, &sections.node_flag_chunk)) {
    return SingleTrieLoadError("Failed to load the node flag chunk.");
  }
  if (meta.has_value_fingerprints && !ReadChunk(chunk, &cursor, &sections.fingerprint_chunk)) {
    return SingleTrieLoadError("Failed to load the fingerprint table.");
  }
  if (!ReadChunk(chunk, &cursor, &sections.value_payload_chunk)) {
    return SingleTrieLoadError("Failed to load value payload chunk");
  }
  // Cleared first because Initialize overwrites the members before it checks them. If it fails,
  // the old data is already gone and the dictionary must count as unloaded.
  loaded_ = false;
  if (!Initialize(std::move(sections))) return SingleTrieLoadError("Initialization failed.");
  loaded_ = true;
  return cursor;
}

// Chunks are moved into the members first and the vectors are then loaded from those members, not
// from the argument, which ends with the call.
bool SingleTrieStaticDictionary::Initialize(Sections sections) {
  meta_data_ = std::move(sections.meta_data);
  trie_ = std::move(sections.trie);
  node_flag_chunk_ = std::move(sections.node_flag_chunk);
  key_value_node_chunk_ = std::move(sections.key_value_node_chunk);
  key_value_payload_chunk_ = std::move(sections.key_value_payload_chunk);
  fingerprint_chunk_ = std::move(sections.fingerprint_chunk);
  value_payload_chunk_ = std::move(sections.value_payload_chunk);
  index_ = std::move(sections.index);
  // Reset on each call because some vectors are loaded only for certain flags; without this, a
  // reload could keep a vector that belongs to the previous data.
  node_flags_ = FlatVector<32>();
  compact_value_nodes_ = FlatVector<32>();
  fingerprints_ = SparseVector<uint16_t>();
  value_payloads_ = SparseVector<MemoryChunk>();
  if (trie_ == nullptr) return false;
  if (node_flags_.Load(node_flag_chunk_) == 0) {
    LX_LOG(ERROR) << "Failed to load node flag vector.";
    return false;
  }
  if (meta_data_.has_value_fingerprints && fingerprints_.Load(fingerprint_chunk_) == 0) {
    LX_LOG(ERROR) << "Failed to load value fingerprint vector.";
    return false;
  }
  if (value_payloads_.Load(value_payload_chunk_) == 0) {
    LX_LOG(ERROR) << "Failed to load value payload vector.";
    return false;
  }
  // Value-only data has no pair tables or index, so there is nothing further to check.
  if (meta_data_.value_only) return true;
  // Rows are read in place: the tables must hold every row the count promises.
  const uint64_t count = meta_data_.key_value_count;
  // The count is widened to 64 bits so that count * 4 below cannot wrap. This lower bound is what
  // the compact layout needs; the plain layout is then held to exact sizes, for example 12 node
  // bytes and 3 payload bytes for 3 rows.
  if (key_value_payload_chunk_.GetSize() < count) {
    LX_LOG(ERROR) << "Failed to load key-value payload table.";
    return false;
  }
  if (meta_data_.compact) {
    // A node table that does not decode fails the load rather than loading empty.
    if (index_ == nullptr || compact_value_nodes_.Load(key_value_node_chunk_) == 0) {
      LX_LOG(ERROR) << "Failed to load key-value node vector.";
      return false;
    }
  } else if (key_value_node_chunk_.GetSize() != count * 4 ||
             key_value_payload_chunk_.GetSize() != count) {
    // One node and one payload byte per row: other sizes disagree with the count.
    LX_LOG(ERROR) << "Failed to load key-value node vector.";
    return false;
  }
  return true;
}

// The section order and the conditions on the flags form the format that LoadFromMemoryChunk
// expects, so change both together. If a later step fails, the persister may already hold the
// earlier sections.
bool SingleTrieStaticDictionary::Persist(StoragePersisterInterface* persister) const {
  if (!loaded_ || persister == nullptr) return false;
  if (!meta_data_.Persist(persister)) return false;
  if (!meta_data_.value_only) {
    if (!buffer_utils::PersistMemoryChunkWith8BytesLengthHeaderAligned(key_value_node_chunk_,
                                                                       kAlignment, persister) ||
        !buffer_utils::PersistMemoryChunkWith8BytesLengthHeaderAligned(key_value_payload_chunk_,
                                                                       kAlignment, persister)) {
      return false;
    }
    // The bit vector is written without a length header, so its padding has to be added
    // separately.
    if (meta_data_.compact && !(index_->Persist(persister) &&
                                buffer_utils::PersistPaddingAligned(
                                    index_->GetSerializedSizeInBytes(), kAlignment, persister))) {
      return false;
    }
  }
  if (!storage_utils::PersistModelAligned(*trie_, kAlignment, persister) ||
      !buffer_utils::PersistMemoryChunkWith8BytesLengthHeaderAligned(node_flag_chunk_, kAlignment,
                                                                     persister)) {
    return false;
  }
  if (meta_data_.has_value_fingerprints &&
      !buffer_utils::PersistMemoryChunkWith8BytesLengthHeaderAligned(fingerprint_chunk_, kAlignment,
                                                                     persister)) {
    return false;
  }
  return buffer_utils::PersistMemoryChunkWith8BytesLengthHeaderAligned(value_payload_chunk_,
                                                                       kAlignment, persister);
}

// Must add up the same sections under the same flags as Persist, or the reported size will differ
// from what is written.
size_t SingleTrieStaticDictionary::GetSerializedSizeInBytes() const {
  if (!loaded_) return 0;
  size_t size = meta_data_.GetSerializedSizeInBytes() + Padded(trie_->GetSerializedSizeInBytes()) +
                ChunkSectionSize(node_flag_chunk_) + ChunkSectionSize(value_payload_chunk_);
  if (!meta_data_.value_only) {
    size += ChunkSectionSize(key_value_node_chunk_) + ChunkSectionSize(key_value_payload_chunk_);
    if (meta_data_.compact) size += Padded(index_->GetSerializedSizeInBytes());
  }
  if (meta_data_.has_value_fingerprints) size += ChunkSectionSize(fingerprint_chunk_);
  return size;
}

// Counts pair rows rather than distinct keys; a key with several values takes several rows.
uint32_t SingleTrieStaticDictionary::Size() const {
  return loaded_ ? meta_data_.key_value_count : 0;
}
uint32_t SingleTrieStaticDictionary::GetSupportedTokenCategory() const {
  return loaded_ ? meta_data_.token_category : 0;
}
// An unloaded dictionary answers true, unlike the other getters, which fall back to zero or false.
bool SingleTrieStaticDictionary::ValuesAreFullWords() const {
  return !loaded_ || meta_data_.values_are_full_words != 0;
}

// Needs the pair tables, so value-only data gives null, as do lookup types other than exact and
// prefix. The iterator is newly allocated and the caller must delete it.
DictionaryInterface::Iterator* SingleTrieStaticDictionary::GetKeyIterator(LookupType type) const {
  if (!loaded_ || meta_data_.value_only || (type != EXACT_MATCH && type != PREFIX_MATCH)) {
    return nullptr;
  }
  TrieInterface::Iterator* trie_iterator = trie_->GetKeyIterator(type);
  return trie_iterator == nullptr
             ? nullptr
             : new StaticDictionaryKeyIterator<SingleTrieStaticDictionary>(this, trie_iterator);
}

// Values live in the same trie as keys, so the trie's key iterator serves here too. No pair table
// is needed to start it, hence value-only data is accepted.
DictionaryInterface::Iterator* SingleTrieStaticDictionary::GetValueIterator(LookupType type) const {
  if (!loaded_ || (type != EXACT_MATCH && type != PREFIX_MATCH)) return nullptr;
  TrieInterface::Iterator* trie_iterator = trie_->GetKeyIterator(type);
  return trie_iterator == nullptr
             ? nullptr
             : new StaticDictionaryValueIterator<SingleTrieStaticDictionary>(this, trie_iterator);
}

// The options are used twice: converted, they steer the trie walk, and in full they go to the
// iterator that wraps it.
DictionaryInterface::BFSIterator* SingleTrieStaticDictionary::GetBFSKeyIterator(
    const BFSIteratorOptions& options) const {
  if (!loaded_ || meta_data_.value_only) return nullptr;
  TrieInterface::BFSIterator* trie_bfs = trie_->GetBFSIterator(ToTrieBFSIteratorOptions(options));
  return trie_bfs == nullptr ? nullptr
                             : new StaticDictionaryBFSKeyIterator<SingleTrieStaticDictionary>(
                                   this, trie_bfs, options);
}

DictionaryInterface::BFSIterator* SingleTrieStaticDictionary::GetBFSValueIterator(
    const BFSIteratorOptions& options) const {
  if (!loaded_) return nullptr;
  TrieInterface::BFSIterator* trie_bfs = trie_->GetBFSIterator(ToTrieBFSIteratorOptions(options));
  return trie_bfs == nullptr
             ? nullptr
             : new StaticDictionaryBFSValueIterator<SingleTrieStaticDictionary>(this, trie_bfs);
}

// Finds the rows holding a key's values. Success with a count of 0 means that the key is its own
// value, so callers have to look at the count before using the start. There is no check of loaded_
// here.
bool SingleTrieStaticDictionary::GetValueRange(uint32_t key_node, uint32_t* start,
                                               uint32_t* count) const {
  if (meta_data_.compact) {
    // Both this key's 1 bit and the next one are needed, so the last 1 serves only as an end mark.
    // The sum is taken in 64 bits so that the largest node id cannot wrap to 0.
    if (index_ == nullptr || uint64_t{key_node} + 1 >= index_->num_1s()) return false;
    // Each key has a 1 bit followed by one 0 bit per value, so the zeros before its 1 give the
    // start row. In 1001101, key 0 has its 1 at 0 and the next at 3, giving start 0 and count 2;
    // key 1 has 3 and 4, giving start 2 and count 0; key 2 has 4 and 6, giving start 2 and count
    // 1.
    const size_t first = index_->select1(key_node);
    const size_t next = index_->select1(key_node + 1);
    *start = static_cast<uint32_t>(first - key_node);
    *count = static_cast<uint32_t>(next - first - 1);
    return true;
  }
  MemoryChunk word;
  // In the plain layout the trie stores one 32-bit word per key node, with start and count packed
  // together. It is copied out because the bytes need not be aligned.
  if (!trie_->GetValue(key_node, 0, &word) || word.GetSize() < 4) return false;
  uint32_t range = 0;
  std::memcpy(&range, word.GetConstBasePointer(), 4);
  *start = dictionary_utils::ValueRangeStart(range);
  *count = dictionary_utils::ValueRangeCount(range);
  return true;
}

// Turns a key and an offset in its range into a value node. The self-value offset stands for the
// key node itself and uses no row, so start is ignored then.
bool SingleTrieStaticDictionary::ResolveValueNode(uint32_t key_node, uint32_t start,
                                                  uint32_t offset, uint32_t* value_node) const {
  if (offset == kSelfValueOffset) {
    *value_node = key_node;
    return true;
  }
  // Added in 64 bits, so a large start plus offset fails the bounds test rather than wrapping to a
  // valid row.
  const uint64_t row = uint64_t{start} + offset;
  const uint64_t rows =
      meta_data_.compact ? compact_value_nodes_.size() : uint64_t{meta_data_.key_value_count};
  // Two limits apply because Initialize does not compare the length of the decoded compact vector
  // with the row count.
  if (row >= meta_data_.key_value_count || row >= rows) {
    LX_LOG(ERROR) << "Invalid index for key-value table: "
                  << "start_index: " << start << "\toffset: " << offset;
    return false;
  }
  if (meta_data_.compact) {
    *value_node = compact_value_nodes_.at(row);
  } else {
    std::memcpy(value_node, key_value_node_chunk_.GetConstBasePointer() + row * 4, 4);
  }
  return true;
}

// Payloads are one byte per row. With 5 rows, start 2 and offset 1 read row 3, while the
// self-value offset reads the last row, 4, whatever the start; keys that are their own value thus
// share one payload.
bool SingleTrieStaticDictionary::GetPairPayload(uint32_t start, uint32_t offset,
                                                MemoryChunk* payload) const {
  const uint32_t count = meta_data_.key_value_count;
  const uint64_t row = offset == kSelfValueOffset ? uint64_t{count} - 1 : uint64_t{start} + offset;
  if (count == 0 || row >= count) return false;
  // A null payload turns the call into a plain test that the row exists.
  if (payload != nullptr) {
    if (!payload->Resize(1)) return false;
    payload->GetBasePointer()[0] = key_value_payload_chunk_.GetConstBasePointer()[row];
  }
  return true;
}

// Indexed by value node and not by pair row, so a value reached from several keys has a single
// payload.
bool SingleTrieStaticDictionary::GetNodeValuePayload(uint32_t value_node,
                                                     MemoryChunk* payload) const {
  return payload != nullptr && value_payloads_.Get(value_node, payload);
}

bool SingleTrieStaticDictionary::GetNodeFingerprint(uint32_t value_node,
                                                    uint16_t* fingerprint) const {
  return meta_data_.has_value_fingerprints && fingerprint != nullptr &&
         value_node < trie_->Size() && fingerprints_.Get(value_node, fingerprint);
}

// Bit 0 of a node's flags marks it as a value. A node beyond the end of the flag vector counts as
// unmarked.
bool SingleTrieStaticDictionary::IsValueNode(uint32_t node) const {
  return node < node_flags_.size() && (node_flags_.at(node) & 1) != 0;
}

// A value-based entry id carries no key, so it fails here although GetValue accepts it.
bool SingleTrieStaticDictionary::GetKey(uint64_t entry_id, std::string* key) const {
  if (!loaded_ || meta_data_.value_only || !dictionary_utils::IsKeyBasedEntryId(entry_id)) {
    return false;
  }
  return trie_->GetKey(dictionary_utils::EntryNodeId(entry_id), key);
}

// Common step behind GetValue, GetValuePayload and GetValueFingerprint. It reduces either kind of
// entry id to a value node; for a value-based id that is the node stored in the id, with no table
// access.
bool SingleTrieStaticDictionary::EntryValueNode(uint64_t entry_id, uint32_t* value_node) const {
  if (!loaded_) return false;
  if (!dictionary_utils::IsKeyBasedEntryId(entry_id)) {
    *value_node = dictionary_utils::EntryNodeId(entry_id);
    return true;
  }
  if (meta_data_.value_only) return false;
  const uint32_t key_node = dictionary_utils::EntryNodeId(entry_id);
  const uint32_t offset = dictionary_utils::EntryOffset(entry_id);
  uint32_t start = 0;
  uint32_t count = 0;
  // The range lookup is skipped for a self value because ResolveValueNode then ignores start,
  // which stays 0.
  if (offset != kSelfValueOffset && !GetValueRange(key_node, &start, &count)) return false;
  return ResolveValueNode(key_node, start, offset, value_node);
}

bool SingleTrieStaticDictionary::GetValue(uint64_t entry_id, std::string* value) const {
  uint32_t value_node = 0;
  return EntryValueNode(entry_id, &value_node) && trie_->GetKey(value_node, value);
}

// The payload belongs to the pair, so only a key-based id can name it. As with the value node, a
// self value needs no range lookup.
bool SingleTrieStaticDictionary::GetKeyValuePayload(uint64_t entry_id, MemoryChunk* payload) const {
  if (!loaded_ || meta_data_.value_only || !dictionary_utils::IsKeyBasedEntryId(entry_id)) {
    return false;
  }
  const uint32_t offset = dictionary_utils::EntryOffset(entry_id);
  uint32_t start = 0;
  uint32_t count = 0;
  if (offset != kSelfValueOffset &&
      !GetValueRange(dictionary_utils::EntryNodeId(entry_id), &start, &count)) {
    return false;
  }
  return GetPairPayload(start, offset, payload);
}

bool SingleTrieStaticDictionary::GetValuePayload(uint64_t entry_id, MemoryChunk* payload) const {
  uint32_t value_node = 0;
  return EntryValueNode(entry_id, &value_node) && GetNodeValuePayload(value_node, payload);
}

bool SingleTrieStaticDictionary::GetValueFingerprint(uint64_t entry_id,
                                                     uint16_t* fingerprint) const {
  uint32_t value_node = 0;
  return EntryValueNode(entry_id, &value_node) && GetNodeFingerprint(value_node, fingerprint);
}

// Each call allocates a new object that the caller must delete before the dictionary goes away.
keyboard::decoder::LexiconInterface* SingleTrieStaticDictionary::GetTraversableLexiconInterface(
    const std::string* /*name*/) const {
  return loaded_ ? new TraversableLexiconImpl(this) : nullptr;
}

// The string is the name the class is registered under, so code that asks for the model by name
// depends on its exact spelling.
LX_REGISTER_DATA_MODEL(SingleTrieStaticDictionary, "SingleTrieStaticDictionary")

}  // namespace z18a_vuvir::engine::hmm
