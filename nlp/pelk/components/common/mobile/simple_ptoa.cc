/*
 * Turns a pointer into hexadecimal text and parses such text back, so that an address can travel
 * as a string inside one process.
 */
#include "nlp/pelk/components/common/mobile/simple_ptoa.h"

#include <cstdint>

#include "absl/strings/numbers.h"
#include "nlp/pelk/components/common/mobile/lite_logging.h"

namespace nlp_pelk::mobile {

std::string SimplePtoa(const void* p) {
  static constexpr char kDigits[] = "0123456789abcdef";
  auto value = reinterpret_cast<uintptr_t>(p);
  std::string text;
  // The body runs once even for zero, so null gives "0". Digits come lowest first and are
  // prepended: 0x1F gives "f", then "1f".
  do {
    text.insert(text.begin(), kDigits[value & 0xF]);
    value >>= 4;
  } while (value != 0);
  return text;
}

bool SimpleAtop(std::string_view text, void** out) {
  if (out == nullptr) return false;
  uint64_t value = 0;
  if (!absl::SimpleHexAtoi(absl::string_view(text.data(), text.size()), &value)) {
    PELKM_LOG(ERROR) << "Unable to parse " << text << " as a radix 16 uint64";
    return false;
  }
  *out = reinterpret_cast<void*>(static_cast<uintptr_t>(value));
  return true;
}

}  // namespace nlp_pelk::mobile
