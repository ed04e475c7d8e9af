// The query side of a loaded merged dictionary: tolerant word lookup by spelling, source
// sentences to word numbers, candidate expansion into translation records for the
// phrase-based decoder, transliteration of target text, and small lexicon helpers.
//
// Thread safety: everything reads the immutable state and builds only local data, so
// several sentences may be processed on one state at once.
#ifndef LEXORA_TRANSLATING_NATIVE_APP_DICTIONARY_MERGED_DICT_LOOKUP_H_
#define LEXORA_TRANSLATING_NATIVE_APP_DICTIONARY_MERGED_DICT_LOOKUP_H_

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "nlp/glossight/decoder/glossight_decoder.h"
#include "translating/native_app/dictionary/merged_dict_format.h"
#include "translating/native_app/dictionary/merged_dict_state.h"

namespace translating::native_app::mergeddict {

// The service's fixed debug sentence (14 lower-case letters): its dictionary translation is
// the package's build date-time.
inline constexpr char kDictDebugSentence[] = "lexoradictdate";

// Set by the near lookup only when the match found was not exact.
enum FixupCode : int {
  kFixupNone = 0,
  kFixupTitleCase = 1,
  kFixupAllCaps = 2,
};

// Compares n codes by their clamped hash classes: -1, 0 or 1.
int MemCmpWithHashNearby(const EncodingSegmentAnchor& enc, const uint8_t* a, const uint8_t* b,
                         size_t n);
// The OR over positions of 8 (different letter), 4 (accent) or case (2 at position 0, 1
// elsewhere); lower is closer.
int MatchCost(const EncodingSegmentAnchor& enc, const uint8_t* query, const uint8_t* candidate,
              size_t n);
bool TitleCase(const EncodingSegmentAnchor& enc, const uint8_t* text, size_t n);
bool AllCaps(const EncodingSegmentAnchor& enc, const uint8_t* text, size_t n);

// The number of the best near match of internal_word in one word segment, or 0. A side
// table whose run for the word's length has the wrong width gives 0.
uint32_t LookupEncodedNearby(const MergedDictState& state, std::string_view internal_word,
                             const SegmentArea& segment, const EncodingSegmentAnchor& encoding,
                             int* fixup);
// LookupSrc: over the source word segments; LookupTarg: over the word segments of the target
// list. The first match wins; the fixup is not reported.
uint32_t LookupSrc(const MergedDictState& state, std::string_view internal_word);
uint32_t LookupTarg(const MergedDictState& state, std::string_view internal_word);
uint32_t LookupTargUTF8(const MergedDictState& state, std::string_view utf8);

// For each token: its number (0 when unknown, also when it has no internal form) and its
// dictionary spelling (the token itself when unknown). REQUIRES: both outputs given.
void ConvertSourceToInternal(const MergedDictState& state, std::span<const std::string> tokens,
                             std::vector<std::string>* internal_tokens,
                             std::vector<uint32_t>* internal_ids);

// The translation value of a source word, 0 when no Translates segment holds it.
uint32_t GetTransTarget(const MergedDictState& state, uint32_t source_number);

// Candidate records, appended to `records`: key (start << 16 | length), cost, word count c,
// then c target word numbers.
uint32_t BinarySearchNgram(const BitArrayRef& bits, uint64_t pos, uint32_t count,
                           uint32_t key_width, uint32_t value_width, uint32_t key);
bool AppendTerminalTarg(const MergedDictState& state, std::span<const uint32_t> ids,
                        uint32_t start, uint32_t length, uint32_t value,
                        std::vector<uint32_t>* records);
bool AppendNextTrans(const MergedDictState& state, std::span<const uint32_t> ids, uint32_t depth,
                     uint32_t start, uint32_t length, uint32_t value,
                     std::vector<uint32_t>* records);
// Always reports one word consumed.
int AppendAllTrans(const MergedDictState& state, std::span<const uint32_t> ids, uint32_t index,
                   std::vector<uint32_t>* records);
void DoTranslateSrcnumVec(const MergedDictState& state, std::span<const uint32_t> ids,
                          std::vector<uint32_t>* records);

// Adds the candidate records to the phrase map, in the decoder's float costs. A record that
// only passes its first source word through unchanged is left out.
void AppendTargetVecToPhrases(const MergedDictState& state, std::span<const uint32_t> ids,
                              std::span<const uint32_t> records, DecoderPhraseMap* phrase_map);
// The candidates of the source words ids, as a phrase map; nothing for no ids.
void TextTranslatePiece(const MergedDictState& state, std::span<const uint32_t> ids,
                        DecoderPhraseMap* phrase_map);

// The single-term answer to text (words split at spaces and tabs): the first translation of
// the whole text, in phrase-map order, that carries the whole-input cost.
bool GetSTT(const MergedDictState& state, std::string_view text, std::string* translation);

// Decoding with the phrase-based decoder. DoTranslate hands the decoder the (index, token)
// pairs of tokens and the phrase map of ids (the tokens' word numbers, index-aligned), and
// stores its entries in translation. REQUIRES: translation != nullptr.
void DoTranslate(const MergedDictState& state, const GlossightDecoder& decoder,
                 std::span<const std::string> tokens, std::span<const uint32_t> ids,
                 std::vector<TranslationEntry>* translation, bool flag);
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

// The default translation value of an n-gram node, 0 when the number has no run.
uint32_t GetNgramDefault(const SegmentArea& segment, uint32_t number);
// "_pos_noun__" -> "noun"; "_pos_unknown_pos_" -> "".
std::string StripPos(std::string_view tag);

// The transliterations of the target words in text (split at spaces and ASCII
// punctuation), joined by spaces; words without one are left out.
std::string GetTransliteration(const MergedDictState& state, std::string_view text);
void TransliterateWithPhrases(const MergedDictState& state, std::string_view text,
                              std::span<const std::string> phrases, std::string* out);

}  // namespace translating::native_app::mergeddict

#endif  // LEXORA_TRANSLATING_NATIVE_APP_DICTIONARY_MERGED_DICT_LOOKUP_H_
