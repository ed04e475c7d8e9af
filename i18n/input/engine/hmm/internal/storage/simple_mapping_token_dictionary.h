// A token dictionary that maps single source characters to token ids through a plain
// table, and a string of several characters to the sequence of their tokens under a fresh
// multi-character id. Encoded strings are varints. Registered as
// "SimpleMappingTokenDictionary"; depth-first and (source-only) breadth-first iterators.
//
// File: the 16-byte metadata record, the characters (FlatVector<32>) and their token ids
// (FlatVector<64>), every section padded to 8. Tables of different lengths fail the load.
#ifndef LEXORA_I18N_INPUT_ENGINE_HMM_INTERNAL_STORAGE_SIMPLE_MAPPING_TOKEN_DICTIONARY_H_
#define LEXORA_I18N_INPUT_ENGINE_HMM_INTERNAL_STORAGE_SIMPLE_MAPPING_TOKEN_DICTIONARY_H_

#include <atomic>
#include <string>

#include "absl/container/flat_hash_map.h"
#include "i18n/input/engine/hmm/internal/storage/flat_vector.h"
#include "i18n/input/engine/hmm/internal/storage/token_dictionary_interface.h"

namespace z18a_vuvir::engine::hmm {

class SimpleMappingTokenDictionary : public TokenDictionaryInterface {
 public:
  using MetaData = CodepointDictionaryMetaData;

  SimpleMappingTokenDictionary() = default;
  // Builds the maps; loaded when the tables are non-empty and of one length.
  SimpleMappingTokenDictionary(const MetaData& meta_data, FlatVector<32> characters,
                               FlatVector<64> token_ids);

  absl::StatusOr<size_t> LoadFromMemoryChunk(const MemoryChunk& chunk,
                                             const std::string& load_option) override;
  std::string GetClassName() const override { return "SimpleMappingTokenDictionary"; }
  bool Persist(StoragePersisterInterface* persister) const override;
  size_t GetSerializedSizeInBytes() const override;
  int GetCategory() const override { return loaded_ ? meta_data_.category : kUnloadedCategory; }
  int GetLanguage() const override {
    return loaded_ ? meta_data_.language : TokenValue::kUnknownLanguage;
  }
  TokenDictionaryIterator* GetIterator() const override;
  TokenDictionaryBFSIterator* GetBFSIterator() const override;
  bool UpdateEncodedString(TokenValue* value) const override;
  bool GetToken(const TokenValue& value, std::string* token) const override;
  bool GetTokenStringsFromEncodedString(int unused, std::string_view encoded, int* position,
                                        std::vector<std::string>* tokens,
                                        std::vector<int>* language_ids) const override;
  bool IsTokenStringReversed() const override { return meta_data_.reversed != 0; }

  // A varint value (from_encoded) or a token id, as its character.
  bool DecodeSingleCharTokenString(uint64_t value, bool from_encoded, std::string* out) const;
  bool GetTokenStringFromEncodedString(std::string_view encoded, std::string* out) const;
  // Encodes a source text into the value (id and encoded string); false for a character
  // missing from the map.
  bool EncodeSourceString(std::string_view text, TokenValue* value) const;

 private:
  class Iterator;
  class BFSIterator;

  void Initialize();
  uint64_t NewMultiCharId() const;

  bool loaded_ = false;
  MetaData meta_data_;
  FlatVector<32> characters_;
  FlatVector<64> token_ids_;
  absl::flat_hash_map<char32_t, uint64_t> character_map_;
  absl::flat_hash_map<uint64_t, std::string> token_map_;
  mutable std::atomic<uint32_t> counter_{0};
};

}  // namespace z18a_vuvir::engine::hmm

#endif  // LEXORA_I18N_INPUT_ENGINE_HMM_INTERNAL_STORAGE_SIMPLE_MAPPING_TOKEN_DICTIONARY_H_
