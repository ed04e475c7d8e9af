/*
 * Drives the process-wide converter through its strict, lenient and synonym-keeping conversions,
 * and compares canonical strings, statuses and subtag accessors with expected values. Fixed tables
 * pin individual rules, while the lists in languagecode_data and randomly assembled tags check
 * properties that must hold for many inputs. The tests share one converter and therefore its
 * caches and counters, so an input converted by one test may be answered from a cache in a later
 * one. The counter test therefore measures differences and needs an input that no earlier
 * conversion has used.
 */
#include "i18n/identifiers/languagecodeconverter.h"

#include <string>
#include <random>
#include <thread>
#include <vector>

#include "absl/flags/flag.h"
#include "absl/strings/str_split.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "i18n/identifiers/languagecodedata.h"

namespace i18n_identifiers {
namespace {

using ::testing::ElementsAre;
using ::testing::Pair;

const LanguageCodeConverter& Converter() { return *LanguageCodeConverter::GetSingleton(); }

// The expected text separates two outcomes that look alike: "" is the root code, a successful
// conversion of "" or "root", while "und" is also what a failed conversion gives.
struct ConversionCase {
  const char* text;
  const char* expected;
};

TEST(LanguageCodeConverterTest, StrictConversions) {
  // Some rows combine several rules. In "en@calendar=gregorian,numbers=latn" the keywords become
  // ca and nu, the alias table turns gregorian into gregory, and the options come out in key
  // order: en-u-ca-gregory-nu-latn. "en@colnumeric=yes" stores an empty value, so the key stands
  // alone as en-u-kn. A repeated option key keeps its first value, so gregory beats a later
  // buddhist. 10ffff is the last Unicode code point, which is why variabletop=110000 gives "und".
  const ConversionCase cases[] = {
      // Root and undefined.
      {"", ""},
      {"root", ""},
      {"ROOT", ""},
      {"und", "und"},
      // Case, separators and regions.
      {"en", "en"},
      {"EN_us", "en-US"},
      {"en-UK", "en-GB"},
      {"es-419", "es-419"},
      {"zh-hant-tw", "zh-Hant-TW"},
      {"sr_latn_rs", "sr-Latn-RS"},
      {"de-DD", "de-DD"},
      // Synonyms fold onto the program's canonical codes.
      {"he", "iw"},
      {"nb", "no"},
      {"tl", "fil"},
      {"jw", "jv"},
      {"in", "id"},
      {"ji", "yi"},
      {"mo", "ro"},
      {"cmn", "zh"},
      {"iw-IL", "iw-IL"},
      // Aliases with several subtags; the tag's own script wins.
      {"sh", "sr-Latn"},
      {"sh-Cyrl", "sr-Cyrl"},
      {"cnr", "sr-ME"},
      {"drw", "fa-AF"},
      {"drw-IR", "fa-IR"},
      // Extended languages.
      {"zh-cmn-Hans-CN", "zh-Hans-CN"},
      {"zh-yue", "yue"},
      {"zh-yue-HK", "yue-HK"},
      {"en-abc", "und"},
      // Grandfathered tags and pseudo-locales.
      {"zh-guoyu", "zh"},
      {"no-bok", "no"},
      {"i-klingon", "tlh"},
      {"x-klingon", "tlh"},
      {"en-gb-oed", "en-GB"},
      {"i-default", "en"},
      {"x-bork", "x-bork"},
      {"und-x-bork", "x-bork"},
      {"xx-pirate", "x-pirate"},
      {"x-foo", "und"},
      // Variants.
      {"ca-valencia", "ca-VALENCIA"},
      {"en-US-fonipa-fonipa", "en-US-FONIPA"},
      {"de-1901", "de-1901"},
      {"sl-rozaj-biske", "sl-ROZAJ-BISKE"},
      {"en-1234", "und"},
      {"en-abcd", "und"},
      {"en-abcde", "und"},
      // Unicode extension.
      {"en-US-u-nu-latn-ca-gregory", "en-US-u-ca-gregory-nu-latn"},
      {"en-u-kn-true", "en-u-kn"},
      {"en-u-kn", "en-u-kn"},
      {"en-u-foo-ca-gregory", "und"},
      {"en-u-ca-gregory-u-nu-latn", "und"},
      {"en-u-ca-gregory-ca-buddhist", "en-u-ca-gregory"},
      // Old keyword syntax.
      {"de-u-co-phonebk", "de-u-co-phonebk"},
      {"en@calendar=gregorian,numbers=latn", "en-u-ca-gregory-nu-latn"},
      {"en@calendar=islamic-civil", "en-u-ca-islamicc"},
      {"en@colnumeric=yes", "en-u-kn"},
      {"en@currency=eur", "en-u-cu-eur"},
      {"en@colreorder=latn-digit-others", "en-u-kr-latn-digit-others"},
      {"en@colreorder=latn-nope", "und"},
      {"en@variabletop=0041-10ffff", "en-u-vt-0041-10ffff"},
      {"en@variabletop=110000", "und"},
      {"en@timezone=est", "en-u-tz-utcw05"},
      {"en@calendar=unknown", "und"},
      {"en@calendar", "und"},
      {"en@nokeyword=x", "und"},
      {"en-u-ca-buddhist@x=y", "und"},
      {"@calendar=buddhist", "und"},
      // Transform extension.
      {"en-t-ja-h0-hybrid", "en-t-ja-h0-hybrid"},
      {"en-t-zh-hant-m0-ungegn", "en-t-zh-Hant-m0-ungegn"},
      {"en-t-h0-hybrid", "en-t-h0-hybrid"},
      {"en-t-u-ca-x", "und"},
      {"en-t-ja-h0", "und"},
      {"en-t-ja-t-fr", "und"},
      {"en-t-xx", "und"},
      {"en-t-ja-u-ca-gregory-x-a", "en-t-ja-u-ca-gregory-x-a"},
      {"en-u-ca-gregory-t-ja", "en-t-ja-u-ca-gregory"},
      // Private use.
      {"en-US-x-twain", "en-US-x-twain"},
      {"en-x-a-b", "en-x-a-b"},
      {"en-x-u-ca-gregory", "en-x-u-ca-gregory"},
      {"en-x-toolongsubtag", "und"},
      // Malformed input.
      {"en-a", "und"},
      {"en-a-", "und"},
      {"en--US", "und"},
      {"xx-US", "und"},
      {"en_US.UTF-8", "und"},
      {"*", "und"},
      {"en US", "und"},
      {"en-q1-x", "und"},
      {"e", "und"},
      {"abcdefghi", "und"},
      {"English", "und"},
      {"d\xC3\xA9", "und"},
  };
  for (const ConversionCase& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(Converter().FromOther(c.text).ToString(), c.expected);
    // The cached answer equals the first.
    EXPECT_EQ(Converter().FromOther(c.text).ToString(), c.expected);
  }
}

TEST(LanguageCodeConverterTest, LenientAndDistinguishingConversions) {
  // A lenient parse stops at the first bad subtag and keeps what came before. "en--US" stops at
  // the empty subtag, so US is lost and "en" remains; "he-zz-" has already accepted the region and
  // folds he, giving "iw-ZZ". "xx-US" fails at the language itself, so there is nothing to keep.
  const ConversionCase lenient[] = {
      {"en-a", "en"},          {"en-US-a", "en-US"}, {"xx-US", "und"},
      {"zh-Hant-TW", "zh-Hant-TW"}, {"en--US", "en"}, {"he-zz-", "iw-ZZ"},
  };
  for (const ConversionCase& c : lenient) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(Converter().TryFromOther(c.text).ToString(), c.expected);
  }
  // Keeping synonyms applies to the language subtag as written and to a transform language, as in
  // "en-t-he". A grandfathered tag is still expected to fold: "zh-guoyu" is replaced by cmn, yet
  // the answer is "zh".
  const ConversionCase distinguishing[] = {
      {"he", "he"},       {"nb", "nb"},           {"tl-PH", "tl-PH"}, {"iw", "iw"},
      {"sh", "sh"},       {"zh-guoyu", "zh"},     {"en", "en"},       {"EN-us", "en-US"},
      {"en-t-he", "en-t-he"}, {"", ""},
  };
  for (const ConversionCase& c : distinguishing) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(Converter().FromOtherGeneral(c.text, DISTINGUISH_SYNONYMS).ToString(), c.expected);
    // The enum has a fixed underlying type, so 7 is a valid value of it although no enumerator has
    // it. It must act like DISTINGUISH_SYNONYMS.
    EXPECT_EQ(Converter().FromOtherGeneral(c.text, static_cast<SynonymConversion>(7)).ToString(),
              c.expected);
  }
  EXPECT_EQ(Converter().FromOtherGeneral("he", FOLD_SYNONYMS).ToString(), "iw");
}

