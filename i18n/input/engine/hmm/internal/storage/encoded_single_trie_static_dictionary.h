// A single-trie static dictionary whose values are stored encoded by a token encoding
// (one byte per character of a script block); keys are stored as they are. Blob: the
// inner dictionary's blob, then at the next multiple of 8 the encoding as a name-headed
// model. Values are decoded on every read and encoded before every value lookup.
#ifndef LEXORA_I18N_INPUT_ENGINE_HMM_INTERNAL_STORAGE_ENCODED_SINGLE_TRIE_STATIC_DICTIONARY_H_
#define LEXORA_I18N_INPUT_ENGINE_HMM_INTERNAL_STORAGE_ENCODED_SINGLE_TRIE_STATIC_DICTIONARY_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "absl/status/statusor.h"
#include "i18n/input/engine/hmm/internal/storage/single_trie_static_dictionary.h"
#include "i18n/input/engine/hmm/internal/storage/token_encoding.h"
#include "i18n/input/engine/hmm/public/dictionary_interface.h"

namespace z18a_vuvir::engine::hmm {

class EncodedSingleTrieStaticDictionary : public DictionaryInterface {
 public:
  EncodedSingleTrieStaticDictionary();
  ~EncodedSingleTrieStaticDictionary() override;

  absl::StatusOr<size_t> LoadFromMemoryChunk(const MemoryChunk& chunk,
                                             const std::string& load_option) override;
  // Takes both, replacing the previous ones.
  void LoadFromDictionaryAndEncoding(std::unique_ptr<SingleTrieStaticDictionary> dictionary,
                                     std::unique_ptr<TokenEncodingInterface> encoding);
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
  Editor* Edit() const override;

  const SingleTrieStaticDictionary* dictionary() const { return dictionary_.get(); }
  const TokenEncodingInterface* encoding() const { return encoding_.get(); }

 private:
  std::unique_ptr<SingleTrieStaticDictionary> dictionary_;
  std::unique_ptr<TokenEncodingInterface> encoding_;
};

}  // namespace z18a_vuvir::engine::hmm

#endif  // LEXORA_I18N_INPUT_ENGINE_HMM_INTERNAL_STORAGE_ENCODED_SINGLE_TRIE_STATIC_DICTIONARY_H_
