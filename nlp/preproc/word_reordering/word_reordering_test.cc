/*
 * Checks how a word order becomes REORDERING annotations, first with a stub component whose order
 * is spelled out in its options, then with a sort model held in memory. The annotation tests build
 * a specification string, call Initialize, annotate a segment made from plain tokens and compare
 * the labels that Positions reads back. The stub's static counters are shared by the whole
 * process, so tests save a counter before acting and compare against that. The model tests also
 * depend on a registration object: Initialize succeeds while it exists, and destroying it
 * withdraws the model.
 */
#include "nlp/preproc/word_reordering/word_reordering.h"

#include <memory>
#include <string>
#include <vector>

#include "absl/strings/numbers.h"
#include "absl/strings/str_split.h"
#include "base/testing/log_capture.h"
#include "base/testing/status_matchers.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "nlp/components/component_utilities.h"
#include "nlp/pelk/components/common/mobile/registered_model_bytes.h"
#include "nlp/pelk/components/common/mobile/simple_ptoa.h"
#include "nlp/preproc/internal/preproc_utilities.h"
#include "tools/memory_image_writer/memory_image_writer.h"
#include "tools/memory_image_writer/sort_reordering_test_model.h"

namespace nlp {
namespace {

namespace writer = ::lexora::memory_image_writer;
using ::lexora::testing::IsOk;
using ::lexora::testing::StatusIs;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

// Answers the ordering of its "order" option ("2,0,1"), whatever the segment.
class FixedOrderReordering : public WordReordering {
 public:
  // Appends to order_ without clearing it, so a second call on the same object would extend the
  // first order. Keys other than "order" are skipped rather than refused.
  absl::Status Initialize(std::string_view options) override {
    ComponentUtilities::OptionList parsed;
    if (absl::Status status = ComponentUtilities::ParseOptionsString(options, &parsed);
        !status.ok()) {
      return status;
    }
    for (const auto& [key, value] : parsed) {
      if (key != "order") continue;
      // SkipEmpty makes the value "" produce no pieces, which leaves order_ empty. A plain split
      // would give one empty piece, and SimpleAtoi would reject it.
      for (absl::string_view piece : absl::StrSplit(value, ',', absl::SkipEmpty())) {
        int index = 0;
        if (!absl::SimpleAtoi(piece, &index)) return absl::InvalidArgumentError("order");
        order_.push_back(index);
      }
    }
    // Reached only after the options parsed, so the count equals the components set up
    // successfully. The factory test uses it to tell a shared component from separate ones.
    ++initializations;
    return absl::OkStatus();
  }
  std::string Reorder(int, AnnotatableSegment*, std::vector<std::vector<int>>* orders,
                      std::vector<double>* scores) const override {
    ++calls;
    orders->clear();
    scores->clear();
    // With no order configured, both vectors stay empty instead of holding one empty ordering.
    if (!order_.empty()) {
      orders->push_back(order_);
      scores->push_back(0.0);
    }
    return "text";
  }
  static inline int initializations = 0;
  static inline int calls = 0;