TEST(LanguageCodeConverterTest, Statuses) {
  // The two statuses differ only for synonyms. Folding turns "he" into iw, which is canonical;
  // keeping it leaves a subtag that has an alias, hence SYNONYM. UNKNOWN covers subtags such as
  // "1234" that could be a variant but are not registered, while ILL_FORMED covers bad lengths,
  // empty subtags and illegal characters.
  struct Case {
    const char* text;
    CodeStatus fold;
    CodeStatus distinguish;
  } cases[] = {
      {"", CANONICAL, CANONICAL},
      {"en", CANONICAL, CANONICAL},
      {"und", CANONICAL, CANONICAL},
      {"he", CANONICAL, SYNONYM},
      {"nb-NO", CANONICAL, SYNONYM},
      {"x-bork", DEPRECATED, DEPRECATED},
      {"xx", UNKNOWN, UNKNOWN},
      {"en-1234", UNKNOWN, UNKNOWN},
      {"en-abcd", UNKNOWN, UNKNOWN},
      {"en-a", UNKNOWN, UNKNOWN},
      {"e", ILL_FORMED, ILL_FORMED},
      {"abcdefghi", ILL_FORMED, ILL_FORMED},
      {"en--US", ILL_FORMED, ILL_FORMED},
      {"en_US.UTF-8", ILL_FORMED, ILL_FORMED},
      {"*", ILL_FORMED, ILL_FORMED},
      {"en US", ILL_FORMED, ILL_FORMED},
      {"en-u-foo", ILL_FORMED, ILL_FORMED},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(Converter().GetStatusFromOther(c.text), c.fold);
    EXPECT_EQ(Converter().GetStatusFromOtherGeneral(c.text, DISTINGUISH_SYNONYMS), c.distinguish);
  }
}

