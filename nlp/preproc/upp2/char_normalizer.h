// The character normalisation the universal preprocessor applies to an input token before
// its rules and steps see it: decimal digits of other scripts become ASCII digits,
// full-width ASCII becomes ASCII, many punctuation variants become their ASCII
// counterparts, white space and invisible or non-interchange characters become spaces, and
// half-width katakana becomes full-width. An offset vector links every character of the
// normalised text to the character it came from, so that tokens made from the normalised
// text are mapped back to byte ranges (and characters) of the input.
//
// Thread safety: the map is filled by the constructor and only read afterwards; both
// operations are const and may run on any number of threads.
#ifndef LEXORA_NLP_PREPROC_UPP2_CHAR_NORMALIZER_H_
#define LEXORA_NLP_PREPROC_UPP2_CHAR_NORMALIZER_H_

#include <array>
#include <cstdint>
#include <list>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "absl/container/flat_hash_map.h"
#include "absl/status/statusor.h"
#include "i18n/languages/internal/languages.pb.h"
#include "nlp/preproc/internal/universal_preprocessor_token.h"

namespace nlp::universal_preprocessor {

class CharNormalizer {
 public:
  static constexpr int kMapSize = 375;

  CharNormalizer();

  // The normalised text and its offset vector: 4 x (byte length of `text`) entries (one
  // for an empty text), all -1 except at each byte offset of the normalised text where a
  // character starts, and at its end, which hold the byte offset of the input character it
  // came from. Never longer than `text`. The language is not used.
  std::pair<std::string, std::vector<int>> NormalizeCharacters(i18n::languages::Language language,
                                                               std::string_view text) const;

  // The same into *normalized and *offsets, whose buffers are reused.
  void NormalizeCharacters(std::string_view text, std::string* normalized,
                           std::vector<int>* offsets) const;

  // `tokens` (with offsets into the normalised text) as byte ranges of `input_text`:
  // each token's text becomes the input bytes it covers, and its offsets those bytes'
  // offsets plus `base_offset`. OUT_OF_RANGE when a token offset lies outside `offsets`;
  // INTERNAL ("Bad token: ...") when it does not fall on a character boundary or the range
  // is reversed, since its offsets would then be meaningless.
  absl::StatusOr<std::vector<Token>> UnNormalizeCharacters(const std::string& input_text,
                                                           const std::vector<int>& offsets,
                                                           int base_offset,
                                                           const std::list<Token>& tokens) const;

  // The same, appended to *out; on an error *out holds the tokens before the bad one.
  absl::Status AppendUnNormalized(std::string_view input_text, const std::vector<int>& offsets,
                                  int base_offset, const std::list<Token>& tokens,
                                  std::vector<Token>* out) const;

  // The code-point map (source to target), for inspection.
  const absl::flat_hash_map<int32_t, int32_t>& map() const { return map_; }

  // The full-width form of one half-width katakana letter, optionally followed by a
  // (semi-)voiced sound mark, by Unicode compatibility composition (NFKC): a letter and a
  // mark that compose give one character; a mark alone gives the combining mark U+3099 or
  // U+309A. REQUIRES: `half_width` holds 3 or 6 bytes.
  static std::string HalfWidthToFullWidthKatakana(std::string_view half_width);

 private:
  absl::flat_hash_map<int32_t, int32_t> map_;
  // What each ASCII character becomes (but a grave accent after Armenian).
  std::array<int32_t, 0x80> ascii_{};
};

}  // namespace nlp::universal_preprocessor

#endif  // LEXORA_NLP_PREPROC_UPP2_CHAR_NORMALIZER_H_
