/*
 * Checks rule loading, one-time registration and the wrapping of ICU transforms, using small rule
 * files written to temporary directories. ICU's registry and the state inside Init outlive a
 * single test, so the loader tests register identifiers of their own beginning with "Test-", and
 * the Init test depends on no earlier successful Init in the process. Successful transforms are
 * checked by running a short string through them.
 */
#include "i18n/translit/icu_transliteration.h"

#include <string>

#include "absl/flags/flag.h"
#include "base/testing/log_capture.h"
#include "base/testing/status_matchers.h"
#include "base/testing/temp_dir.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "i18n/translit/embedded_rules.h"
#include "i18n/translit/icu_translit_rule_loader.h"
#include "unicode/translit.h"

namespace i18n_translit {
namespace {

using ::lexora::testing::IsOk;
using ::lexora::testing::StatusIs;
using ::testing::AllOf;
using ::testing::Contains;
using ::testing::HasSubstr;

// Must cover the identifiers Init loads: one without a file written from this list would make the
// second Init call below fail.
constexpr const char* kInitIds[] = {
    "Belarusian-Latin",  "PolyphoneHan-Latin", "PreprocessHan",       "PostprocessHan",
    "Hanja-Hangul",      "VietnameseUnaccent", "Han-JyutpingBase",    "Italian-Katakana",
    "Arabic_Latin_UNGEGN", "Russian-Latin_BGNplorvfix", "Khmer-Latin_brintel", "Lao-Latin",
    "Kyrgyz-Latin",      "Kazakh-Latin",       "Uzbek-Latin",         "Mongolian-Latin",
    "Tajik-Latin",       "Sinhalese-Latin",    "Malayalam-Latin_additional", "Tibetan-Latin",
    "Tifinagh-Latin",    "PostprocessArabic",  "PreprocessArabic",    "PostprocessHindi",
    "PreprocessHindi",   "Persian-Latin",      "Uyghur-UyghurPhonemic",
};

// A failed creation is recorded as a non-fatal failure and yields an empty string, so the caller
// carries on to its own comparison.
std::string RunChain(std::string_view id, std::string_view text) {
  auto t = CreateICUInstance(id);
  EXPECT_THAT(t.status(), IsOk());
  return t.ok() ? (*t)->Transliterate(text) : "";
}

TEST(ICUTranslitRuleLoaderTest, RegistersRulesWithoutCommentLinesOnce) {
  lexora::testing::TempDir dir;
  // The comment line would break the rules if it reached ICU.
  const std::string path = dir.WriteFile("rules.txt", "# a -> z is wrong\n\na > b;\n\nc > d;\n");
  LX_ASSERT_OK(ICUTranslitRuleLoader::LoadRules("Test-LoaderAB", path, FORWARD));
  // a becomes b, c becomes d, and x passes through because no rule matches it.
  EXPECT_EQ(RunChain("Test-LoaderAB", "acx"), "bdx");

  lexora::testing::ScopedLogCapture log;
  // This path was not written, so success shows that a known identifier is accepted without
  // needing its file.
  LX_EXPECT_OK(ICUTranslitRuleLoader::LoadRules("Test-LoaderAB", dir.Path("gone.txt"), FORWARD));
  EXPECT_THAT(log.messages(), Contains("ID Test-LoaderAB has already been registered!"));
}

TEST(ICUTranslitRuleLoaderTest, ReverseDirectionCompilesTheRulesBackwards) {
  lexora::testing::TempDir dir;
  const std::string path = dir.WriteFile("rules.txt", "a <> b;\n");
  LX_ASSERT_OK(ICUTranslitRuleLoader::LoadRules("Test-LoaderReverse", path, REVERSE));
  // Read in reverse, the rule turns b into a and leaves a alone; forward it would give "bb".
  EXPECT_EQ(RunChain("Test-LoaderReverse", "ab"), "aa");
}

TEST(ICUTranslitRuleLoaderTest, BadFilesAndDirectionsAreErrorsNamingIdAndFile) {
  lexora::testing::TempDir dir;
  // The first rule is valid; the second fails because it uses a variable that is not defined.
  const std::string broken = dir.WriteFile("broken.txt", "a > b;\n$undefined > c;\n");
  const std::string good = dir.WriteFile("good.txt", "a > b;\n");
  struct Case {
    const char* name;
    std::string id;
    std::string path;
    TransDirection direction;
    absl::StatusCode code;
  } cases[] = {
      {"missing file", "Test-Missing", dir.Path("missing.txt"), FORWARD,
       absl::StatusCode::kNotFound},
      {"directory", "Test-Directory", dir.path(), FORWARD, absl::StatusCode::kUnknown},
      {"syntax error", "Test-Broken", broken, FORWARD, absl::StatusCode::kInvalidArgument},
      {"bad direction", "Test-Direction", good, static_cast<TransDirection>(3),
       absl::StatusCode::kInvalidArgument},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const absl::Status status = ICUTranslitRuleLoader::LoadRules(c.id, c.path, c.direction);
    EXPECT_FALSE(status.ok());
    // kUnknown in the table marks an error whose code is not pinned, as in the directory case.
    if (c.code != absl::StatusCode::kUnknown) {
      EXPECT_EQ(status.code(), c.code);
    }
    EXPECT_THAT(status.message(), AllOf(HasSubstr(c.id), HasSubstr(c.path)));
    // A failed load must leave the identifier unregistered, so creating it fails too.
    EXPECT_FALSE(CreateICUInstance(c.id).ok());
  }
}

TEST(ICUTransliterationTest, InitFailsOnAMissingRuleFileThenRegistersEveryIdOnce) {
  lexora::testing::TempDir dir;
  absl::SetFlag(&FLAGS_translit_rules_dir, dir.path());
  const absl::Status missing = ICUTransliteration::Init();
  // Belarusian-Latin comes first in Init's list, so the empty directory fails on it.
  EXPECT_THAT(missing, StatusIs(absl::StatusCode::kNotFound));
  EXPECT_THAT(missing.message(),
              AllOf(HasSubstr("Belarusian-Latin"), HasSubstr(dir.Path("Belarusian-Latin.txt"))));
  EXPECT_FALSE(CreateICUInstance("PreprocessHindi; Any-Latin; PostprocessHindi").ok());

  // ::Null passes text through unchanged, so the chain below leaves "abc" as it is.
  for (const char* id : kInitIds) dir.WriteFile(std::string(id) + ".txt", "# test\n::Null;\n");
  LX_ASSERT_OK(ICUTransliteration::Init());
  EXPECT_EQ(RunChain("PreprocessHindi; Any-Latin; PostprocessHindi", "abc"), "abc");
  // Once done, the directory is not read again.
  absl::SetFlag(&FLAGS_translit_rules_dir, dir.Path("nowhere"));
  LX_EXPECT_OK(ICUTransliteration::Init());
}

TEST(ICUTransliterationTest, CompilesRuleTextAndReportsParseErrors) {
  absl::Status status;
  ICUTransliteration ok("x > y;", &status);
  LX_ASSERT_OK(status);
  EXPECT_EQ(ok.Transliterate("xax"), "yay");

  // `status` is still OK from the first compile, so this parse error gets written to it.
  ICUTransliteration bad("x > ;; ]]", &status);
  EXPECT_FALSE(bad.ok());
  EXPECT_THAT(status, StatusIs(absl::StatusCode::kInvalidArgument, HasSubstr("Error parsing rule")));

  // The constructor must not overwrite an error the caller already holds.
  absl::Status earlier = absl::DataLossError("first");
  ICUTransliteration keeps("]]", &earlier);
  EXPECT_EQ(earlier.message(), "first");
}

TEST(ICUTransliterationTest, CreateICUInstanceNamesTheChainOnFailure) {
  const auto created = CreateICUInstance("No-Such-Transform; Any-Latin");
  EXPECT_THAT(created.status(), StatusIs(absl::StatusCode::kInvalidArgument,
                                         HasSubstr("Creating transliterator No-Such-Transform")));
}

}  // namespace
}  // namespace i18n_translit
