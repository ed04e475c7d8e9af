// The common face of the input engine's key/value dictionaries (static, editable and user
// dictionaries): a key (an input-side reading) maps to one or more values (output-side
// words), with a payload per key/value pair, a payload and an optional 16-bit fingerprint
// per value, all reachable by a 64-bit entry id.
//
// Entry id: bit 47 set for a key-based id (from a key iterator), bits 32-40 the value's
// offset in its key's value range (511: the key node is its own value), bits 0-31 the key
// node id; value-based ids carry the value node id in bits 0-31 (and, in the editable
// dictionaries, an index of the value's own range in bits 32-40).
//
// Value-range word: where a trie stores the values of a key node, one u32 of the start
// index in the key/value table shifted left by 9 and the number of values (at most 511)
// in the low 9 bits.
//
// A loaded dictionary is not changed by lookups and may be read through several iterators
// at once on one thread; iterators are the caller's, released with Destroy, and must not
// outlive their dictionary.
#ifndef LEXORA_I18N_INPUT_ENGINE_HMM_PUBLIC_DICTIONARY_INTERFACE_H_
#define LEXORA_I18N_INPUT_ENGINE_HMM_PUBLIC_DICTIONARY_INTERFACE_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "i18n/input/engine/hmm/internal/storage/data_model_interface.h"
#include "i18n/input/engine/hmm/internal/storage/dictionary_property.pb.h"
#include "i18n/input/engine/hmm/internal/storage/trie_interface.h"
#include "i18n/input/engine/hmm/lib/lattice/edge_stub.h"
#include "i18n/input/engine/hmm/public/data_version_header.h"
#include "i18n/input/engine/lib/memory_chunk.h"
#include "i18n/input/engine/lib/storage_persister.h"

namespace keyboard::decoder {

// A node of a lexicon view: the character at the node and a handle the view defines.
struct LexiconNode {
  int32_t code = 0;
  uint64_t node = 0;
};

// A dictionary seen as a character trie by the keyboard decoder.
class LexiconInterface {
 public:
  virtual ~LexiconInterface() = default;
  virtual LexiconNode GetRootNode() const = 0;
  // The characters from the root to the node.
  virtual std::string GetKey(const LexiconNode& node) const = 0;
  virtual void GetChildren(const LexiconNode& node, std::vector<LexiconNode>* children) const = 0;
  // False when no term ends at the node.
  virtual bool TermLogProb(const LexiconNode& node, float* log_prob) const = 0;
  virtual bool PrefixLogProb(const LexiconNode& node, float* log_prob) const = 0;
  virtual bool IsEndOfTerm(const LexiconNode& node) const {
    float log_prob = 0;
    return TermLogProb(node, &log_prob);
  }
  virtual bool HasPrefixProbabilities() const = 0;
  virtual bool EncodesCodepoints() const = 0;
};

}  // namespace keyboard::decoder

namespace z18a_vuvir::engine::hmm {

class LatticeBestPathFromStartRecorder;

// The breadth-first options of the token dictionaries, copied as one 16-bit unit into the
// trie's options.
struct DictionaryIteratorOptions {
  uint8_t accept_empty_input = 1;
  uint8_t accept_duplicate_input = 0;

  // One process-wide value: empty input accepted, duplicate input not.
  static const DictionaryIteratorOptions& Defaults();
};

class DictionaryInterface : public DataModelInterface {
 public:
  using LookupType = ::z18a_vuvir::engine::hmm::LookupType;
  using BFSIteratorInput = ::z18a_vuvir::engine::hmm::BFSIteratorInput;

  // Key or value iterator over one lookup. A value iterator has no key: GetKey and
  // GetKeyValuePayload answer false.
  class Iterator {
   public:
    // Appends a query segment; false when nothing matches the longer query.
    virtual bool Push(std::string_view segment) = 0;
    virtual bool Pop() = 0;
    virtual int GetNumQuerySegments() const = 0;
    virtual bool GetKey(std::string* key) const = 0;
    virtual bool GetValue(std::string* value) const = 0;
    virtual bool GetKeyValuePayload(MemoryChunk* payload) const = 0;
    virtual bool GetValuePayload(MemoryChunk* payload) const = 0;
    virtual bool GetEntryId(uint64_t* entry_id) const = 0;
    virtual bool GetValueFingerprint(uint16_t* fingerprint) const = 0;
    virtual bool Done() const = 0;
    virtual void Next() = 0;
    // Forgets every pushed segment.
    virtual void Reset() = 0;
    virtual void Destroy() { delete this; }
    virtual ~Iterator() = default;
  };

