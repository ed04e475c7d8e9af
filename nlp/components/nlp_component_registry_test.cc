/*
 * Exercises the component registry from registration to creation: a group name and a component
 * name joined by "::" form a key, and each key leads to a creator function. Some tests read the
 * dummy components of test_components; others register small creators under "test::" groups.
 * Nothing here removes an entry, so what one test registers stays visible to later tests in the
 * same process, and each registering test keeps to group names of its own. The last test compares
 * the registered keys with a fixed list of component names.
 */
#include "nlp/components/nlp_component_registry.h"

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "absl/strings/match.h"
#include "base/testing/log_capture.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "nlp/components/test_components.h"

namespace nlp::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Takes ownership of `component` and frees it on return; the description is a string of its own,
// so it outlives the object. A failed lookup and a component that is not a DummyBase both give "",
// since dynamic_cast of a null pointer is null too.
std::string Describe(RegistrableNLPComponent* component) {
  std::unique_ptr<RegistrableNLPComponent> owned(component);
  auto* dummy = dynamic_cast<DummyBase*>(owned.get());
  return dummy == nullptr ? "" : dummy->Describe();
}

// Keeps only error lines, in the order they were logged, so that information or warning lines
// cannot upset the exact matches and counts of the tests.
std::vector<std::string> Errors(const lexora::testing::ScopedLogCapture& logs) {
  std::vector<std::string> errors;
  for (const auto& line : logs.lines()) {
    if (line.severity == lexora::LogSeverity::kError) errors.push_back(line.message);
  }
  return errors;
}

// A component whose description is chosen at creation. Two creators registered under one key can
// thus be told apart by what their objects describe, which a class with a fixed description could
// not show.
class TestComponent : public DummyBase {
 public:
  explicit TestComponent(std::string name) : name_(std::move(name)) {}
  std::string Describe() const override { return name_; }

 private:
  std::string name_;
};

// The untyped registrar takes the group as a string, the typed one finds it through the base
// class; both return full keys, group included. ElementsAre demands exactly these keys in this
// order, so linking a library that registers, say, another preprocessor into this test makes it
// fail.
TEST(NLPComponentRegistryTest, ListsFullKeysOfOneGroupInAscendingOrder) {
  EXPECT_THAT(NLPComponentRegistrarImpl::ListComponents("nlp::PreprocComponent"),
              ElementsAre("nlp::PreprocComponent::DummyPreprocAlpha",
                          "nlp::PreprocComponent::DummyPreprocZeta"));
  EXPECT_THAT(NLPComponentRegistrar<DummyPostprocBase>::ListComponents(),
              ElementsAre("nlp::PostprocComponent::DummyPostprocessor"));
  EXPECT_THAT(NLPComponentRegistrar<DummyUniversalPreprocBase>::ListComponents(),
              ElementsAre("nlp::universal_preprocessor::UniversalPreprocComponent::"
                          "DummyUniversalPreprocStep"));
  EXPECT_THAT(NLPComponentRegistrar<DummyWordReorderingBase>::ListComponents(),
              ElementsAre("WordReordering::DummyReordering"));
  EXPECT_THAT(NLPComponentRegistrar<DummyClientBase>::ListComponents(),
              ElementsAre("nlp::ComponentClient::DummyClient"));
  // The separator is part of the prefix: "nlp::Preproc" is not a group of these keys.
  EXPECT_THAT(NLPComponentRegistrarImpl::ListComponents("nlp::Preproc"), IsEmpty());
}

