/*
 * Tests the mapping between language codes and the language enumeration in both directions, along
 * with the legacy mappings built on it. Texts become codes through Code(), which folds synonyms,
 * or Synonym(), which keeps them, and the tests then ask the one shared converter. The exact
 * lookups, the best matches and the reported statuses are pinned by example. The table behind the
 * converter is checked row by row against the parser, so a row whose stored fields differ from its
 * parsed text shows up here with the row that belongs in its place.
 */
#include "i18n/identifiers/langenclanguagecodeconverter.h"

#include <span>
#include <string>
#include <string_view>

#include "absl/strings/str_cat.h"
#include "gtest/gtest.h"
#include "i18n/languages/internal/languages.pb.h"

namespace i18n_identifiers {
namespace {

using i18n::languages::Language;
using namespace i18n::languages;  // enumerators

const LanguageEnumLanguageCodeConverter& Converter() {
  return *LanguageEnumLanguageCodeConverter::GetSingleton();
}

LanguageCode Code(std::string_view text) {
  return LanguageCodeConverter::GetSingleton()->FromOther(text);
}
// Keeps a synonym as a code of its own, which the BackwardsOnly() and ForwardsOnly() rows need:
// their stored codes differ from a folded reading wherever the text is a synonym.
LanguageCode Synonym(std::string_view text) {
  return LanguageCodeConverter::GetSingleton()->FromOtherGeneral(text, DISTINGUISH_SYNONYMS);
}

// ToOther() makes no attempt at a near match: "en-US" yields UNKNOWN_LANGUAGE here, while
// BestMatches expects ENGLISH for the same code. Plain "pt" is PORTUGUESE_B in this mapping,
// unlike in the legacy one tested below.
TEST(LanguageEnumLanguageCodeConverterTest, ExactCodes) {
  const struct {
    LanguageCode code;
    Language language;
  } cases[] = {
      {Code("en"), ENGLISH},
      {Code("iw"), HEBREW},
      {Synonym("he"), HEBREW},
      {Code("sr-Latn"), SERBO_CROATIAN},
      {Code("pt"), PORTUGUESE_B},
      {Code("pt-BR"), PORTUGUESE_B},
      {Code("pt-PT"), PORTUGUESE_P},
      {Code("zh-Hant"), CHINESE_T},
      {Code("bho"), BIHARI},
      {Code("und"), UNKNOWN_LANGUAGE},
      {Code("mul"), TG_UNKNOWN_LANGUAGE},
      {Synonym("mo"), MOLDAVIAN},
      {Code("sit-NP"), LIMBU},
      {Code("war"), WARAY_PHILIPPINES},
      {Code("ckb"), KURDISH},
      {Code("en-US"), UNKNOWN_LANGUAGE},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code.ToString());
    EXPECT_EQ(Converter().ToOther(c.code), c.language);
  }
}

// The row the table needs for `text` read as `code`, as it is written in the table.
std::string RowLiteral(int language, std::string_view text, const LanguageCode& code) {
  const std::string canonical(code.ToString());
  // The enumerator name is cut from the string: for "sr-Latn" language_end() is 2, so the four
  // characters from index 3 give ScriptCode::kLatn. The name therefore reflects the text, not the
  // stored script value.
  const std::string script =
      code.has_script()
          ? "ScriptCode::k" + canonical.substr(code.language_end() + 1, 4)
          : "kNoScriptSubtag";
  return absl::StrCat("{", language, ", \"", std::string(text), "\", \"", canonical, "\", ",
                      code.language_end(), ", ", code.parent_end(), ", ", script, ", ",
                      code.region_start(), ", ", code.region_length(), "},");
}

// The converter makes its codes from the table's written-out fields: each must be the
// code the language-code converter reads the row's text as, field for field.
TEST(LanguageEnumLanguageCodeConverterTest, EveryRowHoldsTheCodeItsTextParsesTo) {
  // Each table is paired with the reading its rows were written for; parsing a row with the other
  // function could give a different canonical string.
  const struct {
    std::span<const langenc_internal::Row> rows;
    LanguageCode (*parse)(std::string_view);
  } tables[] = {
      {langenc_internal::BothDirections(), Code},
      {langenc_internal::BackwardsOnly(), Synonym},
      {langenc_internal::ForwardsOnly(), Synonym},
  };
  for (const auto& table : tables) {
    // An empty table would let the loop below pass without checking anything.
    EXPECT_FALSE(table.rows.empty());
    for (const langenc_internal::Row& row : table.rows) {
      const LanguageCode parsed = table.parse(row.text);
      const std::string expected = RowLiteral(row.language, row.text, parsed);
      // CreateInline() checks lengths and indices itself, so a row with an index outside its
      // string stops the whole test process instead of failing one expectation.
      const LanguageCode made = LanguageCode::CreateInline(
          row.canonical, row.language_end, row.parent_end, row.script, row.region_start,
          row.region_length);
      // A row has no fields for variants, extensions or private use, so a text that needs an Extra
      // cannot be stored in the table.
      EXPECT_FALSE(parsed.has_extra()) << row.text;
      // Comparing whole literals makes a failure print the complete row to put in the table.
      EXPECT_EQ(RowLiteral(row.language, row.text, made), expected);
      // Needed besides the literal, which takes the script's name from the text: a row with the
      // wrong script enumerator but the right string would pass the comparison above.
      EXPECT_EQ(made.script_code(), parsed.script_code()) << expected;
      EXPECT_EQ(made.region_subtag(), parsed.region_subtag()) << expected;
      // Codes compare by string alone, so equal parents show that parent_end cuts both strings at
      // the same place.
      EXPECT_EQ(made.parent(), parsed.parent()) << expected;
    }
  }
}

TEST(LanguageEnumLanguageCodeConverterTest, EveryLanguageHasACode) {
  for (int i = 0; i < NUM_LANGUAGES; ++i) {
    SCOPED_TRACE(i);
    const auto language = static_cast<Language>(i);
    const LanguageCode& code = Converter().FromOther(language);
    // UNKNOWN_LANGUAGE may have "und" as its code; for any other value "und" would mean that the
    // table lacks an entry.
    if (language != UNKNOWN_LANGUAGE) {
      EXPECT_NE(code, LanguageCode::UNDEFINED());
    }
    // Every code leads back to its value, directly or by the best match.
    if (language != PORTUGUESE && language != MOLDAVIAN && language != TWI) {
      // PORTUGUESE is left out because its code "pt-PT" belongs to PORTUGUESE_P on the way back.
      // The codes of all three exceptions are pinned after the loop.
      EXPECT_EQ(Converter().ToOther(code), language);
    }
  }
  EXPECT_EQ(Converter().FromOther(PORTUGUESE).ToString(), "pt-PT");
  EXPECT_EQ(Converter().FromOther(PORTUGUESE_B).ToString(), "pt");
  EXPECT_EQ(Converter().FromOther(MOLDAVIAN).ToString(), "ro");
  EXPECT_EQ(Converter().FromOther(TWI).ToString(), "tw");
  EXPECT_EQ(Converter().FromOther(SERBO_CROATIAN).ToString(), "sr-Latn");
  // NUM_LANGUAGES is one past the last slot and -3 lies before the first, so the range check has
  // to hold at both ends.
  EXPECT_EQ(Converter().FromOther(NUM_LANGUAGES).ToString(), "und");
  EXPECT_EQ(Converter().FromOther(static_cast<Language>(-3)).ToString(), "und");
}

TEST(LanguageEnumLanguageCodeConverterTest, BestMatches) {
  const struct {
    LanguageCode code;
    Language language;
  } cases[] = {
      {Code("en-US"), ENGLISH},      {Code("ro-RO"), ROMANIAN},
      {Synonym("mo-MD"), MOLDAVIAN}, {Synonym("sh-Latn"), SERBO_CROATIAN},
      {Code("de-AT"), GERMAN},       {Code("zh-TW"), CHINESE_T},
      {Code("fr-CA"), FRENCH},       {Code("xx-Latn"), UNKNOWN_LANGUAGE},
  };
  // Each code is asked for twice, so an answer served from the cache must equal the first one,
  // including UNKNOWN_LANGUAGE for "xx-Latn".
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code.ToString());
    EXPECT_EQ(Converter().ToOtherBestMatch(c.code), c.language);
    EXPECT_EQ(Converter().ToOtherBestMatch(c.code), c.language);  // cached
  }
  // A Cyrillic Romanian is left to the matcher.
  EXPECT_NE(Converter().ToOtherBestMatch(Code("ro-Cyrl")), MOLDAVIAN);
}

