/*
 * Exercises the token selections over small lattices: which ranges are accepted, refused and
 * forgotten, and how token edges match a selection by value or by text. The fixture's Build,
 * called first in each of its tests, makes one input edge per character and one token edge per
 * given span. The selection manager looks at the token lattice only, while edge texts come from a
 * provider that walks the input lattice through StepPathFactory. Two further tests cover the plain
 * value list and the packed path fields of a token edge.
 */
#include "i18n/input/engine/hmm/internal/decoder/token_selection_manager.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "i18n/input/engine/hmm/internal/decoder/input_edge.h"
#include "i18n/input/engine/hmm/internal/decoder/token_string_provider.h"
#include "tools/input_model_writer/input_model_writer.h"

namespace z18a_vuvir::engine::hmm {
namespace {

namespace writer = ::lexora::tools::input_model_writer;
using lib::lattice::Range;

TokenValue ValueOf(uint64_t code, int16_t language = TokenValue::kUnknownLanguage) {
  TokenValue value;
  value.token_code = code;
  value.language = language;
  return value;
}

TokenEdge EdgeOf(int16_t start, int16_t end, uint64_t code = 1) {
  // The value and the original value are the same, so one code drives every match. The path has
  // one step per vertex: (5, 8) gets length 3, which takes a walk from vertex 8 back to 5.
  return TokenEdge(ValueOf(code), ValueOf(code), true, 0, 0, 0,
                   static_cast<uint32_t>(end - start), start, end);
}

// The walks of token edges over an input lattice of one edge per step: the path of a
// token edge is in-edge 0 of every vertex it covers.
class StepPathFactory : public TokenEdgePathIteratorFactory {
 public:
  explicit StepPathFactory(const InputLattice* input) : input_(input) {}
  Iterator GetIterator(const TokenEdge& edge) const override {
    // zeros_ has 32 entries while an edge can hold a length up to 255, so an unclamped end pointer
    // could run past the array.
    const uint32_t length = std::min<uint32_t>(edge.path_length(), kMaxLength);
    return Iterator(edge.end, zeros_, zeros_ + length, input_);
  }

 private:
  static constexpr uint32_t kMaxLength = 32;
  const InputLattice* input_;
  uint16_t zeros_[kMaxLength] = {};
};

class TokenSelectionTest : public ::testing::Test {
 protected:
  // An input lattice with one typed step per character, and a token lattice of the
  // tokens (start, end) over it.
  void Build(const std::string& input, const std::vector<std::pair<int16_t, int16_t>>& tokens,
             InputType type = kTypedInput) {
    input_lattice_.set_max_in_edge_num(4);
    token_lattice_.set_max_in_edge_num(4);
    for (size_t i = 0; i < input.size(); ++i) {
      const auto start = static_cast<int16_t>(i);
      // A failed ASSERT in a helper leaves only Build; the test body would go on with a partly
      // filled lattice.
      ASSERT_TRUE(input_lattice_.AddEdge(InputEdge(0, 0, type, input.substr(i, 1), start,
                                                   static_cast<int16_t>(start + 1))));
    }
    for (const auto& [start, end] : tokens) {
      ASSERT_TRUE(token_lattice_.AddEdge(EdgeOf(start, end)));
    }
  }

