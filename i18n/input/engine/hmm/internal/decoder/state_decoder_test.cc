#include "i18n/input/engine/hmm/internal/decoder/state_decoder.h"

#include <map>
#include <string>
#include <tuple>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/testing/log_capture.h"
#include "i18n/input/engine/hmm/internal/decoder/confident_state_decoder.h"
#include "i18n/input/engine/hmm/internal/decoder/dictionary_state_decoder.h"
#include "i18n/input/engine/hmm/internal/decoder/testing/step_path_factory.h"
#include "i18n/input/engine/hmm/internal/decoder/token_decoder_base.h"
#include "i18n/input/engine/hmm/internal/decoder/unknown_state_decoder.h"
#include "i18n/input/engine/hmm/internal/storage/token_dictionary_interface.h"

namespace z18a_vuvir::engine::hmm {
namespace {

using ::lexora::testing::ScopedLogCapture;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::UnorderedElementsAre;
using EntryData = GenerationModelInterface::EntryData;
using proto::SubStateDecoderSetting;

constexpr float kKeyScore = -0.5f;
constexpr float kWordScore = -3.0f;

// Words by the token texts of their paths in pushed order (last token first); entry ids
// number the words from 1.
class FakeGenerationModel : public GenerationModelInterface {
 public:
  void AddWord(const std::string& pushed_key, const std::string& word, uint32_t flags = 0) {
    words_.push_back(word);
    entries_[pushed_key].push_back({words_.size(), flags});
  }

  // Breadth-first records of a vertex: the entry, its path from the end back, its weight.
  struct BfsRecord {
    EntryData entry;
    std::vector<lib::lattice::EdgeStub> path;
    float weight = 0;
  };
  std::map<int, std::vector<BfsRecord>> bfs_records;

  BFSIterator* GetBFSTokenIterator(const BFSIteratorOptions&) const override {
    return bfs_records.empty() ? nullptr : new Bfs(this);
  }
  TokenIterator* GetTokenIterator(LookupType) const override { return new Iterator(this); }
  WordIterator* GetWordIterator(LookupType) const override { return nullptr; }
  bool GetWord(uint64_t entry_id, std::string* word) const override {
    if (entry_id == 0 || entry_id > words_.size()) return false;
    *word = words_[entry_id - 1];
    return true;
  }
  bool GetWordFingerprint(uint64_t, uint16_t*) const override { return false; }
  int GetDictionaryNumber() const override { return 1; }
  bool GetDictionaryDataId(int, std::string*) const override { return false; }
  int GetDictionaryIndex(const std::string&) const override { return -1; }
  int GetPrimarySourceIndex(uint64_t) const override { return 0; }

 private:
  struct Entry {
    uint64_t id;
    uint32_t flags;
  };
  class Iterator : public TokenIterator {
   public:
    explicit Iterator(const FakeGenerationModel* model) : model_(model) {}
    bool PushTokenString(int, std::string_view text) override {
      const std::string key = (keys_.empty() ? "" : keys_.back()) + std::string(text);
      const auto next = model_->entries_.lower_bound(key);
      if (next == model_->entries_.end() || !next->first.starts_with(key)) return false;
      keys_.push_back(key);
      positions_.push_back(0);
      return true;
    }
    bool Pop() override {
      if (keys_.empty()) return false;
      keys_.pop_back();
      positions_.pop_back();
      return true;
    }
    bool GetTokenIds(std::vector<uint64_t>*) const override { return false; }
    bool GetWord(std::string* word) const override {
      return !Done() && model_->GetWord(Current().id, word);
    }
    bool GetEntryData(EntryData* entry) const override {
      if (Done()) return false;
      entry->entry_id = Current().id;
      entry->payload_info = static_cast<uint32_t>(Current().id) + 100;
      entry->source_mask = 1;
      entry->key_score = kKeyScore;
      entry->interpolated_score = kWordScore;
      entry->flags = Current().flags;
      return true;
    }
    bool Done() const override {
      if (keys_.empty()) return true;
      const auto found = model_->entries_.find(keys_.back());
      return found == model_->entries_.end() || positions_.back() >= found->second.size();
    }
    void Next() override {
      if (!Done()) ++positions_.back();
    }
    void Reset() override {
      keys_.clear();
      positions_.clear();
    }

   private:
    const Entry& Current() const { return model_->entries_.at(keys_.back())[positions_.back()]; }

    const FakeGenerationModel* model_;
    std::vector<std::string> keys_;
    std::vector<size_t> positions_;
  };

