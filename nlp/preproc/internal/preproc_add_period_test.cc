/*
 * Runs the component over small segments and compares the tokens that come out. Most tests build
 * it from a specification string through the factory, which also exercises option parsing; one
 * builds it directly. Together they cover the mark chosen for a language, the length limit in both
 * modes, the gates that leave segments alone, the counter and the refusal of bad options.
 */
#include "nlp/preproc/internal/preproc_add_period.h"

#include <string>
#include <vector>

#include "base/testing/status_matchers.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "nlp/preproc/internal/preproc_components_test_util.h"

namespace nlp {
namespace {

using ::lexora::testing::StatusIs;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using testing::Segments;

constexpr char kDanda[] = "\xE0\xA5\xA4";

// A failed creation is recorded as a test failure and gives null. The caller passes in the factory
// and keeps it in scope for as long as it uses the component.
PreprocComponent* Make(PreprocComponentFactory* factory, const std::string& spec) {
  absl::StatusOr<PreprocComponent*> made = factory->CreateComponent(spec);
  EXPECT_TRUE(made.ok()) << made.status();
  return made.ok() ? *made : nullptr;
}

ExtendedPreprocOptions Options(const std::string& code) {
  ExtendedPreprocOptions options;
  options.language_code = code;
  return options;
}

// One segment of n words: Words(3) is the single text "w0 w1 w2".
std::vector<std::string> Words(int n) {
  std::string text;
  for (int i = 0; i < n; ++i) text += (i ? " w" : "w") + std::to_string(i);
  return {text};
}

TEST(PreprocAddPeriodTest, MarksByLanguageAndPunctuation) {
  PreprocComponentFactory factory;
  const PreprocComponent* component = Make(&factory, "PreprocAddPeriod/p");
  struct Case {
    const char* text;
    const char* code;
    std::vector<std::string> tokens;
  } cases[] = {
      {"Hello", "hi", {"Hello", kDanda}},
      {"Hello", "hy", {"Hello", ":"}},
      {"Hello", "am", {"Hello", "."}},
      {"Hello", "en", {"Hello", "."}},
      {"Hello", "ja", {"Hello", "\xE3\x80\x82"}},
      {"Hello,", "en", {"Hello,"}},          // Po
      {"Hello?", "en", {"Hello?"}},
      {"Hello \xE3\x80\x80", "en", {"Hello", "\xE3\x80\x80"}},  // U+3000 alone: counts as ending
      {"Hi </s>", "en", {"Hi", ".", "</s>"}},
      {"</s>", "en", {"</s>"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.text) + " " + c.code);
    Segments segments({c.text});
    ASSERT_TRUE(testing::Run(*component, Options(c.code), &segments).ok());
    EXPECT_THAT(segments.Surfaces(), ElementsAreArray(c.tokens));
    // Picks the one-word rows that gained a token. The U+3000 row has two tokens without any mark,
    // so token count alone would not do; leaving out texts with a space also drops the "Hi </s>"
    // row, whose tokens are still compared above.
    const bool marked = c.tokens.size() > 1 && std::string(c.text).find(' ') == std::string::npos;
    if (marked) {
      EXPECT_GE(PreprocUtilities::GetSegmentAnnotationIndex(segments.segment(0),
                                                            SegmentAnnotation::HAS_PERIOD_TRICK),
                0);
    }
  }
  CounterMap counters;
  component->ClearCounters(&counters);
  // Six rows gain a mark: the five that pair "Hello" with a language, and "Hi </s>". The "p" in
  // the key is the short name after the slash in the specification.
  EXPECT_EQ(counters["p-num-added-artificial-period"], 6u);
}

TEST(PreprocAddPeriodTest, LengthLimitCountsEveryTokenOrEveryPiece) {
  PreprocComponentFactory factory;
  const PreprocComponent* tokenizing = Make(&factory, "PreprocAddPeriod/t:max_sent_len=30");
  // The limit is exclusive: 30 words reach it and stay as they are, 29 get one more token.
  for (const auto& [n, marked] : {std::pair{30, false}, std::pair{29, true}}) {
    SCOPED_TRACE(n);
    Segments segments(Words(n));
    ASSERT_TRUE(testing::Run(*tokenizing, Options("en"), &segments).ok());
    EXPECT_EQ(segments.Surfaces().size(), static_cast<size_t>(marked ? n + 1 : n));
  }
  // Annotate mode counts the pieces of the rendered surfaces: "a b" is two.
  const PreprocComponent* annotating =
      Make(&factory, "PreprocAddPeriod/a:max_sent_len=4:mode=AnNoTaTe:use_wpm_tokens=true");
  // Three pieces, "a", "b" and "y", are below the limit of 4, so the mark is added. It shows up in
  // the rendering of "y" and not as an entry of its own. The odd capitals in the mode value show
  // that its case does not matter.
  Segments two({"x y"});
  two.annotatable()[0]->ReplaceTokenSurface(0, "a b");
  ASSERT_TRUE(testing::Run(*annotating, Options("en"), &two).ok());
  EXPECT_THAT(two.Rendered(), ElementsAre("a b", "y \xE2\x96\x81."));
  // The same two tokens now render as four pieces, which reaches the limit, so nothing is added
  // although the token count is still 2.
  Segments three({"x y"});
  three.annotatable()[0]->ReplaceTokenSurface(0, "a b");
  three.annotatable()[0]->ReplaceTokenSurface(1, "c d");
  ASSERT_TRUE(testing::Run(*annotating, Options("en"), &three).ok());
  EXPECT_THAT(three.Rendered(), ElementsAre("a b", "c d"));
}

TEST(PreprocAddPeriodTest, FlagsAndGates) {
  PreprocComponentFactory factory;
  const PreprocComponent* sequences =
      Make(&factory, "PreprocAddPeriod/s:ignore_punct_sequences=true");
  // In "Really?!" two punctuation characters in a row do not count as an ending, so a second token
  // appears; the single "?" does count.
  for (const auto& [text, marked] : {std::pair{"Really?!", true}, std::pair{"Really?", false}}) {
    SCOPED_TRACE(text);
    Segments segments({text});
    ASSERT_TRUE(testing::Run(*sequences, Options("en"), &segments).ok());
    EXPECT_EQ(segments.Surfaces().size(), marked ? 2u : 1u);
  }

  // Two segments close the gate for both of them, while the same component still marks a segment
  // that comes alone.
  const PreprocComponent* multi = Make(&factory, "PreprocAddPeriod/m:skip_for_multi_segments=1");
  Segments two({"a", "b"});
  ASSERT_TRUE(testing::Run(*multi, Options("en"), &two).ok());
  EXPECT_THAT(two.Surfaces(0), ElementsAre("a"));
  Segments one({"a"});
  ASSERT_TRUE(testing::Run(*multi, Options("en"), &one).ok());
  EXPECT_THAT(one.Surfaces(0), ElementsAre("a", "."));

  // The current and the old option name must behave alike. With neither inference flag set, the
  // call counts as training and the text stays as it is.
  for (const char* spec : {"PreprocAddPeriod/g:skip_in_training=yes",
                           "PreprocAddPeriod/o:skip_operation=yes"}) {
    SCOPED_TRACE(spec);
    const PreprocComponent* gated = Make(&factory, spec);
    Segments training({"a"});
    ASSERT_TRUE(testing::Run(*gated, Options("en"), &training).ok());
    EXPECT_THAT(training.Surfaces(0), ElementsAre("a"));
    // Either field of the options, the old apply_operation or the new inference_mode, is enough to
    // open the gate.
    for (bool old_name : {false, true}) {
      ExtendedPreprocOptions inference = Options("en");
      (old_name ? inference.apply_operation : inference.inference_mode) = true;
      Segments segments({"a"});
      ASSERT_TRUE(testing::Run(*gated, inference, &segments).ok());
      EXPECT_THAT(segments.Surfaces(0), ElementsAre("a", "."));
    }
  }
}

TEST(PreprocAddPeriodTest, WorksWithoutASpecification) {
  // Made directly, it has no short name to key its counter by; it still adds the mark.
  PreprocAddPeriod direct;
  // Empty options are still worth a call: Initialize fills the table of marks, and without it "zh"
  // would get "." and not the ideographic stop expected below.
  ASSERT_TRUE(direct.Initialize("").ok());
  Segments segments({"a"});
  ASSERT_TRUE(testing::Run(direct, Options("zh"), &segments).ok());
  EXPECT_THAT(segments.Surfaces(), ElementsAre("a", "\xE3\x80\x82"));
}

// Bad options must already fail when the component is created, with a message that names the
// offending value or key.
TEST(PreprocAddPeriodTest, RefusesBadOptions) {
  struct Case {
    const char* spec;
    const char* message;
  } cases[] = {
      {"PreprocAddPeriod:mode=split", "Unsupported mode: split"},
      {"PreprocAddPeriod:max_sent_len=ten", "Could not parse integer value 'ten'"},
      {"PreprocAddPeriod:use_wpm_tokens=maybe", "Could not parse boolean value 'maybe'"},
      {"PreprocAddPeriod:colour=blue", "Unknown option 'colour'"},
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
