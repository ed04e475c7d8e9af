/*
 * Tests the splitter from the bottom up: vocabulary lookup and word mapping, then pricing and
 * variants in the scorer, then whole words and texts through CompoundSplitter. The small German
 * model comes from shared test helpers, and tests that need other data change their own copy of
 * it. Malformed models are checked on both routes, as a returned status and as a stopped program.
 */
#include "nlp/morphology/compound_splitting/compound_splitter.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "base/testing/status_matchers.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "nlp/morphology/compound_splitting/compound_splitter_scorer.h"
#include "nlp/morphology/compound_splitting/compound_test_model.h"
#include "util/hash/hash.h"

namespace nlp {
namespace {

using ::nlp::testing::GermanModel;
using ::nlp::testing::GermanVocabulary;
using ::nlp::testing::HashedWord;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::Pair;
using i18n::languages::ENGLISH;
using i18n::languages::GERMAN;

// Spelled as UTF-8 bytes. The letter after an escape must not be a hex digit, or it would become
// part of the escape; elsewhere the literal is cut in two for that reason.
constexpr char kTuer[] = "t\xC3\xBCr";         // tür
constexpr char kTuerUpper[] = "T\xC3\x9CR";    // TÜR

TEST(HashedVocabularyTest, LooksUpLowerCasedWordsByTheirSeededHash) {
  const WordMapper mapper(kWordMapperSpec);
  CompoundVocabulary vocabulary = GermanVocabulary();
  std::reverse(vocabulary.mutable_hashed_words()->begin(),
               vocabulary.mutable_hashed_words()->end());  // any order serves
  const HashedVocabulary hashed(GERMAN, vocabulary, &mapper);
  // A preset that no lookup here should return, so a count that was never written would show.
  uint32_t count = 7;
  // The model holds "haus"; the mapper lower-cases the query before it is hashed.
  EXPECT_TRUE(hashed.HasWord("HAUS", &count));
  EXPECT_EQ(count, 100u);
  EXPECT_TRUE(hashed.HasWord(kTuerUpper, &count));  // Unicode lower-casing
  EXPECT_EQ(count, 50u);
  // Hashes stand for whole words, so the beginning of a known word is not found, and the old count
  // is overwritten with 0.
  EXPECT_FALSE(hashed.HasWord("hau", &count));
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(hashed.size(), 4u);
  std::vector<uint64_t> expected;
  for (const auto& [word, n] : nlp::testing::GermanWords()) {
    // The seed and the mask are written out instead of taken from the header, so a changed
    // constant, which would no longer fit existing model data, fails here.
    expected.push_back(
        (Lexorx_Hash64StringWithSeed(word, 0x2b992ddfa23249d6ULL) & ((uint64_t{1} << 40) - 1)) |
        (n << 40));
  }
  // Print sorts by the full number, with the count in the high bits, so the expected values need
  // the same order.
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(hashed.Print(), expected);

  const HashedVocabulary empty(GERMAN, CompoundVocabulary(), &mapper);
  count = 7;
  EXPECT_FALSE(empty.HasWord("haus", &count));
  EXPECT_EQ(count, 7u);  // untouched
}

TEST(WordMapperTest, LowerCasesAndReadsBadBytesAsSpaces) {
  const WordMapper mapper(kWordMapperSpec);
  // "ß" is already lower-case and stays. The literal is cut before "E" because E is a hex digit.
  EXPECT_EQ(mapper.MapWord(GERMAN, "StRA\xC3\x9F" "E"), "stra\xC3\x9F" "e");
  EXPECT_EQ(mapper.MapWord(GERMAN, "A\xFF" "B"), "a b");
  // The pattern is the one accepted specification, which the failed check has to name.
  EXPECT_DEATH(WordMapper("ALL/lc=no"), "ALL/lc=yes");
}

class ScorerTest : public ::testing::Test {
 protected:
  // Extends the German vocabulary with edge cases: "ein" has count 1, so its cost is the bare word
  // cost; "s" is both a word and a joint; "null" is listed with count 0. "vorn" overlaps the
  // prefix "vor", and "ab/" has an empty replacement.
  static CompoundVocabulary Vocabulary() {
    CompoundVocabulary v = GermanVocabulary();
    v.add_hashed_words(HashedWord("ein", 1));
    v.add_hashed_words(HashedWord("s", 1));
    v.add_hashed_words(HashedWord("null", 0));
    CompoundMorphemes* m = v.mutable_morphemes();
    m->add_stemmer_suffixes("er");
    m->add_generation_suffixes("");
    m->add_generation_suffixes("e");
    m->add_substitution_morphemes("en/e");
    m->add_substitution_morphemes("e/e");
    m->add_separable_prefixes("vorn/vorne/x");
    m->add_separable_prefixes("ab/");
    return v;
  }
  // Must stay before `scorer_`: members are built in order of declaration and destroyed in
  // reverse, and the scorer keeps a pointer to the mapper.
  WordMapper mapper_{kWordMapperSpec};
  CompoundSplitterScorer scorer_{Vocabulary(), &mapper_};
};

TEST_F(ScorerTest, PricesWordsJointsAndEndings) {
  EXPECT_DOUBLE_EQ(scorer_.Costs("ein", false, false), 20.0);  // count 1: ln 1 = 0
  // ln 100 is about 4.61, so the frequent "haus" costs about 15.39 against 20 for "ein".
  EXPECT_DOUBLE_EQ(scorer_.Costs("haus", false, false), 20.0 - std::log(100.0));
  EXPECT_EQ(scorer_.Costs("null", false, false), kCompoundNoCost);  // count 0
  // "hausen" is no word, and its ending "en" is tried only when the part is the last one; the next
  // check allows that and pays nothing extra for the ending.
  EXPECT_EQ(scorer_.Costs("hausen", false, false), kCompoundNoCost);
  EXPECT_DOUBLE_EQ(scorer_.Costs("hausen", false, true), 20.0 - std::log(100.0));
  // A joint morpheme costs the joint cost where joints are allowed, even if it is a word.
  EXPECT_DOUBLE_EQ(scorer_.Costs("s", true, false), 0.0);
  // With joints not allowed, "s" is priced as an ordinary word of count 1.
  EXPECT_DOUBLE_EQ(scorer_.Costs("s", false, false), 20.0);
  // The scorer is built with the default joint length limit of 0, which admits the empty joint but
  // no unlisted text.
  EXPECT_TRUE(scorer_.HasJointMorpheme(""));
  EXPECT_FALSE(scorer_.HasJointMorpheme("x"));
  EXPECT_TRUE(scorer_.HasEndMorpheme("en"));
}

TEST_F(ScorerTest, NormalizesWithStemAndSubstitutionVariants) {
  std::vector<CSVariant> variants;
  scorer_.NormalizeWord("zimmer", &variants);
  // The variants follow the sorted order of the generation suffixes, "" before "e". Neither "en"
  // nor "e" ends "zimmer", so no substitution is added.
  EXPECT_THAT(variants, ElementsAre(Pair("zimmer", 0.0), Pair("zimm", 0.0), Pair("zimme", 0.0)));
  scorer_.NormalizeWord("er", &variants);  // a suffix as long as the word gives no stem
  EXPECT_THAT(variants, ElementsAre(Pair("er", 0.0)));
  // "e/e" gives the word itself: nothing; "en/e" gives a variant at the substitution cost.
  scorer_.NormalizeWord("hausen", &variants);
  // "hausen" loses "en" and gains "e" at a cost of 1. The result "hause" is not fed into a further
  // substitution.
  EXPECT_THAT(variants, ElementsAre(Pair("hausen", 0.0), Pair("hause", 1.0)));
}

TEST_F(ScorerTest, FindsStemsThroughEndMorphemes) {
  // Values from before the call must not survive it, so both outputs start with something wrong.
  std::string stem = "x";
  uint32_t count = 9;
  EXPECT_TRUE(scorer_.HasWordUsingEndMorphemes("hausen", &stem, &count));
  EXPECT_EQ(stem, "haus");
  EXPECT_EQ(count, 100u);
  EXPECT_FALSE(scorer_.HasWordUsingEndMorphemes("blau", &stem, &count));
  // The "haus" left by the previous call is cleared even though nothing is found.
  EXPECT_EQ(stem, "");
}

TEST_F(ScorerTest, TheLongestSeparableAffixWins) {
  // Both "vor" and "vorn" match here and the longer key is taken. Its replacement ends at the
  // second slash, so "x" is gone.
  EXPECT_THAT(scorer_.GetLongestSeparablePrefix("vornhaus"), Pair("vorn", "vorne"));
  EXPECT_THAT(scorer_.GetLongestSeparablePrefix("vorhaus"), Pair("vor", "vor"));
  // An empty replacement is still a match: the non-empty key tells it from no match at all.
  EXPECT_THAT(scorer_.GetLongestSeparablePrefix("abhaus"), Pair("ab", ""));
  EXPECT_THAT(scorer_.GetLongestSeparablePrefix("Vorhaus"), Pair("", ""));  // byte-exact
  EXPECT_THAT(scorer_.GetLongestSeparableSuffix("haus"), Pair("", ""));
}

TEST(CSMorphologyTest, RepeatedEntriesAreModelErrors) {
  CompoundMorphemes morphemes;
  morphemes.add_joint_morphemes("s");
  LX_EXPECT_OK(CSMorphology::CheckMorphemes(morphemes));
  morphemes.add_joint_morphemes("s");
  EXPECT_THAT(CSMorphology::CheckMorphemes(morphemes),
              lexora::testing::StatusIs(absl::StatusCode::kInvalidArgument, "duplicate value: s"));
  // The constructor stops on the same entry and with the same text that CheckMorphemes returned.
  EXPECT_DEATH(CSMorphology{morphemes}, "duplicate value: s");
  CompoundMorphemes prefixes;
  prefixes.add_separable_prefixes("ab");
  // The entries differ, but both have the key "ab", and a prefix can have one replacement only.
  prefixes.add_separable_prefixes("ab/x");
  EXPECT_THAT(CSMorphology::CheckMorphemes(prefixes),
              lexora::testing::StatusIs(absl::StatusCode::kInvalidArgument, "duplicate key: ab"));
}

class CompoundSplitterTest : public ::testing::Test {
 protected:
  CompoundSplitter splitter_{GermanModel()};
};

TEST_F(CompoundSplitterTest, SplitsWordsOfTheText) {
  // Capitals follow the original word: "Haustür" gives two capitalised parts, "haustür" stays
  // lower-case and "HAUSTÜR" stays upper-case. In the last case the double space shrinks to one,
  // while both tabs and the empty field between them remain.
  const struct {
    std::string text;
    std::string expected;
  } cases[] = {
      {"Haust\xC3\xBCr", "Haus T\xC3\xBCr"},
      {std::string("haus") + kTuer, std::string("haus ") + kTuer},
      {std::string("HAUS") + kTuerUpper, std::string("HAUS ") + kTuerUpper},
      {"Arbeitszimmer", "Arbeit Zimmer"},                   // the joint "s" is dropped
      {"Haust\xC3\xBC" "ren", "Haus T\xC3\xBC" "ren"},       // the ending stays on the part
      {"Hausarbeit", "Hausarbeit"},                         // in the exception list
      {"Zimmer", "Zimmer"},                                 // one word: nothing to split
      {"vorzimmer", "vor zimmer"},                          // prefix around the unsplit core
      {"vorqqqq", "vor qqqq"},                              // core not covered
      {"Vorzimmer", "Vorzimmer"},                           // affixes match byte-exactly
      {"Qqqqqqqq", "Qqqqqqqq"},
      {"Arbeitsen", "Arbeitsen"},                           // ending after a joint
      {"Haus  Arbeitszimmer\t\tx", "Haus Arbeit Zimmer\t\tx"},
  };
  for (const auto& c : cases) {
    std::string text = c.text;
    splitter_.SplitAndReplace(GERMAN, &text);
    EXPECT_EQ(text, c.expected) << c.text;
  }
  std::string english = "Haustür";
  // The model has no English vocabulary, so the call returns false and leaves the text alone.
  EXPECT_FALSE(splitter_.SplitAndReplace(ENGLISH, &english));
  EXPECT_EQ(english, "Haustür");
}

TEST_F(CompoundSplitterTest, ReportsPartsLemmasAndJoints) {
  std::vector<std::string> parts, lemmas, joints;
  CompoundSplitterOptions attach;
  attach.attach_joint_morphemes = true;
  EXPECT_TRUE(splitter_.Split("Arbeitszimmer", GERMAN, attach, &parts, &lemmas, &joints));
  // The joint "s" is appended to the part before it and is still reported in `joints`.
  EXPECT_THAT(parts, ElementsAre("Arbeits", "Zimmer"));
  EXPECT_THAT(joints, ElementsAre("s"));
  EXPECT_TRUE(splitter_.Split("Haust\xC3\xBC" "ren", GERMAN, {}, &parts, &lemmas, &joints));
  // Lemmas are the lower-case vocabulary words found, so the ending "en" that stays on the part is
  // missing here.
  EXPECT_THAT(lemmas, ElementsAre("haus", kTuer));
  // The vectors are reused, so this also shows that the "s" of the previous call was removed.
  EXPECT_THAT(joints, IsEmpty());
  // A whole vocabulary word counts as success without parts; the two parts of the previous call
  // must be gone.
  EXPECT_TRUE(splitter_.Split("Zimmer", GERMAN, &parts));
  EXPECT_THAT(parts, IsEmpty());
  EXPECT_FALSE(splitter_.Split("Tor", "de", &parts));  // shorter than twice the minimum
  EXPECT_TRUE(splitter_.IsSupportedLanguage("de"));
  EXPECT_FALSE(splitter_.IsSupportedLanguage(ENGLISH));
}

TEST(CompoundSplitterModelTest, LimitsAndModelErrors) {
  CompoundVocabularies model = GermanModel();
  // With a maximum of 0 no part can be long enough to cover anything, so even known words fail.
  model.mutable_vocabularies(0)->set_maximal_word_length(0);
  std::vector<std::string> parts;
  EXPECT_FALSE(CompoundSplitter(model).Split("Haustür", GERMAN, &parts));  // nothing covers
  model.mutable_vocabularies(0)->set_maximal_word_length(1000);  // capped at 50 characters
  EXPECT_TRUE(CompoundSplitter(model).Split("Haustür", GERMAN, &parts));
  // Only the low 32 bits of an exception entry count.
  model.mutable_vocabularies(0)->set_exception_fingerprints(
      0, nlp::testing::ExceptionEntry("haustür", 0xABCD));
  // The same word was split just above; the changed exception entry alone now prevents it.
  EXPECT_FALSE(CompoundSplitter(model).Split("Haustür", GERMAN, &parts));

  // A model without vocabularies is valid; it merely supports no language.
  EXPECT_THAT(CompoundSplitter::Create(CompoundVocabularies()), lexora::testing::IsOk());
  CompoundVocabularies twice = GermanModel();
  *twice.add_vocabularies() = GermanVocabulary();
  // A second vocabulary for German is an error status from Create, while the constructor stops the
  // program on the same model.
  EXPECT_THAT(CompoundSplitter::Create(twice).status(),
              lexora::testing::StatusIs(absl::StatusCode::kInvalidArgument));
  EXPECT_DEATH(CompoundSplitter{twice}, "second");
  EXPECT_DEATH(GetSingletonCompoundSplitter(), "Not supported for mobile applications");
}

}  // namespace
}  // namespace nlp
