/*
 * Reads language pairs from two names or from one separated text, and prints them again. The text
 * variants split first and hand the pieces to the variants taking names, so parsing and fallback
 * values live in one place for each kind of pair. Enumeration pairs log what they can't parse and
 * require two pieces; code pairs log nothing here and accept any number.
 */
#include "nlp/common/internal/language_pair.h"

#include <vector>

#include "absl/strings/str_cat.h"
#include "absl/strings/str_split.h"
#include "base/logging.h"
#include "base/strings.h"
#include "i18n/languages/internal/languages.h"
#include "nlp/common/internal/language_name_to_code.h"
#include "nlp/nmt/data/public/language_util.h"

namespace nlp {
namespace {

using i18n::languages::Language;

// The pieces are views into the text, so they must not outlive it. Empty pieces are kept to
// preserve positions: "-de" split at "-" gives an empty source and "de", not a single piece.
std::vector<std::string_view> SplitKeepingEmpty(std::string_view text, std::string_view separator) {
  std::vector<std::string_view> pieces;
  for (absl::string_view piece : absl::StrSplit(lexora::AsAbsl(text), lexora::AsAbsl(separator))) {
    pieces.push_back(lexora::AsStd(piece));
  }
  return pieces;
}

// Handles a missing side before the parser sees it, so the result for empty text doesn't depend on
// the parser.
std::string CodeOrUndefined(std::string_view text) {
  if (text.empty()) return "und";
  return nmt::data::LanguageCodeFromNameOrCode(text);
}

}  // namespace

LanguagePair GetLanguagePairFromNames(std::string_view source, std::string_view target) {
  Language source_language;
  Language target_language;
  // Both sides are parsed before either is reported, so one call logs every side that failed.
  const bool source_ok = ::LanguageFromCodeOrName(source, &source_language);
  const bool target_ok = ::LanguageFromCodeOrName(target, &target_language);
  if (!source_ok) {
    LX_LOG(ERROR) << "Could not parse language " << source;
    // Set explicitly, since the variable has no initial value and a failed parse need not have
    // written one.
    source_language = i18n::languages::UNKNOWN_LANGUAGE;
  }
  if (!target_ok) {
    LX_LOG(ERROR) << "Could not parse target language " << target;
    target_language = i18n::languages::UNKNOWN_LANGUAGE;
  }
  return {source_language, target_language};
}

LanguagePair GetLanguagePairFromString(std::string_view text, const std::string& separator) {
  const std::vector<std::string_view> pieces = SplitKeepingEmpty(text, separator);
  // One piece is as wrong as three: guessing which side was meant could swap source and target.
  if (pieces.size() == 2) return GetLanguagePairFromNames(pieces[0], pieces[1]);
  LX_LOG(ERROR) << "Expected two languages separated by '" << separator << "' but got '" << text
                << "'";
  return {i18n::languages::UNKNOWN_LANGUAGE, i18n::languages::UNKNOWN_LANGUAGE};
}

std::string PrintLanguagePair(const LanguagePair& pair, const char* separator, bool use_codes) {
  auto side = [use_codes](Language language) {
    return use_codes ? ::LanguageCode(language) : ::LanguageName(language);
  };
  // StrCat needs real text, so a null separator is replaced by an empty string.
  return absl::StrCat(side(pair.first), separator == nullptr ? "" : separator, side(pair.second));
}

std::string PrintLanguagePair(const LanguagePair& pair) {
  return PrintLanguagePair(pair, " ", /*use_codes=*/false);
}

std::pair<std::string, std::string> GetLanguageCodePairFromNames(std::string_view source,
                                                                 std::string_view target,
                                                                 bool backwards_compatible) {
  std::string source_code = CodeOrUndefined(source);
  std::string target_code = CodeOrUndefined(target);
  if (backwards_compatible) {
    // Runs on codes that are already normalised, so a name that resolved to "fil" still becomes
    // "tl".
    source_code = GetBackwardsCompatibleLanguageCode(source_code);
    target_code = GetBackwardsCompatibleLanguageCode(target_code);
  }
  return {source_code, target_code};
}

std::pair<std::string, std::string> GetLanguageCodePairFromString(std::string_view text,
                                                                  std::string_view separator,
                                                                  bool backwards_compatible) {
  const std::vector<std::string_view> pieces = SplitKeepingEmpty(text, separator);
  // Missing pieces become empty views, which turn into "und" further on. For "zh-TW" split at ":"
  // the result is "zh-Hant" and "und".
  const std::string_view source = pieces.empty() ? std::string_view() : pieces[0];
  const std::string_view target = pieces.size() < 2 ? std::string_view() : pieces[1];
  return GetLanguageCodePairFromNames(source, target, backwards_compatible);
}

std::string PrintLanguageCodePair(const std::pair<std::string, std::string>& pair,
                                  const char* separator) {
  return absl::StrCat(pair.first, separator == nullptr ? "" : separator, pair.second);
}

}  // namespace nlp