// Each list that makes a language subtag valid, the generated codes among them: a list left
// out of the table of valid subtags turns its codes unknown.
TEST(LanguageCodeConverterTest, EveryListedLanguageSubtagIsValid) {
  // These seeds cover groups that the loops below do not read: the special codes, both ends and an
  // inner code of the private-use range qaa..qtz, and two ISO three-letter codes.
  std::vector<std::string> codes = {"mul", "mis", "zxx", "qaa", "qfz", "qtz", "deu", "haw"};
  for (absl::string_view code : absl::StrSplit(languagecode_data::kValidTwoLetterLanguageSubtags,
                                               ' ', absl::SkipEmpty())) {
    codes.emplace_back(code);
  }
  for (absl::string_view item :
       absl::StrSplit(languagecode_data::kLanguageAliases, ' ', absl::SkipEmpty())) {
    const absl::string_view key = item.substr(0, item.find(':'));
    // Keys longer than three letters are whole tags, not language subtags; x-klingon is the one
    // such key.
    if (key.size() <= 3) codes.emplace_back(key);
  }
  // Splitting at blanks, commas and semicolons alike also yields the primary language that heads
  // each group: "kok gom, knn;" adds kok, gom and knn.
  for (absl::string_view item : absl::StrSplit(languagecode_data::kExtendedLanguageSubtags,
                                               absl::ByAnyChar(" ,;"), absl::SkipEmpty())) {
    codes.emplace_back(item);
  }
  for (const std::string& code : codes) {
    SCOPED_TRACE(code);
    // Synonyms are kept so that the listed subtag itself is judged, not its replacement. An alias
    // key then reports SYNONYM, so the check rules out UNKNOWN instead of asking for CANONICAL.
    EXPECT_NE(Converter().GetStatusFromOtherGeneral(code, DISTINGUISH_SYNONYMS), UNKNOWN);
  }
  // "qu-qua" fails because qu heads no group of extended languages, although qu alone is valid.
  for (const char* unknown : {"xx", "zz", "qu-qua"}) {
    EXPECT_EQ(Converter().FromOther(unknown), Converter().GetUnknown()) << unknown;
  }
}

