// The state decoder over dictionaries written by the project's builders and loaded
// through the data manager, fed the token lattice the dictionary-matching token decoder
// makes of typed input.
#include <cmath>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/testing/log_capture.h"
#include "i18n/input/engine/hmm/internal/decoder/state_decoder.h"
#include "i18n/input/engine/hmm/internal/decoder/testing/written_dictionary.h"
#include "i18n/input/engine/hmm/internal/decoder/token_decoder.h"
#include "i18n/input/engine/hmm/internal/storage/data_manager.h"
#include "i18n/input/engine/hmm/internal/storage/generation_model.h"
#include "i18n/input/engine/hmm/internal/storage/setting_manager.h"
#include "i18n/input/engine/lib/memory_chunk_test_util.h"
#include "tools/input_model_writer/input_model_writer.h"

namespace z18a_vuvir::engine::hmm {
namespace {

namespace writer = ::lexora::tools::input_model_writer;
using ::lexora::testing::ScopedLogCapture;
using ::testing::ElementsAre;
using ::testing::UnorderedElementsAre;
using engine::testing::ChunkOf;
using testing::PushedKey;
using testing::ValuePayload;
using proto::SubStateDecoderSetting;

constexpr char kEngine[] = "engine";
constexpr char kUser[] = "user";
constexpr int kCategory = 1;

struct Row {
  uint64_t sid;
  std::string word;
  int start;
  int end;
  uint16_t flags;
  float ns;
  int candidate_type;
  friend bool operator==(const Row& a, const Row& b) {
    return a.sid == b.sid && a.word == b.word && a.start == b.start && a.end == b.end &&
           a.flags == b.flags && std::abs(a.ns - b.ns) < 1e-4f &&
           a.candidate_type == b.candidate_type;
  }
  friend std::ostream& operator<<(std::ostream& os, const Row& r) {
    return os << "0x" << std::hex << r.sid << " " << r.word << " [" << std::dec << r.start
              << "," << r.end << ") 0x" << std::hex << r.flags << std::dec << " ns " << r.ns
              << " " << r.candidate_type;
  }
};

TEST(StateDecoderDictionaryTest, StatesOfAbCdFromWrittenDictionaries) {
  // Token dictionary: one letter a token, codes 1 to 4.
  const auto tokens = writer::BuildTrieTokenDictionary(
      {{"a", 1}, {"b", 2}, {"c", 3}, {"d", 4}}, kCategory, TokenValue::kUnknownLanguage, true);
  ASSERT_NE(tokens, nullptr);

  // The same three words twice: "words" keyed last token first for the depth-first
  // decoder, "forward" keyed in input order for the breadth-first search. Entries view
  // their keys.
  const std::string ab = PushedKey(kCategory, {2, 1});
  const std::string cd = PushedKey(kCategory, {4, 3});
  const std::string abcd = PushedKey(kCategory, {4, 3, 2, 1});
  const std::string ab_forward = PushedKey(kCategory, {1, 2});
  const std::string cd_forward = PushedKey(kCategory, {3, 4});
  const std::string abcd_forward = PushedKey(kCategory, {1, 2, 3, 4});
  const auto image = [](const std::string& ab, const std::string& cd, const std::string& abcd) {
    std::vector<DictionaryBuilderInterface::Entry> entries = {
        {ab, "ab", ChunkOf("\x02"), ChunkOf(ValuePayload(3))},
        {cd, "cd", ChunkOf("\x02"), ChunkOf(ValuePayload(5))},
        {abcd, "abcd", ChunkOf("\x02"), ChunkOf(ValuePayload(1))}};
    return testing::SingleTrieImage(kCategory, &entries);
  };
  const MemoryChunk reversed = image(ab, cd, abcd);
  const MemoryChunk forward = image(ab_forward, cd_forward, abcd_forward);
  ASSERT_GT(reversed.GetSize(), 0u);
  ASSERT_GT(forward.GetSize(), 0u);
  DataManager data;
  SettingManager settings;
  ASSERT_TRUE(testing::EnrollSystemDictionaries({{"words", reversed}, {"forward", forward}},
                                                kEngine, kUser, &data, &settings));
  GenerationModel model(&data, &settings, kEngine, kUser, proto::DECODING_DICTIONARY_DATA_SETTING);
  model.RefreshData();
  ASSERT_EQ(model.GetDictionaryNumber(), 2);
  // A word's state id is its generation-model entry id, looked up here by its whole key.
  const auto sid = [&](const std::string& key, const std::string& word) {
    scoped_destroyable_ptr<GenerationModelInterface::TokenIterator> it(
        model.GetTokenIterator(EXACT_MATCH));
    EXPECT_TRUE(it->PushTokenString(kCategory, key)) << word;
    for (; !it->Done(); it->Next()) {
      std::string found;
      GenerationModelInterface::EntryData entry;
      if (it->GetWord(&found) && found == word && it->GetEntryData(&entry)) return entry.entry_id;
    }
    ADD_FAILURE() << "no entry for " << word;
    return uint64_t{0};
  };

  // "ab cd": the space is a word separator at vertex 2.
  InputLattice input;
  input.set_max_in_edge_num(8);
  const std::string letters = "abcd";
  for (int i = 0; i < 4; ++i) {
    ASSERT_TRUE(input.AddEdge(InputEdge(-1, -1, kTypedInput, letters.substr(i, 1),
                                        static_cast<int16_t>(i), static_cast<int16_t>(i + 1))));
  }
  SeparatorManager separators;
  separators.set_separator_at(2, kWordSeparator);
  LatticeBestPathToEndRecorder token_to_end(8);
  LatticeBestPathToEndRecorder token_second_to_end(8);
  TokenDecoder token_decoder(input, separators, &token_to_end, &token_second_to_end,
                             proto::TokenDecoderSetting());
  proto::DecoderSetting setting;
  setting.set_max_token_lattice_in_edges(8);
  setting.set_max_state_lattice_in_edges(8);
  setting.set_word_bonus(0.25f);
  for (auto type : {SubStateDecoderSetting::CONFIDENT_STATE_DECODER,
                    SubStateDecoderSetting::DICTIONARY_STATE_DECODER,
                    SubStateDecoderSetting::BFS_DICTIONARY_STATE_DECODER,
                    SubStateDecoderSetting::UNKNOWN_STATE_DECODER,
                    SubStateDecoderSetting::AUTO_COMPLETION_STATE_DECODER}) {
    setting.add_sub_state_decoder_setting()->set_decoder_type(type);
  }
  // The breadth-first decoder also offers the words the input begins.
  constexpr float kPrefixPenalty = -1.5f;
  SubStateDecoderSetting& bfs = *setting.mutable_sub_state_decoder_setting(2);
  bfs.set_lookup_type(SubStateDecoderSetting::PREFIX);
  bfs.set_prefix_penalty(kPrefixPenalty);
  token_decoder.ResetDecoderSetting(setting);
  token_decoder.SetTokenDictionary(tokens.get());
  token_decoder.DecodeFrom(0);
  const TokenLattice& token_lattice = token_decoder.token_lattice();
  ASSERT_EQ(token_lattice.vertex_count(), 5);
  // One letter edge into each vertex; its score is what a path adds.
  std::vector<float> edge_score(5, 0.0f);
  for (int v = 1; v <= 4; ++v) {
    ASSERT_EQ(token_lattice.in_edges(static_cast<int16_t>(v))->size(), 1u);
    edge_score[v] = (*token_lattice.in_edges(static_cast<int16_t>(v)))[0].score;
  }
  const auto path = [&](int start, int end) {
    float sum = 0;
    for (int v = start + 1; v <= end; ++v) sum += edge_score[v];
    return sum;
  };

  TokenSelectionManager token_selection(&token_lattice);
  LatticeBestPathFromStartRecorder from_start;
  LatticeBestPathToEndRecorder to_end(8);
  LatticeBestPathToEndRecorder second_to_end(8);
  StateDecoder decoder(&token_lattice, &model, &model, &separators, nullptr, &token_selection,
                       &from_start, &to_end, &second_to_end);
  TokenBuilder builder(&input, &token_lattice, &token_decoder, &decoder, &token_selection);
  decoder.set_token_builder(&builder);
  {
    ScopedLogCapture log;
    decoder.ResetDecoderSetting(setting);
    EXPECT_TRUE(log.messages().empty());
  }
  EXPECT_EQ(decoder.sub_decoder_count(), 5u);
  decoder.SetTokenDictionary(tokens.get());
  decoder.DecodeFromPreViterbi(0);

  // Word scores and key scores as the generation model gives them.
  std::map<std::string, float> ws;
  float key_score = 0;
  {
    scoped_destroyable_ptr<GenerationModelInterface::TokenIterator> it(
        model.GetTokenIterator(EXACT_MATCH));
    for (const std::string* key : {&ab_forward, &cd_forward, &abcd_forward}) {
      it->Reset();
      ASSERT_TRUE(it->PushTokenString(kCategory, *key));
      GenerationModelInterface::EntryData entry;
      std::string word;
      ASSERT_TRUE(it->GetEntryData(&entry) && it->GetWord(&word));
      ws[word] = entry.interpolated_score;
      key_score = entry.key_score;
    }
  }
  const auto best = [&](int v) { return from_start.GetBestScoreFromStart(v); };
  // ns of a dictionary state: the best score from its start + gs + ws + the word bonus,
  // gs being the key score plus the path's edge scores (plus the prefix penalty for a
  // word the input only begins); a confident word ranks by gs + ws alone.
  const auto dictionary_ns = [&](const std::string& word, int start, int end, bool exact) {
    return best(start) + key_score + path(start, end) + (exact ? 0 : kPrefixPenalty) + ws[word] +
           0.25f;
  };
  const auto confident_ns = [&](const std::string& word, int start, int end) {
    return key_score + path(start, end) + ws[word];
  };
  // A confident word's sid counts its states above the 14 bits of its dictionary index.
  const auto confident_sid = [](uint64_t n, uint64_t dictionary) { return n << 14 | dictionary; };
  const auto rows_at = [&](int v) {
    std::vector<Row> rows;
    const auto* states = decoder.state_lattice().in_edges(static_cast<int16_t>(v));
    if (states == nullptr) return rows;
    for (const DecodingState& state : *states) {
      std::string word;
      EXPECT_TRUE(state.GetWord(&word));
      rows.push_back({state.state_id, word, state.start_vertex, state.end_vertex, state.flags,
                      state.ranking_score, state.GetCandidateType()});
    }
    return rows;
  };
  const uint64_t ab_words = sid(ab, "ab"), cd_words = sid(cd, "cd");
  const uint64_t ab_forward_sid = sid(ab_forward, "ab"), cd_forward_sid = sid(cd_forward, "cd");
  const uint64_t abcd_forward_sid = sid(abcd_forward, "abcd");
  EXPECT_EQ(ab_words & 0xff, 0u);
  EXPECT_EQ(ab_forward_sid & 0xff, 1u);

  EXPECT_TRUE(rows_at(0).empty());
  // Vertex 1: "a" begins "ab" and "abcd" in input order; no word or token chain ends here.
  // Read breadth first, "words" gives nothing: its keys run against the input.
  EXPECT_THAT(rows_at(1),
              UnorderedElementsAre(
                  Row{ab_forward_sid, "ab", 0, 1, 0x215, dictionary_ns("ab", 0, 1, false), 4},
                  Row{abcd_forward_sid, "abcd", 0, 1, 0x215, dictionary_ns("abcd", 0, 1, false),
                      4}));
  // Vertex-major: the confident word first, then the depth-first and the breadth-first
  // decoders' words (the forward dictionary ranks its two in its own order). The letter
  // tokens are no literal characters: the confident states lack flag bit 2.
  const std::vector<Row> at2 = rows_at(2);
  ASSERT_FALSE(at2.empty());
  EXPECT_EQ(at2[0], (Row{confident_sid(1, 1), "ab", 0, 2, 0x219, confident_ns("ab", 0, 2), 7}));
  EXPECT_THAT(at2,
              UnorderedElementsAre(Row{confident_sid(1, 1), "ab", 0, 2, 0x219, confident_ns("ab", 0, 2), 7},
                          Row{ab_words, "ab", 0, 2, 0x1D, dictionary_ns("ab", 0, 2, true), 2},
                          Row{ab_forward_sid, "ab", 0, 2, 0x21D, dictionary_ns("ab", 0, 2, true), 2},
                          Row{abcd_forward_sid, "abcd", 0, 2, 0x215,
                              dictionary_ns("abcd", 0, 2, false), 4}));
  // Past the separator "abcd" is neither matched nor begun.
  EXPECT_THAT(rows_at(3),
              ElementsAre(Row{cd_forward_sid, "cd", 2, 3, 0x215, dictionary_ns("cd", 2, 3, false), 4}));
  EXPECT_THAT(rows_at(4),
              ElementsAre(Row{confident_sid(2, 1), "cd", 2, 4, 0x219, confident_ns("cd", 2, 4), 7},
                          Row{cd_words, "cd", 2, 4, 0x1D, dictionary_ns("cd", 2, 4, true), 2},
                          Row{cd_forward_sid, "cd", 2, 4, 0x21D, dictionary_ns("cd", 2, 4, true), 2}));

  // Nothing to complete without Viterbi paths, but the completer still asks for Viterbi to
  // run again from the last vertex.
  int rerun = 0;
  decoder.DecodeFromPostViterbi(0, &rerun);
  EXPECT_EQ(rerun, 4);
  EXPECT_EQ(decoder.state_lattice().in_edges(4)->size(), 3u);
}

}  // namespace
}  // namespace z18a_vuvir::engine::hmm
