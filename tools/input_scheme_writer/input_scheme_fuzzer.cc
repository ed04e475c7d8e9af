// libFuzzer target over the whole road a package's romanisation scheme takes: one file of
// a small written Korean or Chinese scheme replaced by the input, the schemes enrolled
// through a content provider, the engine made and a few words romanised. Whatever the
// bytes, the load must fail or answer, never read outside its bytes, loop or crash, and
// every answer must be valid UTF-8. Build with -DLEXORA_BUILD_FUZZERS=ON and clang.
//
// Input: one byte choosing the language (bit 0: Chinese) and the file (bits 1-2: data
// scheme, setting scheme, token dictionary, word dictionary), then that file's bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "base/logging.h"
#include "base/strings.h"
#include "tools/input_scheme_writer/input_scheme_fuzzing.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > (1u << 16)) return 0;
  static const bool quiet = [] {
    lexora::SetLogToStderr(false);
    return true;
  }();
  (void)quiet;
  namespace fuzzing = lexora::tools::input_scheme_writer::fuzzing;
  const fuzzing::Scheme& scheme = fuzzing::SmallScheme((data[0] & 1) != 0);
  const size_t file = (data[0] >> 1) % scheme.files.size();
  const std::vector<std::string> answers = fuzzing::RomaniseThroughProvider(
      scheme, file, std::string(reinterpret_cast<const char*>(data + 1), size - 1));
  for (const std::string& answer : answers) {
    if (!lexora::IsStructurallyValidUtf8(answer)) abort();
  }
  return 0;
}
