// libFuzzer target: a merged-dictionary image from outside must never make the checks, the
// binding, the lookups or the dumps read outside it. Build with -DLEXORA_BUILD_FUZZERS=ON and
// clang. The readers run whether or not the checks pass, so that the checksums do not hide
// them from the fuzzer.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "base/logging.h"
#include "translating/native_app/dictionary/format/merged_dict_dump.h"
#include "translating/native_app/dictionary/format/merged_dict_encoding.h"
#include "translating/native_app/dictionary/format/merged_dict_format.h"
#include "translating/native_app/dictionary/format/merged_dict_image.h"
#include "translating/native_app/dictionary/format/merged_dict_lookup.h"

using namespace translating::native_app::mergeddict;  // NOLINT: a fuzz entry point

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1 << 20)) return 0;
  static FILE* const devnull = [] {
    lexora::SetLogToStderr(false);
    return std::fopen("/dev/null", "w");
  }();
  // The image ends at an inaccessible page, so that a read past its end faults even in code
  // that is not instrumented.
  const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  const size_t mapped = (size + page - 1) / page * page + page;
  auto* base = static_cast<uint8_t*>(
      mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
  if (base == MAP_FAILED) return 0;
  mprotect(base + mapped - page, page, PROT_NONE);
  uint8_t* image = base + mapped - page - size;
  std::copy(data, data + size, image);
  struct Unmap {
    uint8_t* base;
    size_t size;
    ~Unmap() { munmap(base, size); }
  } unmap{base, mapped};
  MergedDictImage state;  // a de-en package: de, the source, is side A
  state.memory_areas = {MemoryArea{image, static_cast<uint32_t>(size)}};
  SanityCheckFiles(state.memory_areas);
  if (!ExtractSegments(state.memory_areas, &state.segments)) return 0;
  SanityCheckSegments(state.segments);
  SanityCrossCheckSegments(state.segments);
  if (!BindSegments(&state)) return 0;
  std::vector<std::string> tokens;
  std::vector<uint32_t> ids;
  ConvertSourceToInternal(state, std::vector<std::string>{"paris", "Haus", "r\xC3\xA9sum\xC3\xA9"},
                          &tokens, &ids);
  for (uint32_t n = 0; n < 16; ++n) ids.push_back(n);
  std::vector<uint32_t> records;
  DoTranslateSrcnumVec(state, ids, &records);
  for (uint32_t n = 0; n < 16; ++n) {
    (void)TargNumToUTF8(state, n, 2);
    (void)TranslitToUTF8(state, LookupTranslit(state, n));
  }
  (void)GetTransliteration(state, "paris-house");
  LexiconMultimap lexicon;
  GetLexiconFromPhrases(state, "paris", &lexicon);
  DumpDictionary(devnull, state, kDumpSummary | kDumpHeaders | kDumpDetails | kDumpHex);
  return 0;
}
