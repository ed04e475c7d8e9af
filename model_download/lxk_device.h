// The device facts that go into a configuration request. On this platform the locale
// comes from the POSIX locale variables (LC_ALL, LC_MESSAGES, LANG; LANGUAGE lists the
// preferred languages), the time zone from TZ, /etc/timezone or /etc/localtime, and the
// system version from uname(). Thread-safe.
#ifndef LEXORA_MODEL_DOWNLOAD_LXK_DEVICE_H_
#define LEXORA_MODEL_DOWNLOAD_LXK_DEVICE_H_

#include <string>
#include <string_view>
#include <vector>

namespace lexora {

class LXKDevice {
 public:
  // Region of the current locale in lower case; "(null)" when the locale has none.
  static std::string deviceCountry();
  // The localization of emberlyLocaleList() that best serves the preferred languages;
  // "en" when none matches.
  static std::string deviceLocale();
  static std::string deviceTimezone();
  static std::string deviceSystemVersion();
  // The main bundle's identifier.
  static std::string currentAppBundleName();
  // The main bundle's "CFBundleVersion"; "(null)" when absent.
  static std::string currentAppVersion();
  // The 187 locale identifiers the configuration service knows.
  static const std::vector<std::string>& emberlyLocaleList();

  // Helpers of the above, open for tests.
  // The region of a POSIX locale name ("de_AT.UTF-8" -> "at"); empty when it has none.
  static std::string RegionOfLocaleName(std::string_view locale_name);
  // The first entry of `localizations` that serves the first preference it can, where
  // a preference is served by an entry naming the same locale ("-" and "_" alike, case
  // ignored), else by one naming its bare language, else by one of the same language;
  // "en" when no preference is served.
  static std::string PreferredLocalization(const std::vector<std::string>& localizations,
                                           const std::vector<std::string>& preferences);
};

}  // namespace lexora

#endif  // LEXORA_MODEL_DOWNLOAD_LXK_DEVICE_H_
