// Token encodings: the string of a token as one byte per character of one script block,
// and back. Made by class name through their registry; stored as a fixed-size image,
// behind a type-name header where a model embeds one.
//
// UnicodeBlockEncoding: byte b of 0x80 to 0xFF stands for base + b; a byte below 0x80 is
// ASCII, or a character outside the block that the language maps to a control byte; the
// separator (9) joins the characters of one token. Image, 24 bytes: language (u32 + 4
// zero bytes), separator (u8 + 7), use_separator (u8 + 7).
//
// UnicodeBlock256Encoding: groups of an indicator byte and up to eight elements; bit k of
// the indicator marks element k as ASCII, otherwise the element is an offset from the
// base; every token ends with a flagged terminator (255). Image, 16 bytes: language (u32 +
// 4 zero bytes), terminator (u8 + 7).
#ifndef LEXORA_I18N_INPUT_ENGINE_HMM_INTERNAL_STORAGE_TOKEN_ENCODING_H_
#define LEXORA_I18N_INPUT_ENGINE_HMM_INTERNAL_STORAGE_TOKEN_ENCODING_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "absl/container/flat_hash_map.h"
#include "base/registry.h"
#include "i18n/input/engine/lib/memory_chunk.h"
#include "i18n/input/engine/lib/storage_persister.h"

namespace z18a_vuvir::engine::hmm {

class TokenEncodingInterface {
 public:
  virtual ~TokenEncodingInterface() = default;
  virtual bool SetLanguage(int32_t language) = 0;
  // The three coders append to their output.
  virtual bool Encode(std::string_view text, std::string* out) const = 0;
  virtual bool Decode(std::string_view encoded, std::string* out) const = 0;
  virtual bool DecodeToTokens(std::string_view encoded, std::vector<std::string>* out) const = 0;
  virtual std::string GetClassName() const = 0;
  // Bytes used, 0 on failure.
  virtual size_t Load(const MemoryChunk& chunk) = 0;
  virtual bool Persist(StoragePersisterInterface* persister) const = 0;
  virtual size_t GetSerializedSizeInBytes() const = 0;
};

using TokenEncodingInterfaceRegisterer = lexora::Registry<TokenEncodingInterface>;

class TokenEncodingFactory {
 public:
  // Null for a name no encoding is registered under.
  static TokenEncodingInterface* CreateByTypeName(const std::string& name);
};

class UnicodeBlockEncoding : public TokenEncodingInterface {
 public:
  static constexpr int32_t kDefaultLanguage = 26;
  static constexpr uint8_t kDefaultSeparator = 9;

  explicit UnicodeBlockEncoding(bool use_separator = true) : use_separator_(use_separator) {}

  bool SetLanguage(int32_t language) override;
  bool Encode(std::string_view text, std::string* out) const override;
  bool Decode(std::string_view encoded, std::string* out) const override;
  bool DecodeToTokens(std::string_view encoded, std::vector<std::string>* out) const override;
  std::string GetClassName() const override { return "UnicodeBlockEncoding"; }
  size_t Load(const MemoryChunk& chunk) override;
  bool Persist(StoragePersisterInterface* persister) const override;
  size_t GetSerializedSizeInBytes() const override { return 24; }

  int32_t language() const { return language_; }
  uint8_t separator() const { return separator_; }

 private:
  void AppendDecoded(uint8_t byte, std::string* out) const;

  int32_t language_ = kDefaultLanguage;
  uint32_t base_ = 0;  // 0: no language set
  uint8_t separator_ = kDefaultSeparator;
  bool use_separator_;
  absl::flat_hash_map<char32_t, uint8_t> individual_;
  std::string individual_strings_[128];  // empty: the byte decodes to itself
};

class UnicodeBlock256Encoding : public TokenEncodingInterface {
 public:
  static constexpr uint8_t kDefaultTerminator = 255;

  bool SetLanguage(int32_t language) override;
  bool Encode(std::string_view text, std::string* out) const override;
  bool Decode(std::string_view encoded, std::string* out) const override;
  bool DecodeToTokens(std::string_view encoded, std::vector<std::string>* out) const override;
  std::string GetClassName() const override { return "UnicodeBlock256Encoding"; }
  size_t Load(const MemoryChunk& chunk) override;
  bool Persist(StoragePersisterInterface* persister) const override;
  size_t GetSerializedSizeInBytes() const override { return 16; }

  int32_t language() const { return language_; }

 private:
  // Decoding shared by Decode and DecodeToTokens: `on_token_start` runs before the first
  // group and after each terminator that two more bytes follow.
  template <typename Append, typename TokenStart>
  bool Walk(std::string_view encoded, Append append, TokenStart on_token_start) const;

  int32_t language_ = UnicodeBlockEncoding::kDefaultLanguage;
  uint32_t base_ = 0;
  uint8_t terminator_ = kDefaultTerminator;
};

}  // namespace z18a_vuvir::engine::hmm

#endif  // LEXORA_I18N_INPUT_ENGINE_HMM_INTERNAL_STORAGE_TOKEN_ENCODING_H_
