/*
 * Checks the parser state's position arithmetic, its calls into the transition state, and the
 * feature locators that move a focus over it. The state tests pass either no transition state or
 * one that records its calls. The locator tests run a whole extractor from a specification text,
 * or call the offset locator directly with a table of cases.
 */
#include "nlp/pelk/components/common/mobile/parser_state.h"

#include <memory>
#include <string>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "nlp/pelk/components/common/mobile/parser_features.h"
#include "nlp/pelk/components/common/mobile/test_features.h"

namespace nlp_pelk::mobile {
namespace {

using ::testing::ElementsAre;

TEST(ParserStateTest, InputAndStackPositions) {
  Sentence sentence = testing::MakeSentence({"a", "b", "c"});
  // Only token 1 gets a head, so the gold-head checks below see both a head that is set and an
  // absent one.
  sentence.mutable_token(1)->set_head(2);
  ParserState state(&sentence, nullptr);
  EXPECT_EQ(state.Input(0), 0);
  EXPECT_EQ(state.Input(-1), -1);
  EXPECT_EQ(state.Input(-2), -2);
  EXPECT_EQ(state.Input(3), -2);
  EXPECT_EQ(state.Stack(0), -2);
  EXPECT_FALSE(state.EndOfInput());
  for (int i = 0; i < 3; ++i) state.Advance();
  EXPECT_TRUE(state.EndOfInput());
  // After three advances the index 3 + 0 equals the token count, which is already outside the
  // input.
  EXPECT_EQ(state.Input(0), -2);

  // The last push is entry 0 from the top, so the stack {0, 2} reads 2 and then 0.
  state.Push(0);
  state.Push(2);
  EXPECT_EQ(state.Stack(0), 2);
  EXPECT_EQ(state.Stack(1), 0);
  EXPECT_EQ(state.Stack(2), -2);
  EXPECT_EQ(state.Stack(-1), -2);
  EXPECT_EQ(state.Pop(), 2);
  EXPECT_EQ(state.Top(), 0);

  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(state.Head(i), -1);
    EXPECT_EQ(state.Label(i), -1);
    EXPECT_EQ(state.GoldLabel(i), 0);
  }
  // The recorded arc and the gold head are separate: Head(1) becomes 0 while GoldHead(1) still
  // reads 2 from the sentence.
  state.AddArc(1, 0, 4);
  EXPECT_EQ(state.Head(1), 0);
  EXPECT_EQ(state.Label(1), 4);
  EXPECT_EQ(state.GoldHead(-1), -1);
  EXPECT_EQ(state.GoldHead(0), -1);
  EXPECT_EQ(state.GoldHead(1), 2);
}

// Logs each call as a line of text in a vector it does not own, so the log can be read after the
// state has deleted this object.
class RecordingTransitionState : public ParserTransitionState {
 public:
  explicit RecordingTransitionState(std::vector<std::string>* calls) : calls_(calls) {}
  ParserTransitionState* Clone() const override { return new RecordingTransitionState(calls_); }
  void Init(ParserState* state) override {
    calls_->push_back("init " + std::to_string(state->NumTokens()));
  }
  void AddParseToDocument(const ParserState& /*state*/, bool flag,
                          Sentence* sentence) const override {
    calls_->push_back(std::string("add ") + (flag ? "1 " : "0 ") + sentence->text());
  }

 private:
  std::vector<std::string>* calls_;
};

// The state lives in an inner block and takes over the raw pointer; `calls` is declared outside,
// so it outlives both. The expected order shows Init running during construction, before the
// explicit AddParseToDocument.
TEST(ParserStateTest, TransitionStateIsInitialisedAndOwned) {
  std::vector<std::string> calls;
  Sentence sentence = testing::MakeSentence({"x", "y"});
  {
    ParserState state(&sentence, new RecordingTransitionState(&calls));
    state.AddParseToDocument(&sentence, true);
  }
  EXPECT_THAT(calls, ElementsAre("init 2", "add 1 x y"));
}

// A parser extractor over the framework's test feature "test-word-length" (max 3).
class ParserFeaturesTest : public ::testing::Test {
 protected:
  // Runs the extractor's full life cycle, whose order matters: the workspaces can be laid out only
  // after the extractor has requested them in the registry, and Preprocess must see them before
  // features are extracted. The status checks are EXPECT because ASSERT cannot be used in a
  // function that returns a value.
  std::vector<FeatureValue> Extract(const std::string& spec, const ParserState& state) {
    ParserFeatureExtractor extractor;
    TaskContext context;
    EXPECT_TRUE(extractor.Parse(spec).ok());
    EXPECT_TRUE(extractor.Setup(&context).ok());
    EXPECT_TRUE(extractor.Init(&context).ok());
    WorkspaceRegistry registry;
    extractor.RequestWorkspaces(&registry);
    WorkspaceSet workspaces;
    workspaces.Reset(registry);
    extractor.Preprocess(&workspaces, &state);
    FeatureVector features;
    extractor.ExtractFeatures(workspaces, state, &features);
    std::vector<FeatureValue> values;
    for (int i = 0; i < features.size(); ++i) values.push_back(features.value(i));
    return values;
  }
};

// The word lengths 1, 2 and 3 tell which token the focus reached. With next = 1, input is "bb"
// (2), input(1) is "ccc" (3) and offset(-1) from the input is "a" (1).
TEST_F(ParserFeaturesTest, LocatorsMoveTheFocus) {
  Sentence sentence = testing::MakeSentence({"a", "bb", "ccc"});
  ParserState state(&sentence, nullptr);
  state.Advance();  // next = 1
  state.Push(2);
  // "test-word-length" yields kNone (nothing added) outside the sentence.
  EXPECT_THAT(Extract("input.token.test-word-length", state), ElementsAre(2));
  EXPECT_THAT(Extract("input(1).token.test-word-length", state), ElementsAre(3));
  EXPECT_THAT(Extract("stack.token.test-word-length", state), ElementsAre(3));
  EXPECT_THAT(Extract("input.offset(-1).token.test-word-length", state), ElementsAre(1));
  // Moving off either end gives no token, not a clipped position.
  EXPECT_THAT(Extract("input(1).offset(1).token.test-word-length", state), ElementsAre());
  EXPECT_THAT(Extract("stack(1).offset(-1).token.test-word-length", state), ElementsAre());
}

TEST(OffsetFeatureLocatorTest, Positions) {
  Sentence sentence = testing::MakeSentence({"a", "b", "c"});
  ParserState state(&sentence, nullptr);
  WorkspaceSet workspaces;
  // The expected focus is focus + argument where that is the root or a token: -1 + 1 gives 0 and 1
  // - 2 gives -1. With three tokens, 2 + 1 runs past the end and gives -2; focus 3 is outside
  // already, so even offset 0 gives -2.
  struct Case {
    int argument;
    int focus;
    int expected;
  } cases[] = {{1, -1, 0}, {-1, 0, -1}, {1, 2, -2}, {-1, -2, -2}, {-2, 1, -1}, {0, 3, -2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.argument) + " at " + std::to_string(c.focus));
    FeatureFunctionDescriptor descriptor;
    descriptor.set_type("offset");
    descriptor.set_argument(c.argument);
    OffsetFeatureLocator locator;
    locator.set_descriptor(&descriptor);
    EXPECT_EQ(locator.GetFocus(workspaces, state, c.focus), c.expected);
  }
}

}  // namespace
}  // namespace nlp_pelk::mobile
