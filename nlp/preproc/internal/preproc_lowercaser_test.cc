/*
 * Exercises the lower-casing component through its factory. A spec string names the component and
 * its options, Tokenize runs it over a small segment, and the token surfaces are then compared
 * with the expected words. The cases vary the language, the active languages and the inference
 * flag, which together decide whether a text is changed and how. One test shares a component
 * between threads, and the last expects bad options to fail at creation, before any text is seen.
 */
#include "nlp/preproc/internal/preproc_lowercaser.h"

#include <string>
#include <thread>
#include <vector>

#include "base/testing/status_matchers.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "nlp/preproc/internal/preproc_components_test_util.h"

namespace nlp {
namespace {

using i18n::languages::Language;
using ::lexora::testing::StatusIs;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using testing::Segments;

ExtendedPreprocOptions Inference(Language language) {
  ExtendedPreprocOptions options(language);
  options.inference_mode = true;
  return options;
}

// Uses EXPECT_TRUE because gtest's ASSERT macros need a function that returns void. On failure the
// caller gets null and the test is already marked as failed.
PreprocComponent* Make(PreprocComponentFactory* factory, const std::string& spec) {
  absl::StatusOr<PreprocComponent*> made = factory->CreateComponent(spec);
  EXPECT_TRUE(made.ok()) << made.status();
  return made.ok() ? *made : nullptr;
}

TEST(PreprocLowercaserTest, LowerCasesByTheLanguagesRules) {
  PreprocComponentFactory factory;
  const PreprocComponent* lc = Make(&factory, "PreprocLowercaser/lc:activate_languages=");
  // ISPARTA stands under both Turkish and English with different expected first letters, so a
  // lower-casing that ignored the language would fail one of them.
  struct Case {
    Language language;
    const char* text;
    std::vector<std::string> lower;
  } cases[] = {
      {i18n::languages::GERMAN, "STRASSE \xC3\x84pfel", {"strasse", "\xC3\xA4pfel"}},
      {i18n::languages::TURKISH, "\xC4\xB0STANBUL ISPARTA", {"istanbul", "\xC4\xB1sparta"}},
      {i18n::languages::ENGLISH, "ISPARTA", {"isparta"}},
      // Excluded even though every language is active.
      {i18n::languages::MANX, "ABC", {"ABC"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Segments segments({c.text});
    ASSERT_TRUE(lc->Tokenize(Inference(c.language), segments.tokenizable()).ok());
    EXPECT_THAT(segments.Surfaces(), ElementsAreArray(c.lower));
  }
}

// A language's case map is opened by its first text: threads that bring it at once all
// lower-case by its rules.
TEST(PreprocLowercaserTest, ThreadsMeetingALanguageAtOnceShareItsRules) {
  PreprocComponentFactory factory;
  const PreprocComponent* lc = Make(&factory, "PreprocLowercaser/lc:activate_languages=");
  constexpr int kThreads = 4;
  // One slot per thread, sized up front: each thread writes its own element and no lock is needed.
  // A slot left empty by a failed Tokenize fails the comparison after the joins.
  std::vector<std::vector<std::string>> lowered(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      Segments segments({"\xC4\xB0STANBUL ISPARTA"});
      if (lc->Tokenize(Inference(i18n::languages::TURKISH), segments.tokenizable()).ok()) {
        lowered[t] = segments.Surfaces();
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (const std::vector<std::string>& words : lowered) {
    EXPECT_THAT(words, ElementsAre("istanbul", "\xC4\xB1sparta"));
  }
}

TEST(PreprocLowercaserTest, ActiveLanguagesMetaTokensAndTrainingShare) {
  PreprocComponentFactory factory;
  // Manx is listed here and its text still stays as it is, so the exclusion outweighs the list.
  // English stays because it is not listed.
  const PreprocComponent* french = Make(&factory, "PreprocLowercaser/fr:activate_languages=fr, gv");
  Segments english({"ABC"});
  ASSERT_TRUE(french->Tokenize(Inference(i18n::languages::ENGLISH), english.tokenizable()).ok());
  EXPECT_THAT(english.Surfaces(), ElementsAre("ABC"));
  Segments manx({"ABC"});
  ASSERT_TRUE(french->Tokenize(Inference(i18n::languages::MANX), manx.tokenizable()).ok());
  EXPECT_THAT(manx.Surfaces(), ElementsAre("ABC"));
  Segments fr({"ABC"});
  // The meta token contains capitals, so its unchanged surface shows that it is passed over while
  // the word beside it is lowered.
  fr.tokenizable()[0]->InsertMetaToken(0, "<2EN>");
  ASSERT_TRUE(french->Tokenize(Inference(i18n::languages::FRENCH), fr.tokenizable()).ok());
  EXPECT_THAT(fr.Surfaces(), ElementsAre("<2EN>", "abc"));

  // A share of 0 leaves training text alone but does not hold back inference. The second call
  // reuses the segment, whose surfaces are still in capitals.
  const PreprocComponent* none = Make(&factory, "PreprocLowercaser/zero:proportion_train=0");
  Segments training({"ABC DEF"});
  ASSERT_TRUE(none->Tokenize(ExtendedPreprocOptions(i18n::languages::ENGLISH),
                             training.tokenizable()).ok());
  EXPECT_THAT(training.Surfaces(), ElementsAre("ABC", "DEF"));
  ASSERT_TRUE(none->Tokenize(Inference(i18n::languages::ENGLISH), training.tokenizable()).ok());
  EXPECT_THAT(training.Surfaces(), ElementsAre("abc", "def"));

  // Inference has to run first: after the training call the surface is lower-case already and
  // would no longer show whether inference left it alone.
  const PreprocComponent* skip = Make(&factory, "PreprocLowercaser/skip:skip_in_inference=true");
  Segments skipped({"ABC"});
  ASSERT_TRUE(skip->Tokenize(Inference(i18n::languages::ENGLISH), skipped.tokenizable()).ok());
  EXPECT_THAT(skipped.Surfaces(), ElementsAre("ABC"));
  ASSERT_TRUE(skip->Tokenize(ExtendedPreprocOptions(i18n::languages::ENGLISH),
                             skipped.tokenizable()).ok());
  EXPECT_THAT(skipped.Surfaces(), ElementsAre("abc"));
}

TEST(PreprocLowercaserTest, RefusesBadOptions) {
  struct Case {
    const char* spec;
    const char* message;
  } cases[] = {
      {"PreprocLowercaser:activate_languages=fr,klingon", "Unknown language 'klingon'"},
      {"PreprocLowercaser:proportion_train=half", "Could not parse float value 'half'"},
      {"PreprocLowercaser:skip_in_inference=2", "Could not parse boolean value '2'"},
      {"PreprocLowercaser:mode=annotate", "Unknown option \"mode\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.spec);
    PreprocComponentFactory factory;
    EXPECT_THAT(factory.CreateComponent(c.spec),
                StatusIs(absl::StatusCode::kInvalidArgument, c.message));
  }
}

}  // namespace
}  // namespace nlp
