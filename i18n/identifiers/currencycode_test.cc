/*
 * Tests the currency types through their public interface: the walk over known codes, the
 * converter's handling of case and bad text, and the currency ICU gives a locale.
 */
#include "i18n/identifiers/currencycode.h"

#include <set>
#include <string>

#include "gtest/gtest.h"

namespace i18n_identifiers {
namespace {

const CanonicalCurrencyCodeConverter& Converter() {
  return *CanonicalCurrencyCodeConverter::GetSingleton();
}

TEST(CurrencyCodeTest, IteratorGivesTheKnownCodesThenXXX) {
  // The letters and the zero byte must fill the object, with no padding or virtual table.
  static_assert(sizeof(CurrencyCode) == 4);
  CurrencyCode::Iterator it;
  std::set<std::string> codes;
  for (int i = 0; i < CurrencyCode::kNumKnownCodes; ++i) {
    const CurrencyCode code = it.Next();
    // Only the two ends of the order are pinned; the codes between need only be distinct.
    if (i == 0) {
      EXPECT_EQ(code, CurrencyCode("XXX"));
    } else if (i == CurrencyCode::kNumKnownCodes - 1) {
      EXPECT_EQ(code, CurrencyCode("ZWR"));
    }
    codes.emplace(code.ToStringView());
    EXPECT_EQ(Converter().ToOther(code), code.ToStringView());
  }
  // The set drops duplicates, so 271 entries mean that no code came twice.
  EXPECT_EQ(codes.size(), 271u);
  // Call 272 lies past the end of the list.
  EXPECT_EQ(it.Next(), CurrencyCode("XXX"));
}

TEST(CanonicalCurrencyCodeConverterTest, Conversions) {
  struct Case {
    const char* text;
    const char* code;
    CodeStatus status;
  } cases[] = {
      {"usd", "USD", CANONICAL}, {"eur", "EUR", CANONICAL}, {"Eur", "EUR", CANONICAL},
      {"EUR", "EUR", CANONICAL}, {"jpy", "JPY", CANONICAL}, {"US", "XXX", ILL_FORMED},
      {"ABC", "XXX", UNKNOWN},   {"abc", "XXX", UNKNOWN},   {"", "XXX", ILL_FORMED},
      {"u5d", "XXX", ILL_FORMED}, {"xxx", "XXX", CANONICAL},
  };
  // "US" is too short and "u5d" has a digit, so both are ILL_FORMED; "ABC" has the right form but
  // is not listed. "xxx" gives the same code as these failures, and only its status sets it apart.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(Converter().FromOther(c.text), CurrencyCode(c.code));
    EXPECT_EQ(Converter().GetStatusFromOther(c.text), c.status);
  }
  // The constructor copies any three characters without a lookup, so an unlisted code can exist;
  // ToOther turns it into "XXX".
  EXPECT_EQ(Converter().ToOther(CurrencyCode("QQQ")), "XXX");
  EXPECT_EQ(Converter().GetStatus(CurrencyCode("QQQ")), CANONICAL);
  EXPECT_EQ(Converter().GetUnknown(), CurrencyCode("XXX"));
}

// Script subtags and the underscore form are accepted as well as plain tags.
TEST(ICUWrapperTest, CurrencyOfALocale) {
  const ICUWrapper& wrapper = *ICUWrapper::GetSingleton();
  EXPECT_EQ(wrapper.GetCurrency("en-US", nullptr), CurrencyCode("USD"));
  EXPECT_EQ(wrapper.GetCurrency("de-DE", nullptr), CurrencyCode("EUR"));
  EXPECT_EQ(wrapper.GetCurrency("de-Latn-DE", nullptr), CurrencyCode("EUR"));
  EXPECT_EQ(wrapper.GetCurrency("ja_JP", nullptr), CurrencyCode("JPY"));
  EXPECT_EQ(wrapper.GetCurrency("de", nullptr), CurrencyCode("XXX"));  // no region
}

}  // namespace
}  // namespace i18n_identifiers
