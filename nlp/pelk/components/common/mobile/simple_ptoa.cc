#include "nlp/pelk/components/common/mobile/simple_ptoa.h"

#include <cstdint>

namespace nlp_pelk::mobile {

std::string SimplePtoa(const void* p) {
  static constexpr char kDigits[] = "0123456789abcdef";
  auto value = reinterpret_cast<uintptr_t>(p);
  std::string text;
  do {
    text.insert(text.begin(), kDigits[value & 0xF]);
    value >>= 4;
  } while (value != 0);
  return text;
}

}  // namespace nlp_pelk::mobile