TEST(LanguageCodeConverterTest, CodesCarryTheirSubtagIndices) {
  // One tag with a language, script, region, variant, option and private-use part, so that a wrong
  // boundary between neighbouring parts shows up in at least one accessor.
  const LanguageCode code = Converter().FromOther("sl-latn-it-rozaj-u-ca-gregory-x-priv");
  EXPECT_EQ(code.ToString(), "sl-Latn-IT-ROZAJ-u-ca-gregory-x-priv");
  EXPECT_EQ(code.language_subtag().ToString(), "sl");
  EXPECT_EQ(code.script_code(), ScriptCode::kLatn);
  EXPECT_EQ(code.region_subtag(), RegionCode("IT"));
  EXPECT_THAT(code.variants(), ElementsAre("ROZAJ"));
  EXPECT_THAT(code.options(), ElementsAre(Pair("ca", "gregory")));
  EXPECT_EQ(code.private_use(), "priv");
  // The parent drops the variant first and keeps the extension and the private-use tail behind it.
  EXPECT_EQ(code.parent().ToString(), "sl-Latn-IT-u-ca-gregory-x-priv");

  const LanguageCode transformed = Converter().FromOther("ja-t-en-us-m0-abc-def");
  // A fatal assertion, because the next line dereferences the optional.
  ASSERT_TRUE(transformed.transform_language().has_value());
  EXPECT_EQ(transformed.transform_language()->ToString(), "en-US");
  // An option value may span several subtags; "abc-def" stays one value under m0.
  EXPECT_THAT(transformed.transform_options(), ElementsAre(Pair("m0", "abc-def")));

  const LanguageCode zh = Converter().FromOther("zh-Hant-TW");
  // Without variants the region goes first, then the script: zh-Hant-TW, zh-Hant, zh.
  EXPECT_EQ(zh.parent().ToString(), "zh-Hant");
  EXPECT_EQ(zh.parent().parent().ToString(), "zh");
  EXPECT_EQ(Converter().ToOther(zh), "zh-Hant-TW");
  EXPECT_EQ(Converter().GetUnknown(), LanguageCode::UNDEFINED());
}

// The frozen cache answers exactly what a parse gives: a private-use tail keeps an input
// out of the frozen maps, and the code parsed with it must extend the frozen answer.
TEST(LanguageCodeConverterTest, CommonInputsAnswerLikeAParse) {
  int checked = 0;
  for (absl::string_view item : absl::StrSplit(languagecode_data::kCommonLanguageCodes, ',')) {
    // The list ends with a comma, so the split yields an empty last piece.
    if (item.empty()) continue;
    const std::string text(item);
    SCOPED_TRACE(text);
    const LanguageCode frozen = Converter().FromOther(text);
    // These two do not fit the checks below. "und" equals the failure value and would be taken for
    // a failed input, and root's canonical string is empty, so appending the tail to it would give
    // "-x-probe".
    if (text == "und" || text == "root") continue;
    if (frozen == LanguageCode::UNDEFINED()) {
      // A private-use tail must not rescue an input that fails on its own. A lenient conversion
      // may still salvage a code from it, and that code must convert to itself.
      EXPECT_EQ(Converter().FromOther(text + "-x-probe"), LanguageCode::UNDEFINED());
      const LanguageCode lenient = Converter().TryFromOther(text);
      EXPECT_EQ(Converter().TryFromOther(std::string(lenient.ToString())), lenient);
      continue;
    }
    ++checked;
    // For "he" the kept answer is "iw", so "he-x-probe" must parse to "iw-x-probe".
    EXPECT_EQ(std::string(Converter().FromOther(text + "-x-probe").ToString()),
              std::string(frozen.ToString()) + "-x-probe");
    EXPECT_EQ(Converter().TryFromOther(text), frozen);
    // The answer's canonical string, kept only where it is a common input itself, must
    // convert to the same code in every mode.
    const std::string canonical(frozen.ToString());
    EXPECT_EQ(Converter().FromOther(canonical), frozen);
    EXPECT_EQ(Converter().TryFromOther(canonical), frozen);
    EXPECT_EQ(Converter().FromOtherGeneral(canonical, DISTINGUISH_SYNONYMS), frozen);
  }
  // Keeps the test from passing with nothing checked, as it would if the common inputs all came
  // out undefined.
  EXPECT_GT(checked, 150);
}

