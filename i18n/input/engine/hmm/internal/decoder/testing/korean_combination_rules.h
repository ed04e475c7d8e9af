// The jamo combination rules that the jamo tables imply, for the writers and tests of
// Korean dictionaries (the engine itself holds no rule): every double or compound jamo
// that the tables spell as two parts is the combination of those parts. 25 rules: 5
// leads, 7 vowels, 13 tails.
#ifndef LEXORA_I18N_INPUT_ENGINE_HMM_INTERNAL_DECODER_TESTING_KOREAN_COMBINATION_RULES_H_
#define LEXORA_I18N_INPUT_ENGINE_HMM_INTERNAL_DECODER_TESTING_KOREAN_COMBINATION_RULES_H_

#include <map>
#include <string>
#include <utility>

namespace z18a_vuvir::engine::hmm::testing {

using KoreanCombinationRules = std::map<std::pair<std::string, std::string>, std::string>;

KoreanCombinationRules DeriveKoreanCombinationRules();

}  // namespace z18a_vuvir::engine::hmm::testing

#endif  // LEXORA_I18N_INPUT_ENGINE_HMM_INTERNAL_DECODER_TESTING_KOREAN_COMBINATION_RULES_H_
