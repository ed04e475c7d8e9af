// A token dictionary without a token table: every character of a set of code point ranges
// is its own token, its id made from the code point; a string of several characters gets
// a fresh multi-character id. Encoded strings are plain UTF-8. Registered as
// "DirectTokenDictionary"; depth-first and breadth-first iterators.
//
// File: the 16-byte metadata record, the range starts and the range lengths (FlatVector<32>
// each), every section padded to 8. A load refuses range tables that are empty or differ
// in length.
#ifndef LEXORA_I18N_INPUT_ENGINE_HMM_INTERNAL_STORAGE_DIRECT_TOKEN_DICTIONARY_H_
#define LEXORA_I18N_INPUT_ENGINE_HMM_INTERNAL_STORAGE_DIRECT_TOKEN_DICTIONARY_H_

#include <atomic>
#include <string>

#include "i18n/input/engine/hmm/internal/storage/flat_vector.h"
#include "i18n/input/engine/hmm/internal/storage/token_dictionary_interface.h"

namespace z18a_vuvir::engine::hmm {

class DirectTokenDictionary : public TokenDictionaryInterface {
 public:
  using MetaData = CodepointDictionaryMetaData;

  DirectTokenDictionary() = default;
  // Loaded when the tables are non-empty and of one length.
  DirectTokenDictionary(const MetaData& meta_data, FlatVector<32> range_starts,
                        FlatVector<32> range_lengths);

  absl::StatusOr<size_t> LoadFromMemoryChunk(const MemoryChunk& chunk,
                                             const std::string& load_option) override;
  std::string GetClassName() const override { return "DirectTokenDictionary"; }
  bool Persist(StoragePersisterInterface* persister) const override;
  size_t GetSerializedSizeInBytes() const override;
  int GetCategory() const override { return loaded_ ? meta_data_.category : kUnloadedCategory; }
  int GetLanguage() const override {
    return loaded_ ? meta_data_.language : TokenValue::kUnknownLanguage;
  }
  TokenDictionaryIterator* GetIterator() const override;
  TokenDictionaryBFSIterator* GetBFSIterator() const override;
  TokenDictionaryBFSIterator* GetBFSIterator(
      const DictionaryIteratorOptions& options) const override;
  bool UpdateEncodedString(TokenValue* value) const override;
  bool GetToken(const TokenValue& value, std::string* token) const override;
  bool GetTokenStringsFromEncodedString(int unused, std::string_view encoded, int* position,
                                        std::vector<std::string>* tokens,
                                        std::vector<int>* language_ids) const override;
  bool IsTokenStringReversed() const override { return meta_data_.reversed != 0; }

  bool IsValidCodepoint(char32_t code_point) const;
  bool IsValidString(std::string_view text) const;
  // The id of a source text (every character in the ranges) or a target text; texts of
  // several characters get a new id on every call.
  bool GetTokenIdByString(std::string_view text, bool is_target, uint64_t* token_id) const;
  const MetaData& meta_data() const { return meta_data_; }

 private:
  class Iterator;
  class BFSIterator;

  bool loaded_ = false;
  MetaData meta_data_;
  FlatVector<32> range_starts_;
  FlatVector<32> range_lengths_;
  mutable std::atomic<uint32_t> counter_{0};
};

}  // namespace z18a_vuvir::engine::hmm

#endif  // LEXORA_I18N_INPUT_ENGINE_HMM_INTERNAL_STORAGE_DIRECT_TOKEN_DICTIONARY_H_
