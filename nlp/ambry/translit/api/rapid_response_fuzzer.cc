// libFuzzer target: rapid-response rule bytes come from packages and must never stop the
// process, whatever they hold. Build with -DLEXORA_BUILD_FUZZERS=ON and clang.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "nlp/ambry/translit/api/rapid_response.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1 << 16)) return 0;
  auto rules = translit::api::TransliterateRapidResponse::Create(
      std::string_view(reinterpret_cast<const char*>(data), size));
  if (rules.ok()) {
    std::string out;
    (*rules)->ApplyRules(std::string_view(reinterpret_cast<const char*>(data), size / 2), &out);
  }
  return 0;
}
