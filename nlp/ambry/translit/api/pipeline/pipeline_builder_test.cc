/*
 * Exercises the builder end to end on small in-memory graphs. Fake leaves leave marks in the text
 * they handle, so the expected strings show which functions ran, in what order and with which
 * language: "t+mw+hi" means two tags, the first built for mw and the second for hi. Graph and
 * Builder set up a case, RunGraph builds and applies it, and Texts reduces the result to its
 * strings. Tests that expect a failure call Build, Apply or ToString directly and match the
 * status.
 */
#include "nlp/ambry/translit/api/pipeline/pipeline_builder.h"

#include <memory>
#include <string>
#include <vector>

#include "absl/strings/str_cat.h"
#include "absl/strings/str_join.h"
#include "absl/strings/str_split.h"
#include "base/testing/status_matchers.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"

namespace nlp_ambry::pipeline {
namespace {

using ::lexora::testing::StatusIs;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Appends "+<language>" to every item (the language shows which parameters it got).
class Tag : public StringModifyFunction {
 public:
  using StringModifyFunction::StringModifyFunction;
  absl::StatusOr<std::string> Modify(std::string_view text) const override {
    return absl::StrCat(absl::string_view(text.data(), text.size()), "+", params().language());
  }
};

// N copies of each item, with scores 1..N.
class Copies : public MultiItemFunction {
 public:
  // With n of 0 each item yields nothing, which is how the leaf "none" stands for a function
  // without a result.
  Copies(const FunctionInitParams& params, int n) : MultiItemFunction(params), n_(n) {}
  absl::StatusOr<IOMessage> ApplyOnItem(const IOMessage_Item& item) const override {
    IOMessage out;
    for (int i = 1; i <= n_; ++i) {
      IOMessage_Item* copy = out.add_items();
      copy->set_str(absl::StrCat(item.str(), "#", i));
      copy->set_score(static_cast<float>(i));
    }
    return out;
  }

 private:
  int n_;
};

class Const : public ConstBoolFunction {
 public:
  Const(const FunctionInitParams& params, bool value) : ConstBoolFunction(params), value_(value) {}
  bool GetValue() const override { return value_; }

