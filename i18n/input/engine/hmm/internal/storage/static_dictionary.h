// The two-trie read-only dictionary: a key trie holds the keys, a value trie the values
// with their value payloads, and a key/value table joins them (the value node and a
// payload byte per pair). Optional fingerprint table: one u16 per value-trie node.
//
// A key node's rows: the key trie's 4-byte range word, or, when compact, the exception
// lists E (key nodes with more than one value, then the number of key nodes) and S (their
// first rows, then the number of pairs): a node below E[0] owns row a; otherwise with b
// the first index where E[b] >= a, a node equal to E[b] owns S[b] ..
// S[b + 1] - (E[b + 1] - a), any other owns row a + S[b] - E[b].
//
// Blob, sections 8-aligned: metadata (key and value trie type names as u32 length and
// bytes, unpadded; u32 key/value count; u32 token category; five flags: fingerprints,
// compact, value only, reserved, values are full words), then unless value only: key
// trie, u64 node chunk length, node chunk (u32 per pair, or a FlatVector<32> when
// compact), payload chunk (count bytes), and when compact E and S as FlatVector<32>;
// value trie; fingerprint table when flagged. Read in place.
#ifndef LEXORA_I18N_INPUT_ENGINE_HMM_INTERNAL_STORAGE_STATIC_DICTIONARY_H_
#define LEXORA_I18N_INPUT_ENGINE_HMM_INTERNAL_STORAGE_STATIC_DICTIONARY_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "absl/status/statusor.h"
#include "i18n/input/engine/hmm/internal/storage/flat_vector.h"
#include "i18n/input/engine/hmm/internal/storage/static_dictionary_iterators.h"
#include "i18n/input/engine/hmm/internal/storage/trie_interface.h"
#include "i18n/input/engine/hmm/public/dictionary_interface.h"
#include "i18n/input/engine/lib/memory_chunk.h"

namespace z18a_vuvir::engine::hmm {

class StaticDictionary : public DictionaryInterface {
 public:
  struct MetaData {
    std::string key_trie_type;
    std::string value_trie_type;
    uint32_t key_value_count = 0;
    uint32_t token_category = 0;
    uint8_t has_fingerprints = 0;
    uint8_t compact = 0;
    uint8_t value_only = 0;
    uint8_t reserved_flag = 1;
    uint8_t values_are_full_words = 1;

    bool Load(const MemoryChunk& chunk, size_t* cursor);
    bool Persist(StoragePersisterInterface* persister) const;
    size_t GetSerializedSizeInBytes() const;
  };

  // The compact table index: exception key nodes and their first rows, each list ending
  // in its sentinel.
  struct KeyValueTableIndex {
    FlatVector<32> exceptions;
    FlatVector<32> starts;
  };

  StaticDictionary();
  // From built parts, loaded at once; false from loaded() when they do not fit.
  StaticDictionary(const MetaData& meta_data, std::unique_ptr<TrieInterface> key_trie,
                   std::unique_ptr<TrieInterface> value_trie, MemoryChunk key_value_node_chunk,
                   MemoryChunk key_value_payload_chunk, MemoryChunk fingerprint_chunk,
                   std::unique_ptr<KeyValueTableIndex> index);
  ~StaticDictionary() override;

  absl::StatusOr<size_t> LoadFromMemoryChunk(const MemoryChunk& chunk,
                                             const std::string& load_option) override;
  bool Persist(StoragePersisterInterface* persister) const override;
  size_t GetSerializedSizeInBytes() const override;
  using DictionaryInterface::GetSerializedSizeInBytes;
  uint32_t Size() const override { return loaded_ ? meta_data_.key_value_count : 0; }
  uint32_t GetSupportedTokenCategory() const override {
    return loaded_ ? meta_data_.token_category : 0;
  }
  bool ValuesAreFullWords() const override {
    return !loaded_ || meta_data_.values_are_full_words != 0;
  }
  Iterator* GetKeyIterator(LookupType type) const override;
  Iterator* GetValueIterator(LookupType type) const override;
  BFSIterator* GetBFSKeyIterator(const BFSIteratorOptions& options) const override;
  BFSIterator* GetBFSValueIterator(const BFSIteratorOptions& options) const override;
  bool GetKey(uint64_t entry_id, std::string* key) const override;
  bool GetValue(uint64_t entry_id, std::string* value) const override;
  bool GetKeyValuePayload(uint64_t entry_id, MemoryChunk* payload) const override;
  bool GetValuePayload(uint64_t entry_id, MemoryChunk* payload) const override;
  bool GetValueFingerprint(uint64_t entry_id, uint16_t* fingerprint) const override;
  Editor* Edit() const override { return nullptr; }

  bool loaded() const { return loaded_; }
  const MetaData& meta_data() const { return meta_data_; }

  // Hooks of the shared iterators.
  bool GetValueRange(uint32_t key_node, uint32_t* start, uint32_t* count) const;
  bool AcceptsRange(uint32_t start, uint32_t count) const {
    return count > 0 && uint64_t{start} + count <= meta_data_.key_value_count;
  }
  bool ResolveValueNode(uint32_t key_node, uint32_t start, uint32_t offset,
                        uint32_t* value_node) const;
  bool GetPairPayload(uint32_t start, uint32_t offset, MemoryChunk* payload) const;
  bool GetNodeValuePayload(uint32_t value_node, MemoryChunk* payload) const;
  bool GetNodeFingerprint(uint32_t value_node, uint16_t* fingerprint) const;
  bool GetValueString(uint32_t value_node, std::string* value) const {
    return value_trie_->GetKey(value_node, value);
  }
  bool IsValueNode(uint32_t /*node*/) const { return true; }
  static constexpr bool kLimitsMultiEdgeEntries = false;

 private:
  struct Sections {
    MetaData meta_data;
    std::unique_ptr<TrieInterface> key_trie;
    std::unique_ptr<TrieInterface> value_trie;
    MemoryChunk key_value_node_chunk;
    MemoryChunk key_value_payload_chunk;
    MemoryChunk fingerprint_chunk;
    std::unique_ptr<KeyValueTableIndex> index;
  };
  // Checks and takes the sections; false leaves the state unchanged.
  bool Adopt(Sections sections);
  bool EntryValueNode(uint64_t entry_id, uint32_t* value_node) const;

  bool loaded_ = false;
  MetaData meta_data_;
  std::unique_ptr<TrieInterface> key_trie_;
  std::unique_ptr<TrieInterface> value_trie_;
  MemoryChunk key_value_node_chunk_;
  FlatVector<32> compact_value_nodes_;
  MemoryChunk key_value_payload_chunk_;
  MemoryChunk fingerprint_chunk_;
  std::unique_ptr<KeyValueTableIndex> index_;
};

}  // namespace z18a_vuvir::engine::hmm

#endif  // LEXORA_I18N_INPUT_ENGINE_HMM_INTERNAL_STORAGE_STATIC_DICTIONARY_H_
