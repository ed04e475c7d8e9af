/*
 * Tests LanguageInfo through its singleton: completing and shortening codes, the script, region,
 * direction and currency answers derived from them, and the memo under threads and at capacity.
 * Code parses the text of a case and Text renders the result, so expectations are plain strings.
 * The memo lives as long as the process, so entries made by one test are still there for the next,
 * and the last test fills it.
 */
#include "i18n/identifiers/languageinfo.h"

#include <set>
#include <string>
#include <thread>
#include <vector>

#include "gtest/gtest.h"
#include "i18n/identifiers/languagecodeconverter.h"
#include "i18n/identifiers/languageinfo_likely_subtags.h"

namespace i18n_identifiers {
namespace {

const LanguageInfo& Info() { return *LanguageInfo::GetSingleton(); }

// The converter may change the spelling, so the code under test need not read like the text. Tests
// that need a spelling kept call FromOtherGeneral with DISTINGUISH_SYNONYMS.
LanguageCode Code(std::string_view text) {
  return LanguageCodeConverter::GetSingleton()->FromOther(text);
}

// "(none)" tells a missing result apart from a code whose text is empty.
std::string Text(const std::optional<LanguageCode>& code) {
  return code.has_value() ? std::string(code->ToString()) : "(none)";
}

TEST(LanguageInfoTest, TellingRowsOfTheTable) {
  // The lookups are binary searches, so the key order is checked before any row is relied on.
  Info().CheckIntegrity();
  // Apart from plain languages, the cases cover "und" with a script or a region, a numeric region,
  // an extension that must survive, and the root code, which has no likely form.
  const struct {
    const char* code;
    const char* likely;
  } cases[] = {
      {"en", "en-Latn-US"},
      {"und", "en-Latn-US"},
      {"und-Latn", "en-Latn-US"},
      {"und-US", "en-Latn-US"},
      {"und-Arab", "ar-Arab-EG"},
      {"und-Cyrl", "ru-Cyrl-RU"},
      {"und-Hans", "zh-Hans-CN"},
      {"und-Hant", "zh-Hant-TW"},
      {"und-419", "es-Latn-419"},
      {"und-XK", "sq-Latn-XK"},
      {"zh", "zh-Hans-CN"},
      {"zh-TW", "zh-Hant-TW"},
      {"zh-HK", "zh-Hant-HK"},
      {"zh-Hant", "zh-Hant-TW"},
      {"yue", "yue-Hant-HK"},
      {"sr", "sr-Cyrl-RS"},
      {"sr-ME", "sr-Latn-ME"},
      {"pt", "pt-Latn-BR"},
      {"ar", "ar-Arab-EG"},
      {"ja", "ja-Jpan-JP"},
      {"ko", "ko-Kore-KR"},
      {"iw", "iw-Hebr-IL"},
      {"aa", "aa-Latn-ET"},
      {"aae-Grek", "aae-Grek-IT"},
      {"zzj", "zzj-Hani-CN"},
      {"und-RU", "ru-Cyrl-RU"},
      {"en-US-u-ca-gregory", "en-Latn-US-u-ca-gregory"},
      {"", "(none)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    EXPECT_EQ(Text(Info().AddLikelySubtags(Code(c.code))), c.likely);
  }
  // A spelling the converter never produces has no row.
  const LanguageCode he =
      LanguageCodeConverter::GetSingleton()->FromOtherGeneral("he", DISTINGUISH_SYNONYMS);
  EXPECT_EQ(Text(Info().AddLikelySubtags(he)), "(none)");
  // Legacy spellings keep their own rows.
  for (const char* legacy : {"jw", "mo"}) {
    const LanguageCode code =
        LanguageCodeConverter::GetSingleton()->FromOtherGeneral(legacy, DISTINGUISH_SYNONYMS);
    // Only the presence of a row is checked here, not its content.
    EXPECT_TRUE(Info().AddLikelySubtags(code).has_value()) << legacy;
  }
}

TEST(LanguageInfoTest, Minimize) {
  // "zh-Hant" stays as it is because only the code's own parts are tried: it has no region, so
  // "zh-TW" is never a candidate. "zh-TW" stays because "zh" alone completes to CN.
  const struct {
    const char* code;
    const char* minimal;
  } cases[] = {
      {"zh-Hans-CN", "zh"},    {"zh-Hant-TW", "zh-TW"},
      {"sr-Latn-ME", "sr-ME"}, {"en-US", "en"},
      {"en-Latn-US", "en"},    {"zh-TW", "zh-TW"},
      {"zh-Hant", "zh-Hant"},  {"und", "und"},
      {"en-GB", "en-GB"},      {"de-Latn-DE-u-co-phonebk", "de-u-co-phonebk"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    EXPECT_EQ(Text(Info().MinimizeSubtags(Code(c.code))), c.minimal);
  }
}

TEST(LanguageInfoTest, ScriptsRegionsAndDensity) {
  EXPECT_EQ(Info().GetChineseScriptCode(Code("zh")), ScriptCode::kHans);
  EXPECT_EQ(Info().GetChineseScriptCode(Code("zh-CN")), ScriptCode::kHans);
  EXPECT_EQ(Info().GetChineseScriptCode(Code("zh-TW")), ScriptCode::kHant);
  EXPECT_EQ(Info().GetChineseScriptCode(Code("zh-HK")), ScriptCode::kHant);
  // The code's own script wins over what the region would suggest.
  EXPECT_EQ(Info().GetChineseScriptCode(Code("zh-Hant-CN")), ScriptCode::kHant);
  EXPECT_EQ(Info().GetChineseScriptCode(Code("yue")), ScriptCode::kZzzz);
  EXPECT_EQ(Info().GetChineseScriptCode(Code("ja")), ScriptCode::kZzzz);
  EXPECT_EQ(Info().GetLikelyScriptCode(Code("ru")), ScriptCode::kCyrl);
  // Zzzz is treated as no script, so the likely one is returned.
  EXPECT_EQ(Info().GetLikelyScriptCode(Code("en-Zzzz")), ScriptCode::kLatn);
  // "he" in this spelling has no row, so the last fallback, Zzzz, is reached.
  EXPECT_EQ(Info().GetLikelyScriptCode(LanguageCodeConverter::GetSingleton()->FromOtherGeneral(
                "he", DISTINGUISH_SYNONYMS)),
            ScriptCode::kZzzz);
  EXPECT_EQ(Info().GetLikelyRegionCode(Code("pt")), RegionCode("BR"));
  EXPECT_EQ(Info().GetLikelyRegionCode(Code("pt-AO")), RegionCode("AO"));
  EXPECT_EQ(Info().GetScriptDensity(Code("ja")), 2);
  EXPECT_EQ(Info().GetScriptDensity(Code("ko")), 3);
  EXPECT_EQ(Info().GetScriptDensity(Code("zh")), 3);
  EXPECT_EQ(Info().GetScriptDensity(Code("am")), 2);
  EXPECT_EQ(Info().GetScriptDensity(Code("en")), 1);
}

TEST(LanguageInfoTest, DirectionAndCase) {
  EXPECT_TRUE(Info().IsRightToLeftLanguage(Code("ar")));
  EXPECT_TRUE(Info().IsRightToLeftLanguage(Code("iw")));
  EXPECT_FALSE(Info().IsRightToLeftLanguage(Code("en")));
  EXPECT_TRUE(LanguageInfo::IsRightToLeftScript(ScriptCode::kPhlv));
  // Newer than the linked ICU; written right to left.
  EXPECT_TRUE(LanguageInfo::IsRightToLeftScript(ScriptCode::kAran));
  // This is the value a language without a known script resolves to, so such a language counts as
  // left to right.
  EXPECT_FALSE(LanguageInfo::IsRightToLeftScript(ScriptCode::kZzzz));
  EXPECT_FALSE(LanguageInfo::ScriptHasCapitalization(ScriptCode::kAran));
  EXPECT_TRUE(Info().HasCapitalization(Code("ru")));
  EXPECT_FALSE(Info().HasCapitalization(Code("ja")));
}

TEST(LanguageInfoTest, CurrencyAndBuildingFromParts) {
  // "de" names no region, so the currency comes from its likely one; "en-GB" below already carries
  // its region.
  EXPECT_EQ(Info().GetCurrency(Code("de")), CurrencyCode("EUR"));
  EXPECT_EQ(Info().GetCurrency(Code("en-GB")), CurrencyCode("GBP"));
  EXPECT_EQ(Info().GetCurrency(Code("ja")), CurrencyCode("JPY"));

  const LanguageCode base = Code("sr-Cyrl-RS-u-ca-gregory");
  EXPECT_EQ(
      Info()
          .CreateLanguageCode(std::nullopt, ScriptCode::kLatn, std::nullopt, std::nullopt, base)
          .ToString(),
      "sr-Latn-RS-u-ca-gregory");
  // Only the subtag "bs" is taken from the first argument, so the script Cyrl still comes from the
  // base. The variant is given in lower case and comes back in capitals, the converter's form.
  EXPECT_EQ(Info()
                .CreateLanguageCode(Code("bs"), std::nullopt, RegionCode("BA"),
                                    std::vector<std::string>{"ijekavsk"}, base)
                .ToString(),
            "bs-Cyrl-BA-IJEKAVSK-u-ca-gregory");
}

TEST(LanguageInfoTest, ConcurrentQuestionsAgree) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"zh", "zh-Hans-CN"}, {"sr-ME", "sr-Latn-ME"}, {"und-Cyrl", "ru-Cyrl-RU"},
      {"pt", "pt-Latn-BR"}, {"yue", "yue-Hant-HK"},  {"ko", "ko-Kore-KR"},
  };
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    // `t` is captured by value because the loop changes it while threads run; `cases` can be a
    // reference because every thread is joined before it goes away.
    threads.emplace_back([&cases, t] {
      for (int i = 0; i < 300; ++i) {
        // The offset `t` makes the threads ask for different codes at the same step, mixing
        // lookups with insertions.
        const auto& [text, likely] = cases[(i + t) % cases.size()];
        // Distinct regions grow the memo table while others read it.
        const std::string region = i % 2 == 0 ? "" : "-" + std::to_string(100 + i % 50);
        const LanguageCode code = Code(text);
        EXPECT_EQ(Text(Info().AddLikelySubtags(code)), likely);
        // The result is dropped: this call is there only to put load on the memo.
        Info().MinimizeSubtags(Code(text + region));
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
}

// The memo of likely and minimal forms stops growing at its capacity (a damaged file can
// name millions of distinct codes); codes past it still get their answers.
TEST(LanguageInfoTest, CodesPastTheMemoStillGetTheirForms) {
  std::set<std::string> distinct;
  // 17000 is 616 more than the memo's limit of 16384, so the last codes find it full whatever
  // earlier tests left in it.
  for (int i = 0; i < 17000; ++i) {
    const LanguageCode code = Code("en-x-a" + std::to_string(i));
    distinct.insert(std::string(code.ToString()));
    Info().AddLikelySubtags(code);
  }
  // Counts canonical strings, the memo's keys, to prove that the limit was really passed. The
  // number must follow kMaxEntries if that changes.
  ASSERT_GT(distinct.size(), 16384u);
  EXPECT_EQ(Text(Info().AddLikelySubtags(Code("sr-ME"))), "sr-Latn-ME");
  EXPECT_EQ(Text(Info().MinimizeSubtags(Code("zh-Hant-TW"))), "zh-TW");
  // The last code of the loop came after the memo had filled, so this answer is computed directly,
  // with the private-use part kept.
  EXPECT_EQ(Text(Info().AddLikelySubtags(Code("en-x-a16999"))), "en-Latn-US-x-a16999");
}

}  // namespace
}  // namespace i18n_identifiers
