/*
 * Checks the language-code tables against fixed counts, sample entries and a bitmap rebuilt from
 * the listed codes. Tables held as one string are split into items by Items, and CountUnique
 * measures them. The second test also merges several sources into one set to check their union,
 * then works out each listed code's bit position and compares the rebuilt words with the stored
 * ones.
 */
#include "i18n/identifiers/languagecodedata.h"

#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "absl/strings/str_split.h"
#include "gtest/gtest.h"

namespace i18n_identifiers::languagecode_data {
namespace {

std::vector<std::string> Items(std::string_view list) {
  return absl::StrSplit(absl::string_view(list.data(), list.size()), absl::ByAnyChar(", "),
                        absl::SkipEmpty());
}

// A duplicate fails the expectation without ending the test and still counts in the returned
// total, so uniqueness and size are checked apart.
size_t CountUnique(std::string_view list) {
  const std::vector<std::string> items = Items(list);
  EXPECT_EQ(std::set<std::string>(items.begin(), items.end()).size(), items.size());
  return items.size();
}

TEST(LanguageCodeDataTest, TranscribedTablesHaveTheirCounts) {
  EXPECT_EQ(CountUnique(kPseudoLocales), 6u);
  EXPECT_EQ(CountUnique(kGrandfatheredTags), 32u);
  EXPECT_EQ(CountUnique(kLanguageAliases), 227u);
  EXPECT_EQ(CountUnique(kRegisteredVariants), 121u);
  EXPECT_EQ(CountUnique(kValidTwoLetterLanguageSubtags), 190u);
  EXPECT_EQ(CountUnique(kBcp47Currencies), 306u);
  EXPECT_EQ(CountUnique(kBcp47NumberingSystems), 90u);
  EXPECT_EQ(CountUnique(kBcp47KeyKrTypes), 5u);

  // Eight primary languages and the 253 subtags their lists hold.
  std::vector<std::string> groups =
      absl::StrSplit(kExtendedLanguageSubtags, ';', absl::SkipWhitespace());
  ASSERT_EQ(groups.size(), 8u);
  size_t subtags = 0;
  // One item of each group is the primary language itself, so it is left out of the sum.
  for (const std::string& group : groups) subtags += Items(group).size() - 1;
  EXPECT_EQ(subtags, 253u);

  for (int i = 1; i < kNumBcp47Keywords; ++i) {
    // The string_view on the left makes this compare text, not pointers. Strict order also rules
    // out duplicate keywords.
    EXPECT_LT(std::string_view(kBcp47KeywordMap[i - 1].keyword), kBcp47KeywordMap[i].keyword);
  }
}

TEST(LanguageCodeDataTest, GeneratedTablesAreComplete) {
  // ISO 639-3 and 639-5 as of the iso-codes package; the converter adds the private-use
  // range, the special codes, the alias keys and the extended-language subtags.
  EXPECT_EQ(CountUnique(kIsoThreeLetterLanguageSubtags), 8025u);
  std::set<std::string> codes;
  for (const std::string& code : Items(kIsoThreeLetterLanguageSubtags)) codes.insert(code);
  // 20 second letters times 26 third letters give the 520 codes from qaa to qtz.
  for (char c1 = 'a'; c1 <= 't'; ++c1) {
    for (char c2 = 'a'; c2 <= 'z'; ++c2) codes.insert(std::string{'q', c1, c2});
  }
  for (const char* code : {"und", "mul", "mis", "zxx"}) codes.insert(code);
  for (const std::string& item : Items(kLanguageAliases)) {
    const std::string key = item.substr(0, item.find(':'));
    if (key.size() == 3) codes.insert(key);
  }
  EXPECT_EQ(codes.size(), 8688u);
  for (const char* code : {"gsw", "yue", "art", "cmn", "aam", "qtz", "zxx"}) {
    EXPECT_EQ(codes.count(code), 1u) << code;
  }

  // The bits hold the listed codes and nothing else, each at its place in the
  // converter's table; the table ends at bit 18240, inside the codes that begin with "zz".
  std::vector<uint64_t> words(kLanguageSubtagBitWords, 0);
  for (const std::string& code : Items(kIsoThreeLetterLanguageSubtags)) {
    // Three-letter codes start at 676: "aaa" is bit 676, which is word 10, bit 36, since 676 = 10
    // * 64 + 36. The check on the next line keeps codes past the last word from writing outside
    // the vector.
    const int index = 676 + 676 * (code[0] - 'a') + 26 * (code[1] - 'a') + (code[2] - 'a');
    if (index < 64 * kLanguageSubtagBitWords) words[index / 64] |= uint64_t{1} << (index % 64);
  }
  for (int w = 0; w < kLanguageSubtagBitWords; ++w) {
    ASSERT_EQ(kIsoThreeLetterLanguageSubtagBits[w], words[w]) << "word " << w;
  }

  const std::vector<std::string> zones = Items(kTimeZoneAliases);
  EXPECT_EQ(zones.size(), 593u);
  const std::set<std::string> zone_set(zones.begin(), zones.end());
  for (const char* pair : {"africa/abidjan:ciabj", "africa/asmera:erasm", "asia/gaza:gazastrp",
                           "etc/gmt+1:utcw01", "est:utcw05", "us/samoa:asppg", "w-su:rumow",
                           "zulu:utc"}) {
    // The whole alias:zone item is looked up, so both halves must match.
    EXPECT_EQ(zone_set.count(pair), 1u) << pair;
  }
}

}  // namespace
}  // namespace i18n_identifiers::languagecode_data
