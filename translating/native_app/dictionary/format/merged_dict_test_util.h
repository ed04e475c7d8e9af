// Test helpers: the bytes of a string, the area of an image placed right before an
// inaccessible page (so that a read past its end faults), and a fixture package with every
// record-bearing segment type.
#ifndef LEXORA_TRANSLATING_NATIVE_APP_DICTIONARY_FORMAT_MERGED_DICT_TEST_UTIL_H_
#define LEXORA_TRANSLATING_NATIVE_APP_DICTIONARY_FORMAT_MERGED_DICT_TEST_UTIL_H_

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "base/testing/guarded_image.h"
#include "gtest/gtest.h"
#include "tools/merged_dict_writer/dict_file_builder.h"
#include "translating/native_app/dictionary/format/merged_dict_format.h"
#include "translating/native_app/dictionary/format/merged_dict_image.h"

namespace translating::native_app::mergeddict::testing {

// The area of an image that ends exactly at an inaccessible page.
// The bytes of a string as the readers take them.
inline const uint8_t* U8(const std::string& s) {
  return reinterpret_cast<const uint8_t*>(s.data());
}

inline MemoryArea AreaOf(const lexora::testing::GuardedImage& image) {
  return MemoryArea{image.data(), static_cast<uint32_t>(image.size())};
}

// A one-byte encoding with é (0x81), É (0x82) and ü (0x83) outside ASCII, so that a reader
// that skipped the tables would be caught.
inline lexora::dict_writer::EncodingTables ToyLatinEncoding() {
  auto enc = lexora::dict_writer::OneByteEncoding({
      {0x00E9, 0x81, 0x82, 0x81, 'e', 5},
      {0x00C9, 0x82, 0x82, 0x81, 'E', 5},
      {0x00FC, 0x83, 0x83, 0x83, 'u', 21},
  });
  enc.builddate = 20231015;
  enc.dict_flags = 7;
  return enc;
}

// Binds the segments of the files by type the way the loader does for the roles these
// tests read (source side s): encodings, word segments, target segments, Translates,
// Transliteration.
// State is MergedDictImage or a state built on it; the whole state is reset first.
template <typename State>
bool BindForTest(const std::vector<MemoryArea>& files, int src_side, State* state) {
  *state = State();
  state->memory_areas = files;
  state->src_side = src_side;
  if (!ExtractSegments(files, &state->segments)) return false;
  bool first_encoding = true;
  for (const SegmentArea& s : state->segments) {
    const uint16_t t = SegmentType(s);
    const bool source = static_cast<int>(t & 1) == src_side;
    if (t == kSegEncoding) {
      const EncodingSegmentAnchor enc = EncodingSegmentToAnchor(s);
      if (first_encoding) {
        state->src_encoding = state->trg_encoding = enc;
        first_encoding = false;
      } else if (src_side == 1) {
        state->src_encoding = enc;
      } else {
        state->trg_encoding = enc;
      }
    } else if (t >= 4 && t <= 9) {
      (source ? state->src_word_segments : state->trg_segments).push_back(s);
    } else if (t >= 12 && t <= 15 && !source) {
      state->trg_segments.push_back(s);
    } else if ((t == 24 || t == 25) && !source) {
      state->translit_segments.push_back(s);
    } else if ((t == 16 || t == 17) && source) {
      state->translates_segments.push_back(s);
    }
  }
  state->generation = NewBindingGeneration();
  return true;
}

}  // namespace translating::native_app::mergeddict::testing

#endif  // LEXORA_TRANSLATING_NATIVE_APP_DICTIONARY_FORMAT_MERGED_DICT_TEST_UTIL_H_
