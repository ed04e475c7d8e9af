#include "nlp/postproc/base_postprocessor.h"

#include <cstdint>
#include <string>

#include "base/logging.h"
#include "nlp/preproc/internal/unicode_normalizer.h"
#include "unicode/uscript.h"
#include "unicode/utf8.h"

namespace nlp::legacy_postproc {
namespace {

// Byte length of the first UTF-8 character of a non-empty text (1 for an invalid byte).
size_t FirstCharLength(std::string_view text) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
  int32_t i = 0;
  UChar32 c;
  U8_NEXT(bytes, i, static_cast<int32_t>(text.size()), c);
  return static_cast<size_t>(i);
}

bool IsAsciiDigit(char c) { return c >= '0' && c <= '9'; }

bool IsClosingPunctuation(std::string_view text) {
  if (text == "%" || text == "," || text == ":" || text == ";") return true;
  return CharClasses::IsEndSentencePunctuation(text) ||
         CharClasses::IsCloseExpressionPunctuation(text) ||
         CharClasses::IsClosePunctuation(text) || CharClasses::IsTrailingSentencePunctuation(text);
}

bool IsOpeningPunctuation(std::string_view text) {
  return CharClasses::IsStartSentencePunctuation(text) ||
         CharClasses::IsOpenExpressionPunctuation(text) || CharClasses::IsOpenPunctuation(text) ||
         CharClasses::IsLeadingSentencePunctuation(text);
}

void Trace(std::string_view step, const PreProcText& pptext) {
  LX_VLOG(3) << "BasePostProcessor::PostProcess() " << step << pptext.GetRawString(" ", "\n");
}

}  // namespace

bool IsDigits(std::string_view text) {
  if (text.empty()) return false;
  while (!text.empty()) {
    const size_t n = FirstCharLength(text);
    if (!CharClasses::IsDigit(text.substr(0, n))) return false;
    text.remove_prefix(n);
  }
  return true;
}

absl::Status BasePostProcessor::PostProcess(const Language& language, std::string_view source,
                                            bool is_partial_sentence, bool is_title_or_headline,
                                            PreProcText* pptext) const {
  Trace("Input: ", *pptext);
  RemoveSuffixes(pptext);
  Trace("After RemoveSuffixes(): ", *pptext);
  SelectiveTrueCase(source, is_partial_sentence, is_title_or_headline, pptext);
  Trace("After SelectiveTrueCase(): ", *pptext);
  ApplyUnicodeMapping(pptext);
  Trace("After ApplyUnicodeMapping(): ", *pptext);
  MapCharacters(language, pptext);
  MergeCompoundParts(language, pptext);
  Trace("After MergeCompoundParts(): ", *pptext);
  SetSpace(pptext);
  Trace("After SetSpace(): ", *pptext);
  Glue(pptext);
  Trace("After Glue(): ", *pptext);
  KeepSpacelessRuns(source, pptext);
  MergeContractions(language, pptext);
  Trace("After MergeContractions(): ", *pptext);
  DeHyphenate(pptext);
  Trace("After DeHyphenate(): ", *pptext);
  Transliterate(pptext);
  Trace("After Transliterate(): ", *pptext);
  SelectiveTitleCase(source, is_partial_sentence, is_title_or_headline, pptext);
  Trace("After SelectiveTitleCase(): ", *pptext);
  Finish(pptext);
  Trace("After Finish(): ", *pptext);
  return absl::OkStatus();
}

namespace {

// Whether every character of `text` (one at least) belongs to a script written without
// spaces between its words.
bool IsSpacelessScriptText(std::string_view text) {
  if (text.empty()) return false;
  int32_t at = 0;
  const auto length = static_cast<int32_t>(text.size());
  while (at < length) {
    UChar32 c;
    U8_NEXT(text.data(), at, length, c);
    if (c < 0) return false;
    UErrorCode error = U_ZERO_ERROR;
    switch (uscript_getScript(c, &error)) {
      case USCRIPT_HAN:
      case USCRIPT_HIRAGANA:
      case USCRIPT_KATAKANA:
      case USCRIPT_THAI:
      case USCRIPT_LAO:
      case USCRIPT_KHMER:
      case USCRIPT_MYANMAR:
        break;
      default:
        // The prolonged sound mark and the iteration marks are of no one script.
        if (c != 0x30FC && c != 0x3005 && c != 0x309D && c != 0x309E && c != 0x30FD &&
            c != 0x30FE) {
          return false;
        }
    }
  }
  return true;
}

}  // namespace

