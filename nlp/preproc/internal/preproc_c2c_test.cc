/*
 * Runs PreprocC2C through PreprocComponentFactory, so the tests cover its registration and the
 * parsing of its specification as well as the conversion. Characters are given as UTF-8 bytes,
 * with the character itself in a comment. Failures of Initialize are expected to come back as the
 * status of CreateComponent.
 */
#include "nlp/preproc/internal/preproc_c2c.h"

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
using testing::Segments;

// Allocated once and never freed, so the reference stays valid until the program ends.
const ExtendedPreprocOptions& Chinese() {
  static const auto* options = new ExtendedPreprocOptions(i18n::languages::CHINESE, "zh");
  return *options;
}

TEST(PreprocC2CTest, ConvertsEveryTokenInItsDirection) {
  PreprocComponentFactory factory;
  absl::StatusOr<PreprocComponent*> tc2sc = factory.CreateComponent("PreprocC2C/t:direction=TC2SC");
  absl::StatusOr<PreprocComponent*> sc2tc = factory.CreateComponent("PreprocC2C/s:direction=SC2TC");
  ASSERT_TRUE(tc2sc.ok() && sc2tc.ok());
  // The second token has no Chinese characters and must come through unchanged.
  Segments segments({"\xE4\xB8\xA6 ok"});  // 並
  ASSERT_TRUE((*tc2sc)->Tokenize(Chinese(), segments.tokenizable()).ok());
  EXPECT_THAT(segments.Surfaces(), ElementsAre("\xE5\xB9\xB6", "ok"));  // 并
  Segments simplified({"\xE4\xB8\x87"});  // 万
  ASSERT_TRUE((*sc2tc)->Tokenize(Chinese(), simplified.tokenizable()).ok());
  EXPECT_THAT(simplified.Surfaces(), ElementsAre("\xE8\x90\xAC"));  // 萬

  // The empty token is made by overwriting "a" after the text was cut; it must stay empty and not
  // cause an error.
  Segments empty({"a"});
  empty.tokenizable()[0]->SetTokenText(0, "");
  ASSERT_TRUE((*tc2sc)->Tokenize(Chinese(), empty.tokenizable()).ok());
  EXPECT_THAT(empty.Surfaces(), ElementsAre(""));
}

TEST(PreprocC2CTest, ActiveLanguagesLimitTheConversion) {
  PreprocComponentFactory factory;
  absl::StatusOr<PreprocComponent*> japanese =
      factory.CreateComponent("PreprocC2C:direction=SC2TC:activate_languages=ja");
  ASSERT_TRUE(japanese.ok());
  // The same character becomes a different one in the test above. Here the filter holds only ja
  // and the request is zh, so it stays, with an OK status.
  Segments segments({"\xE4\xB8\x87"});
  ASSERT_TRUE((*japanese)->Tokenize(Chinese(), segments.tokenizable()).ok());
  EXPECT_THAT(segments.Surfaces(), ElementsAre("\xE4\xB8\x87"));
}

// The first case has a known direction in lower case, which shows that letter case matters.
TEST(PreprocC2CTest, RefusesBadOptions) {
  struct Case {
    const char* spec;
    const char* message;
  } cases[] = {
      {"PreprocC2C:direction=tc2sc", "\"direction\" must be either \"SC2TC\" or \"TC2SC\""},
      {"PreprocC2C", "Must specify \"direction\" in argument"},
      {"PreprocC2C:direction=TC2SC:activate_languages=xx1", "Unknown language 'xx1'"},
      {"PreprocC2C:direction=TC2SC:speed=1", "Unknown option \"speed\""},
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
