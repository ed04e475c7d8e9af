/*
 * Maps server language codes to dictionary codes and those to file-name codes, and classifies
 * codes by script. The mappings work on whole codes, while the classes, except the traditional
 * Chinese test, look only at the base code.
 */
#include "translating/offline/caskhold/glossight_lang.h"

#include <algorithm>

namespace glossight {
namespace {

// Without a "-", find returns npos and substr keeps the whole text: "zh-TW" gives "zh", while
// "zho" stays "zho".
std::string_view BaseCode(std::string_view code) { return code.substr(0, code.find('-')); }

template <size_t N>
bool Contains(const std::array<std::string_view, N>& codes, std::string_view code) {
  return std::find(codes.begin(), codes.end(), code) != codes.end();
}

}  // namespace

const std::map<std::string, std::string, std::less<>>& GetJWSToGlossightLangs() {
  static const auto* const kMap = new std::map<std::string, std::string, std::less<>>{
      {"zh-CN", "zh-Hans"}, {"zh-TW", "zh-Hant"}, {"sr", "sr-Cyrl"}};
  return *kMap;
}

std::string GetGlossightLangFromJWSLang(std::string_view code) {
  // The map's transparent comparator lets find take the string_view without building a string.
  const auto& map = GetJWSToGlossightLangs();
  const auto it = map.find(code);
  return it == map.end() ? std::string(code) : it->second;
}

std::string GetDLCNameForGlossightLang(std::string_view code) {
  if (code == "zh-Hans" || code == "zh-Hant") return "zh";
  if (code == "sr-Cyrl") return "sr";
  return std::string(code);
}

bool IsUnsegmentedLanguageCode(std::string_view code) {
  return Contains(kUnsegmentedBaseLanguageCodes, BaseCode(code));
}

bool IsUnsegmentedNoSegmenterLanguageCode(std::string_view code) {
  return Contains(kUnsegmentedNoSegmenterBaseLanguageCodes, BaseCode(code));
}

bool IsChinese(std::string_view code) { return BaseCode(code) == "zh"; }

bool IsChineseTraditional(std::string_view code) { return code == "zh-Hant"; }

}  // namespace glossight