 private:
  std::vector<int> order_;
};

REGISTER_NLP_COMPONENT(WordReordering, FixedOrderReordering);

// The string views borrow from `tokens`, which the caller keeps alive during the call, and `view`
// writes through to the local segment that is returned.
Segment MakeSegment(const std::vector<std::string>& tokens) {
  Segment segment;
  TokenizableSegment view(&segment);
  const std::vector<std::string_view> views(tokens.begin(), tokens.end());
  view.SetText(views, "");
  return segment;
}

// Every token's REORDERING labels, "-" for a token without the annotation.
std::vector<std::string> Positions(const Segment& segment) {
  std::vector<std::string> positions;
  for (const Token& token : segment.tokens()) {
    const int index = TokenizableSegment::GetTokenAnnotationIndex(token, TokenAnnotation::REORDERING);
    if (index < 0) {
      positions.push_back("-");
      continue;
    }
    // Labels are joined, not just the first one read, so a token that collected two positions
    // shows as "11" instead of passing for "1".
    std::string labels;
    for (const auto& label : token.annotations(index).labels()) {
      labels += std::to_string(label.int_value());
    }
    positions.push_back(labels);
  }
  return positions;
}

// Wraps the segment in a view that lives for this one call; the annotations land in the caller's
// segment.
absl::Status Annotate(const PreprocWordReorderer& component, Segment* segment) {
  AnnotatableSegment view(segment);
  return component.Annotate(ExtendedPreprocOptions(), {&view});
}

// For "2,0,1" the result holds FixedOrderReordering/fixed2,0,1:order=2,0,1 inside quotes. The
// quotes keep the inner colon from ending the "spec" option. The owned factory keeps components of
// different cases apart.
std::string FixedSpec(const std::string& order) {
  return "spec=\"FixedOrderReordering/fixed" + order + ":order=" + order +
         "\":use_singleton_factory=false";
}

TEST(PreprocWordReordererTest, RecordsEachTokensPositionInTheNewOrder) {
  struct Case {
    const char* order;
    std::vector<std::string> tokens;
    std::vector<std::string> positions;
  };
  // The expected positions are the inverse of the order. "2,0,1" puts token 2 first, token 0
  // second and token 1 third, so "a" gets 1, "b" gets 2 and "c" gets 0. The refused orders cover a
  // repeated index, too few entries, and index 3, which is out of range for three tokens.
  const Case kCases[] = {
      {"2,0,1", {"a", "b", "c"}, {"1", "2", "0"}},
      {"0", {"solo"}, {"0"}},
      // Orderings that are no permutation of the tokens leave the segment alone.
      {"0,0,1", {"a", "b", "c"}, {"-", "-", "-"}},
      {"0,1", {"a", "b", "c"}, {"-", "-", "-"}},
      {"0,1,3", {"a", "b", "c"}, {"-", "-", "-"}},
      {"", {"a", "b"}, {"-", "-"}},  // no ordering at all
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.order);
    PreprocWordReorderer component;
    ASSERT_THAT(component.Initialize(FixedSpec(c.order)), IsOk());
    EXPECT_EQ(component.GetMode(), PREPROC_ANNOTATE);
    Segment segment = MakeSegment(c.tokens);
    EXPECT_THAT(Annotate(component, &segment), IsOk());
    EXPECT_EQ(Positions(segment), c.positions);
  }
}

TEST(PreprocWordReordererTest, BlankSegmentsAreNotReordered) {
  PreprocWordReorderer component;
  ASSERT_THAT(component.Initialize(FixedSpec("0")), IsOk());
  const int before = FixedOrderReordering::calls;
  for (const std::vector<std::string>& tokens :
       std::vector<std::vector<std::string>>{{}, {" "}, {"\t", " \n"}}) {
    Segment segment = MakeSegment(tokens);
    EXPECT_THAT(Annotate(component, &segment), IsOk());
    for (const std::string& p : Positions(segment)) EXPECT_EQ(p, "-");
  }
  // An unchanged counter shows that the reorderer was not called at all; the "-" labels alone
  // would also fit a call whose answer was dropped.
  EXPECT_EQ(FixedOrderReordering::calls, before);
}

TEST(PreprocWordReordererTest, OptionsAndFactories) {
  PreprocWordReorderer component;
  // The suffix follows the closing quote, so "colour" is an option of the pre-processing component
  // and not of the stub, which would have skipped it.
  EXPECT_THAT(component.Initialize(FixedSpec("0") + ":colour=red"),
              StatusIs(absl::StatusCode::kInvalidArgument, HasSubstr("Unknown option \"colour\"")));
  EXPECT_THAT(component.Initialize(FixedSpec("0") + ":nbest=7"), IsOk());
  EXPECT_THAT(component.Initialize("spec=\"FixedOrderReordering/x:order=0\":use_singleton_factory=maybe"),
              StatusIs(absl::StatusCode::kInvalidArgument));
  // Without use_singleton_factory this goes to the process-wide factory, and the failure comes
  // from a component name that was not registered.
  EXPECT_THAT(component.Initialize("spec=\"NoSuchReordering/x\""),
              StatusIs(absl::StatusCode::kInvalidArgument));

  // Owned factories make one component each; the process-wide one shares it.
  const int before = FixedOrderReordering::initializations;
  PreprocWordReorderer owned1, owned2, shared1, shared2;
  ASSERT_THAT(owned1.Initialize(FixedSpec("0")), IsOk());
  ASSERT_THAT(owned2.Initialize(FixedSpec("0")), IsOk());
  EXPECT_EQ(FixedOrderReordering::initializations, before + 2);
  // Both specifications must be identical to share a component. They must also be new to the
  // process, since a component already cached by the singleton would not raise the counter.
  ASSERT_THAT(shared1.Initialize("spec=\"FixedOrderReordering/shared:order=0\""), IsOk());
  ASSERT_THAT(shared2.Initialize("spec=\"FixedOrderReordering/shared:order=0\""), IsOk());
  EXPECT_EQ(FixedOrderReordering::initializations, before + 3);
}

TEST(WordReorderingTest, ReorderTokensWithoutAnOrderStillGivesTheText) {
  WordReorderingFactory factory;
  // The local factory owns the component, so it has to outlive the returned pointer.
  absl::StatusOr<WordReordering*> made = factory.CreateComponent("FixedOrderReordering/t:order=1,0");
  ASSERT_TRUE(made.ok());
  EXPECT_EQ((*made)->ReorderTokens({"x", "y"}, nullptr), "text");
  std::vector<int> order;
  (*made)->ReorderTokens({"x", "y"}, &order);
  EXPECT_THAT(order, ElementsAre(1, 0));
}

// The model-bearing specification as the translation service writes it.
std::string ServiceSpec(const void* address, uint64_t size) {
  return "spec=\"MobileSortReordering/reorder_mobile_sort_deen:model_data_address=" +
         nlp_pelk::mobile::SimplePtoa(address) + ":model_data_size=" + std::to_string(size) +
         "\":use_singleton_factory=false";
}

TEST(MobileSortReorderingTest, ReordersWithARegisteredModelOnly) {
  // Declared before the registration so that the bytes outlive it.
  const writer::AlignedImage image(writer::WriteSortReorderingTestModel(0, 2, 1));
  const std::string spec = ServiceSpec(image.data(), image.size());
  PreprocWordReorderer component;
  EXPECT_THAT(component.Initialize(spec),
              StatusIs(absl::StatusCode::kInvalidArgument, HasSubstr("is not a registered model")));

  // Held by pointer so that the test can end the registration midway while the image itself stays
  // in memory.
  auto registered = std::make_unique<nlp_pelk::mobile::RegisteredModelBytes>(image.data(),
                                                                             image.size());
  ASSERT_THAT(component.Initialize(spec), IsOk());
  Segment segment = MakeSegment({"a", "b", "c"});
  ASSERT_THAT(Annotate(component, &segment), IsOk());
  // The model reverses the three tokens: "a" moves to position 2, "b" stays at 1 and "c" moves to
  // 0.
  EXPECT_THAT(Positions(segment), ElementsAre("2", "1", "0"));
  EXPECT_THAT(PreprocUtilities::GetSurfaceVector(segment, true), ElementsAre("c", "b", "a"));

  // Withdrawn (the package was unloaded): the component no longer reads the model, and
  // the same specification is refused.
  registered.reset();
  Segment later = MakeSegment({"a", "b", "c"});
  ASSERT_THAT(Annotate(component, &later), IsOk());
  // Identity positions, not "-": the component still answers with a valid order after the
  // withdrawal. The image is still allocated here, so the change comes from the registration
  // alone.
  EXPECT_THAT(Positions(later), ElementsAre("0", "1", "2"));
  PreprocWordReorderer again;
  EXPECT_THAT(again.Initialize(spec),
              StatusIs(absl::StatusCode::kInvalidArgument, HasSubstr("is not a registered model")));
}

TEST(MobileSortReorderingTest, TheProcessWideFactoryRefusesAWithdrawnModelToo) {
  const writer::AlignedImage image(writer::WriteSortReorderingTestModel(0, 2, 1));
  // Leaves out use_singleton_factory, whose default selects the process-wide factory. That factory
  // keeps the component beyond this test, hence a component name used nowhere else here.
  const std::string spec =
      "spec=\"MobileSortReordering/singleton_case:model_data_address=" +
      nlp_pelk::mobile::SimplePtoa(image.data()) + ":model_data_size=" +
      std::to_string(image.size()) + "\"";
  auto registered = std::make_unique<nlp_pelk::mobile::RegisteredModelBytes>(image.data(),
                                                                             image.size());
  PreprocWordReorderer first;
  ASSERT_THAT(first.Initialize(spec), IsOk());
  // Reordering a segment twice leaves one position per token.
  Segment segment = MakeSegment({"a", "b"});
  ASSERT_THAT(Annotate(first, &segment), IsOk());
  ASSERT_THAT(Annotate(first, &segment), IsOk());
  // A second label added by the repeated call would read "11" and "00".
  EXPECT_THAT(Positions(segment), ElementsAre("1", "0"));
  registered.reset();
  // The factory still holds the component made for the withdrawn range.
  PreprocWordReorderer second;
  // The refusal must hold even for a cached component, because handing it out unchecked would give
  // the caller a reorderer whose model is gone.
  EXPECT_THAT(second.Initialize(spec),
              StatusIs(absl::StatusCode::kInvalidArgument, HasSubstr("is not a registered model")));
}

TEST(MobileSortReorderingTest, BadOptionsAreRefused) {
  // Each case returns the same status code, so the message is what shows which check refused it.
  // In the third case no size is given, and the message reports it as 0.
  const struct {
    const char* options;
    const char* message;
  } kCases[] = {
      {"model_file=/tmp/x", "model_file option not supported on mobile"},
      {"colour=red", "Unknown option 'colour'"},
      {"model_data_address=1f00", "Missing / incorrect model_data_size: 0"},
      {"", "No model_data_address"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.options);
    // Made directly, without a factory, so the status comes straight from the component's own
    // option handling.
    MobileSortReordering reordering;
    EXPECT_THAT(reordering.Initialize(c.options),
                StatusIs(absl::StatusCode::kInvalidArgument, HasSubstr(c.message)));
  }
}

}  // namespace
}  // namespace nlp
