/*
 * Checks the converter singleton in both directions over the whole code range, then compares its
 * names and numbers with ICU's own script data. The loops step through the integer codes and tag
 * each failure with the number, while a table of texts covers letter case and bad input. A last
 * test opens resource bundles in the linked ICU data, so a build with trimmed data fails here with
 * the bundle's name.
 */
#include "i18n/identifiers/scriptcodeconverter.h"

#include <set>
#include <string>

#include "gtest/gtest.h"
#include "i18n/identifiers/i18n_utils.h"
#include "unicode/ures.h"
#include "unicode/uscript.h"

namespace i18n_identifiers {
namespace {

const ScriptCodeConverter& Converter() { return *ScriptCodeConverter::GetSingleton(); }

TEST(ScriptCodeConverterTest, TableIsABijectionOfAllCodes) {
  std::set<std::string> names;
  for (int i = 0; i < kNumScriptCodes; ++i) {
    SCOPED_TRACE(i);
    const auto code = static_cast<ScriptCode>(i);
    const std::string name(Converter().ToOther(code));
    ASSERT_EQ(name.size(), 4u);
    // The insertion reports false for a name already seen, which would mean two codes share it.
    // With the way back in the next check, this makes the mapping one-to-one.
    EXPECT_TRUE(names.insert(name).second);
    EXPECT_EQ(Converter().FromOther(name), code);
    EXPECT_EQ(Converter().GetStatus(code), CANONICAL);
  }
  EXPECT_EQ(names.size(), 201u);
}

// ICU names every script it knows as our table does, with 0 and 103 exchanged and the
// inherited script under its later name.
TEST(ScriptCodeConverterTest, AgreesWithIcuOnEveryScriptIcuKnows) {
  for (int i = 0; i < kNumScriptCodes; ++i) {
    SCOPED_TRACE(i);
    const auto code = static_cast<ScriptCode>(i);
    const UScriptCode icu = i18n_utils::UScriptCodeFromScriptCode(code);
    // An ICU too old for a script has no name to compare, so the code is skipped. Just the last
    // code, kAran, may be missing; another one landing here fails the test.
    if (icu >= USCRIPT_CODE_LIMIT) {
      EXPECT_EQ(code, ScriptCode::kAran);  // newer than the ICU we link
      continue;
    }
    const char* icu_name = uscript_getShortName(icu);
    ASSERT_NE(icu_name, nullptr);
    if (code == ScriptCode::kQaai) {
      EXPECT_STREQ(icu_name, "Zinh");
    } else {
      EXPECT_EQ(Converter().ToOther(code), icu_name);
    }
    // The exchange undoes itself: 0 goes to 103 and comes back as 0.
    EXPECT_EQ(i18n_utils::ScriptCodeFromUScriptCode(icu), code);
  }
}

TEST(ScriptCodeConverterTest, Lookups) {
  struct Case {
    const char* text;
    ScriptCode code;
    CodeStatus status;
  } cases[] = {
      {"Latn", ScriptCode::kLatn, CANONICAL},  {"latn", ScriptCode::kLatn, CANONICAL},
      {"LATN", ScriptCode::kLatn, CANONICAL},  {"lAtN", ScriptCode::kLatn, CANONICAL},
      {"hant", ScriptCode::kHant, CANONICAL},  {"Aran", ScriptCode::kAran, CANONICAL},
      {"Qaai", ScriptCode::kQaai, CANONICAL},  {"Zinh", ScriptCode::kZzzz, UNKNOWN},
      {"Abcd", ScriptCode::kZzzz, UNKNOWN},    {"Lat", ScriptCode::kZzzz, ILL_FORMED},
      {"Latn1", ScriptCode::kZzzz, ILL_FORMED}, {"Lat1", ScriptCode::kZzzz, ILL_FORMED},
      {"", ScriptCode::kZzzz, ILL_FORMED},     {"L\xC3\xA4tn", ScriptCode::kZzzz, ILL_FORMED},
      {"Zzzz", ScriptCode::kZzzz, CANONICAL},  {"Zyyy", ScriptCode::kZyyy, CANONICAL},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // FromOther gives kZzzz for unknown text, for malformed text and for "Zzzz" itself; it takes
    // the status to tell them apart.
    EXPECT_EQ(Converter().FromOther(c.text), c.code);
    EXPECT_EQ(Converter().GetStatusFromOther(c.text), c.status);
  }
  EXPECT_EQ(static_cast<int>(ScriptCode::kHant), 74);
  EXPECT_EQ(Converter().ToOther(ScriptCode::kHant), "Hant");
  // 201 is the first number past the table. ToOther falls back to the name of code 0, so a caller
  // who must detect a bad number has to ask GetStatus.
  EXPECT_EQ(Converter().ToOther(static_cast<ScriptCode>(201)), "Zzzz");
  EXPECT_EQ(Converter().ToOther(static_cast<ScriptCode>(255)), "Zzzz");
  EXPECT_EQ(Converter().GetStatus(static_cast<ScriptCode>(201)), ILL_FORMED);
  EXPECT_EQ(Converter().GetStatus(ScriptCode::kAran), CANONICAL);
  EXPECT_EQ(Converter().GetUnknown(), ScriptCode::kZzzz);
}

TEST(ScriptCodeIcuTest, UnknownAndCommonAreExchanged) {
  using i18n_utils::ScriptCodeFromUScriptCode;
  using i18n_utils::UScriptCodeFromScriptCode;
  EXPECT_EQ(ScriptCodeFromUScriptCode(USCRIPT_COMMON), ScriptCode::kZyyy);
  EXPECT_EQ(ScriptCodeFromUScriptCode(USCRIPT_UNKNOWN), ScriptCode::kZzzz);
  EXPECT_EQ(ScriptCodeFromUScriptCode(USCRIPT_INVALID_CODE), ScriptCode::kZzzz);
  EXPECT_EQ(ScriptCodeFromUScriptCode(USCRIPT_LATIN), ScriptCode::kLatn);
  // Numbers past our table, yet inside the values the ICU enum can hold (a cast to a
  // number beyond those would itself be undefined).
  EXPECT_EQ(ScriptCodeFromUScriptCode(static_cast<UScriptCode>(kNumScriptCodes)),
            ScriptCode::kZzzz);
  EXPECT_EQ(ScriptCodeFromUScriptCode(static_cast<UScriptCode>(255)), ScriptCode::kZzzz);
  // -2 lies below USCRIPT_INVALID_CODE, which is -1, so a test for that one value would not catch
  // it.
  EXPECT_EQ(ScriptCodeFromUScriptCode(static_cast<UScriptCode>(-2)), ScriptCode::kZzzz);
  EXPECT_EQ(UScriptCodeFromScriptCode(ScriptCode::kZyyy), USCRIPT_COMMON);
  EXPECT_EQ(UScriptCodeFromScriptCode(ScriptCode::kZzzz), USCRIPT_UNKNOWN);
  EXPECT_EQ(UScriptCodeFromScriptCode(ScriptCode::kHant), USCRIPT_TRADITIONAL_HAN);
  // Aran keeps its number even if the linked ICU has no script with it yet.
  EXPECT_EQ(static_cast<int>(UScriptCodeFromScriptCode(ScriptCode::kAran)), 200);
}

// The locale-keyword and currency lookups need these bundles in the linked ICU data.
TEST(IcuDataTest, HoldsTheBundlesTheConvertersRead) {
  for (const char* bundle :
       {"keyTypeData", "timezoneTypes", "supplementalData", "currencyNumericCodes"}) {
    SCOPED_TRACE(bundle);
    // ICU functions return at once when the status passed in already holds a failure, so each
    // bundle needs a fresh one.
    UErrorCode status = U_ZERO_ERROR;
    UResourceBundle* resource = ures_openDirect(nullptr, bundle, &status);
    EXPECT_TRUE(U_SUCCESS(status)) << u_errorName(status);
    // ures_close accepts the null pointer left by a failed open, so the loop can go on to the next
    // bundle.
    ures_close(resource);
  }
}

}  // namespace
}  // namespace i18n_identifiers
