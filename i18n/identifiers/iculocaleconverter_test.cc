/*
 * Checks that codes survive the trip to an ICU locale and back, that ICU's spellings are folded to
 * ours, and that bogus locales are reported. The tests share the singleton, and with it whatever
 * its cache already holds.
 */
#include "i18n/identifiers/iculocaleconverter.h"

#include "gtest/gtest.h"
#include "i18n/identifiers/languagecodeconstants.h"

namespace i18n_identifiers {
namespace {

const IcuLocaleConverter& Converter() { return *IcuLocaleConverter::GetSingleton(); }

TEST(IcuLocaleConverterTest, RoundTrips) {
  for (const char* tag : {"en-US", "zh-Hant-TW", "iw", "sr-Latn-ME", "es-419",
                          "de-u-co-phonebk", "en-US-x-twain", "ca-VALENCIA"}) {
    SCOPED_TRACE(tag);
    const LanguageCode code = LanguageCodeConverter::GetSingleton()->FromOther(tag);
    // The tags must already be canonical, or the comparisons below would test the folding as well.
    ASSERT_EQ(code.ToString(), tag);
    const icu::Locale locale = Converter().ToOther(code);
    EXPECT_FALSE(locale.isBogus());
    // For most tags this can be answered from the entry ToOther has just made; "iw" comes back
    // from ICU as "he", a different key, and takes the full path.
    EXPECT_EQ(Converter().FromOther(locale), code);
    EXPECT_EQ(Converter().ToOther(code), locale);  // from the cache
    EXPECT_EQ(Converter().GetStatus(code), CANONICAL);
  }
  EXPECT_STREQ(Converter().ToOther(language_code::ENGLISH_US()).getCountry(), "US");
}

TEST(IcuLocaleConverterTest, IcuTagsComeBackInOurSpelling) {
  // ICU writes Hebrew as "he"; the converter folds it to "iw".
  EXPECT_EQ(Converter().FromOther(icu::Locale("he", "IL")).ToString(), "iw-IL");
  EXPECT_EQ(Converter().GetStatusFromOther(icu::Locale("en", "GB")), CANONICAL);
}

TEST(IcuLocaleConverterTest, BogusLocalesAreUndefined) {
  icu::Locale made_bogus("en");
  // A locale built from a good name can still be made bogus, so the flag decides, not the text.
  made_bogus.setToBogus();
  EXPECT_EQ(Converter().FromOther(made_bogus), LanguageCode::UNDEFINED());
  EXPECT_EQ(Converter().GetStatusFromOther(made_bogus), ILL_FORMED);
  EXPECT_EQ(Converter().GetUnknown(), LanguageCode::UNDEFINED());
}

}  // namespace
}  // namespace i18n_identifiers
