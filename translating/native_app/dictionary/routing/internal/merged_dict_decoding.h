// The decoder side of dictionary lookup: candidate records as the phrase-based decoder's
// phrase map, decoding token lists with it, and the short-text route over the package's
// rules, its offline dictionary or its whole-input entries.
//
// Thread safety: reads the immutable state and builds only local data.
#ifndef LEXORA_TRANSLATING_NATIVE_APP_DICTIONARY_ROUTING_INTERNAL_MERGED_DICT_DECODING_H_
#define LEXORA_TRANSLATING_NATIVE_APP_DICTIONARY_ROUTING_INTERNAL_MERGED_DICT_DECODING_H_

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "nlp/glossight/decoder/glossight_decoder.h"
#include "translating/native_app/dictionary/format/merged_dict_lookup.h"
#include "translating/native_app/dictionary/state/merged_dict_state.h"

namespace translating::native_app::mergeddict {

// Adds the candidate records to the phrase map, in the decoder's float costs. A record that
// only passes its first source word through unchanged is left out.
void AppendTargetVecToPhrases(const MergedDictState& state, std::span<const uint32_t> ids,
                              std::span<const uint32_t> records, DecoderPhraseMap* phrase_map);
// The candidates of the source words ids, as a phrase map; nothing for no ids. `written`
// (index-aligned with ids, or empty) is what the user wrote: a word written in capitals,
// two letters or more, that the dictionary holds as written ("US") is looked up as that
// word alone, not also as its lower-case word ("us").
void TextTranslatePiece(const MergedDictState& state, std::span<const uint32_t> ids,
                        DecoderPhraseMap* phrase_map, std::span<const std::string> written = {});

// The single-term answer to text (words split at spaces and tabs): the first translation of
// the whole text, in phrase-map order, that carries the whole-input cost.
bool GetSTT(const MergedDictState& state, std::string_view text, std::string* translation);

// Decoding with the phrase-based decoder. DoTranslate hands the decoder the (index, token)
// pairs of tokens and the phrase map of ids (the tokens' word numbers, index-aligned), and
// stores its entries in translation. A token that no phrase covers goes to the decoder as
// `written` gives it (index-aligned, or empty), since it comes out as it goes in: the
// dictionary's spelling of a word it holds without translation is not the user's ("CMYK",
// held as "cmyk"). REQUIRES: translation != nullptr.
void DoTranslate(const MergedDictState& state, const GlossightDecoder& decoder,
                 std::span<const std::string> tokens, std::span<const uint32_t> ids,
                 std::vector<TranslationEntry>* translation, bool flag,
                 std::span<const std::string> written = {});
// Looks the tokens up in the source dictionary, then decodes them.
std::vector<TranslationEntry> DoTranslateStringVecAndGetTranslationEntries(
    const MergedDictState& state, const GlossightDecoder& decoder,
    std::span<const std::string> tokens);
// The decoded entries' texts joined by single spaces.
std::string DoTranslateStringVec(const MergedDictState& state, const GlossightDecoder& decoder,
                                 std::span<const std::string> tokens);

// The short-text answer to a whole sentence: the short-text rapid-response rules when the
// package has them, else the offline dictionary's single-term entry, else the package's
// whole-input entries; then post-processed for the target language. False when the route
// has no answer (also when the offline dictionary's lookup fails, which is logged).
// REQUIRES: both outputs given.
bool TranslateOneSentenceSTT(const MergedDictState& state, std::string_view sentence,
                             std::string* translation_before_postprocess,
                             std::string* translation_after_postprocess);
// text in the script of a Chinese language's dictionary (traditional for "zh-Hant",
// simplified for the other Chinese codes); other languages get it unchanged. A state
// without a script converter, which a Chinese package should carry, leaves the text
// unconverted and logs the fault.
std::string PreprocessWithC2C(std::string_view text, std::string_view language,
                              const MergedDictState& state);
// The older neural decoder's timestamp + "_N", "20171219-0730_N" when it carries none.
std::string GetNmtDictTimestamp(const MergedDictState& state);

}  // namespace translating::native_app::mergeddict

#endif  // LEXORA_TRANSLATING_NATIVE_APP_DICTIONARY_ROUTING_INTERNAL_MERGED_DICT_DECODING_H_
