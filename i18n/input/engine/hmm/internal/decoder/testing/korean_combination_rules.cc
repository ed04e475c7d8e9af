/*
 * Derives combination rules by walking pairs of jamo tables in step: where the split and combined
 * spellings at one index differ, the split's two halves become the key and the combined form the
 * value.
 */
#include "i18n/input/engine/hmm/internal/decoder/testing/korean_combination_rules.h"

#include <string_view>

#include "i18n/input/engine/hmm/internal/decoder/korean_data_utils.h"

namespace z18a_vuvir::engine::hmm::testing {
namespace {

// The shared N lets only tables of equal length compile, so an index is valid in both.
template <size_t N>
void AddSplitRules(const std::string_view (&split)[N], const std::string_view (&combined)[N],
                   KoreanCombinationRules* rules) {
  for (size_t i = 1; i < N; ++i) {
    // Equal spellings mean the jamo has no parts, hence no rule.
    if (split[i] == combined[i]) continue;
    const size_t half = split[i].size() / 2;  // two conjoining jamo of 3 bytes each
    (*rules)[{std::string(split[i].substr(0, half)), std::string(split[i].substr(half))}] =
        std::string(combined[i]);
  }
}

}  // namespace

KoreanCombinationRules DeriveKoreanCombinationRules() {
  using K = KoreanDataUtils;
  KoreanCombinationRules rules;
  AddSplitRules(K::kLeadJamos, K::kCombinedLeadJamos, &rules);
  AddSplitRules(K::kVowelJamos, K::kCombinedVowelJamos, &rules);
  AddSplitRules(K::kTailJamos, K::kCombinedTailJamos, &rules);
  return rules;
}

}  // namespace z18a_vuvir::engine::hmm::testing
