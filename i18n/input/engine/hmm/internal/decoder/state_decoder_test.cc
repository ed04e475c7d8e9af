/*
 * Runs the state decoder over small hand-made token lattices and compares the states at each
 * vertex with scores worked out by hand. An in-memory generation model serves words in two ways:
 * by pushed token texts for the depth-first search, and as ready-made records per vertex for the
 * breadth-first one. A test fills the lattice and the model, adds sub-decoder settings, calls
 * ResetDecoderSetting, and then decodes from vertex 0. The last tests build a breadth-first
 * decoder or a sink directly to look at options and packed paths.
 */
#include "i18n/input/engine/hmm/internal/decoder/state_decoder.h"

#include <map>
#include <string>
#include <tuple>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/testing/log_capture.h"
#include "i18n/input/engine/hmm/internal/decoder/bfs_dictionary_state_decoder.h"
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
using ::testing::ElementsAreArray;
using ::testing::UnorderedElementsAre;
using ::testing::UnorderedElementsAreArray;
using EntryData = GenerationModelInterface::EntryData;
using proto::SubStateDecoderSetting;

constexpr float kKeyScore = -0.5f;
constexpr float kWordScore = -3.0f;

// Words by the token texts of their paths in pushed order (last token first); entry ids
// number the words from 1.
class FakeGenerationModel : public GenerationModelInterface {
 public:
  // The word is appended before its entry is made, so the new size is its one-based id. Words may
  // share a key; the iterator then gives them in the order they were added.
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
  // Keyed by end vertex. Tests fill it before decoding; while it is empty the model offers no
  // breadth-first iterator at all, which is how the chain tests get by without dictionary words.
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
    // The first key not below the pushed text is the only one that needs checking: if any key
    // begins with the text, that one does. With the keys "ba", "dc" and "dcba", pushing "b" finds
    // "ba", while "c" lands on "dc" and fails. A failed push changes nothing, so it needs no Pop.
    bool PushTokenString(int, std::string_view text) override {
      const std::string key = (keys_.empty() ? "" : keys_.back()) + std::string(text);
      const auto next = model_->entries_.lower_bound(key);
      if (next == model_->entries_.end() || !next->first.starts_with(key)) return false;
      keys_.push_back(key);
      // Each depth has its own position, so Pop returns to the shorter key with its enumeration
      // where it was left.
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
    // Only the id, the payload and the flags differ between words. The scores are the same for all
    // of them, so differences in state scores come from the path and the start vertex.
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
    // Also true for a key that is only the beginning of longer ones: after "d" alone, "dc" can
    // still be reached but there is no entry to read.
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
    // Must be called only when Done() is false: at() throws for a key without entries, and the
    // position is not checked.
    const Entry& Current() const { return model_->entries_.at(keys_.back())[positions_.back()]; }

    const FakeGenerationModel* model_;
    std::vector<std::string> keys_;
    std::vector<size_t> positions_;
  };

  // Path ids number the records of a vertex from the vertex's own base.
  class Bfs : public BFSIterator {
   public:
    explicit Bfs(const FakeGenerationModel* model) : model_(model) {}
    // The records are fixed in advance, so the inputs a decoder feeds to the search have no effect
    // on what it returns.
    void Add(int, const BFSIteratorInput&) override {}
    // Selects the vertex that all later calls refer to. A vertex without records leaves a null
    // list, so Done() is true at once and the path queries fail.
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
      // Replaces the record's own path id with its index, the id under which the two path queries
      // above find the same record.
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

