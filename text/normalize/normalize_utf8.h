// Normalisation of UTF-8 text for matching.
//
// Rule keys (rapid-response and fallback rules, token lists) are stored in the match
// form and compared with text brought into the same form, so every writer and reader of
// such keys must go through NormalizeForMatch.
//
// The match form is meant to be the "n4m" normalisation (case, width and
// compatibility folding with composed output). Until the "n4m" data set is compiled
// in, the body uses ICU's NFKC case-fold normaliser, which agrees with it on plain case,
// width, ligature and composition folding but folds more (full case folding such as
// U+00DF to "ss", all compatibility characters, all default ignorables). Keys written
// with this interim body must be rewritten once the real data lands.
//
// Thread safety: all operations are static and reentrant; the shared normaliser is
// created once on first use and only read afterwards.
#ifndef LEXORA_TEXT_NORMALIZE_NORMALIZE_UTF8_H_
#define LEXORA_TEXT_NORMALIZE_NORMALIZE_UTF8_H_

#include <string>
#include <string_view>

class NormalizeUTF8 {
 public:
  NormalizeUTF8() = delete;

  // Returns `text` in match form. Never fails: should the normaliser be unavailable,
  // the error is logged and the text is returned unchanged. Ill-formed UTF-8 is handed
  // to ICU, which copies ill-formed bytes through unchanged.
  static std::string NormalizeForMatch(std::string_view text);
};

#endif  // LEXORA_TEXT_NORMALIZE_NORMALIZE_UTF8_H_
