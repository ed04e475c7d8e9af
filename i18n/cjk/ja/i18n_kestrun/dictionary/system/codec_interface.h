// How a dictionary stores key and value strings as trie bytes and lays out token
// records. Codecs hold no state and are thread-safe.
#ifndef LEXORA_I18N_CJK_JA_I18N_KESTRUN_DICTIONARY_SYSTEM_CODEC_INTERFACE_H_
#define LEXORA_I18N_CJK_JA_I18N_KESTRUN_DICTIONARY_SYSTEM_CODEC_INTERFACE_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "absl/status/status.h"
#include "i18n/cjk/ja/i18n_kestrun/dictionary/system/token_info.h"

namespace i18n_kestrun::dictionary {

class SystemDictionaryCodecInterface {
 public:
  virtual ~SystemDictionaryCodecInterface() = default;

  virtual const std::string& GetSectionNameForKey() const = 0;
  virtual const std::string& GetSectionNameForValue() const = 0;
  virtual const std::string& GetSectionNameForTokens() const = 0;
  virtual const std::string& GetSectionNameForPos() const = 0;

  // Append the stored form of a value / the value of a stored form.
  virtual void EncodeValue(std::string_view src, std::string* dst) const = 0;
  virtual void DecodeValue(std::string_view src, std::string* dst) const = 0;
  // Append the stored form of a key / the key of a stored form.
  virtual void EncodeKey(std::string_view src, std::string* dst) const = 0;
  virtual void DecodeKey(std::string_view src, std::string* dst) const = 0;
  virtual size_t GetEncodedKeyLength(std::string_view src) const = 0;
  virtual size_t GetDecodedKeyLength(std::string_view src) const = 0;

  // Clears `output` and appends one record per token, the last one marked last. A token
  // the layout cannot hold is an error of the dictionary builder: INVALID_ARGUMENT with
  // the builder's message, and `output` must not be used.
  virtual absl::Status EncodeTokens(const std::vector<TokenInfo>& tokens,
                                    std::string* output) const = 0;
  // Appends a TokenInfo with a new, zeroed Token per record up to the last one; the
  // caller owns the created tokens.
  virtual void DecodeTokens(const uint8_t* ptr, std::vector<TokenInfo>* tokens) const = 0;
  // Decodes one record into the info and its token, sets the record size and returns
  // true when more records follow. Reads at most kMaxTokenRecordSize bytes.
  virtual bool DecodeToken(const uint8_t* ptr, TokenInfo* token_info, int* read_bytes) const = 0;
  // The record's value id (-1 when it stores none) and size; true when more follow.
  virtual bool ReadTokenForReverseLookup(const uint8_t* ptr, int* value_id,
                                         int* read_bytes) const = 0;
  virtual uint8_t GetTokensTerminationFlag() const = 0;

  static constexpr int kMaxTokenRecordSize = 9;
};

}  // namespace i18n_kestrun::dictionary

#endif  // LEXORA_I18N_CJK_JA_I18N_KESTRUN_DICTIONARY_SYSTEM_CODEC_INTERFACE_H_