  // Scores are compared exactly, without a tolerance. That works because the inputs are whole
  // numbers, halves and quarters, whose small sums a float holds without rounding.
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
    // The builder takes the decoder's address and is declared after it, so the decoder can get its
    // builder only here, once both exist.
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
    // The order of these calls sets the edge indices that the breadth-first records name: at
    // vertex 4 the known "d" is edge 0 and the unknown one edge 1; at vertex 3 "c" is edge 0 and
    // "bc" edge 1.
    AddToken(3, 4, "d", token_utils::kUnknownTokenBits | 9);
    AddToken(1, 3, "bc", token_utils::kUnknownTokenBits | 10);
    separators_.set_separator_at(2, kWordSeparator);
    // Keys run from the last token to the first, so "ba" stands for the input "ab". In a fresh
    // model these words get ids 1 to 4, which the expected rows rely on.
    model_.AddWord("ba", "ab");
    // Flag bit 1 of an entry becomes state flag 0x100, which tells this word's 0x11D from the 0x1D
    // of "ab".
    model_.AddWord("ba", "a%b%", 2);
    model_.AddWord("dc", "cd");
    model_.AddWord("dcba", "abcd");  // crosses the separator
  }
  void AddToken(int start, int end, const std::string& text, uint64_t code) {
    TokenValue value;
    value.text = text;
    value.token_code = code;
    // The same value is passed twice, so the token counts as unexpanded. A failed ASSERT here
    // leaves only this helper, not the test that called it.
    ASSERT_TRUE(tokens_.AddEdge(TokenEdge(value, value, true, -1, -1, 0,
                                          static_cast<uint32_t>(end - start),
                                          static_cast<int16_t>(start),
                                          static_cast<int16_t>(end))));
  }
  // Rows keep the order of the state list, so ElementsAre also checks order. A vertex the lattice
  // does not have gives no rows, just like one without states.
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
    // The context decoder entry is reported and skipped, which leaves two decoders out of three
    // settings.
    EXPECT_THAT(log.messages(), ElementsAre("Unknown decoder type : 3"));
  }
  EXPECT_EQ(decoder_.sub_decoder_count(), 2u);
  decoder_.DecodeFromPreViterbi(0);

  // gs = two tokens of -1 plus the key score; ns = best from the start + gs + ws + bonus.
  const float gs = -2 + kKeyScore;
  // With gs = -2 - 0.5 = -2.5 this is -2.5 - 3 + 0.5 = -5. The word "cd" adds its own -5 to the
  // best score at vertex 2, which gives the -10 expected at vertex 4.
  const float ab_ns = gs + kWordScore + 0.5f;
  EXPECT_TRUE(StatesAt(1).empty());
  EXPECT_THAT(StatesAt(2), UnorderedElementsAre(StateRow{1, 0, 2, 0x1D, ab_ns, 2, "ab"},
                                                StateRow{2, 0, 2, 0x11D, ab_ns, 2, "a%b%"}));
  EXPECT_THAT(StatesAt(3), ElementsAre());  // "bc" crosses the separator
  // The two ids come from different counts: 3 is the model's id of "cd", while the 1 of "d" is not
  // the model's word 1, which is "ab".
  EXPECT_THAT(StatesAt(4),
              UnorderedElementsAre(StateRow{3, 2, 4, 0x1D, ab_ns + ab_ns, 2, "cd"},
                                   StateRow{1, 3, 4, 0x030C, -80.0f, 10, "d"}));

  int rerun = 0;
  decoder_.DecodeFromPostViterbi(0, &rerun);
  // The largest vertex index means that neither decoder asks for Viterbi to run again.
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
  // The marks are removed from the word only, so "a%b%" now reads like "ab" and both states
  // remain: equal words are not merged.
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
  // The two codes differ, unlike those of the tokens from AddToken, and the edge is marked
  // unconfident. Both are needed for the expansion limit to apply.
  TokenValue original = value;
  original.token_code = 21;
  ASSERT_TRUE(tokens_.AddEdge(TokenEdge(value, original, false, -1, -1, 0, 1, 4, 5)));
  model_.AddWord("x", "x");
  decoder_.ResetFrom(4);
  // The word "x" starts at vertex 4, which is no word boundary. With the boundary rule still on,
  // it would be missing under either budget and the loop would show nothing about the limit.
  setting_.set_boundary_start_required(false);
  for (int budget : {0, 1}) {
    setting_.set_max_expanded_tokens(budget);
    decoder_.ResetDecoderSetting(setting_);
    decoder_.DecodeFromPreViterbi(0);
    // The expected count equals the budget: no state with 0, one with 1.
    EXPECT_EQ(StatesAt(5).size(), static_cast<size_t>(budget)) << budget;
  }
}

