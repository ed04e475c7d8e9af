// The state decoder over dictionaries written by the project's builders and loaded
// through the data manager, fed the token lattice the dictionary-matching token decoder
// makes of typed input.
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
  std::string word;
  int start;
  int end;
  uint16_t flags;
  int candidate_type;
  friend bool operator==(const Row&, const Row&) = default;
  friend std::ostream& operator<<(std::ostream& os, const Row& r) {
    return os << r.word << " [" << r.start << "," << r.end << ") 0x" << std::hex << r.flags
              << std::dec << " " << r.candidate_type;
  }
};

TEST(StateDecoderDictionaryTest, StatesOfAbCdFromWrittenDictionaries) {
  // Token dictionary: one letter a token, codes 1 to 4.
  const auto tokens = writer::BuildTrieTokenDictionary(
      {{"a", 1}, {"b", 2}, {"c", 3}, {"d", 4}}, kCategory, TokenValue::kUnknownLanguage, true);
  ASSERT_NE(tokens, nullptr);

  // Entries view their keys.
  const std::string ab = PushedKey(kCategory, {2, 1});
  const std::string cd = PushedKey(kCategory, {4, 3});
  const std::string abcd = PushedKey(kCategory, {4, 3, 2, 1});
  std::vector<DictionaryBuilderInterface::Entry> entries = {
      {ab, "ab", ChunkOf("\x02"), ChunkOf(ValuePayload(3))},
      {cd, "cd", ChunkOf("\x02"), ChunkOf(ValuePayload(5))},
      {abcd, "abcd", ChunkOf("\x02"), ChunkOf(ValuePayload(1))}};
  const MemoryChunk image = testing::SingleTrieImage(kCategory, &entries);
  ASSERT_GT(image.GetSize(), 0u);
  DataManager data;
  SettingManager settings;
  ASSERT_TRUE(testing::EnrollSystemDictionary(image, kEngine, kUser, &data, &settings));
  GenerationModel model(&data, &settings, kEngine, kUser, proto::DECODING_DICTIONARY_DATA_SETTING);
  model.RefreshData();
  ASSERT_EQ(model.GetDictionaryNumber(), 1);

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
  for (auto type : {SubStateDecoderSetting::DICTIONARY_STATE_DECODER,
                    SubStateDecoderSetting::CONTEXT_STATE_DECODER,
                    SubStateDecoderSetting::UNKNOWN_STATE_DECODER,
                    SubStateDecoderSetting::AUTO_COMPLETION_STATE_DECODER}) {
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
  {
    ScopedLogCapture log;
    decoder.ResetDecoderSetting(setting);
    EXPECT_THAT(log.messages(), ElementsAre("Unknown decoder type : 3"));
  }
  decoder.SetTokenDictionary(tokens.get());
  decoder.DecodeFromPreViterbi(0);

  const auto rows_at = [&](int v) {
    std::vector<Row> rows;
    const auto* states = decoder.state_lattice().in_edges(static_cast<int16_t>(v));
    if (states == nullptr) return rows;
    for (const DecodingState& state : *states) {
      std::string word;
      EXPECT_TRUE(state.GetWord(&word));
      rows.push_back({word, state.start_vertex, state.end_vertex, state.flags,
                      state.GetCandidateType()});
      // ns = the best score from the start + gs + ws + the word bonus.
      EXPECT_FLOAT_EQ(state.ranking_score,
                      from_start.GetBestScoreFromStart(state.start_vertex) +
                          state.generation_score + state.word_score + 0.25f)
          << word;
    }
    return rows;
  };
  EXPECT_TRUE(rows_at(1).empty());
  EXPECT_THAT(rows_at(2), ElementsAre(Row{"ab", 0, 2, 0x1D, 2}));
  EXPECT_TRUE(rows_at(3).empty());
  // "abcd" would cross the separator.
  EXPECT_THAT(rows_at(4), ElementsAre(Row{"cd", 2, 4, 0x1D, 2}));

  // Nothing to complete without Viterbi paths, but the completer still asks for Viterbi to
  // run again from the last vertex.
  int rerun = 0;
  decoder.DecodeFromPostViterbi(0, &rerun);
  EXPECT_EQ(rerun, 4);
  EXPECT_EQ(decoder.state_lattice().in_edges(4)->size(), 1u);
}

}  // namespace
}  // namespace z18a_vuvir::engine::hmm
