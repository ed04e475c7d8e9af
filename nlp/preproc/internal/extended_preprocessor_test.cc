#include "nlp/preproc/internal/extended_preprocessor.h"

#include <list>
#include <mutex>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "absl/strings/ascii.h"
#include "base/testing/log_capture.h"
#include "base/testing/status_matchers.h"
#include "nlp/preproc/internal/preproc_utilities.h"

namespace nlp {
namespace {

using ::lexora::testing::IsOk;
using ::lexora::testing::StatusIs;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// What the test components saw, in order: "<short name>:<operation>".
std::mutex trace_mutex;
std::vector<std::string>& Trace() {
  static std::vector<std::string> trace;
  return trace;
}
void Record(const PreprocComponent& component, std::string_view operation) {
  std::lock_guard<std::mutex> lock(trace_mutex);
  Trace().push_back(component.GetShortName() + ":" + std::string(operation));
}
std::string seen_todo_option;

// Options may move the component to another phase ("mode=...").
class TestComponent : public PreprocComponent {
 public:
  absl::Status Initialize(std::string_view options) override {
    if (options == "fail") return absl::InvalidArgumentError("bad options for the test");
    if (options.starts_with("mode=")) return SetMode(options.substr(5));
    return absl::OkStatus();
  }
};

// Cuts every piece after each "|".
class TestSplitter : public TestComponent {
 public:
  TestSplitter() { mode_ = PREPROC_SPLIT; }
  absl::Status Split(const ExtendedPreprocOptions& options,
                     SplittableSegment* segment) const override {
    Record(*this, "split");
    seen_todo_option = *options.GetOption(ExtendedPreprocOptions::kPreprocTodo);
    for (auto piece = segment->begin(); piece != segment->end();) {
      std::list<int> offsets;
      for (size_t i = 0; i < piece->size(); ++i) {
        if ((*piece)[i] == '|' && i + 1 < piece->size()) offsets.push_back(static_cast<int>(i + 1));
      }
      if (offsets.empty()) {
        ++piece;
        continue;
      }
      absl::StatusOr<SplittableSegment::Iterator> next = segment->Split(piece, offsets);
      if (!next.ok()) return next.status();
      piece = *next;
    }
    return absl::OkStatus();
  }
};

// Upper-cases every token.
class TestUpper : public TestComponent {
 public:
  TestUpper() { mode_ = PREPROC_TOKENIZE; }
  absl::Status Tokenize(const ExtendedPreprocOptions&,
                        const std::vector<TokenizableSegment*>& segments) const override {
    Record(*this, "tokenize");
    for (TokenizableSegment* segment : segments) {
      for (int i = 0; i < segment->tokens_size(); ++i) {
        segment->SetTokenText(i, absl::AsciiStrToUpper(segment->surface(i)));
      }
    }
    return absl::OkStatus();
  }
};

// Brackets every surface and counts tokens.
class TestMark : public TestComponent {
 public:
  TestMark() { mode_ = PREPROC_ANNOTATE; }
  absl::Status Annotate(const ExtendedPreprocOptions&,
                        const std::vector<AnnotatableSegment*>& segments) const override {
    Record(*this, "annotate");
    for (AnnotatableSegment* segment : segments) {
      for (int i = 0; i < segment->tokens_size(); ++i) {
        segment->ReplaceTokenSurface(i, "<" + segment->surface(i) + ">");
        IncrementCounter("tokens");
      }
    }
    return absl::OkStatus();
  }
};

// Runs wherever it is put.
class TestAnywhere : public TestComponent {
 public:
  absl::Status Split(const ExtendedPreprocOptions&, SplittableSegment*) const override {
    Record(*this, "split");
    return absl::OkStatus();
  }
  absl::Status Tokenize(const ExtendedPreprocOptions&,
                        const std::vector<TokenizableSegment*>&) const override {
    Record(*this, "tokenize");
    return absl::OkStatus();
  }
  absl::Status Annotate(const ExtendedPreprocOptions&,
                        const std::vector<AnnotatableSegment*>&) const override {
    Record(*this, "annotate");
    return absl::OkStatus();
  }
};

class TestAbort : public TestComponent {
 public:
  TestAbort() { mode_ = PREPROC_TOKENIZE; }
  absl::Status Tokenize(const ExtendedPreprocOptions&,
                        const std::vector<TokenizableSegment*>&) const override {
    Record(*this, "tokenize");
    return absl::DataLossError("component gave up");
  }
};

REGISTER_NLP_COMPONENT(PreprocComponent, TestSplitter);
REGISTER_NLP_COMPONENT(PreprocComponent, TestUpper);
REGISTER_NLP_COMPONENT(PreprocComponent, TestMark);
REGISTER_NLP_COMPONENT(PreprocComponent, TestAnywhere);
REGISTER_NLP_COMPONENT(PreprocComponent, TestAbort);

constexpr char kChain[] =
    "TestSplitter/split,TestUpper/upper,TestMark/mark,TestAnywhere/any,TestAbort/abort";

std::vector<std::vector<std::string>> Surfaces(const std::vector<Segment>& segments) {
  std::vector<std::vector<std::string>> out;
  for (const Segment& segment : segments) {
    out.emplace_back();
    for (const Token& token : segment.tokens()) out.back().push_back(token.surface());
  }
  return out;
}

ExtendedPreprocSpec Spec(std::string_view preproc_spec) {
  ExtendedPreprocSpec spec;
  spec.preproc_spec = std::string(preproc_spec);
  return spec;
}

class ExtendedPreprocessorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Trace().clear();
    ASSERT_THAT(preprocessor_.status(), IsOk());
  }
  ExtendedPreprocessor preprocessor_{kChain, "", "", "", false, false};
  ExtendedPreprocOptions options_;
  std::vector<Segment> segments_;
};

