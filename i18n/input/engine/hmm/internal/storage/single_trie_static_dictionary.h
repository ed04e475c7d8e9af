// The read-only dictionary that keeps keys and values in one trie, the data trie: every
// key and every value is a key of it. Beside the trie: the key/value table (the value node
// of each pair), one payload byte per pair, a node flag per trie node (bit 0: a value),
// an optional 16-bit fingerprint and a fixed-size payload per value.
//
// A key node's values are the table rows [start, start + count): the trie's 4-byte value
// word of the node (count in the low 9 bits), or, in a compact dictionary, the index bit
// vector (per node a 1 bit and one 0 bit per pair, then a final 1 bit). Count 0 marks a
// key that is its own only value: offset 511, value node = key node, payload the byte at
// the last table row.
//
// Blob, each section 8-aligned and zero-padded ("chunk": u64 length, bytes, padding):
//   metadata     u32 length, trie type name, pad; u32 key/value count, u32 token
//                category, five flag bytes (fingerprints, compact, value only, reserved,
//                values are full words), pad
//   unless value only: key/value node chunk (u32 per pair, or a FlatVector<32> when
//                compact), key/value payload chunk, and when compact the index bit vector
//   data trie    its own image, no type-name header
//   node flag chunk (FlatVector<32>), fingerprint chunk when flagged
//                (SparseVector<uint16_t>), value payload chunk (SparseVector<MemoryChunk>)
// The loaded blob is read in place.
#ifndef LEXORA_I18N_INPUT_ENGINE_HMM_INTERNAL_STORAGE_SINGLE_TRIE_STATIC_DICTIONARY_H_
#define LEXORA_I18N_INPUT_ENGINE_HMM_INTERNAL_STORAGE_SINGLE_TRIE_STATIC_DICTIONARY_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "absl/status/statusor.h"
#include "i18n/input/engine/hmm/internal/storage/bit_vector.h"
#include "i18n/input/engine/hmm/internal/storage/flat_vector.h"
#include "i18n/input/engine/hmm/internal/storage/static_dictionary_iterators.h"
#include "i18n/input/engine/hmm/internal/storage/trie_interface.h"
#include "i18n/input/engine/hmm/public/dictionary_interface.h"
#include "i18n/input/engine/lib/memory_chunk.h"
#include "i18n/input/engine/lib/public/sparse_vector.h"

namespace z18a_vuvir::engine::hmm {

class SingleTrieStaticDictionary : public DictionaryInterface {
 public:
  struct MetaData {
    std::string trie_type;
    uint32_t key_value_count = 0;
    uint32_t token_category = 0;
    uint8_t has_value_fingerprints = 0;
    uint8_t compact = 0;
    uint8_t value_only = 0;
    uint8_t reserved_flag = 1;
    uint8_t values_are_full_words = 1;

    // Reads at the cursor, moving it past the padded section; false leaves it.
    bool Load(const MemoryChunk& chunk, size_t* cursor);
    bool Persist(StoragePersisterInterface* persister) const;
    size_t GetSerializedSizeInBytes() const;
  };

  SingleTrieStaticDictionary();
  // From built parts (the builder's road): initialised as a load is, then the sizes are
  // logged at verbose level 1. `index` only in a compact dictionary.
  SingleTrieStaticDictionary(const MetaData& meta_data, std::unique_ptr<TrieInterface> trie,
                             MemoryChunk node_flag_chunk, MemoryChunk key_value_node_chunk,
                             MemoryChunk key_value_payload_chunk, MemoryChunk fingerprint_chunk,
                             MemoryChunk value_payload_chunk, std::unique_ptr<BitVector> index);
  ~SingleTrieStaticDictionary() override;

  absl::StatusOr<size_t> LoadFromMemoryChunk(const MemoryChunk& chunk,
                                             const std::string& load_option) override;
  bool Persist(StoragePersisterInterface* persister) const override;
  size_t GetSerializedSizeInBytes() const override;
  using DictionaryInterface::GetSerializedSizeInBytes;
  uint32_t Size() const override;
  uint32_t GetSupportedTokenCategory() const override;
  bool ValuesAreFullWords() const override;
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
  keyboard::decoder::LexiconInterface* GetTraversableLexiconInterface(
      const std::string* name) const override;

  bool loaded() const { return loaded_; }
  const MetaData& meta_data() const { return meta_data_; }
  const TrieInterface* trie() const { return trie_.get(); }

  // Value range of a key node; false when the node has none.
  bool GetValueRange(uint32_t key_node, uint32_t* start, uint32_t* count) const;
  // The value node of a pair (key node, offset); false for an out-of-table row (logged).
  bool ResolveValueNode(uint32_t key_node, uint32_t start, uint32_t offset,
                        uint32_t* value_node) const;
  // The pair's payload byte; offset 511 reads the last row.
  bool GetPairPayload(uint32_t start, uint32_t offset, MemoryChunk* payload) const;
  bool GetNodeValuePayload(uint32_t value_node, MemoryChunk* payload) const;
  bool GetNodeFingerprint(uint32_t value_node, uint16_t* fingerprint) const;
  bool IsValueNode(uint32_t node) const;
  // A key whose only value is itself has count 0; other ranges must lie in the table.
  bool AcceptsRange(uint32_t start, uint32_t count) const {
    return count == 0 || uint64_t{start} + count <= meta_data_.key_value_count;
  }
  bool GetValueString(uint32_t value_node, std::string* value) const {
    return trie_->GetKey(value_node, value);
  }
  static constexpr bool kLimitsMultiEdgeEntries = true;

 private:
  class TraversableLexiconImpl;

  struct Sections {
    MetaData meta_data;
    std::unique_ptr<TrieInterface> trie;
    MemoryChunk node_flag_chunk;
    MemoryChunk key_value_node_chunk;
    MemoryChunk key_value_payload_chunk;
    MemoryChunk fingerprint_chunk;
    MemoryChunk value_payload_chunk;
    std::unique_ptr<BitVector> index;
  };

  // Replaces the state with the sections and decodes them; false (logged) leaves the
  // dictionary not loaded.
  bool Initialize(Sections sections);
  // The value node an entry id names; false when it names none.
  bool EntryValueNode(uint64_t entry_id, uint32_t* value_node) const;

  bool loaded_ = false;
  MetaData meta_data_;
  std::unique_ptr<TrieInterface> trie_;
  MemoryChunk node_flag_chunk_;
  FlatVector<32> node_flags_;
  MemoryChunk key_value_node_chunk_;
  FlatVector<32> compact_value_nodes_;
  MemoryChunk key_value_payload_chunk_;
  MemoryChunk fingerprint_chunk_;
  SparseVector<uint16_t> fingerprints_;
  MemoryChunk value_payload_chunk_;
  SparseVector<MemoryChunk> value_payloads_;
  std::unique_ptr<BitVector> index_;
};

}  // namespace z18a_vuvir::engine::hmm

#endif  // LEXORA_I18N_INPUT_ENGINE_HMM_INTERNAL_STORAGE_SINGLE_TRIE_STATIC_DICTIONARY_H_
