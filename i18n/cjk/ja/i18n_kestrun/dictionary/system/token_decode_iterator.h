// Decodes the token records of one dictionary key, one token at a time, into one reused
// Token: values from the value trie (or the key, or the previous token), frequent POS ids
// from the table, accent numbers appended as "_N".
//
// Reads the records in place; the records, the trie, the table and the key must outlive
// the iterator. Not thread-safe.
#ifndef LEXORA_I18N_CJK_JA_I18N_KESTRUN_DICTIONARY_SYSTEM_TOKEN_DECODE_ITERATOR_H_
#define LEXORA_I18N_CJK_JA_I18N_KESTRUN_DICTIONARY_SYSTEM_TOKEN_DECODE_ITERATOR_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "i18n/cjk/ja/i18n_kestrun/dictionary/system/codec_interface.h"
#include "i18n/cjk/ja/i18n_kestrun/dictionary/system/token_info.h"
#include "i18n/cjk/ja/i18n_kestrun/storage/louds/louds_trie.h"

namespace i18n_kestrun::dictionary {

class TokenDecodeIterator {
 public:
  // Decodes the first token at once. `frequent_pos` holds `frequent_pos_size` entries of
  // lid << 16 | rid; `records` is the key's record array of `records_size` bytes.
  TokenDecodeIterator(const SystemDictionaryCodecInterface* codec,
                      const storage::louds::LoudsTrie* value_trie, const uint8_t* frequent_pos,
                      size_t frequent_pos_size, std::string_view key, const uint8_t* records,
                      size_t records_size);
  TokenDecodeIterator(const TokenDecodeIterator&) = delete;
  TokenDecodeIterator& operator=(const TokenDecodeIterator&) = delete;

  const TokenInfo& Get() const { return token_info_; }
  bool Done() const { return state_ == DONE; }
  // Moves to the next token (Done after the last one).
  void Next();

 private:
  enum State { HAS_NEXT = 0, LAST_TOKEN = 1, DONE = 2 };

  void NextInternal();

  const SystemDictionaryCodecInterface* codec_;
  const storage::louds::LoudsTrie* value_trie_;
  const uint8_t* frequent_pos_;
  size_t frequent_pos_size_;
  std::string_view key_;
  std::string key_katakana_;  // filled on first need
  State state_ = HAS_NEXT;
  const uint8_t* ptr_;
  const uint8_t* end_;
  Token token_;
  TokenInfo token_info_;
};

}  // namespace i18n_kestrun::dictionary

#endif  // LEXORA_I18N_CJK_JA_I18N_KESTRUN_DICTIONARY_SYSTEM_TOKEN_DECODE_ITERATOR_H_
