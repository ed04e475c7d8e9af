// Writers of the Korean dictionaries' files: the composing dictionary from the combination
// rules the jamo tables imply, and the Korean token dictionary of syllable or jamo sources.
#ifndef LEXORA_TOOLS_INPUT_MODEL_WRITER_KOREAN_MODEL_WRITER_H_
#define LEXORA_TOOLS_INPUT_MODEL_WRITER_KOREAN_MODEL_WRITER_H_

#include <cstdint>
#include <memory>
#include <vector>

#include "i18n/input/engine/hmm/internal/decoder/korean_sm_token_dictionary.h"
#include "i18n/input/engine/hmm/internal/storage/korean_token_dictionary.h"
#include "tools/input_model_writer/input_model_writer.h"

namespace lexora::tools::input_model_writer {

// The composing dictionary with the 25 derived combination rules (5 leads, 7 vowels,
// 13 tails); input mode 0 general, 1 romaja. Null when it cannot be made.
std::unique_ptr<hmm::KoreanSMTokenDictionary> BuildKoreanSMTokenDictionary(int32_t category,
                                                                           int32_t language,
                                                                           unsigned input_mode);

// A Korean token dictionary of the tokens: sources of precomposed syllables are stored as
// their compatibility jamo, others as they are; every key reversed in code-point order
// when asked. Null when the keys make no trie (two sources with the same jamo).
std::unique_ptr<hmm::KoreanTokenDictionary> BuildKoreanTokenDictionary(
    const std::vector<SourceToken>& tokens, int32_t category, int32_t language, bool reversed);

}  // namespace lexora::tools::input_model_writer

#endif  // LEXORA_TOOLS_INPUT_MODEL_WRITER_KOREAN_MODEL_WRITER_H_
