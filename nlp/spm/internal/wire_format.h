// Reading protocol-buffer wire form without the library: the few fields nlp/spm/ needs of a
// serialized model. Internal to nlp/spm/.
#ifndef LEXORA_NLP_SPM_INTERNAL_WIRE_FORMAT_H_
#define LEXORA_NLP_SPM_INTERNAL_WIRE_FORMAT_H_

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace lexora::spm::internal {

// Reads a base-128 varint at *pos; false past the end or beyond 64 bits.
inline bool ReadVarint(std::string_view bytes, size_t* pos, uint64_t* value) {
  *value = 0;
  for (int shift = 0; shift < 64 && *pos < bytes.size(); shift += 7) {
    const auto byte = static_cast<uint8_t>(bytes[(*pos)++]);
    *value |= static_cast<uint64_t>(byte & 0x7F) << shift;
    if ((byte & 0x80) == 0) return true;
  }
  return false;
}

// Calls on_field(number, wire_type, value or length, payload) for every field; false for a
// malformed message.
template <typename OnField>
bool WalkFields(std::string_view bytes, OnField on_field) {
  size_t pos = 0;
  while (pos < bytes.size()) {
    uint64_t key = 0;
    if (!ReadVarint(bytes, &pos, &key)) return false;
    const uint32_t number = static_cast<uint32_t>(key >> 3);
    const int wire_type = static_cast<int>(key & 7);
    uint64_t value = 0;
    std::string_view payload;
    switch (wire_type) {
      case 0:
        if (!ReadVarint(bytes, &pos, &value)) return false;
        break;
      case 1:
      case 5: {
        const size_t width = wire_type == 1 ? 8 : 4;
        if (bytes.size() - pos < width) return false;
        pos += width;
        break;
      }
      case 2:
        if (!ReadVarint(bytes, &pos, &value) || value > bytes.size() - pos) return false;
        payload = bytes.substr(pos, static_cast<size_t>(value));
        pos += static_cast<size_t>(value);
        break;
      default:
        return false;  // groups do not occur in these messages
    }
    on_field(number, wire_type, value, payload);
  }
  return true;
}

}  // namespace lexora::spm::internal

#endif  // LEXORA_NLP_SPM_INTERNAL_WIRE_FORMAT_H_
