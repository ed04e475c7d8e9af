// Codecs of forward dictionaries (keys are readings, values are surfaces).
//
//   SystemDictionaryCodec: sections "k", "v", "t", "p"; keys by Swap K, values by scheme
//     B; records: flags, POS, cost, value.
//   InternalSystemDictionaryCodec: sections "key", "value", "tokens", "freq_pos"; keys by
//     Swap K, values by scheme A; records: flags, cost, POS, value.
//
// Flag byte of both: bits 0-1 value kind, 2-3 POS kind, 4 attribute bit 0, 6 crammed
// value id (bits 16-21 of the id in bits 0-5 when bits 0-4 are all 0), 7 last record.
#ifndef LEXORA_I18N_CJK_JA_I18N_KESTRUN_DICTIONARY_SYSTEM_CODEC_H_
#define LEXORA_I18N_CJK_JA_I18N_KESTRUN_DICTIONARY_SYSTEM_CODEC_H_

#include <string>
#include <string_view>
#include <vector>

#include "i18n/cjk/ja/i18n_kestrun/dictionary/system/codec_interface.h"
#include "i18n/cjk/ja/i18n_kestrun/dictionary/system/codec_util.h"

namespace i18n_kestrun::dictionary {

namespace codec_internal {

// The system record layout; `pos_before_cost` picks the field order.
class SystemLayoutCodec : public SystemDictionaryCodecInterface {
 public:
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

  absl::Status EncodeTokens(const std::vector<TokenInfo>& tokens,
                            std::string* output) const override;
  void DecodeTokens(const uint8_t* ptr, std::vector<TokenInfo>* tokens) const override;
  bool DecodeToken(const uint8_t* ptr, TokenInfo* token_info, int* read_bytes) const override;
  bool ReadTokenForReverseLookup(const uint8_t* ptr, int* value_id,
                                 int* read_bytes) const override;
  uint8_t GetTokensTerminationFlag() const override { return 0xFF; }

 protected:
  SystemLayoutCodec(std::string key_section, std::string value_section,
                    std::string tokens_section, std::string pos_section,
                    codec_util::Scheme value_scheme, bool pos_before_cost);

 private:
  absl::Status EncodeToken(const std::vector<TokenInfo>& tokens, size_t index,
                           std::string* output) const;

  std::string key_section_, value_section_, tokens_section_, pos_section_;
  codec_util::Scheme value_scheme_;
  bool pos_before_cost_;
};

}  // namespace codec_internal

class SystemDictionaryCodec : public codec_internal::SystemLayoutCodec {
 public:
  SystemDictionaryCodec();
};

class InternalSystemDictionaryCodec : public codec_internal::SystemLayoutCodec {
 public:
  InternalSystemDictionaryCodec();
};

// The codec of forward dictionaries: the one set, else a process-wide
// InternalSystemDictionaryCodec made on first use. Thread-safe.
class SystemDictionaryCodecFactory {
 public:
  static SystemDictionaryCodecInterface* GetCodec();
  // Not owned; must outlive its use.
  static void SetCodec(SystemDictionaryCodecInterface* codec);
};

}  // namespace i18n_kestrun::dictionary

#endif  // LEXORA_I18N_CJK_JA_I18N_KESTRUN_DICTIONARY_SYSTEM_CODEC_H_
