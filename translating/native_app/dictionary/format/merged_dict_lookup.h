// The query side of a loaded merged dictionary: tolerant word lookup by spelling, source
// sentences to word numbers, candidate expansion into translation records for the
// phrase-based decoder, transliteration of target text, and small lexicon helpers.
//
// Thread safety: everything reads the immutable state and builds only local data, so
// several sentences may be processed on one state at once.
#ifndef LEXORA_TRANSLATING_NATIVE_APP_DICTIONARY_FORMAT_MERGED_DICT_LOOKUP_H_
#define LEXORA_TRANSLATING_NATIVE_APP_DICTIONARY_FORMAT_MERGED_DICT_LOOKUP_H_

#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "absl/functional/function_ref.h"
#include "absl/status/status.h"
#include "translating/native_app/dictionary/format/merged_dict_format.h"
#include "translating/native_app/dictionary/format/merged_dict_image.h"

namespace translating::native_app::mergeddict {

// The service's fixed debug sentence (14 lower-case letters): its dictionary translation is
// the package's build date-time.
inline constexpr char kDictDebugSentence[] = "lexoradictdate";

// Part-of-speech label to translation; equal labels keep insertion order.
using LexiconMultimap = std::multimap<std::string, std::string>;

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
uint32_t LookupEncodedNearby(const MergedDictImage& state, std::string_view internal_word,
                             const SegmentArea& segment, const EncodingSegmentAnchor& encoding,
                             int* fixup);
// What the lookups rely on of the bound tables: the words of each run of each word segment
// ascend (under the comparison LookupEncodedNearby searches with), and every Translates
// value names no target (0), the identity (1) or a number a target segment holds. A
// DataLoss status naming the file, segment and entry where one does not hold: a changed
// byte in a word or a value almost always breaks it, and would otherwise make the word
// silently untranslated.
absl::Status CheckLookupTables(const MergedDictImage& state);

// LookupSrc: over the source word segments; LookupTarg: over the word segments of the target
// list. The first match wins; the fixup is not reported.
uint32_t LookupSrc(const MergedDictImage& state, std::string_view internal_word);
uint32_t LookupTarg(const MergedDictImage& state, std::string_view internal_word);
uint32_t LookupTargUTF8(const MergedDictImage& state, std::string_view utf8);

// For each token: its number (0 when unknown, also when it has no internal form) and its
// dictionary spelling (the token itself when unknown). REQUIRES: both outputs given.
void ConvertSourceToInternal(const MergedDictImage& state, std::span<const std::string> tokens,
                             std::vector<std::string>* internal_tokens,
                             std::vector<uint32_t>* internal_ids);

// The number ConvertSourceToInternal gives one token: 0 when the dictionary does not hold it
// or it has no internal form.
uint32_t SourceNumber(const MergedDictImage& state, std::string_view token);

// The translation value of a source word, 0 when no Translates segment holds it.
uint32_t GetTransTarget(const MergedDictImage& state, uint32_t source_number);

// The internal form of `utf8` in the source encoding, lower-cased: equal forms are the same
// word ignoring case. Empty where the text has no internal form, and for two-byte encodings.
std::string LowerCaseSourceText(const MergedDictImage& state, std::string_view utf8);

// The number of the source word spelt as word `source_number` in lower case when the
// dictionary holds that word with a translation of its own, else `source_number`. A
// capitalised word ("The" opening a sentence, or "I" filed by the other direction without a
// translation of its own) is usually the ordinary word, so it also offers that word's
// translations. One-byte encodings only.
// `written` is the word's text, SrcNumToUTF8(state, source_number), which the caller holds.
uint32_t LowerCaseSourceWord(const MergedDictImage& state, uint32_t source_number,
                             std::string_view written);

// Candidate records, appended to `records`: key (start << 16 | length), cost, word count c,
// then c target word numbers.
uint32_t BinarySearchNgram(const BitArrayRef& bits, uint64_t pos, uint32_t count,
                           uint32_t key_width, uint32_t value_width, uint32_t key);
bool AppendTerminalTarg(const MergedDictImage& state, std::span<const uint32_t> ids,
                        uint32_t start, uint32_t length, uint32_t value,
                        std::vector<uint32_t>* records);
bool AppendNextTrans(const MergedDictImage& state, std::span<const uint32_t> ids, uint32_t depth,
                     uint32_t start, uint32_t length, uint32_t value,
                     std::vector<uint32_t>* records);
// Always reports one word consumed.
int AppendAllTrans(const MergedDictImage& state, std::span<const uint32_t> ids, uint32_t index,
                   std::vector<uint32_t>* records);
// How many words, from the first, the deepest node that the n-gram tree of source word
// `first` has along the words word(1), word(2), ... (of `size` words in all) covers: no
// record that AppendAllTrans appends from start 0 of those words is longer, so a span
// longer than this has no record. word(k) is asked for in increasing k, only while the
// tree goes on. 0 for no words.
uint32_t ReachFromStart(const MergedDictImage& state, uint32_t first, uint32_t size,
                        absl::FunctionRef<uint32_t(uint32_t)> word);
void DoTranslateSrcnumVec(const MergedDictImage& state, std::span<const uint32_t> ids,
                          std::vector<uint32_t>* records);

// The default translation value of an n-gram node, 0 when the number has no run.
uint32_t GetNgramDefault(const SegmentArea& segment, uint32_t number);
// "_pos_noun__" -> "noun"; "_pos_unknown_pos_" -> "".
std::string StripPos(std::string_view tag);

// The transliterations of the target words in text (split at spaces and ASCII
// punctuation), joined by spaces; words without one are left out.
std::string GetTransliteration(const MergedDictImage& state, std::string_view text);
void TransliterateWithPhrases(const MergedDictImage& state, std::string_view text,
                              std::span<const std::string> phrases, std::string* out);

// Appends the (label, translation) pairs of the Phrases record that the merged-dictionary
// translation of text leads to (through n-gram defaults), in record order; nothing when text
// has no such record.
void GetLexiconFromPhrases(const MergedDictImage& state, std::string_view text,
                           LexiconMultimap* lexicon);

}  // namespace translating::native_app::mergeddict

#endif  // LEXORA_TRANSLATING_NATIVE_APP_DICTIONARY_FORMAT_MERGED_DICT_LOOKUP_H_
