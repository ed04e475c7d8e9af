// The loaded package of one language pair: the file images, their segments and the
// segments bound to their roles. Read-only once loaded; pointers into segments point into
// the file images, which the owner of the state keeps mapped while the state is in use.
#ifndef LEXORA_TRANSLATING_NATIVE_APP_DICTIONARY_MERGED_DICT_STATE_H_
#define LEXORA_TRANSLATING_NATIVE_APP_DICTIONARY_MERGED_DICT_STATE_H_

#include <cstdint>
#include <string>
#include <vector>

#include "translating/native_app/dictionary/merged_dict_format.h"

namespace translating::native_app::mergeddict {

struct MergedDictState {
  std::vector<MemoryArea> memory_areas;  // the package file images, in package file order
  std::vector<SegmentArea> segments;     // every segment of every file, in file order
  std::string src_lang;
  std::string trg_lang;
  int32_t src_side = 0;  // 1 when the source language is side B
  EncodingSegmentAnchor src_encoding;
  EncodingSegmentAnchor trg_encoding;
  std::vector<SegmentArea> src_word_segments;  // source-side word segments
  std::vector<SegmentArea> trg_segments;       // target-side word, phrase and n-gram segments
  std::vector<SegmentArea> trg_lm_segments;
  std::vector<SegmentArea> translit_segments;    // target-side Transliteration segments
  std::vector<SegmentArea> translates_segments;  // source-side Translates segments
  std::vector<uint32_t> updated_translates;      // the patched copy made from an Update segment
};

// The source encoding when the segment's parity is the source side, else the target one.
const EncodingSegmentAnchor& GetEncAB(const MergedDictState& state, const SegmentArea& segment);
const EncodingSegmentAnchor& GetEncBA(const MergedDictState& state, const SegmentArea& segment);
// The listed segments of types 4..7 (source) or 4, 5, 8, 9 (target) whose parity is side.
std::vector<SegmentArea> GetSrcDefVecAB(const MergedDictState& state, int side);
std::vector<SegmentArea> GetTargDefVecAB(const MergedDictState& state, int side);
// The first bound Translates segment with the segment's parity, or null.
const SegmentArea* GetTransAB(const MergedDictState& state, const SegmentArea& segment);

}  // namespace translating::native_app::mergeddict

#endif  // LEXORA_TRANSLATING_NATIVE_APP_DICTIONARY_MERGED_DICT_STATE_H_
