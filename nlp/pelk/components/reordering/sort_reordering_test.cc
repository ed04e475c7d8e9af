/*
 * Runs the sort reorderer end to end on small generated models. One test varies the scores of the
 * three actions and checks the resulting order and text, one damages the model in different ways
 * and expects an invalid reorderer that still answers with the input order, and one checks which
 * options Create() accepts. The image with the model bytes is made before the reorderer in each
 * test, because the reorderer reads those bytes in place.
 */
#include "nlp/pelk/components/reordering/sort_reordering.h"

#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "base/testing/log_capture.h"
#include "base/testing/status_matchers.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "nlp/pelk/components/common/mobile/registered_model_bytes.h"
#include "nlp/pelk/components/common/mobile/simple_ptoa.h"
#include "tools/memory_image_writer/memory_image_writer.h"
#include "tools/memory_image_writer/sort_reordering_test_model.h"

namespace nlp_pelk::mobile {
namespace {

namespace writer = ::lexora::memory_image_writer;
using ::lexora::testing::StatusIs;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

struct Result {
  std::vector<std::vector<int>> orders;
  std::vector<double> scores;
  std::string text;
};

// The outputs start with junk, so a Reorder() that failed to clear them would show two orders and
// two scores. The count 5 is passed whatever the number of tokens, since Reorder() does not read
// it.
Result ReorderAll(const SortReordering& reorderer, const std::vector<std::string_view>& tokens) {
  Result result;
  result.orders = {{9}};  // cleared by Reorder
  result.scores = {9.0};
  result.text = reorderer.Reorder(5, tokens, &result.orders, &result.scores);
  return result;
}

// The options through which a component names a registered model.
SortReordering::Options OptionsFor(const writer::AlignedImage& image) {
  // The address comes first and the size second; the Create() test picks them out by these
  // positions.
  return {{"model_data_address", SimplePtoa(image.data())},
          {"model_data_size", std::to_string(image.size())}};
}

// The three numbers of a case are the scores for shift, swap and append. Where swap beats append
// the tokens come out reversed, and where append beats swap they keep their order. An order lists
// source indices by output position, so {2, 1, 0} over a, b, c reads "c b a".
TEST(SortReorderingTest, TheNetworkBiasesDecide) {
  const float kNan = std::numeric_limits<float>::quiet_NaN();
  const float kMinusInf = -std::numeric_limits<float>::infinity();
  struct Case {
    const char* name;
    float shift, swap, append;
    std::vector<std::string_view> tokens;
    std::vector<int> order;
    const char* text;
  };
  const Case kCases[] = {
      {"swap first", 0, 2, 1, {"a", "b", "c"}, {2, 1, 0}, "c b a"},
      {"append first", 0, 1, 2, {"a", "b", "c"}, {0, 1, 2}, "a b c"},
      {"two tokens, swap", 0, 2, 1, {"x", "y"}, {1, 0}, "y x"},
      {"two tokens, append", 0, 1, 2, {"x", "y"}, {0, 1}, "x y"},
      // Equal scores take the lower action: swap (1) before append (2).
      {"tie", 0, 1, 1, {"x", "y"}, {1, 0}, "y x"},
      {"one token", 0, 2, 1, {"solo"}, {0}, "solo"},
      {"no tokens", 0, 2, 1, {}, {}, ""},
      // No allowed action scores above minus infinity: the first allowed one is taken
      // (shift while the input lasts, then swap where allowed, else append).
      {"not a number", kNan, kNan, kNan, {"a", "b", "c"}, {2, 1, 0}, "c b a"},
      {"minus infinity", kMinusInf, kMinusInf, kMinusInf, {"a", "b", "c"}, {2, 1, 0}, "c b a"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const writer::AlignedImage image(
        writer::WriteSortReorderingTestModel(c.shift, c.swap, c.append));
    SortReordering reorderer(image.view());
    // An invalid reorderer would return the input order, and the cases that expect that order
    // would then pass without the network having run.
    ASSERT_TRUE(reorderer.valid()) << reorderer.status();
    const Result result = ReorderAll(reorderer, c.tokens);
    // Exactly one order is expected, equal to the case's whole list; for no tokens that is one
    // empty order, not an empty list of orders.
    EXPECT_THAT(result.orders, ElementsAre(c.order));
    EXPECT_THAT(result.scores, ElementsAre(0.0));
    EXPECT_EQ(result.text, c.text);
  }
}

// Each case edits a copy of a working model, so that the edit alone accounts for the failure. The
// reorderer is then tried twice, through the constructor, which yields an invalid object that
// still answers, and through Create(), which yields an error.
TEST(SortReorderingTest, UnusableModelsAreInvalidAndKeepTheOrder) {
  writer::SortReorderingTestModel base;
  base.Build();
  struct Case {
    const char* name;
    std::function<void(writer::SortReorderingTestModel*)> edit;
    const char* message;
  };
  const Case kCases[] = {
      {"no network", [](auto* m) { m->files.erase("reorder-network.pb"); },
       "Unknown key: reorder-network.pb"},
      {"network unparsable", [](auto* m) { m->files["reorder-network.pb"] = "\xFF"; },
       "Unable to parse EmbeddingNetworkProto for network."},
      {"too few rows for the tags",
       [](auto* m) {
         // The tag feature has five values: three tags, unlisted and outside. With four rows,
         // value 4 would select a row that does not exist, which the check at construction has to
         // notice.
         m->network.mutable_embeddings(0)->set_rows(4);
         m->network.mutable_embeddings(0)->mutable_value()->RemoveLast();
         m->files["reorder-network.pb"] = m->network.SerializeAsString();
       },
       "does not fit its features"},
      {"too few slots",
       [](auto* m) {
         m->network.set_embedding_num_features(3, 3);
         m->files["reorder-network.pb"] = m->network.SerializeAsString();
       },
       ""},
      {"no tag map", [](auto* m) { m->files.erase("tags.tfm"); }, "Unable to Init()"},
      {"no cluster map", [](auto* m) { m->files.erase("clusters.am"); }, "Unable to Init()"},
      {"unknown feature",
       [](auto* m) { m->spec.mutable_parameter(0)->set_value("stack.no-such-feature"); },
       "Unable to Setup()"},
      {"alignment 0", [](auto* m) { m->alignment = 0; }, "Invalid memory image alignment 0"},
      // Raw hashes (no dimension) would select rows far outside any embedding matrix.
      {"hashed words without a dimension",
       [](auto* m) {
         // The parameter is looked up by name, so the case does not depend on its position in the
         // specification.
         for (auto& parameter : *m->spec.mutable_parameter()) {
           if (parameter.name() == "hashed_word_dimension") parameter.set_value("0");
         }
       },
       "has no values"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    writer::SortReorderingTestModel model = base;
    c.edit(&model);
    const writer::AlignedImage image(model.Image());
    // Must be in place before the reorderer is made, because the messages are logged during
    // construction.
    lexora::testing::ScopedLogCapture logs;
    SortReordering reorderer(image.view());
    EXPECT_FALSE(reorderer.valid());
    EXPECT_THAT(reorderer.status(), StatusIs(absl::StatusCode::kInvalidArgument));
    bool logged = false;
    // Searches the log and not the status, since the expected text may come from a step below
    // Build(). Without the network file, for example, the status says that the network bytes were
    // not found, while the "Unknown key" text is in the log alone.
    for (const auto& line : logs.lines()) logged |= line.message.find(c.message) != std::string::npos;
    EXPECT_TRUE(logged) << c.message;
    // An invalid reorderer stays callable and gives the identity order with the score 0.0.
    const Result result = ReorderAll(reorderer, {"a", "b", "c"});
    EXPECT_THAT(result.orders, ElementsAre(ElementsAre(0, 1, 2)));
    EXPECT_THAT(result.scores, ElementsAre(0.0));
    EXPECT_EQ(result.text, "a b c");

    // Registering the bytes takes Create() past its range check, so the refusal comes from the
    // model. An unregistered range would give the same status code and hide the difference.
    RegisteredModelBytes registered(image.data(), image.size());
    EXPECT_THAT(SortReordering::Create(OptionsFor(image)),
                StatusIs(absl::StatusCode::kInvalidArgument));
  }
}

// Tries the same options before, during and after a registration. The bytes stay alive and
// unchanged throughout, so the registration alone decides the outcome.
TEST(SortReorderingTest, CreateReadsOnlyRegisteredModels) {
  const writer::AlignedImage image(writer::WriteSortReorderingTestModel(0, 2, 1));
  const SortReordering::Options options = OptionsFor(image);
  EXPECT_THAT(SortReordering::Create(options),
              StatusIs(absl::StatusCode::kInvalidArgument, HasSubstr("is not a registered model")));
  {
    // The registration lasts as long as this object, that is, to the end of the block.
    RegisteredModelBytes registered(image.data(), image.size());
    absl::StatusOr<std::unique_ptr<SortReordering>> made = SortReordering::Create(options);
    ASSERT_TRUE(made.ok()) << made.status();
    // Swap has the highest score in this model, so a changed order shows that the network was
    // really used and not the identity fallback.
    EXPECT_EQ(ReorderAll(**made, {"a", "b"}).text, "b a");
    // Another size at the same address is another range.
    EXPECT_THAT(SortReordering::Create({options[0], {"model_data_size", "16"}}),
                StatusIs(absl::StatusCode::kInvalidArgument, HasSubstr("is not a registered model")));
  }
  // Create() succeeded with these options inside the block; now that the registration has ended,
  // they are refused again.
  EXPECT_THAT(SortReordering::Create(options),
              StatusIs(absl::StatusCode::kInvalidArgument, HasSubstr("is not a registered model")));

  struct Case {
    SortReordering::Options options;
    const char* message;
  };
  // All of these fail before the registry is asked, so none needs a registered image. Address "0"
  // parses to null and counts as missing, an absent size stays 0, and the unknown key is refused
  // although the two options before it are good.
  const Case kCases[] = {
      {{}, "No model_data_address"},
      {{{"model_data_address", "0"}, {"model_data_size", "4"}}, "No model_data_address"},
      {{options[0]}, "Missing / incorrect model_data_size: 0"},
      {{{"model_data_address", "zz"}}, "Unable to parse model_data_address from \"zz\""},
      {{options[0], {"model_data_size", "-4"}}, "Unable to parse model_data_size from \"-4\""},
      {{options[0], options[1], {"model_file", "x"}}, "Unknown option: model_file"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.message);
    EXPECT_THAT(SortReordering::Create(c.options),
                StatusIs(absl::StatusCode::kInvalidArgument, HasSubstr(c.message)));
  }
}

}  // namespace
}  // namespace nlp_pelk::mobile
