/*
 * Exercises the processor through its public methods, with small specifications built in place by
 * MakeConfig and PeriodSpec and turned into processors by Make. The tests follow a sentence's way:
 * choosing a configuration by language pair, running the to-do list, passing the period flag on,
 * and undoing the added period after translation. Failures are covered as well: a specification
 * that cannot be built fails in Create, while an unknown step name comes to light only in
 * Preprocess.
 */
#include "translating/offline/prepostprocessor/pre_post_processor.h"

#include <string>
#include <vector>

#include "base/strings.h"
#include "base/testing/status_matchers.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "translating/offline/prepostprocessor/testing.h"

namespace translating::offline::prepostprocessor {
namespace {

using ::lexora::testing::IsOk;
using ::lexora::testing::IsOkAndHolds;
using ::lexora::testing::StatusIs;
using ::testing::HasSubstr;
using ::testing::Not;

// Two empty language codes make this the default configuration. The to-do names must match the
// part after the slash in a component, as "add_period" does in PeriodSpec.
PrePostProcessorSpec::Config MakeConfig(const std::string& source, const std::string& target,
                                        const std::vector<std::string>& todos) {
  PrePostProcessorSpec::Config config;
  config.set_source_language(source);
  config.set_target_language(target);
  for (const std::string& todo : todos) config.add_preproc_source_todos(todo);
  return config;
}

// Adds a period to short sentences, only when translating (never in training).
PrePostProcessorSpec PeriodSpec() {
  PrePostProcessorSpec spec;
  spec.add_preproc_components("PreprocAddPeriod/add_period:skip_in_training=true");
  return spec;
}

// A failed Create is recorded as a test failure and gives null, so callers assert on the pointer
// before using it.
std::unique_ptr<PrePostProcessor> Make(const PrePostProcessorSpec& spec, bool use_spm = false) {
  auto processor = PrePostProcessor::Create(spec, use_spm);
  EXPECT_THAT(processor, IsOk());
  return processor.ok() ? *std::move(processor) : nullptr;
}

TEST(PrePostProcessorTest, LabelsAndConfigurationChoice) {
  EXPECT_EQ(ConfigLabel("", ""), "default");
  EXPECT_EQ(ConfigLabel("EN", "de"), "en.de");

  PrePostProcessorSpec spec = PeriodSpec();
  *spec.add_configs() = MakeConfig("en", "de", {"add_period"});
  *spec.add_configs() = MakeConfig("", "", {});
  auto processor = Make(spec);
  ASSERT_NE(processor, nullptr);
  // Compares addresses: both spellings must reach the very same entry, not just equal ones.
  EXPECT_EQ(processor->GetConfigForLangPair("en", "de"),
            processor->GetConfigForLangPair("EN", "DE"));
  ASSERT_NE(processor->GetConfigForLangPair("en", "de"), nullptr);
  // The number of steps tells the two configurations apart: one for en to de, none for the
  // default.
  EXPECT_EQ(processor->GetConfigForLangPair("en", "de")->preproc_source_todos_size(), 1);
  // fr->de has no configuration of its own: the default one.
  ASSERT_NE(processor->GetConfigForLangPair("fr", "de"), nullptr);
  EXPECT_EQ(processor->GetConfigForLangPair("fr", "de")->preproc_source_todos_size(), 0);

  // Takes away the default configuration, which was added last. The processor holds its own copy
  // of the specification, so it has to be built again to see the change.
  spec.mutable_configs()->RemoveLast();
  processor = Make(spec);
  ASSERT_NE(processor, nullptr);
  EXPECT_EQ(processor->GetConfigForLangPair("fr", "de"), nullptr);
  // Without any configuration the text passes through whole and untouched.
  auto outputs = processor->Preprocess("fr", "de", "  Bonjour\tle monde ");
  ASSERT_THAT(outputs, IsOk());
  // In a configured pair a tab starts a new segment, as a test below shows. Here one output with
  // the tab and outer spaces intact proves that no step ran.
  ASSERT_EQ(outputs->size(), 1u);
  EXPECT_FALSE((*outputs)[0].has_period_trick);
  EXPECT_EQ((*outputs)[0].raw_text, "  Bonjour\tle monde ");
  EXPECT_EQ((*outputs)[0].surface_text, "  Bonjour\tle monde ");
}

TEST(PrePostProcessorTest, DuplicateLabelsAndBrokenComponentsRefuseThePackage) {
  PrePostProcessorSpec spec = PeriodSpec();
  *spec.add_configs() = MakeConfig("en", "de", {});
  *spec.add_configs() = MakeConfig("EN", "de", {});
  EXPECT_THAT(PrePostProcessor::Create(spec, false),
              StatusIs(absl::StatusCode::kInvalidArgument, "Dupilcate config for label: en.de"));

  // The clashing configurations go first, so that the unknown component is the one reason left for
  // Create to fail.
  spec.clear_configs();
  spec.add_preproc_components("PreprocNoSuchComponent/x");
  EXPECT_THAT(PrePostProcessor::Create(spec, false), Not(IsOk()));
}

TEST(PrePostProcessorTest, PreprocessingRunsTheTodoListInInferenceMode) {
  PrePostProcessorSpec spec = PeriodSpec();
  *spec.add_configs() = MakeConfig("de", "en", {"add_period"});
  auto processor = Make(spec);
  ASSERT_NE(processor, nullptr);

  // The period component runs only because the call is an inference call.
  auto outputs = processor->Preprocess("de", "en", "Guten Tag");
  ASSERT_THAT(outputs, IsOk());
  ASSERT_EQ(outputs->size(), 1u);
  EXPECT_TRUE((*outputs)[0].has_period_trick);
  // The added period shows up in the surface text alone, as a token of its own; the raw text stays
  // as typed.
  EXPECT_EQ((*outputs)[0].raw_text, "Guten Tag");
  EXPECT_EQ((*outputs)[0].surface_text, "Guten Tag .");

  // Two segments; the user's own period is no trick.
  outputs = processor->Preprocess("de", "en", "Guten Tag.\tHallo Welt");
  ASSERT_THAT(outputs, IsOk());
  ASSERT_EQ(outputs->size(), 2u);
  EXPECT_FALSE((*outputs)[0].has_period_trick);
  EXPECT_TRUE((*outputs)[1].has_period_trick);
  EXPECT_EQ((*outputs)[1].surface_text, "Hallo Welt .");

  // Pins just that empty input is no error; how many outputs it gives is left open.
  EXPECT_THAT(processor->Preprocess("de", "en", ""), IsOk());
}

TEST(PrePostProcessorTest, ASubSentenceSplitterFirstInTheTodoListGivesSubSentences) {
  // The form in which the translator configures a pair: a splitter that counts word pieces
  // with a tokenizer of its own, first in the pair's to-do list.
  const std::string base32 = lexora::Base32Encode(testing::WordPieceModelBytes());
  PrePostProcessorSpec spec = PeriodSpec();
  // The size after #BINDATA# counts base32 characters, not model bytes, and must equal the length
  // of what follows the colon. The tokenizer's description is nested in quotes inside the
  // splitter's, whose own to-do list then calls the tokenizer by name.
  spec.add_preproc_components(
      "PreprocSubSentenceSplitter/subsplit_de_en:epp_components=\""
      "PreprocWordPieceModelMobile/subsentence_splitter_tokenizer:mode=annotate:"
      "model_pb_base32_str=#BINDATA#" +
      std::to_string(base32.size()) + ":" + base32 +
      "\":max_length=3:split_hierarchically=true:todo=\":subsentence_splitter_tokenizer\"");
  *spec.add_configs() = MakeConfig("de", "en", {"subsplit_de_en", "add_period"});
  auto processor = Make(spec);
  ASSERT_NE(processor, nullptr);

  // "haus" is one piece, "hello" two: at most three pieces per sub-sentence.
  auto outputs = processor->Preprocess("de", "en", "haus hello haus haus haus");
  ASSERT_THAT(outputs, IsOk());
  std::vector<std::string> raw;
  for (const PreProcessorOutput& output : *outputs) raw.push_back(output.raw_text);
  // "haus hello" makes 1 + 2 = 3 pieces, and another "haus" would make 4, so the cut falls there;
  // the remaining three words make 3 again. The space at the cut stays with the second part, so
  // the raw texts joined together give back the input.
  EXPECT_THAT(raw, ::testing::ElementsAre("haus hello", " haus haus haus"));
}

TEST(PrePostProcessorTest, AFailedPreprocessingIsAStatusWithoutTheText) {
  PrePostProcessorSpec spec = PeriodSpec();
  *spec.add_configs() = MakeConfig("de", "en", {"no_such_step"});
  // Create succeeds here because it does not compare to-do names with the components.
  auto processor = Make(spec);
  ASSERT_NE(processor, nullptr);
  // A configuration naming a step the package lacks: the request fails, the process lives.
  auto outputs = processor->Preprocess("de", "en", "geheimer Text");
  EXPECT_THAT(outputs, StatusIs(absl::StatusCode::kAborted, HasSubstr("no_such_step")));
  // "geheim" begins the source text, so finding it in the message would mean that user text had
  // leaked into the status.
  EXPECT_THAT(outputs.status().message(), Not(HasSubstr("geheim")));
}

TEST(PrePostProcessorTest, SentenceEndSymbols) {
  // Each symbol is asked about twice, once for "de" to reach the general set and once for "hy" to
  // reach the Armenian one. The last rows show that matching is exact: a lone U+1361, an empty
  // string and a doubled period all fail.
  struct Case {
    const char* symbol;
    bool general;
    bool armenian;
  } cases[] = {
      {".", true, true},        {":", false, true},      {"\u0589", false, true},
      {"\u3002", true, true},   {"\u06D4", true, false}, {"\u0964", true, false},
      {"\u0F0D", true, false},  {"\u104B", true, false}, {"\u1361\u1361", true, false},
      {"\u1361", false, false}, {"\u1362", true, false}, {"\u17D4", true, false},
      {"!", false, false},      {"", false, false},      {"..", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.symbol);
    EXPECT_EQ(IsSentenceEndSymbol(c.symbol, "de"), c.general);
    EXPECT_EQ(IsSentenceEndSymbol(c.symbol, "hy"), c.armenian);
  }
}

TEST(PrePostProcessorTest, ThePeriodTrickIsUndoneForTheTargetsSentenceEnds) {
  // An empty specification is enough, as Postprocess reads no configuration. With use_spm set it
  // returns right after the period step, so the results show that step alone.
  auto processor = Make(PrePostProcessorSpec(), /*use_spm=*/true);
  ASSERT_NE(processor, nullptr);
  // In the third row the period goes first and then the ideographic space and the blanks at both
  // ends. A colon ends a sentence for "hy" but not for "de", and U+06D4 the other way round, so
  // those rows differ by target. A lone period leaves an empty text.
  struct Case {
    const char* target;
    const char* text;
    bool trick;
    const char* expected;
  } cases[] = {
      {"de", "Guten Tag .", true, "Guten Tag"},
      {"de", "Guten Tag.", true, "Guten Tag"},
      {"de", "  Guten Tag \u3000.", true, "Guten Tag"},
      {"de", "Guten Tag .", false, "Guten Tag ."},
      {"de", "Guten Tag !", true, "Guten Tag !"},
      {"de", "Guten Tag:", true, "Guten Tag:"},
      {"hy", "\u0532\u0561\u0580\u0587:", true, "\u0532\u0561\u0580\u0587"},
      {"hy", "\u0532\u0561\u0580\u0587\u0589", true, "\u0532\u0561\u0580\u0587"},
      {"hy", "\u0532\u0561\u0580\u0587\u06D4", true, "\u0532\u0561\u0580\u0587\u06D4"},
      // Only the last single character is compared: "፡፡" as a whole never matches.
      {"am", "\u1230\u120b\u121d\u1361\u1361", true, "\u1230\u120b\u121d\u1361\u1361"},
      {"am", "\u1230\u120b\u121d\u1362", true, "\u1230\u120b\u121d"},
      {"zh", "\u4f60\u597d\u3002", true, "\u4f60\u597d"},
      {"de", ".", true, ""},
      {"de", "", true, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.target) + " " + c.text);
    EXPECT_THAT(processor->Postprocess("en", c.target, "source", c.text, c.trick),
                IsOkAndHolds(std::string(c.expected)));
  }
}

TEST(PrePostProcessorTest, TheTargetPostProcessorRunsOffTheSentencePieceRoad) {
  // Two processors that differ in use_spm alone get the same text, so a difference in the results
  // comes from the post-processor.
  auto wpm_road = Make(PrePostProcessorSpec(), /*use_spm=*/false);
  auto spm_road = Make(PrePostProcessorSpec(), /*use_spm=*/true);
  ASSERT_NE(wpm_road, nullptr);
  ASSERT_NE(spm_road, nullptr);
  EXPECT_THAT(wpm_road->Postprocess("de", "en", "Das Haus.", "the house .", false),
              IsOkAndHolds(std::string("The house.")));
  // The period is removed before the post-processor runs: "the house ." becomes "the house" and
  // then "The house". In the call above the flag is false, so the period stays and is joined to
  // the word.
  EXPECT_THAT(wpm_road->Postprocess("de", "en", "Das Haus", "the house .", true),
              IsOkAndHolds(std::string("The house")));
  EXPECT_THAT(spm_road->Postprocess("de", "en", "Das Haus.", "the house .", false),
              IsOkAndHolds(std::string("the house .")));
  // An unknown target language: nothing is done, not even the period trick.
  EXPECT_THAT(wpm_road->Postprocess("de", "und", "Das Haus", "the house .", true),
              IsOkAndHolds(std::string("the house .")));
  // Empty text returns at once, even with the period flag set.
  EXPECT_THAT(wpm_road->Postprocess("de", "en", "Das Haus", "", true), IsOkAndHolds(std::string()));
}

}  // namespace
}  // namespace translating::offline::prepostprocessor
