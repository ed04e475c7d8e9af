#include "i18n/input/engine/hmm/internal/decoder/contextual_ngram_viterbi_decoder_delegate.h"

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "i18n/input/engine/lib/memory_chunk_test_util.h"

namespace z18a_vuvir::engine::hmm {
namespace {

using testing::U32;
using testing::U64;

constexpr int32_t kY = 10, kA = 11, kP = 12, kX = 13, kZ = 14;
constexpr int32_t kBegin = BasePolyphoneWordDictionary::kSentenceBeginID;

std::string I32(int32_t v) { return U32(static_cast<uint32_t>(v)); }
std::string Section(const std::string& bytes) {
  return U64(bytes.size()) + bytes + std::string((8 - bytes.size() % 8) % 8, '\0');
}
std::string Record(int32_t c0, int32_t c1, int32_t c2, uint32_t p) {
  return I32(0) + I32(c0) + I32(c1) + I32(c2) + U32(p);  // reading 0, "hang"
}

// Character P reads "hang" with probability 0.5 after Y A, 0.25 before X after A, and
// 0.8 as the second word of a sentence after A.
std::string DictionaryImage() {
  const std::string metadata = "\x08\x01\x10\x03";  // one character, three records
  const std::string characters = I32(kP) + I32(0) + U32(0);
  const std::string words = Record(kY, kA, kP, 5000) + Record(kA, kP, kX, 2500) +
                            Record(kBegin, kA, kP, 8000);
  const std::string tokens = std::string("hang") + std::string(4, '\0');
  return U32(metadata.size()) + metadata + Section(characters) + Section(words) +
         Section(tokens);
}

// Every state's tokens: one whose input reads "hang" and whose id is the state's word id.
class ReadingTokenBuilder : public TokenBuilder {
 public:
  ReadingTokenBuilder() : TokenBuilder(nullptr, nullptr, nullptr, nullptr, nullptr) {
    edge_.text = "hang";
  }
  void GetTokensFromDecodingState(const DecodingState* state,
                                  std::vector<Token>* tokens) const override {
    Token& token = tokens->emplace_back();
    token.input_units.push_back(&edge_);
    token.value.token_code = (uint64_t{5} << 29) | state->word_id;  // category bits above
  }

 private:
  InputEdge edge_;
};

class WordProvider : public StateInfoProviderInterface {
 public:
  bool GetWord(const DecodingState*, std::string* word) const override {
    *word = "行";
    return true;
  }
  bool GetWordFingerprint(const DecodingState*, uint16_t*) const override { return false; }
  int GetPrimaryDataSource(const DecodingState*) const override { return -1; }
  int GetCandidateType(const DecodingState*) const override { return 0; }
};

class ContextualDelegateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string image = DictionaryImage();
    chunk_ = testing::ExactChunkOf(image);
    ASSERT_TRUE(dictionary_.LoadFromMemoryChunk(chunk_, "").ok());
    ASSERT_TRUE(dictionary_.IsPolyphoneCharacter(kP));
    delegate_.SetPolyphoneWordDictionary(&dictionary_);
    delegate_.SetTokenBuilder(&tokens_);
  }

  // One state per word, vertex after vertex, each scoring its generation score.
  std::vector<DecodingState> States(const std::vector<int32_t>& words) const {
    std::vector<DecodingState> states(words.size());
    for (size_t i = 0; i < words.size(); ++i) {
      states[i].word_id = static_cast<uint32_t>(words[i]);
      states[i].start_vertex = static_cast<int16_t>(i);
      states[i].end_vertex = static_cast<int16_t>(i + 1);
      states[i].generation_score = -1.0f - static_cast<float>(i);
    }
    return states;
  }

  // Extends one path word by word as the search does; returns the sum of the scores
  // minus the states' own generation scores.
  float Adjustment(const std::vector<DecodingState>& states, std::vector<StateNode>* nodes) {
    nodes->assign(states.size() + 1, StateNode{});
    float total = 0;
    for (size_t i = 0; i < states.size(); ++i) {
      StateNode& node = (*nodes)[i + 1];
      node.state = &states[i];
      node.prev = &(*nodes)[i];
      delegate_.PrepareContext(node.state, &node.context);
      total += delegate_.GetHmmScore(StateNGram{delegate_.GetNgramOrder(), &node, 0}, nullptr,
                                     &node.context) -
               states[i].generation_score;
    }
    return total;
  }

  MemoryChunk chunk_;
  BasePolyphoneWordDictionary dictionary_;
  ReadingTokenBuilder tokens_;
  ContextualNGramViterbiDecoderDelegate delegate_;
};