// Canonical strings are fixed points of the converter, whatever the input was: random tags
// assembled from subtag-like pieces must convert to codes that convert back to themselves.
TEST(LanguageCodeConverterTest, CanonicalStringsAreFixedPoints) {
  // The empty piece and the nine-letter one make malformed tags; the others mix languages,
  // scripts, regions, variants, singletons, keys and values, so that many combinations are valid
  // in part.
  const char* const pieces[] = {
      "en", "zh", "sr", "he", "sh", "x", "t", "u", "a", "i", "und", "Hant", "latn", "TW",
      "419", "us", "valencia", "1901", "ca", "gregory", "nu", "h0", "m0", "hybrid", "bork",
      "klingon", "yue", "cmn", "", "abcdefghi", "kn", "true", "co", "phonebk", "q"};
  const char* const separators[] = {"-", "-", "-", "_", "@", "=", ";", ","};
  // The fixed seed makes each run repeat the same tags. The standard fixes the output of mt19937,
  // and taking remainders avoids the library distributions, whose results may differ between
  // implementations.
  std::mt19937 random(20261216);
  int defined = 0;
  for (int i = 0; i < 5000; ++i) {
    std::string text = pieces[random() % std::size(pieces)];
    const int count = random() % 7;
    for (int j = 0; j < count; ++j) {
      text += separators[random() % std::size(separators)];
      text += pieces[random() % std::size(pieces)];
    }
    SCOPED_TRACE(text);
    for (const LanguageCode& code :
         {Converter().FromOther(text), Converter().TryFromOther(text),
          Converter().FromOtherGeneral(text, DISTINGUISH_SYNONYMS)}) {
      const std::string canonical(code.ToString());
      // Must keep synonyms: the third code may have the canonical string "he", which a folding
      // conversion would change to "iw".
      EXPECT_EQ(Converter().FromOtherGeneral(canonical, DISTINGUISH_SYNONYMS).ToString(),
                canonical);
      // A parent is strictly shorter unless the code is the root, so a walk up the parents ends.
      EXPECT_EQ(code.parent().ToString().size() < canonical.size() || canonical.empty(), true);
      defined += code != LanguageCode::UNDEFINED();
    }
  }
  // Each tag yields three codes, 15,000 in all; this floor shows that the checks did not run on
  // "und" alone.
  EXPECT_GT(defined, 500);
}

TEST(LanguageCodeConverterTest, CountersCountHitsAndMisses) {
  absl::SetFlag(&FLAGS_languagecode_cache_counters, true);
  const uint64_t hits = Converter().GetNumCacheHits();
  const uint64_t misses = Converter().GetNumCacheMisses();
  // Not a common input, and not used by another test here, so the first conversion misses and the
  // second finds the result in the bounded cache.
  Converter().FromOther("gsw-Latn-LI");
  EXPECT_EQ(Converter().GetNumCacheMisses(), misses + 1);
  EXPECT_EQ(Converter().GetNumCacheHits(), hits);
  Converter().FromOther("gsw-Latn-LI");
  EXPECT_EQ(Converter().GetNumCacheHits(), hits + 1);
  // A common input: both conversions count as hits and neither as a miss, giving hits + 3 together
  // with the one above.
  Converter().FromOther("en-US");
  Converter().FromOther("en-US");
  EXPECT_EQ(Converter().GetNumCacheHits(), hits + 3);
  EXPECT_EQ(Converter().GetNumCacheMisses(), misses + 1);
  // Restores the default for other tests and shows that the next conversion leaves the counter
  // alone.
  absl::SetFlag(&FLAGS_languagecode_cache_counters, false);
  Converter().FromOther("en-US");
  EXPECT_EQ(Converter().GetNumCacheHits(), hits + 3);
}

TEST(LanguageCodeConverterTest, ConcurrentConversionsAgree) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"en-us", "en-US"},       {"he", "iw"},         {"zh-hant-tw", "zh-Hant-TW"},
      {"ca-valencia", "ca-VALENCIA"}, {"xx", "und"}, {"de-u-co-phonebk", "de-u-co-phonebk"},
      {"sr-cyrl-me", "sr-Cyrl-ME"}, {"en-t-ja", "en-t-ja"},
  };
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    // t is captured by value because the loop changes it while the thread runs; cases may be
    // captured by reference because it outlives the joins below.
    threads.emplace_back([&cases, t] {
      for (int i = 0; i < 500; ++i) {
        // Suffixes make most inputs new, so the threads also fill and evict the cache.
        const auto& [text, expected] = cases[(i + t) % cases.size()];
        // With i = 97 and t = 0 the row is 97 % 8 = 1 and the suffix "-x-n0", so "he-x-n0" must
        // give "iw-x-n0". The failing row goes without a suffix, since its answer is plain "und".
        const std::string suffix = "-x-n" + std::to_string(i % 97);
        const LanguageCode code = Converter().FromOther(text + (expected == "und" ? "" : suffix));
        EXPECT_EQ(std::string(code.ToString()), expected == "und" ? expected : expected + suffix);
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
}

}  // namespace
}  // namespace i18n_identifiers
