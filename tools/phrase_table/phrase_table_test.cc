// Tokenising, aligning and phrase extraction on sentences small enough to check by hand.
#include <string>
#include <utility>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "tools/phrase_table/phrase_extraction.h"
#include "tools/phrase_table/true_case.h"
#include "tools/phrase_table/word_alignment.h"

namespace lexora::phrase_table {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::Not;
using ::testing::Pair;

TEST(TokenizeTest, SplitsPunctuationAndKeepsInnerJoiners) {
  struct Case {
    std::string line;
    bool lower;
    std::vector<std::string> words;
  };
  const Case cases[] = {
      {"God\xE2\x80\x99s Spirit, \xE2\x80\x9CLet there be light,\xE2\x80\x9D isn\xE2\x80\x99t",
       true,
       {"god", "'s", "spirit", ",", "\"", "let", "there", "be", "light", ",", "\"", "isn't"}},
      {"\xC2\xBFQui\xC3\xA9n? \xC3\x81RBOL sixty-five 'tis it's 's", true,
       {"\xC2\xBF", "qui\xC3\xA9n", "?", "\xC3\xA1rbol", "sixty", "-", "five", "'", "tis", "it",
        "'s", "'", "s"}},
      {"  Dios  dijo:\tSea ", false, {"Dios", "dijo", ":", "Sea"}},
      {"", true, {}},
      // A malformed byte is a character of its own and never read past the end.
      {"ab\xC3", true, {"ab\xC3"}},
      {"\xC3(A\xFF", true, {"\xC3", "(", "a\xFF"}},
  };
  for (const Case& c : cases) EXPECT_EQ(Tokenize(c.line, c.lower), c.words) << c.line;
}

TEST(SourceWordsTest, KeepsCapitalsOfTwoLettersOrMoreInALineWithLowerCase) {
  const std::pair<const char*, std::vector<std::string>> cases[] = {
      {"She lives in the US, not in the UK.",
       {"she", "lives", "in", "the", "US", ",", "not", "in", "the", "UK", "."}},
      {"Save as PDF or MP3 in 3D", {"save", "as", "PDF", "or", "MP3", "in", "3d"}},
      {"A \xC3\x84RGER I", {"a", "\xC3\xA4rger", "i"}},          // a line in capitals
      {"I saw \xC3\x84RGER", {"i", "saw", "\xC3\x84RGER"}},   // Latin-1 capitals
      {"Ask Anna", {"ask", "anna"}},                          // one capital is no acronym
  };
  for (const auto& [line, words] : cases) EXPECT_EQ(SourceWords(line, true), words) << line;
  EXPECT_EQ(SourceWords("the US", false), (std::vector<std::string>{"the", "us"}));
}

// Bytes that are not well-formed UTF-8 are letters kept byte for byte: none is decoded into
// another character (or lower-cased as one), so each line here is one word, unchanged.
TEST(TokenizeTest, MalformedSequencesComeBackByteForByte) {
  const std::string lines[] = {
      "\xF4\x90\x82\x80",      // above U+10FFFF
      "\xF5\x80\x80\x80",      // leads that only start values above U+10FFFF
      "\xF7\xBF\xBF\xBF",
      "\xC0\x80",              // overlong forms of U+0000, 'A', '/', U+FFFF
      "\xC1\x81",
      "\xE0\x80\xAF",
      "\xF0\x8F\xBF\xBF",
      "\xED\xA0\x80\xED\xBF\xBF",  // surrogates
      "\xF8\x88\x80\x80\x80",  // five-byte form
      "\x80\xBF",              // continuations with no lead
      "\xF4\x8F\xBF",          // cut off before its last byte
      "x\xF4\x90\x82\x80\xE2\x82y",
  };
  for (const std::string& line : lines) EXPECT_THAT(Tokenize(line, true), ElementsAre(line));
}

TEST(AlignTest, LearnsWordTranslationsFromCooccurrence) {
  const std::vector<std::pair<std::string, std::string>> text = {
      {"the house", "la casa"},          {"the green house", "la casa verde"},
      {"the book", "el libro"},          {"a house", "una casa"},
      {"the green book", "el libro verde"}, {"a book", "un libro"},
      {"green", "verde"},                {"a green book", "un libro verde"},
      {"the green tree", "el \xC3\xA1rbol verde"}, {"green grass", "hierba verde"},
      {"the tree", "el \xC3\xA1rbol"},     {"grass", "hierba"},
      {"the table", "la mesa"},          {"the green flower", "la flor verde"},
      {"the flower", "la flor"},         {"a table", "una mesa"},
  };
  Vocabulary en, es;
  std::vector<Sentence> source, target;
  for (const auto& [e, s] : text) {
    source.emplace_back();
    target.emplace_back();
    for (const std::string& w : Tokenize(e, true)) source.back().push_back(en.Add(w));
    for (const std::string& w : Tokenize(s, true)) target.back().push_back(es.Add(w));
  }
  // Without the diagonal prior (IBM model 1 and its null word), co-occurrence alone finds
  // the crossing links of "the green house" / "la casa verde".
  AlignerOptions plain;
  plain.tension = 0;
  const std::vector<Alignment> forward = AlignDirected(source, target, plain);
  const std::vector<Alignment> backward = AlignDirected(target, source, plain);
  ASSERT_EQ(forward.size(), text.size());
  EXPECT_THAT(forward[1], ElementsAre(Pair(0, 0), Pair(1, 2), Pair(2, 1)));
  EXPECT_THAT(backward[1], ElementsAre(Pair(0, 0), Pair(1, 2), Pair(2, 1)));
  EXPECT_THAT(GrowDiagFinalAnd(forward[4], backward[4]),
              ElementsAre(Pair(0, 0), Pair(1, 2), Pair(2, 1)));
  // Words seen once together carry no evidence: the prior links them along the diagonal.
  const AlignerOptions options;
  EXPECT_THAT(AlignDirected({{1, 2, 3}}, {{4, 5, 6}}, options)[0],
              ElementsAre(Pair(0, 0), Pair(1, 1), Pair(2, 2)));
  // An empty side gives no links rather than a failure.
  EXPECT_THAT(AlignDirected({{}}, {{1}}, options), ElementsAre(Alignment{}));
}

TEST(AlignTest, GrowDiagFinalAndJoinsDirections) {
  // The intersection is (0,0). Growing adds (1,1), a diagonal neighbour with an unlinked
  // source word, and then (1,2), whose target word is unlinked. (5,5) and (4,5) lie apart
  // and both link unlinked words; the source-to-target (5,5) comes first and takes target
  // word 5, so (4,5) stays out.
  const Alignment source_to_target = {{0, 0}, {1, 1}, {5, 5}};
  const Alignment target_to_source = {{0, 0}, {2, 1}, {5, 4}};  // (t, s)
  EXPECT_THAT(GrowDiagFinalAnd(source_to_target, target_to_source),
              ElementsAre(Pair(0, 0), Pair(1, 1), Pair(1, 2), Pair(5, 5)));
}

TEST(ExtractTest, PairsConsistentWithTheAlignment) {
  const std::vector<std::string> en = {"the", "green", "house"};
  const std::vector<std::string> es = {"la", "casa", "verde", "."};
  const Alignment links = {{0, 0}, {1, 2}, {2, 1}};
  const auto pairs = ExtractPhrasePairs(en, es, links, ExtractionOptions{});
  for (const auto& expected : std::vector<std::pair<std::string, std::string>>{
           {"the", "la"},
           {"green", "verde"},
           {"green house", "casa verde"},
           {"the green house", "la casa verde"},
           {"the green house", "la casa verde ."}}) {  // the unlinked full stop joins
    EXPECT_THAT(pairs, Contains(expected));
  }
  // A single word does not take it.
  EXPECT_THAT(pairs, Not(Contains(Pair("green", "verde ."))));
  // "the green" would need "casa", which belongs to "house".
  EXPECT_THAT(pairs, Not(Contains(Pair("the green", ::testing::_))));
  ExtractionOptions short_phrases;
  short_phrases.max_source_words = 1;
  short_phrases.max_target_words = 1;
  EXPECT_THAT(ExtractPhrasePairs(en, es, links, short_phrases),
              ElementsAre(Pair("the", "la"), Pair("green", "verde"), Pair("house", "casa")));
  // Links outside the sentences are ignored.
  EXPECT_THAT(ExtractPhrasePairs({"a"}, {"b"}, {{0, 5}, {0, 0}}, short_phrases),
              ElementsAre(Pair("a", "b")));
}

TEST(ScoreTest, RelativeFrequenciesMinimumCountAndTopTargets) {
  PhraseCounts counts;
  for (int i = 0; i < 3; ++i) counts.Add("house", "casa");
  counts.Add("house", "hogar");
  counts.Add("home", "hogar");
  counts.Add("green house", "casa verde");  // once: below the minimum for phrases
  counts.Add("the house", "la casa");
  counts.Add("the house", "la casa");
  const std::vector<ScoredPair> all = counts.Score(2, 10);
  ASSERT_EQ(all.size(), 4u);
  EXPECT_EQ(all[0].source, "home");
  EXPECT_DOUBLE_EQ(all[0].target_given_source, 1.0);
  EXPECT_DOUBLE_EQ(all[0].source_given_target, 0.5);
  EXPECT_EQ(all[1].target, "casa");
  EXPECT_DOUBLE_EQ(all[1].target_given_source, 0.75);
  EXPECT_DOUBLE_EQ(all[1].source_given_target, 1.0);
  EXPECT_EQ(all[2].target, "hogar");
  EXPECT_EQ(all[3].source, "the house");
  EXPECT_EQ(all[3].count, 2u);
  const std::vector<ScoredPair> top = counts.Score(2, 1);
  ASSERT_EQ(top.size(), 3u);
  EXPECT_EQ(top[1].target, "casa");
}

TEST(LexicalTest, WeightsFromTheWholeTextsLinks) {
  struct Line {
    std::vector<std::string> source, target;
    Alignment links;
  };
  // "the" is "la" in four of its five links; "casa" is "house" three times of four; the
  // full stop and the "the" of "the green" are linked to nothing.
  const Line text[] = {
      {{"the", "house"}, {"la", "casa"}, {{0, 0}, {1, 1}}},
      {{"the", "house"}, {"la", "casa"}, {{0, 0}, {1, 1}}},
      {{"the", "home"}, {"la", "casa"}, {{0, 0}, {1, 1}}},
      {{"home"}, {"hogar"}, {{0, 0}}},
      {{"the", "house"}, {"la", "casa", "."}, {{0, 0}, {1, 1}}},
      {{"the", "green"}, {"verde"}, {{1, 0}}},
  };
  LexicalTable table;
  for (const Line& line : text) table.Add(line.source, line.target, line.links);
  struct Case {
    int line;
    PhraseSpan span;
    double target_given_source, source_given_target;
  };
  const Case cases[] = {
      // w(la|the) w(casa|house) w(.|empty) = 4/5 * 3/3 * 1; w(the|la) w(house|casa) = 1 * 3/4.
      {4, {0, 2, 0, 3}, 0.8, 0.75},
      // "home" is "casa" half the time, and "casa" is "home" once in four.
      {2, {1, 2, 1, 2}, 0.5, 0.25},
      // The unlinked "the" counts as the empty word's.
      {5, {0, 2, 0, 1}, 1.0, 1.0},
  };
  for (const Case& c : cases) {
    const Line& line = text[c.line];
    const LexicalTable::Weights w = table.Of(line.source, line.target, line.links, c.span);
    EXPECT_DOUBLE_EQ(w.target_given_source, c.target_given_source) << c.line;
    EXPECT_DOUBLE_EQ(w.source_given_target, c.source_given_target) << c.line;
  }
  // The pair keeps the best of its occurrences, each side on its own; unweighed pairs are
  // certain.
  PhraseCounts counts;
  counts.Add("home", "casa", {0.5, 0.25});
  counts.Add("home", "casa", {0.2, 0.9});
  counts.Add("the house", "la casa");
  counts.Add("the house", "la casa");
  const std::vector<ScoredPair> scored = counts.Score(2, 10);
  ASSERT_EQ(scored.size(), 2u);
  EXPECT_FLOAT_EQ(scored[0].lexical_target_given_source, 0.5);
  EXPECT_FLOAT_EQ(scored[0].lexical_source_given_target, 0.9);
  EXPECT_EQ(scored[1].lexical_target_given_source, 1);
  EXPECT_EQ(scored[1].lexical_source_given_target, 1);
}

TEST(TrueCaseTest, LowersSentenceStartsThatAreOrdinaryWords) {
  std::vector<std::vector<std::string>> text = {
      {"Y", "dijo", "Dios", ":", "Sea", "la", "luz", ".", "Y", "fue", "."},
      {"\xC2\xBF", "Qui\xC3\xA9n", "es", "Dios", "?"},
      {"Dios", "vio", "y", "qui\xC3\xA9n", "sea"},
      {"\xC3\x89l", "dijo"},
  };
  TrueCase(&text);
  EXPECT_THAT(text[0], ElementsAre("y", "dijo", "Dios", ":", "Sea", "la", "luz", ".", "y", "fue",
                                   "."));
  EXPECT_THAT(text[1], ElementsAre("\xC2\xBF", "qui\xC3\xA9n", "es", "Dios", "?"));
  EXPECT_THAT(text[2], ElementsAre("Dios", "vio", "y", "qui\xC3\xA9n", "sea"));
  // Never seen inside a sentence: kept, or lowered when asked; the rest as before.
  EXPECT_THAT(text[3], ElementsAre("\xC3\x89l", "dijo"));
  std::vector<std::vector<std::string>> unattested = {
      {"\xC3\x89l", "dijo", "a", "Dios", "."}, {"Dios", "vio", ".", "Y", "fue"}, {"y", "luz"}};
  TrueCase(&unattested, /*lower_unattested=*/true);
  EXPECT_THAT(unattested[0], ElementsAre("\xC3\xA9l", "dijo", "a", "Dios", "."));
  EXPECT_THAT(unattested[1], ElementsAre("Dios", "vio", ".", "y", "fue"));
  // The pronoun stays a capital in a text that writes "i" as a counter more often.
  std::vector<std::vector<std::string>> pronoun = {
      {"I", "sing", "."}, {"for", "i", "=", "1"}, {"next", "i", "."}, {"A", "a"}};
  TrueCase(&pronoun, /*lower_unattested=*/true);
  EXPECT_THAT(pronoun[0], ElementsAre("I", "sing", "."));
  EXPECT_THAT(pronoun[3], ElementsAre("a", "a"));
}

TEST(TrueCaseTest, UpperFirst) {
  for (const auto& [in, out] : std::vector<std::pair<std::string, std::string>>{
           {"the light", "The light"}, {"i", "I"}, {"\xC3\xA9l", "\xC3\x89l"},
           {"\xC3\xB7", "\xC3\xB7"}, {"Dios", "Dios"}, {"'s", "'s"}, {"", ""}}) {
    EXPECT_EQ(UpperFirst(in), out) << in;
  }
}

}  // namespace
}  // namespace lexora::phrase_table
