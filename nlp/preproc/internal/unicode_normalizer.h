// Folds text to the working form that comparisons and output repair expect: Japanese kana
// composed with their voicing marks, and characters replaced by simpler or standard
// equivalents (full- and half-width forms, presentation forms, foreign digits, typographic
// punctuation; some combining marks and invisible characters are dropped).
//
// Thread safety: the maps are built once on first use and only read afterwards; every
// operation may run on any number of threads at once.
#ifndef LEXORA_NLP_PREPROC_INTERNAL_UNICODE_NORMALIZER_H_
#define LEXORA_NLP_PREPROC_INTERNAL_UNICODE_NORMALIZER_H_

#include <cstdint>
#include <string>
#include <string_view>

#include "absl/container/flat_hash_map.h"

namespace nlp {

class UnicodeNormalizer {
 public:
  using TwoCharMap = absl::flat_hash_map<std::string, std::string>;
  using CharMap = absl::flat_hash_map<int32_t, std::string>;

  // Two passes: first every pair of characters in the two-character map is replaced (left
  // to right, a replaced pair is not looked at again), then every character of the result
  // in the character map (an empty value deletes it). Invalid UTF-8 bytes read as U+FFFD.
  static std::string NormalizeString(std::string_view s);

  // Two-character UTF-8 keys (kana with voicing marks, the Ethiopic double wordspace).
  static const TwoCharMap& GetTwoCharMap();
  // Code point to replacement.
  static const CharMap& GetMap();

  // The code points below 256 that either pass may change: the character map's keys below
  // 256 (every pair starts above). Most text is Latin script that no pass changes, and it
  // comes back as it is on this list alone: a one-word translation would otherwise read
  // the map's 1,900 lines to learn these four. A test derives the list from the maps.
  static constexpr char32_t kLowCodePointsChanged[] = {0xA0, 0xA6, 0xAD, 0xB4};
};

}  // namespace nlp

#endif  // LEXORA_NLP_PREPROC_INTERNAL_UNICODE_NORMALIZER_H_