  // The lattices are declared first because the manager and the factory point at them: they are
  // built earlier and destroyed later.
  InputLattice input_lattice_;
  TokenLattice token_lattice_;
  TokenSelectionManager selection_{&token_lattice_};
  StepPathFactory factory_{&input_lattice_};
};

TEST_F(TokenSelectionTest, SelectionsNeverOverlap) {
  Build("abcdef", {{0, 6}});
  const TokenValue v = ValueOf(5);
  const TokenValue w = ValueOf(6);
  EXPECT_TRUE(selection_.SelectToken({0, 2}, v));
  EXPECT_FALSE(selection_.SelectToken({1, 3}, w));
  EXPECT_TRUE(selection_.IsRangeSelected({0, 2}));
  // Ranges that only meet do not overlap: {0, 2} and {2, 4} share vertex 2 but no step.
  EXPECT_TRUE(selection_.SelectToken({2, 4}, w));
  // Lying inside a selection is not enough: {1, 2} overlaps {0, 2} without being the same range.
  EXPECT_FALSE(selection_.IsRangeCompatible({1, 2}));
  EXPECT_TRUE(selection_.IsRangeCompatible({0, 2}));
  EXPECT_TRUE(selection_.IsRangeCompatible({4, 6}));
  EXPECT_FALSE(selection_.IsRangeCompatible({3, 5}));
  // Out of the lattice, empty, reversed or negative: refused, the others kept.
  for (const Range bad : {Range{4, 7}, Range{5, 5}, Range{6, 4}, Range{-3, 0}, Range{-1, 1}}) {
    EXPECT_FALSE(selection_.SelectToken(bad, v)) << bad.begin << "," << bad.end;
    EXPECT_FALSE(selection_.SelectTokenByString(bad, "x")) << bad.begin << "," << bad.end;
  }
  EXPECT_TRUE(selection_.IsRangeSelected({0, 2}));
  EXPECT_TRUE(selection_.IsRangeSelected({2, 4}));
}

TEST(SelectedTokenInfoTest, EqualValuesOnceAndCodeZeroIsNothing) {
  SelectedTokenInfo info;
  info.AddTokenValueIfNoExist(ValueOf(0));
  EXPECT_FALSE(info.IsValid());
  EXPECT_TRUE(info.values.empty());
  TokenValue v = ValueOf(7, 3);
  info.AddTokenValueIfNoExist(v);
  v.text = "other text";  // the text takes no part
  info.AddTokenValueIfNoExist(v);
  EXPECT_EQ(info.values.size(), 1u);
  // The flag counts in the comparison, so code 7 with language 3 is stored a second time.
  v.flag = true;
  EXPECT_FALSE(info.ContainsTokenValue(v));
  info.AddTokenValueIfNoExist(v);
  EXPECT_EQ(info.values.size(), 2u);
  EXPECT_TRUE(info.IsValid());
}

TEST_F(TokenSelectionTest, UnselectAndResetForgetSelections) {
  Build("abcdef", {{0, 6}});
  ASSERT_TRUE(selection_.SelectToken({0, 2}, ValueOf(5)));
  int rerun = -1;
  EXPECT_FALSE(selection_.UnselectRange({3, 5}, &rerun));
  // This range covers {0, 2}, yet nothing is forgotten: the next call still finds that selection.
  EXPECT_FALSE(selection_.UnselectRange({-4, 9}, &rerun));  // beyond the lattice
  EXPECT_TRUE(selection_.UnselectRange({1, 3}, &rerun));
  // The forgotten selection {0, 2} starts at 0, which gives 0 + 1; the start of the requested
  // range plays no part.
  EXPECT_EQ(rerun, 1);
  EXPECT_FALSE(selection_.IsRangeSelected({0, 2}));
  EXPECT_TRUE(selection_.SelectToken({1, 3}, ValueOf(6)));

  ASSERT_TRUE(selection_.SelectToken({0, 1}, ValueOf(5)));
  // The vertex itself is included: {1, 3} ends at 3 and goes, {0, 1} ends at 1 and stays.
  selection_.ResetFrom(3);
  EXPECT_FALSE(selection_.IsRangeSelected({1, 3}));
  EXPECT_TRUE(selection_.IsRangeSelected({0, 1}));
  ASSERT_TRUE(selection_.SelectToken({1, 2}, ValueOf(5)));
  selection_.ResetFrom(2);
  EXPECT_FALSE(selection_.IsRangeSelected({1, 2}));
  EXPECT_TRUE(selection_.IsRangeSelected({0, 1}));
  selection_.ResetFrom(-1);
  EXPECT_FALSE(selection_.IsRangeSelected({0, 1}));
}

TEST_F(TokenSelectionTest, EdgesMatchByValueOrByTextOnce) {
  Build("zhongguo", {{0, 5}, {5, 8}, {4, 6}});
  TokenStringProvider provider(&factory_, nullptr);
  selection_.SetTokenStringProvider(&provider);
  EXPECT_TRUE(selection_.SelectTokenByString({0, 5}, "zhong"));
  EXPECT_TRUE(selection_.SelectToken({5, 8}, ValueOf(2)));
  // Crosses vertex 5 and so overlaps both selections.
  EXPECT_FALSE(selection_.SelectToken({4, 6}, ValueOf(3)));
  EXPECT_EQ(provider.GetTokenEdgeString(EdgeOf(0, 5)), "zhong");
  EXPECT_EQ(provider.GetTokenEdgeString(EdgeOf(5, 8)), "guo");

  const TokenEdge zhong = EdgeOf(0, 5, 9);
  EXPECT_TRUE(selection_.IsTokenEdgeSelected(zhong));
  // The value matched by text is remembered: no provider needed any more.
  selection_.SetTokenStringProvider(nullptr);
  EXPECT_TRUE(selection_.IsTokenEdgeSelected(zhong));
  // Code 10 was not matched while the provider was set, and without one there is no text to
  // compare.
  EXPECT_FALSE(selection_.IsTokenEdgeSelected(EdgeOf(0, 5, 10)));
  EXPECT_TRUE(selection_.IsTokenEdgeSelected(EdgeOf(5, 8, 2)));
  // On a selected range an edge must also match the selection: the range fits, but code 3 is not
  // the selected code 2.
  EXPECT_FALSE(selection_.IsTokenEdgeCompatible(EdgeOf(5, 8, 3)));
  EXPECT_FALSE(selection_.IsTokenEdgeCompatible(EdgeOf(4, 6, 3)));
  EXPECT_TRUE(selection_.IsTokenEdgeCompatible(EdgeOf(0, 5, 9)));
}

TEST_F(TokenSelectionTest, EdgeStringsComeFromInputsOrTheDictionary) {
  Build("xy", {{0, 2}});
  TokenStringProvider typed(&factory_, nullptr);
  EXPECT_EQ(typed.GetTokenEdgeString(EdgeOf(0, 2)), "xy");

  InputLattice dictionary_input;
  dictionary_input.set_max_in_edge_num(4);
  ASSERT_TRUE(dictionary_input.AddEdge(InputEdge(0, 0, kTypedInput, "n", 0, 1)));
  // The walk starts at the end vertex, so this dictionary input is the first edge seen, which is
  // what makes the provider ask the dictionary.
  ASSERT_TRUE(dictionary_input.AddEdge(InputEdge(0, 0, kDictionaryTokenInput, "1", 1, 2)));
  const std::unique_ptr<TokenDictionary> trie =
      writer::BuildTrieTokenDictionary({{"ni", 1}}, 1, TokenValue::kUnknownLanguage, true);
  StepPathFactory factory(&dictionary_input);
  TokenStringProvider provider(&factory, trie.get());
  const uint64_t ni = (uint64_t{1} << 29) | 1;
  EXPECT_EQ(provider.GetTokenEdgeString(EdgeOf(0, 2, ni)), "ni");
  // A value the dictionary lacks falls back to the input texts.
  EXPECT_EQ(provider.GetTokenEdgeString(EdgeOf(0, 2, ni + 1)), "n1");
  std::string normalized;
  EXPECT_TRUE(provider.GetTokenNormalizedString(ValueOf(ni), &normalized));
  EXPECT_EQ(normalized, "ni");
}

TEST(TokenEdgeTest, PathFieldsAndDebugString) {
  TokenValue value = ValueOf((uint64_t{2} << 29) | (uint64_t{1} << 26) | 5, 16);
  const TokenEdge edge(value, ValueOf(4), false, -1.5f, 2.25f, 0x1234567, 0x1FF, 1, 3);
  // The offset keeps 24 bits and the length 8: 0x1234567 loses its leading 1, and 0x1FF becomes
  // 0xFF.
  EXPECT_EQ(edge.path_offset(), 0x234567u);
  EXPECT_EQ(edge.path_length(), 0xFFu);
  EXPECT_EQ(edge.correction_info, 0);
  EXPECT_FALSE(edge.corrected);
  // The id is 1073741824 + 67108864 + 5 = 1140850693. The rs field shows the second score, 2.25,
  // padded to 8 places; the first, -1.5, is not printed.
  EXPECT_EQ(edge.DebugString(),
            "id:1140850693 oid:4 rs:    2.25 confident:F expanded:T category:2 language:16 "
            "joinable:F ");
}

}  // namespace
}  // namespace z18a_vuvir::engine::hmm
