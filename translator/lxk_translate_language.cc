/*
 * Maps language tags between the forms used by callers and those used in package names. One table
 * of supported tags backs both the full set and the membership test in normalisation. Model names
 * are built from the internal code, so a caller's tag should be normalised first: the later steps
 * accept any string.
 */
#include "translator/lxk_translate_language.h"

#include "model_download/lxk_format.h"

namespace lexora {
namespace {

// A tag constant counts as supported only once it is listed here. Both the set and the
// normalisation read this table, so one entry serves both.
constexpr const char* kAllLanguages[] = {
      LXKTranslateLanguageAfrikaans,
      LXKTranslateLanguageArabic,
      LXKTranslateLanguageBelarusian,
      LXKTranslateLanguageBulgarian,
      LXKTranslateLanguageBengali,
      LXKTranslateLanguageCatalan,
      LXKTranslateLanguageCzech,
      LXKTranslateLanguageWelsh,
      LXKTranslateLanguageDanish,
      LXKTranslateLanguageGerman,
      LXKTranslateLanguageGreek,
      LXKTranslateLanguageEnglish,
      LXKTranslateLanguageEsperanto,
      LXKTranslateLanguageSpanish,
      LXKTranslateLanguageEstonian,
      LXKTranslateLanguagePersian,
      LXKTranslateLanguageFinnish,
      LXKTranslateLanguageFrench,
      LXKTranslateLanguageIrish,
      LXKTranslateLanguageGalician,
      LXKTranslateLanguageGujarati,
      LXKTranslateLanguageHebrew,
      LXKTranslateLanguageHindi,
      LXKTranslateLanguageCroatian,
      LXKTranslateLanguageHaitianCreole,
      LXKTranslateLanguageHungarian,
      LXKTranslateLanguageIndonesian,
      LXKTranslateLanguageIcelandic,
      LXKTranslateLanguageItalian,
      LXKTranslateLanguageJapanese,
      LXKTranslateLanguageGeorgian,
      LXKTranslateLanguageKannada,
      LXKTranslateLanguageKorean,
      LXKTranslateLanguageLithuanian,
      LXKTranslateLanguageLatvian,
      LXKTranslateLanguageMacedonian,
      LXKTranslateLanguageMarathi,
      LXKTranslateLanguageMalay,
      LXKTranslateLanguageMaltese,
      LXKTranslateLanguageDutch,
      LXKTranslateLanguageNorwegian,
      LXKTranslateLanguagePolish,
      LXKTranslateLanguagePortuguese,
      LXKTranslateLanguageRomanian,
      LXKTranslateLanguageRussian,
      LXKTranslateLanguageSlovak,
      LXKTranslateLanguageSlovenian,
      LXKTranslateLanguageAlbanian,
      LXKTranslateLanguageSwedish,
      LXKTranslateLanguageSwahili,
      LXKTranslateLanguageTamil,
      LXKTranslateLanguageTelugu,
      LXKTranslateLanguageThai,
      LXKTranslateLanguageTagalog,
      LXKTranslateLanguageTurkish,
      LXKTranslateLanguageUkrainian,
      LXKTranslateLanguageUrdu,
      LXKTranslateLanguageVietnamese,
      LXKTranslateLanguageChinese,
};

}  // namespace

std::unordered_set<LXKTranslateLanguage> LXKTranslateAllLanguages() {
  return std::unordered_set<LXKTranslateLanguage>(std::begin(kAllLanguages),
                                                  std::end(kAllLanguages));
}

std::optional<LXKTranslateLanguage> LXKTranslateNormalizeLanguageTag(
    const std::optional<std::string>& tag) {
  if (!tag.has_value()) return std::nullopt;
  // The three aliases are not in the table, so they must be mapped before the scan, which would
  // otherwise reject them.
  if (*tag == "iw") return std::string(LXKTranslateLanguageHebrew);
  if (*tag == "in") return std::string(LXKTranslateLanguageIndonesian);
  if (*tag == "nb") return std::string(LXKTranslateLanguageNorwegian);
  for (const char* language : kAllLanguages) {
    // The comparison covers the whole string, so "pt-BR" does not match "pt" and an empty tag
    // matches no entry.
    if (*tag == language) return *tag;
  }
  return std::nullopt;
}

std::string LXKTranslateInternalLanguageCodeForLanguage(const std::string& language) {
  // Only one of the three aliases is restored: "id" and "no" keep their normalised form.
  if (language == LXKTranslateLanguageHebrew) return "iw";
  return language;
}

std::string LXKTranslateModelNameForLanguage(const std::string& language) {
  // The order is decided on the internal code, not on the caller's tag: "he" becomes "iw" first,
  // and the name is "en_iw".
  const std::string code = LXKTranslateInternalLanguageCodeForLanguage(language);
  const std::string english = LXKTranslateLanguageEnglish;
  // For "fr", "en" is smaller and leads, giving "en_fr"; for "de" the test fails and the result is
  // "de_en". Equal codes also fall through to the second form.
  if (english < code) return LXKStringWithFormat("%@_%@", english, code);
  return LXKStringWithFormat("%@_%@", code, english);
}

}  // namespace lexora
