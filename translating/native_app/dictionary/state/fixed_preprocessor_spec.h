// The pre-processing components every package's chain starts with; a header of its own so
// that the components' tests can check the names it uses against what they register.
#ifndef LEXORA_TRANSLATING_NATIVE_APP_DICTIONARY_STATE_FIXED_PREPROCESSOR_SPEC_H_
#define LEXORA_TRANSLATING_NATIVE_APP_DICTIONARY_STATE_FIXED_PREPROCESSOR_SPEC_H_

#include <string_view>

namespace translating::native_app::mergeddict {

inline constexpr std::string_view kFixedPreprocessorSpec =
    "PreprocUniversalPreprocessing/upp:use_offline_settings=true,"
    "PreprocUniversalPreprocessing/upp_noseg:upp_todo=\"left:finalpunct:emoticons:right:"
    "punctseq:symboldquot:symbolbrack:units:num:symbolsep:symbolmisc:symbolcons:"
    "contractions_light:dates\","
    "PreprocUniversalPreprocessing/upp_charseg:upp_todo=\"char_segment:left:finalpunct:"
    "emoticons:right:punctseq:symboldquot:symbolbrack:units:num:symbolsep:symbolmisc:"
    "symbolcons:contractions_light:dates\","
    "PreprocB2A/b2a,"
    "PreprocLowercaser/lc:activate_languages=,"
    "PreprocAddPeriod/add_period30:max_sent_len=30:use_wpm_tokens=true:mode=annotate,"
    "PreprocAddPeriod/add_period150:max_sent_len=150:use_wpm_tokens=true:mode=annotate,";

}  // namespace translating::native_app::mergeddict

#endif  // LEXORA_TRANSLATING_NATIVE_APP_DICTIONARY_STATE_FIXED_PREPROCESSOR_SPEC_H_
