// The file images of one package with their segments bound to the roles the readers use
// (encodings, word, phrase and n-gram segments, Translates, Transliteration) and to the
// model blobs that the components are built over. Pointers point into the images, which
// their owner keeps mapped while the bindings are in use.
//
// Thread safety: read-only once bound.
#ifndef LEXORA_TRANSLATING_NATIVE_APP_DICTIONARY_FORMAT_MERGED_DICT_IMAGE_H_
#define LEXORA_TRANSLATING_NATIVE_APP_DICTIONARY_FORMAT_MERGED_DICT_IMAGE_H_

#include <cstdint>
#include <string>
#include <vector>

#include "translating/native_app/dictionary/format/merged_dict_format.h"

namespace translating::native_app::mergeddict {

struct MergedDictImage {
  std::vector<MemoryArea> memory_areas;  // the package file images, in package file order
  // The files' names, index for index with memory_areas (empty when nobody named them), so
  // that a failed check can say which file it failed on.
  std::vector<std::string> file_names;
  std::vector<SegmentArea> segments;     // every segment of every file, in file order
  int32_t src_side = 0;  // 1 when the source language is side B
  EncodingSegmentAnchor src_encoding;
  EncodingSegmentAnchor trg_encoding;
  std::vector<SegmentArea> src_word_segments;  // source-side word segments
  std::vector<SegmentArea> trg_segments;       // target-side word, phrase and n-gram segments
  std::vector<SegmentArea> trg_lm_segments;
  std::vector<SegmentArea> translit_segments;    // target-side Transliteration segments
  std::vector<SegmentArea> translates_segments;  // source-side Translates segments
  std::vector<uint32_t> updated_translates;      // the patched copy made from an Update segment
  const uint8_t* phrase_cost_map = nullptr;      // of the last bound phrase segment
  const uint8_t* lm_data = nullptr;
  uint32_t lm_size = 0;
  uint16_t lm_version = 0;
  const uint8_t* compound_splitter_data = nullptr;
  uint32_t compound_splitter_size = 0;
  uint32_t dict_flags = 0;
  const uint8_t* decoder_options_data = nullptr;
  uint32_t decoder_options_size = 0;
  uint16_t decoder_options_version = 0;
  const uint8_t* reorder_model_data = nullptr;
  uint64_t reorder_model_size = 0;
  const uint8_t* src_wpm_model_data = nullptr;
  uint64_t src_wpm_model_size = 0;
  const uint8_t* src_wpm_vocab_data = nullptr;
  uint64_t src_wpm_vocab_size = 0;
  const uint8_t* trg_wpm_vocab_data = nullptr;
  uint64_t trg_wpm_vocab_size = 0;
  const uint8_t* nmt_decoder_options_data = nullptr;
  uint64_t nmt_decoder_options_size = 0;
  const uint8_t* nmt_graph_data = nullptr;
  uint64_t nmt_graph_size = 0;
  // Tells bindings apart for memos that outlive one call: BindSegments gives every binding
  // its own number (NewBindingGeneration), 0 none (such a state is not memoised). A binding
  // changed afterwards must be bound again.
  uint64_t generation = 0;
};

// A number no binding of this process had before, never 0. Thread-safe.
uint64_t NewBindingGeneration();

// Clears the bindings, then binds every segment of state->segments to its role by type and
// side. Every segment it binds has its checksum tested and its tables and blobs validated
// against it first (the package is outside input): false, with the fault logged, when one
// does not hold. The segments only the other direction reads are left unread.
bool BindSegments(MergedDictImage* state);

// The name of the file that holds the segment (from file_names), for messages.
std::string FileOfSegment(const MergedDictImage& state, const SegmentArea& segment);

// The source encoding when the segment's parity is the source side, else the target one.
const EncodingSegmentAnchor& GetEncAB(const MergedDictImage& state, const SegmentArea& segment);
const EncodingSegmentAnchor& GetEncBA(const MergedDictImage& state, const SegmentArea& segment);
// The listed segments of types 4..7 (source) or 4, 5, 8, 9 (target) whose parity is side.
std::vector<SegmentArea> GetSrcDefVecAB(const MergedDictImage& state, int side);
std::vector<SegmentArea> GetTargDefVecAB(const MergedDictImage& state, int side);
// The first bound Translates segment with the segment's parity, or null.
const SegmentArea* GetTransAB(const MergedDictImage& state, const SegmentArea& segment);

}  // namespace translating::native_app::mergeddict

#endif  // LEXORA_TRANSLATING_NATIVE_APP_DICTIONARY_FORMAT_MERGED_DICT_IMAGE_H_
