/*
 * Turns dictionary strings into short byte forms and back, and packs the cost and POS fields of
 * token records. The string half works one code point at a time: the swaps exchange kana with low
 * code points and write UTF-8, while the schemes pick a lead byte whose range tells the decoder
 * which form follows. The record half writes fields whose sizes are not stored but implied by a
 * flag bit or a PosKind, so each encoder and its decoder must change together. The token list
 * functions only run the loop and leave the record layout to the calling codec.
 */
#include "i18n/cjk/ja/i18n_kestrun/dictionary/system/codec_util.h"

#include "absl/strings/str_cat.h"
#include "base/logging.h"
#include "i18n/cjk/ja/i18n_kestrun/base/util.h"

namespace i18n_kestrun::dictionary::codec_util {
namespace {

bool In(char32_t c, char32_t lo, char32_t hi) { return lo <= c && c <= hi; }

// Every range has a partner running the other way, and both must change together or stored keys no
// longer decode. U+3042 becomes 0x02, one UTF-8 byte instead of three, and 0x02 becomes U+3042.
// Characters outside the ranges, such as ASCII digits, pass through.
char32_t SwapKeyChar(char32_t c) {
  if (In(c, 0x0001, 0x001F)) return c + 0x3040;
  if (In(c, 0x3041, 0x305F)) return c - 0x3040;
  if (In(c, 0x0040, 0x0075)) return c + 0x3020;
  if (In(c, 0x3060, 0x3095)) return c - 0x3020;
  if (c == 0x0076) return 0x30FB;
  if (c == 0x30FB) return 0x0076;
  if (c == 0x0077) return 0x30FC;
  if (c == 0x30FC) return 0x0077;
  return c;
}

// Hiragana from U+3060 on is cut into three blocks that land in 0x40 to 0x7E and 0x7F out of
// order: U+3070 goes to 0x60, but U+3090 goes to 0x50. 0x5F has no partner and maps to itself.
char32_t SwapValueChar(char32_t c) {
  if (In(c, 0x0001, 0x001F)) return c + 0x3040;
  if (In(c, 0x3041, 0x305F)) return c - 0x3040;
  if (In(c, 0x0040, 0x004F)) return c + 0x3020;
  if (In(c, 0x3060, 0x306F)) return c - 0x3020;
  if (In(c, 0x0050, 0x005E)) return c + 0x3040;
  if (In(c, 0x3090, 0x309E)) return c - 0x3040;
  if (In(c, 0x0060, 0x007F)) return c + 0x3010;
  if (In(c, 0x3070, 0x308F)) return c - 0x3010;
  switch (c) {
    case 0x0023: return 0x30FB;
    case 0x30FB: return 0x0023;
    case 0x0024: return 0x30FC;
    case 0x30FC: return 0x0024;
    case 0x0025: return 0xFF5E;
    case 0xFF5E: return 0x0025;
  }
  return c;
}

template <typename F>
void MapCodePoints(std::string_view src, std::string* dst, F f) {
  char32_t c;
  std::string_view rest;
  while (!src.empty() && Util::SplitFirstChar32(src, &c, &rest)) {
    Util::UCS4ToUTF8Append(f(c), dst);
    src = rest;
  }
}

// In scheme A hiragana takes lead bytes 0x01 to 0x54, katakana 0x55 to 0xB0 and kanji 0xB1 to
// 0xFA. In scheme B kanji takes 0x01 to 0x4A, hiragana 0x4B to 0x9E and katakana 0x9F to 0xFA.
// 0xFC to 0xFF mark the escape forms in both. DecodeScheme tests the same bounds.
void EncodeOne(Scheme scheme, char32_t c, std::string* dst) {
  auto push = [dst](uint32_t b) { dst->push_back(static_cast<char>(b & 0xFF)); };
  if (In(c, 0x3041, 0x3094)) {
    push(scheme == Scheme::kA ? c - 0x3040 : (c & 0xFF) + 0x0A);
  } else if (In(c, 0x30A1, 0x30FC)) {
    push(scheme == Scheme::kA ? c - 0x304C : (c & 0xFF) - 2);
  } else if (c <= 0xFF) {
    push(0xFC);
    push(c);
  } else if (c <= 0xFFFF && (c & 0xFF) == 0) {
    // Has to precede the kanji test: U+4E00 is written FD 4E, so its zero low byte is not stored.
    // Together with the trimmed FF form below, this leaves U+0000 as the only valid code point
    // whose encoding contains a zero byte.
    push(0xFD);
    push(c >> 8);
  } else if (In(c, 0x4E00, 0x97FF)) {
    push(scheme == Scheme::kA ? (c >> 8) + 0x63 : (c >> 8) - 0x4D);
    push(c);
  } else if (c < 0x10000 || c > 0x10FFFF) {
    push(0xFE);
    push(c >> 8);
    push(c);
  } else {
    const uint32_t middle = (c >> 8) & 0xFF;
    const uint32_t low = c & 0xFF;
    push(0xFF);
    // Bits 7 and 6 record that the middle or low byte is zero and left out. U+20000 becomes FF C2,
    // while U+20B9F becomes FF 02 0B 9F.
    push((c >> 16) + (middle == 0 ? 0x80 : 0) + (low == 0 ? 0x40 : 0));
    if (middle != 0) push(middle);
    if (low != 0) push(low);
  }
}

}  // namespace

void SwapKey(std::string_view src, std::string* dst) { MapCodePoints(src, dst, SwapKeyChar); }

size_t SwapKeyLength(std::string_view src) {
  size_t length = src.size();
  for (ConstChar32Iterator it(src); !it.Done(); it.Next()) {
    const char32_t c = it.Get();
    // A kana moved by SwapKeyChar shrinks from three UTF-8 bytes to one, and its low partner grows
    // from one to three, so these ranges must stay equal to the ones there.
    if (In(c, 0x3041, 0x3095) || c == 0x30FB || c == 0x30FC) length -= 2;
    if (In(c, 0x0001, 0x001F) || In(c, 0x0040, 0x0077)) length += 2;
  }
  return length;
}

void SwapValue(std::string_view src, std::string* dst) { MapCodePoints(src, dst, SwapValueChar); }

void EncodeScheme(Scheme scheme, std::string_view src, std::string* dst) {
  char32_t c;
  std::string_view rest;
  while (!src.empty() && Util::SplitFirstChar32(src, &c, &rest)) {
    EncodeOne(scheme, c, dst);
    src = rest;
  }
}

size_t EncodedSchemeLength(Scheme scheme, std::string_view src) {
  std::string encoded;
  EncodeScheme(scheme, src, &encoded);
  return encoded.size();
}

void DecodeScheme(Scheme scheme, std::string_view src, std::string* dst) {
  const auto* p = reinterpret_cast<const uint8_t*>(src.data());
  const auto* end = p + src.size();
  while (p < end) {
    const uint32_t b = *p;
    const size_t left = static_cast<size_t>(end - p);
    char32_t c;
    size_t used;
    if (b >= 0xFC) {
      // This is the smallest size of each form; the FF form checks again for each byte its flags
      // announce. A short form breaks out with p unmoved, which triggers the log after the loop,
      // and the text decoded so far stays in dst.
      const size_t need = b == 0xFF ? 2 : b == 0xFE ? 3 : 2;
      if (left < need) break;
      if (b == 0xFC) {
        c = p[1], used = 2;
      } else if (b == 0xFD) {
        c = static_cast<char32_t>(p[1]) << 8, used = 2;
      } else if (b == 0xFE) {
        c = static_cast<char32_t>(p[1]) << 8 | p[2], used = 3;
      } else {
        const uint32_t flag = p[1];
        c = (flag & 0x1F) << 16;
        used = 2;
        if (!(flag & 0x80)) {
          if (left < used + 1) break;
          c |= static_cast<char32_t>(p[used++]) << 8;
        }
        if (!(flag & 0x40)) {
          if (left < used + 1) break;
          c |= p[used++];
        }
      }
    } else if (scheme == Scheme::kA) {
      if (b == 0) {
        LX_VLOG(1) << "should never come here";
        break;
      }
      if (b <= 0x54) {
        c = b + 0x3040, used = 1;
      } else if (b <= 0xB0) {
        c = b + 0x304C, used = 1;
      } else {
        if (left < 2) break;
        // Removes the lead offset from both bytes at once: B1 01 gives 0xB101 - 0x6300 = U+4E01.
        // Scheme B stores the same character as 01 01 and adds 0x4D00.
        c = (b * 256 + p[1]) - 0x6300, used = 2;
      }
    } else {
      if (b <= 0x4A) {
        if (left < 2) break;
        c = (b * 256 + p[1]) + 0x4D00, used = 2;
      } else if (b <= 0x9E) {
        c = b + 0x2FF6, used = 1;
      } else {
        c = b + 0x3002, used = 1;
      }
    }
    Util::UCS4ToUTF8Append(c, dst);
    p += used;
  }
  if (p < end) LX_VLOG(1) << "Stopped decoding at a truncated or unknown form";
}

absl::Status EncodeCost(const Token& token, bool small, std::string* dst) {
  if (token.cost > kCostMax) {
    return absl::InvalidArgumentError(
        "Check failed: token->cost <= kCostMax Assuming cost is within 15bits.");
  }
  // A negative cost would come back as another value.
  if (token.cost < 0) {
    return absl::InvalidArgumentError(absl::StrCat("Check failed: token->cost >= 0 (",
                                                   token.cost, ")"));
  }
  if (small) {
    // The 15-bit limit keeps bit 7 of the first byte free to mark the short form. A cost of 5000
    // (0x1388) is stored as 13 88, or as 93 when small, which reads back as 4864.
    dst->push_back(static_cast<char>((token.cost >> 8) | 0x80));
  } else {
    dst->push_back(static_cast<char>(token.cost >> 8));
    dst->push_back(static_cast<char>(token.cost & 0xFF));
  }
  return absl::OkStatus();
}

int DecodeCost(const uint8_t* ptr, int* cost) {
  if (ptr[0] & 0x80) {
    *cost = (ptr[0] & 0x7F) << 8;
    return 1;
  }
  *cost = ptr[0] << 8 | ptr[1];
  return 2;
}

// The same-id form is not requested by the caller but found here by comparing lid and rid, so
// info.token must be set for default POS tokens.
PosKind GetPosKind(const TokenInfo& info) {
  switch (info.pos_type) {
    case TokenInfo::FREQUENT_POS: return kFrequentPos;
    case TokenInfo::SAME_AS_PREV_POS: return kSameAsPrevPos;
    default: return info.token->lid == info.token->rid ? kSameLidRidPos : kExplicitPos;
  }
}

absl::Status EncodePos(const TokenInfo& info, PosKind kind, std::string* dst) {
  const Token& token = *info.token;
  switch (kind) {
    case kFrequentPos:
      // TokenInfo::Clear() leaves this index at -1, so a token marked frequent without a table
      // index is refused. The upper bound is what one byte can hold.
      if (info.id_in_frequent_pos_map < 0 || info.id_in_frequent_pos_map > 255) {
        return absl::InvalidArgumentError("Check failed: id >= 0");
      }
      dst->push_back(static_cast<char>(info.id_in_frequent_pos_map));
      return absl::OkStatus();
    case kSameAsPrevPos:
      return absl::OkStatus();
    default:
      break;
  }
  if (token.lid > kPosMax || token.rid > kPosMax) {
    return absl::InvalidArgumentError(
        absl::StrCat("Too large pos id: lid ", token.lid, ", rid ", token.rid));
  }
  if (kind == kSameLidRidPos) {
    dst->push_back(static_cast<char>(token.lid & 0xFF));
    dst->push_back(static_cast<char>(token.lid >> 8));
  } else {
    // Two 12-bit ids share three bytes, the middle one holding the top of lid and the bottom of
    // rid. Lid 0x123 and rid 0x456 give 23 61 45.
    dst->push_back(static_cast<char>(token.lid & 0xFF));
    dst->push_back(static_cast<char>(((token.lid >> 8) | (token.rid << 4)) & 0xFF));
    dst->push_back(static_cast<char>(token.rid >> 4));
  }
  return absl::OkStatus();
}

// A frequent POS yields only its table index; lid and rid are not set here, and
// TokenDecodeIterator looks them up afterwards.
int DecodePos(const uint8_t* ptr, PosKind kind, TokenInfo* info) {
  Token* token = info->token;
  switch (kind) {
    case kFrequentPos:
      info->pos_type = TokenInfo::FREQUENT_POS;
      info->id_in_frequent_pos_map = ptr[0];
      return 1;
    case kSameAsPrevPos:
      info->pos_type = TokenInfo::SAME_AS_PREV_POS;
      return 0;
    case kSameLidRidPos:
      info->pos_type = TokenInfo::DEFAULT_POS;
      token->lid = token->rid = static_cast<uint16_t>(ptr[0] | ptr[1] << 8);
      return 2;
    case kExplicitPos:
      info->pos_type = TokenInfo::DEFAULT_POS;
      token->lid = static_cast<uint16_t>(ptr[0] | (ptr[1] & 0x0F) << 8);
      token->rid = static_cast<uint16_t>(ptr[1] >> 4 | ptr[2] << 4);
      return 3;
  }
  return 0;
}

// Gives the field size without needing a token, so it must agree with what DecodePos returns for
// each kind.
int PosLength(PosKind kind) {
  switch (kind) {
    case kFrequentPos: return 1;
    case kSameAsPrevPos: return 0;
    case kSameLidRidPos: return 2;
    case kExplicitPos: return 3;
  }
  return 0;
}

absl::Status EncodeTokenRecords(size_t count, uint8_t termination_flag,
                                absl::FunctionRef<absl::Status(size_t)> encode_token,
                                std::string* output) {
  output->clear();
  for (size_t i = 0; i < count; ++i) {
    if (absl::Status s = encode_token(i); !s.ok()) return s;
  }
  // Only the first byte of the whole list is compared, since that is where a list and the
  // termination flag could be confused. With a count of zero the output stays empty and passes.
  if (!output->empty() && static_cast<uint8_t>((*output)[0]) == termination_flag) {
    return absl::InvalidArgumentError("Check failed: (*output)[0] != GetTokensTerminationFlag()");
  }
  return absl::OkStatus();
}

void DecodeTokenRecords(const SystemDictionaryCodecInterface& codec, const uint8_t* ptr,
                        std::vector<TokenInfo>* tokens) {
  int offset = 0;
  while (true) {
    // TokenInfo holds a plain pointer, so the copy pushed below refers to this same Token. At
    // least one record is read, and the loop relies on a record marked last to stop.
    TokenInfo info(new Token());
    int read = 0;
    const bool more = codec.DecodeToken(ptr + offset, &info, &read);
    tokens->push_back(info);
    offset += read;
    if (!more) break;
  }
}

}  // namespace i18n_kestrun::dictionary::codec_util
