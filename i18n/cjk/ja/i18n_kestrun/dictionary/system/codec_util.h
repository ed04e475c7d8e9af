// String schemes and record fields shared by the dictionary codecs.
//
//   Swap K / Swap V: code-point swaps that turn hiragana into one-byte characters (each is
//   its own inverse).
//   Scheme A / Scheme B: byte encodings of one code point per lead byte.
//   Cost and POS fields of token records, and the frame of a token list.
#ifndef LEXORA_I18N_CJK_JA_I18N_KESTRUN_DICTIONARY_SYSTEM_CODEC_UTIL_H_
#define LEXORA_I18N_CJK_JA_I18N_KESTRUN_DICTIONARY_SYSTEM_CODEC_UTIL_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "absl/functional/function_ref.h"
#include "absl/status/status.h"
#include "i18n/cjk/ja/i18n_kestrun/dictionary/system/codec_interface.h"
#include "i18n/cjk/ja/i18n_kestrun/dictionary/system/token_info.h"

namespace i18n_kestrun::dictionary::codec_util {

inline constexpr int kCostMax = 0x7FFF;
inline constexpr int kPosMax = 0x0FFF;

void SwapKey(std::string_view src, std::string* dst);
// Byte length change of SwapKey per code point, added to the input length.
size_t SwapKeyLength(std::string_view src);
void SwapValue(std::string_view src, std::string* dst);

enum class Scheme { kA, kB };
void EncodeScheme(Scheme scheme, std::string_view src, std::string* dst);
// Stops (logged at verbosity 1) at a byte no encoder writes or at a truncated form.
void DecodeScheme(Scheme scheme, std::string_view src, std::string* dst);
size_t EncodedSchemeLength(Scheme scheme, std::string_view src);

// Two-byte cost, or one byte (low 8 bits lost) when `small` is set.
absl::Status EncodeCost(const Token& token, bool small, std::string* dst);
// Bytes read (1 when bit 7 of the first byte is set, else 2).
int DecodeCost(const uint8_t* ptr, int* cost);

// POS kinds as stored in the flag bytes.
enum PosKind { kFrequentPos = 0, kExplicitPos = 1, kSameLidRidPos = 2, kSameAsPrevPos = 3 };
PosKind GetPosKind(const TokenInfo& info);
absl::Status EncodePos(const TokenInfo& info, PosKind kind, std::string* dst);
// Bytes read; kSameAsPrevPos leaves lid and rid untouched.
int DecodePos(const uint8_t* ptr, PosKind kind, TokenInfo* info);
int PosLength(PosKind kind);

// EncodeTokens of a codec whose `encode_token(i)` appends the record of token i to
// `output`: `output` cleared, the records in order, and INVALID_ARGUMENT when the first
// byte reads as the termination flag.
absl::Status EncodeTokenRecords(size_t count, uint8_t termination_flag,
                                absl::FunctionRef<absl::Status(size_t)> encode_token,
                                std::string* output);
// DecodeTokens of `codec`, through its DecodeToken.
void DecodeTokenRecords(const SystemDictionaryCodecInterface& codec, const uint8_t* ptr,
                        std::vector<TokenInfo>* tokens);

}  // namespace i18n_kestrun::dictionary::codec_util

#endif  // LEXORA_I18N_CJK_JA_I18N_KESTRUN_DICTIONARY_SYSTEM_CODEC_UTIL_H_
