// The step factory, the registered group, option errors of the steps, the contraction list
// loader, and the step names the translation service's fixed chain relies on.
#include "nlp/preproc/upp2/universal_preproc_component.h"

#include <atomic>
#include <set>
#include <string>
#include <vector>

#include "absl/strings/match.h"
#include "absl/strings/str_split.h"
#include "base/testing/status_matchers.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "nlp/components/component_spec.h"
#include "nlp/components/component_utilities.h"
#include "nlp/preproc/upp2/universal_preproc_component_specs.h"
#include "nlp/preproc/upp2/universal_preproc_contractions.h"
#include "translating/native_app/dictionary/state/fixed_preprocessor_spec.h"

namespace nlp::universal_preprocessor {
namespace {

using ::lexora::testing::StatusIs;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

// ListComponents returns names in the form group, "::", class, so a lookup among them needs this
// prefix.
constexpr char kGroup[] = "nlp::universal_preprocessor::UniversalPreprocComponent";

// Counts Initialize calls and keeps the option text it was given.
class CountingStep : public UniversalPreprocComponent {
 public:
  // Shared by all instances, since the factory makes the objects. A test must compare it with a
  // value read beforehand, because other tests in the same process may add to it.
  static std::atomic<int> initializations;

  absl::Status Initialize(std::string_view options) override {
    ++initializations;
    options_ = std::string(options);
    return absl::OkStatus();
  }
  // Leaves the output empty, which by the contract means that the step does not apply. Without
  // this override a call would reach the base version and stop the process.
  void Tokenize(i18n::languages::Language, const std::list<Token>&,
                const std::list<Token>::const_iterator&, std::vector<Token>*) const override {}

  const std::string& options() const { return options_; }