TEST_F(StateDecoderTest, ResetCompactAndEmptyLattices) {
  *setting_.add_sub_state_decoder_setting() = Entry(SubStateDecoderSetting::UNKNOWN_STATE_DECODER);
  decoder_.ResetDecoderSetting(setting_);
  decoder_.DecodeFromPreViterbi(0);  // an empty token lattice
  EXPECT_EQ(decoder_.state_lattice().vertex_count(), 0);
  // With no vertices yet, a list that stays at 0 is accepted.
  EXPECT_TRUE(decoder_.Compact({0, 0}));

  BuildAbCd();
  decoder_.DecodeFromPreViterbi(0);
  EXPECT_EQ(decoder_.state_lattice().vertex_count(), 5);
  // The last vertex is 4, so a list that stops at 3 is refused and one that ends at 4 is accepted.
  EXPECT_FALSE(decoder_.Compact({0, 3}));
  EXPECT_TRUE(decoder_.Compact({0, 4}));
  // The vertex given is dropped too: of the vertices 0 to 4, four remain. The path pools shrink
  // with the lattice, so no stored path outlives the states that point to it.
  decoder_.ResetFrom(4);
  EXPECT_EQ(decoder_.state_lattice().vertex_count(), 4);
  EXPECT_EQ(decoder_.token_paths().size(), 4u);
}

// Every letter is a word of its own: the confident reading from the last boundary is the
// chain of single-token words, a token-path state of source 0x3FFF.
TEST_F(StateDecoderTest, ConfidentTokenChainsFromTheLastBoundary) {
  BuildAbCd();
  // Upper case marks the words of this loop, so an "AB" in the rows can only be a chain of "A" and
  // "B", not the model's own word "ab".
  for (const char* letter : {"a", "b", "c", "d"}) {
    model_.AddWord(letter, std::string(1, static_cast<char>(letter[0] - 'a' + 'A')));
  }
  *setting_.add_sub_state_decoder_setting() = Entry(SubStateDecoderSetting::CONFIDENT_STATE_DECODER);
  decoder_.ResetDecoderSetting(setting_);
  decoder_.DecodeFromPreViterbi(0);
  // The running number of the state sits above the 14 source bits: sid(1) is 16384 + 16383 =
  // 32767.
  const auto sid = [](uint64_t n) { return n << 14 | 0x3FFF; };
  EXPECT_TRUE(StatesAt(0).empty());
  // Every token of the chain costs 1 on top of -80, so the scores go from -81 at vertex 1 down to
  // -84 at vertex 4.
  EXPECT_THAT(StatesAt(1), ElementsAre(StateRow{sid(1), 0, 1, 0x0308, -81.0f, 7, "A"}));
  EXPECT_THAT(StatesAt(2), ElementsAre(StateRow{sid(2), 0, 2, 0x0308, -82.0f, 7, "AB"}));
  // Chain scores run on from vertex 0 across the boundary.
  EXPECT_THAT(StatesAt(3), ElementsAre(StateRow{sid(3), 2, 3, 0x0308, -83.0f, 7, "C"}));
  // The word starts at the separator, but its score still counts the two tokens before it: -80 -
  // 4.
  EXPECT_THAT(StatesAt(4), ElementsAre(StateRow{sid(4), 2, 4, 0x0308, -84.0f, 7, "CD"}));
  const DecodingState& cd = (*decoder_.state_lattice().in_edges(4))[0];
  // A chain comes from no dictionary, so it has no primary source.
  EXPECT_EQ(cd.GetPrimaryDataSource(), -1);
  // The bits that hold the source mask of a dictionary word are empty for a chain; compare the 2
  // in the same field in ConfidentDictionaryWordsFromTheBoundary.
  EXPECT_EQ(cd.decoder_data3, 1 << 25);
  std::string texts;
  for (auto it = decoder_.GetIterator(cd); !it.Done(); it.Next()) texts += it.edge()->value.text;
  EXPECT_EQ(texts, "dc");

  // Field 16 keeps the Viterbi flag of chains of non-literal tokens.
  setting_.mutable_sub_state_decoder_setting(0)->set_non_literal_chains_keep_flag(true);
  decoder_.ResetDecoderSetting(setting_);
  decoder_.DecodeFromPreViterbi(0);
  // The flags differ from the 0x0308 above by 0x004 alone.
  EXPECT_EQ(StatesAt(4)[0].flags, 0x030C);

  // Neither the dictionary nor the chain: no confident state.
  auto* entry = setting_.mutable_sub_state_decoder_setting(0);
  entry->set_token_path_fallback(false);
  entry->set_dictionary_search(false);
  decoder_.ResetDecoderSetting(setting_);
  decoder_.DecodeFromPreViterbi(0);
  // With both ways of finding a confident word switched off, the states of the earlier runs must
  // be gone as well.
  for (int v = 0; v <= 4; ++v) EXPECT_TRUE(StatesAt(v).empty()) << v;
}

