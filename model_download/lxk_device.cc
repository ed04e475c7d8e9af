/*
 * Collects the device and app facts for a configuration request. Apart from the fixed locale list,
 * each fact is read from the environment, the system or the main bundle at the time of the call
 * and is not cached. Locale names share one path: CurrentLocaleName picks the variable,
 * LocaleIdentifier strips encoding and modifier, and RegionOfLocaleName or PreferredLocalization
 * draws the answer from the rest. A getter whose source yields nothing returns a fixed text.
 */
#include "model_download/lxk_device.h"

#include <sys/utsname.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <fstream>

#include "absl/strings/ascii.h"
#include "absl/strings/str_split.h"
#include "base/strings.h"
#include "platform/bundle.h"

namespace lexora {
namespace {

constexpr char kNullText[] = "(null)";

std::string EnvironmentValue(const char* name) {
  const char* value = std::getenv(name);
  return value == nullptr ? std::string() : std::string(value);
}

// The locale name that governs messages, as the C library chooses it.
std::string CurrentLocaleName() {
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    std::string value = EnvironmentValue(name);
    // A variable set to the empty string counts as unset, so an empty LC_ALL with only
    // LANG=de_AT.UTF-8 behind it gives "de_AT.UTF-8".
    if (!value.empty()) return value;
  }
  return "";
}

// "de_AT.UTF-8@euro" -> "de_AT"; "C" and "POSIX" name no language.
std::string LocaleIdentifier(std::string_view locale_name) {
  std::string_view id = locale_name.substr(0, locale_name.find_first_of(".@"));
  if (id == "C" || id == "POSIX") return "";
  return std::string(id);
}

// Lower case with "-" for "_".
std::string Canonical(std::string_view id) {
  std::string result = absl::AsciiStrToLower(AsAbsl(id));
  for (char& c : result) {
    if (c == '_') c = '-';
  }
  return result;
}

// Expects the output of Canonical: with "_" still in place, "de_AT" would come back whole instead
// of as "de".
std::string LanguageOf(std::string_view canonical_id) {
  return std::string(canonical_id.substr(0, canonical_id.find('-')));
}

}  // namespace

std::string LXKDevice::RegionOfLocaleName(std::string_view locale_name) {
  const std::string id = LocaleIdentifier(locale_name);
  std::vector<std::string> parts = absl::StrSplit(id, absl::ByAnyChar("_-"));
  // Subtags after the language: an optional four-letter script, then the region (two
  // letters or three digits).
  for (size_t i = 1; i < parts.size(); ++i) {
    const std::string& part = parts[i];
    const bool letters = part.size() == 2 && std::isalpha(static_cast<unsigned char>(part[0])) &&
                         std::isalpha(static_cast<unsigned char>(part[1]));
    const bool digits = part.size() == 3 && std::isdigit(static_cast<unsigned char>(part[0])) &&
                        std::isdigit(static_cast<unsigned char>(part[1])) &&
                        std::isdigit(static_cast<unsigned char>(part[2]));
    if (letters || digits) return absl::AsciiStrToLower(part);
    // A four-character subtag is passed over as a script, while another length ends the search:
    // "sr_Latn_RS" steps over "Latn" and gives "rs", but "ca_valencia" stops at once and gives
    // none.
    if (part.size() != 4) break;
  }
  return "";
}

// Runs up to three passes over the list for one preference before looking at the next, so a loose
// match for an earlier language beats an exact one for a later. With emberlyLocaleList() and the
// preferences "zh_HK", "en_US", no entry equals "zh-hk" or "zh", and the third pass returns
// "zh_CN", the first entry of that language.
std::string LXKDevice::PreferredLocalization(const std::vector<std::string>& localizations,
                                             const std::vector<std::string>& preferences) {
  for (const std::string& preference : preferences) {
    const std::string wanted = Canonical(preference);
    if (wanted.empty()) continue;
    const std::string language = LanguageOf(wanted);
    for (const std::string& localization : localizations) {
      if (Canonical(localization) == wanted) return localization;
    }
    for (const std::string& localization : localizations) {
      if (Canonical(localization) == language) return localization;
    }
    for (const std::string& localization : localizations) {
      if (LanguageOf(Canonical(localization)) == language) return localization;
    }
  }
  return "en";
}

std::string LXKDevice::deviceCountry() {
  std::string region = RegionOfLocaleName(CurrentLocaleName());
  return region.empty() ? kNullText : region;
}

std::string LXKDevice::deviceLocale() {
  std::vector<std::string> preferences;
  // StrSplit takes over the temporary string, so the views stay valid for the whole loop. The
  // locale's own name goes last: LANGUAGE=de_CH:fr with LANG=en_US.UTF-8 gives "de_CH", "fr",
  // "en_US".
  for (absl::string_view language :
       absl::StrSplit(EnvironmentValue("LANGUAGE"), ':', absl::SkipEmpty())) {
    preferences.push_back(LocaleIdentifier(AsStd(language)));
  }
  preferences.push_back(LocaleIdentifier(CurrentLocaleName()));
  return PreferredLocalization(emberlyLocaleList(), preferences);
}

