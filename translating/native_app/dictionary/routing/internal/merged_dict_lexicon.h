// The outputs a request may ask for beside its translation: the lexicon of a one-word source
// text (its translations grouped by part of speech, from the offline dictionary or from the
// Phrases record its merged-dictionary translation leads to), and Latin-script
// transliteration through a romaniser.
#ifndef LEXORA_TRANSLATING_NATIVE_APP_DICTIONARY_ROUTING_INTERNAL_MERGED_DICT_LEXICON_H_
#define LEXORA_TRANSLATING_NATIVE_APP_DICTIONARY_ROUTING_INTERNAL_MERGED_DICT_LEXICON_H_

#include <map>
#include <string>
#include <string_view>

#include "i18n/languages/internal/languages.pb.h"
#include "nlp/ambry/translit/api/translit_model.h"
#include "translating/native_app/dictionary/format/merged_dict_lookup.h"
#include "translating/native_app/dictionary/state/merged_dict_state.h"

namespace translating::native_app::mergeddict {

// Clears lexicon, then fills it from the merged dictionary. For a "zh-Hant" target the
// phrases (not the labels) are converted to traditional script; a state without the script
// converter keeps them simplified and logs the fault.
void GetLexicon(const MergedDictState& state, std::string_view text, std::string_view target_code,
                LexiconMultimap* lexicon);

// Every (label, translation) the offline dictionary holds for text, the single-term label
// "human_quality" excepted; empty without an offline dictionary or when its lookup fails
// (logged).
LexiconMultimap GetLexiconFromOfflineDictionary(std::string_view text,
                                                const MergedDictState& state);

// text pre-processed for language (a Chinese code's text in simplified script first; Korean
// text without the segment step, as its words are written apart), then each token
// romanised, joined by single spaces. Empty when the state has no
// pre-processor (logged).
std::string PreprocessAndTransliterateWithTranslitModel(
    const MergedDictState& state, std::string_view text, i18n::languages::Language language,
    std::string_view code, const translit::api::TranslitModel& romaniser);

}  // namespace translating::native_app::mergeddict

#endif  // LEXORA_TRANSLATING_NATIVE_APP_DICTIONARY_ROUTING_INTERNAL_MERGED_DICT_LEXICON_H_