  // Path ids number the records of a vertex from the vertex's own base.
  class Bfs : public BFSIterator {
   public:
    explicit Bfs(const FakeGenerationModel* model) : model_(model) {}
    void Add(int, const BFSIteratorInput&) override {}
    void PrepareEntries(int vertex) override {
      const auto found = model_->bfs_records.find(vertex);
      records_ = found == model_->bfs_records.end() ? nullptr : &found->second;
      at_ = 0;
    }
    void ResetFrom(int) override {}
    bool GetReversedLatticeEdgePath(uint64_t path_id,
                                    std::vector<lib::lattice::EdgeStub>* edges) const override {
      if (records_ == nullptr || path_id >= records_->size()) return false;
      *edges = (*records_)[path_id].path;
      return true;
    }
    bool GetPathWeight(uint64_t path_id, float* weight) const override {
      if (records_ == nullptr || path_id >= records_->size()) return false;
      *weight = (*records_)[path_id].weight;
      return true;
    }
    bool GetWord(std::string*) const override { return false; }
    bool GetEntryData(EntryData* entry) const override {
      if (Done()) return false;
      *entry = (*records_)[at_].entry;
      entry->path_id = at_;
      return true;
    }
    bool Done() const override { return records_ == nullptr || at_ >= records_->size(); }
    void Next() override { ++at_; }
    void SetPrunerFactory(BFSPrunerFactoryInterface*) override {}

   private:
    const FakeGenerationModel* model_;
    const std::vector<BfsRecord>* records_ = nullptr;
    size_t at_ = 0;
  };

  std::vector<std::string> words_;
  std::map<std::string, std::vector<Entry>> entries_;
};

struct StateRow {
  uint64_t sid;
  int start;
  int end;
  uint16_t flags;
  float ns;
  int candidate_type;
  std::string word;

  friend bool operator==(const StateRow&, const StateRow&) = default;
  friend std::ostream& operator<<(std::ostream& os, const StateRow& r) {
    return os << "{" << r.sid << " [" << r.start << "," << r.end << ") 0x" << std::hex
              << r.flags << std::dec << " " << r.ns << " " << r.candidate_type << " " << r.word
              << "}";
  }
};

SubStateDecoderSetting Entry(SubStateDecoderSetting::SubStateDecoderType type) {
  SubStateDecoderSetting entry;
  entry.set_decoder_type(type);
  return entry;
}

class StateDecoderTest : public ::testing::Test {
 protected:
  StateDecoderTest() {
    input_.set_max_in_edge_num(4);
    tokens_.set_max_in_edge_num(8);
    setting_.set_max_state_lattice_in_edges(8);
    setting_.set_word_bonus(0.5f);
    decoder_.set_token_builder(&builder_);
  }

  // "ab cd": a word separator at 2 and one typed letter per vertex, read as single
  // tokens of score -1; the unknown token "d" besides, and an unknown "bc" across the
  // separator.
  void BuildAbCd() {
    const std::string letters = "abcd";
    for (int i = 0; i < 4; ++i) {
      ASSERT_TRUE(input_.AddEdge(InputEdge(-1, -1, kTypedInput, letters.substr(i, 1),
                                           static_cast<int16_t>(i),
                                           static_cast<int16_t>(i + 1))));
      AddToken(i, i + 1, letters.substr(i, 1), static_cast<uint64_t>(i + 1));
    }
    AddToken(3, 4, "d", token_utils::kUnknownTokenBits | 9);
    AddToken(1, 3, "bc", token_utils::kUnknownTokenBits | 10);
    separators_.set_separator_at(2, kWordSeparator);
    model_.AddWord("ba", "ab");
    model_.AddWord("ba", "a%b%", 2);
    model_.AddWord("dc", "cd");
    model_.AddWord("dcba", "abcd");  // crosses the separator
  }
  void AddToken(int start, int end, const std::string& text, uint64_t code) {
    TokenValue value;
    value.text = text;
    value.token_code = code;
    ASSERT_TRUE(tokens_.AddEdge(TokenEdge(value, value, true, -1, -1, 0,
                                          static_cast<uint32_t>(end - start),
                                          static_cast<int16_t>(start),
                                          static_cast<int16_t>(end))));
  }
  std::vector<StateRow> StatesAt(int vertex) const {
    std::vector<StateRow> rows;
    const auto* states = decoder_.state_lattice().in_edges(static_cast<int16_t>(vertex));
    if (states == nullptr) return rows;
    for (const DecodingState& state : *states) {
      std::string word;
      EXPECT_TRUE(state.GetWord(&word));
      rows.push_back({state.state_id, state.start_vertex, state.end_vertex, state.flags,
                      state.ranking_score, state.GetCandidateType(), word});
    }
    return rows;
  }

