/*
 * Checks how a token is built from a token edge, from a bare vertex range and from the path of a
 * decoding state, and how separator levels are kept per vertex. The fixture's input lattice is a
 * chain of four typed steps with one bulk edge beside it; each test adds the token edges it needs.
 * Two small path factories replace the decoders: one walks the inputs under a token edge, the
 * other the token edges under a state. The builder holds pointers to all of these, so a test fills
 * them before it asks for tokens.
 */
#include "i18n/input/engine/hmm/internal/decoder/token.h"

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "i18n/input/engine/hmm/internal/decoder/separator_manager.h"

namespace z18a_vuvir::engine::hmm {
namespace {

TokenValue ValueOf(uint64_t code) {
  TokenValue value;
  value.token_code = code;
  return value;
}

// Token edges whose path is in-edge 0 of each vertex they cover.
class StepPaths : public TokenEdgePathIteratorFactory {
 public:
  explicit StepPaths(const InputLattice* input) : input_(input) {}
  Iterator GetIterator(const TokenEdge& edge) const override {
    // There is no clamp here: a path may have at most 16 steps, and the longest edge used below
    // has 3.
    return Iterator(edge.end, zeros_, zeros_ + edge.path_length(), input_);
  }

 private:
  const InputLattice* input_;
  uint16_t zeros_[16] = {};
};

// A state's token path is the token edges listed in its decoder_data1-th entry.
class StatePaths : public DecodingStatePathIteratorFactory {
 public:
  explicit StatePaths(const TokenLattice* tokens) : tokens_(tokens) {}
  Iterator GetIterator(const DecodingState& state) const override {
    // decoder_data1 must be the index of an entry the test has already put in paths; the walk then
    // goes back from the state's end vertex.
    const std::vector<uint16_t>& path = paths[state.decoder_data1];
    return Iterator(state.end_vertex, path.data(), path.data() + path.size(), tokens_);
  }
  std::vector<std::vector<uint16_t>> paths;

 private:
  const TokenLattice* tokens_;
};

class TokenBuilderTest : public ::testing::Test {
 protected:
  TokenBuilderTest() {
    input_.set_max_in_edge_num(4);
    tokens_.set_max_in_edge_num(4);
    // "a b c d", step 2 not confident, and a bulk edge 0->2.
    for (int16_t i = 0; i < 4; ++i) {
      const std::string text(1, static_cast<char>('a' + i));
      input_.AddEdge(InputEdge(0, 0, i != 1, kTypedInput, text, "C" + text, i,
                               static_cast<int16_t>(i + 1)));
    }
    // A second way to reach vertex 2. TokenOfARange expects {0, 2} to go over the typed steps and
    // not over this edge.
    input_.AddEdge(InputEdge(0, 0, kBulkTokenInput, "ab", 0, 2));
  }

  TokenEdge Edge(int16_t start, int16_t end, uint64_t code, bool confident) {
    // The original code is 100 above the code, so a mix-up of the two values shows: code 7 has
    // original code 107, and that is the one a selection must hold.
    return TokenEdge(ValueOf(code), ValueOf(code + 100), confident, 0, 0, 0,
                     static_cast<uint32_t>(end - start), start, end);
  }