TEST(NLPComponentRegistryTest, CreatesByExactNameOnly) {
  EXPECT_EQ(Describe(NLPComponentRegistrarImpl::TryCreateByName("nlp::PreprocComponent",
                                                                "DummyPreprocAlpha")),
            "DummyPreprocAlpha");
  // The typed registrar hands back a DummyPostprocBase pointer, so no cast is needed; the caller
  // owns the object.
  std::unique_ptr<DummyPostprocBase> typed(
      NLPComponentRegistrar<DummyPostprocBase>::TryCreateByName("DummyPostprocessor"));
  ASSERT_NE(typed, nullptr);
  EXPECT_EQ(typed->Describe(), "DummyPostprocessor");

  EXPECT_TRUE(NLPComponentRegistrarImpl::IsValidName("WordReordering", "DummyReordering"));
  // Near misses of a registered name: other case, a trailing blank, nothing at all, and a mere
  // beginning of the name. Creation and validity check must agree on each.
  for (const char* name : {"dummypreprocalpha", "DummyPreprocAlpha ", "", "Dummy"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(NLPComponentRegistrarImpl::TryCreateByName("nlp::PreprocComponent", name),
              nullptr);
    EXPECT_FALSE(NLPComponentRegistrarImpl::IsValidName("nlp::PreprocComponent", name));
  }
  // A name of another group is not found.
  EXPECT_EQ(NLPComponentRegistrar<DummyPreprocBase>::TryCreateByName("DummyPostprocessor"),
            nullptr);
}

// A repeated key is not refused: the second call still returns true. It logs one error, replaces
// the creator and leaves a single key in the listing.
TEST(NLPComponentRegistryTest, DuplicateKeyLogsAnErrorAndTheLaterCreatorWins) {
  lexora::testing::ScopedLogCapture logs;
  ASSERT_TRUE(NLPComponentRegistrarImpl::RegisterComponent(
      "test::Duplicates", "Twice",
      []() -> RegistrableNLPComponent* { return new TestComponent("first"); }));
  // The capture starts before the first registration, so this shows that a new key is registered
  // without an error, and that the error below comes from the repetition.
  EXPECT_THAT(Errors(logs), IsEmpty());
  ASSERT_TRUE(NLPComponentRegistrarImpl::RegisterComponent(
      "test::Duplicates", "Twice",
      []() -> RegistrableNLPComponent* { return new TestComponent("second"); }));
  EXPECT_THAT(Errors(logs),
              ElementsAre("Duplicate NLPComponent 'Twice' with group name 'test::Duplicates'."));
  EXPECT_EQ(Describe(NLPComponentRegistrarImpl::TryCreateByName("test::Duplicates", "Twice")),
            "second");
  EXPECT_THAT(NLPComponentRegistrarImpl::ListComponents("test::Duplicates"),
              ElementsAre("test::Duplicates::Twice"));
}

TEST(NLPComponentRegistryTest, NameWithGroupSeparatorIsRefused) {
  // Unrefused, "a" + "b::c" would take the key of group "a::b", name "c".
  ASSERT_TRUE(NLPComponentRegistrarImpl::RegisterComponent(
      "test::a::b", "c", []() -> RegistrableNLPComponent* { return new TestComponent("c"); }));
  // Starts after the accepted registration, so the count of two below belongs to the two refused
  // calls alone.
  lexora::testing::ScopedLogCapture logs;
  EXPECT_FALSE(NLPComponentRegistrarImpl::RegisterComponent(
      "test::a", "b::c", []() -> RegistrableNLPComponent* { return new TestComponent("bc"); }));
  // A null name is refused in the same way as one with a separator: false is returned and an error
  // logged.
  EXPECT_FALSE(NLPComponentRegistrarImpl::RegisterComponent(
      "test::a", nullptr, []() -> RegistrableNLPComponent* { return new TestComponent(""); }));
  EXPECT_EQ(Errors(logs).size(), 2u);
  // The earlier entry must still describe itself as "c"; "bc" would mean that the refused call had
  // replaced its creator.
  EXPECT_EQ(Describe(NLPComponentRegistrarImpl::TryCreateByName("test::a::b", "c")), "c");
  EXPECT_EQ(NLPComponentRegistrarImpl::TryCreateByName("test::a", "b::c"), nullptr);
  EXPECT_FALSE(NLPComponentRegistrarImpl::IsValidName("test::a", "b::c"));
}

// Unlike TryCreateByName, which returns null, CreateByName ends the process, so the call runs in a
// child process. The expected text is a pattern matched against the child's error output; it names
// the full keys of the group in ascending order, separated by commas.
TEST(NLPComponentRegistryDeathTest, CreateByNameOfAnUnknownKeyStopsTheProgram) {
  EXPECT_DEATH(NLPComponentRegistrarImpl::CreateByName("nlp::PreprocComponent", "Missing"),
               "Failed to create nlp::PreprocComponent of type Missing; registered "
               "nlp::PreprocComponent members are: nlp::PreprocComponent::DummyPreprocAlpha, "
               "nlp::PreprocComponent::DummyPreprocZeta");
}

// The components the system registers. The test grows with the component libraries it
// links: every key in the five groups must be one of these (dummies aside), and every key
// of `kLinked` must be registered.
TEST(RegisteredComponentsTest, EveryRegisteredKeyIsAKnownComponent) {
  const std::set<std::string> known = {
      "nlp::PreprocComponent::PreprocAddPeriod",
      "nlp::PreprocComponent::PreprocAddTrgLangToken",
      "nlp::PreprocComponent::PreprocB2A",
      "nlp::PreprocComponent::PreprocC2C",
      "nlp::PreprocComponent::PreprocDecompounder",
      "nlp::PreprocComponent::PreprocLowercaser",
      "nlp::PreprocComponent::PreprocSentencePieceModel",
      "nlp::PreprocComponent::PreprocSubSentenceSplitter",
      "nlp::PreprocComponent::PreprocUniversalPreprocessing",
      "nlp::PreprocComponent::PreprocUpp2",
      "nlp::PreprocComponent::PreprocWordPieceModelMobile",
      "nlp::PreprocComponent::PreprocWordReorderer",
      "nlp::universal_preprocessor::UniversalPreprocComponent::UniversalPreprocAmpersand",
      "nlp::universal_preprocessor::UniversalPreprocComponent::UniversalPreprocContractions",
      "nlp::universal_preprocessor::UniversalPreprocComponent::UniversalPreprocDates",
      "nlp::universal_preprocessor::UniversalPreprocComponent::UniversalPreprocEmoticons",
      "nlp::universal_preprocessor::UniversalPreprocComponent::UniversalPreprocFinalPunct",
      "nlp::universal_preprocessor::UniversalPreprocComponent::UniversalPreprocIdentity",
      "nlp::universal_preprocessor::UniversalPreprocComponent::UniversalPreprocLeftOpenings",
      "nlp::universal_preprocessor::UniversalPreprocComponent::UniversalPreprocLongText",
      "nlp::universal_preprocessor::UniversalPreprocComponent::UniversalPreprocNumbers",
      "nlp::universal_preprocessor::UniversalPreprocComponent::UniversalPreprocPlaceholder",
      "nlp::universal_preprocessor::UniversalPreprocComponent::UniversalPreprocPunctSequence",
      "nlp::universal_preprocessor::UniversalPreprocComponent::UniversalPreprocRightClosings",
      "nlp::universal_preprocessor::UniversalPreprocComponent::UniversalPreprocSegment",
      "nlp::universal_preprocessor::UniversalPreprocComponent::UniversalPreprocSymbolSeparator",
      "nlp::universal_preprocessor::UniversalPreprocComponent::UniversalPreprocTags",
      "nlp::universal_preprocessor::UniversalPreprocComponent::UniversalPreprocUPP1HyphenSplitter",
      "nlp::universal_preprocessor::UniversalPreprocComponent::UniversalPreprocUnits",
      "nlp::PostprocComponent::ArabicPostprocessor",
      "nlp::PostprocComponent::ChinesePostprocessor",
      "nlp::PostprocComponent::DandaPostprocessor",
      "nlp::PostprocComponent::JapanesePostprocessor",
      "nlp::PostprocComponent::KazakhPostprocessor",
      "nlp::PostprocComponent::KoreanPostprocessor",
      "nlp::PostprocComponent::LatinPostprocessor",
      "nlp::PostprocComponent::PolynesianPostprocessor",
      "nlp::PostprocComponent::ThaiPostprocessor",
      "WordReordering::MobileSortReordering",
  };
  // A set swallows repeated keys, so a key pasted twice in place of another shows up here as 38.
  // The total is 12 + 17 + 9 + 1 over the first four groups below; it has to change along with the
  // list.
  ASSERT_EQ(known.size(), 39u);
  // No component library is linked into this test yet; add their keys as they land.
  const std::set<std::string> linked = {};

  // `known` has no key of nlp::ComponentClient, so in that group anything but a dummy fails the
  // test.
  for (const char* group : {"nlp::PreprocComponent",
                            "nlp::universal_preprocessor::UniversalPreprocComponent",
                            "nlp::PostprocComponent", "WordReordering", "nlp::ComponentClient"}) {
    for (const std::string& key : NLPComponentRegistrarImpl::ListComponents(group)) {
      // The separator is part of the match: only names that begin with "Dummy" are skipped, not
      // those that contain it further on.
      if (absl::StrContains(key, "::Dummy")) continue;
      EXPECT_TRUE(known.contains(key)) << key;
    }
  }
  for (const std::string& key : linked) {
    // Groups may contain "::" but names may not, so the last separator is the boundary. For
    // "nlp::PreprocComponent::PreprocB2A" the cut is 21, and the name starts at 23, past the two
    // colons.
    const size_t cut = key.rfind("::");
    EXPECT_TRUE(NLPComponentRegistrarImpl::IsValidName(key.substr(0, cut), key.substr(cut + 2)))
        << key;
  }
}

}  // namespace
}  // namespace nlp::testing
