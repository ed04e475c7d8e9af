// The 6-byte key-value payload of a user dictionary's pairs, in its two codings, and the
// scores that counts become.
//
// Payload: a little-endian u32 word, then a little-endian u16 day (days since 1970-01-01
// UTC of the pair's last change).
//   PayloadEncoderV21 (majors 2 and 3, every new dictionary): count in bits 0-26 (clipped
//     to 0x7ffffff), target_key bit 27, key_type bits 28-29, unexpanded bit 30, modified
//     bit 31.
//   PayloadEncoderV10 (majors 0 and 1): count in bits 0-29 (clipped to 0x3fffffff),
//     unexpanded bit 30, modified bit 31; no key type (read as 0 when unexpanded, else 2)
//     and no target_key (read as false); both ignored when writing.
#ifndef LEXORA_I18N_INPUT_ENGINE_HMM_INTERNAL_STORAGE_USER_DICTIONARY_PAYLOAD_H_
#define LEXORA_I18N_INPUT_ENGINE_HMM_INTERNAL_STORAGE_USER_DICTIONARY_PAYLOAD_H_

#include <cstddef>
#include <cstdint>

#include "i18n/input/engine/hmm/internal/storage/mutable_dictionary_interface.h"
#include "i18n/input/engine/hmm/internal/storage/quantizer.h"
#include "i18n/input/engine/lib/memory_chunk.h"

namespace z18a_vuvir::engine::hmm {

inline constexpr size_t kUserDictionaryPayloadSize = 6;
// Pairs of this key type hold count 1 and take no part in counters and value scores.
inline constexpr int kExpandedKeyType = 2;

// Shared by both codings: the payload is resized to 6 bytes; reading needs at least 6.
class UserDictionaryPayloadEncoder : public PayloadEncoderInterface {
 public:
  bool WriteToPayload(int count, bool modified, bool unexpanded, bool target_key,
                      uint16_t last_used_day, int key_type, MemoryChunk* payload) const final;
  bool FromPayload(const MemoryChunk& payload, int* count, bool* modified, bool* unexpanded,
                   bool* target_key, uint16_t* last_used_day, int* key_type) const final;

 protected:
  struct Fields {
    int count = 0;
    bool unexpanded = false;
    bool target_key = false;
    int key_type = 0;
  };
  // The word without the modified bit (31), which both codings share.
  virtual uint32_t Encode(const Fields& fields) const = 0;
  virtual Fields Decode(uint32_t word) const = 0;
};

class PayloadEncoderV10 final : public UserDictionaryPayloadEncoder {
 public:
  static constexpr uint32_t kMaxCount = 0x3fffffff;

 protected:
  uint32_t Encode(const Fields& fields) const override;
  Fields Decode(uint32_t word) const override;
};

class PayloadEncoderV21 final : public UserDictionaryPayloadEncoder {
 public:
  static constexpr uint32_t kMaxCount = 0x7ffffff;

 protected:
  uint32_t Encode(const Fields& fields) const override;
  Fields Decode(uint32_t word) const override;
};

namespace user_dictionary_scores {

// The quantized cost -ln(count / (dictionary_count + base_count)), by the table log2, as
// one byte (a pair's score). False, and `payload` untouched, for a count of 0, a
// dictionary count of 0 or a null payload.
bool ConvertKvCountToPayload(const Quantizer& quantizer, int64_t count,
                             int64_t dictionary_count, int32_t base_count,
                             MemoryChunk* payload);
// The same level widened to a little-endian int32 (a value's score).
bool ConvertValueCountToPayload(const Quantizer& quantizer, int64_t count,
                                int64_t dictionary_count, int32_t base_count,
                                MemoryChunk* payload);

}  // namespace user_dictionary_scores

}  // namespace z18a_vuvir::engine::hmm

#endif  // LEXORA_I18N_INPUT_ENGINE_HMM_INTERNAL_STORAGE_USER_DICTIONARY_PAYLOAD_H_