// Resetting from a vertex re-decodes, in place, the confident states from the vertex after
// the last anchor: the token starts of the last confident chain.
TEST_F(StateDecoderTest, ConfidentStatesAfterTheLastAnchorAreDecodedAgain) {
  BuildAbCd();
  // Three tokens now reach vertex 4 instead of four, so the chain there scores -80 - 3 = -83 and
  // beats the -84 of the letter-by-letter one.
  AddToken(2, 4, "cd", 11);  // one token: the chain at 4 takes it, leaving the anchors at [2]
  for (const char* letter : {"a", "b", "c", "d"}) {
    model_.AddWord(letter, std::string(1, static_cast<char>(letter[0] - 'a' + 'A')));
  }
  // This key is not reversed: "cd" is the text of a single token here, whereas "dc" from BuildAbCd
  // is two tokens pushed last first.
  model_.AddWord("cd", "CD");
  *setting_.add_sub_state_decoder_setting() = Entry(SubStateDecoderSetting::CONFIDENT_STATE_DECODER);
  decoder_.ResetDecoderSetting(setting_);
  decoder_.DecodeFromPreViterbi(0);
  const auto sid = [](uint64_t n) { return n << 14 | 0x3FFF; };
  EXPECT_THAT(StatesAt(4), ElementsAre(StateRow{sid(4), 2, 4, 0x0308, -83.0f, 7, "CD"}));
  // The state points to the sub-decoder that made it, which is the only way to the anchors from
  // here. It has to be read before the reset, which removes vertex 4 and this state.
  const auto* confident = dynamic_cast<const ConfidentStateDecoder*>(
      (*decoder_.state_lattice().in_edges(4))[0].state_decoder);
  ASSERT_NE(confident, nullptr);
  // The chain's last word is the token "cd", which starts at 2. Read as "c" and "d" it would have
  // left 3 as an anchor as well.
  EXPECT_THAT(confident->anchors(), ElementsAre(2));

  decoder_.ResetFrom(4);
  EXPECT_EQ(decoder_.state_lattice().vertex_count(), 4);
  // Vertex 3 again, from the anchor on: a new state in the old one's place.
  EXPECT_THAT(StatesAt(3), ElementsAre(StateRow{sid(5), 2, 3, 0x0308, -83.0f, 7, "C"}));
  // Vertex 2 is the anchor itself and is not decoded again, so its state keeps number 2.
  EXPECT_THAT(StatesAt(2), ElementsAre(StateRow{sid(2), 0, 2, 0x0308, -82.0f, 7, "AB"}));
  EXPECT_THAT(confident->anchors(), ElementsAre(2));
}

