// ISO 4217 currency codes: the value type, its converter, and the currency ICU gives a
// locale.
#ifndef LEXORA_I18N_IDENTIFIERS_CURRENCYCODE_H_
#define LEXORA_I18N_IDENTIFIERS_CURRENCYCODE_H_

#include <cstdint>
#include <cstring>
#include <ostream>
#include <string_view>
#include <utility>

#include "absl/time/time.h"
#include "i18n/identifiers/codeconverter.h"

namespace i18n_identifiers {

// Three upper-case letters and a zero byte; "XXX" is the unknown currency.
class CurrencyCode {
 public:
  constexpr CurrencyCode() : chars_{'X', 'X', 'X', 0} {}
  // The first three characters of `text`.
  constexpr explicit CurrencyCode(std::string_view text) : chars_{0, 0, 0, 0} {
    for (size_t i = 0; i < text.size() && i < 3; ++i) chars_[i] = text[i];
  }

  std::string_view ToStringView() const { return std::string_view(chars_, strnlen(chars_, 4)); }

  friend bool operator==(const CurrencyCode& a, const CurrencyCode& b) {
    return std::memcmp(a.chars_, b.chars_, 4) == 0;
  }
  friend bool operator!=(const CurrencyCode& a, const CurrencyCode& b) { return !(a == b); }
  template <typename H>
  friend H AbslHashValue(H h, const CurrencyCode& code) {
    return H::combine(std::move(h), code.chars_[0], code.chars_[1], code.chars_[2]);
  }
  friend std::ostream& operator<<(std::ostream& os, const CurrencyCode& code) {
    return os << code.ToStringView();
  }

  static constexpr int kNumKnownCodes = 271;

  // Walks the known codes, "XXX" first; then gives "XXX" for ever.
  class Iterator {
   public:
    CurrencyCode Next();

   private:
    uint32_t index_ = 0;
  };

 private:
  static const char all_codes_[kNumKnownCodes][4];

  char chars_[4];
};

// Immutable after construction; the singleton may be used from any thread.
class CanonicalCurrencyCodeConverter
    : public CaseNormalizingStringConverter<CurrencyCode, CurrencyCode> {
 public:
  // Built on first use, never destroyed.
  static const CanonicalCurrencyCodeConverter* GetSingleton();

  CanonicalCurrencyCodeConverter();

  // ILL_FORMED unless exactly three ASCII letters; CANONICAL for a known code in any case,
  // else UNKNOWN.
  CodeStatus GetStatusFromOther(std::string_view text) const override;
  CodeStatus GetStatus(CurrencyCode code) const override;
  CurrencyCode GetUnknown() const override;
};

// Asks ICU for the currency of a locale.
class ICUWrapper {
 public:
  static const ICUWrapper* GetSingleton();

  ICUWrapper();

  // The currency ICU gives `locale_id`, "XXX" when it has none. `date` is accepted for
  // the interface's sake and ignored: the currency in use today is given.
  CurrencyCode GetCurrency(const char* locale_id, const absl::Time* date) const;
};

}  // namespace i18n_identifiers

#endif  // LEXORA_I18N_IDENTIFIERS_CURRENCYCODE_H_
