/*
 * Decides spacing from whether a token and its predecessor are ASCII-like, then lets the Chinese
 * and Thai classes amend the tokens in Finish. TokenIsASCIILike supplies the class and the
 * normalised text; SetSpaceToken turns the class into the caller's space flags and carries it over
 * to the next call, so tokens must be passed in order. The constructors pick the character map
 * that the classification consults.
 */
#include "nlp/postproc/cjk_postprocessor.h"

#include "base/logging.h"
#include "base/strings.h"
#include "nlp/postproc/ascii_utf8_utils.h"
#include "nlp/preproc/internal/unicode_normalizer.h"

namespace nlp::legacy_postproc {

bool CJKPostProcessor::TokenIsASCIILike(::Token* token, std::string* text) const {
  *text = token->text;
  // Pure ASCII returns before the map is consulted, so a plain "," is ASCII-like even if the
  // script has its own comma.
  if (lexora::IsAscii(*text)) return true;
  *text = UnicodeNormalizer::NormalizeString(token->text);
  if (character_map_ != nullptr) {
    // The map leads from the normalised mark to the script's form. If it maps "," to "，", the
    // token "，" equals the value and yields false, while another variant that normalises to ","
    // yields true.
    if (auto it = character_map_->find(*text); it != character_map_->end()) {
      return token->text != it->second;
    }
  }
  // A token changed by normalisation counts too, even if the result is still not ASCII.
  return lexora::IsAscii(*text) || *text != token->text;
}

bool CJKPostProcessor::SetSpaceToken(bool odd_apostrophes, bool* space_before, bool* space_after,
                                     int* single_quote_count, int* double_quote_count,
                                     bool* ascii_like, bool* previous_ascii_like,
                                     std::string* text, std::string* previous_text,
                                     ::Token* previous, ::Token* current, ::Token* next) const {
  bool result = false;
  if (*ascii_like) {
    *space_after = true;
    // An attachment made by the previous token wins over the space between two ASCII-like tokens.
    // When no branch applies, the caller's *space_before stands.
    if (previous != nullptr && previous->attach_to_next) {
      *space_before = false;
    } else if (*previous_ascii_like) {
      *space_before = true;
    } else if (no_space_around_ascii_) {
      *space_before = false;
    }
    BasePostProcessor::SetSpaceToken(odd_apostrophes, space_before, space_after,
                                     single_quote_count, double_quote_count, ascii_like,
                                     previous_ascii_like, text, previous_text, previous, current,
                                     next);
    result = true;
  } else if (*previous_ascii_like && *space_before && !no_space_around_ascii_) {
    if (previous != nullptr && previous->attach_to_next) {
      LX_LOG(ERROR) << "prevtoken should not be attached to next token: " << previous->text;
    }
    result = true;
  }
  *previous_ascii_like = *ascii_like;
  return result;
}

ChinesePostProcessor::ChinesePostProcessor(Language language) : CJKPostProcessor(language, true) {
  character_map_ = ASCIIUTF8Utils::ChineseAsciiToUTF8Map();
}

bool ChinesePostProcessor::Finish(PreProcText* pptext) const {
  for (int u = 0; u < pptext->NUnits(); ++u) {
    TextUnit* unit = pptext->GetUnit(u);
    int count = 0;
    for (int i = 0; i < unit->NTokens(); ++i) {
      ::Token* token = unit->GetToken(i);
      if (token->text != "\"") continue;
      // Three quotes in one unit become “, ”, “. The count restarts with the next unit, so an
      // unpaired quote does not reverse the later ones.
      const char* quote = count % 2 == 0 ? kLeftDoubleQuotation : kRightDoubleQuotation;
      token->text = quote;
      token->raw = quote;
      ++count;
    }
  }
  return true;
}

JapanesePostProcessor::JapanesePostProcessor(Language language)
    : CJKPostProcessor(language, true) {
  character_map_ = ASCIIUTF8Utils::JapaneseAsciiToUTF8Map();
}

ThaiPostProcessor::ThaiPostProcessor(Language language)
    : CJKPostProcessor(language, false),
      space_offset_words_{"ๆ", "ໆ", "ៗ", "ฯลฯ", "ฯລฯ", "។ល។", "។ប។", "ฯพณฯ", "ณ", "ธ",
                          "บริษัท", "จำกัด", "ได้แก่"},
      space_before_words_{"แต่"},
      space_after_words_{"ฯ", "ຯ", "។", "။", "၊"} {
  // The other languages keep the null map of the base class, and TokenIsASCIILike then skips the
  // lookup.
  if (language == i18n::languages::BURMESE) {
    character_map_ = ASCIIUTF8Utils::BurmeseAsciiToUTF8Map();
  } else if (language == i18n::languages::KHMER) {
    character_map_ = ASCIIUTF8Utils::KhmerAsciiToUTF8Map();
  }
}

bool ThaiPostProcessor::SpaceOffset(std::string_view text) const {
  return (text.size() > 1 && text.back() == '.') || space_offset_words_.contains(text);
}

bool ThaiPostProcessor::SpaceBefore(std::string_view text) const {
  return space_before_words_.contains(text);
}

bool ThaiPostProcessor::SpaceAfter(std::string_view text) const {
  return space_after_words_.contains(text);
}

bool ThaiPostProcessor::Finish(PreProcText* pptext) const {
  LX_VLOG(2) << "ThaiPostProcessor, After CJK postproc: '" << pptext->GetRawString(" ", "\n")
             << "'";
  const bool zero_width = language_ == i18n::languages::KHMER ||
                          language_ == i18n::languages::LAOTHIAN;
  for (int u = 0; u < pptext->NUnits(); ++u) {
    TextUnit* unit = pptext->GetUnit(u);
    ::Token* previous = nullptr;
    for (int i = 0; i < unit->NTokens(); ++i) {
      ::Token* current = unit->GetToken(i);
      // Such a word acts on its successor here and on itself below: for "A", "ฯลฯ", "B", both
      // "ฯลฯ" and "B" get a space.
      if (previous != nullptr && SpaceOffset(previous->text)) {
        previous->space_precedes = true;
        current->space_precedes = true;
      }
      if (SpaceOffset(current->text)) current->space_precedes = true;
      if (SpaceBefore(current->text)) current->space_precedes = true;
      if (previous != nullptr) {
        if (SpaceAfter(previous->text)) current->space_precedes = true;
        // Tested after the space rules, because only a boundary still without a space takes the
        // zero-width one. The first token of a unit has no predecessor and gets none.
        if (zero_width && !current->space_precedes) current->zero_width_space_precedes = true;
      }
      previous = current;
    }
  }
  return true;
}

}  // namespace nlp::legacy_postproc