// A dictionary word over the whole stretch from the boundary is preferred to the chain; a
// word whose path starts after the boundary never counts, and a record with flag bit 0
// yields to one without it.
TEST_F(StateDecoderTest, ConfidentDictionaryWordsFromTheBoundary) {
  BuildAbCd();
  // Here the key is in input order. The records below carry entry id 7, which names none of the
  // model's five words, so the expected "AB" can come only through this key.
  model_.AddWord("ab", "AB");
  // With a key score of -0.5 and a weight of -2, the three records total -2.5, -5.5 and 2.5. The
  // expected word has the lowest total, so it can win only by the rules on the flag and the start
  // vertex.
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
  // The total without the word's own score: -5.5 + 3 = -2.5, the same as key score plus path
  // weight.
  EXPECT_FLOAT_EQ(ab.generation_score, -2.5f);
  // The low bits are the record's source mask, 2.
  EXPECT_EQ(ab.decoder_data3, 2 | 1 << 25);
  EXPECT_EQ(ab.GetPrimaryDataSource(), 0);
}

TEST_F(StateDecoderTest, ConfidentDecoderMustStartAtTheFirstVertices) {
  BuildAbCd();
  *setting_.add_sub_state_decoder_setting() = Entry(SubStateDecoderSetting::CONFIDENT_STATE_DECODER);
  decoder_.ResetDecoderSetting(setting_);
  ScopedLogCapture log;
  // Starting at 3 leaves out the earlier vertices that the chain is built on. Vertices 3 and 4 are
  // refused one by one, each with its own log line, and no state is added.
  decoder_.DecodeFromPreViterbi(3);
  EXPECT_THAT(log.messages(),
              ElementsAre("Must decode from start vertex if generation model is reset, 3",
                          "Must decode from start vertex if generation model is reset, 4"));
  EXPECT_EQ(decoder_.state_lattice().vertex_count(), 0);
}

// A chain of 255 tokens still fits a state's path; one of 256 does not.
TEST_F(StateDecoderTest, ConfidentChainOf256TokensIsRefused) {
  // There is no separator, so every chain starts at vertex 0 and the one that ends at vertex n has
  // n tokens.
  for (int i = 0; i < 256; ++i) AddToken(i, i + 1, "a", 1);
  model_.AddWord("a", "A");
  *setting_.add_sub_state_decoder_setting() = Entry(SubStateDecoderSetting::CONFIDENT_STATE_DECODER);
  decoder_.ResetDecoderSetting(setting_);
  decoder_.DecodeFromPreViterbi(0);
  const auto* at_255 = decoder_.state_lattice().in_edges(255);
  ASSERT_NE(at_255, nullptr);
  ASSERT_EQ(at_255->size(), 1u);
  // The top 8 bits of the packed word hold the token count, and 255 is the most they can hold.
  EXPECT_EQ((*at_255)[0].decoder_data2 >> 24, 255u);
  // SavePath refuses 256 tokens and no state is added, so the lattice does not even have this
  // vertex.
  EXPECT_EQ(decoder_.state_lattice().in_edges(256), nullptr);
}