  // Breadth-first walk along input edges: add the edges that end at a vertex, prepare
  // that vertex, read entries until Done; ResetFrom(v) forgets v and what follows.
  class BFSIterator {
   public:
    virtual void Add(const BFSIteratorInput& input) = 0;
    virtual void PrepareEntries(int vertex) = 0;
    virtual void ResetFrom(int vertex) = 0;
    virtual bool GetStatusId(uint32_t* status_id) const = 0;
    virtual bool GetReversedLatticeEdgePath(uint32_t status_id,
                                            std::vector<lib::lattice::EdgeStub>* path) const = 0;
    virtual bool GetPathRange(uint32_t status_id, lib::lattice::Range* range) const = 0;
    virtual bool GetPathWeight(uint32_t status_id, float* weight) const = 0;
    virtual bool GetKey(std::string* key) const = 0;
    virtual bool GetValue(std::string* value) const = 0;
    virtual bool GetKeyValuePayload(MemoryChunk* payload) const = 0;
    virtual bool GetValuePayload(MemoryChunk* payload) const = 0;
    virtual bool GetEntryId(uint64_t* entry_id) const = 0;
    virtual bool GetValueFingerprint(uint16_t* fingerprint) const = 0;
    // A second entry id of the entry's value, which the dictionary's GetValue reads with
    // less work than GetEntryId's (a key's entry id reaches its value through the key's
    // range again, which the iterator has already walked); false when there is none.
    virtual bool GetValueEntryId(uint64_t* /*entry_id*/) const { return false; }
    virtual float GetRankingScore() const { return 0.0f; }
    virtual bool IsKeyExactMatch() const = 0;
    virtual void Next() = 0;
    virtual bool Done() const = 0;
    virtual void SetPruner(BFSPrunerInterface* pruner) = 0;
    virtual void Destroy() { delete this; }
    virtual ~BFSIterator() = default;
  };

  // Edits of an editable dictionary.
  class Editor {
   public:
    virtual bool Add(std::string_view key, std::string_view value,
                     const MemoryChunk& key_value_payload, const MemoryChunk& value_payload) = 0;
    virtual bool Update(std::string_view key, std::string_view value,
                        const MemoryChunk& key_value_payload,
                        const MemoryChunk& value_payload) = 0;
    virtual bool UpdateKeyValuePayload(std::string_view key, std::string_view value,
                                       const MemoryChunk& key_value_payload) = 0;
    virtual bool Remove(std::string_view key, std::string_view value) = 0;
    virtual void Destroy() { delete this; }
    virtual ~Editor() = default;
  };

  // Added to a key entry's ranking score: (key/value payload, value payload) → score.
  using ScoreCallback = std::function<float(const MemoryChunk&, const MemoryChunk&)>;

  struct BFSIteratorOptions {
    uint8_t accept_empty_input = 1;      // empty-text edges may extend a path
    uint8_t accept_duplicate_input = 0;  // an edge repeating the consumed text may
    int32_t prefix_min_input_units = 0;  // input units before prefix entries are reported
    LookupType lookup_type = EXACT_MATCH;  // EXACT_MATCH or PREFIX_MATCH
    uint8_t restart_guard = 0;  // no path starts past vertex 0 at an edge marked restart
    int32_t trie_window[2] = {-1, 0};  // the byte that stands for any byte; the lowest it may
    uint32_t trie_limit = 255;         // the highest byte a wildcard stands for
    float non_exact_penalty = 0;       // added to entries that are not exact matches
    LatticeBestPathFromStartRecorder* best_path_recorder = nullptr;  // not owned, optional
    ScoreCallback score_callback;
    BFSPathArbiterInterface* trie_filter = nullptr;  // not owned, optional
    int32_t multi_edge_entry_limit = 0;  // above 0: entries through several edges capped
    int32_t generation_limit = 0;        // not read by the static dictionaries
  };

