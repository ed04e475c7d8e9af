/*
 * Checks TokenCandidateList on small lattices built by hand: ranking, grouping by text and span,
 * and which edges are left out. The fixture gives its edges zero scores and the list no strategy,
 * so the expected orders follow from text length and byte order. Each test builds the input first,
 * adds token edges over it, then calls Fill and reads the texts back.
 */
#include "i18n/input/engine/hmm/internal/decoder/token_candidate_list.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "i18n/input/engine/hmm/internal/decoder/testing/step_path_factory.h"

namespace z18a_vuvir::engine::hmm {
namespace {

using lib::lattice::Range;

// An edge shows its value's text.
class ValueTextProvider : public TokenStringProviderInterface {
 public:
  std::string GetTokenEdgeString(const TokenEdge& edge) const override {
    return edge.value.text;
  }
};

class TokenCandidateListTest : public ::testing::Test {
 protected:
  void SetUp() override {
    input_lattice_.set_max_in_edge_num(4);
    token_lattice_.set_max_in_edge_num(16);
  }
  // One input step per character of `input`, of the given input type.
  void BuildInput(const std::string& input, InputType type = kTypedInput) {
    // "abc" gives the steps 0-1, 1-2 and 2-3. Steps are single bytes, so the input should be
    // ASCII.
    for (size_t i = 0; i < input.size(); ++i) {
      const auto start = static_cast<int16_t>(i);
      ASSERT_TRUE(input_lattice_.AddEdge(
          InputEdge(0, 0, type, input.substr(i, 1), start, static_cast<int16_t>(start + 1))));
    }
  }
  // A token edge showing `text`, of original code `code` (value code `value_code`).
  TokenEdge& AddEdge(int16_t start, int16_t end, const std::string& text, uint64_t code,
                     uint64_t value_code = 0, int16_t language = 26) {
    // The original value gets no text, so edges count as duplicates by code, language and flag,
    // whatever they show.
    TokenValue original;
    original.token_code = code;
    original.language = language;
    TokenValue value = original;
    value.text = text;
    if (value_code != 0) value.token_code = value_code;
    EXPECT_TRUE(token_lattice_.AddEdge(
        TokenEdge(value, original, true, 0, 0, 0, static_cast<uint32_t>(end - start), start, end)));
    // The new edge is the last in its end vertex's list. The cast lets a test change the stored
    // edge, as when it sets corrected.
    const auto* list = token_lattice_.in_edges(end);
    return const_cast<TokenEdge&>((*list)[list->size() - 1]);
  }
  std::vector<std::string> Texts() const {
    std::vector<std::string> texts;
    for (int i = 0; i < list_.size(); ++i) texts.push_back(list_.GetTokenCandidateString(i));
    return texts;
  }

  // Order matters: the list and the path factory are built from the members above them and are
  // destroyed before them.
  InputLattice input_lattice_;
  TokenLattice token_lattice_;
  testing::StepPathFactory paths_{&input_lattice_};
  ValueTextProvider strings_;
  LatticeBestPathToEndRecorder recorder_;
  TokenCandidateList list_{token_lattice_, paths_, &strings_, &recorder_, nullptr};
};

TEST_F(TokenCandidateListTest, LongerTextsFirstThenByteOrder) {
  BuildInput("abc");
  AddEdge(0, 1, "a", 1);
  AddEdge(0, 2, "ac", 3);
  AddEdge(0, 2, "ab", 2);
  AddEdge(1, 2, "b", 4);  // leaves another vertex
  AddEdge(2, 3, "c", 5);
  ASSERT_TRUE(list_.Fill({0, 2}));
  // Two-byte texts precede "a", and "ab" precedes "ac" although it was added later. "b" and "c"
  // start at other vertices.
  EXPECT_EQ(Texts(), (std::vector<std::string>{"ab", "ac", "a"}));
  EXPECT_EQ(list_.GetTokenCandidateString(list_.size()), "");
  EXPECT_FALSE(list_.GetTokenCandidate(list_.size(), nullptr, nullptr));

  // A range beyond the lattice keeps the old candidates.
  EXPECT_FALSE(list_.Fill({0, 9}));
  // The last vertex is 3, so Fill returned before clearing.
  EXPECT_EQ(list_.size(), 3);
}

TEST_F(TokenCandidateListTest, EqualTextsGroupByTheSpanOfTheFirst) {
  BuildInput("ab");
  AddEdge(1, 2, "b", 20);
  AddEdge(0, 1, "x", 5);
  AddEdge(0, 2, "x", 6);   // same text, other span: dropped
  AddEdge(0, 2, "y", 2);
  AddEdge(0, 2, "y", 7);   // same text and span: joins
  AddEdge(0, 2, "z", 8);
  AddEdge(0, 2, "w", 8, 9);  // expanded from the same original token: dropped
  ASSERT_TRUE(list_.Fill({0, 2}));
  // "z" and "w" share original code 8, and "z" was added first. The remaining texts have one byte
  // each, so byte order decides.
  EXPECT_EQ(Texts(), (std::vector<std::string>{"x", "y", "z"}));

  Range range;
  std::vector<const TokenValue*> values;
  ASSERT_TRUE(list_.GetTokenCandidate(0, &range, &values));
  // Both "x" edges tie in the ranking, so the earlier sort by end puts 0-1 ahead of 0-2.
  EXPECT_EQ(range.end, 1);
  // GetTokenCandidate appends, so the values of "x" must go first.
  values.clear();
  ASSERT_TRUE(list_.GetTokenCandidate(1, &range, &values));
  EXPECT_EQ(range.begin, 0);
  EXPECT_EQ(range.end, 2);
  ASSERT_EQ(values.size(), 2u);
  EXPECT_EQ(values[0]->token_code, 2u);
  EXPECT_EQ(values[1]->token_code, 7u);
}

TEST_F(TokenCandidateListTest, LeavesOutCorrectedLongAndLeftOutSourceTokens) {
  BuildInput("ab", kBulkTokenInput);
  AddEdge(0, 1, "a", 1, 0, 3);
  AddEdge(0, 1, "b", 2).corrected = true;
  AddEdge(0, 1, "c", 5);
  AddEdge(0, 2, "ab", 4);
  AddEdge(1, 2, "b", 6);
  list_.mutable_no_candidate_languages()->push_back(3);
  ASSERT_TRUE(list_.Fill({0, 1}));
  // "a" is of language 3 and comes from bulk input, the first "b" is corrected, "ab" ends past
  // vertex 1 and the other "b" starts there.
  EXPECT_EQ(Texts(), std::vector<std::string>{"c"});

  // Of a language that is not left out, source tokens stay.
  list_.mutable_no_candidate_languages()->assign({4});
  // The languages are read anew on each Fill, so "a" returns, while the corrected and the long
  // edge stay out.
  ASSERT_TRUE(list_.Fill({0, 1}));
  EXPECT_EQ(Texts(), (std::vector<std::string>{"a", "c"}));
}

}  // namespace
}  // namespace z18a_vuvir::engine::hmm