// Breadth-first records at vertex 2 ("b" is edge 0 there, "a" edge 0 of vertex 1) and at
// vertex 4, where the initial "x" (edge 2 of vertex 3) leads to "d" (edge 0).
class BFSDictionaryStateDecoderTest : public StateDecoderTest {
 protected:
  void SetUp() override {
    BuildAbCd();
    TokenValue x;
    x.text = "x";
    // The initial bit marks the token as an initial, which decides the flags and the per-span
    // limit for paths through it.
    x.token_code = token_id::kInitialBit | 5;
    ASSERT_TRUE(tokens_.AddEdge(TokenEdge(x, x, true, -1, -1, 0, 1, 2, 3)));
    // These words follow the four of BuildAbCd, so "abc" is 5 and "abf" is 12. The empty key
    // matches no pushed token text, so they are found by id alone, the way the records refer to
    // them.
    for (const char* word : {"abc", "abd", "abe", "b", "xd", "cd2", "d", "abf"}) {
      model_.AddWord("", word);
    }
    // A stub is an end vertex and an in-edge index, listed from the end back: {4, 0}, {3, 2} is
    // "d" and then "x", a path from 2 to 4.
    const std::vector<lib::lattice::EdgeStub> ab = {{2, 0}, {1, 0}}, b = {{2, 0}};
    const std::vector<lib::lattice::EdgeStub> xd = {{4, 0}, {3, 2}}, d = {{4, 0}};
    model_.bfs_records[2] = {Record(1, -3, ab),                        // "ab"
                             Record(5, -2, ab, /*exact=*/false),       // "abc"
                             Record(6, -4, ab, false, /*flags=*/1),    // "abd": flagged prefix
                             Record(7, -5, ab, false),                 // "abe"
                             Record(8, 0, b)};                         // "b", a word from 1
    model_.bfs_records[4] = {Record(9, -1, xd), Record(10, -2, xd), Record(11, -1, d)};
    model_.bfs_records[4][2].entry.full_word = false;  // a part may start anywhere
  }
  static FakeGenerationModel::BfsRecord Record(uint64_t id, float interpolated,
                                               std::vector<lib::lattice::EdgeStub> path,
                                               bool exact = true, uint32_t flags = 0) {
    FakeGenerationModel::BfsRecord r;
    r.entry.entry_id = id;
    r.entry.key_score = kKeyScore;
    r.entry.interpolated_score = interpolated;
    r.entry.exact_match = exact;
    r.entry.flags = flags;
    r.entry.setting_mark = true;
    r.path = std::move(path);
    // Each edge weighs -1, like the tokens of the lattice: the path of "ab" weighs -2, that of "b"
    // -1.
    r.weight = -static_cast<float>(r.path.size());
    return r;
  }
  std::vector<std::string> WordsAt(int vertex) const {
    std::vector<std::string> words;
    for (const StateRow& row : StatesAt(vertex)) words.push_back(row.word);
    return words;
  }
  // The reference points into setting_, so changes made through it count as long as they come
  // before ResetDecoderSetting.
  SubStateDecoderSetting& AddBFSDecoder() {
    SubStateDecoderSetting& entry = *setting_.add_sub_state_decoder_setting();
    entry = Entry(SubStateDecoderSetting::BFS_DICTIONARY_STATE_DECODER);
    entry.set_prefix_penalty(-0.25f);
    return entry;
  }
};

TEST_F(BFSDictionaryStateDecoderTest, StatesOfTheRecords) {
  AddBFSDecoder();
  decoder_.ResetDecoderSetting(setting_);
  // The scores come to -5 for "ab", -4.25 for "abc" and -7.25 for "abe", but the states stand in
  // the order of the records, not of their scores. Bit 0x008 is set only for the exact match.
  decoder_.DecodeFromPreViterbi(0);
  // gs = key score + path weight (+ the prefix penalty); ns = the word bonus + gs + ws.
  // The flagged prefix is dropped, and the full word "b" may not start at vertex 1.
  EXPECT_THAT(StatesAt(2),
              ElementsAre(StateRow{1, 0, 2, 0x21D, 0.5f - 2.5f - 3, 2, "ab"},
                          StateRow{5, 0, 2, 0x215, 0.5f - 2.75f - 2, 4, "abc"},
                          StateRow{7, 0, 2, 0x215, 0.5f - 2.75f - 5, 4, "abe"}));
  // Initial paths get the initial penalty (0 here) and flag bit 10.
  EXPECT_THAT(WordsAt(4), ElementsAre("xd", "cd2", "d"));
  // The 0x21D of an ordinary exact match plus 0x400, which is bit 10.
  EXPECT_EQ(StatesAt(4)[0].flags, 0x61D);
}