void BasePostProcessor::KeepSpacelessRuns(std::string_view source, PreProcText* pptext) {
  std::string pair;
  for (int u = 0; u < pptext->NUnits(); ++u) {
    TextUnit* unit = pptext->GetUnit(u);
    for (int i = 1; i < unit->NTokens(); ++i) {
      const ::Token* previous = unit->GetToken(i - 1);
      ::Token* current = unit->GetToken(i);
      if (!current->space_precedes || !IsSpacelessScriptText(previous->text) ||
          !IsSpacelessScriptText(current->text)) {
        continue;
      }
      pair.assign(previous->text);
      pair.append(current->text);
      if (source.find(pair) != std::string_view::npos) current->space_precedes = false;
    }
  }
}

absl::Status BasePostProcessor::PostProcessString(const Language& language,
                                                  std::string_view target_text,
                                                  std::string_view source,
                                                  bool is_partial_sentence,
                                                  bool is_title_or_headline,
                                                  PreProcText* pptext) const {
  pptext->Clear();
  pptext->AppendNewUnit(target_text);
  return PostProcess(language, source, is_partial_sentence, is_title_or_headline, pptext);
}

void BasePostProcessor::ApplyUnicodeMapping(PreProcText* pptext) const {
  if (character_map_ == nullptr || character_map_->empty()) return;
  for (int u = 0; u < pptext->NUnits(); ++u) {
    TextUnit* unit = pptext->GetUnit(u);
    for (int i = 0; i < unit->NTokens(); ++i) {
      ::Token* token = unit->GetToken(i);
      const auto it = character_map_->find(UnicodeNormalizer::NormalizeString(token->text));
      if (it == character_map_->end()) continue;
      token->text = it->second;
      token->raw = it->second;
    }
  }
}

void BasePostProcessor::MapCharacters(const Language& language, PreProcText* pptext) const {
  for (int u = 0; u < pptext->NUnits(); ++u) {
    TextUnit* unit = pptext->GetUnit(u);
    for (int i = 0; i < unit->NTokens(); ++i) {
      ::Token* token = unit->GetToken(i);
      MapCharactersInToken(language, &token->text);
      MapCharactersInToken(language, &token->raw);
    }
  }
}

void BasePostProcessor::SetSpace(PreProcText* pptext) const {
  int single_quote_count = 0;
  int double_quote_count = 0;
  for (int u = 0; u < pptext->NUnits(); ++u) {
    SetSpaceUnit(pptext->GetUnit(u), &single_quote_count, &double_quote_count);
  }
}

bool BasePostProcessor::OddNumberApostrophes(TextUnit* unit) {
  int count = 0;
  for (int i = 0; i < unit->NTokens(); ++i) {
    if (unit->GetToken(i)->text == "'") ++count;
  }
  return count % 2 == 1;
}

void BasePostProcessor::SetSpaceUnit(TextUnit* unit, int* single_quote_count,
                                     int* double_quote_count) const {
  const bool odd_apostrophes = OddNumberApostrophes(unit);
  bool previous_ascii_like = true;
  std::string text;
  std::string previous_text;
  bool space_before = SpacePrecedesDefault();
  for (int i = 0; i < unit->NTokens(); ++i) {
    ::Token* previous = nullptr;
    ::Token* current = nullptr;
    ::Token* next = nullptr;
    unit->GetTokenContext(i, &previous, &current, &next);
    bool space_after = SpaceFollowsASCIIDefault();
    bool ascii_like = TokenIsASCIILike(current, &text);
    if (!SetSpaceToken(odd_apostrophes, &space_before, &space_after, single_quote_count,
                       double_quote_count, &ascii_like, &previous_ascii_like, &text,
                       &previous_text, previous, current, next) &&
        !SpacePrecedesDefault()) {
      current->space_precedes = false;
    }
    space_before = space_after;
    previous_ascii_like = ascii_like;
    previous_text = text;
  }
  if (unit->NTokens() > 0) unit->GetToken(0)->space_precedes = false;
}

