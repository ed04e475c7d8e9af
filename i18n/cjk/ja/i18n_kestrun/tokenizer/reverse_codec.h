// The codec of the reverse dictionary: keys are surface forms (scheme A), values are
// readings (Swap V); sections "key", "value", "tokens", "freq_pos".
//
// Record: flag byte (bits 0-2 accent, 3 no accent, 4-5 POS kind, 6 two-byte value id,
// 7 last), cost, POS, value id. Stateless.
#ifndef LEXORA_I18N_CJK_JA_I18N_KESTRUN_TOKENIZER_REVERSE_CODEC_H_
#define LEXORA_I18N_CJK_JA_I18N_KESTRUN_TOKENIZER_REVERSE_CODEC_H_

#include <string>
#include <string_view>
#include <vector>

#include "i18n/cjk/ja/i18n_kestrun/dictionary/system/codec_interface.h"

namespace i18n_kestrun::tokenizer {

class ReverseDictionaryCodec : public dictionary::SystemDictionaryCodecInterface {
 public:
  static constexpr int kCrammedAccentMax = 7;

  ReverseDictionaryCodec();

  const std::string& GetSectionNameForKey() const override { return key_section_; }
  const std::string& GetSectionNameForValue() const override { return value_section_; }
  const std::string& GetSectionNameForTokens() const override { return tokens_section_; }
  const std::string& GetSectionNameForPos() const override { return pos_section_; }

  void EncodeValue(std::string_view src, std::string* dst) const override;
  void DecodeValue(std::string_view src, std::string* dst) const override;
  void EncodeKey(std::string_view src, std::string* dst) const override;
  void DecodeKey(std::string_view src, std::string* dst) const override;
  size_t GetEncodedKeyLength(std::string_view src) const override;
  size_t GetDecodedKeyLength(std::string_view src) const override;

  absl::Status EncodeTokens(const std::vector<dictionary::TokenInfo>& tokens,
                            std::string* output) const override;
  void DecodeTokens(const uint8_t* ptr, std::vector<dictionary::TokenInfo>* tokens) const override;
  bool DecodeToken(const uint8_t* ptr, dictionary::TokenInfo* token_info,
                   int* read_bytes) const override;
  // Not supported: logs and reports no value and no further record.
  bool ReadTokenForReverseLookup(const uint8_t* ptr, int* value_id,
                                 int* read_bytes) const override;
  uint8_t GetTokensTerminationFlag() const override { return 0xFF; }

  int GetCrammedAccentMax() const { return kCrammedAccentMax; }

 private:
  absl::Status EncodeToken(const std::vector<dictionary::TokenInfo>& tokens, size_t index,
                           std::string* output) const;

  const std::string key_section_ = "key";
  const std::string value_section_ = "value";
  const std::string tokens_section_ = "tokens";
  const std::string pos_section_ = "freq_pos";
};

}  // namespace i18n_kestrun::tokenizer

#endif  // LEXORA_I18N_CJK_JA_I18N_KESTRUN_TOKENIZER_REVERSE_CODEC_H_
