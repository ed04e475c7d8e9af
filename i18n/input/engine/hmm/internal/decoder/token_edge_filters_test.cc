#include "i18n/input/engine/hmm/internal/decoder/token_edge_filters.h"

#include <cstdint>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace z18a_vuvir::engine::hmm {
namespace {

using ::testing::ElementsAreArray;

constexpr int16_t kChinese = 16;
constexpr int16_t kDigit = 300;
constexpr uint64_t kInitial = token_id::kInitialBit;
constexpr uint64_t kUnknown = token_id::kUnknownBit;

// An edge whose original id is `id`, over `length` input edges.
TokenEdge Edge(int16_t start, int16_t end, uint64_t id, bool confident = true,
               int16_t language = kChinese) {
  TokenValue value;
  value.token_code = id;
  value.language = language;
  return TokenEdge(value, value, confident, 0, 0, 0, static_cast<uint32_t>(end - start), start,
                   end);
}

std::vector<bool> Kept(TokenEdgeFilter* filter, const std::vector<TokenEdge>& edges) {
  std::vector<bool> keep;
  filter->Filter(edges, &keep);
  return keep;
}

TEST(LeastSpecialTypeTokenizeAdvisorTest, CountsTheFewestSpecialInputEdges) {
  LeastSpecialTypeTokenizeAdvisor advisor(
      [](uint32_t id) { return token_utils::IsInitial(id); });
  EXPECT_EQ(advisor.GetSpecialTokenCount(0), 0);
  EXPECT_EQ(advisor.GetSpecialTokenCount(3), 4);  // no count yet
  EXPECT_EQ(advisor.GetSpecialTokenCount(-2), -1);
  advisor.AddToken(kInitial, 0, 2, 2);
  EXPECT_EQ(advisor.GetSpecialTokenCount(2), 2);
  EXPECT_EQ(advisor.AdviceAddToken(1, 0, 2, 2), 2);
  EXPECT_EQ(advisor.AdviceAddToken(kInitial, 0, 2, 2), 0);
  advisor.AddToken(1, 0, 2, 2);
  advisor.AddToken(kInitial, 0, 2, 2);  // worse: the count stays
  EXPECT_EQ(advisor.GetSpecialTokenCount(2), 0);
  advisor.AddToken(kInitial, 2, 3, 1);
  EXPECT_EQ(advisor.GetSpecialTokenCount(3), 1);
  advisor.ResetFrom(3);
  EXPECT_EQ(advisor.GetSpecialTokenCount(3), 4);
  EXPECT_EQ(advisor.GetSpecialTokenCount(2), 0);
  advisor.ResetFrom(0);
  EXPECT_EQ(advisor.GetSpecialTokenCount(0), 0);
  EXPECT_EQ(advisor.GetSpecialTokenCount(2), 3);
}

TEST(LeastUnknownFilterTest, KeepsTheEdgesOfTheSmallestCount) {
  LeastUnknownFilter filter;
  // The first edge at an uncounted vertex is kept; equal counts are all kept; a smaller
  // count drops the earlier picks of the pass.
  EXPECT_THAT(Kept(&filter, {Edge(0, 2, kUnknown), Edge(1, 2, kUnknown), Edge(0, 2, 5)}),
              ElementsAreArray({false, false, true}));
  // Vertex 2 now counts 0: a worse edge is dropped, an equal one kept.
  EXPECT_THAT(Kept(&filter, {Edge(0, 2, kUnknown), Edge(0, 2, 6)}),
              ElementsAreArray({false, true}));
  EXPECT_THAT(Kept(&filter, {}), ElementsAreArray(std::vector<bool>{}));
  filter.ResetFrom(2);
  EXPECT_THAT(Kept(&filter, {Edge(0, 2, kUnknown)}), ElementsAreArray({true}));
}

TEST(LeastInitialFilterTest, WeighsConfidentEdgesFirstAndKeepsOtherLanguages) {
  struct Case {
    const char* name;
    std::vector<TokenEdge> edges;
    std::vector<bool> keep;
  };
  const Case cases[] = {
      {"other languages", {Edge(0, 2, kInitial, true, 3), Edge(0, 2, kInitial, false, 3)},
       {true, true}},
      {"fewest initials", {Edge(0, 2, kInitial), Edge(0, 2, 1), Edge(0, 2, 2)},
       {false, true, true}},
      // A non-confident edge as good as the best confident one is kept.
      {"non-confident equal", {Edge(0, 2, 1), Edge(0, 2, 2, false)}, {true, true}},
      {"non-confident worse", {Edge(0, 2, 1), Edge(0, 2, kInitial, false)}, {true, false}},
      // Without a confident edge the non-confident ones compete among themselves.
      {"non-confident only",
       {Edge(0, 2, kInitial, false), Edge(0, 2, 1, false), Edge(1, 2, 1, false)},
       {false, true, false}},
      // The confident initial is picked first and sets the count the other one beats.
      {"confident initial", {Edge(0, 2, kInitial), Edge(0, 2, 1, false)}, {true, true}},
      {"digits", {Edge(0, 2, kInitial, true, kDigit)}, {true}},
      {"empty", {}, {}},
  };
  for (const Case& c : cases) {
    LeastInitialFilter filter(kChinese);
    EXPECT_THAT(Kept(&filter, c.edges), ElementsAreArray(c.keep)) << c.name;
  }
}

TEST(LeastInitialFilterTest, DigitsAndPicksCountAtLaterVertices) {
  LeastInitialFilter filter(kChinese);
  // A digit edge is kept and recorded: vertex 2 counts 0 for confident edges, so the
  // confident initial is no longer picked first and the other edge beats it.
  EXPECT_THAT(Kept(&filter, {Edge(0, 2, 7, true, kDigit)}), ElementsAreArray({true}));
  EXPECT_THAT(Kept(&filter, {Edge(0, 2, kInitial), Edge(0, 2, 1, false)}),
              ElementsAreArray({false, true}));
  // A confident pick counts for the non-confident pass of a later vertex too.
  EXPECT_THAT(Kept(&filter, {Edge(2, 3, 1)}), ElementsAreArray({true}));
  EXPECT_THAT(Kept(&filter, {Edge(2, 3, kInitial, false)}), ElementsAreArray({false}));
  filter.ResetFrom(2);
  EXPECT_THAT(Kept(&filter, {Edge(0, 2, kInitial)}), ElementsAreArray({true}));
}

}  // namespace
}  // namespace z18a_vuvir::engine::hmm