  InputLattice input_;
  TokenLattice tokens_;
  SeparatorManager separators_;
  FakeGenerationModel model_;
  TokenSelectionManager token_selection_{&tokens_};
  LatticeBestPathFromStartRecorder from_start_;
  LatticeBestPathToEndRecorder to_end_{8};
  LatticeBestPathToEndRecorder second_to_end_{8};
  testing::StepPathFactory token_paths_{&input_};
  StateDecoder decoder_{&tokens_, &model_, &model_, &separators_, nullptr, &token_selection_,
                        &from_start_, &to_end_, &second_to_end_};
  TokenBuilder builder_{&input_, &tokens_, &token_paths_, &decoder_, &token_selection_};
  proto::DecoderSetting setting_;
};

TEST_F(StateDecoderTest, DictionaryAndUnknownStatesOfAbCd) {
  BuildAbCd();
  *setting_.add_sub_state_decoder_setting() = Entry(SubStateDecoderSetting::DICTIONARY_STATE_DECODER);
  *setting_.add_sub_state_decoder_setting() = Entry(SubStateDecoderSetting::CONTEXT_STATE_DECODER);
  *setting_.add_sub_state_decoder_setting() = Entry(SubStateDecoderSetting::UNKNOWN_STATE_DECODER);
  {
    ScopedLogCapture log;
    decoder_.ResetDecoderSetting(setting_);
    EXPECT_THAT(log.messages(), ElementsAre("Unknown decoder type : 3"));
  }
  EXPECT_EQ(decoder_.sub_decoder_count(), 2u);
  decoder_.DecodeFromPreViterbi(0);

  // gs = two tokens of -1 plus the key score; ns = best from the start + gs + ws + bonus.
  const float gs = -2 + kKeyScore;
  const float ab_ns = gs + kWordScore + 0.5f;
  EXPECT_TRUE(StatesAt(1).empty());
  EXPECT_THAT(StatesAt(2), UnorderedElementsAre(StateRow{1, 0, 2, 0x1D, ab_ns, 2, "ab"},
                                                StateRow{2, 0, 2, 0x11D, ab_ns, 2, "a%b%"}));
  EXPECT_THAT(StatesAt(3), ElementsAre());  // "bc" crosses the separator
  EXPECT_THAT(StatesAt(4),
              UnorderedElementsAre(StateRow{3, 2, 4, 0x1D, ab_ns + ab_ns, 2, "cd"},
                                   StateRow{1, 3, 4, 0x030C, -80.0f, 10, "d"}));

  int rerun = 0;
  decoder_.DecodeFromPostViterbi(0, &rerun);
  EXPECT_EQ(rerun, lib::lattice::kMaxVertexIndex);

  // The token edges under a state, from its end back.
  for (const DecodingState& state : *decoder_.state_lattice().in_edges(4)) {
    std::string texts;
    for (auto it = decoder_.GetIterator(state); !it.Done(); it.Next()) {
      texts += it.edge()->value.text;
    }
    EXPECT_EQ(texts, state.state_id == 3 ? "dc" : "d");
  }
}

TEST_F(StateDecoderTest, TransliterationWordsLoseTheirMarks) {
  BuildAbCd();
  *setting_.add_sub_state_decoder_setting() =
      Entry(SubStateDecoderSetting::T13N_DICTIONARY_STATE_DECODER);
  decoder_.ResetDecoderSetting(setting_);
  decoder_.DecodeFromPreViterbi(0);
  std::vector<std::string> words;
  for (const StateRow& row : StatesAt(2)) words.push_back(row.word);
  EXPECT_THAT(words, UnorderedElementsAre("ab", "ab"));
}

TEST_F(StateDecoderTest, BoundaryStartAndExpandedTokenLimits) {
  BuildAbCd();
  setting_.set_boundary_start_required(true);
  *setting_.add_sub_state_decoder_setting() = Entry(SubStateDecoderSetting::DICTIONARY_STATE_DECODER);
  decoder_.ResetDecoderSetting(setting_);
  decoder_.DecodeFromPreViterbi(0);
  // Vertex 0 and the separator at 2 are word starts.
  EXPECT_EQ(StatesAt(2).size(), 2u);
  EXPECT_EQ(StatesAt(4).size(), 1u);

  // An unconfident expanded token needs a budget of one.
  TokenValue value;
  value.text = "x";
  value.token_code = 20;
  TokenValue original = value;
  original.token_code = 21;
  ASSERT_TRUE(tokens_.AddEdge(TokenEdge(value, original, false, -1, -1, 0, 1, 4, 5)));
  model_.AddWord("x", "x");
  decoder_.ResetFrom(4);
  setting_.set_boundary_start_required(false);
  for (int budget : {0, 1}) {
    setting_.set_max_expanded_tokens(budget);
    decoder_.ResetDecoderSetting(setting_);
    decoder_.DecodeFromPreViterbi(0);
    EXPECT_EQ(StatesAt(5).size(), static_cast<size_t>(budget)) << budget;
  }
}

TEST_F(StateDecoderTest, ResetCompactAndEmptyLattices) {
  *setting_.add_sub_state_decoder_setting() = Entry(SubStateDecoderSetting::UNKNOWN_STATE_DECODER);
  decoder_.ResetDecoderSetting(setting_);
  decoder_.DecodeFromPreViterbi(0);  // an empty token lattice
  EXPECT_EQ(decoder_.state_lattice().vertex_count(), 0);
  EXPECT_TRUE(decoder_.Compact({0, 0}));

  BuildAbCd();
  decoder_.DecodeFromPreViterbi(0);
  EXPECT_EQ(decoder_.state_lattice().vertex_count(), 5);
  EXPECT_FALSE(decoder_.Compact({0, 3}));
  EXPECT_TRUE(decoder_.Compact({0, 4}));
  decoder_.ResetFrom(4);
  EXPECT_EQ(decoder_.state_lattice().vertex_count(), 4);
  EXPECT_EQ(decoder_.token_paths().size(), 4u);
}

// Every letter is a word of its own: the confident reading from the last boundary is the
// chain of single-token words, a token-path state of source 0x3FFF.
TEST_F(StateDecoderTest, ConfidentTokenChainsFromTheLastBoundary) {
  BuildAbCd();
  for (const char* letter : {"a", "b", "c", "d"}) {
    model_.AddWord(letter, std::string(1, static_cast<char>(letter[0] - 'a' + 'A')));
  }
  *setting_.add_sub_state_decoder_setting() = Entry(SubStateDecoderSetting::CONFIDENT_STATE_DECODER);
  decoder_.ResetDecoderSetting(setting_);
  decoder_.DecodeFromPreViterbi(0);
  const auto sid = [](uint64_t n) { return n << 14 | 0x3FFF; };
  EXPECT_TRUE(StatesAt(0).empty());
  EXPECT_THAT(StatesAt(1), ElementsAre(StateRow{sid(1), 0, 1, 0x0308, -81.0f, 7, "A"}));
  EXPECT_THAT(StatesAt(2), ElementsAre(StateRow{sid(2), 0, 2, 0x0308, -82.0f, 7, "AB"}));
  // Chain scores run on from vertex 0 across the boundary.
  EXPECT_THAT(StatesAt(3), ElementsAre(StateRow{sid(3), 2, 3, 0x0308, -83.0f, 7, "C"}));
  EXPECT_THAT(StatesAt(4), ElementsAre(StateRow{sid(4), 2, 4, 0x0308, -84.0f, 7, "CD"}));
  const DecodingState& cd = (*decoder_.state_lattice().in_edges(4))[0];
  EXPECT_EQ(cd.GetPrimaryDataSource(), -1);
  EXPECT_EQ(cd.decoder_data3, 1 << 25);
  std::string texts;
  for (auto it = decoder_.GetIterator(cd); !it.Done(); it.Next()) texts += it.edge()->value.text;
  EXPECT_EQ(texts, "dc");

  // Field 16 keeps the Viterbi flag of chains of non-literal tokens.
  setting_.mutable_sub_state_decoder_setting(0)->set_non_literal_chains_keep_flag(true);
  decoder_.ResetDecoderSetting(setting_);
  decoder_.DecodeFromPreViterbi(0);
  EXPECT_EQ(StatesAt(4)[0].flags, 0x030C);

  // Neither the dictionary nor the chain: no confident state.
  auto* entry = setting_.mutable_sub_state_decoder_setting(0);
  entry->set_token_path_fallback(false);
  entry->set_dictionary_search(false);
  decoder_.ResetDecoderSetting(setting_);
  decoder_.DecodeFromPreViterbi(0);
  for (int v = 0; v <= 4; ++v) EXPECT_TRUE(StatesAt(v).empty()) << v;
}

// A dictionary word over the whole stretch from the boundary is preferred to the chain; a
// word whose path starts after the boundary never counts, and a record with flag bit 0
// yields to one without it.
TEST_F(StateDecoderTest, ConfidentDictionaryWordsFromTheBoundary) {
  BuildAbCd();
  model_.AddWord("ab", "AB");
  const auto record = [](float interpolated, uint32_t flags,
                         std::vector<lib::lattice::EdgeStub> path) {
    FakeGenerationModel::BfsRecord r;
    r.entry.entry_id = 7;
    r.entry.key_score = -0.5f;
    r.entry.interpolated_score = interpolated;
    r.entry.flags = flags;
    r.entry.source_mask = 2;
    r.path = std::move(path);
    r.weight = -2;
    return r;
  };
  // In-edges: "b" is edge 0 of vertex 2, "a" edge 0 of vertex 1.
  model_.bfs_records[2] = {record(0, 1, {{2, 0}, {1, 0}}),   // best total, but flag bit 0
                           record(-3, 0, {{2, 0}, {1, 0}}),  // the confident word
                           record(5, 0, {{2, 0}})};          // starts at 1, after the boundary
  *setting_.add_sub_state_decoder_setting() = Entry(SubStateDecoderSetting::CONFIDENT_STATE_DECODER);
  decoder_.ResetDecoderSetting(setting_);
  decoder_.DecodeFromPreViterbi(0);
  // total = key score + path weight + interpolated = -5.5; gs = total - interpolated.
  EXPECT_THAT(StatesAt(2), ElementsAre(StateRow{1 << 14, 0, 2, 0x219, -5.5f, 7, "AB"}));
  const DecodingState& ab = (*decoder_.state_lattice().in_edges(2))[0];
  EXPECT_FLOAT_EQ(ab.generation_score, -2.5f);
  EXPECT_EQ(ab.decoder_data3, 2 | 1 << 25);
  EXPECT_EQ(ab.GetPrimaryDataSource(), 0);
}

TEST_F(StateDecoderTest, ConfidentDecoderMustStartAtTheFirstVertices) {
  BuildAbCd();
  *setting_.add_sub_state_decoder_setting() = Entry(SubStateDecoderSetting::CONFIDENT_STATE_DECODER);
  decoder_.ResetDecoderSetting(setting_);
  ScopedLogCapture log;
  decoder_.DecodeFromPreViterbi(3);
  EXPECT_THAT(log.messages(),
              ElementsAre("Must decode from start vertex if generation model is reset, 3",
                          "Must decode from start vertex if generation model is reset, 4"));
  EXPECT_EQ(decoder_.state_lattice().vertex_count(), 0);
}

// A chain of 255 tokens still fits a state's path; one of 256 does not.
TEST_F(StateDecoderTest, ConfidentChainOf256TokensIsRefused) {
  for (int i = 0; i < 256; ++i) AddToken(i, i + 1, "a", 1);
  model_.AddWord("a", "A");
  *setting_.add_sub_state_decoder_setting() = Entry(SubStateDecoderSetting::CONFIDENT_STATE_DECODER);
  decoder_.ResetDecoderSetting(setting_);
  decoder_.DecodeFromPreViterbi(0);
  const auto* at_255 = decoder_.state_lattice().in_edges(255);
  ASSERT_NE(at_255, nullptr);
  ASSERT_EQ(at_255->size(), 1u);
  EXPECT_EQ((*at_255)[0].decoder_data2 >> 24, 255u);
  EXPECT_EQ(decoder_.state_lattice().in_edges(256), nullptr);
}

TEST(DecodedStateSinkTest, PathsThatCannotBePackedAreRefused) {
  StateLattice lattice;
  TokenPaths paths;
  DecodedStateSink sink(&lattice, &paths, nullptr, nullptr);
  uint32_t packed = 0;
  const std::vector<uint16_t> longest(255, 7);
  ASSERT_TRUE(sink.SavePath(3, longest, &packed));
  EXPECT_EQ(packed, 255u << 24);
  ASSERT_TRUE(sink.SavePath(3, std::vector<uint16_t>{1, 2}, &packed));
  EXPECT_EQ(packed, 255u | 2u << 24);

  ScopedLogCapture log;
  EXPECT_FALSE(sink.SavePath(3, std::vector<uint16_t>(256, 1), &packed));
  EXPECT_FALSE(sink.SavePath(3, {}, &packed));
  EXPECT_EQ(log.messages().size(), 2u);
  EXPECT_EQ(paths.pool(3).size(), 257u);  // nothing of the refused paths is kept

  DecodingState state;
  state.end_vertex = 3;
  state.decoder_data2 = packed;
  EXPECT_THAT(std::vector<uint16_t>(sink.PathOf(state).begin(), sink.PathOf(state).end()),
              ElementsAre(1, 2));
  state.decoder_data2 = 300;  // past the pool
  EXPECT_TRUE(sink.PathOf(state).empty());
}

}  // namespace
}  // namespace z18a_vuvir::engine::hmm
