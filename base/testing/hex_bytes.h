// Byte strings written as hex in tests, for wire forms and binary formats worked out by
// hand:
//
//   EXPECT_EQ(Hex(message.SerializeAsString()), "08 01 1D 00 00 80 3F");
//   ASSERT_TRUE(message.ParseFromString(Bytes("0A 01 61")));
#ifndef LEXORA_BASE_TESTING_HEX_BYTES_H_
#define LEXORA_BASE_TESTING_HEX_BYTES_H_

#include <string>
#include <string_view>

namespace lexora::testing {

// "0A 01 61" -> the three bytes; spaces are ignored. REQUIRES: hex digits in pairs.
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

}  // namespace lexora::testing

#endif  // LEXORA_BASE_TESTING_HEX_BYTES_H_
