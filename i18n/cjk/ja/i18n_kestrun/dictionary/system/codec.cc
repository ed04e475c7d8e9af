/*
 * Packs tokens into variable-length records and reads them back. A record is a flag byte, then the
 * pos and cost fields in an order fixed per codec, then a value id if the flags call for one.
 * Records carry no length, so EncodeToken, DecodeToken and ReadTokenForReverseLookup must agree on
 * that layout byte for byte. The concrete codecs choose section names, value scheme and field
 * order, and a factory hands out one shared instance.
 */
#include "i18n/cjk/ja/i18n_kestrun/dictionary/system/codec.h"

#include <atomic>

#include "absl/strings/str_cat.h"

namespace i18n_kestrun::dictionary {
namespace codec_internal {
namespace {

using codec_util::PosKind;

// Bits 0-1 give the value type, 2-3 the pos kind, 4 the attribute and 7 the last token. With bit 6
// set, bits 0-5 hold the top of the value id instead.
constexpr uint8_t kValueTypeFlagMask = 0x03;
constexpr uint8_t kValueIdFlag = 0x00;
constexpr uint8_t kAsIsHiraganaFlag = 0x01;
constexpr uint8_t kAsIsKatakanaFlag = 0x02;
constexpr uint8_t kSameAsPrevValueFlag = 0x03;
constexpr uint8_t kPosTypeFlagMask = 0x0C;
constexpr int kPosTypeShift = 2;
constexpr uint8_t kSameAsPrevPosFlag = 0x0C;
constexpr uint8_t kAttributeFlag = 0x10;
constexpr uint8_t kCrammedIdFlag = 0x40;
constexpr uint8_t kLastTokenFlag = 0x80;
// Two id bytes plus six crammed bits make 22 bits, so an id below this limit can be crammed.
constexpr int kMaxValueId = 1 << 22;

struct Flags {
  uint8_t flags;
  int crammed_bits;  // bits 16-21 of the value id, or -1
};

Flags ReadFlags(uint8_t byte) {
  // Clearing the low six bits makes value type, pos kind and attribute read as 0, which is exactly
  // the case in which EncodeToken crams.
  if (byte & kCrammedIdFlag) return {static_cast<uint8_t>(byte & 0xC0), byte & 0x3F};
  return {byte, -1};
}

int ReadValueId(const uint8_t* ptr, int crammed_bits, int* read) {
  // Low byte first. Id 0x12345 is stored as bytes 45 23 with crammed bits 0x01, or as bytes 45 23
  // 01 without cramming.
  int id = ptr[0] | ptr[1] << 8;
  if (crammed_bits >= 0) {
    id |= crammed_bits << 16;
    *read = 2;
  } else {
    id |= ptr[2] << 16;
    *read = 3;
  }
  return id;
}

}  // namespace

SystemLayoutCodec::SystemLayoutCodec(std::string key_section, std::string value_section,
                                     std::string tokens_section, std::string pos_section,
                                     codec_util::Scheme value_scheme, bool pos_before_cost)
    : key_section_(std::move(key_section)),
      value_section_(std::move(value_section)),
      tokens_section_(std::move(tokens_section)),
      pos_section_(std::move(pos_section)),
      value_scheme_(value_scheme),
      pos_before_cost_(pos_before_cost) {}

void SystemLayoutCodec::EncodeValue(std::string_view src, std::string* dst) const {
  codec_util::EncodeScheme(value_scheme_, src, dst);
}
void SystemLayoutCodec::DecodeValue(std::string_view src, std::string* dst) const {
  codec_util::DecodeScheme(value_scheme_, src, dst);
}
void SystemLayoutCodec::EncodeKey(std::string_view src, std::string* dst) const {
  // SwapKey serves both directions, so decoding relies on it being its own inverse.
  codec_util::SwapKey(src, dst);
}
void SystemLayoutCodec::DecodeKey(std::string_view src, std::string* dst) const {
  codec_util::SwapKey(src, dst);
}
size_t SystemLayoutCodec::GetEncodedKeyLength(std::string_view src) const {
  return codec_util::SwapKeyLength(src);
}
size_t SystemLayoutCodec::GetDecodedKeyLength(std::string_view src) const {
  return codec_util::SwapKeyLength(src);
}

// Takes the whole vector and an index, since the first token may not refer to a previous one and
// the last is marked. On an error nothing is appended to `output`.
absl::Status SystemLayoutCodec::EncodeToken(const std::vector<TokenInfo>& tokens, size_t index,
                                            std::string* output) const {
  const TokenInfo& info = tokens[index];
  const Token& token = *info.token;
  uint8_t flags = 0;
  switch (info.value_type) {
    case TokenInfo::AS_IS_HIRAGANA: flags |= kAsIsHiraganaFlag; break;
    case TokenInfo::AS_IS_KATAKANA: flags |= kAsIsKatakanaFlag; break;
    case TokenInfo::SAME_AS_PREV_VALUE: flags |= kSameAsPrevValueFlag; break;
    default: flags |= kValueIdFlag; break;
  }
  const PosKind pos_kind = codec_util::GetPosKind(info);
  flags |= static_cast<uint8_t>(pos_kind << kPosTypeShift);
  // This is the one attribute a record keeps; DecodeToken restores it or NONE.
  if (token.attributes & Token::SPELLING_CORRECTION) flags |= kAttributeFlag;
  if (index == 0 && (flags & kPosTypeFlagMask) == kSameAsPrevPosFlag) {
    return absl::InvalidArgumentError(
        "Check failed: (flags & kPosTypeFlagMask) != kSameAsPrevPosFlag First token cannot "
        "become the SameAsPrevPos.");
  }
  if (index == 0 && (flags & kValueTypeFlagMask) == kSameAsPrevValueFlag) {
    return absl::InvalidArgumentError(
        "Check failed: (flags & kValueTypeFlagMask) != kSameAsPrevValueFlag First token "
        "cannot become the SameAsPrevValue.");
  }
  const bool stores_value = (flags & kValueTypeFlagMask) == kValueIdFlag;
  const int value_id = info.id_in_value_trie;
  if (stores_value && (value_id < 0 || value_id >= kMaxValueId)) {
    return absl::InvalidArgumentError(
        absl::StrCat("Too large word trie (should be less than 2^22)\t", value_id));
  }
  // 0x1F covers value type, pos kind and attribute. When all are 0, the low six bits are free for
  // the top of the id, which saves a byte: id 0x12345 gives flags 0x41.
  const bool crammed = stores_value && (flags & 0x1F) == 0;
  if (crammed) flags = kCrammedIdFlag | ((value_id >> 16) & 0x3F);
  // Has to follow the cramming, which overwrites the flags.
  if (index + 1 == tokens.size()) flags |= kLastTokenFlag;

  std::string record(1, static_cast<char>(flags));
  const bool small = info.cost_type == TokenInfo::CAN_USE_SMALL_ENCODING;
  if (pos_before_cost_) {
    if (absl::Status s = codec_util::EncodePos(info, pos_kind, &record); !s.ok()) return s;
    if (absl::Status s = codec_util::EncodeCost(token, small, &record); !s.ok()) return s;
  } else {
    if (absl::Status s = codec_util::EncodeCost(token, small, &record); !s.ok()) return s;
    if (absl::Status s = codec_util::EncodePos(info, pos_kind, &record); !s.ok()) return s;
  }
  if (stores_value) {
    record.push_back(static_cast<char>(value_id & 0xFF));
    record.push_back(static_cast<char>((value_id >> 8) & 0xFF));
    if (!crammed) record.push_back(static_cast<char>((value_id >> 16) & 0xFF));
  }
  if (record.size() > static_cast<size_t>(kMaxTokenRecordSize)) {
    return absl::InternalError("Check failed: offset <= 9");
  }
  output->append(record);
  return absl::OkStatus();
}

absl::Status SystemLayoutCodec::EncodeTokens(const std::vector<TokenInfo>& tokens,
                                             std::string* output) const {
  return codec_util::EncodeTokenRecords(
      tokens.size(), GetTokensTerminationFlag(),
      [&](size_t i) { return EncodeToken(tokens, i, output); }, output);
}

void SystemLayoutCodec::DecodeTokens(const uint8_t* ptr, std::vector<TokenInfo>* tokens) const {
  codec_util::DecodeTokenRecords(*this, ptr, tokens);
}

// `info->token` must point to the token to fill. Returns true while more tokens follow; the next
// record starts `read_bytes` further on.
bool SystemLayoutCodec::DecodeToken(const uint8_t* ptr, TokenInfo* info, int* read_bytes) const {
  const Flags f = ReadFlags(ptr[0]);
  Token* token = info->token;
  int offset = 1;
  const PosKind pos_kind = static_cast<PosKind>((f.flags & kPosTypeFlagMask) >> kPosTypeShift);
  auto read_cost = [&] {
    // The number of bytes read tells the encoding: one byte is the small form.
    const int n = codec_util::DecodeCost(ptr + offset, &token->cost);
    info->cost_type = n == 1 ? TokenInfo::CAN_USE_SMALL_ENCODING : TokenInfo::DEFAULT_COST;
    offset += n;
  };
  if (pos_before_cost_) {
    offset += codec_util::DecodePos(ptr + offset, pos_kind, info);
    read_cost();
  } else {
    read_cost();
    offset += codec_util::DecodePos(ptr + offset, pos_kind, info);
  }
  token->attributes = (f.flags & kAttributeFlag) ? Token::SPELLING_CORRECTION : Token::NONE;
  switch (f.flags & kValueTypeFlagMask) {
    case kValueIdFlag: {
      info->value_type = TokenInfo::DEFAULT_VALUE;
      int read = 0;
      // The other value types store no id and leave id_in_value_trie as it was.
      info->id_in_value_trie = ReadValueId(ptr + offset, f.crammed_bits, &read);
      offset += read;
      break;
    }
    case kAsIsHiraganaFlag: info->value_type = TokenInfo::AS_IS_HIRAGANA; break;
    case kAsIsKatakanaFlag: info->value_type = TokenInfo::AS_IS_KATAKANA; break;
    default: info->value_type = TokenInfo::SAME_AS_PREV_VALUE; break;
  }
  *read_bytes = offset;
  return !(f.flags & kLastTokenFlag);
}

// Steps over pos and cost without decoding them, in the same order as DecodeToken, to reach the
// value id. Yields -1 when the record stores none.
bool SystemLayoutCodec::ReadTokenForReverseLookup(const uint8_t* ptr, int* value_id,
                                                  int* read_bytes) const {
  const Flags f = ReadFlags(ptr[0]);
  const PosKind pos_kind = static_cast<PosKind>((f.flags & kPosTypeFlagMask) >> kPosTypeShift);
  int offset = 1;
  // The top bit of the first cost byte marks the one-byte form: 0x85 takes one byte, 0x12 takes
  // two.
  auto skip_cost = [&] { offset += (ptr[offset] & 0x80) ? 1 : 2; };
  if (pos_before_cost_) {
    offset += codec_util::PosLength(pos_kind);
    skip_cost();
  } else {
    skip_cost();
    offset += codec_util::PosLength(pos_kind);
  }
  if ((f.flags & kValueTypeFlagMask) == kValueIdFlag) {
    int read = 0;
    *value_id = ReadValueId(ptr + offset, f.crammed_bits, &read);
    offset += read;
  } else {
    *value_id = -1;
  }
  *read_bytes = offset;
  return !(f.flags & kLastTokenFlag);
}

}  // namespace codec_internal

// This layout and the one below differ in section names, value scheme and field order, so data has
// to be read with the codec that wrote it.
SystemDictionaryCodec::SystemDictionaryCodec()
    : SystemLayoutCodec("k", "v", "t", "p", codec_util::Scheme::kB, /*pos_before_cost=*/true) {}

InternalSystemDictionaryCodec::InternalSystemDictionaryCodec()
    : SystemLayoutCodec("key", "value", "tokens", "freq_pos", codec_util::Scheme::kA,
                        /*pos_before_cost=*/false) {}

namespace {

std::atomic<SystemDictionaryCodecInterface*> g_codec{nullptr};

}  // namespace

SystemDictionaryCodecInterface* SystemDictionaryCodecFactory::GetCodec() {
  if (SystemDictionaryCodecInterface* codec = g_codec.load()) return codec;
  // Built once and never deleted, so pointers handed out stay valid.
  static InternalSystemDictionaryCodec* const kDefault = new InternalSystemDictionaryCodec();
  SystemDictionaryCodecInterface* expected = nullptr;
  // Installs the default if the slot is still null. If SetCodec came in between, the exchange
  // fails and puts that codec in `expected`, which is then returned.
  g_codec.compare_exchange_strong(expected, kDefault);
  return expected != nullptr ? expected : kDefault;
}

// The codec is not owned and must outlive its use. Callers keep the pointers they already have;
// storing null makes the next GetCodec install the default again.
void SystemDictionaryCodecFactory::SetCodec(SystemDictionaryCodecInterface* codec) {
  g_codec.store(codec);
}

}  // namespace i18n_kestrun::dictionary
