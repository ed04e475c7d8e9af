// chrF against published and hand-worked scores, and the word-for-word baseline over a
// dictionary written by the test.
#include <cmath>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "tools/package_builder/freedict.h"
#include "tools/package_builder/testing/dictd_texts.h"
#include "tools/translation_quality/bleu.h"
#include "tools/translation_quality/chrf.h"
#include "tools/translation_quality/word_for_word.h"

namespace lexora::translation_quality {
namespace {

double Score(const std::vector<std::pair<std::string, std::string>>& pairs) {
  ChrF chrf;
  for (const auto& [hyp, ref] : pairs) chrf.Add(hyp, ref);
  return chrf.Score();
}

TEST(ChrFTest, Scores) {
  struct Case {
    std::vector<std::pair<std::string, std::string>> pairs;
    double score;
  };
  const Case cases[] = {
      // Scores the reference scorer publishes for these sentences.
      {{{"The relationship between Obama and Netanyahu is not exactly friendly.",
         "The ties between Obama and Netanyahu are not particularly friendly."}},
       61.576379378113785},
      {{{"The relationship between cats and dogs is not exactly friendly.",
         "The relationship between dogs and cats is not exactly friendly."},
        {"a good bookshop is just a genteel black hole that knows how to read.",
         "A good bookshop is just a genteel Black Hole that knows how to read."}},
       84.64214891738334},
      // By hand: one of two unigrams matches, no bigram: P = R = 1/4 averaged.
      {{{"ab", "ac"}}, 25.0},
      // Whitespace does not count; orders longer than the texts are left out.
      {{{"a b", "ab"}}, 100.0},
      // Characters, not bytes: "é" against "e" matches nothing.
      {{{"\xC3\xA9", "e"}}, 0.0},
      // Recall weighs more: a translation missing half the reference scores below one
      // with twice the reference's characters.
      {{{"abcd", "abcdabcd"}}, 5 * (1.0 * (4.0 / 8 + 3.0 / 7 + 2.0 / 6 + 1.0 / 5) / 4) /
                                   (4 * 1.0 + (4.0 / 8 + 3.0 / 7 + 2.0 / 6 + 1.0 / 5) / 4) *
                                   100},
      {{{"", "abc"}}, 0.0},
      {{}, 0.0},
  };
  for (const Case& c : cases) {
    EXPECT_NEAR(Score(c.pairs), c.score, 1e-9) << (c.pairs.empty() ? "" : c.pairs[0].first);
  }
}

TEST(BleuTest, TokenisesAs13a) {
  const std::pair<const char*, std::vector<std::string>> cases[] = {
      {"Hello, world.", {"Hello", ",", "world", "."}},
      {"3.14 and 1,000 (or 2.5).", {"3.14", "and", "1,000", "(", "or", "2.5", ")", "."}},
      {"well-known 5-3 it's", {"well-known", "5", "-", "3", "it's"}},
      {"&quot;a/b&quot; &amp; ¿Qué?", {"\"", "a", "/", "b", "\"", "&", "¿Qué", "?"}},
  };
  for (const auto& [line, tokens] : cases) EXPECT_EQ(Bleu13aTokens(line), tokens) << line;
}

TEST(BleuTest, ScoresTheCorpus) {
  const auto score = [](const std::vector<std::pair<std::string, std::string>>& pairs) {
    Bleu bleu;
    for (const auto& [hyp, ref] : pairs) bleu.Add(hyp, ref);
    return bleu.Score();
  };
  EXPECT_DOUBLE_EQ(score({{"The dog bit the man.", "The dog bit the man."}}), 100);
  // Every n-gram matches, but the translation is one token short: exp(1 - 6/5).
  EXPECT_NEAR(score({{"a b c d e", "a b c d e f"}}), 100 * std::exp(-0.2), 1e-9);
  // Counted over the corpus: the second line's 4-grams carry the first's.
  EXPECT_NEAR(score({{"a b c", "a b c"}, {"x y z w", "x y z w"}}), 100, 1e-9);
  // Clipping: "the" matches at most twice; no 4-gram matches, so no score.
  EXPECT_EQ(score({{"the the the the", "the cat the"}}), 0);
  EXPECT_EQ(score({{"a b c", "a b c"}}), 0);
  EXPECT_EQ(score({}), 0);
  // By hand: 5 of 6 unigrams, 3/5 bigrams, 2/4 trigrams, 1/3 4-grams; same length.
  EXPECT_NEAR(score({{"a b c d x f", "a b c d e f"}}),
              100 * std::pow(5.0 / 6 * 3.0 / 5 * 2.0 / 4 * 1.0 / 3, 0.25), 1e-9);
}

TEST(WordForWordTest, FirstTranslationPerWord) {
  package_builder::testing::DictdTexts texts;
  for (const std::string entry : {"god\nDios <n>, deidad <n>\n", "said\ndicho <adj>\n",
                                  "God\nDios <n>\n", "light\nluz <n>\nligero <adj>\n",
                                  "be\nser\n", "basque\n1. vasco, vascuence\n2. vasca\n"}) {
    texts.Entry(entry);
  }
  auto dictionary = package_builder::DictdDictionary::FromTexts(texts.index, texts.body);
  ASSERT_TRUE(dictionary.ok()) << dictionary.status();
  struct Case {
    std::string line, translation;
  };
  const Case cases[] = {
      {"God said, \xE2\x80\x9CLet there be light,\xE2\x80\x9D \"be\"",
       "Dios dicho, \"Let there ser luz,\" \"ser\""},
      {"be light.", "ser luz."},
      {"\xC2\xBFlight (god)?", "\xC2\xBFluz (Dios)?"},
      {"Be", "Ser"},
      {"Basque light", "Vasco luz"},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(WordForWord(*dictionary, c.line), c.translation) << c.line;
}

}  // namespace
}  // namespace lexora::translation_quality