TEST_F(ExtendedPreprocessorTest, RunsSplitTokenizeAnnotateInOrder) {
  ASSERT_THAT(preprocessor_.PreprocessUsingText(options_, "split:upper:mark", "a|b c", &segments_),
              IsOk());
  EXPECT_THAT(Surfaces(segments_),
              ElementsAre(ElementsAre("<A|>"), ElementsAre("<B>", "<C>")));
  EXPECT_THAT(Trace(), ElementsAre("split:split", "upper:tokenize", "mark:annotate"));
  EXPECT_EQ(seen_todo_option, "split:upper:mark");
  CounterMap counters = {{"mark-tokens", 2}};
  preprocessor_.ExtractAndClearCounters(&counters);
  EXPECT_EQ(counters["mark-tokens"], 5u);
  preprocessor_.ExtractAndClearCounters(&counters);
  EXPECT_EQ(counters["mark-tokens"], 5u);
}

TEST_F(ExtendedPreprocessorTest, ACallersOwnTodoOptionIsKept) {
  options_.option_map[ExtendedPreprocOptions::kPreprocTodo] = "mine";
  ASSERT_THAT(preprocessor_.PreprocessUsingText(options_, "split", "x", &segments_), IsOk());
  EXPECT_EQ(seen_todo_option, "mine");
  options_.option_map[ExtendedPreprocOptions::kPreprocTodo] = "";
  ASSERT_THAT(preprocessor_.PreprocessUsingText(options_, "split", "x", &segments_), IsOk());
  EXPECT_EQ(seen_todo_option, "split");
}

TEST_F(ExtendedPreprocessorTest, WrongOrderFailsBeforeTheComponentRuns) {
  lexora::testing::ScopedLogCapture logs;
  EXPECT_THAT(preprocessor_.PreprocessUsingText(options_, "upper:split", "a|b", &segments_),
              StatusIs(absl::StatusCode::kFailedPrecondition,
                       "Wrong order of components in: upper:split for component TestSplitter"));
  EXPECT_THAT(Trace(), ElementsAre("upper:tokenize"));
}

TEST_F(ExtendedPreprocessorTest, UnknownOperationAbortsListingShortNames) {
  EXPECT_THAT(preprocessor_.PreprocessUsingText(options_, "upper:nothing:mark", "a", &segments_),
              StatusIs(absl::StatusCode::kAborted,
                       "Could not find preproc operator 'nothing'. List of available operators: "
                       "abort, any, mark, split, upper"));
  EXPECT_THAT(Trace(), ElementsAre("upper:tokenize"));
}

TEST_F(ExtendedPreprocessorTest, AFailingComponentStopsTheChainWithItsStatus) {
  EXPECT_THAT(preprocessor_.PreprocessUsingText(options_, "split:abort:mark", "a", &segments_),
              StatusIs(absl::StatusCode::kDataLoss, "component gave up"));
  EXPECT_THAT(Trace(), ElementsAre("split:split", "abort:tokenize"));
}

