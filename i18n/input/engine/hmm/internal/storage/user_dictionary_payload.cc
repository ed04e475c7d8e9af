/*
 * Packs a pair's count, flags, key type and day into six bytes and back, and turns counts into
 * quantized costs. The base encoder handles the byte order, the day and the modified bit, while
 * the virtual Encode and Decode lay out the rest of the word, so the two codings differ in nothing
 * else. Both score functions take their level from ScoreLevel and differ in the width they store.
 */
#include "i18n/input/engine/hmm/internal/storage/user_dictionary_payload.h"

#include <optional>

#include "i18n/input/engine/hmm/internal/storage/fast_math.h"

namespace z18a_vuvir::engine::hmm {
namespace {

constexpr uint32_t kModifiedBit = 1u << 31;
constexpr uint32_t kUnexpandedBit = 1u << 30;

// Counts are compared unsigned, so a negative count is clipped to the maximum as well.
uint32_t Clipped(int count, uint32_t max_count) {
  const uint32_t n = static_cast<uint32_t>(count);
  return n < max_count ? n : max_count;
}

}  // namespace

bool UserDictionaryPayloadEncoder::WriteToPayload(int count, bool modified, bool unexpanded,
                                                  bool target_key, uint16_t last_used_day,
                                                  int key_type, MemoryChunk* payload) const {
  if (payload == nullptr || !payload->Resize(kUserDictionaryPayloadSize)) return false;
  // The braces follow the order of Fields, not that of the parameters. In V21, count 5 with
  // unexpanded, target_key and key type 1 gives 0x58000005, which the modified bit turns into
  // 0xd8000005.
  uint32_t word = Encode({count, unexpanded, target_key, key_type});
  if (modified) word |= kModifiedBit;
  uint8_t* bytes = payload->GetBasePointer();
  if (bytes == nullptr) return false;
  for (int i = 0; i < 4; ++i) bytes[i] = static_cast<uint8_t>(word >> (8 * i));
  bytes[4] = static_cast<uint8_t>(last_used_day);
  bytes[5] = static_cast<uint8_t>(last_used_day >> 8);
  return true;
}

bool UserDictionaryPayloadEncoder::FromPayload(const MemoryChunk& payload, int* count,
                                               bool* modified, bool* unexpanded,
                                               bool* target_key, uint16_t* last_used_day,
                                               int* key_type) const {
  // On failure no output is written. Bytes past the sixth are ignored.
  if (payload.GetSize() < kUserDictionaryPayloadSize) return false;
  const uint8_t* bytes = payload.GetConstBasePointer();
  // Each byte is widened before its shift: promoted to int instead, a top byte of 0x80 or more
  // would run into the sign bit.
  const uint32_t word = uint32_t{bytes[0]} | uint32_t{bytes[1]} << 8 |
                        uint32_t{bytes[2]} << 16 | uint32_t{bytes[3]} << 24;
  const Fields fields = Decode(word);
  if (count != nullptr) *count = fields.count;
  if (modified != nullptr) *modified = (word & kModifiedBit) != 0;
  if (unexpanded != nullptr) *unexpanded = fields.unexpanded;
  if (target_key != nullptr) *target_key = fields.target_key;
  if (last_used_day != nullptr) {
    *last_used_day = static_cast<uint16_t>(bytes[4] | bytes[5] << 8);
  }
  if (key_type != nullptr) *key_type = fields.key_type;
  return true;
}

uint32_t PayloadEncoderV10::Encode(const Fields& fields) const {
  return Clipped(fields.count, kMaxCount) | (fields.unexpanded ? kUnexpandedBit : 0);
}

PayloadEncoderV10::Fields PayloadEncoderV10::Decode(uint32_t word) const {
  // The word has no room for a key type, so bit 30 decides it: a pair written with key type 1 and
  // unexpanded false comes back as 2.
  const bool unexpanded = (word & kUnexpandedBit) != 0;
  return {static_cast<int>(word & kMaxCount), unexpanded, false,
          unexpanded ? 0 : kExpandedKeyType};
}

uint32_t PayloadEncoderV21::Encode(const Fields& fields) const {
  // Clipping before the OR keeps a large count out of bit 27, and the mask holds the key type to
  // two bits, so 4 would be stored as 0.
  return Clipped(fields.count, kMaxCount) | (fields.target_key ? 1u << 27 : 0) |
         (static_cast<uint32_t>(fields.key_type) & 3u) << 28 |
         (fields.unexpanded ? kUnexpandedBit : 0);
}

PayloadEncoderV21::Fields PayloadEncoderV21::Decode(uint32_t word) const {
  return {static_cast<int>(word & kMaxCount), (word & kUnexpandedBit) != 0,
          (word & (1u << 27)) != 0, static_cast<int>((word >> 28) & 3u)};
}

namespace user_dictionary_scores {
namespace {

// The empty result is kept apart from level 0, which is the valid cost of probability 1.
std::optional<int> ScoreLevel(const Quantizer& quantizer, int64_t count,
                              int64_t dictionary_count, int32_t base_count) {
  if (count == 0 || dictionary_count == 0) return std::nullopt;
  // The sum is taken in double, so a large dictionary count plus the base count cannot overflow an
  // integer.
  const float probability = static_cast<float>(
      static_cast<double>(count) /
      (static_cast<double>(dictionary_count) + static_cast<double>(base_count)));
  // The factor is -ln 2, which turns a log2 into a natural-log cost: count 1 of 9 + 1 gives about
  // 3.3219 * 0.6931 = 2.3026.
  return quantizer.Encode(FastMathClass::FastLog2(probability) * -0.6931472f);
}

}  // namespace

bool ConvertKvCountToPayload(const Quantizer& quantizer, int64_t count,
                             int64_t dictionary_count, int32_t base_count,
                             MemoryChunk* payload) {
  if (payload == nullptr) return false;
  const std::optional<int> level = ScoreLevel(quantizer, count, dictionary_count, base_count);
  // The resize waits until a level is known, so a count without a score leaves the caller's bytes
  // alone.
  if (!level || !payload->Resize(1)) return false;
  payload->GetBasePointer()[0] = static_cast<uint8_t>(*level);
  return true;
}

bool ConvertValueCountToPayload(const Quantizer& quantizer, int64_t count,
                                int64_t dictionary_count, int32_t base_count,
                                MemoryChunk* payload) {
  if (payload == nullptr) return false;
  const std::optional<int> level = ScoreLevel(quantizer, count, dictionary_count, base_count);
  if (!level || !payload->Resize(4)) return false;
  uint8_t* bytes = payload->GetBasePointer();
  const uint32_t word = static_cast<uint32_t>(*level);
  for (int i = 0; i < 4; ++i) bytes[i] = static_cast<uint8_t>(word >> (8 * i));
  return true;
}

}  // namespace user_dictionary_scores
}  // namespace z18a_vuvir::engine::hmm
