// libFuzzer target: a "dictionary.bin" image from outside must never make the load or a
// lookup read outside it or stop the process. Build with -DLEXORA_BUILD_FUZZERS=ON and clang.
#include <cstddef>
#include <cstdint>
#include <string>

#include "base/logging.h"
#include "translating/offline/dictionary/dictionary.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1 << 20)) return 0;
  static const bool quiet = [] {
    lexora::SetLogToStderr(false);
    return true;
  }();
  (void)quiet;
  auto file = quorrel::device::mt::embedded::InMemoryFileHandle::Create(
      std::string(reinterpret_cast<const char*>(data), size));
  for (const auto& [source, target] : {std::pair("de", "en"), std::pair("en", "de")}) {
    auto dictionary = translating::offline::dictionary::Dictionary::Create(source, target, file);
    if (!dictionary.ok()) continue;
    for (const char* key : {"Haus", "house", "", "a"}) (*dictionary)->Lookup(key).IgnoreError();
  }
  return 0;
}
