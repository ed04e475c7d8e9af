/*
 * Checks how configurations are parsed, written, compared and identified, and which texts stop the
 * program. Expected ids come from ExpectedId, which repeats the hash sum without calling Config,
 * so a change to the id formula in Config alone makes these tests fail. Several tests separate the
 * text, which decides equality and order, from the map, which decides the languages and the id.
 */
#include "nlp/ostrel/nlp/config.h"

#include <cstdint>
#include <string>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "util/hash/hash.h"

namespace ostrel_nlp {
namespace {

using i18n::languages::ENGLISH;
using i18n::languages::GERMAN;
using i18n::languages::JAPANESE;
using ::testing::ElementsAre;
using ::testing::Pair;

// The id computed from the hash functions directly.
int ExpectedId(const std::map<std::string, std::string>& fields) {
  // Uses the pointer and length forms of the hash functions, so it also shows that they agree with
  // the string forms in Config::ConfigId. For an unsigned sum, % 65536 keeps the same low 16 bits
  // as & 0xffff.
  uint64_t sum = 0;
  for (const auto& [key, value] : fields) {
    sum += Lexorx_Hash64StringWithSeed(value.data(), value.size(),
                                       FingerprintInterleavedImplementation(key.data(), key.size()));
  }
  return static_cast<int>(sum % 65536);
}

TEST(ConfigTest, LanguagePairText) {
  const Config config(ENGLISH, GERMAN);
  EXPECT_EQ(config.text(), "mttrain_srclang=ENGLISH,mttrain_trglang=GERMAN");
  EXPECT_EQ(config.src_lang(), ENGLISH);
  EXPECT_EQ(config.trg_lang(), GERMAN);
  EXPECT_TRUE(config.extra_fields().empty());
  EXPECT_EQ(config.ShortName(), "ende");
  // Rows of the table with other spellings read back too.
  EXPECT_EQ(Config(JAPANESE, ENGLISH).text(), "mttrain_srclang=Japanese,mttrain_trglang=ENGLISH");
  // The language is written as a name and parsed again, so src_lang() shows that the name can be
  // read back.
  EXPECT_EQ(Config(JAPANESE, ENGLISH).src_lang(), JAPANESE);
}

TEST(ConfigTest, IdsHashTheValuesAsWritten) {
  struct Case {
    std::string text;
    i18n::languages::Language src, trg;
    std::map<std::string, std::string> fields;
  } cases[] = {
      {"mttrain_srclang=en,mttrain_trglang=de", ENGLISH, GERMAN,
       {{"mttrain_srclang", "en"}, {"mttrain_trglang", "de"}}},
      {"mttrain_srclang=ENGLISH,mttrain_trglang=GERMAN", ENGLISH, GERMAN,
       {{"mttrain_srclang", "ENGLISH"}, {"mttrain_trglang", "GERMAN"}}},
      {"mttrain_trglang=en,mttrain_srclang=de", GERMAN, ENGLISH,
       {{"mttrain_srclang", "de"}, {"mttrain_trglang", "en"}}},
      {"mttrain_srclang=ja,mttrain_trglang=en,flag", JAPANESE, ENGLISH,
       {{"flag", ""}, {"mttrain_srclang", "ja"}, {"mttrain_trglang", "en"}}},
  };
  // The cases cover codes, names, pairs in reverse order and a key without "=". The expected maps
  // hold the values exactly as spelled, since the id hashes the spelling and not the decoded
  // language.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const Config config(c.text);
    EXPECT_EQ(config.text(), c.text);  // kept as given
    EXPECT_EQ(config.fields(), c.fields);
    EXPECT_EQ(config.src_lang(), c.src);
    EXPECT_EQ(config.trg_lang(), c.trg);
    EXPECT_EQ(config.id(), ExpectedId(c.fields));
    EXPECT_EQ(Config::ConfigId(c.fields), config.id());
  }
  const Config codes(cases[0].text), names(cases[1].text);
  // Both texts decode to the same two languages, yet en and ENGLISH hash differently, so the ids
  // differ.
  EXPECT_NE(codes.id(), names.id());
  EXPECT_FALSE(codes == names);
  EXPECT_TRUE(names < codes);  // bytewise: "E" before "e"
  EXPECT_EQ(Config::ConfigId({}), 0);
}

TEST(ConfigTest, OrdersByText) {
  const Config a("mttrain_srclang=en,mttrain_trglang=de");
  const Config a_longer("mttrain_srclang=en,mttrain_trglang=de,x=1");
  const Config b("mttrain_srclang=en,mttrain_trglang=fr");
  EXPECT_TRUE(a < a_longer);  // a proper prefix first
  // The texts first differ at de and fr, and d sorts before f, so the extra length of a_longer
  // does not matter.
  EXPECT_TRUE(a_longer < b);
  EXPECT_FALSE(b < a);
  // Equal maps from different texts are different keys.
  const Config reordered("mttrain_trglang=de,mttrain_srclang=en");
  EXPECT_EQ(reordered.fields(), a.fields());
  EXPECT_EQ(reordered.id(), a.id());
  EXPECT_FALSE(reordered == a);
}

TEST(ConfigTest, ParsesPartsAndPieces) {
  // The double comma and the trailing comma leave empty pieces, which are skipped and add no empty
  // key.
  const Config gap("mttrain_srclang=en,,mttrain_trglang=de,");
  EXPECT_THAT(gap.fields(), ElementsAre(Pair("mttrain_srclang", "en"), Pair("mttrain_trglang", "de")));
  const Config extra("mttrain_srclang=en,mttrain_trglang=de/domain=news");
  EXPECT_THAT(extra.extra_fields(), ElementsAre(Pair("domain", "news")));
  EXPECT_EQ(extra.ShortName(), "ende_news");
  // The extra part takes no part in the id; a value may hold "=".
  EXPECT_EQ(extra.id(), gap.id());
  // Each piece is split at its first "=", so a=b=c gives key a and value b=c.
  const Config eq("mttrain_srclang=en,mttrain_trglang=de/a=b=c,z=1");
  EXPECT_THAT(eq.extra_fields(), ElementsAre(Pair("a", "b=c"), Pair("z", "1")));
  EXPECT_EQ(eq.ShortName(), "ende_b=c_1");
}

TEST(ConfigTest, MapConstructorWritesKeyOrder) {
  std::map<std::string, std::string> fields;
  fields["mttrain_trglang"] = "de";
  fields["b"] = "2";
  fields["mttrain_srclang"] = "en";
  fields["a"] = "1";
  const Config config(fields, {});
  // Key order replaces insertion order: a and b sort before both language keys.
  EXPECT_EQ(config.text(), "a=1,b=2,mttrain_srclang=en,mttrain_trglang=de");
  EXPECT_EQ(config.id(), ExpectedId(fields));
  // The extra map sorts y and x as well, so the text ends in x=1,y=2 and the short name in _1_2.
  const Config extra(fields, {{"y", "2"}, {"x", "1"}});
  EXPECT_EQ(extra.text(), "a=1,b=2,mttrain_srclang=en,mttrain_trglang=de/x=1,y=2");
  EXPECT_EQ(extra.ShortName(), "ende_1_2");
  // Parsing the written text must give back the same main map, with the extra pairs kept apart.
  EXPECT_EQ(Config(extra.text()).fields(), fields);
}

TEST(ConfigTest, MalformedTextsStopTheProgram) {
  EXPECT_DEATH(Config("mttrain_srclang=en,mttrain_srclang=de,mttrain_trglang=de"),
               "InsertIfNotPresent\\(m, value\\) duplicate value: mttrain_srclang=de");
  // The target language is missing too, but both parts are parsed before the languages are looked
  // up, so the duplicate is reported first.
  EXPECT_DEATH(Config("mttrain_srclang=en/x=1,x=2"), "duplicate value: x=2");
  EXPECT_DEATH(Config("mttrain_srclang=en"), "Map key not found: mttrain_trglang");
  // A source language after the "/" does not count, because the lookup sees only the main pairs.
  EXPECT_DEATH(Config("mttrain_trglang=en/mttrain_srclang=de"), "Map key not found: mttrain_srclang");
  // The key is present here, but its value is neither a code nor a name, so the other failure
  // message appears.
  EXPECT_DEATH(Config("mttrain_srclang=en,mttrain_trglang=klingon"),
               "LanguageFromCodeOrName\\(qtl::FindOrDie\\(config_map, key\\), &lang\\)");
}

}  // namespace
}  // namespace ostrel_nlp