TEST_F(BFSDictionaryStateDecoderTest, PrefixAndSpanTopLists) {
  // Completion count c keeps 2c prefix words a vertex (none for 0, all when negative);
  // the per-span count keeps that many initial multi-token words a span.
  for (const auto& [completions, per_span, at_2, at_4] :
       std::vector<std::tuple<int, int, std::vector<std::string>, std::vector<std::string>>>{
           {-1, 0, {"ab", "abc", "abe"}, {"xd", "cd2", "d"}},
           {0, 1, {"ab"}, {"d", "xd"}},
           {1, 0, {"ab", "abc", "abe"}, {"xd", "cd2", "d"}}}) {
    SCOPED_TRACE(completions);
    // AddBFSDecoder appends, so without this the second pass would run two decoders.
    setting_.clear_sub_state_decoder_setting();
    setting_.set_max_completion_candidates(completions);
    AddBFSDecoder().set_per_span_top_count(per_span);
    // A third usable prefix word, after "abc" at -2 and "abe" at -5. A completion count of 1 keeps
    // two of them, so this one at -9 drops out.
    model_.bfs_records[2].push_back(Record(12, -9, {{2, 0}, {1, 0}}, false));  // "abf"
    // The recorders belong to the fixture and still hold the edges reported in the previous pass,
    // whose scores must not count in this one.
    from_start_.ResetFrom(0);
    to_end_.ResetFrom(0);
    decoder_.ResetDecoderSetting(setting_);
    decoder_.DecodeFromPreViterbi(0);
    std::vector<std::string> expected_2 = at_2;
    if (completions < 0) expected_2.push_back("abf");
    EXPECT_THAT(WordsAt(2), UnorderedElementsAreArray(expected_2));
    // "xd" and "cd2" share the span from 2 to 4, so a limit of one keeps "xd", the better at -1
    // against -2. "d" is a single token, outside the limit, and comes first because the limited
    // words are added after the rest.
    EXPECT_THAT(WordsAt(4), ElementsAreArray(at_4));
    // Each pass adds "abf" again, so it is taken out here to leave the records as SetUp made them.
    model_.bfs_records[2].pop_back();
  }
}

TEST_F(BFSDictionaryStateDecoderTest, ArbitersPrunersAndOptionsFollowTheSettings) {
  StateLattice lattice;
  TokenPaths paths;
  // The recorder to the end may be null, since ReportEdge skips a missing one.
  DecodedStateSink sink(&lattice, &paths, &from_start_, nullptr);
  // Each call builds a new decoder from the settings as they are at that moment, so the edits
  // below show only in decoders made after them.
  const auto make = [&](const SubStateDecoderSetting& entry, const proto::DecoderSetting& setting) {
    return std::make_unique<BFSDictionaryStateDecoder>(&tokens_, &model_, &separators_,
                                                       &token_selection_, nullptr, &from_start_,
                                                       &sink, entry, setting);
  };
  SubStateDecoderSetting entry = Entry(SubStateDecoderSetting::BFS_DICTIONARY_STATE_DECODER);
  entry.set_prefix_arbiter_score_threshold(0.5f);
  proto::DecoderSetting setting;
  // Exact lookups never get an arbiter; a beam of 0 no pruner.
  auto exact = make(entry, setting);
  EXPECT_EQ(exact->path_arbiter(), nullptr);
  EXPECT_EQ(exact->options().trie_filter, nullptr);
  // CreatePruner returns a bare pointer; the temporary unique_ptr takes it over and frees it.
  EXPECT_EQ(std::unique_ptr<BFSPrunerInterface>(exact->CreatePruner()), nullptr);
  EXPECT_EQ(exact->options().trie_limit, 255u);

  entry.set_lookup_type(SubStateDecoderSetting::PREFIX);
  entry.set_min_prefix_length(2);
  entry.set_use_non_exact_penalty(true);
  entry.set_prefix_penalty(-0.75f);
  entry.set_trie_window_begin(63);
  entry.set_trie_window_end(97);
  entry.add_strings_to_remove("%");
  setting.set_beam(3);
  setting.set_max_state_lattice_in_edges(6);
  auto prefix = make(entry, setting);
  EXPECT_NE(dynamic_cast<const NormalDecodingPathArbiter*>(prefix->path_arbiter()), nullptr);
  // The arbiter also serves as the trie filter: both pointers name the same object, which the
  // decoder has to keep alive while the options are in use.
  EXPECT_EQ(prefix->options().trie_filter, prefix->path_arbiter());
  EXPECT_NE(std::unique_ptr<BFSPrunerInterface>(prefix->CreatePruner()), nullptr);
  const auto& options = prefix->options();
  EXPECT_EQ(options.lookup_type, PREFIX_MATCH);
  EXPECT_EQ(options.prefix_min_input_units, 2);
  // The prefix penalty reaches the search because set_use_non_exact_penalty is on.
  EXPECT_EQ(options.non_exact_penalty, -0.75f);
  EXPECT_EQ(options.best_path_recorder, &from_start_);
  // The search takes its limit from the in-edge limit of the state lattice, 6.
  EXPECT_EQ(options.generation_limit, 6);
  EXPECT_EQ(options.trie_window[0], 63);
  EXPECT_EQ(options.trie_window[1], 97);
  // Words lose the strings to remove; an exact match is a dictionary word.
  DecodingState state;
  state.state_id = 2;  // "a%b%"
  // Bit 0x008 marks an exact match. With it the candidate type is 2; without it, further down, it
  // is 4, the type of a word the input only begins.
  state.flags = 0x008;
  std::string word;
  ASSERT_TRUE(prefix->GetWord(&state, &word));
  EXPECT_EQ(word, "ab");
  EXPECT_EQ(prefix->GetCandidateType(&state), 2);
  state.flags = 0;
  EXPECT_EQ(prefix->GetCandidateType(&state), 4);

  setting.set_token_lattice_only(true);
  EXPECT_NE(dynamic_cast<const LazyDecodingPathArbiter*>(make(entry, setting)->path_arbiter()),
            nullptr);
  // The lattice-only setting is still on, so this also shows which one wins: the initial
  // optimization takes precedence over the lazy arbiter.
  setting.set_pinyin_initial_optimization_level(proto::DecoderSetting::MODERATE_OPTIMIZATION);
  EXPECT_NE(dynamic_cast<const PinyinInitialPathArbiter*>(make(entry, setting)->path_arbiter()),
            nullptr);

  ScopedLogCapture log;
  entry.set_path_pruner_name("LatinPathBasedStatePruner");
  EXPECT_TRUE(make(entry, setting)->has_state_pruner());
  entry.set_path_pruner_name("Elsewise");
  // An unknown name does not stop the decoder from being built: it goes without a pruner and logs
  // one line. The valid name before it logs nothing.
  EXPECT_FALSE(make(entry, setting)->has_state_pruner());
  EXPECT_THAT(log.messages(), ElementsAre("Invalid path based pruning arbiter name: Elsewise"));
}

