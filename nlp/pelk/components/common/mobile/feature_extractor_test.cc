/*
 * Runs extractors from specification text to extracted values and checks what comes out on the
 * way. ReadyExtractor performs the set-up steps in order and keeps the first failing status; its
 * Extract turns a sentence and a token index into readable (type name, value) pairs. Further tests
 * cover type numbering, workspace sharing, parameter fallbacks, statuses and log lines for faulty
 * specifications, duplicate registration and the packing of continuous values. Where log lines are
 * compared, the capture is opened before the extractor is built, because set-up itself writes
 * them.
 */
#include "nlp/pelk/components/common/mobile/feature_extractor.h"

#include <string>
#include <utility>
#include <vector>

#include "base/testing/log_capture.h"
#include "base/testing/status_matchers.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "nlp/pelk/components/common/mobile/sentence_feature_function.h"
#include "nlp/pelk/components/common/mobile/test_features.h"

namespace nlp_pelk::mobile {
namespace {

using ::lexora::testing::IsOk;
using ::lexora::testing::ScopedLogCapture;
using ::lexora::testing::StatusIs;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Pair;

// An extractor through Init, ready for objects.
struct ReadyExtractor {
  explicit ReadyExtractor(const std::string& spec) {
    // Each step needs the one before it, so a failure skips the rest and status names the first
    // stage that refused the specification.
    status = extractor.Parse(spec);
    if (status.ok()) status = extractor.Setup(&context);
    if (status.ok()) status = extractor.Init(&context);
    if (status.ok()) extractor.RequestWorkspaces(&registry);
  }

  // (type name, value) of every feature at `index`.
  std::vector<std::pair<std::string, FeatureValue>> Extract(const Sentence& sentence,
                                                            int index) {
    // A fresh set for each call keeps values computed for one sentence from answering for another.
    // Reset must follow RequestWorkspaces, which has filled the registry by now.
    WorkspaceSet workspaces;
    workspaces.Reset(registry);
    extractor.Preprocess(&workspaces, &sentence);
    FeatureVector features;
    extractor.ExtractFeatures(workspaces, sentence, index, &features);
    std::vector<std::pair<std::string, FeatureValue>> result;
    for (int i = 0; i < features.size(); ++i) {
      result.emplace_back(features.type(i)->name(), features.value(i));
    }
    return result;
  }