std::string LXKDevice::deviceTimezone() {
  std::string tz = EnvironmentValue("TZ");
  if (!tz.empty() && tz[0] == ':') tz.erase(0, 1);
  if (!tz.empty() && tz[0] != '/') return tz;
  std::ifstream timezone_file("/etc/timezone");
  std::string name;
  if (timezone_file && std::getline(timezone_file, name)) {
    name = std::string(absl::StripAsciiWhitespace(name));
    if (!name.empty()) return name;
  }
  char target[4096];
  // readlink adds no terminating null, so the string is built from the returned length. When the
  // path is not a symbolic link the call gives -1 and the answer is "UTC".
  const ssize_t length = ::readlink("/etc/localtime", target, sizeof(target) - 1);
  if (length > 0) {
    const std::string path(target, static_cast<size_t>(length));
    const size_t at = path.find("zoneinfo/");
    // "zoneinfo/" has 9 characters: in "/usr/share/zoneinfo/Europe/Berlin" it starts at 11, so the
    // zone name starts at 20.
    if (at != std::string::npos) return path.substr(at + 9);
  }
  return "UTC";
}

std::string LXKDevice::deviceSystemVersion() {
  struct utsname names;
  if (::uname(&names) != 0) return kNullText;
  return names.release;
}

std::string LXKDevice::currentAppBundleName() {
  const std::string& identifier = platform::Bundle::Main().identifier();
  return identifier.empty() ? kNullText : identifier;
}

std::string LXKDevice::currentAppVersion() {
  return platform::Bundle::Main().InfoValue(platform::kBundleVersionKey).value_or(kNullText);
}

const std::vector<std::string>& LXKDevice::emberlyLocaleList() {
  // The order matters, since PreferredLocalization returns the first entry that fits: "ko_KR" is
  // chosen before "ko-KR", which compares equal. A repeated entry such as "en_GB" has no effect.
  // The list is never deleted, so it stays usable while the process shuts down.
  static const std::vector<std::string>* list = new std::vector<std::string>{
      "sq_AL", "be_BY", "bg_BG", "ca", "ca_ES", "hr", "hr_HR", "cs", "cs_CZ", "da",
      "da_DK", "et_EE", "fi", "fi_FI", "he", "iw_IL", "hi_IN", "hu", "hu_HU", "is_IS",
      "id", "in_ID", "id_ID", "ga_IE", "ko", "ko_KR", "ko-KR", "lv_LV", "lt_LT", "mk_MK",
      "ms_MY", "mt_MT", "pl", "pl_PL", "pl-PL", "ro", "ro_RO", "ru_RU", "ru", "ru_BY",
      "ru_KZ", "ru-RU", "sk", "sk_SK", "sl_SI", "sv", "sv_SE", "sv-SE", "tr", "tr-TR",
      "tr_TR", "uk", "uk_UA", "vi", "vi_VN", "ar", "ar_DZ", "ar_BH", "ar_EG", "ar_IQ",
      "ar_JO", "ar_KW", "ar_LB", "ar_LY", "ar_MA", "ar_OM", "ar_QA", "ar_SA", "ar_SD",
      "ar_SY", "ar_TN", "ar_AE", "ar_YE", "ar_GB", "ar-IQ", "ar_US", "zh_CN", "zh_SG",
      "zh-Hans", "zh_TW", "zh-Hant", "zh-TW", "nl", "nl_BE", "nl_NL", "nl-NL", "en",
      "en_AU", "en_CA", "en_IN", "en_IE", "en_MT", "en_NZ", "en_PH", "en_SG", "en_ZA",
      "en_GB", "en_US", "en_AE", "en-AE", "en_AS", "en-AU", "en_BD", "en-CA", "en_EG",
      "en_ES", "en_GB", "en-GB", "en_HK", "en_ID", "en-IN", "en_NG", "en-PH", "en_PK",
      "en-SG", "en-US", "fr", "fr_BE", "fr_CA", "fr_FR", "fr_LU", "fr_CH", "fr-CA",
      "fr-FR", "fr_MA", "de", "de_AT", "de_DE", "de_LU", "de_CH", "de-DE", "el", "el_CY",
      "el_GR", "it", "it_IT", "it_CH", "it-IT", "ja", "ja_JP", "ja_JP_JP", "ja-JP", "nb",
      "no_NO", "no_NO_NY", "nb_NO", "pt_BR", "pt-BR", "pt", "pt_PT", "pt-PT", "sr_BA",
      "sr_ME", "sr_RS", "sr_Latn_BA", "sr_Latn_ME", "sr_Latn_RS", "es", "es_ES", "es-ES",
      "es-MX", "es_MX", "es_US", "es-US", "es_AR", "es_BO", "es_CL", "es_CO", "es_CR",
      "es_DO", "es_EC", "es_SV", "es_GT", "es_HN", "es_NI", "es_PA", "es_PY", "es_PE",
      "es_PR", "es_UY", "es_VE", "es-AR", "es-CL", "es-CO", "th", "th_TH", "th_TH_TH",
  };
  return *list;
}

}  // namespace lexora