 private:
  std::string options_;
};
std::atomic<int> CountingStep::initializations{0};

// Puts the class in the same group as the rule steps for this whole test binary, so the group test
// can ask only that the expected names are present, not that they are the only ones.
REGISTER_NLP_COMPONENT(UniversalPreprocComponent, CountingStep);

// Fills `factory` with the listed rule steps. ASSERT_TRUE needs a function that returns void, and
// a failure leaves this helper only: the calling test goes on with a partly filled factory.
void CreateAll(UniversalPreprocComponentFactory* factory) {
  for (const absl::string_view spec : absl::StrSplit(kUniversalPreprocComponents, ',')) {
    const auto component = factory->CreateComponent(std::string(spec));
    ASSERT_TRUE(component.ok()) << spec << ": " << component.status();
  }
}

TEST(UniversalPreprocComponentFactoryTest, GroupHoldsEveryStepClass) {
  const std::vector<std::string> registered =
      NLPComponentRegistrar<UniversalPreprocComponent>::ListComponents();
  const std::set<std::string> names(registered.begin(), registered.end());
  for (const char* name :
       {"UniversalPreprocAmpersand", "UniversalPreprocContractions", "UniversalPreprocDates",
        "UniversalPreprocEmoticons", "UniversalPreprocFinalPunct", "UniversalPreprocIdentity",
        "UniversalPreprocLeftOpenings", "UniversalPreprocLongText", "UniversalPreprocNumbers",
        "UniversalPreprocPlaceholder", "UniversalPreprocPunctSequence",
        "UniversalPreprocRightClosings", "UniversalPreprocSymbolSeparator", "UniversalPreprocTags",
        "UniversalPreprocUnits", "UniversalPreprocUPP1HyphenSplitter"}) {
    EXPECT_TRUE(names.contains(std::string(kGroup) + "::" + name)) << name;
  }
}

// A component answers to two keys, its short name and its full specification with options. The
// class name is no key, because several components can share a class.
TEST(UniversalPreprocComponentFactoryTest, LooksUpByShortNameAndSpecButNotClassName) {
  UniversalPreprocComponentFactory factory;
  CreateAll(&factory);
  // 16 classes give 21 components: the symbol separator is listed five times, the contractions
  // step twice and the other 14 once.
  EXPECT_EQ(factory.GetShortNames().size(), 21u);
  const UniversalPreprocComponent* num = factory.GetComponent("num");
  ASSERT_NE(num, nullptr);
  EXPECT_EQ(factory.GetComponent("UniversalPreprocNumbers/num"), num);
  EXPECT_EQ(factory.GetComponent("UniversalPreprocNumbers"), nullptr);
  EXPECT_EQ(num->GetName(), "UniversalPreprocNumbers");
  EXPECT_EQ(num->GetShortName(), "num");
  const UniversalPreprocComponent* light = factory.GetComponent("contractions_light");
  ASSERT_NE(light, nullptr);
  EXPECT_EQ(factory.GetComponent("UniversalPreprocContractions/contractions_light:"
                                 "skip_contraction_list=true"),
            light);
  EXPECT_NE(light, factory.GetComponent("contractions"));
  // The cast relies on this short name belonging to a contractions step;
  // skip_contraction_list=true leaves its map empty.
  EXPECT_THAT(static_cast<const UniversalPreprocContractions*>(light)->contractions(), IsEmpty());

  // No specification has the short name 'segment'. The expected text stops partway through the
  // names, which pins their alphabetical order without repeating all 21.
  EXPECT_THAT(factory.GetComponentWithStatus("segment"),
              StatusIs(absl::StatusCode::kNotFound,
                       HasSubstr("Unable to get nlp::universal_preprocessor::"
                                 "UniversalPreprocComponent for spec: 'segment' Existing short "
                                 "names: 'ampersand,contractions,contractions_light,dates,")));
  EXPECT_THAT(factory.GetComponentWithStatus("num"), lexora::testing::IsOkAndHolds(num));
}

TEST(UniversalPreprocComponentFactoryTest, CreatesASpecOnceAndPassesItsOptions) {
  UniversalPreprocComponentFactory factory;
  const int before = CountingStep::initializations;
  const auto first = factory.CreateComponent("CountingStep/count:a=1:b=2");
  ASSERT_TRUE(first.ok()) << first.status();
  // Creating the same specification again must give back the first object, so the counter grows by
  // 1 and not by 2.
  const auto second = factory.CreateComponent("CountingStep/count:a=1:b=2");
  ASSERT_TRUE(second.ok());
  EXPECT_EQ(*first, *second);
  EXPECT_EQ(CountingStep::initializations - before, 1);
  // Only the first ':' ends the short name. The later one stays in the options, so 'count:a=1:b=2'
  // passes on 'a=1:b=2'.
  EXPECT_EQ(static_cast<const CountingStep*>(*first)->options(), "a=1:b=2");

  const auto plain = factory.CreateComponent("CountingStep/plain");
  ASSERT_TRUE(plain.ok());
  EXPECT_EQ(static_cast<const CountingStep*>(*plain)->options(), "");

  // A short name is unique within one factory.
  EXPECT_THAT(factory.CreateComponent("CountingStep/count:a=3"),
              StatusIs(absl::StatusCode::kAlreadyExists,
                       HasSubstr("Double insertion of nlp::universal_preprocessor::"
                                 "UniversalPreprocComponent 'CountingStep/count:a=3' and short "
                                 "name 'count'. Short names must be unique.")));
  // The refused component leaves no entry, not even under its full specification.
  EXPECT_EQ(factory.GetComponent("CountingStep/count:a=3"), nullptr);
}

TEST(UniversalPreprocComponentFactoryTest, UnknownClassListsTheRegisteredOnes) {
  UniversalPreprocComponentFactory factory;
  const auto made = factory.CreateComponent("NoSuchStep/x");
  EXPECT_THAT(made, StatusIs(absl::StatusCode::kInvalidArgument,
                             HasSubstr("Failed to create nlp::universal_preprocessor::"
                                       "UniversalPreprocComponent with spec 'NoSuchStep/x' "
                                       "Available components are '")));
  EXPECT_THAT(made.status().message(), HasSubstr("UniversalPreprocUPP1HyphenSplitter"));
  EXPECT_THAT(made.status().message(), HasSubstr("UniversalPreprocAmpersand"));
  EXPECT_EQ(factory.GetComponent("x"), nullptr);
}

TEST(UniversalPreprocComponentFactoryTest, SharedAndSingletonFactories) {
  UniversalPreprocComponentFactory* singleton =
      UniversalPreprocComponentFactory::GetSingletonFactory();
  EXPECT_EQ(singleton, UniversalPreprocComponentFactory::GetSingletonFactory());
  // Kept in a local so that one holder is alive during the second call. With no holder left, that
  // call would make a fresh factory and the comparison would prove nothing.
  auto shared = UniversalPreprocComponentFactory::GetSharedFactory();
  EXPECT_EQ(shared, UniversalPreprocComponentFactory::GetSharedFactory());
  EXPECT_NE(shared.get(), singleton);
}

TEST(UniversalPreprocComponentFactoryTest, OptionErrorsOfTheSteps) {
  // Each message must match in full, not just in part. 99999999999 is all digits but exceeds
  // 2147483647, the largest 32-bit int, and is refused with the same wording as 'abc'.
  const struct {
    const char* spec;
    const char* message;
  } kCases[] = {
      {"UniversalPreprocSymbolSeparator/x", "unknown character set: "},
      {"UniversalPreprocSymbolSeparator/x:set=quotes", "unknown character set: quotes"},
      {"UniversalPreprocSymbolSeparator/x:kind=misc", "unknown argument: kind"},
      {"UniversalPreprocContractions/x:skip_contraction_list=maybe",
       "Could not parse bool 'maybe'"},
      {"UniversalPreprocContractions/x:skip=true", "unknown argument: 'skip'"},
      {"UniversalPreprocLongText/x:max_len=abc", "Could not parse integer value 'abc'"},
      {"UniversalPreprocLongText/x:max_len=99999999999",
       "Could not parse integer value '99999999999'"},
      {"UniversalPreprocLongText/x:maxlen=5", "Unknown option: 'maxlen'"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.spec);
    // The cases share the short name 'x', so a new factory for each keeps them from colliding.
    UniversalPreprocComponentFactory factory;
    const auto made = factory.CreateComponent(c.spec);
    ASSERT_THAT(made, StatusIs(absl::StatusCode::kInvalidArgument));
    EXPECT_EQ(made.status().message(), c.message);
    EXPECT_EQ(factory.GetComponent("x"), nullptr);
  }
  // Options the steps ignore, and a boolean in another spelling.
  UniversalPreprocComponentFactory factory;
  EXPECT_TRUE(factory.CreateComponent("UniversalPreprocIdentity/i:whatever=1").ok());
  const auto full =
      factory.CreateComponent("UniversalPreprocContractions/c:skip_contraction_list=false");
  ASSERT_TRUE(full.ok()) << full.status();
  // 74 is the number of rows in the compiled-in list; adding or removing a row there changes this
  // count and the one in CompiledInList.
  EXPECT_EQ(static_cast<const UniversalPreprocContractions*>(*full)->contractions().size(), 74u);
  const auto light =
      factory.CreateComponent("UniversalPreprocContractions/l:skip_contraction_list=Y");
  ASSERT_TRUE(light.ok()) << light.status();
  EXPECT_THAT(static_cast<const UniversalPreprocContractions*>(*light)->contractions(), IsEmpty());
}

TEST(UniversalPreprocContractionsTest, CompiledInList) {
  // Only the loader runs here, not Initialize, so the patterns that Tokenize uses are not
  // compiled; the test reads nothing but the map.
  UniversalPreprocContractions step;
  ASSERT_TRUE(step.LoadContractionList().ok());
  const auto& map = step.contractions();
  EXPECT_EQ(map.size(), 74u);
  // Covers both usual places for the space, before n't or nt ('ai n't', 'are nt') and before the
  // apostrophe ('i 'm'), plus 'cannot', which fits neither.
  const struct {
    const char* token;
    const char* separated;
  } kRows[] = {
      {"can't", "ca n't"},       {"won't", "wo n't"},   {"shan't", "sha n't"},
      {"ain't", "ai n't"},       {"arent", "are nt"},   {"mightn't", "might n't"},
      {"i'm", "i 'm"},           {"cannot", "can not"}, {"that'd", "that 'd"},
      {"could've", "could 've"},
  };
  for (const auto& row : kRows) {
    const auto it = map.find(row.token);
    ASSERT_NE(it, map.end()) << row.token;
    EXPECT_EQ(it->second.separated, row.separated);
    EXPECT_EQ(it->second.language, i18n::languages::ENGLISH);
  }
  // Keys compare without regard to ASCII letter case, so this finds the row stored as can't.
  EXPECT_NE(map.find("CaN'T"), map.end());
}

TEST(UniversalPreprocContractionsTest, BrokenListsStopAtTheFirstBadRow) {
  const std::string good = "ENGLISH\tcan't\tca n't\n";
  // `rows_kept` is 1 where the good row comes first: loading stops at the bad row but keeps what
  // went in before it. The cases also pin the order of the checks. 'ca nt' has its single space
  // but is reported for the lost apostrophe, since the texts are compared before the spaces are
  // counted. 'cannot' with no space and 'can n ot' with two pass the comparison and fail the
  // count.
  const struct {
    std::string list;
    std::string message;
    size_t rows_kept;
  } kCases[] = {
      {good + "ENGLISH\tfoo\n", "Expected exactly 3 entries in 'ENGLISH\tfoo'", 1},
      {good + "ENGLISH\ta\tb\tc\n", "Expected exactly 3 entries in 'ENGLISH\ta\tb\tc'", 1},
      {"KLINGON\tcan't\tca n't\n", "Unable to parse language code: 'KLINGON'", 0},
      {"ENGLISH\tcan't\tca nt\n",
       "The expanded contraction must be identical to the original aside from the added space: "
       "'can't' != 'cant'",
       0},
      {good + "ENGLISH\tcannot\tcan n ot\n",
       "The expanded contraction can only contain one space: 'can n ot'", 1},
      {"ENGLISH\tcannot\tcannot\n", "The expanded contraction can only contain one space: 'cannot'",
       0},
      {good + "ENGLISH\tCAN'T\tCA N'T\n", "Duplicate entry found: 'ENGLISH\tCAN'T\tCA N'T'", 1},
      {good + "ENGLISH\tcan't\tca n't \n",
       "The expanded contraction can only contain one space: 'ca n't '", 1},
      {"ENGLISH\t\t\n", "The expanded contraction can only contain one space: ''", 0},
      {"ENGLISH\t \t\n",
       "The expanded contraction must be identical to the original aside from the added space: "
       "' ' != ''",
       0},
      {"ENGLISH\tdon't\tdo n'tt\n",
       "The expanded contraction must be identical to the original aside from the added space: "
       "'don't' != 'don'tt'",
       0},
      {good + "ENGLISH\tdon't\tdo n't\t\n",
       "Expected exactly 3 entries in 'ENGLISH\tdon't\tdo n't\t'", 1},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.list);
    UniversalPreprocContractions step;
    const absl::Status status = step.LoadContractionList(c.list);
    EXPECT_THAT(status, StatusIs(absl::StatusCode::kInvalidArgument));
    EXPECT_EQ(status.message(), c.message);
    EXPECT_EQ(step.contractions().size(), c.rows_kept);
  }
  // Comments, empty lines and a language code instead of a name are fine.
  UniversalPreprocContractions step;
  // The comment line holds a single tab, so it would fail the field count if '#' were not looked
  // at first.
  EXPECT_TRUE(step.LoadContractionList("\n# a\tcomment\n\nen\tdon't\tdo n't\n\n").ok());
  EXPECT_EQ(step.contractions().size(), 1u);
}

// Every step that the service's fixed pre-processing chain names in its step lists is one
// of the preprocessor's rule steps; only the segmenting steps come from elsewhere.
TEST(UniversalPreprocComponentFactoryTest, FixedServiceChainNamesOnlyKnownSteps) {
  UniversalPreprocComponentFactory factory;
  CreateAll(&factory);
  // The chain is a list of component specifications; those that carry an upp_todo value name their
  // steps there, separated by ':'.
  const auto specs = ComponentUtilities::GetComponentSpecs(
      translating::native_app::mergeddict::kFixedPreprocessorSpec);
  ASSERT_TRUE(specs.ok()) << specs.status();
  int todos = 0;
  std::set<std::string> resolved;
  for (const std::string& spec : *specs) {
    const auto parsed = ComponentWorkerSpec::Parse(spec);
    ASSERT_TRUE(parsed.ok()) << spec;
    if (!parsed->HasValue("upp_todo")) continue;
    ++todos;
    // Empty pieces are skipped because an empty name would be looked up like a real one and fail
    // the test.
    for (const absl::string_view name :
         absl::StrSplit(parsed->GetValue("upp_todo"), ':', absl::SkipEmpty())) {
      if (name == "char_segment") continue;  // the character segmenter is a step of its own
      SCOPED_TRACE(std::string(name));
      EXPECT_NE(factory.GetComponent(std::string(name)), nullptr);
      resolved.insert(std::string(name));
    }
  }
  // Without these counts the test would pass on a chain that names no step at all. The set holds a
  // name once even if both lists have it, so 14 is the number of different steps, char_segment
  // left out.
  EXPECT_EQ(todos, 2);
  EXPECT_EQ(resolved.size(), 14u);
}

}  // namespace
}  // namespace nlp::universal_preprocessor
