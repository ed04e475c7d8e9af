// Test helpers for wire forms: byte strings written as hex, and the deterministic
// serialisation that writes map entries sorted by key.
#ifndef LEXORA_I18N_INPUT_ENGINE_FORMATS_WIRE_TESTING_H_
#define LEXORA_I18N_INPUT_ENGINE_FORMATS_WIRE_TESTING_H_

#include <string>
#include <string_view>

#include "google/protobuf/io/coded_stream.h"
#include "google/protobuf/io/zero_copy_stream_impl_lite.h"
#include "google/protobuf/message_lite.h"

namespace z18a_vuvir::engine::testing {

// "0A 01 61" -> the three bytes; spaces are ignored.
inline std::string Bytes(std::string_view hex) {
  std::string out;
  int nibbles = 0;
  int value = 0;
  for (char c : hex) {
    if (c == ' ') continue;
    value = value * 16 + (c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10);
    if (++nibbles == 2) {
      out.push_back(static_cast<char>(value));
      nibbles = value = 0;
    }
  }
  return out;
}

// The bytes as upper-case hex pairs separated by spaces, the form `Bytes` reads.
inline std::string Hex(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char b : bytes) {
    if (!out.empty()) out.push_back(' ');
    out.push_back(kDigits[b >> 4]);
    out.push_back(kDigits[b & 15]);
  }
  return out;
}

inline std::string SerializeDeterministic(const google::protobuf::MessageLite& message) {
  std::string out;
  {
    google::protobuf::io::StringOutputStream stream(&out);
    google::protobuf::io::CodedOutputStream coded(&stream);
    coded.SetSerializationDeterministic(true);
    message.SerializePartialToCodedStream(&coded);
  }
  return out;
}

}  // namespace z18a_vuvir::engine::testing

#endif  // LEXORA_I18N_INPUT_ENGINE_FORMATS_WIRE_TESTING_H_
