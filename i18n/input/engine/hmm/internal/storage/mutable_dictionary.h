// The two-trie editable dictionary, registered as "MutableDictionary". Every key is a key
// of the key trie and every value one of the value trie; a node's trie value starts with
// a range word (bits 9-31 the start of its range in its side's range table, bits 0-8 its
// pair count, at most 511), then with fingerprints the string's 16-bit CRC, and in the
// value trie the value payload. A key's range lists key-value phrases (the value's node,
// then the key-value payload); a value's range lists value-key phrases (the key's node).
// Pairs keep the order they were added in; removed pairs' phrases stay unreferenced.
//
// Blob (8-aligned sections): metadata (a u32-length message; before version 3 a 24-byte
// record of six u32 words), key trie and value trie (name-headed), the key-value and
// value-key range tables, the key-value and value-key phrase tables (name-headed).
// Persist always writes the message form.
//
// Used from one thread at a time; editors and iterators must not outlive it.
#ifndef LEXORA_I18N_INPUT_ENGINE_HMM_INTERNAL_STORAGE_MUTABLE_DICTIONARY_H_
#define LEXORA_I18N_INPUT_ENGINE_HMM_INTERNAL_STORAGE_MUTABLE_DICTIONARY_H_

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

class MutableDictionary : public MutableDictionaryInterface {
 public:
  using MetaData = proto::MutableDictionaryMetaData;
  // The header a load without one assumes: version 3.1, checksum 0.
  static DataVersionHeader DefaultHeader();

  MutableDictionary();
  // Takes the parts and is loaded.
  MutableDictionary(const MetaData& meta_data, std::unique_ptr<TrieInterface> key_trie,
                    std::unique_ptr<TrieInterface> value_trie,
                    std::unique_ptr<RangeTable> key_value_ranges,
                    std::unique_ptr<RangeTable> value_key_ranges,
                    std::unique_ptr<PhraseTableInterface> key_value_phrases,
                    std::unique_ptr<PhraseTableInterface> value_key_phrases);
  ~MutableDictionary() override;

  // DataModelInterface.
  absl::StatusOr<size_t> LoadFromMemoryChunk(const MemoryChunk& chunk,
                                             const std::string& name) override;

  // MutableDictionaryInterface.
  size_t Load(const MemoryChunk& chunk, const DataVersionHeader& header) override;
  int GetBytesPerKeyValuePayload() const override {
    return loaded_ ? meta_data_.key_value_payload_size() : 0;
  }
  size_t GetCorrespondingSize(uint64_t entry_id) const override;
  bool GetKeyValuePayloadByString(std::string_view key, std::string_view value,
                                  MemoryChunk* payload) const override;

  // DictionaryInterface.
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
  bool GetValuePayload(uint64_t entry_id, MemoryChunk* payload) const override;
  bool GetValueFingerprint(uint64_t entry_id, uint16_t* fingerprint) const override;
  Editor* Edit() const override;
  keyboard::decoder::LexiconInterface* GetTraversableLexiconInterface(
      const std::string* config) const override;

  const MetaData& meta_data() const { return meta_data_; }

 private:
  class EditorImpl;
  // The pairs of the key or value trie entries a trie iterator stands on, for the iterator
  // shells of mutable_dictionary_utils.h.
  template <typename TrieIterator, bool kKeySide>
  class PairWalker;
  class TraversableLexiconImpl;

  absl::StatusOr<size_t> InternalLoad(const MemoryChunk& chunk, const DataVersionHeader& header);
  // The first word of the phrase at range index `index` of a node with range `word`.
  static bool PhraseWordAt(const RangeTable& ranges, const PhraseTableInterface& phrases,
                           uint32_t word, uint32_t index, uint32_t* phrase_word,
                           uint32_t* phrase_id = nullptr);
  // The index, in the range of `word`, of the phrase whose first word is `target`; -1.
  static int FindInRange(const RangeTable& ranges, const PhraseTableInterface& phrases,
                         uint32_t word, uint32_t target);
  // The value node and the key node of the pair an id names.
  bool NodesOf(uint64_t entry_id, uint32_t* key_node, uint32_t* value_node) const;
  // The key-value payload of a pair (after the phrase's first word).
  bool PairPayload(uint32_t key_node, uint32_t value_node, MemoryChunk* payload) const;
  bool ValueTrieValue(uint32_t value_node, MemoryChunk* value) const;
  size_t ValuePayloadOffset() const { return meta_data_.has_value_fingerprint() ? 6 : 4; }

  bool loaded_ = false;
  MetaData meta_data_;
  std::unique_ptr<TrieInterface> key_trie_;
  std::unique_ptr<TrieInterface> value_trie_;
  std::unique_ptr<RangeTable> key_value_ranges_;
  std::unique_ptr<RangeTable> value_key_ranges_;
  std::unique_ptr<PhraseTableInterface> key_value_phrases_;
  std::unique_ptr<PhraseTableInterface> value_key_phrases_;
};

}  // namespace z18a_vuvir::engine::hmm

#endif  // LEXORA_I18N_INPUT_ENGINE_HMM_INTERNAL_STORAGE_MUTABLE_DICTIONARY_H_
