// The language tags of the translator layer: the 59 supported tags, the normalisation of a
// caller's tag, the internal code used by the engine, the model directories and the
// remote-configuration keys, and the model name of a language's package. Tags compare by
// value and case-sensitively. Stateless; any thread.
#ifndef LEXORA_TRANSLATOR_LXK_TRANSLATE_LANGUAGE_H_
#define LEXORA_TRANSLATOR_LXK_TRANSLATE_LANGUAGE_H_

#include <optional>
#include <string>
#include <unordered_set>

namespace lexora {

using LXKTranslateLanguage = std::string;

inline constexpr char LXKTranslateLanguageAfrikaans[] = "af";
inline constexpr char LXKTranslateLanguageArabic[] = "ar";
inline constexpr char LXKTranslateLanguageBelarusian[] = "be";
inline constexpr char LXKTranslateLanguageBulgarian[] = "bg";
inline constexpr char LXKTranslateLanguageBengali[] = "bn";
inline constexpr char LXKTranslateLanguageCatalan[] = "ca";
inline constexpr char LXKTranslateLanguageCzech[] = "cs";
inline constexpr char LXKTranslateLanguageWelsh[] = "cy";
inline constexpr char LXKTranslateLanguageDanish[] = "da";
inline constexpr char LXKTranslateLanguageGerman[] = "de";
inline constexpr char LXKTranslateLanguageGreek[] = "el";
inline constexpr char LXKTranslateLanguageEnglish[] = "en";
inline constexpr char LXKTranslateLanguageEsperanto[] = "eo";
inline constexpr char LXKTranslateLanguageSpanish[] = "es";
inline constexpr char LXKTranslateLanguageEstonian[] = "et";
inline constexpr char LXKTranslateLanguagePersian[] = "fa";
inline constexpr char LXKTranslateLanguageFinnish[] = "fi";
inline constexpr char LXKTranslateLanguageFrench[] = "fr";
inline constexpr char LXKTranslateLanguageIrish[] = "ga";
inline constexpr char LXKTranslateLanguageGalician[] = "gl";
inline constexpr char LXKTranslateLanguageGujarati[] = "gu";
inline constexpr char LXKTranslateLanguageHebrew[] = "he";
inline constexpr char LXKTranslateLanguageHindi[] = "hi";
inline constexpr char LXKTranslateLanguageCroatian[] = "hr";
inline constexpr char LXKTranslateLanguageHaitianCreole[] = "ht";
inline constexpr char LXKTranslateLanguageHungarian[] = "hu";
inline constexpr char LXKTranslateLanguageIndonesian[] = "id";
inline constexpr char LXKTranslateLanguageIcelandic[] = "is";
inline constexpr char LXKTranslateLanguageItalian[] = "it";
inline constexpr char LXKTranslateLanguageJapanese[] = "ja";
inline constexpr char LXKTranslateLanguageGeorgian[] = "ka";
inline constexpr char LXKTranslateLanguageKannada[] = "kn";
inline constexpr char LXKTranslateLanguageKorean[] = "ko";
inline constexpr char LXKTranslateLanguageLithuanian[] = "lt";
inline constexpr char LXKTranslateLanguageLatvian[] = "lv";
inline constexpr char LXKTranslateLanguageMacedonian[] = "mk";
inline constexpr char LXKTranslateLanguageMarathi[] = "mr";
inline constexpr char LXKTranslateLanguageMalay[] = "ms";
inline constexpr char LXKTranslateLanguageMaltese[] = "mt";
inline constexpr char LXKTranslateLanguageDutch[] = "nl";
inline constexpr char LXKTranslateLanguageNorwegian[] = "no";
inline constexpr char LXKTranslateLanguagePolish[] = "pl";
inline constexpr char LXKTranslateLanguagePortuguese[] = "pt";
inline constexpr char LXKTranslateLanguageRomanian[] = "ro";
inline constexpr char LXKTranslateLanguageRussian[] = "ru";
inline constexpr char LXKTranslateLanguageSlovak[] = "sk";
inline constexpr char LXKTranslateLanguageSlovenian[] = "sl";
inline constexpr char LXKTranslateLanguageAlbanian[] = "sq";
inline constexpr char LXKTranslateLanguageSwedish[] = "sv";
inline constexpr char LXKTranslateLanguageSwahili[] = "sw";
inline constexpr char LXKTranslateLanguageTamil[] = "ta";
inline constexpr char LXKTranslateLanguageTelugu[] = "te";
inline constexpr char LXKTranslateLanguageThai[] = "th";
inline constexpr char LXKTranslateLanguageTagalog[] = "tl";
inline constexpr char LXKTranslateLanguageTurkish[] = "tr";
inline constexpr char LXKTranslateLanguageUkrainian[] = "uk";
inline constexpr char LXKTranslateLanguageUrdu[] = "ur";
inline constexpr char LXKTranslateLanguageVietnamese[] = "vi";
inline constexpr char LXKTranslateLanguageChinese[] = "zh";

// The 59 tags, built on every call.
std::unordered_set<LXKTranslateLanguage> LXKTranslateAllLanguages();

// "iw" -> "he", "in" -> "id", "nb" -> "no", a supported tag -> itself, anything else
// (absent, upper case, with a region) -> std::nullopt.
std::optional<LXKTranslateLanguage> LXKTranslateNormalizeLanguageTag(
    const std::optional<std::string>& tag);

// "he" -> "iw"; every other string unchanged (no membership test).
std::string LXKTranslateInternalLanguageCodeForLanguage(const std::string& language);

// The internal code and "en" joined by "_", the smaller (by code unit) first; "en" gives
// "en_en", a name no package has.
std::string LXKTranslateModelNameForLanguage(const std::string& language);

}  // namespace lexora

#endif  // LEXORA_TRANSLATOR_LXK_TRANSLATE_LANGUAGE_H_
