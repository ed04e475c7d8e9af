/*
 * Turns language codes into ICU locales and back, with the language tag as the common form.
 * ToOther has ICU parse a code's text, while FromOther writes a locale's tag and hands it to
 * converter_. Both store the code and locale as a pair under the tag, so an entry made in one
 * direction can serve the other. The two status methods bypass the cache.
 */
#include "i18n/identifiers/iculocaleconverter.h"

#include "base/logging.h"
#include "unicode/stringpiece.h"

namespace i18n_identifiers {
namespace {

constexpr size_t kCacheCapacity = 212;

const icu::Locale& UndefinedLocale() {
  static const icu::Locale* const locale = new icu::Locale("und");
  return *locale;
}

// ICU's locale for a tag; nullopt-like "und" when ICU rejects it as an argument. Any other
// ICU failure is a broken invariant.
icu::Locale LocaleForLanguageTag(std::string_view tag, bool* rejected) {
  UErrorCode status = U_ZERO_ERROR;
  icu::Locale locale =
      icu::Locale::forLanguageTag(icu::StringPiece(tag.data(), static_cast<int32_t>(tag.size())),
                                  status);
  *rejected = status == U_ILLEGAL_ARGUMENT_ERROR;
  // `rejected` is set on both paths, since "und" alone could also be the result of a tag that ICU
  // accepts.
  if (*rejected) return UndefinedLocale();
  LX_CHECK(U_SUCCESS(status)) << u_errorName(status);
  return locale;
}

// Bogus locales must be sorted out by the caller: ICU reports an error for them, and the check
// would fail.
std::string LanguageTagOf(const icu::Locale& locale) {
  UErrorCode status = U_ZERO_ERROR;
  std::string tag = locale.toLanguageTag<std::string>(status);
  LX_CHECK(U_SUCCESS(status)) << u_errorName(status);
  return tag;
}

}  // namespace

const IcuLocaleConverter* IcuLocaleConverter::GetSingleton() {
  static const IcuLocaleConverter* const converter = new IcuLocaleConverter();
  return converter;
}

IcuLocaleConverter::IcuLocaleConverter()
    : cache_(kCacheCapacity), converter_(LanguageCodeConverter::GetSingleton()) {}

icu::Locale IcuLocaleConverter::ToOther(const LanguageCode& code) const {
  std::string key(code.ToString());
  if (auto cached = cache_.Lookup(key)) return cached->second;
  bool rejected;
  icu::Locale locale = LocaleForLanguageTag(code.ToString(), &rejected);
  // A rejected tag is cached too, with the locale "und". The entry does not record the rejection,
  // so GetStatus has to parse afresh.
  cache_.Insert(key, {code, locale});
  return locale;
}

LanguageCode IcuLocaleConverter::FromOther(const icu::Locale& locale) const {
  if (locale.isBogus()) return converter_->GetUnknown();
  const std::string tag = LanguageTagOf(locale);
  if (auto cached = cache_.Lookup(tag)) return cached->first;
  LanguageCode code = converter_->FromOther(tag);
  // The key is ICU's spelling, which may differ from the code's own: "he-IL" is stored with the
  // code "iw-IL".
  cache_.Insert(tag, {code, locale});
  return code;
}

CodeStatus IcuLocaleConverter::GetStatusFromOther(const icu::Locale& locale) const {
  if (locale.isBogus()) return ILL_FORMED;
  return converter_->GetStatusFromOther(LanguageTagOf(locale));
}

CodeStatus IcuLocaleConverter::GetStatus(const LanguageCode& code) const {
  bool rejected;
  LocaleForLanguageTag(code.ToString(), &rejected);
  return rejected ? ILL_FORMED : converter_->GetStatus(code);
}

LanguageCode IcuLocaleConverter::GetUnknown() const { return converter_->GetUnknown(); }

}  // namespace i18n_identifiers