 private:
  bool value_;
};

// Can be created but not loaded, so the builder meets the failure after it has accepted the name
// as a leaf.
class FailLoad : public Tag {
 public:
  using Tag::Tag;
  absl::Status Load() override { return absl::DataLossError("broken leaf"); }
};

class FailApply : public Function {
 public:
  using Function::Function;
  absl::StatusOr<IOMessage> Apply(const IOMessage&) const override {
    return absl::AbortedError("apply failed");
  }
};

// Splits each item at spaces.
class Split : public MultiItemFunction {
 public:
  using MultiItemFunction::MultiItemFunction;
  absl::StatusOr<IOMessage> ApplyOnItem(const IOMessage_Item& item) const override {
    IOMessage out;
    // An empty text still gives one empty word, and two spaces in a row give an empty word between
    // them.
    for (absl::string_view word : absl::StrSplit(item.str(), ' ')) {
      out.add_items()->set_str(std::string(word));
    }
    return out;
  }
};

// Joins the alternatives of every piece with "|" and the pieces with " ".
class Join : public Function {
 public:
  using Function::Function;
  absl::StatusOr<IOMessage> Apply(const IOMessage& in) const override {
    std::vector<std::string> pieces;
    for (const IOMessage_Item& piece : in.items()) {
      std::vector<std::string> alternatives;
      // The text of the piece itself is not read: only its sub-items count, and these hold what
      // FOREACH's middle member returned for the piece.
      for (const IOMessage_Item& a : piece.sub_items()) alternatives.push_back(a.str());
      pieces.push_back(absl::StrJoin(alternatives, "|"));
    }
    IOMessage out;
    out.add_items()->set_str(absl::StrJoin(pieces, " "));
    return out;
  }
};

// Two-letter names are languages; the leaves are the classes above.
class FakeFactory : public FunctionFactory {
 public:
  absl::StatusOr<std::unique_ptr<Function>> CreateBaseFunction(
      std::string_view name, const FunctionInitParams& params) const override {
    if (name == "tag") return std::make_unique<Tag>(params);
    if (name == "none") return std::make_unique<Copies>(params, 0);
    if (name == "two") return std::make_unique<Copies>(params, 2);
    if (name == "yes") return std::make_unique<Const>(params, true);
    if (name == "no") return std::make_unique<Const>(params, false);
    if (name == "fail_load") return std::make_unique<FailLoad>(params);
    if (name == "fail_apply") return std::make_unique<FailApply>(params);
    if (name == "split") return std::make_unique<Split>(params);
    if (name == "join") return std::make_unique<Join>(params);
    // For the builder this failure means that the name is no leaf, so it turns to "default".
    return absl::NotFoundError(absl::StrCat("no leaf ", absl::string_view(name.data(), name.size())));
  }
  FunctionInitParams UpdateInitParams(std::string_view name,
                                      const FunctionInitParams& params) const override {
    FunctionInitParams out = params;
    // The length is the sole test, so the leaf "no" also gets its own name as language, which does
    // not matter to Const.
    if (name.size() == 2) out.set_language(std::string(name));
    return out;
  }
};

struct Def {
  std::vector<std::string> names;
  FunctionDef_Composer composer;
  std::vector<std::string> functions;
};

ExecGraphDef Graph(const std::vector<Def>& defs) {
  ExecGraphDef graph;
  for (const Def& d : defs) {
    FunctionDef* def = graph.add_function_def();
    for (const auto& n : d.names) def->add_name(n);
    for (const auto& f : d.functions) def->add_functions(f);
    def->set_composer(d.composer);
  }
  return graph;
}

// The language "xx" marks functions whose parameters no node name has changed. A top_k of 5
// exceeds the item counts used here, so the limit takes effect just in the tests that pass a
// smaller one.
PipelineBuilder Builder(const ExecGraphDef& graph, const std::string& root, int top_k = 5) {
  FunctionInitParams params;
  params.set_language("xx");
  params.set_top_k(top_k);
  PipelineBuilder builder;
  builder.SetGraphDef(graph).SetExecRoot(root).SetFunctionInitParams(params).SetFunctionFactory(
      std::make_shared<FakeFactory>());
  return builder;
}

IOMessage Items(const std::vector<std::string>& texts) {
  IOMessage in;
  for (const auto& t : texts) in.add_items()->set_str(t);
  return in;
}

// A failed status is reported and then yields an empty list, so a test that expects no items still
// fails on an error.
std::vector<std::string> Texts(const absl::StatusOr<IOMessage>& out) {
  EXPECT_THAT(out, ::lexora::testing::IsOk());
  std::vector<std::string> texts;
  if (out.ok()) {
    for (const auto& item : out->items()) texts.push_back(item.str());
  }
  return texts;
}

std::vector<std::string> RunGraph(const PipelineBuilder& builder, const std::vector<std::string>& in) {
  absl::StatusOr<std::shared_ptr<Function>> root = builder.Build({});
  // EXPECT with an early return stands in for ASSERT, which cannot be used in a function that
  // returns a value.
  EXPECT_THAT(root, ::lexora::testing::IsOk());
  if (!root.ok()) return {};
  return Texts((*root)->Apply(Items(in)));
}

constexpr auto kUnspecified = FunctionDef::UNSPECIFIED;

TEST(PipelineBuilderTest, AliasesAndPipes) {
  const ExecGraphDef graph =
      Graph({{{"mw", "nw"}, kUnspecified, {"tag", "hi"}}, {{"hi"}, kUnspecified, {"tag"}}});
  // The member "hi" is built with parameters derived again from its name.
  EXPECT_THAT(RunGraph(Builder(graph, "mw"), {"t"}), ElementsAre("t+mw+hi"));
  // Both aliases share the members, but each puts its own name into the parameters.
  EXPECT_THAT(RunGraph(Builder(graph, "nw"), {"t"}), ElementsAre("t+nw+hi"));
  // Graph names vanish in the rendering: mw and hi appear as their composers, tag as itself.
  EXPECT_THAT(Builder(graph, "mw").ToString({}),
              ::lexora::testing::IsOkAndHolds("PIPE(tag, PIPE(tag))"));
}

TEST(PipelineBuilderTest, DefaultAndMissingNames) {
  const ExecGraphDef with_default = Graph({{{"default"}, FunctionDef::PIPE, {"tag"}}});
  // An unknown language goes through "default" with its own parameters.
  EXPECT_THAT(RunGraph(Builder(with_default, "kk"), {"t"}), ElementsAre("t+kk"));
  EXPECT_THAT(Builder(with_default, "unknown").ToString({}),
              ::lexora::testing::IsOkAndHolds("PIPE(tag)"));
  const ExecGraphDef without = Graph({{{"a"}, kUnspecified, {"tag"}}});
  EXPECT_THAT(Builder(without, "zz").Build({}),
              StatusIs(absl::StatusCode::kNotFound, "Neither 'zz' nor the default are defined."));
  EXPECT_THAT(Builder(without, "zz").ToString({}),
              StatusIs(absl::StatusCode::kNotFound, "Neither 'zz' nor the default are defined."));
  PipelineBuilder unset;
  // The factory is missing too, but the graph is checked first and decides the message.
  EXPECT_THAT(unset.Build({}), StatusIs(absl::StatusCode::kInvalidArgument,
                                        "Execution graph not provided or initialized."));
  // An empty graph counts as set.
  EXPECT_THAT(Builder(ExecGraphDef(), "tag").Build({}), ::lexora::testing::IsOk());
}

TEST(PipelineBuilderTest, CycleIsCutWhileBuildingAndRefusedWhenRendered) {
  const ExecGraphDef graph =
      Graph({{{"a"}, kUnspecified, {"b"}}, {{"b"}, kUnspecified, {"a", "tag"}}});
  // The inner "a" fails and is left out: b = PIPE(tag), a = PIPE(b).
  EXPECT_THAT(RunGraph(Builder(graph, "a"), {"t"}), ElementsAre("t+xx"));
  // Here the member's failure is passed up through b instead of being skipped, so the same graph
  // has no rendering.
  EXPECT_THAT(Builder(graph, "a").ToString({}),
              StatusIs(absl::StatusCode::kNotFound, "Cycle detected in the execution path for 'a'"));
  // A name that is neither defined nor a leaf goes through a "default" that leads back.
  const ExecGraphDef loop = Graph({{{"default"}, kUnspecified, {"normalize", "tag"}}});
  // The name normalize is redirected to the default and yields PIPE(tag) there, as its second
  // appearance is refused; the outer tag follows, hence two marks.
  EXPECT_THAT(RunGraph(Builder(loop, "default"), {"t"}), ElementsAre("t+xx+xx"));
}

TEST(PipelineBuilderTest, FailedMembersAreLeftOutAndApplyFailuresPropagate) {
  const ExecGraphDef graph = Graph({{{"p"}, kUnspecified, {"fail_load", "tag"}},
                                    {{"q"}, kUnspecified, {"tag", "fail_apply", "tag"}}});
  EXPECT_THAT(RunGraph(Builder(graph, "p"), {"t"}), ElementsAre("t+xx"));
  // The build succeeds because loading q's members does; the abort appears at Apply and is not
  // skipped like a member that failed to build.
  auto q = Builder(graph, "q").Build({});
  LX_ASSERT_OK(q);
  EXPECT_THAT((*q)->Apply(Items({"t"})), StatusIs(absl::StatusCode::kAborted, "apply failed"));
  // A failed root leaf fails the build.
  EXPECT_THAT(Builder(graph, "fail_load").Build({}), StatusIs(absl::StatusCode::kDataLoss));
  // An unknown composer.
  ExecGraphDef odd = Graph({{{"o"}, kUnspecified, {"tag"}}});
  // Only UNSPECIFIED is mapped to PIPE, so 9 is stored as it is and refused when the composite is
  // chosen, after the member tag was built.
  odd.mutable_function_def(0)->set_composer(static_cast<FunctionDef_Composer>(9));
  EXPECT_THAT(Builder(odd, "o").Build({}),
              StatusIs(absl::StatusCode::kNotFound, "No such composer: 9"));
}

TEST(PipelineBuilderTest, SwitchAtLoad) {
  const ExecGraphDef graph =
      Graph({{{"y"}, FunctionDef::SWITCH_AT_LOAD, {"yes", "tag", "two"}},
             {{"n"}, FunctionDef::SWITCH_AT_LOAD, {"no", "tag", "two"}},
             {{"short"}, FunctionDef::SWITCH_AT_LOAD, {"yes", "tag"}},
             {{"bad_condition"}, FunctionDef::SWITCH_AT_LOAD, {"two", "tag", "tag"}},
             {{"broken_branch"}, FunctionDef::SWITCH_AT_LOAD, {"yes", "fail_load", "tag"}}});
  // The flag is true, so the second name is taken and "tag" itself becomes the root.
  EXPECT_THAT(RunGraph(Builder(graph, "y"), {"t"}), ElementsAre("t+xx"));
  EXPECT_THAT(RunGraph(Builder(graph, "n"), {"t"}), ElementsAre("t#1", "t#2"));
  // Two names are refused before the condition is built, and the error text carries the failed
  // check.
  EXPECT_THAT(Builder(graph, "short").Build({}),
              StatusIs(absl::StatusCode::kInternal, HasSubstr("function_names.size() == 3")));
  // The condition runs on an empty message: "two" gives no item.
  EXPECT_THAT(Builder(graph, "bad_condition").Build({}),
              StatusIs(absl::StatusCode::kInternal, HasSubstr("cond_output.items_size() == 1")));
  // A chosen branch has no siblings to fall back on, so its load failure reaches the caller with
  // its own code.
  EXPECT_THAT(Builder(graph, "broken_branch").Build({}), StatusIs(absl::StatusCode::kDataLoss));
  // Rendering decides nothing and therefore lists all three names.
  EXPECT_THAT(Builder(graph, "y").ToString({}),
              ::lexora::testing::IsOkAndHolds("SWITCH_AT_LOAD(yes, tag, two)"));
}

TEST(PipelineBuilderTest, Cascade) {
  const ExecGraphDef graph = Graph({{{"c"}, FunctionDef::CASCADE, {"none", "two", "tag"}},
                                    {{"empty"}, FunctionDef::CASCADE, {"none", "none"}},
                                    {{"nothing"}, FunctionDef::CASCADE, {}},
                                    {{"failing"}, FunctionDef::CASCADE, {"fail_apply", "two"}}});
  // The first member gives no item, the second wins and "tag" is not in the result.
  EXPECT_THAT(RunGraph(Builder(graph, "c"), {"t"}), ElementsAre("t#1", "t#2"));
  EXPECT_THAT(RunGraph(Builder(graph, "empty"), {"t"}), ElementsAre());
  // Without members there is nothing to try, and the outcome is an empty message rather than an
  // error.
  EXPECT_THAT(RunGraph(Builder(graph, "nothing"), {"t"}), ElementsAre());
  auto failing = Builder(graph, "failing").Build({});
  LX_ASSERT_OK(failing);
  // A failure is not the same as an empty output: it ends the cascade although "two" would have
  // given items.
  EXPECT_THAT((*failing)->Apply(Items({"t"})), StatusIs(absl::StatusCode::kAborted));
}

TEST(PipelineBuilderTest, Switch) {
  const ExecGraphDef graph = Graph({{{"false2"}, FunctionDef::SWITCH, {"no", "tag"}},
                                    {{"true2"}, FunctionDef::SWITCH, {"yes", "tag"}},
                                    {{"false3"}, FunctionDef::SWITCH, {"no", "tag", "two"}},
                                    {{"silent"}, FunctionDef::SWITCH, {"none", "tag", "two"}},
                                    {{"one"}, FunctionDef::SWITCH, {"yes"}}});
  // False asks for member 2, which is absent, so the items stay as they are.
  EXPECT_THAT(RunGraph(Builder(graph, "false2"), {"t", "u"}), ElementsAre("t", "u"));
  EXPECT_THAT(RunGraph(Builder(graph, "true2"), {"t", "u"}), ElementsAre("t+xx", "u+xx"));
  EXPECT_THAT(RunGraph(Builder(graph, "false3"), {"t"}), ElementsAre("t#1", "t#2"));
  // A condition that returns no item chooses neither branch.
  EXPECT_THAT(RunGraph(Builder(graph, "silent"), {"t"}), ElementsAre("t"));
  EXPECT_THAT(RunGraph(Builder(graph, "one"), {"t"}), ElementsAre("t"));
}

TEST(PipelineBuilderTest, MultiItemStopsAtTopK) {
  const ExecGraphDef graph = Graph({{{"p"}, kUnspecified, {"tag"}}, {{"q"}, kUnspecified, {"two"}}});
  // After a and b the result holds two items and c is not taken.
  EXPECT_THAT(RunGraph(Builder(graph, "p", 2), {"a", "b", "c"}), ElementsAre("a+xx", "b+xx"));
  // One input item can give more than top_k; below 1 the builder makes it 1.
  EXPECT_THAT(RunGraph(Builder(graph, "q", 1), {"a", "b"}), ElementsAre("a#1", "a#2"));
  EXPECT_THAT(RunGraph(Builder(graph, "p", 0), {"a", "b"}), ElementsAre("a+xx"));
}

TEST(PipelineBuilderTest, ForEach) {
  const ExecGraphDef graph = Graph({{{"f"}, FunctionDef::FOREACH, {"split", "two", "join"}},
                                    {{"partial"}, FunctionDef::FOREACH, {"split", "fail_load", "join"}}});
  // Split gives a and b, "two" gives each its alternatives, and join sets a#1|a#2 and b#1|b#2 on
  // either side of a space.
  EXPECT_THAT(RunGraph(Builder(graph, "f"), {"a b"}), ElementsAre("a#1|a#2 b#1|b#2"));
  // The middle member is left out at build time, and with two members left FOREACH does nothing to
  // the item.
  EXPECT_THAT(RunGraph(Builder(graph, "partial"), {"a b"}), ElementsAre("a b"));
}

TEST(PipelineMessagesTest, ImplicitPresenceAndMerging) {
  // Fields at their default values take no bytes on the wire.
  EXPECT_EQ(IOMessage_Item().SerializeAsString().size(), 0u);
  IOMessage two = Items({"a", "b"});
  IOMessage one = Items({"c"});
  // Repeated fields are appended by a merge, so the items of one stay in front.
  one.MergeFrom(two);
  EXPECT_THAT(Texts(one), ElementsAre("c", "a", "b"));
}

}  // namespace
}  // namespace nlp_ambry::pipeline