TEST(LanguageEnumLanguageCodeConverterTest, Statuses) {
  EXPECT_EQ(Converter().GetStatusFromOther(static_cast<Language>(200)), ILL_FORMED);
  EXPECT_EQ(Converter().GetStatusFromOther(ENGLISH), CANONICAL);
  // A code can be well formed and have a best match yet still be UNKNOWN, since the status follows
  // the exact mapping. "und" counts as CANONICAL although its value is UNKNOWN_LANGUAGE.
  EXPECT_EQ(Converter().GetStatus(Code("en-US")), UNKNOWN);
  EXPECT_EQ(Converter().GetStatus(Code("und")), CANONICAL);
  EXPECT_EQ(Converter().GetStatus(Synonym("he")), SYNONYM);
  EXPECT_EQ(Converter().GetUnknown(), LanguageCode::UNDEFINED());
}

TEST(LegacyEnumMappingTest, PortugueseAndChinese) {
  EXPECT_EQ(ZwsEnumFromLanguageCode(Code("pt")), PORTUGUESE);
  EXPECT_EQ(ZwsEnumFromLanguageCode(Code("pt-BR")), PORTUGUESE_B);
  EXPECT_EQ(ZwsEnumFromLanguageCode(Code("pt-PT")), PORTUGUESE_P);
  // Only the region decides between the Portuguese values, so a script without a region still
  // gives PORTUGUESE.
  EXPECT_EQ(ZwsEnumFromLanguageCode(Code("pt-Latn")), PORTUGUESE);
  // Compared with the general converter rather than a fixed value: for regions other than BR and
  // PT the rule is delegation, whatever the matcher answers.
  EXPECT_EQ(ZwsEnumFromLanguageCode(Code("pt-AO")), Converter().ToOtherBestMatch(Code("pt-AO")));
  EXPECT_EQ(ZwsEnumFromLanguageCode(Code("de")), GERMAN);
  EXPECT_EQ(ZwsLanguageCodeFromEnum(CHINESE).ToString(), "zh-CN");
  EXPECT_EQ(ZwsLanguageCodeFromEnum(CHINESE_T).ToString(), "zh-TW");
  EXPECT_EQ(ZwsLanguageCodeFromEnum(PORTUGUESE).ToString(), "pt");
  EXPECT_EQ(ZwsLanguageCodeFromEnum(PORTUGUESE_B).ToString(), "pt-BR");
  EXPECT_EQ(ZwsLanguageCodeFromEnum(GERMAN).ToString(), "de");
  EXPECT_EQ(Converter().FromOther(CHINESE).ToString(), "zh");
}

TEST(LegacyEnumMappingTest, LangIdScriptFallbacks) {
  EXPECT_EQ(HackEnumFromLangIdLanguageCode(Code("xx")), UNKNOWN_LANGUAGE);
  EXPECT_EQ(HackEnumFromLangIdLanguageCode(Code("de")), GERMAN);
  for (const char* text : {"ru-Latn", "bg-Latn", "el-Latn", "pa-Arab"}) {
    SCOPED_TRACE(text);
    const Language best = Converter().ToOtherBestMatch(Code(text));
    const Language hack = HackEnumFromLangIdLanguageCode(Code(text));
    // The fallbacks may only fill a gap. When the matcher already finds a value it must come
    // through unchanged; when it finds none, the written form must still yield some language.
    if (best != UNKNOWN_LANGUAGE) {
      EXPECT_EQ(hack, best);
    } else {
      EXPECT_NE(hack, UNKNOWN_LANGUAGE);
    }
  }
}

}  // namespace
}  // namespace i18n_identifiers
