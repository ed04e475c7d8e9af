/*
 * Checks which component each language gets, that texts pass through it, and that a changed token
 * count gives an error whose log holds no text. The selector and the factory are process-wide, so
 * components made in one test are still there in the next. A small component that merges tokens
 * provokes the count error. It sits under a language value outside the table and has to be created
 * by its spec, because the selector makes components only for values inside the range.
 */
#include "nlp/postproc/postprocessor_selector.h"

#include <map>
#include <string>
#include <vector>

#include "base/testing/log_capture.h"
#include "base/testing/status_matchers.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "i18n/languages/internal/languages.h"
#include "nlp/postproc/postproc_component.h"

namespace nlp::legacy_postproc {
namespace {

using ::lexora::testing::StatusIs;
using i18n::languages::Language;
namespace lang = i18n::languages;

// Merges the first two tokens of the first unit into one, and reports success.
class TestMergingPostprocessor : public PostprocComponent {
 public:
  // The options are ignored, which suits a spec without any. language_ is the value by which the
  // factory later finds this component.
  absl::Status Initialize(const std::string&) override {
    language_ = lang::NUM_LANGUAGES;  // a value no language of the table uses
    return absl::OkStatus();
  }
  absl::Status Postprocess(const PostprocOptions&, PreProcText* pptext) const override {
    // Joining with an empty separator leaves no blank for Set to split at: "private words" becomes
    // the one token "privatewords", and the count falls from 2 to 1.
    const std::string merged = pptext->GetUnit(0)->GetString("");
    pptext->Set(merged);
    // Success is reported on purpose, so the error seen in the test can come only from the
    // selector's own count.
    return absl::OkStatus();
  }
};
REGISTER_NLP_COMPONENT(nlp::PostprocComponent, TestMergingPostprocessor);

TEST(PostProcessorSelectorTest, EveryLanguageHasItsComponent) {
  const PostProcessorSelector& selector = PostProcessorSelector::GetSingletonPostProcessorSelector();
  // A language's component is made for its first text.
  for (int value = 0; value < lang::NUM_LANGUAGES; ++value) {
    // This pass has to run before the loop below, which only looks components up and would find
    // null for a language that has had no text.
    PreProcText pptext;
    ASSERT_TRUE(selector.PostProcessString(static_cast<Language>(value), "a", "b", false, false,
                                           &pptext).ok());
  }
  PostprocComponentFactory* factory = PostprocComponentFactory::GetSingletonFactory();
  // Counts languages by component name. The expected numbers add up to 183 (5+3+5+1+1+1+163+4),
  // and an unexpected name would fail the comparison as well.
  std::map<std::string, int> per_component;
  for (int value = 0; value < lang::NUM_LANGUAGES; ++value) {
    const auto language = static_cast<Language>(value);
    SCOPED_TRACE(LanguageName(language));
    const PostprocComponent* component = factory->GetComponent(language);
    ASSERT_NE(component, nullptr);
    // The short name is the part of the spec between slash and colon, here the language code.
    EXPECT_EQ(component->GetShortName(), LanguageCode(language));
    ++per_component[component->GetName()];
  }
  // Eight of the nine components are chosen; 20 languages leave the Latin default.
  EXPECT_EQ(per_component, (std::map<std::string, int>{{"ArabicPostprocessor", 5},
                                                       {"ChinesePostprocessor", 3},
                                                       {"DandaPostprocessor", 5},
                                                       {"JapanesePostprocessor", 1},
                                                       {"KazakhPostprocessor", 1},
                                                       {"KoreanPostprocessor", 1},
                                                       {"LatinPostprocessor", 163},
                                                       {"ThaiPostprocessor", 4}}));
  // Hawaiian and Marathi are listed because they use the Latin component although Polynesian and
  // Danda ones exist.
  const std::pair<Language, const char*> kSpots[] = {
      {lang::KAZAKH, "KazakhPostprocessor"},  {lang::ENGLISH, "LatinPostprocessor"},
      {lang::GERMAN, "LatinPostprocessor"},   {lang::GEORGIAN, "LatinPostprocessor"},
      {lang::CHINESE_T, "ChinesePostprocessor"},
      {lang::CREOLES_AND_PIDGINS_OTHER, "ChinesePostprocessor"},
      {lang::HAWAIIAN, "LatinPostprocessor"}, {lang::MARATHI, "LatinPostprocessor"},
  };
  for (const auto& [language, name] : kSpots) {
    EXPECT_EQ(factory->GetComponent(language)->GetName(), name) << LanguageName(language);
  }
  EXPECT_EQ(PostProcessorSelector::ComponentSpecForLanguage(lang::URDU),
            "ArabicPostprocessor/ur:language=URDU");
  // The name in the spec is what LanguageName returns, "ChineseT", not the spelling of the
  // enumerator.
  EXPECT_EQ(PostProcessorSelector::ComponentSpecForLanguage(lang::CHINESE_T),
            "ChinesePostprocessor/zh-TW:language=ChineseT");
  // The short name and the full spec must lead to the same object, so the pointers are compared.
  EXPECT_EQ(factory->GetComponent("ur"),
            factory->GetComponent("ArabicPostprocessor/ur:language=URDU"));
  std::vector<const PostprocComponent*> all;
  factory->GetAllComponents(&all);
  // A lower bound, since the factory may also hold the merging component, depending on the order
  // of the tests.
  EXPECT_GE(all.size(), 183u);
}

TEST(PostProcessorSelectorTest, PostProcessesThroughTheLanguagesComponent) {
  const PostProcessorSelector& selector = PostProcessorSelector::GetSingletonPostProcessorSelector();
  PreProcText pptext;
  // The tab makes two units, and each starts with a capital because the source does. The full stop
  // joins the word before it.
  ASSERT_TRUE(selector.PostProcessString(lang::ENGLISH, "the house .\tyes", "Das Haus.", false,
                                         false, &pptext).ok());
  EXPECT_EQ(pptext.GetRawString(" ", "\n"), "The house.\nYes");
  // The same object is used again: PostProcessString replaces its former content.
  ASSERT_TRUE(selector.PostProcessString(lang::CHINESE, "我 有 iPhone .", "I", false, false,
                                         &pptext).ok());
  EXPECT_EQ(pptext.GetRawString(" ", "\n"), "我有iPhone。");
  EXPECT_THAT(selector.PostProcessString(lang::ENGLISH, "a", "b", false, false, nullptr),
              StatusIs(absl::StatusCode::kInvalidArgument, "pptext is null"));
  EXPECT_THAT(selector.PostProcess(lang::ENGLISH, "b", false, false, nullptr),
              StatusIs(absl::StatusCode::kInvalidArgument, "pptext is null"));
  // An empty text is one unit without tokens for every post-processor.
  for (int value = 0; value < lang::NUM_LANGUAGES; ++value) {
    SCOPED_TRACE(value);
    ASSERT_TRUE(selector.PostProcessString(static_cast<Language>(value), "", "Source", false,
                                           false, &pptext).ok());
    // Zero tokens before and after also pass the selector's count check.
    EXPECT_EQ(pptext.NTokens(), 0);
    EXPECT_EQ(pptext.GetRawString(" ", "\n"), "");
  }
}

TEST(PostProcessorSelectorTest, AChangedTokenCountIsAnErrorWhoseReportHoldsNoText) {
  const PostProcessorSelector& selector = PostProcessorSelector::GetSingletonPostProcessorSelector();
  ASSERT_NE(PostprocComponentFactory::GetSingletonFactory()->CreateComponent(
                "TestMergingPostprocessor/merge_test"),
            nullptr);
  PreProcText pptext;
  EXPECT_THAT(selector.PostProcessString(lang::NUM_LANGUAGES, "private words", "secret source",
                                         false, false, &pptext),
              StatusIs(absl::StatusCode::kInternal,
                       "Postprocessing changed the number of tokens."));
  // At level 1 the selector logs the token lengths too. Without it the checks below would see the
  // error report alone.
  lexora::SetVLogLevel("postprocessor_selector", 1);
  lexora::testing::ScopedLogCapture capture;
  EXPECT_FALSE(selector.PostProcessString(lang::NUM_LANGUAGES, "private words", "secret source",
                                          false, false, &pptext).ok());
  lexora::SetVLogLevel("postprocessor_selector", 0);
  const std::vector<std::string> messages = capture.messages();
  ASSERT_FALSE(messages.empty());
  // The first message is the error report, as the selector writes it ahead of the verbose one.
  EXPECT_THAT(messages[0], ::testing::HasSubstr("Postprocessing changed the number of tokens"));
  EXPECT_THAT(messages[0], ::testing::HasSubstr("Number of tokens in raw sentence: 2"));
  // "private" stands in the target and "secret" in the source, so a leak of either text is noticed
  // in any captured message.
  for (const std::string& message : messages) {
    EXPECT_THAT(message, ::testing::Not(::testing::HasSubstr("private")));
    EXPECT_THAT(message, ::testing::Not(::testing::HasSubstr("secret")));
  }
}

}  // namespace
}  // namespace nlp::legacy_postproc
