/*
 * Checks the string-based language table against the enumeration's own table and pins down where
 * the two sets of look-ups agree and differ. Unqualified calls through Languages are the ones
 * under test, while names with a leading `::` are the enumeration's functions and serve as the
 * reference. Further tests cover the map sizes, the answer remembered per thread and the stop on
 * values outside the table.
 */
#include "nlp/ostrel/nlp/languages.h"

#include <atomic>
#include <string>
#include <thread>

#include "gtest/gtest.h"
#include "i18n/languages/internal/languages.h"

namespace ostrel_nlp {
namespace {

using i18n::languages::kLanguageInfoTable;
using i18n::languages::Language;
using namespace i18n::languages;  // enumerators

// The enumeration's table uses null for an absent code where this one uses an empty string; a
// std::string must not be built from null.
std::string OrEmpty(const char* text) { return text == nullptr ? "" : text; }

TEST(OstrelLanguagesTest, TableEqualsTheEnumerationTable) {
  for (int i = 0; i < Languages::kNumEntries; ++i) {
    SCOPED_TRACE(i);
    const Languages::LanguageEntry& entry = Languages::kLanguageTable[i];
    // LanguageName and LanguageCode index the table by value, so they depend on this equality.
    EXPECT_EQ(entry.language, i);
    EXPECT_EQ(entry.name, kLanguageInfoTable[i].name);
    EXPECT_EQ(entry.code, OrEmpty(kLanguageInfoTable[i].code));
    EXPECT_EQ(entry.iso_639_2, OrEmpty(kLanguageInfoTable[i].iso_639_2));
    EXPECT_EQ(entry.other, OrEmpty(kLanguageInfoTable[i].other));
    const auto language = static_cast<Language>(i);
    EXPECT_EQ(Languages::LanguageName(language), ::LanguageName(language));
    EXPECT_EQ(Languages::LanguageCode(language), ::LanguageCode(language));
    Language found = ENGLISH;
    // Codes go through the combined look-up, names through LanguageFromName below: the name "GA"
    // would be taken for the Irish code "ga" by the combined one.
    EXPECT_TRUE(Languages::LanguageFromCodeOrName(Languages::LanguageCode(language), &found));
    EXPECT_EQ(found, language);
    EXPECT_TRUE(Languages::LanguageFromName(Languages::LanguageName(language), &found));
    EXPECT_EQ(found, language);
  }
}

TEST(OstrelLanguagesTest, MapSizes) {
  // One key for each of the 183 rows, plus "chinese_t".
  EXPECT_EQ(Languages::kNameToLang.size(), 184u);
  // 151 rows have both codes and give 302 keys, 24 have only an ISO 639-2 code, one has only a
  // short code, and 7 are entered under their other code: 302 + 24 + 1 + 7 = 334.
  EXPECT_EQ(Languages::kCodeToLang.size(), 334u);
  EXPECT_EQ(Languages::GetCodeToLang(), Languages::kCodeToLang);
  EXPECT_EQ(Languages::GetNameToLang(), Languages::kNameToLang);
}

// Where these lookups and the enumeration's own differ.
TEST(OstrelLanguagesTest, DifferencesFromTheEnumerationLookups) {
  struct Case {
    const char* text;
    bool enum_found;
    bool ostrel_found;
    Language language;  // of whichever finds it
  } code_cases[] = {
      {"he", true, false, HEBREW},          {"nb", true, false, NORWEGIAN},
      {"fil", true, false, TAGALOG},        {"in", true, false, INDONESIAN},
      {"jv", true, false, JAVANESE},        {"ji", true, false, YIDDISH},
      {"zh-CN", true, false, CHINESE},      {"sr-Latn", true, false, SERBO_CROATIAN},
      {"ro-MD", true, false, MOLDAVIAN},    {"zh-TW", true, true, CHINESE_T},
      {"ZH-tw", true, true, CHINESE_T},     {"pt-BR", true, true, PORTUGUESE_B},
      {"PT-br", true, true, PORTUGUESE_B},  {"zh_TW", true, false, CHINESE_T},
      {"lif", true, false, LIMBU},          {"mul", true, false, TG_UNKNOWN_LANGUAGE},
      {"und", true, false, UNKNOWN_LANGUAGE}, {"un", true, true, UNKNOWN_LANGUAGE},
      {"iw", true, true, HEBREW},           {"IW", true, true, HEBREW},
      {"zh", true, true, CHINESE},          {"abcdefghij", false, false, UNKNOWN_LANGUAGE},
  };
  for (const Case& c : code_cases) {
    SCOPED_TRACE(c.text);
    // No case expects KOREAN, so an output that was never written shows up as a mismatch.
    Language out = KOREAN;
    EXPECT_EQ(::LanguageFromCode(c.text, &out), c.enum_found);
    // The enumeration's output is compared only after a hit; the look-up under test must set its
    // output after a miss too.
    if (c.enum_found) {
      EXPECT_EQ(out, c.language);
    }
    out = KOREAN;
    EXPECT_EQ(Languages::LanguageFromCode(c.text, &out), c.ostrel_found);
    EXPECT_EQ(out, c.ostrel_found ? c.language : UNKNOWN_LANGUAGE);
  }

  Case name_cases[] = {
      {"UNKNOWN_LANGUAGE", true, false, UNKNOWN_LANGUAGE},
      {"HATIAN_CREOLE", true, false, HAITIAN_CREOLE},
      {"QUECHAU", true, false, QUECHUA},
      {"CHINESE_T", true, true, CHINESE_T},
      {"chinese_t", true, true, CHINESE_T},
      {"ChineseT", true, true, CHINESE_T},
      {"Japanese", true, true, JAPANESE},
      {"", false, false, UNKNOWN_LANGUAGE},
  };
  for (const Case& c : name_cases) {
    SCOPED_TRACE(c.text);
    Language out = KOREAN;
    EXPECT_EQ(::LanguageFromName(c.text, &out), c.enum_found);
    out = KOREAN;
    EXPECT_EQ(Languages::LanguageFromName(c.text, &out), c.ostrel_found);
    EXPECT_EQ(out, c.ostrel_found ? c.language : UNKNOWN_LANGUAGE);
  }
}

TEST(OstrelLanguagesTest, CodeOrNameAndOutput) {
  Language out = KOREAN;
  EXPECT_TRUE(Languages::LanguageFromCodeOrName("Japanese", &out));
  EXPECT_EQ(out, JAPANESE);
  EXPECT_TRUE(Languages::LanguageFromCodeOrName("DE", &out));
  EXPECT_EQ(out, GERMAN);
  // `out` still holds GERMAN here, so the next check proves that a miss overwrites it.
  EXPECT_FALSE(Languages::LanguageFromCodeOrName("he", &out));
  EXPECT_EQ(out, UNKNOWN_LANGUAGE);
  EXPECT_EQ(Languages::LanguageCode(CHEROKEE), "chr");
  EXPECT_EQ(Languages::LanguageCode(CHINESE_T), "zh-TW");
  EXPECT_EQ(Languages::LanguageName(JAPANESE), "Japanese");
}

// The answer kept for the text asked last is that text's, whatever came before, and each
// thread keeps its own.
TEST(OstrelLanguagesTest, RepeatedAsksKeepTheirAnswers) {
  // Immediate repeats are answered from the remembered text, hits and misses alike. "DE" after
  // "de" differs in its bytes and is looked up anew, and the first "" follows a hit whose answer
  // must not leak into it.
  const struct {
    const char* text;
    bool found;
    Language language;
  } kAsks[] = {
      {"ENGLISH", true, ENGLISH}, {"ENGLISH", true, ENGLISH},        {"xx", false, UNKNOWN_LANGUAGE},
      {"xx", false, UNKNOWN_LANGUAGE}, {"ENGLISH", true, ENGLISH},   {"de", true, GERMAN},
      {"DE", true, GERMAN},       {"he", false, UNKNOWN_LANGUAGE},   {"he", false, UNKNOWN_LANGUAGE},
      {"Japanese", true, JAPANESE}, {"", false, UNKNOWN_LANGUAGE},   {"", false, UNKNOWN_LANGUAGE},
  };
  for (const auto& ask : kAsks) {
    SCOPED_TRACE(ask.text);
    Language out = KOREAN;
    EXPECT_EQ(Languages::LanguageFromCodeOrName(ask.text, &out), ask.found);
    EXPECT_EQ(out, ask.language);
  }
  // Two threads asking in turn, each between its own text and a shared one.
  std::atomic<int> ready{0};
  auto ask_often = [&ready](const char* text, Language language, int* wrong) {
    ready.fetch_add(1);
    // Each thread waits until both have arrived, so that the two loops are likely to overlap.
    while (ready.load() < 2) {
    }
    // Even rounds ask for "ENGLISH" and odd ones for the thread's own text, so every round
    // replaces the remembered answer. An answer shared between threads could then surface as a
    // wrong language.
    for (int i = 0; i < 20000; ++i) {
      Language out = KOREAN;
      if (!Languages::LanguageFromCodeOrName(i % 2 ? text : "ENGLISH", &out) ||
          out != (i % 2 ? language : ENGLISH)) {
        ++*wrong;
      }
    }
  };
  int wrong_fr = 0, wrong_it = 0;
  std::thread other(ask_often, "fr", FRENCH, &wrong_fr);
  ask_often("it", ITALIAN, &wrong_it);
  // Joining first makes the other thread's count complete and readable without a data race.
  other.join();
  EXPECT_EQ(wrong_fr, 0);
  EXPECT_EQ(wrong_it, 0);
}

TEST(OstrelLanguagesDeathTest, ValueOutsideTheTableStopsTheProcess) {
  // The expected message contains the text of the condition, so rewording the check in the source
  // requires the same change here.
  EXPECT_DEATH(Languages::LanguageName(NUM_LANGUAGES), "Check failed: l < kNumEntries");
  EXPECT_DEATH(Languages::LanguageCode(NUM_LANGUAGES), "Check failed: l < kNumEntries");
  EXPECT_DEATH(Languages::LanguageCode(static_cast<Language>(-1)), "Check failed: l >= 0");
}

}  // namespace
}  // namespace ostrel_nlp
