/*
 * Lists the known currency codes, converts text to them without regard to case, and finds the
 * currency of a locale through ICU. The iterator walks the static table, the converter's
 * constructor stores each code it yields, and ICUWrapper passes ICU's answer through that
 * converter. A currency ICU reports is therefore returned as such only if the table has it;
 * otherwise the caller gets the unknown code.
 */
#include "i18n/identifiers/currencycode.h"

#include "absl/strings/ascii.h"
#include "unicode/ucurr.h"

namespace i18n_identifiers {

// Each row holds three letters and the terminating NUL. Texts must be in upper case, the form that
// lookups are normalized to.
const char CurrencyCode::all_codes_[kNumKnownCodes][4] = {
    "XXX", "ADP", "AED", "AFA", "AFN", "ALK", "ALL", "AMD", "ANG", "AOA", "AOK", "AON", "AOR",
    "ARA", "ARL", "ARM", "ARP", "ARS", "ATS", "AUD", "AWG", "AZM", "AZN", "BAD", "BAM", "BAN",
    "BBD", "BDT", "BEF", "BGL", "BGM", "BGN", "BGO", "BHD", "BIF", "BMD", "BND", "BOB", "BOL",
    "BOP", "BRB", "BRC", "BRE", "BRL", "BRN", "BRR", "BRZ", "BSD", "BTN", "BUK", "BWP", "BYB",
    "BYN", "BYR", "BZD", "CAD", "CDF", "CHF", "CLE", "CLF", "CLP", "CNY", "COP", "CRC", "CSD",
    "CSK", "CUC", "CUP", "CVE", "CYP", "CZK", "DDM", "DEM", "DJF", "DKK", "DOP", "DZD", "ECS",
    "EEK", "EGP", "ERN", "ESP", "ETB", "EUR", "FIM", "FJD", "FKP", "FRF", "GBP", "GEK", "GEL",
    "GHC", "GHP", "GHS", "GIP", "GMD", "GNF", "GNS", "GQE", "GRD", "GTQ", "GWE", "GWP", "GYD",
    "HKD", "HNL", "HRD", "HRK", "HTG", "HUF", "IDR", "IEP", "ILP", "ILR", "ILS", "INR", "IQD",
    "IRR", "ISJ", "ISK", "ITL", "JMD", "JOD", "JPY", "KES", "KGS", "KHR", "KMF", "KPW", "KRH",
    "KRO", "KRW", "KWD", "KYD", "KZT", "LAK", "LBP", "LKR", "LRD", "LSL", "LTL", "LTT", "LUF",
    "LVL", "LVR", "LYD", "MAD", "MAF", "MCF", "MDC", "MDL", "MGA", "MGF", "MKD", "MKN", "MLF",
    "MMK", "MNT", "MOP", "MRO", "MRU", "MTL", "MTP", "MUR", "MVP", "MVR", "MWK", "MXN", "MXP",
    "MYR", "MZE", "MZM", "MZN", "NAD", "NGN", "NIC", "NIO", "NLG", "NOK", "NPR", "NZD", "OMR",
    "PAB", "PEI", "PEN", "PES", "PGK", "PHP", "PKR", "PLN", "PLZ", "PTE", "PYG", "QAR", "RHD",
    "ROL", "RON", "RSD", "RUB", "RUR", "RWF", "SAR", "SBD", "SCR", "SDD", "SDG", "SDP", "SEK",
    "SGD", "SHP", "SIT", "SKK", "SLE", "SLL", "SOS", "SRD", "SRG", "SSP", "STD", "STN", "SUR",
    "SVC", "SYP", "SZL", "THB", "TJR", "TJS", "TMM", "TMT", "TND", "TOP", "TPE", "TRL", "TRY",
    "TTD", "TWD", "TZS", "UAH", "UAK", "UGS", "UGX", "USD", "UYP", "UYU", "UZS", "VEB", "VEF",
    "VES", "VND", "VNN", "VUV", "WST", "XAF", "XCD", "XCG", "XOF", "XPF", "YDD", "YER", "YUD",
    "YUM", "YUN", "YUR", "ZAR", "ZMK", "ZMW", "ZRN", "ZRZ", "ZWD", "ZWL", "ZWR",
};

CurrencyCode CurrencyCode::Iterator::Next() {
  // Past the end the index stays put, so further calls keep returning the default code.
  if (index_ >= static_cast<uint32_t>(kNumKnownCodes)) return CurrencyCode();
  return CurrencyCode(all_codes_[index_++]);
}

const CanonicalCurrencyCodeConverter* CanonicalCurrencyCodeConverter::GetSingleton() {
  static const CanonicalCurrencyCodeConverter* const converter =
      new CanonicalCurrencyCodeConverter();
  return converter;
}

CanonicalCurrencyCodeConverter::CanonicalCurrencyCodeConverter()
    : CaseNormalizingStringConverter(kUpperCase) {
  CurrencyCode::Iterator it;
  for (int i = 0; i < CurrencyCode::kNumKnownCodes; ++i) {
    const CurrencyCode code = it.Next();
    // Add() makes its own copy of the text, so the view into the local code need not outlive this
    // pass of the loop.
    Add(code.ToStringView(), code);
  }
}

CodeStatus CanonicalCurrencyCodeConverter::GetStatusFromOther(std::string_view text) const {
  // Checking length and letters first separates malformed text from unknown codes, and means
  // Normalize() below sees ASCII only and logs nothing.
  if (text.size() != 3) return ILL_FORMED;
  for (char c : text) {
    if (!absl::ascii_isalpha(c)) return ILL_FORMED;
  }
  // ContainsOther() is case-sensitive and the table is stored in upper case: "usd" is CANONICAL
  // only after becoming "USD", while "QQQ" is well formed but absent and gives UNKNOWN.
  return ContainsOther(Normalize(text)) ? CANONICAL : UNKNOWN;
}

CodeStatus CanonicalCurrencyCodeConverter::GetStatus(CurrencyCode) const { return CANONICAL; }

CurrencyCode CanonicalCurrencyCodeConverter::GetUnknown() const { return CurrencyCode(); }

const ICUWrapper* ICUWrapper::GetSingleton() {
  static const ICUWrapper* const wrapper = new ICUWrapper();
  return wrapper;
}

ICUWrapper::ICUWrapper() = default;

// The date is ignored; the answer is whatever ICU gives for the locale itself.
CurrencyCode ICUWrapper::GetCurrency(const char* locale_id, const absl::Time* /*date*/) const {
  // Fetched here rather than when the wrapper is made: the language tables make the wrapper
  // at every start, and building the converter's table of 271 codes was a sixtieth of a
  // one-word translation that never asks for a currency.
  const CanonicalCurrencyCodeConverter* const currency_converter =
      CanonicalCurrencyCodeConverter::GetSingleton();
  // Three letters and a terminator.
  UChar buffer[4] = {0, 0, 0, 0};
  UErrorCode status = U_ZERO_ERROR;
  const int32_t length = ucurr_forLocale(locale_id, buffer, 4, &status);
  // ICU's warnings do not count as failures, so a result found through a fallback is still used.
  // The upper bound on length keeps the loop below inside text[3].
  if (U_FAILURE(status) || length <= 0 || length > 3) return currency_converter->GetUnknown();
  char text[3];
  for (int32_t i = 0; i < length; ++i) {
    // Must precede the cast, which would cut a wide unit down to its low byte: 0x0155 would turn
    // into 0x55, the letter U.
    if (buffer[i] >= 0x80) return currency_converter->GetUnknown();
    text[i] = static_cast<char>(buffer[i]);
  }
  // text has no terminating NUL, so the length has to be passed along with it.
  return currency_converter->FromOther(std::string_view(text, length));
}

}  // namespace i18n_identifiers
