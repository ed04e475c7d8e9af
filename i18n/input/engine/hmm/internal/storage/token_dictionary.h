// The general token dictionary: a marisa trie of source token strings whose values are
// 8-byte token ids, and two tables that map a token code back to its source string (the
// codes ascending, and the trie key of each). Encoded strings are varints. Registered as
// "TokenDictionary" with the alias "TrieTokenDictionary"; a depth-first iterator only.
//
// File: trie, token IDs table (FlatVector<64>), token node IDs table (FlatVector<32>),
// each an aligned section; then u32 category, u32 language, u32 case_sensitive.
#ifndef LEXORA_I18N_INPUT_ENGINE_HMM_INTERNAL_STORAGE_TOKEN_DICTIONARY_H_
#define LEXORA_I18N_INPUT_ENGINE_HMM_INTERNAL_STORAGE_TOKEN_DICTIONARY_H_

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "i18n/input/engine/hmm/internal/storage/flat_vector.h"
#include "i18n/input/engine/hmm/internal/storage/marisa_trie.h"
#include "i18n/input/engine/hmm/internal/storage/token_dictionary_interface.h"

namespace z18a_vuvir::engine::hmm {

class TokenDictionary : public TokenDictionaryInterface {
 public:
  // The source string of the empty token.
  static constexpr char kEmptyToken[] = "%";

  TokenDictionary();
  // Loaded only when the trie and both tables have the same size.
  TokenDictionary(int32_t category, int32_t case_sensitive, int32_t language,
                  std::unique_ptr<MarisaTrie> trie, FlatVector<64> token_ids,
                  FlatVector<32> token_node_ids);
  ~TokenDictionary() override;

  absl::StatusOr<size_t> LoadFromMemoryChunk(const MemoryChunk& chunk,
                                             const std::string& load_option) override;
  std::string GetClassName() const override { return "TrieTokenDictionary"; }
  bool Persist(StoragePersisterInterface* persister) const override;
  size_t GetSerializedSizeInBytes() const override;
  int GetCategory() const override { return loaded_ ? category_ : kUnloadedCategory; }
  int GetLanguage() const override {
    return loaded_ ? language_ : TokenValue::kUnknownLanguage;
  }
  TokenDictionaryIterator* GetIterator() const override;
  bool UpdateEncodedString(TokenValue* value) const override;
  bool GetToken(const TokenValue& value, std::string* token) const override;
  bool GetTokenStringsFromEncodedString(int unused, std::string_view encoded, int* position,
                                        std::vector<std::string>* tokens,
                                        std::vector<int>* language_ids) const override;

  // Position of the id's code in the token IDs table, or -1.
  int GetPosByTokenId(uint64_t token_id) const;
  bool GetNodeIdByTokenId(uint64_t token_id, uint32_t* node_id) const;
  uint64_t empty_token_id() const { return empty_token_id_; }
  bool case_sensitive() const { return case_sensitive_ != 0; }
  const MarisaTrie* trie() const { return trie_.get(); }

 protected:
  // Reads the six sections into the dictionary; failures carry `name` (as "[name] ...")
  // and, for the sixth field, `last_field` ("Failed to read in the <last_field>.").
  absl::StatusOr<size_t> LoadSections(const MemoryChunk& chunk, std::string_view name,
                                      std::string_view last_field);
  // The sixth field as stored (case sensitivity here, flags in the Korean dictionary).
  int32_t last_field() const { return case_sensitive_; }
  // The depth-first iterator's hooks. The trie query for a source text: the text itself,
  // ASCII-lowered unless case sensitive. The answer views the text, or `buffer` when the
  // query differs from it: every letter a decoder tries passes here, and a string made for
  // each was a fifth of the push.
  virtual std::string_view SourceQuery(std::string_view text, std::string* buffer) const;
  // The encoded string of a source token's value, its trie entry the iterator's current.
  virtual bool EncodeSourceEntry(const TrieInterface::Iterator& /*trie_iterator*/,
                                 TokenValue* value) const {
    return UpdateEncodedString(value);
  }

 private:
  class Iterator;

  // What a load derives from the trie and the tables it read.
  void DeriveTables() {
    LookUpEmptyToken();
    IndexCodes();
    SpellKeys();
  }
  void LookUpEmptyToken();
  // Spells every key of the trie into key_texts_ (empty when a key does not read).
  void SpellKeys();
  // Fills position_of_code_ when it may.
  void IndexCodes();

  bool loaded_ = false;
  int32_t category_ = 0;
  int32_t case_sensitive_ = 0;
  int32_t language_ = TokenValue::kUnknownLanguage;
  std::unique_ptr<MarisaTrie> trie_;
  FlatVector<64> token_ids_;
  FlatVector<32> token_node_ids_;
  uint64_t empty_token_id_ = 0;
  // Every key's text by key id, key i ending at key_text_ends_[i] in key_texts_: the
  // candidates of a keystroke ask for their tokens' texts, and a reverse look-up through
  // the trie at each ask was a fifth of the keystroke. Spelt once at load (the dictionary
  // is then read-only); a few bytes a token, as a token dictionary holds syllables or
  // letters.
  std::string key_texts_;
  std::vector<uint32_t> key_text_ends_;
  // The position of each code in the token IDs table, -1 for codes it lacks, when the
  // table ascends and its codes are dense and below kIndexedCodes (syllables and letters
  // number from 1 up); empty otherwise. The binary search of the bit-packed table took two
  // thirds of the time of a candidate's text.
  static constexpr uint64_t kIndexedCodes = uint64_t{1} << 16;
  std::vector<int32_t> position_of_code_;
};

}  // namespace z18a_vuvir::engine::hmm

#endif  // LEXORA_I18N_INPUT_ENGINE_HMM_INTERNAL_STORAGE_TOKEN_DICTIONARY_H_
