// Breaks running text into sentences, by language.
//
// Three algorithms: languages that separate words by spaces (end marks, abbreviations,
// initials, ordinals, quotes and parentheses), Chinese and Japanese (character by
// character, Chinese end marks), and Thai text in a South-East Asian script (space-separated
// chunks joined by the Thai sentence breaker's rule). A result is a list of consecutive
// ranges that covers the text exactly.
//
// Thread safety: all operations are static and may run on any number of threads at once;
// the tables are built once, on first use, and are read-only afterwards.
#ifndef LEXORA_TRANSLATE_LIB_SENTENCE_SPLITTER_SENTENCE_SPLITTER_H_
#define LEXORA_TRANSLATE_LIB_SENTENCE_SPLITTER_SENTENCE_SPLITTER_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "absl/container/flat_hash_map.h"
#include "absl/container/flat_hash_set.h"
#include "absl/flags/declare.h"
#include "i18n/languages/internal/languages.pb.h"
#include "translate/lib/sentence_splitter/sentence_splitter.pb.h"

// Sentence length in characters from which quotes and parentheses no longer block a
// break; the piece size of forced breaking.
ABSL_DECLARE_FLAG(int32_t, long_sentence_limit);
// A word of digits and a period never ends a sentence.
ABSL_DECLARE_FLAG(bool, avoid_break_after_ordinals);
// Quotes and parentheses are not tracked.
ABSL_DECLARE_FLAG(bool, break_sentence_inside_quotes_and_parentheses);
// Sentence ranges of long_sentence_limit bytes or more are cut into pieces.
ABSL_DECLARE_FLAG(bool, force_breaking_long_sentences);
// Read once, when the tables are built: semicolons do not end sentences.
ABSL_DECLARE_FLAG(bool, avoid_break_after_semicolon);

namespace translate::sentence_splitter {

struct SentenceSplitterOptions {
  // A language code; normalised by the caller.
  std::string language;
  // A line feed is content: never a word delimiter, never between sentences.
  bool preserve_newlines = false;
};

class SentenceSplitter {
 public:
  enum RangeType {
    kBetween = 0,   // text between sentences (whitespace)
    kSentence = 1,  // the text of one sentence
  };
  // (byte length, type); consecutive from byte 0.
  using Range = std::pair<int, RangeType>;

  // The sentences of text, in text order, as views into it.
  // REQUIRES: sentences != nullptr.
  static void BreakTextWithStringPiece(std::string_view text, i18n::languages::Language language,
                                       std::vector<std::string_view>* sentences);

  // A language's normalised code and what its splitting looks up, found once for many
  // texts: normalising a language costs as much as splitting a short sentence.
  struct Resolved {
    i18n::languages::Language language = i18n::languages::UNKNOWN_LANGUAGE;  // as asked
    SentenceSplitterOptions options;  // the normalised code of `language`
    i18n::languages::Language named = i18n::languages::UNKNOWN_LANGUAGE;  // what it names
    std::string abbreviations;  // the normalised code of `named`
  };
  static Resolved Resolve(i18n::languages::Language language);
  // As BreakTextWithStringPiece with resolved.language.
  static void BreakTextWithStringPiece(const Resolved& resolved, std::string_view text,
                                       std::vector<std::string_view>* sentences);
  // The ranges, true for a sentence.
  static void BreakText(std::string_view text, i18n::languages::Language language,
                        std::vector<std::pair<int, bool>>* ranges);
  // Copies of the sentences. REQUIRES: sentences != nullptr.
  static void BreakText(std::string_view text, i18n::languages::Language language,
                        std::vector<std::string>* sentences);
  // Both forms append to `ranges`.
  static void BreakTextWithType(std::string_view text, i18n::languages::Language language,
                                std::vector<Range>* ranges);
  static void BreakTextWithType(const SentenceSplitterOptions& options, std::string_view text,
                                std::vector<Range>* ranges);
  static std::vector<std::pair<std::string_view, RangeType>> SplitWithTypes(
      const SentenceSplitterOptions& options, std::string_view text);
  static std::vector<std::string_view> Split(const SentenceSplitterOptions& options,
                                             std::string_view text);
  // An unknown language is reported in the status.
  static translating::util::SentenceSplitterOutput BreakTextPassedByProto(
      const translating::util::SentenceSplitterInput& input);

  // Builds the tables (once per process).
  static void InitOnce();

  // Whether the text holds a Thai, Lao, Myanmar or Khmer character.
  static bool ContainsSEAText(std::string_view text);
  // Whether `last`, after `prev` (each one character, maybe empty), ends a sentence.
  static bool IsSentenceEnd(std::string_view prev, std::string_view last,
                            i18n::languages::Language language);
  static bool IsAbbreviation(i18n::languages::Language language, std::string_view word);
  // A word that ends in a period and bracketed citation numbers ("fact.[12]").
  static bool HasCitation(std::string_view word);
  static bool LanguageHasOrdinalPeriod(i18n::languages::Language language);
  // Splits each word after every "…", which stays with the text before it.
  static std::vector<std::string_view> SplitKoreanWordsOnNonSpaceDelimiters(
      const std::vector<std::string_view>& words);

  using AbbreviationTable = absl::flat_hash_map<std::string, absl::flat_hash_set<std::string>>;
  // The table of an abbreviation list ("<code> <entry>" lines); malformed lines, unknown
  // codes and repeated entries stop the program: the list is compiled in.
  static AbbreviationTable ParseAbbreviations(std::string_view data);
  // Replaces the abbreviation table. For tests only: not safe while another thread splits.
  static void SetAbbreviationsForTesting(std::string_view data);

 private:
  static void Init();
  // BreakTextWithType with the language the options' code names, and the code of its
  // abbreviations when known (null: normalised here).
  static void BreakTextAs(const SentenceSplitterOptions& options,
                          i18n::languages::Language language,
                          const std::string* abbreviations_code, std::string_view text,
                          std::vector<Range>* ranges);
  // `abbreviations_code` is the code whose list is looked up, only when a word could end a
  // sentence.
  static void BreakTextImpl_SpaceAbbreviation(const SentenceSplitterOptions& options,
                                              std::string_view text,
                                              i18n::languages::Language language,
                                              const std::string& abbreviations_code,
                                              std::vector<Range>* ranges);
  static void BreakTextImpl_Chinese(const SentenceSplitterOptions& options,
                                    std::string_view text, std::vector<Range>* ranges);
  static void BreakTextImpl_SEALanguages(const SentenceSplitterOptions& options,
                                         std::string_view text, std::vector<Range>* ranges);
  // IsSentenceEnd once the tables are built.
  static bool IsSentenceEndImpl(std::string_view prev, std::string_view last,
                                i18n::languages::Language language);
  // The list is parsed on the first look-up: most short texts (a word, a phrase) hold no
  // word that could end a sentence, and parsing its thousand lines was most of what the
  // splitter cost a one-word translation.
  static AbbreviationTable& Abbreviations();
  static const absl::flat_hash_set<std::string>& AbbreviationsOfCode(std::string_view code);
  // The decimal digits of every script, one string each; built on first use, which only
  // Chinese and Japanese text makes (a tenth of the tables' set-up otherwise).
  static const absl::flat_hash_set<std::string>& Numbers();

  static absl::flat_hash_set<std::string>* sent_end_markers_;
  static absl::flat_hash_set<std::string>* sent_end_markers_Chinese_;
  static absl::flat_hash_set<std::string>* quote_end_markers_;
};

}  // namespace translate::sentence_splitter

#endif  // LEXORA_TRANSLATE_LIB_SENTENCE_SPLITTER_SENTENCE_SPLITTER_H_
