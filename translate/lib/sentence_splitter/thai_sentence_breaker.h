// Decides where sentences end in Thai, Lao, Khmer and Burmese text, which marks the end of
// a sentence mostly by a space, a space that also occurs inside sentences.
#ifndef LEXORA_TRANSLATE_LIB_SENTENCE_SPLITTER_THAI_SENTENCE_BREAKER_H_
#define LEXORA_TRANSLATE_LIB_SENTENCE_SPLITTER_THAI_SENTENCE_BREAKER_H_

#include <memory>
#include <string>
#include <string_view>

#include <unicode/uniset.h>

#include "nlp/preproc/internal/preproc_text.h"

// A strategy string is free text in which the names "noneshort", "after25ng" and
// "add_periods" are found as substrings. Immutable after construction; may be shared by
// threads.
class ThaiSentenceBreaker {
 public:
  ThaiSentenceBreaker();
  virtual ~ThaiSentenceBreaker();
  ThaiSentenceBreaker(const ThaiSentenceBreaker&) = delete;
  ThaiSentenceBreaker& operator=(const ThaiSentenceBreaker&) = delete;

  // Regroups the input's units into sentences (with `merge`; otherwise every unit stays
  // one) and, with "add_periods", ends each that lacks a sentence end with a "." token.
  virtual void Break(const PreProcText& input, const std::string& strategies, bool merge,
                     PreProcText* output) const;
  // Whether a sentence boundary lies between the two pieces. An unknown strategy stops
  // the program: strategies are spelt by the program.
  virtual bool ShouldBeBroken(const std::string& left, const std::string& right,
                              const std::string& strategies) const;
  virtual bool ShouldBeBroken(const TextUnit& left, const TextUnit& right,
                              const std::string& strategies) const;
  virtual bool ShouldAddPeriodAfter(const TextUnit& unit, const std::string& strategies) const;
  // Fewer than 13 characters.
  virtual bool IsShort(std::string_view text) const;
  // Opens with a bracket or brace of either side.
  virtual bool IsParen(std::string_view text) const;
  // The last character is ".", "!", ";" or "?".
  virtual bool EndsWithSentenceEnd(std::string_view text) const;
  virtual bool EndsWithPunctuation(std::string_view text) const;
  virtual bool EndsWithPeriod(std::string_view text) const;

  static bool HasStrategy(std::string_view name, std::string_view strategies);
  bool ContainsApplicableLetter(std::string_view text) const;

 private:
  std::unique_ptr<icu::UnicodeSet> applicable_letters_;
};

#endif  // LEXORA_TRANSLATE_LIB_SENTENCE_SPLITTER_THAI_SENTENCE_BREAKER_H_