  TaskContext context;
  SentenceExtractor extractor;
  WorkspaceRegistry registry;
  absl::Status status;
};

TEST(FeatureExtractorTest, EvaluatesNestedChainsUnderTheInnermostType) {
  ReadyExtractor ready(
      "test-word-length test-offset(-1).test-first-byte test-offset(1).test-first-byte");
  ASSERT_THAT(ready.status, IsOk());
  const Sentence sentence = testing::MakeSentence({"ab", "12", "xyzw"});

  // Token 0 has no left neighbour: Compute's kNone adds nothing.
  EXPECT_THAT(ready.Extract(sentence, 0),
              ElementsAre(Pair("test-word-length", 2), Pair("test-offset(1).test-first-byte", 1)));
  // Token 2 is the last, so the offset of 1 adds nothing. "xyzw" has four characters, but the
  // length stops at the default maximum of 3; the left neighbour "12" starts with a digit, class
  // 1.
  EXPECT_THAT(ready.Extract(sentence, 2),
              ElementsAre(Pair("test-word-length", 3), Pair("test-offset(-1).test-first-byte", 1)));
  // Both neighbours of the middle token start with a letter, class 0. Zero is a real value and is
  // kept, unlike kNone.
  EXPECT_THAT(ready.Extract(sentence, 1),
              ElementsAre(Pair("test-word-length", 2), Pair("test-offset(-1).test-first-byte", 0),
                          Pair("test-offset(1).test-first-byte", 0)));
}

TEST(FeatureExtractorTest, NumbersTypesDepthFirstAndChecksDomains) {
  // Each locator has two nested features and no type of its own, which makes four types.
  // Depth-first order numbers both types of the first locator before those of the second.
  ReadyExtractor ready(
      "test-offset { test-word-length test-first-byte } "
      "test-offset(1) { test-word-length(max=5) test-first-byte }");
  ASSERT_THAT(ready.status, IsOk());
  const std::vector<FeatureType*>& types = ready.extractor.feature_types();
  ASSERT_EQ(types.size(), 4u);
  std::vector<std::pair<std::string, int>> named;
  for (const FeatureType* type : types) named.emplace_back(type->name(), type->base());
  // Names are rebuilt from the descriptor rather than copied from the text: max=5 comes back with
  // its value in quotes.
  EXPECT_THAT(named, ElementsAre(Pair("test-offset.test-word-length", 0),
                                 Pair("test-offset.test-first-byte", 1),
                                 Pair("test-offset(1).test-word-length(max=\"5\")", 2),
                                 Pair("test-offset(1).test-first-byte", 3)));
  // With max=5 the values run from 0 to 5, hence six identifiers.
  EXPECT_EQ(types[2]->GetDomainSize(), 6);

  // The message shows that the function's own Setup refuses the negative maximum, before Init
  // could reach the domain size check.
  ReadyExtractor negative("test-word-length(max=-2)");
  EXPECT_THAT(negative.status, StatusIs(absl::StatusCode::kInvalidArgument,
                                        HasSubstr("Unable to set up feature")));
}

TEST(FeatureExtractorTest, SharedWorkspaceIsFilledOnce) {
  ReadyExtractor ready(
      "test-first-byte test-offset(1).test-first-byte test-first-byte(digits_as_other=true)");
  ASSERT_THAT(ready.status, IsOk());
  // Two functions share "first-byte-class"; the third has its own.
  EXPECT_EQ(ready.registry.DebugString(),
            "\n  Vector :: first-byte-class\n  Vector :: first-byte-class-2");
  WorkspaceSet workspaces;
  workspaces.Reset(ready.registry);
  EXPECT_EQ(workspaces.NumSlots(TypeId<VectorIntWorkspace>::type_id()), 2);

  // The counter lives outside the test and may already have been raised, so only the difference
  // counts. Three functions preprocess the sentence but two fills are expected, as the second user
  // of the shared workspace finds it filled.
  const int fills = testing::first_byte_workspace_fills;
  // The "7" is class 1 for the plain function and class 2 for the one that treats digits as other;
  // the neighbour "a" is class 0.
  EXPECT_THAT(ready.Extract(testing::MakeSentence({"7", "a"}), 0),
              ElementsAre(Pair("test-first-byte", 1), Pair("test-offset(1).test-first-byte", 0),
                          Pair("test-first-byte(digits_as_other=\"true\")", 2)));
  EXPECT_EQ(testing::first_byte_workspace_fills - fills, 2);
}

TEST(FeatureExtractorTest, ParametersAreReadAsText) {
  ScopedLogCapture capture;
  // The quotes are needed: unquoted, the parser's number would end before the x and the parameter
  // list would be refused.
  ReadyExtractor hex("test-word-length(max=\"0x10\")");
  ASSERT_THAT(hex.status, IsOk());
  // 0x10 is read as hexadecimal 16, and the identifiers 0 to 16 make 17.
  EXPECT_EQ(hex.extractor.feature_types()[0]->GetDomainSize(), 17);

  ReadyExtractor bad_int("test-word-length(max=abc)");
  ASSERT_THAT(bad_int.status, IsOk());
  // The unreadable value gives way to the default maximum of 3, hence four identifiers, and set-up
  // still succeeds.
  EXPECT_EQ(bad_int.extractor.feature_types()[0]->GetDomainSize(), 4);

  ReadyExtractor bad_bool("test-first-byte(digits_as_other=True)");
  ASSERT_THAT(bad_bool.status, IsOk());
  // The comparison is case-sensitive, so "True" is refused and the default applies: the digit
  // keeps class 1 instead of 2.
  EXPECT_THAT(bad_bool.Extract(testing::MakeSentence({"1"}), 0),
              ElementsAre(Pair(HasSubstr("test-first-byte"), 1)));

  std::vector<std::string> errors;
  // Only error lines are kept. They follow the order of construction, bad_int before bad_bool, and
  // the hexadecimal value adds none.
  for (const auto& line : capture.lines()) {
    if (line.severity == ::lexora::LogSeverity::kError) errors.push_back(line.message);
  }
  EXPECT_THAT(errors, ElementsAre(HasSubstr("] pelkm : "), HasSubstr("] pelkm : ")));
  EXPECT_THAT(errors[0], HasSubstr("[ERROR] pelkm : "));
  EXPECT_THAT(errors[0], HasSubstr(": Unable to parse 'abc' as int for parameter max"));
  EXPECT_THAT(errors[1], HasSubstr(": Illegal value 'True' for bool parameter digits_as_other"));
}

TEST(FeatureExtractorTest, ModelSpecificationFaultsAreStatuses) {
  struct Case {
    const char* spec;
    const char* message;
  };
  // The cases fail at different stages: the parser, the creation of top-level functions inside
  // Parse, and Setup, where nested features are created. That is why the same unknown name gives
  // one message at the top level and another behind a locator.
  const Case kCases[] = {
      {"test-word-length(", "Error parsing the FEL spec test-word-length(: Error in feature model"},
      {"no-such-feature", "Unknown feature type no-such-feature"},
      {"test-offset(1).no-such-feature", "Unable to set up feature test-offset(1).no-such-feature"},
      // A locator with nothing to locate would otherwise reach a check failure at Init.
      {"test-offset(1)", "Unable to set up feature test-offset(1)"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.spec);
    ScopedLogCapture capture;
    ReadyExtractor ready(c.spec);
    EXPECT_THAT(ready.status,
                StatusIs(absl::StatusCode::kInvalidArgument, HasSubstr(c.message)));
  }

  {
    // A syntax error is logged where the parser finds it, then with the whole text.
    ScopedLogCapture capture;
    ReadyExtractor broken("test-word-length(");
    const std::vector<std::string> messages = capture.messages();
    ASSERT_EQ(messages.size(), 2u);
    // The text has 17 characters and the fault lies in the end item after them, at offset 17;
    // positions count from 1, which gives 18.
    EXPECT_THAT(messages[0], HasSubstr(": Error in feature model, line 1, position 18: "));
    EXPECT_THAT(messages[1], ::testing::EndsWith(": Error parsing the FEL spec test-word-length("));
  }
  ScopedLogCapture capture;
  ReadyExtractor unknown("test-offset.nope");
  std::vector<std::string> messages = capture.messages();
  // Both lines are about the failed lookup of the nested name. The extractor's own "Unable to set
  // up feature" travels in the status and is not logged.
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_THAT(messages[0],
              HasSubstr(": Unknown sentence+index feature function component: nope"));
  EXPECT_THAT(messages[1], HasSubstr(": Unknown RegisterableClass nope"));
}

// Exists to compete for a name that is already registered.
class OtherLengthFeature : public SentenceFeature {};

TEST(FeatureRegistryTest, FirstRegistrationStaysInForce) {
  ScopedLogCapture capture;
  EXPECT_FALSE((RegisterClass<SentenceFeature, OtherLengthFeature>("test-word-length")));
  EXPECT_FALSE((RegisterClass<SentenceFeature, OtherLengthFeature>("test-word-length")));
  std::vector<std::string> messages = capture.messages();
  // The two refused calls leave three lines between them: one report of the duplicate and a
  // problem report for each call.
  ASSERT_EQ(messages.size(), 3u);
  EXPECT_THAT(messages[0], HasSubstr(": Duplicate component: test-word-length"));
  EXPECT_THAT(messages[1], HasSubstr(": Problem registering test-word-length"));
  EXPECT_THAT(messages[2], HasSubstr(": Problem registering test-word-length"));

  // The first class still answers under the name.
  ReadyExtractor ready("test-word-length");
  ASSERT_THAT(ready.status, IsOk());
  EXPECT_THAT(ready.Extract(testing::MakeSentence({"abcdef"}), 0),
              ElementsAre(Pair("test-word-length", 3)));
}

TEST(FeatureTypeTest, ContinuousByName) {
  EXPECT_TRUE(NumericFeatureType("my-continuous-thing", 3).is_continuous());
  EXPECT_FALSE(NumericFeatureType("plain", 3).is_continuous());
  const FeatureValue value = MakeContinuousFeatureValue(7, 0.25f);
  EXPECT_EQ(ContinuousFeatureId(value), 7);
  // Exact equality holds because the weight is stored as its bit pattern, with no arithmetic on
  // the way.
  EXPECT_EQ(ContinuousFeatureWeight(value), 0.25f);
  // Identifier in the low 32 bits, the float's bits in the high ones.
  EXPECT_EQ(static_cast<uint64_t>(value), (uint64_t{0x3E800000} << 32) | 7);
}

}  // namespace
}  // namespace nlp_pelk::mobile