TEST_F(ExtendedPreprocessorTest, ArbitraryComponentTakesThePhaseBeforeIt) {
  ASSERT_THAT(preprocessor_.PreprocessUsingText(options_, "any:upper:any:mark:any", "a",
                                                &segments_),
              IsOk());
  EXPECT_THAT(Trace(), ElementsAre("any:split", "upper:tokenize", "any:tokenize",
                                   "mark:annotate", "any:annotate"));
}

TEST_F(ExtendedPreprocessorTest, EmptyTodoStillCutsTheText) {
  ASSERT_THAT(preprocessor_.PreprocessUsingText(options_, "::", "a b\tc", &segments_), IsOk());
  EXPECT_THAT(Surfaces(segments_), ElementsAre(ElementsAre("a", "b"), ElementsAre("c")));
  options_.split_into_segments = false;
  ASSERT_THAT(preprocessor_.PreprocessUsingText(options_, "", "a b\tc", &segments_), IsOk());
  EXPECT_EQ(segments_.size(), 1u);
  EXPECT_TRUE(Trace().empty());
}

TEST_F(ExtendedPreprocessorTest, ReducedTodoLists) {
  lexora::testing::ScopedLogCapture logs;
  EXPECT_EQ(preprocessor_.GetReducedTodoString("split:upper:ghost:mark", PREPROC_TOKENIZE),
            "split:mark");
  EXPECT_THAT(logs.messages(),
              ElementsAre("Ignoring undefined extended preprocessor operation 'ghost'"));
  EXPECT_EQ(preprocessor_.GetReducedTodoString("split:upper:mark", std::string_view("upper")),
            "split:mark");
  EXPECT_EQ(preprocessor_.GetReducedTodoString("split:sx:upper:s", std::string_view("s.*")),
            "upper");
  EXPECT_EQ(preprocessor_.GetReducedTodoString("split:upper", std::string_view("p.*")),
            "split:upper");
}

TEST(ExtendedPreprocessorBuildTest, FailuresAreStatuses) {
  ExtendedPreprocessor failing("TestUpper/upper,TestMark/bad:fail", "", "", "", false, false);
  EXPECT_THAT(failing.status(),
              StatusIs(absl::StatusCode::kInvalidArgument,
                       "Failed to create preproc component based on spec: TestMark/bad:fail: "
                       "bad options for the test"));
  std::vector<Segment> segments;
  EXPECT_THAT(failing.PreprocessUsingText({}, "upper", "a", &segments),
              StatusIs(absl::StatusCode::kInvalidArgument));

  ExtendedPreprocessor missing("Nowhere/n:x=1,TestUpper/upper,Absent/a", "", "", "", false,
                               false);
  EXPECT_THAT(missing.status(),
              StatusIs(absl::StatusCode::kNotFound,
                       "Pre-processing components not in this build: Absent, Nowhere"));
  // A build failure outranks a missing class.
  ExtendedPreprocessor both("Nowhere/n,TestMark/bad:fail", "", "", "", false, false);
  EXPECT_THAT(both.status(), StatusIs(absl::StatusCode::kInvalidArgument));
  EXPECT_THAT(ExtendedPreprocessor::Create(Spec("TestMark/m:mode=sideways"), false).status(),
              StatusIs(absl::StatusCode::kInvalidArgument, HasSubstr("Unknown mode 'sideways'")));
  EXPECT_THAT(ExtendedPreprocessor::Create(Spec("TestMark/m,TestUpper/m"), false).status(),
              StatusIs(absl::StatusCode::kAlreadyExists, HasSubstr("Short names must be unique")));
}

TEST(ExtendedPreprocessorBuildTest, SharedAndPrepopulatedFactories) {
  ExtendedPreprocessor a("TestUpper/upper", "", "", "", true, false);
  ExtendedPreprocessor b("TestUpper/upper", "", "", "", true, false);
  ASSERT_THAT(a.status(), IsOk());
  ASSERT_THAT(b.status(), IsOk());
  std::shared_ptr<PreprocComponentFactory> shared = PreprocComponentFactory::GetSharedFactory();
  EXPECT_THAT(shared->GetShortNames(), ElementsAre("upper"));
  ExtendedPreprocSpec spec;
  spec.prepopulated_factory = shared;
  ExtendedPreprocessor on_shared(spec, false);
  std::vector<Segment> segments;
  ASSERT_THAT(on_shared.PreprocessUsingText({}, "upper", "x", &segments), IsOk());
  EXPECT_THAT(Surfaces(segments), ElementsAre(ElementsAre("X")));
}

