/*
 * Exercises the factory through real specification strings: lookup by each key, refusal of
 * clashes, counters, and the checks that stop the process. Each test builds its own factory, so
 * components and counters do not leak from one test to the next. A small registered component
 * stands in where the test needs a controllable Initialize or the inherited Postprocess.
 */
#include "nlp/postproc/postproc_component.h"

#include <string>
#include <vector>

#include "base/testing/status_matchers.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "nlp/preproc/internal/preproc_text.h"

namespace nlp {
namespace {

using ::lexora::testing::StatusIs;
using ::testing::HasSubstr;
namespace lang = i18n::languages;

// Takes its language from the short name ("en", "de", ...), counts its calls, and has no
// Postprocess of its own.
class TestUnimplementedPostprocessor : public PostprocComponent {
 public:
  absl::Status Initialize(const std::string& options) override {
    if (options == "fail") return absl::InvalidArgumentError("refused");
    // GetShortName works here only because the factory calls SetSpec before Initialize. Any short
    // name other than "de" yields ENGLISH, which the clash tests use to make two components
    // compete for one language.
    language_ = GetShortName() == "de" ? lang::GERMAN : lang::ENGLISH;
    IncrementCounter("initialized");
    return absl::OkStatus();
  }
};
REGISTER_NLP_COMPONENT(nlp::PostprocComponent, TestUnimplementedPostprocessor);

TEST(PostprocComponentFactoryTest, FindsComponentsBySpecShortNameAndLanguage) {
  PostprocComponentFactory factory;
  const std::string spec = "ArabicPostprocessor/ur:language=URDU";
  PostprocComponent* urdu = factory.CreateComponent(spec);
  ASSERT_NE(urdu, nullptr);
  EXPECT_EQ(urdu->GetShortName(), "ur");
  EXPECT_EQ(urdu->GetName(), "ArabicPostprocessor");
  EXPECT_EQ(urdu->Language(), lang::URDU);
  EXPECT_EQ(factory.GetComponent("ur"), urdu);
  EXPECT_EQ(factory.GetComponent(spec), urdu);
  EXPECT_EQ(factory.GetComponent(lang::URDU), urdu);
  EXPECT_EQ(factory.GetComponentOrDie(lang::URDU), urdu);
  // Asked again, by specification or short name, nothing new is made.
  EXPECT_EQ(factory.CreateComponent(spec), urdu);
  // The short name is not parsed as a specification: GetComponent resolves "ur" to the full string
  // first, so creation returns early.
  EXPECT_EQ(factory.CreateComponent("ur"), urdu);
  std::vector<const PostprocComponent*> all;
  factory.GetAllComponents(&all);
  EXPECT_THAT(all, ::testing::ElementsAre(urdu));
  EXPECT_EQ(factory.GetComponent(lang::GERMAN), nullptr);
  EXPECT_EQ(factory.GetComponent("de"), nullptr);
}

TEST(PostprocComponentFactoryTest, RefusesClashesAndKeepsTheFirstComponent) {
  PostprocComponentFactory factory;
  PostprocComponent* first = factory.CreateComponent("TestUnimplementedPostprocessor/en");
  ASSERT_NE(first, nullptr);
  // The same language under another short name, and the same short name for another
  // language.
  EXPECT_EQ(factory.CreateComponent("TestUnimplementedPostprocessor/en2"), nullptr);
  // GERMAN is still free here, so the refusal comes from the short name "en" alone. The lookup of
  // GERMAN below confirms that the refused component left no language entry.
  EXPECT_EQ(factory.CreateComponent("LatinPostprocessor/en:language=GERMAN"), nullptr);
  EXPECT_EQ(factory.GetComponent(lang::ENGLISH), first);
  EXPECT_EQ(factory.GetComponent(lang::GERMAN), nullptr);
  // Unknown classes, bad options and failed initialisations make nothing.
  EXPECT_EQ(factory.CreateComponent("NoSuchPostprocessor/x"), nullptr);
  EXPECT_EQ(factory.CreateComponent("LatinPostprocessor/fr:language=FRENCH:colour=red"),
            nullptr);
  EXPECT_EQ(factory.CreateComponent("LatinPostprocessor/fr:language=NOT_A_LANGUAGE"), nullptr);
  // Initialize refuses the option "fail" before registration is reached, so neither "de" nor
  // GERMAN becomes taken.
  EXPECT_EQ(factory.CreateComponent("TestUnimplementedPostprocessor/de:fail"), nullptr);
  std::vector<const PostprocComponent*> all;
  factory.GetAllComponents(&all);
  EXPECT_EQ(all.size(), 1u);

  // Registration is all or nothing.
  TestUnimplementedPostprocessor loose;
  // This object lives on the stack, so each registration below has to fail; a success would make
  // the factory delete it. The checks are met in turn: first the specification is taken, then only
  // the short name "en".
  loose.SetSpec(std::make_unique<ComponentWorkerSpec>("TestUnimplementedPostprocessor/en"));
  EXPECT_THAT(factory.RegisterComponent("TestUnimplementedPostprocessor/en", &loose),
              StatusIs(absl::StatusCode::kAlreadyExists));
  EXPECT_THAT(factory.RegisterComponent("Other/en", &loose),
              StatusIs(absl::StatusCode::kAlreadyExists, HasSubstr("and shortname: en")));
  loose.SetSpec(std::make_unique<ComponentWorkerSpec>("TestUnimplementedPostprocessor/xx"));
  // With the short name "xx", Initialize sets ENGLISH. Specification and short name are now both
  // free, which leaves the language as the only clash.
  ASSERT_TRUE(loose.Initialize("").ok());
  EXPECT_THAT(factory.RegisterComponent("Other/xx", &loose),
              StatusIs(absl::StatusCode::kAlreadyExists,
                       HasSubstr("Double insertion of component for language: ENGLISH")));
  EXPECT_EQ(factory.GetComponent("xx"), nullptr);
}

TEST(PostprocComponentFactoryTest, DefaultPostprocessIsUnimplementedAndCountersClear) {
  PostprocComponentFactory factory;
  PostprocComponent* component = factory.CreateComponent("TestUnimplementedPostprocessor/de");
  ASSERT_NE(component, nullptr);
  PreProcText pptext("a b");
  EXPECT_THAT(component->Postprocess(PostprocOptions(lang::GERMAN), &pptext),
              StatusIs(absl::StatusCode::kUnimplemented,
                       HasSubstr("You need to provide an implementation for component "
                                 "TestUnimplementedPostprocessor")));
  component->IncrementCounterBy("seen", 3);
  PostprocCounterMap counters;
  factory.ExtractAndClearCounters(&counters);
  // The "initialized" count comes from Initialize during creation, the 3 from the call above. The
  // second extraction finds nothing because the first one emptied the component's counters.
  EXPECT_EQ(counters, (PostprocCounterMap{{"initialized", 1}, {"seen", 3}}));
  counters.clear();
  factory.ExtractAndClearCounters(&counters);
  EXPECT_TRUE(counters.empty());
  // Destroys the component, so the pointer held by this test must not be used afterwards.
  factory.Clear();
  EXPECT_EQ(factory.GetComponent("de"), nullptr);
}

TEST(PostprocComponentFactoryDeathTest, MissingLanguageOrSpecStops) {
  PostprocComponentFactory factory;
  EXPECT_DEATH(factory.GetComponentOrDie(lang::GERMAN),
               "Unable to get component for language: GERMAN");
  TestUnimplementedPostprocessor bare;
  // No SetSpec was called on this object, so GetName hits its check instead of dereferencing a
  // null specification.
  EXPECT_DEATH(bare.GetName(), "spec_ != nullptr");
}

}  // namespace
}  // namespace nlp
