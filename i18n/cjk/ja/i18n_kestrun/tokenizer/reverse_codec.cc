/*
 * Packs the tokens of one reverse dictionary key into consecutive byte records and unpacks them
 * again. EncodeTokens runs EncodeToken for each token, and DecodeTokens hands this codec to a
 * shared helper that reads a record list back into token infos. The flag byte is computed first
 * because it tells the decoder how to read the POS and how many bytes the value id has; the cost
 * marks its own length. Encoder and decoder must therefore agree on field order and flag bits.
 * Keys and values go straight to the shared string schemes.
 */
#include "i18n/cjk/ja/i18n_kestrun/tokenizer/reverse_codec.h"

#include "absl/strings/str_cat.h"
#include "base/logging.h"
#include "i18n/cjk/ja/i18n_kestrun/dictionary/system/codec_util.h"

namespace i18n_kestrun::tokenizer {
namespace {

using dictionary::TokenInfo;
namespace codec_util = dictionary::codec_util;

constexpr uint8_t kAccentMask = 0x07;
constexpr uint8_t kNoAccentFlag = 0x08;
constexpr uint8_t kPosTypeFlagMask = 0x30;
constexpr int kPosTypeShift = 4;
constexpr uint8_t kSameAsPrevPosFlag = 0x30;
constexpr uint8_t kTwoByteValueIdFlag = 0x40;
constexpr uint8_t kLastTokenFlag = 0x80;
// The largest id that fits the three bytes a record has at most for it.
constexpr int kValueIdLimit = 0xFFFFFF;

}  // namespace

ReverseDictionaryCodec::ReverseDictionaryCodec() = default;

// The swap is its own inverse, so encoding and decoding make the same call.
void ReverseDictionaryCodec::EncodeValue(std::string_view src, std::string* dst) const {
  codec_util::SwapValue(src, dst);
}
void ReverseDictionaryCodec::DecodeValue(std::string_view src, std::string* dst) const {
  codec_util::SwapValue(src, dst);
}
void ReverseDictionaryCodec::EncodeKey(std::string_view src, std::string* dst) const {
  codec_util::EncodeScheme(codec_util::Scheme::kA, src, dst);
}
void ReverseDictionaryCodec::DecodeKey(std::string_view src, std::string* dst) const {
  codec_util::DecodeScheme(codec_util::Scheme::kA, src, dst);
}
size_t ReverseDictionaryCodec::GetEncodedKeyLength(std::string_view src) const {
  return codec_util::EncodedSchemeLength(codec_util::Scheme::kA, src);
}
// The length is found by really decoding, so a call costs as much as DecodeKey.
size_t ReverseDictionaryCodec::GetDecodedKeyLength(std::string_view src) const {
  std::string decoded;
  DecodeKey(src, &decoded);
  return decoded.size();
}

// The record is built in a local string and appended at the end, so a token that fails adds
// nothing to `output`.
absl::Status ReverseDictionaryCodec::EncodeToken(const std::vector<TokenInfo>& tokens,
                                                 size_t index, std::string* output) const {
  const TokenInfo& info = tokens[index];
  const Token& token = *info.token;
  uint8_t flags = 0;
  if (info.accent_encoding_type == TokenInfo::EMBEDDED_IN_TOKEN) {
    // Checked before masking: 8 & 0x07 would silently store accent 0.
    if (info.accent_type < 0 || info.accent_type > kCrammedAccentMax) {
      return absl::InvalidArgumentError(
          "Check failed: token_info.accent_type <= kCrammedAccentMax");
    }
    flags |= static_cast<uint8_t>(info.accent_type) & kAccentMask;
  } else {
    // Bit 3 is set only while bits 0-2 stay zero, so a flag byte reaches 0xF8 at most and cannot
    // equal the termination flag 0xFF.
    flags |= kNoAccentFlag;
  }
  const codec_util::PosKind pos_kind = codec_util::GetPosKind(info);
  flags |= static_cast<uint8_t>(pos_kind << kPosTypeShift);
  // The first record of a list has no predecessor whose POS it could take over.
  if (index == 0 && (flags & kPosTypeFlagMask) == kSameAsPrevPosFlag) {
    return absl::InvalidArgumentError(
        "Check failed: (flags & kPosTypeFlagMask) != kSameAsPrevPosFlag First token cannot "
        "become the SameAsPrevPos.");
  }
  const int value_id = info.id_in_value_trie;
  if (value_id < 0 || value_id > kValueIdLimit) {
    return absl::InvalidArgumentError(absl::StrCat("Too large word trie: ID = ", value_id,
                                                   ", limit = ", kValueIdLimit));
  }
  if (value_id <= 0xFFFF) flags |= kTwoByteValueIdFlag;
  if (index + 1 == tokens.size()) flags |= kLastTokenFlag;

  std::string record(1, static_cast<char>(flags));
  // The one-byte cost keeps only the high bits, 1000 coming back as 768, so a cost up to 255 would
  // shrink to 0 and is written in two bytes instead.
  const bool small =
      info.cost_type == TokenInfo::CAN_USE_SMALL_ENCODING && token.cost > 255;
  if (absl::Status s = codec_util::EncodeCost(token, small, &record); !s.ok()) return s;
  if (absl::Status s = codec_util::EncodePos(info, pos_kind, &record); !s.ok()) return s;
  // Low byte first: 300 is 0x012C and gives 2C 01. 70000 is 0x011170 and gives 70 11 01, with bit
  // 6 left clear to announce the third byte.
  record.push_back(static_cast<char>(value_id & 0xFF));
  record.push_back(static_cast<char>((value_id >> 8) & 0xFF));
  if (value_id > 0xFFFF) record.push_back(static_cast<char>((value_id >> 16) & 0xFF));
  output->append(record);
  return absl::OkStatus();
}

absl::Status ReverseDictionaryCodec::EncodeTokens(const std::vector<TokenInfo>& tokens,
                                                  std::string* output) const {
  return codec_util::EncodeTokenRecords(
      tokens.size(), GetTokensTerminationFlag(),
      [&](size_t i) { return EncodeToken(tokens, i, output); }, output);
}

void ReverseDictionaryCodec::DecodeTokens(const uint8_t* ptr,
                                          std::vector<TokenInfo>* tokens) const {
  codec_util::DecodeTokenRecords(*this, ptr, tokens);
}

// `info->token` must already point to a token, since the cost is written through it. Returns true
// while another record follows, and `read_bytes` is the distance to that record.
bool ReverseDictionaryCodec::DecodeToken(const uint8_t* ptr, TokenInfo* info,
                                         int* read_bytes) const {
  const uint8_t flags = ptr[0];
  int offset = 1;
  const int n = codec_util::DecodeCost(ptr + offset, &info->token->cost);
  // The number of bytes read reveals the encoding that was used; no flag bit records it.
  info->cost_type = n == 1 ? TokenInfo::CAN_USE_SMALL_ENCODING : TokenInfo::DEFAULT_COST;
  offset += n;
  const auto pos_kind =
      static_cast<codec_util::PosKind>((flags & kPosTypeFlagMask) >> kPosTypeShift);
  offset += codec_util::DecodePos(ptr + offset, pos_kind, info);
  info->value_type = TokenInfo::DEFAULT_VALUE;
  int value_id = ptr[offset] | ptr[offset + 1] << 8;
  offset += 2;
  if (!(flags & kTwoByteValueIdFlag)) value_id |= ptr[offset++] << 16;
  info->id_in_value_trie = value_id;
  // Without an accent, `accent_type` keeps whatever value the caller left in it.
  if (flags & kNoAccentFlag) {
    info->accent_encoding_type = TokenInfo::NO_ACCENT;
  } else {
    info->accent_encoding_type = TokenInfo::EMBEDDED_IN_TOKEN;
    info->accent_type = flags & kAccentMask;
  }
  *read_bytes = offset;
  return !(flags & kLastTokenFlag);
}

bool ReverseDictionaryCodec::ReadTokenForReverseLookup(const uint8_t*, int* value_id,
                                                       int* read_bytes) const {
  LX_LOG(ERROR) << "ReadTokenForReverseLookup() is not supported.";
  *value_id = -1;
  *read_bytes = 0;
  // False together with zero bytes read ends a loop that walks records by this method.
  return false;
}

}  // namespace i18n_kestrun::tokenizer