TEST(PreprocComponentTest, ModesAndCounters) {
  TestAnywhere component;
  EXPECT_TRUE(component.IsInModes({PREPROC_SPLIT}));
  for (const char* text : {"tokenize", "ToKeNiZe", "preproc_tokenize", "PREPROC_TOKENIZE"}) {
    component.SetMode(PREPROC_ARBITRARY);
    EXPECT_THAT(component.SetMode(text), IsOk()) << text;
    EXPECT_EQ(component.GetMode(), PREPROC_TOKENIZE) << text;
  }
  EXPECT_THAT(component.SetMode("tokenise"),
              StatusIs(absl::StatusCode::kInvalidArgument, "Unknown mode 'tokenise'"));
  EXPECT_EQ(component.GetModeName(), "PREPROC_TOKENIZE");
  EXPECT_FALSE(component.IsInModes({PREPROC_SPLIT, PREPROC_ANNOTATE}));
  {
    lexora::testing::ScopedLogCapture logs;
    component.SetMode(static_cast<PreprocComponentProcessMode>(9));
    EXPECT_EQ(component.GetModeName(), "");
    EXPECT_THAT(logs.messages(), ElementsAre("Unknown mode: '9'"));
  }

  component.SetSpec(std::make_unique<ComponentWorkerSpec>("TestAnywhere/tw:client_name=c1"));
  EXPECT_EQ(component.GetClientName(), "c1");
  component.IncrementCounter("hits");
  component.IncrementCounterBy("hits", 4);
  CounterMap out = {{"tw-hits", 2}};
  component.ClearCounters(&out);
  EXPECT_EQ(out["tw-hits"], 7u);
  component.IncrementCounter("hits");
  component.ClearCounters(nullptr);
  component.ClearCounters(&out);
  EXPECT_EQ(out["tw-hits"], 7u);
}

TEST(PreprocComponentDeathTest, MissingOverrideOrSpecStops) {
  TestUpper tokenizer;
  SplittableSegment piece("x");
  EXPECT_DEATH((void)tokenizer.Split({}, &piece),
               "Split method should only be used in PREROC_SPLIT mode but got PREPROC_TOKENIZE");
  EXPECT_DEATH((void)tokenizer.GetName(), "spec_ != nullptr");
}

TEST(ExtendedPreprocOptionsTest, LanguageFromCodes) {
  const ExtendedPreprocOptions defaults;
  EXPECT_EQ(defaults.language, i18n::languages::UNKNOWN_LANGUAGE);
  EXPECT_EQ(defaults.language_code, "und");
  const ExtendedPreprocOptions normalised("pt-BR", true);
  EXPECT_EQ(normalised.language_code, "pt");
  EXPECT_EQ(normalised.language, i18n::languages::PORTUGUESE);
  const ExtendedPreprocOptions kept("pt-BR", false);
  EXPECT_EQ(kept.language_code, "pt-BR");
  EXPECT_EQ(ExtendedPreprocOptions(i18n::languages::GERMAN).language_code, "de");
}

TEST(ExtendedPreprocOptionsTest, AddOptionsKeepsPresentKeys) {
  ExtendedPreprocOptions options;
  options.option_map["2xx"] = "de";
  options.AddOptions("2xx=fr:budget=5");
  EXPECT_EQ(options.GetOption(ExtendedPreprocOptions::k2xx), "de");
  EXPECT_EQ(options.GetOption(ExtendedPreprocOptions::kBudget), "5");
  EXPECT_FALSE(options.HasOption(ExtendedPreprocOptions::kTags));
  EXPECT_EQ(options.GetOption(ExtendedPreprocOptions::kTags), std::nullopt);
  options.SetHopscotOptions();
  EXPECT_EQ(options.token_delimiters, " \t");
  EXPECT_EQ(options.segment_delimiters, "");
}

}  // namespace
}  // namespace nlp
