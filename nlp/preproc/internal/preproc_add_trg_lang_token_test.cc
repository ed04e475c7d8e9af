/*
 * Checks which token is inserted, where it goes, and when the component leaves the text alone or
 * fails. Components come from the factory by specification string, and the target code travels in
 * the options of each call, as it does in production code that calls Tokenize.
 */
#include "nlp/preproc/internal/preproc_add_trg_lang_token.h"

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

// A null code leaves the key out of the map altogether, which stands for a caller that names no
// target.
ExtendedPreprocOptions WithTarget(const char* code) {
  ExtendedPreprocOptions options;
  if (code != nullptr) options.option_map[ExtendedPreprocOptions::k2xx] = code;
  return options;
}

TEST(PreprocAddTrgLangTokenTest, PutsTheTargetTokenBeforeTheFirstNonEmptySegment) {
  struct Case {
    const char* spec;
    const char* code;
    std::string token;
  } cases[] = {
      {"PreprocAddTrgLangToken", "fr", "<2fr>"},
      {"PreprocAddTrgLangToken", "fil", "<2tl>"},
      {"PreprocAddTrgLangToken", "jv", "<2jw>"},
      {"PreprocAddTrgLangToken:enforce_backward_compatible_language_code=false", "fil", "<2fil>"},
      {"PreprocAddTrgLangToken:trg_lang=de:use_yy2xx=1", "fr", "<2fr>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.spec) + " " + c.code);
    PreprocComponentFactory factory;
    absl::StatusOr<PreprocComponent*> component = factory.CreateComponent(c.spec);
    ASSERT_TRUE(component.ok()) << component.status();
    // The empty segment in front shows that the token skips to the first one with tokens, and
    // "again" shows that later segments get none.
    Segments segments({"", "hello world", "again"});
    ASSERT_TRUE((*component)->Tokenize(WithTarget(c.code), segments.tokenizable()).ok());
    EXPECT_THAT(segments.Surfaces(0), ElementsAre());
    EXPECT_THAT(segments.Surfaces(1), ElementsAreArray({c.token, std::string("hello"),
                                                        std::string("world")}));
    // The token must be a meta token and not plain text that looks like one, because other steps,
    // such as the one that adds a final mark, step over meta tokens.
    EXPECT_TRUE(PreprocUtilities::IsMetaToken(segments.segment(1).tokens(0)));
    EXPECT_THAT(segments.Surfaces(2), ElementsAre("again"));
  }
}

TEST(PreprocAddTrgLangTokenTest, WithoutTargetCodePassesOrFailsWhenStrict) {
  PreprocComponentFactory factory;
  absl::StatusOr<PreprocComponent*> lenient = factory.CreateComponent("PreprocAddTrgLangToken/a");
  absl::StatusOr<PreprocComponent*> strict =
      factory.CreateComponent("PreprocAddTrgLangToken/b:strict=true");
  ASSERT_TRUE(lenient.ok() && strict.ok());
  // One set of segments serves the whole test. The calls that must not edit it run first, so the
  // last check still starts from a plain "hello".
  Segments segments({"hello"});
  EXPECT_TRUE((*lenient)->Tokenize(WithTarget(nullptr), segments.tokenizable()).ok());
  EXPECT_THAT(segments.Surfaces(), ElementsAre("hello"));
  EXPECT_THAT((*strict)->Tokenize(WithTarget(nullptr), segments.tokenizable()),
              StatusIs(absl::StatusCode::kInvalidArgument,
                       "This component expects the 2xx key in ExtendedPreprocOptions."));

  absl::StatusOr<PreprocComponent*> training =
      factory.CreateComponent("PreprocAddTrgLangToken/c:skip_in_training=true");
  ASSERT_TRUE(training.ok());
  // A code is present, but no inference flag is set, so the call counts as training and succeeds
  // without a change.
  EXPECT_TRUE((*training)->Tokenize(WithTarget("fr"), segments.tokenizable()).ok());
  EXPECT_THAT(segments.Surfaces(), ElementsAre("hello"));
  ExtendedPreprocOptions inference = WithTarget("fr");
  inference.inference_mode = true;
  EXPECT_TRUE((*training)->Tokenize(inference, segments.tokenizable()).ok());
  EXPECT_THAT(segments.Surfaces(), ElementsAre("<2fr>", "hello"));
}

// A bad value for a known key and an unknown key fail with different messages, and each quotes the
// part that was wrong.
TEST(PreprocAddTrgLangTokenTest, RefusesBadOptions) {
  PreprocComponentFactory factory;
  EXPECT_THAT(factory.CreateComponent("PreprocAddTrgLangToken/x:strict=perhaps"),
              StatusIs(absl::StatusCode::kInvalidArgument, "Could not parse boolean 'perhaps'"));
  EXPECT_THAT(factory.CreateComponent("PreprocAddTrgLangToken/y:target=fr"),
              StatusIs(absl::StatusCode::kInvalidArgument, "Unknown option \"target\""));
}

}  // namespace
}  // namespace nlp