TEST(DecodedStateSinkTest, PathsThatCannotBePackedAreRefused) {
  StateLattice lattice;
  TokenPaths paths;
  // Both recorders are null because this test only stores and reads paths and never adds a state.
  DecodedStateSink sink(&lattice, &paths, nullptr, nullptr);
  uint32_t packed = 0;
  const std::vector<uint16_t> longest(255, 7);
  ASSERT_TRUE(sink.SavePath(3, longest, &packed));
  // The first path starts at offset 0, so only the count is visible in the word.
  EXPECT_EQ(packed, 255u << 24);
  ASSERT_TRUE(sink.SavePath(3, std::vector<uint16_t>{1, 2}, &packed));
  // The second path begins right after the 255 elements of the first and has 2 elements of its
  // own.
  EXPECT_EQ(packed, 255u | 2u << 24);

  ScopedLogCapture log;
  // A refused path leaves the packed word untouched, so it still names the run {1, 2} when the
  // state below takes it over.
  EXPECT_FALSE(sink.SavePath(3, std::vector<uint16_t>(256, 1), &packed));
  EXPECT_FALSE(sink.SavePath(3, {}, &packed));
  EXPECT_EQ(log.messages().size(), 2u);
  // Just the 255 and the 2 elements of the accepted paths.
  EXPECT_EQ(paths.pool(3).size(), 257u);  // nothing of the refused paths is kept

  DecodingState state;
  state.end_vertex = 3;
  state.decoder_data2 = packed;
  EXPECT_THAT(std::vector<uint16_t>(sink.PathOf(state).begin(), sink.PathOf(state).end()),
              ElementsAre(1, 2));
  // Offset 300 lies beyond the 257 elements, so PathOf answers an empty span and reads nothing.
  state.decoder_data2 = 300;  // past the pool
  EXPECT_TRUE(sink.PathOf(state).empty());
}

}  // namespace
}  // namespace z18a_vuvir::engine::hmm
