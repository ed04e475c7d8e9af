// The candidate list over the state lattice the state decoders make of typed input, with
// dictionaries written by the project's builders and loaded through the data manager,
// and best paths from the engine's Viterbi decoder.
#include <memory>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "i18n/input/engine/hmm/internal/decoder/candidate_list.h"
#include "i18n/input/engine/hmm/internal/decoder/state_compatible_filter.h"
#include "i18n/input/engine/hmm/internal/decoder/state_decoder.h"
#include "i18n/input/engine/hmm/internal/decoder/state_selection_manager.h"
#include "i18n/input/engine/hmm/internal/decoder/testing/fake_lstm_network.h"
#include "i18n/input/engine/hmm/internal/decoder/testing/written_dictionary.h"
#include "i18n/input/engine/hmm/internal/decoder/token_decoder.h"
#include "i18n/input/engine/hmm/internal/decoder/viterbi_decoder.h"
#include "i18n/input/engine/hmm/internal/storage/data_manager.h"
#include "i18n/input/engine/hmm/internal/storage/generation_model.h"
#include "i18n/input/engine/hmm/internal/storage/setting_manager.h"
#include "i18n/input/engine/lib/memory_chunk_test_util.h"
#include "tools/input_model_writer/input_model_writer.h"

namespace z18a_vuvir::engine::hmm {
namespace {

namespace writer = ::lexora::tools::input_model_writer;
using engine::testing::ChunkOf;
using testing::PushedKey;
using testing::ValuePayload;
using ::testing::ElementsAre;
using proto::CandidateStatus;
using proto::SubStateDecoderSetting;

constexpr char kEngine[] = "zh-en";
constexpr char kUser[] = "u";
constexpr int kCategory = 1;

// Each state adds its generation and word scores.
class StateScoreDelegate : public StateViterbiDelegate {
 public:
  float GetHmmScore(const lib::viterbi::NGram<DecodingState>& ngram, uint64_t*, uint64_t*) override {
    return ngram.node->state->generation_score + ngram.node->state->word_score;
  }
  int GetBeamWidth(int) override { return 100; }
  bool PrecheckNGram(const lib::viterbi::NGram<DecodingState>&) override { return true; }
  uint64_t SentenceStartHistory() override { return 0; }
  bool IsHistorySupported() override { return false; }
  int GetNgramOrder() override { return 2; }
  bool IsFinalState(const DecodingState*) override { return false; }
};

struct Row {
  std::string text;
  int type;
  bool duplicated;
  friend bool operator==(const Row&, const Row&) = default;
  friend std::ostream& operator<<(std::ostream& os, const Row& r) {
    return os << r.text << " " << r.type << (r.duplicated ? " dup" : "");
  }
};

TEST(CandidateListDictionaryTest, CandidatesOfDecodedStatesAndRerankedPaths) {
  // Token dictionary: one letter a token, codes 1 to 4.
  const auto tokens = writer::BuildTrieTokenDictionary(
      {{"a", 1}, {"b", 2}, {"c", 3}, {"d", 4}}, kCategory, TokenValue::kUnknownLanguage, true);
  ASSERT_NE(tokens, nullptr);
  // "we" is written both for "a" and for "ab"; "cd" reads "are" or "x", a word the rerank
  // network does not know; "weare" is one word as well. Entries view their keys.
  const std::string a = PushedKey(kCategory, {1});
  const std::string ab = PushedKey(kCategory, {2, 1});
  const std::string bcd = PushedKey(kCategory, {4, 3, 2});
  const std::string cd = PushedKey(kCategory, {4, 3});
  const std::string abcd = PushedKey(kCategory, {4, 3, 2, 1});
  std::vector<DictionaryBuilderInterface::Entry> entries = {
      {a, "we", ChunkOf("\x02"), ChunkOf(ValuePayload(6))},
      {ab, "we", ChunkOf("\x02"), ChunkOf(ValuePayload(3))},
      {bcd, "here", ChunkOf("\x02"), ChunkOf(ValuePayload(4))},
      {cd, "are", ChunkOf("\x02"), ChunkOf(ValuePayload(2))},
      {cd, "x", ChunkOf("\x02"), ChunkOf(ValuePayload(5))},
      {abcd, "weare", ChunkOf("\x02"), ChunkOf(ValuePayload(7))}};
  const MemoryChunk image = testing::SingleTrieImage(kCategory, &entries);
  ASSERT_GT(image.GetSize(), 0u);
  DataManager data;
  SettingManager settings;
  ASSERT_TRUE(testing::EnrollSystemDictionary(image, kEngine, kUser, &data, &settings));
  GenerationModel model(&data, &settings, kEngine, kUser, proto::DECODING_DICTIONARY_DATA_SETTING);
  model.RefreshData();
  ASSERT_EQ(model.GetDictionaryNumber(), 1);
  ASSERT_TRUE(EnrollFakeRerankModel(kEngine, kUser, &data, &settings));
  RerankLstmModel rerank(&data, &settings, kEngine, kUser);
  ASSERT_TRUE(rerank.RefreshData());

  // "abcd", typed.
  InputLattice input;
  input.set_max_in_edge_num(8);
  const std::string letters = "abcd";
  for (int i = 0; i < 4; ++i) {
    ASSERT_TRUE(input.AddEdge(InputEdge(-1, -1, kTypedInput, letters.substr(i, 1),
                                        static_cast<int16_t>(i), static_cast<int16_t>(i + 1))));
  }
  SeparatorManager separators;
  LatticeBestPathToEndRecorder token_to_end(8);
  LatticeBestPathToEndRecorder token_second_to_end(8);
  TokenDecoder token_decoder(input, separators, &token_to_end, &token_second_to_end,
                             proto::TokenDecoderSetting());
  proto::DecoderSetting setting;
  setting.set_max_token_lattice_in_edges(8);
  setting.set_max_state_lattice_in_edges(8);
  setting.set_word_bonus(0.25f);
  setting.set_keep_same_text_candidates_of_other_ranges(true);
  setting.set_max_multi_path_viterbi_candidates(10);
  setting.mutable_suggestion_setting()->set_max_non_confident_dictionary_candidates(-1);
  for (auto type : {SubStateDecoderSetting::DICTIONARY_STATE_DECODER,
                    SubStateDecoderSetting::UNKNOWN_STATE_DECODER}) {
    setting.add_sub_state_decoder_setting()->set_decoder_type(type);
  }
  token_decoder.ResetDecoderSetting(setting);
  token_decoder.SetTokenDictionary(tokens.get());
  token_decoder.DecodeFrom(0);
  const TokenLattice& token_lattice = token_decoder.token_lattice();
  ASSERT_EQ(token_lattice.vertex_count(), 5);

  TokenSelectionManager token_selection(&token_lattice);
  LatticeBestPathFromStartRecorder from_start;
  LatticeBestPathToEndRecorder to_end(8);
  LatticeBestPathToEndRecorder second_to_end(8);
  StateDecoder decoder(&token_lattice, &model, &model, &separators, nullptr, &token_selection,
                       &from_start, &to_end, &second_to_end);
  TokenBuilder builder(&input, &token_lattice, &token_decoder, &decoder, &token_selection);
  decoder.set_token_builder(&builder);
  decoder.ResetDecoderSetting(setting);
  decoder.SetTokenDictionary(tokens.get());
  decoder.DecodeFromPreViterbi(0);
  const StateLattice& lattice = decoder.state_lattice();

  StateScoreDelegate delegate;
  ViterbiDecoder viterbi;
  viterbi.Initialize({8, 0, 0, false}, &delegate);
  viterbi.ResetFrom(0);
  for (int v = 1; v < lattice.vertex_count(); ++v) {
    const auto* states = lattice.in_edges(static_cast<int16_t>(v));
    for (size_t i = 0; states != nullptr && i < states->size(); ++i) {
      viterbi.AddState((*states)[i].start_vertex, v, &(*states)[i]);
    }
    viterbi.FinishAddState(v);
  }

  StateSelectionManager state_selection(lattice);
  StateCompatibleFilter filter(&state_selection);
  CandidateList list(&lattice, &to_end, &filter, &viterbi, &builder, nullptr, &model);
  list.set_rerank_model(&rerank);
  const auto rows = [&] {
    std::vector<Row> out;
    for (int i = 0; i < static_cast<int>(list.size()); ++i) {
      out.push_back({list.GetCandidateString(i), list.GetCandidateType(i), list.IsCandidateDuplicated(i)});
    }
    return out;
  };

  // The best paths to the end, best first; "weare" as one word beats its two words.
  std::vector<StatePath> paths;
  viterbi.GetBestPaths(4, &paths);
  const auto words_of = [](const StatePath& path) {
    std::vector<std::string> out;
    for (const DecodingState* state : path.states) EXPECT_TRUE(state->GetWord(&out.emplace_back()));
    return out;
  };
  ASSERT_EQ(paths.size(), 4u);
  EXPECT_THAT(words_of(paths[0]), ElementsAre("weare"));
  EXPECT_THAT(words_of(paths[1]), ElementsAre("we", "are"));
  EXPECT_THAT(words_of(paths[2]), ElementsAre("we", "here"));
  EXPECT_THAT(words_of(paths[3]), ElementsAre("we", "x"));

  // Whole-range Viterbi candidates first, one for the two paths that spell "weare" (which
  // takes in the lattice's single "weare" state); then the states that end early, each "we"
  // kept and marked, as another range holds the same text. "we" of [0, 1] leads on through
  // "here".
  list.ResetDecoderSetting(setting);
  ASSERT_TRUE(list.FillCandidateList({0, 4}));
  EXPECT_THAT(rows(), ElementsAre(Row{"weare", CandidateStatus::VITERBI, false},
                                  Row{"wehere", CandidateStatus::VITERBI, false},
                                  Row{"wex", CandidateStatus::VITERBI, false},
                                  Row{"we", CandidateStatus::STATE, true},
                                  Row{"we", CandidateStatus::STATE, true}));
  ASSERT_NE(list.mutable_candidates()[0].GetStatePaths(), nullptr);
  EXPECT_EQ(list.mutable_candidates()[0].GetStatePaths()->paths().size(), 2u);
  EXPECT_FLOAT_EQ(list.GetCandidateRankingScore(0), paths[0].score);
  EXPECT_FLOAT_EQ(list.GetCandidateRankingScore(1), paths[2].score);
  EXPECT_FLOAT_EQ(list.GetCandidateRankingScore(2), paths[3].score);
  EXPECT_EQ(list.GetCandidateRange(3).end, 2);
  EXPECT_EQ(list.GetCandidateRange(4).end, 1);

  // Reranked, "we here" takes the network's sequence score (minus the ids of the sentence
  // start, "we" and "here") and falls behind "wex", whose unknown word keeps the Viterbi
  // score, as does the single word "weare" of the best path.
  setting.set_rerank_viterbi_candidates(true);
  list.ResetDecoderSetting(setting);
  ASSERT_TRUE(list.FillCandidateList({0, 4}));
  EXPECT_THAT(rows(), ElementsAre(Row{"weare", CandidateStatus::VITERBI, false},
                                  Row{"wex", CandidateStatus::VITERBI, false},
                                  Row{"wehere", CandidateStatus::VITERBI, false},
                                  Row{"we", CandidateStatus::STATE, true},
                                  Row{"we", CandidateStatus::STATE, true}));
  EXPECT_FLOAT_EQ(list.GetCandidateRankingScore(0), paths[0].score);
  EXPECT_FLOAT_EQ(list.GetCandidateRankingScore(1), paths[3].score);
  EXPECT_FLOAT_EQ(list.GetCandidateRankingScore(2), -(1.0f + 10 + 12));
}

}  // namespace
}  // namespace z18a_vuvir::engine::hmm
