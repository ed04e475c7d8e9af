// Post-processors of scripts written without spaces between words: tokens of the script
// join their neighbours, while ASCII-like tokens (Latin words, numbers, ASCII punctuation)
// keep spaces among themselves. Chinese writes full-width punctuation and curly quotes,
// Japanese its own punctuation; Thai, Lao, Khmer and Burmese put spaces around
// abbreviations and sentence marks, and Lao and Khmer zero-width spaces between words.
//
// Thread safety: as BasePostProcessor.
#ifndef LEXORA_NLP_POSTPROC_CJK_POSTPROCESSOR_H_
#define LEXORA_NLP_POSTPROC_CJK_POSTPROCESSOR_H_

#include <set>
#include <string>
#include <string_view>

#include "nlp/postproc/base_postprocessor.h"

namespace nlp::legacy_postproc {

class CJKPostProcessor : public BasePostProcessor {
 public:
  // no_space_around_ascii: an ASCII-like token next to a token of the script gets no
  // space on that side.
  CJKPostProcessor(Language language, bool no_space_around_ascii)
      : BasePostProcessor(language), no_space_around_ascii_(no_space_around_ascii) {}

  bool SpacePrecedesDefault() const override { return false; }
  bool SpaceFollowsASCIIDefault() const override { return true; }
  bool SetSpaceToken(bool odd_apostrophes, bool* space_before, bool* space_after,
                     int* single_quote_count, int* double_quote_count, bool* ascii_like,
                     bool* previous_ascii_like, std::string* text, std::string* previous_text,
                     ::Token* previous, ::Token* current, ::Token* next) const override;
  // ASCII, or normalised to ASCII; *text receives the normalised form. A token already
  // written as the script's own form of a mark of the character map is not ASCII-like.
  bool TokenIsASCIILike(::Token* token, std::string* text) const override;

 private:
  const bool no_space_around_ascii_;
};

class ChinesePostProcessor : public CJKPostProcessor {
 public:
  inline static constexpr char kLeftDoubleQuotation[] = "“";
  inline static constexpr char kRightDoubleQuotation[] = "”";

  explicit ChinesePostProcessor(Language language);
  bool SpacePrecedesQuote(int) const override { return false; }
  bool SpaceFollowsQuote(int) const override { return false; }
  bool FinishPostProcessing(::Token*) const override { return true; }
  // Straight double quotes become curly ones, alternately opening and closing per unit.
  bool Finish(PreProcText* pptext) const override;
};

class JapanesePostProcessor : public CJKPostProcessor {
 public:
  explicit JapanesePostProcessor(Language language);
};

class ThaiPostProcessor : public CJKPostProcessor {
 public:
  explicit ThaiPostProcessor(Language language);
  bool Finish(PreProcText* pptext) const override;

  // Longer than one byte and ending in ".", or a word with spaces on both sides.
  bool SpaceOffset(std::string_view text) const;
  bool SpaceBefore(std::string_view text) const;
  bool SpaceAfter(std::string_view text) const;

 private:
  std::set<std::string, std::less<>> space_offset_words_;
  std::set<std::string, std::less<>> space_before_words_;
  std::set<std::string, std::less<>> space_after_words_;
};

}  // namespace nlp::legacy_postproc

#endif  // LEXORA_NLP_POSTPROC_CJK_POSTPROCESSOR_H_
