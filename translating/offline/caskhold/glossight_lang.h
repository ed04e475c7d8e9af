// Language codes of the phrase-based dictionary family: the server's codes mapped to the
// dictionary's, the short codes used in package file and directory names, and the script
// classes that decide segmentation and Chinese conversion. All comparisons are exact and
// case-sensitive.
#ifndef LEXORA_TRANSLATING_OFFLINE_CASKHOLD_GLOSSIGHT_LANG_H_
#define LEXORA_TRANSLATING_OFFLINE_CASKHOLD_GLOSSIGHT_LANG_H_

#include <array>
#include <map>
#include <string>
#include <string_view>

namespace glossight {

// Languages written without spaces between words, and those of them with no word segmenter.
inline constexpr std::array<std::string_view, 11> kUnsegmentedBaseLanguageCodes = {
    "ban", "ja", "jv", "jw", "km", "ko", "lo", "my", "su", "th", "zh"};
inline constexpr std::array<std::string_view, 7> kUnsegmentedNoSegmenterBaseLanguageCodes = {
    "ban", "jv", "jw", "km", "lo", "my", "su"};

// {"zh-CN": "zh-Hans", "zh-TW": "zh-Hant", "sr": "sr-Cyrl"}, built once, never freed.
const std::map<std::string, std::string, std::less<>>& GetJWSToGlossightLangs();

// The dictionary code of a server code; other codes unchanged.
std::string GetGlossightLangFromJWSLang(std::string_view code);
// The code used in package file and directory names: "zh-Hans"/"zh-Hant" give "zh",
// "sr-Cyrl" gives "sr"; other codes unchanged.
std::string GetDLCNameForGlossightLang(std::string_view code);

// The base code is the text before the first "-", or all of it.
bool IsUnsegmentedLanguageCode(std::string_view code);
bool IsUnsegmentedNoSegmenterLanguageCode(std::string_view code);
bool IsChinese(std::string_view code);             // base code "zh"
bool IsChineseTraditional(std::string_view code);  // exactly "zh-Hant"

}  // namespace glossight

#endif  // LEXORA_TRANSLATING_OFFLINE_CASKHOLD_GLOSSIGHT_LANG_H_