  InputLattice input_;
  TokenLattice tokens_;
  StepPaths token_paths_{&input_};
  StatePaths state_paths_{&tokens_};
  TokenSelectionManager selection_{&tokens_};
  TokenBuilder builder_{&input_, &tokens_, &token_paths_, &state_paths_, &selection_};
};

TEST_F(TokenBuilderTest, TokenOfATokenEdge) {
  ASSERT_TRUE(tokens_.AddEdge(Edge(1, 4, 7, true)));
  ASSERT_TRUE(selection_.SelectToken({1, 4}, ValueOf(107)));
  const Token token(builder_, Edge(1, 4, 7, true));
  EXPECT_TRUE(token.from_token_edge);
  EXPECT_TRUE(token.selected);
  EXPECT_EQ(token.range.begin, 1);
  EXPECT_EQ(token.range.end, 4);
  EXPECT_EQ(token.GetString(false), "bcd");
  EXPECT_EQ(token.GetString(true), "CbCcCd");
  EXPECT_EQ(token.value.token_code, 7u);
  EXPECT_EQ(token.original_value.token_code, 107u);
  // Taken from the edge even though one unit is not confident.
  EXPECT_TRUE(token.confident);
  // The unit b is typed and not confident, which decides this even though the token itself is
  // confident.
  EXPECT_TRUE(token.IsSpatialCorrection());
}

TEST_F(TokenBuilderTest, TokenOfARange) {
  struct Case {
    int32_t begin, end;
    std::string text;
    bool confident;
    InputType type;
  };
  const Case cases[] = {
      {2, 4, "cd", true, kTypedInput},
      {0, 3, "abc", false, kTypedInput},  // the first path goes over b
      {0, 2, "ab", false, kTypedInput},
      {1, 5, "", true, kTypedInput},      // no path covers it
      {3, 3, "", true, kTypedInput},
  };
  // {1, 5} ends past the last vertex, 4, and {3, 3} is empty; both give a token without text that
  // still counts as confident and typed.
  for (const Case& c : cases) {
    const Token token(builder_, lib::lattice::Range{c.begin, c.end});
    EXPECT_FALSE(token.from_token_edge);
    EXPECT_EQ(token.GetString(false), c.text) << c.begin << "-" << c.end;
    EXPECT_EQ(token.confident, c.confident) << c.begin << "-" << c.end;
    EXPECT_EQ(token.GetInputType(), c.type);
    EXPECT_EQ(token.value.token_code, 0u);
  }
}

TEST_F(TokenBuilderTest, TokensOfAStateAreAppendedInInputOrder) {
  ASSERT_TRUE(tokens_.AddEdge(Edge(0, 2, 1, true)));
  ASSERT_TRUE(tokens_.AddEdge(Edge(2, 4, 2, false)));
  // Entry 0 takes in-edge 0 at vertex 4, the edge {2, 4}, then in-edge 0 at vertex 2, the edge {0,
  // 2}; the builder has to turn that order round.
  state_paths_.paths = {{0, 0}, {}};
  DecodingState state;
  state.start_vertex = 0;
  state.end_vertex = 4;
  // One token is already there, so the size of 3 shows that the two new ones are appended and
  // replace nothing.
  std::vector<Token> tokens(1);
  builder_.GetTokensFromDecodingState(&state, &tokens);
  ASSERT_EQ(tokens.size(), 3u);
  EXPECT_EQ(tokens[1].value.token_code, 1u);
  EXPECT_EQ(tokens[1].GetString(false), "ab");
  EXPECT_EQ(tokens[2].value.token_code, 2u);
  EXPECT_FALSE(tokens[2].confident);
  // The last token starts at 2 and its value is a whole match.
  EXPECT_TRUE(builder_.ContainsSingleNonPrefixMatchedToken(2, state));
  EXPECT_FALSE(builder_.ContainsSingleNonPrefixMatchedToken(0, state));
  lib::viterbi::Path<DecodingState> path;
  path.states = {&state};
  EXPECT_TRUE(builder_.ContainsSingleNonPrefixMatchedToken(2, path));
  EXPECT_FALSE(builder_.ContainsSingleNonPrefixMatchedToken(4, path));

  state.decoder_data1 = 1;  // an empty path
  builder_.GetTokensFromDecodingState(&state, &tokens);
  EXPECT_EQ(tokens.size(), 3u);
  EXPECT_FALSE(builder_.ContainsSingleNonPrefixMatchedToken(2, state));
}

TEST(TokenTest, SpatialCorrectionIsTypedInputWithAnUnconfidentUnit) {
  const InputEdge sure(0, 0, true, kTypedInput, "a", "a", 0, 1);
  const InputEdge unsure(0, 0, false, kTypedInput, "b", "a", 1, 2);
  const InputEdge bulk_unsure(0, 0, false, kBulkTokenInput, "b", "a", 0, 1);
  struct Case {
    std::vector<const InputEdge*> units;
    bool spatial;
  };
  // In the last case a bulk unit comes first, and the unconfident typed unit after it does not
  // make the token a spatial correction.
  const Case cases[] = {
      {{}, false},
      {{&sure}, false},
      {{&sure, &unsure}, true},
      {{&bulk_unsure, &unsure}, false},
  };
  for (const Case& c : cases) {
    Token token;
    token.input_units = c.units;
    EXPECT_EQ(token.IsSpatialCorrection(), c.spatial) << c.units.size();
  }
}

TEST(SeparatorManagerTest, LevelsOfTypedWords) {
  // "ab cd": the space makes vertex 2 a word boundary.
  SeparatorManager separators;
  separators.set_separator_at(2, kWordSeparator);
  separators.set_separator_at(4, kTokenSeparator);
  // Vertex 0 was not set, yet reads as a word boundary; vertex 5, past the last one, reads as no
  // separator.
  const SeparatorLevel expected[] = {kWordSeparator, kNoSeparator, kWordSeparator,
                                     kNoSeparator, kTokenSeparator, kNoSeparator};
  for (int v = 0; v < 6; ++v) EXPECT_EQ(separators.separator_level(v), expected[v]) << v;
  EXPECT_EQ(separators.separator_level(-1), kNoSeparator);
  EXPECT_EQ(separators.last_vertex(), 4);
  // Drops the separators at 2 and 4. The last vertex becomes 2 - 1 = 1 although no separator was
  // set there; a reset from 0 stops at 0, where the word boundary stays.
  separators.reset_separator_from(2);
  EXPECT_FALSE(separators.has_separator(2));
  EXPECT_EQ(separators.last_vertex(), 1);
  separators.reset_separator_from(0);
  EXPECT_EQ(separators.separator_level(0), kWordSeparator);
  EXPECT_EQ(separators.last_vertex(), 0);
}

}  // namespace
}  // namespace z18a_vuvir::engine::hmm
