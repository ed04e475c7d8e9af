/*
 * Reduces a language code to the shortest form that likely-subtags data expands back to the same
 * script and region. Texts and enumerators are first converted to a LanguageCode, and the
 * validation and parsing functions build on that one normalizer. Private-use tags leave the main
 * path early through a fixed table. Because "und" stands both for a legitimate input and for
 * failure, callers that must tell these apart look at the original text or the converter's status
 * as well.
 */
#include "nlp/nmt/data/public/language_util.h"

#include <algorithm>
#include <optional>

#include "absl/strings/ascii.h"
#include "absl/strings/str_cat.h"
#include "base/logging.h"
#include "base/strings.h"
#include "i18n/identifiers/langenclanguagecodeconverter.h"
#include "i18n/identifiers/languagecodeconstants.h"
#include "i18n/identifiers/languagecodeconverter.h"
#include "i18n/identifiers/languageinfo.h"
#include "i18n/identifiers/scriptcodeconverter.h"
#include "i18n/languages/internal/languages.h"

namespace nlp::nmt::data {
namespace {

using i18n_identifiers::LanguageCode;
using i18n_identifiers::RegionCode;
using i18n_identifiers::ScriptCode;

constexpr char kUndefined[] = "und";

const i18n_identifiers::LanguageCodeConverter& Converter() {
  return *i18n_identifiers::LanguageCodeConverter::GetSingleton();
}

// Scripts for languages the likely-subtags data does not know; sorted by subtag.
constexpr struct {
  const char* language;
  ScriptCode script;
} kDefaultScripts[] = {
    {"ber", ScriptCode::kTfng}, {"hlb", ScriptCode::kDeva}, {"kmz", ScriptCode::kArab},
    {"oj", ScriptCode::kCans},  {"stv", ScriptCode::kEthi}, {"trp", ScriptCode::kLatn},
    {"vas", ScriptCode::kDeva},
};

// Binary search, so a new row in the wrong place can make existing rows unreachable. The lower
// bound may be the end or a neighbour, hence both tests: "kmz" finds its own row, while "kn" lands
// on "oj" and yields kZzzz.
ScriptCode DefaultScript(std::string_view language) {
  const auto* end = std::end(kDefaultScripts);
  const auto* it = std::lower_bound(std::begin(kDefaultScripts), end, language,
                                    [](const auto& row, std::string_view key) {
                                      return std::string_view(row.language) < key;
                                    });
  return it != end && it->language == language ? it->script : ScriptCode::kZzzz;
}

bool HasRealScript(const LanguageCode& code) {
  return code.has_script() && code.script_code() != ScriptCode::kZzzz;
}

// Makes a missing script and an explicit kZzzz compare as equal.
ScriptCode ScriptOrUnknown(const LanguageCode& code) {
  return code.has_script() ? code.script_code() : ScriptCode::kZzzz;
}

// Always a code with script and region: the likely ones where known.
LanguageCode AddLikelySubtags(const LanguageCode& code) {
  // A script or region given by the caller wins over the likely one; the likely code only fills
  // gaps. Without that, "zh-HK" could not stay distinct from plain "zh".
  const i18n_identifiers::LanguageInfo* info = i18n_identifiers::LanguageInfo::GetSingleton();
  const std::optional<LanguageCode> likely = info->AddLikelySubtags(code);
  if (likely.has_value()) {
    std::optional<ScriptCode> script;
    if (code.has_script()) {
      script = code.script_code();
    } else if (likely->has_script()) {
      script = likely->script_code();
    }
    std::optional<RegionCode> region;
    if (code.has_region()) {
      region = code.region_subtag();
    } else if (likely->has_region()) {
      region = likely->region_subtag();
    }
    return info->CreateLanguageCode(std::nullopt, script, region, std::nullopt, *likely);
  }
  const std::string language(code.language_subtag().ToString());
  // Reached when the library has no likely subtags for the code. The small table supplies the
  // script unless the code brings its own, so "oj" is rebuilt with kCans.
  const ScriptCode script = code.has_script() ? code.script_code() : DefaultScript(language);
  const std::string_view script_text =
      i18n_identifiers::ScriptCodeConverter::GetSingleton()->ToOther(script);
  return Converter().FromOther(absl::StrCat(language, "-", lexora::AsAbsl(script_text), "-",
                                            lexora::AsAbsl(code.region_subtag().ToStringView())));
}

// Maps known private-use tags to ordinary codes, and keeps a "zxx" tag whole. A table hit returns
// before the log statement, so "nrf-x-gallo" gives "und" silently, while an unlisted tag gives
// "und" with a log line for the first ten occurrences.
std::string NormalizePrivateUse(const LanguageCode& code, const std::string& language) {
  struct PrivateTag {
    LanguageCode code;
    const char* normalized;
  };
  // Built once on first use and deliberately left allocated, so no destructor runs at program exit
  // while other code may still need the table.
  static const std::vector<PrivateTag>* const kPrivateTags = [] {
    return new std::vector<PrivateTag>{
        {Converter().FromOther("ar-x-gulf"), "afb"},      // kArGulf
        {Converter().FromOther("ar-x-levant"), "apc"},    // kArLevant
        {Converter().FromOther("ar-x-maghrebi"), "ar"},   // kArMaghrebi
        {Converter().FromOther("ca-x-valencia"), "ca"},   // kCaValencia
        {Converter().FromOther("en-x-unified"), "en"},    // KEnUnified
        {Converter().FromOther("skr-x-sindhi"), "skr"},   // kSkrSindhi
        {Converter().FromOther("skr-x-urdu"), "skr"},     // kSkrUrdu
        {Converter().FromOther("nrf-x-gallo"), "und"},    // kNrfGallo
        {Converter().FromOther("zh-x-dalu"), "zh"},       // kZhHansDalu
    };
  }();
  // Minimizing first lets a tag that spells out its likely script or region match the short form
  // in the table. When minimization gives nothing, the code is compared as it stands.
  const LanguageCode minimized =
      i18n_identifiers::LanguageInfo::GetSingleton()->MinimizeSubtags(code).value_or(code);
  for (const PrivateTag& tag : *kPrivateTags) {
    if (minimized == tag.code) return tag.normalized;
  }
  if (language == "zxx") return std::string(code.ToString());
  LX_LOG_FIRST_N(ERROR, 10) << "Private tag not handled for: " << code.ToString();
  return kUndefined;
}

}  // namespace

std::string NormalizeLanguageCode(LanguageCode code) {
  const std::string_view canonical = code.ToString();
  // Transform extensions are tested before private use, so a code that carries both becomes "und"
  // and does not reach the private-tag table.
  if (canonical.find("-t-") != std::string_view::npos) return kUndefined;
  const LanguageCode language_code = code.language_subtag();
  const std::string language(language_code.ToString());
  if (canonical.find("-x-") != std::string_view::npos) return NormalizePrivateUse(code, language);

  const auto* scripts = i18n_identifiers::ScriptCodeConverter::GetSingleton();
  const LanguageCode likely = AddLikelySubtags(code);
  const std::string script(scripts->ToOther(ScriptOrUnknown(likely)));
  const std::string region(likely.region_subtag().ToStringView());

  // base is what the bare language subtag implies and likely is what the full code means; the
  // subtag alone is enough when the two agree. For "en-US" both are en-Latn-US, so the result is
  // "en".
  LanguageCode base = AddLikelySubtags(language_code);
  // A script or region can be judged redundant or significant only against a known default. Where
  // the bare language has none, the caller's script is left out of the comparison, and a caller's
  // region is dropped once the scripts raise no difference.
  const bool ignore_script = !HasRealScript(base) && HasRealScript(code);
  const bool ignore_region = base.region_subtag() == RegionCode() && code.has_region() &&
                             code.region_subtag() != RegionCode();
  bool differs = false;
  if (base == likely) return language;
  if (!ignore_script && ScriptOrUnknown(base) != ScriptOrUnknown(likely)) {
    differs = true;
  } else if (ignore_region) {
    return language;
  } else if (base.region_subtag() != likely.region_subtag()) {
    differs = true;
  }
  if (!differs) return language;

  // Script is tried before region. "zh-TW" means zh-Hant-TW, and "zh-Hant" expands to exactly
  // that, so the script form wins. "zh-HK" means zh-Hant-HK, which "zh-Hant" does not reach, so
  // the region form is tried and fits.
  const std::string with_script = absl::StrCat(language, "-", script);
  base = AddLikelySubtags(Converter().FromOther(with_script));
  if (base == likely || base.region_subtag() == RegionCode()) return with_script;
  const std::string with_region = absl::StrCat(language, "-", region);
  base = AddLikelySubtags(Converter().FromOther(with_region));
  if (base == likely || !HasRealScript(base)) return with_region;
  // Neither subtag suffices alone: "zh-Hans-HK" is not recovered from "zh-Hans", which implies CN,
  // nor from "zh-HK", which implies Hant.
  return std::string(canonical);
}

std::string NormalizeLanguageCode(std::string_view text) {
  return NormalizeLanguageCode(Converter().FromOther(text));
}

std::string NormalizeLanguageCode(i18n::languages::Language language) {
  // PORTUGUESE skips the enumeration converter and starts from the plain language constant, giving
  // "pt"; PORTUGUESE_P goes through the converter and gives "pt-PT".
  if (language == i18n::languages::PORTUGUESE) {
    return NormalizeLanguageCode(i18n_identifiers::language_code::PORTUGUESE());
  }
  return NormalizeLanguageCode(
      i18n_identifiers::LanguageEnumLanguageCodeConverter::GetSingleton()->FromOther(language));
}

std::string LanguageCodeFromNameOrCode(std::string_view text) {
  i18n::languages::Language language;
  // The empty test must precede text[0]. An upper-case text that names no language falls through
  // and is read as a code.
  if (!text.empty() && absl::ascii_isupper(text[0]) && ::LanguageFromName(text, &language)) {
    return NormalizeLanguageCode(language);
  }
  return NormalizeLanguageCode(text);
}

bool IsNormalized(const LanguageCode& code) {
  return code.ToString() == NormalizeLanguageCode(code);
}

bool IsNormalized(std::string_view text) { return text == NormalizeLanguageCode(text); }

std::string GetBaseLanguage(std::string_view text) {
  return std::string(Converter().FromOther(text).language_subtag().ToString());
}

std::string GetLegacyLanguageString(std::string_view text) {
  return ::LanguageCode(
      i18n_identifiers::ZwsEnumFromLanguageCode(Converter().FromOther(text).language_subtag()));
}

absl::Status ValidateLanguage(std::string_view text) {
  // Must come before normalization, since "und" is also what unusable text turns into. The empty
  // text passes the next test, because it normalizes to the empty string.
  if (absl::AsciiStrToLower(lexora::AsAbsl(text)) == kUndefined) return absl::OkStatus();
  if (NormalizeLanguageCode(text) != kUndefined) return absl::OkStatus();
  return absl::InvalidArgumentError(
      absl::StrCat("Invalid language code [", lexora::AsAbsl(text), "]"));
}

absl::StatusOr<LanguageCode> ParseAndNormalizeLanguageCode(std::string_view text,
                                                           EmptyStringMode mode) {
  const LanguageCode code = Converter().FromOther(text);
  const std::string normalized = NormalizeLanguageCode(code);
  if (absl::AsciiStrToLower(normalized) == kUndefined) {
    // A code that parsed to something definite but normalized to "und", such as "en-t-ja", is
    // valid yet unusable. If the code itself is UNDEFINED, only the converter's status separates
    // malformed text, an unknown subtag and a genuine "und".
    if (code != LanguageCode::UNDEFINED()) {
      return absl::InvalidArgumentError("Language code is not valid for use in translation.");
    }
    switch (Converter().GetStatusFromOther(text)) {
      case i18n_identifiers::ILL_FORMED:
        return absl::InvalidArgumentError("Language code is ill-formed according to BCP-47.");
      case i18n_identifiers::UNKNOWN:
        return absl::InvalidArgumentError("Language code is invalid according to BCP-47.");
      default:
        return i18n_identifiers::language_code::UNDEFINED();
    }
  }
  // Empty text gets this far because its normalized form is empty and not "und". With ALLOW_EMPTY
  // it is converted below to the root code.
  if (mode == REJECT_EMPTY && text.empty()) {
    return absl::InvalidArgumentError("Language code is the empty string.");
  }
  return Converter().FromOther(normalized);
}

bool LanguagePairLess::operator()(const LanguagePair& a, const LanguagePair& b) const {
  if (a.source_language() != b.source_language()) return a.source_language() < b.source_language();
  return a.target_language() < b.target_language();
}

}  // namespace nlp::nmt::data