  virtual bool Persist(StoragePersisterInterface* persister) const = 0;
  virtual size_t GetSerializedSizeInBytes() const = 0;
  // Default: logged as unsupported, size 0.
  virtual size_t GetSerializedSizeInBytes(const DataVersionHeader& header) const;
  virtual uint32_t Size() const = 0;
  virtual uint32_t GetSupportedTokenCategory() const = 0;
  virtual bool ValuesAreFullWords() const { return true; }
  virtual Iterator* GetKeyIterator(LookupType type) const = 0;
  virtual Iterator* GetValueIterator(LookupType type) const = 0;
  virtual BFSIterator* GetBFSKeyIterator(const BFSIteratorOptions& options) const = 0;
  virtual BFSIterator* GetBFSValueIterator(const BFSIteratorOptions& /*options*/) const {
    return nullptr;
  }
  virtual bool GetKey(uint64_t entry_id, std::string* key) const = 0;
  virtual bool GetValue(uint64_t entry_id, std::string* value) const = 0;
  virtual bool GetKeyValuePayload(uint64_t entry_id, MemoryChunk* payload) const = 0;
  virtual bool GetValuePayload(uint64_t entry_id, MemoryChunk* payload) const = 0;
  virtual bool GetValueFingerprint(uint64_t entry_id, uint16_t* fingerprint) const = 0;
  // Null for read-only dictionaries.
  virtual Editor* Edit() const = 0;
  // The serialised DictionaryPropertyProto; false without a property block.
  virtual bool GetPropertyPayload(MemoryChunk* /*payload*/) const { return false; }
  virtual keyboard::decoder::LexiconInterface* GetTraversableLexiconInterface(
      const std::string* /*name*/) const {
    return nullptr;
  }
};

namespace dictionary_utils {

inline constexpr int kNumValuesPerKeyBits = 9;
inline constexpr uint32_t kMaxValuesPerKey = (1u << kNumValuesPerKeyBits) - 1;  // 511
inline constexpr uint32_t kMaxKeyValueEntries = (1u << (32 - kNumValuesPerKeyBits)) - 1;

inline constexpr uint32_t ValueRangeWord(uint32_t start, uint32_t count) {
  return (start << kNumValuesPerKeyBits) | (count & kMaxValuesPerKey);
}
inline constexpr uint32_t ValueRangeStart(uint32_t word) { return word >> kNumValuesPerKeyBits; }
inline constexpr uint32_t ValueRangeCount(uint32_t word) { return word & kMaxValuesPerKey; }

inline constexpr uint64_t kKeyBasedEntryIdBit = uint64_t{1} << 47;
inline constexpr int kEntryOffsetShift = 32;
inline constexpr uint32_t kSelfValueOffset = kMaxValuesPerKey;  // the key node is its value

inline constexpr uint64_t KeyBasedEntryId(uint32_t key_node, uint32_t offset) {
  return kKeyBasedEntryIdBit | (uint64_t{offset & kMaxValuesPerKey} << kEntryOffsetShift) |
         key_node;
}
inline constexpr uint64_t ValueBasedEntryId(uint32_t value_node, uint32_t range_index = 0) {
  return (uint64_t{range_index & kMaxValuesPerKey} << kEntryOffsetShift) | value_node;
}
inline constexpr bool IsKeyBasedEntryId(uint64_t entry_id) {
  return (entry_id & kKeyBasedEntryIdBit) != 0;
}
inline constexpr uint32_t EntryNodeId(uint64_t entry_id) {
  return static_cast<uint32_t>(entry_id);
}
inline constexpr uint32_t EntryOffset(uint64_t entry_id) {
  return static_cast<uint32_t>(entry_id >> kEntryOffsetShift) & kMaxValuesPerKey;
}

// The trie's key iterator for the lookup type; null for a type above 2 (the trie is then
// not asked) or a null trie.
TrieInterface::Iterator* GetTrieIterator(const TrieInterface* trie, LookupType type);

// The whole chunk parsed as the message; the parse result.
bool ParseDictionaryPropertyFromMemoryChunk(const MemoryChunk& chunk,
                                            internal::proto::DictionaryPropertyProto* property);
// The chunk resized to the message and filled with it; on failure zero-filled and false.
bool SerializeDictionaryPropertyToMemoryChunk(
    const internal::proto::DictionaryPropertyProto& property, MemoryChunk* chunk);

}  // namespace dictionary_utils

}  // namespace z18a_vuvir::engine::hmm

#endif  // LEXORA_I18N_INPUT_ENGINE_HMM_PUBLIC_DICTIONARY_INTERFACE_H_
