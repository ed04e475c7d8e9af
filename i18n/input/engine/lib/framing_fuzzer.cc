// libFuzzer target: bytes from outside must never make the framing readers, the varint
// decoder or the UTF-8 utilities read outside them. Build with -DLEXORA_BUILD_FUZZERS=ON
// and clang.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "i18n/input/engine/lib/buffer_utils.h"
#include "i18n/input/engine/lib/coding_utils.h"
#include "i18n/input/engine/lib/memory_chunk.h"
#include "i18n/input/engine/lib/string_utils.h"

namespace {

namespace bu = z18a_vuvir::engine::buffer_utils;
namespace su = z18a_vuvir::engine::string_utils;
using z18a_vuvir::engine::MemoryChunk;

// Reads items one after another, the kind chosen by the step; a failed read moves on by
// one byte so that every offset gets tried.
void FuzzFraming(const uint8_t* data, size_t size) {
  MemoryChunk chunk;  // an exact-size heap copy, so that the sanitizer sees a read past it
  if (size != 0) {
    chunk.Resize(size);
    std::memcpy(chunk.GetBasePointer(), data, size);
  }
  const uint8_t* base = chunk.GetConstBasePointer();
  size_t cursor = 0;
  for (int step = 0; step < 256 && cursor <= size; ++step) {
    std::string text;
    MemoryChunk out;
    uint8_t raw[16];
    bool ok = false;
    switch (step % 7) {
      case 0:
        ok = bu::ReadStringFromPtrWithLengthHeaderAligned(base, size, 8, &cursor, &text);
        break;
      case 1:
        ok = bu::ReadTypeNameFromPtrWithLengthHeaderAligned(base, size, 8, &cursor, &text);
        break;
      case 2: ok = bu::GetSubMemoryChunkWithLengthHeaderAligned(chunk, 8, &cursor, &out); break;
      case 3: ok = bu::ReadStringFromPtrWithLengthHeader(base, size, &cursor, &text); break;
      case 4: ok = bu::ReadFromPtrAligned(base, size, step % 16, 8, &cursor, raw); break;
      case 5: ok = bu::GetSubMemoryChunkAligned(chunk, step % 13, 8, &cursor, &out); break;
      default: ok = bu::GetSubMemoryChunk(chunk, step % 5, &cursor, &out); break;
    }
    if (out.GetSize() != 0) (void)out.GetConstBasePointer()[out.GetSize() - 1];
    if (!ok) ++cursor;
  }
}

void FuzzText(const uint8_t* data, size_t size) {
  const std::string copy(reinterpret_cast<const char*>(data), size);
  const std::string_view text(copy);
  std::vector<uint32_t> values;
  (void)z18a_vuvir::engine::coding_utils::DecodeUint32sFromString(text, &values);
  for (int position = 0; position < static_cast<int>(size); ++position) {
    uint32_t value;
    int at = position;
    (void)z18a_vuvir::engine::coding_utils::DecodeUint32FromString(text, &at, &value);
  }
  std::vector<char32_t> points;
  su::SplitToUnicodePoints(text, &points);
  std::vector<std::string_view> chars;
  su::SplitToUTF8Chars(text, &chars);
  (void)su::ReverseUTF8String(text);
  (void)su::ContainNonBmpUnicodes(text);
  (void)su::HasChineseChar(text);
  (void)su::ContainsAlphaNum(text);
  (void)su::GetFirstUTF8Char(text);
  (void)su::GetLastUTF8Char(text);
  (void)su::UnicodeStringToUtf8String(text);
  (void)su::ContainRepeatedUtf8Characters(text, 3);
  for (int start = -1; start < 4; ++start) {
    (void)su::UTF8Substring(text, start, 2);
    (void)su::GetUTF8Substring(text, start, start + 3);
  }
  (void)su::SafeAdvanceUTF8Characters(text.data(), 5, text.data() + text.size());
  std::string terminated = copy;  // AdvanceUTF8Characters stops at the zero byte
  (void)su::AdvanceUTF8Characters(terminated.c_str(), 7);
  std::string tags = copy;
  su::StripWordSeparatorTags("{", "}", &tags);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzFraming(data, size);
  FuzzText(data, size);
  return 0;
}
