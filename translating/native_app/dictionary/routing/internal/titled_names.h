// People's names after a form of address ("Mr Smith", "la señora García", "Frau
// Schneider"), which the phrase-based road must copy, not translate, and the Spanish
// article contractions the answer's phrases leave apart.
//
// Thread safety: plain functions over their arguments.
#ifndef LEXORA_TRANSLATING_NATIVE_APP_DICTIONARY_ROUTING_INTERNAL_TITLED_NAMES_H_
#define LEXORA_TRANSLATING_NATIVE_APP_DICTIONARY_ROUTING_INTERNAL_TITLED_NAMES_H_

#include <span>
#include <string>
#include <vector>

#include "i18n/languages/internal/languages.pb.h"
#include "nlp/glossight/decoder/glossight_decoder.h"

namespace translating::native_app::mergeddict {

// For each form of address of the source language that a capitalised word follows in
// `written` (what the user wrote, index-aligned with `tokens`, the words as the phrase map
// names them), the phrase of the form, its name words (up to three; a Spanish article
// before it goes along) translates into the target language's form and the names as
// written, at the best cost a phrase has; every other phrase that holds a name word and
// not the name loses its targets, where the word stands nowhere else in the sentence. The
// tables align one localised example's name with another ("Smith" with "Lucía") and
// "Frau" is also "wife": "Mrs Smith" must stay Mrs Smith. Pairs of languages without
// forms of address known here are left alone.
void KeepTitledNames(i18n::languages::Language source, i18n::languages::Language target,
                     std::span<const std::string> tokens, std::span<const std::string> written,
                     DecoderPhraseMap* phrase_map);

// Spanish contracts "a" and "de" before the article "el" ("al señor", "del libro"), also
// where the two words come from two phrases of the answer. "él", the pronoun, and "El" of
// a name ("a El Salvador") stay apart.
void ContractSpanishArticles(std::vector<TranslationEntry>* translation);

}  // namespace translating::native_app::mergeddict

#endif  // LEXORA_TRANSLATING_NATIVE_APP_DICTIONARY_ROUTING_INTERNAL_TITLED_NAMES_H_
