// The one-trie editable dictionary, registered as "SingleTrieMutableDictionary": keys and
// values are strings of one trie, and one phrase per pair (key node u32, value node u32,
// key-value payload) is an element of both the key's and the value's range, so a node's
// range mixes the pairs it is key of with those it is value of. No value payloads.
//
// With a payload encoder set, every range is kept sorted by the count the encoder reads
// from each pair's payload, largest first; without one pairs keep the order they were
// added in. A breadth-first key iterator opened with a score callback merges the pairs of
// all matched keys by ranking score.
//
// Blob (8-aligned sections): metadata (as the two-trie dictionary's), the trie
// (name-headed), the range table, the phrase table (name-headed).
//
// Used from one thread at a time; editors and iterators must not outlive it.
#ifndef LEXORA_I18N_INPUT_ENGINE_HMM_INTERNAL_STORAGE_SINGLE_TRIE_MUTABLE_DICTIONARY_H_
#define LEXORA_I18N_INPUT_ENGINE_HMM_INTERNAL_STORAGE_SINGLE_TRIE_MUTABLE_DICTIONARY_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "absl/status/statusor.h"
#include "i18n/input/engine/hmm/internal/storage/mutable_dictionary_interface.h"
#include "i18n/input/engine/hmm/internal/storage/mutable_dictionary_metadata.pb.h"
#include "i18n/input/engine/hmm/internal/storage/phrase_table.h"
#include "i18n/input/engine/hmm/internal/storage/range_table.h"
#include "i18n/input/engine/hmm/internal/storage/trie_interface.h"

namespace z18a_vuvir::engine::hmm {

class SingleTrieMutableDictionary : public MutableDictionaryInterface {
 public:
  using MetaData = proto::MutableDictionaryMetaData;

  SingleTrieMutableDictionary();
  // Takes the parts and is loaded.
  SingleTrieMutableDictionary(const MetaData& meta_data, std::unique_ptr<TrieInterface> trie,
                              std::unique_ptr<RangeTable> ranges,
                              std::unique_ptr<PhraseTableInterface> phrases);
  ~SingleTrieMutableDictionary() override;

  // A failed load is a failure status.
  absl::StatusOr<size_t> LoadFromMemoryChunk(const MemoryChunk& chunk,
                                             const std::string& name) override;
  size_t Load(const MemoryChunk& chunk, const DataVersionHeader& header) override;
  int GetBytesPerKeyValuePayload() const override {
    return loaded_ ? meta_data_.key_value_payload_size() : 0;
  }
  size_t GetCorrespondingSize(uint64_t entry_id) const override;
  bool GetKeyValuePayloadByString(std::string_view key, std::string_view value,
                                  MemoryChunk* payload) const override;
  // Not owned; must outlive the dictionary and its editors.
  void SetPayloadEncoder(const PayloadEncoderInterface* encoder) override { encoder_ = encoder; }

  bool Persist(StoragePersisterInterface* persister) const override;
  size_t GetSerializedSizeInBytes() const override;
  size_t GetSerializedSizeInBytes(const DataVersionHeader& header) const override;
  uint32_t Size() const override {
    return loaded_ ? static_cast<uint32_t>(meta_data_.entry_count()) : 0;
  }
  uint32_t GetSupportedTokenCategory() const override {
    return loaded_ ? static_cast<uint32_t>(meta_data_.token_category()) : 0;
  }
  Iterator* GetKeyIterator(LookupType type) const override;
  Iterator* GetValueIterator(LookupType type) const override;
  BFSIterator* GetBFSKeyIterator(const BFSIteratorOptions& options) const override;
  bool GetKey(uint64_t entry_id, std::string* key) const override;
  bool GetValue(uint64_t entry_id, std::string* value) const override;
  bool GetKeyValuePayload(uint64_t entry_id, MemoryChunk* payload) const override;
  bool GetValuePayload(uint64_t /*entry_id*/, MemoryChunk* /*payload*/) const override {
    return false;
  }
  bool GetValueFingerprint(uint64_t entry_id, uint16_t* fingerprint) const override;
  Editor* Edit() const override;

  const MetaData& meta_data() const { return meta_data_; }

 private:
  class EditorImpl;
  template <typename TrieIterator, bool kKeySide>
  class PairWalker;
  class BFSKeyMergeSortIterator;

  absl::StatusOr<size_t> InternalLoad(const MemoryChunk& chunk, const DataVersionHeader& header);
  // The phrase at range index `index` of a node with range word `word`; at least 8 bytes.
  bool PhraseAt(uint32_t word, uint32_t index, const uint8_t** phrase, size_t* size,
                uint32_t* phrase_id = nullptr) const;
  // The range index of the phrase (key, value) in the range of `word`; -1 when none.
  int FindPair(uint32_t word, uint32_t key_node, uint32_t value_node) const;
  bool ValueFingerprintOf(uint32_t value_node, uint16_t* fingerprint) const;
  // Orders the range by the encoder's count, largest first; nothing without an encoder.
  void SortRange(uint32_t word) const;

  bool loaded_ = false;
  MetaData meta_data_;
  std::unique_ptr<TrieInterface> trie_;
  std::unique_ptr<RangeTable> ranges_;
  std::unique_ptr<PhraseTableInterface> phrases_;
  const PayloadEncoderInterface* encoder_ = nullptr;
};

}  // namespace z18a_vuvir::engine::hmm

#endif  // LEXORA_I18N_INPUT_ENGINE_HMM_INTERNAL_STORAGE_SINGLE_TRIE_MUTABLE_DICTIONARY_H_