TEST_F(ContextualDelegateTest, PolyphoneScoresFollowTheirLatestContexts) {
  struct Case {
    std::vector<int32_t> words;
    double adjustment;  // of P's generation score, which is -1 - its position
  };
  const double half = std::log(0.5), quarter = std::log(0.25), second = std::log(0.8);
  const std::vector<Case> cases = {
      // Estimated in Y A P, then in A P X: the mean of the two (weights 3 and 3).
      {{kY, kA, kP, kX}, (half + quarter) / 2 + 3},
      {{kY, kA, kP}, half + 3},
      // As the second word: A P X begins no later than _ A P, so only it counts.
      {{kA, kP, kX}, quarter + 2},
      {{kA, kP}, second + 2},
      // Z A P is unknown: backed off to _ A P (context length 1), then replaced.
      {{kZ, kA, kP}, second + 3},
      {{kZ, kA, kP, kX}, quarter + 3},
      // The first word after the start: no context, no change.
      {{kP, kX}, 0},
      {{kY, kA, kX}, 0},
  };
  for (const Case& c : cases) {
    delegate_.ResetFrom(0);
    const std::vector<DecodingState> states = States(c.words);
    std::vector<StateNode> nodes;
    EXPECT_NEAR(Adjustment(states, &nodes), c.adjustment, 1e-5) << c.words.size();
  }
}

TEST_F(ContextualDelegateTest, EstimatesAreStoredUnderTheirEndVertexUntilReset) {
  const std::vector<DecodingState> states = States({kY, kA, kP});
  std::vector<StateNode> nodes;
  Adjustment(states, &nodes);
  const StateNode& p = nodes[3];
  EXPECT_EQ(p.context, 3u * 2 + 1);  // first list at vertex 3, a polyphone state
  const ContextScoreInfos& infos = delegate_.GetContextScoreInfos(&p);
  ASSERT_EQ(infos.size(), 1u);
  EXPECT_EQ(infos[0].context_length, 2);
  EXPECT_FLOAT_EQ(infos[0].score, std::log(0.5f));
  EXPECT_FLOAT_EQ(infos[0].accumulated_score, std::log(0.5f));
  EXPECT_EQ(infos[0].relative_position, 0);
  EXPECT_EQ(nodes[2].context, 0u);

  delegate_.ResetFrom(3);
  EXPECT_THAT(delegate_.GetContextScoreInfos(&p), ::testing::IsEmpty());
  EXPECT_EQ(ContextualNGramViterbiDecoderDelegate::GetContextLocation((uint64_t{2} << 32) | 7),
            (uint64_t{2} << 32) | 3);
}

TEST_F(ContextualDelegateTest, TheSearchCarriesTheCombinedEstimate) {
  const std::vector<DecodingState> states = States({kY, kA, kP, kX});
  delegate_.ResetDecoderSetting(proto::DecoderSetting());  // the default beam
  ViterbiDecoder decoder;
  decoder.Initialize({2, 0, 0, false}, &delegate_);
  decoder.ResetFrom(0);
  for (const DecodingState& state : states) {
    decoder.AddState(state.start_vertex, state.end_vertex, &state);
  }
  decoder.FinishAddState(4);
  std::vector<StatePath> paths;
  decoder.GetBestPaths(4, &paths);
  ASSERT_EQ(paths.size(), 1u);
  // -1 - 2 - 4 for Y, A and X; P's -3 replaced by the mean estimate.
  EXPECT_NEAR(paths[0].score, -7 + (std::log(0.5) + std::log(0.25)) / 2, 1e-5);
}

TEST_F(ContextualDelegateTest, OrderAndPolyphoneStatesNeedTheDictionary) {
  ContextualNGramViterbiDecoderDelegate plain;
  EXPECT_EQ(plain.GetNgramOrder(), 1);
  DecodingState p;
  p.word_id = kP;
  uint64_t context = 7;
  plain.PrepareContext(&p, &context);
  EXPECT_EQ(context, 0u);
  EXPECT_EQ(delegate_.GetNgramOrder(), 3);
  delegate_.PrepareContext(&p, &context);
  EXPECT_EQ(context, 1u);
  const std::vector<int32_t> after_begin = {kBegin, kBegin, kP};
  const std::vector<int32_t> after_word = {kBegin, kA, kP};
  EXPECT_FALSE(delegate_.IsValidQuery(after_begin));
  EXPECT_TRUE(delegate_.IsValidQuery(after_word));
  EXPECT_FALSE(delegate_.IsValidQuery(std::vector<int32_t>{kA}));
}

TEST_F(ContextualDelegateTest, ReverseTransliterationKnowsCharactersByToken) {
  ContextualRt13nViterbiDecoderDelegate rt13n;
  rt13n.SetPolyphoneWordDictionary(&dictionary_);
  const WordProvider words;
  DecodingState state;
  state.word_id = 99;  // the word id plays no part
  state.state_decoder = &words;
  EXPECT_FALSE(rt13n.IsPolyphoneState(&state));  // no token builder: no token
  rt13n.SetTokenBuilder(&tokens_);
  EXPECT_FALSE(rt13n.IsPolyphoneState(&state));
  state.word_id = kP;  // the fake's token id
  EXPECT_TRUE(rt13n.IsPolyphoneState(&state));
  StateNode node;
  node.state = &state;
  EXPECT_EQ(rt13n.GetPolyphoneIdAndToken(&node), (std::pair<int32_t, std::string>{kP, ""}));
  node.context = 1;
  EXPECT_EQ(rt13n.GetPolyphoneIdAndToken(&node), (std::pair<int32_t, std::string>{kP, "行"}));
  EXPECT_EQ(delegate_.GetPolyphoneIdAndToken(&node),
            (std::pair<int32_t, std::string>{kP, "hang"}));
}

}  // namespace
}  // namespace z18a_vuvir::engine::hmm
