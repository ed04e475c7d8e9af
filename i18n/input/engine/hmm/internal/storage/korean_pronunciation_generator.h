// The input normalizer of Korean: a string of Hangul syllables becomes its pronunciation
// as romanized jamo tokens, each ending in "_", joined by single blanks. A final consonant
// before a syllable that begins with the silent initial ㅇ is carried over into it
// (liaison), so 먹어 reads "m_ eo_ g_ eo_". Code points outside the precomposed syllables
// pass through, one token each.
//
// Stateless; safe on any number of threads.
#ifndef LEXORA_I18N_INPUT_ENGINE_HMM_INTERNAL_STORAGE_KOREAN_PRONUNCIATION_GENERATOR_H_
#define LEXORA_I18N_INPUT_ENGINE_HMM_INTERNAL_STORAGE_KOREAN_PRONUNCIATION_GENERATOR_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "i18n/input/engine/hmm/internal/storage/input_normalizer_interface.h"

namespace z18a_vuvir::engine::hmm {

class KoreanPronunciationGenerator : public InputNormalizerInterface {
 public:
  // The tokens joined by single blanks; empty when a syllable has a double final
  // consonant without a token (값), whatever the rest of the input.
  std::string NormalizeInput(const std::string& input) const override;

  // Replaces `tokens` by the tokens of `text`. False at the first syllable whose final
  // has no token; `tokens` then holds the tokens before that final.
  static bool GetKoreanPronunciation(std::string_view text, std::vector<std::string>* tokens);

  // Whether the code point is a syllable whose initial is the silent ㅇ (U+C544-U+C78F).
  static bool IsStartedWithNoSoundJamo(int32_t code_point);
};

}  // namespace z18a_vuvir::engine::hmm

#endif  // LEXORA_I18N_INPUT_ENGINE_HMM_INTERNAL_STORAGE_KOREAN_PRONUNCIATION_GENERATOR_H_
