// The lexicon of a one-word source text from the merged dictionary: its translations grouped
// by part of speech, read from the Phrases record its translation leads to.
#ifndef LEXORA_TRANSLATING_NATIVE_APP_DICTIONARY_MERGED_DICT_LEXICON_H_
#define LEXORA_TRANSLATING_NATIVE_APP_DICTIONARY_MERGED_DICT_LEXICON_H_

#include <map>
#include <string>
#include <string_view>

#include "translating/native_app/dictionary/merged_dict_state.h"

namespace translating::native_app::mergeddict {

// Part-of-speech label to translation; equal labels keep insertion order.
using LexiconMultimap = std::multimap<std::string, std::string>;

// Clears lexicon, then fills it from the merged dictionary. A traditional-Chinese target
// needs the script converter, which the state does not carry yet: such a request logs an
// error and gets an empty lexicon.
void GetLexicon(const MergedDictState& state, std::string_view text, std::string_view target_code,
                LexiconMultimap* lexicon);

}  // namespace translating::native_app::mergeddict

#endif  // LEXORA_TRANSLATING_NATIVE_APP_DICTIONARY_MERGED_DICT_LEXICON_H_