bool BasePostProcessor::SetSpaceToken(bool odd_apostrophes, bool* space_before,
                                      bool* space_after, int* single_quote_count,
                                      int* double_quote_count, bool* /*ascii_like*/,
                                      bool* /*previous_ascii_like*/, std::string* text,
                                      std::string* /*previous_text*/, ::Token* previous,
                                      ::Token* current, ::Token* next) const {
  const std::string& t = *text;
  const size_t n = t.empty() ? 0 : FirstCharLength(t);
  if (t.size() > n && n > 0) {
    if (t[0] == '\'' && !IsAsciiDigit(t[1])) *space_before = false;
    if (t.size() == n + 1 && t.back() == '\'' && t[0] != '\'') {
      *space_after = false;
      current->attach_to_next = true;
    }
  } else if (n > 0) {
    const auto count_quote = [&](int* counter) {
      const int k = ++*counter;
      *space_before = SpacePrecedesQuote(k);
      *space_after = SpaceFollowsQuote(k);
      if (!*space_after) current->attach_to_next = true;
    };
    if (t == "/") {
      if (previous != nullptr && next != nullptr && IsDigits(previous->text) &&
          IsDigits(next->text)) {
        previous->attach_to_next = true;
        current->attach_to_next = true;
        *space_before = false;
        *space_after = false;
      }
    } else if (t == "'") {
      if (previous != nullptr && odd_apostrophes && language_ == i18n::languages::ENGLISH &&
          !previous->text.empty() && previous->text.back() == 's') {
        *space_before = false;
        *space_after = true;
      } else if (next != nullptr && language_ == i18n::languages::AFRIKAANS &&
                 next->text == "n") {
        *space_before = true;
        *space_after = false;
      } else {
        count_quote(single_quote_count);
      }
    } else if (CharClasses::IsOpenQuote(t) || CharClasses::IsCloseQuote(t)) {
      if (current->text.size() > n) {
        *space_before = SpacePrecedesDefault();
        *space_after = SpaceFollowsASCIIDefault();
      } else {
        count_quote(double_quote_count);
      }
    } else if (IsClosingPunctuation(t)) {
      *space_before = false;
      *space_after = true;
    } else if (IsOpeningPunctuation(t)) {
      *space_after = false;
      current->attach_to_next = true;
    } else {
      *space_after = SpaceFollowsASCIIDefault();
    }
  }
  current->space_precedes = *space_before;
  if (!*space_after) current->attach_to_next = true;
  return true;
}

bool BasePostProcessor::TokenIsASCIILike(::Token* token, std::string* text) const {
  *text = token->text;
  return true;
}

void BasePostProcessor::DeHyphenate(PreProcText* pptext) const {
  for (int u = 0; u < pptext->NUnits(); ++u) {
    TextUnit* unit = pptext->GetUnit(u);
    for (int i = 0; i < unit->NTokens(); ++i) {
      ::Token* token = unit->GetToken(i);
      if (token->text == "-") {
        token->space_precedes = false;
        token->attach_to_next = true;
        if (i + 1 < unit->NTokens()) unit->GetToken(i + 1)->space_precedes = false;
      } else if (token->text == "--") {
        token->text = "-";
        token->raw = "-";
      }
    }
  }
}

bool BasePostProcessor::Finish(PreProcText* pptext) const {
  for (int u = 0; u < pptext->NUnits(); ++u) {
    TextUnit* unit = pptext->GetUnit(u);
    for (int i = 0; i < unit->NTokens(); ++i) {
      if (!FinishPostProcessing(unit->GetToken(i))) return false;
    }
  }
  return true;
}

}  // namespace nlp::legacy_postproc
