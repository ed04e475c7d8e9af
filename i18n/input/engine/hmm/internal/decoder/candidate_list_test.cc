/*
 * Runs CandidateList as a whole on a small hand-built lattice, from filling a range to reading
 * texts, scores, annotations, tokens and segments. The fixture's Add puts a state into the lattice
 * and registers its text with the filter, AddPath registers a best path over states added before,
 * and Fill passes on the current settings and builds the list. Fakes stand in for the filter, the
 * Viterbi decoder and the token builder, so each test decides exactly which texts, paths and
 * tokens the list sees. Expected orders follow from the scores given to Add and AddPath and from
 * how much of the range a candidate covers.
 */
#include "i18n/input/engine/hmm/internal/decoder/candidate_list.h"

#include <deque>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "i18n/input/engine/hmm/internal/decoder/testing/fake_lstm_network.h"
#include "i18n/input/engine/hmm/internal/decoder/testing/field_state_decoder.h"

namespace z18a_vuvir::engine::hmm {
namespace {

using lib::lattice::Range;
using proto::CandidateStatus;

// Texts by state id; states listed as compatible pass the start test.
class TextFilter : public StateCompatibleFilterInterface {
 public:
  bool IsStateCompatible(const DecodingState& state, bool) const override { return compatible.count(state.state_id); }
  bool IsStateCompatible(const DecodingState& state) const override { return IsStateCompatible(state, false); }
  // A state without an entry gives an empty text, which one test uses to take a state's text away.
  std::string GetStateCompatibleString(const DecodingState& state) const override {
    const auto it = texts.find(state.state_id);
    return it == texts.end() ? "" : it->second;
  }
  void SetIgnoreOverlappedRangeString(bool) override {}
  // The range is ignored; a test sets `selected` to whatever the list should find.
  std::string GetSelectedCompatibleStringInRange(const Range&) const override { return selected; }

  std::map<uint64_t, std::string> texts;
  std::set<uint64_t> compatible;
  std::string selected;
};

// Best paths by end vertex.
class PathsDecoder : public StateViterbiDecoder {
 public:
  void GetBestPaths(int vertex, std::vector<StatePath>* paths) const override {
    // Cleared first, so that an end vertex without paths does not leave the caller with those of
    // an earlier call.
    paths->clear();
    if (const auto it = by_end.find(vertex); it != by_end.end()) *paths = it->second;
  }
  std::map<int, std::vector<StatePath>> by_end;
};

// Tokens by state id, each over one input edge of its own range.
class FakeTokenBuilder : public TokenBuilder {
 public:
  // The base class gets only null pointers; the override below answers from `by_state` and needs
  // none of them.
  FakeTokenBuilder() : TokenBuilder(nullptr, nullptr, nullptr, nullptr, nullptr) {}
  void GetTokensFromDecodingState(const DecodingState* state, std::vector<Token>* tokens) const override {
    const auto it = by_state.find(state->state_id);
    // Appends without clearing, so the tokens of several states can gather in one vector.
    if (it != by_state.end()) tokens->insert(tokens->end(), it->second.begin(), it->second.end());
  }
  // A token of `language` over an edge that reads `text`.
  void AddToken(uint64_t state_id, int start, int end, int16_t language, const std::string& text) {
    // The token keeps a pointer to this edge, which is why the edges live in a deque: adding more
    // does not move the earlier ones.
    InputEdge& edge = edges.emplace_back(0, 0, kTypedInput, text, static_cast<int16_t>(start),
                                         static_cast<int16_t>(end));
    Token token;
    token.range = Range{start, end};
    token.value.language = language;
    token.input_units.push_back(&edge);
    by_state[state_id].push_back(token);
  }

  std::map<uint64_t, std::vector<Token>> by_state;
  std::deque<InputEdge> edges;
};

// Reports every state as not selected, which is all the SegmentBuilder of the token test is given
// as a selection.
class NothingSelected : public StateSelectionInterface {
 public:
  bool IsStateSelected(const DecodingState&) const override { return false; }
};

class CandidateListTest : public ::testing::Test {
 protected:
  CandidateListTest() {
    lattice_.set_max_in_edge_num(32);
    // Unpruned dictionary candidates unless a test asks.
    setting_.mutable_suggestion_setting()->set_max_non_confident_dictionary_candidates(-1);
    // High enough that the few Viterbi paths of these tests are not culled.
    setting_.set_max_multi_path_viterbi_candidates(10);
  }

  // A state of the lattice; its id names it.
  uint64_t Add(int start, int end, const std::string& text, float score,
               CandidateType type = CandidateStatus::STATE, uint16_t flags = 0, uint32_t source = 0,
               int32_t mask = 0) {
    DecodingState state;
    // Ids count up from 1 in each test, because every test gets a new fixture. A test may
    // therefore name a state by its position among the Add calls.
    state.state_id = ++next_id_;
    state.state_decoder = &decoder_;
    state.start_vertex = static_cast<int16_t>(start);
    state.end_vertex = static_cast<int16_t>(end);
    state.ranking_score = score;
    state.decoder_data1 = static_cast<uint32_t>(type);
    state.decoder_data2 = source;
    state.decoder_data3 = mask;
    state.flags = flags;
    // The text is not part of the state; the list gets it from the filter through the id.
    filter_.texts[state.state_id] = text;
    EXPECT_TRUE(lattice_.AddEdge(StateLatticeEdge(state)));
    return state.state_id;
  }
  // The lattice's copy of a state.
  const DecodingState* Stored(uint64_t id) const {
    // Searches the incoming edges of every vertex. The result points into the lattice and not to a
    // copy, and an id that was never added records a failure and gives null.
    for (int v = 0; v < lattice_.vertex_count(); ++v) {
      const StateLattice::EdgeList* list = lattice_.in_edges(static_cast<int16_t>(v));
      for (size_t i = 0; list != nullptr && i < list->size(); ++i) {
        if ((*list)[i].state_id == id) return &(*list)[i];
      }
    }
    ADD_FAILURE() << "no state " << id;
    return nullptr;
  }
  // Every id has to come from an earlier Add. Paths with the same end vertex pile up in call
  // order.
  void AddPath(int end, float score, const std::vector<uint64_t>& ids, int source = 0) {
    StatePath path;
    path.score = score;
    path.source = source;
    for (const uint64_t id : ids) path.states.push_back(Stored(id));
    viterbi_.by_end[end].push_back(path);
  }
  bool Fill(const Range& range) {
    // Passed on before every fill, so a test can change `setting_` between two fills and see the
    // effect.
    list_.ResetDecoderSetting(setting_);
    return list_.FillCandidateList(range);
  }
  std::vector<std::string> Texts() {
    std::vector<std::string> texts;
    for (int i = 0; i < static_cast<int>(list_.size()); ++i) texts.push_back(list_.GetCandidateString(i));
    return texts;
  }

  FieldStateDecoder decoder_;
  StateLattice lattice_;
  LatticeBestPathToEndRecorder recorder_;
  TextFilter filter_;
  PathsDecoder viterbi_;
  proto::DecoderSetting setting_;
  // Declared after the objects whose addresses it takes, so they are constructed before it and
  // destroyed after it. The token and segment builders are null here; the token test makes its own
  // list with both.
  CandidateList list_{&lattice_, &recorder_, &filter_, &viterbi_, nullptr, nullptr, nullptr};
  uint64_t next_id_ = 0;
};

TEST_F(CandidateListTest, SameTextAndEndMergeAndTheRangeEndsInsideTheLattice) {
  Add(0, 2, "ab", -3, CandidateStatus::STATE, 0, 0, 0x1);
  Add(0, 2, "cd", -2);
  Add(0, 2, "ab", -1, CandidateStatus::STATE, 0, 0, 0x2);
  Add(0, 1, "x", 0);
  Add(1, 2, "y", 0);  // leads "x" on to the range end; starts inside the range
  ASSERT_TRUE(Fill({0, 2}));
  // The better "ab" survives with both masks; the short "x" ranks behind the full range.
  ASSERT_EQ(Texts(), (std::vector<std::string>{"ab", "cd", "x"}));
  EXPECT_FLOAT_EQ(list_.GetCandidateRankingScore(0), -1);
  // The two "ab" states carry the masks 0x1 and 0x2, and 0x1 | 0x2 is 0x3. The score is the better
  // of -3 and -1, not a sum.
  EXPECT_EQ(list_.mutable_candidates()[0].data_sources(), 0x3u);
  EXPECT_EQ(list_.GetCandidateType(0), CandidateStatus::STATE);
  EXPECT_EQ(list_.GetCandidateRange(2).end, 1);
  EXPECT_FALSE(list_.IsCandidateDuplicated(0));

  // A range past the lattice leaves the list as it was.
  EXPECT_FALSE(list_.FillCandidateList({0, 3}));
  EXPECT_EQ(list_.size(), 3u);
}

TEST_F(CandidateListTest, SameTextOfAnotherEndIsReplacedOrKeptAsDuplicate) {
  Add(0, 1, "ab", 0);
  // Leads the short "ab" on from vertex 1 to the range end. It starts inside the range and is no
  // candidate itself.
  Add(1, 2, "b", 0);
  Add(0, 2, "ab", -5);
  Add(0, 2, "zz", -6);
  for (const bool keep : {false, true}) {
    SCOPED_TRACE(keep);
    setting_.set_keep_same_text_candidates_of_other_ranges(keep);
    ASSERT_TRUE(Fill({0, 2}));
    if (!keep) {
      // The full-range "ab" sorts first, so it replaces the earlier one.
      EXPECT_EQ(Texts(), (std::vector<std::string>{"ab", "zz"}));
      EXPECT_EQ(list_.GetCandidateRange(0).end, 2);
      EXPECT_FALSE(list_.IsCandidateDuplicated(0));
    } else {
      // Both stay and both are marked, wherever the sort puts them.
      ASSERT_EQ(Texts(), (std::vector<std::string>{"ab", "zz", "ab"}));
      // The long "ab" comes first with -5 and the short one last with 0: covering the whole range
      // counts before the score.
      EXPECT_EQ(list_.GetCandidateRange(0).end, 2);
      EXPECT_EQ(list_.GetCandidateRange(2).end, 1);
      EXPECT_TRUE(list_.IsCandidateDuplicated(0));
      EXPECT_FALSE(list_.IsCandidateDuplicated(1));
      EXPECT_TRUE(list_.IsCandidateDuplicated(2));
    }
  }
}

TEST_F(CandidateListTest, ViterbiPathsGiveTheirTailsAndAbsorbTheirSingleStates) {
  const uint64_t pre = Add(0, 1, "pre", 0);
  const uint64_t we = Add(1, 2, "we", -1);
  const uint64_t go = Add(2, 3, "go", -1);
  const uint64_t wego = Add(1, 3, "wego", -2);
  const uint64_t far = Add(2, 3, "far", -1);
  // Cut at vertex 1, this path leaves "we" and "go", whose joined text is the same "wego" that the
  // next path gives as a single state.
  AddPath(3, -1, {pre, we, go});  // starts before the range: its tail is the candidate
  AddPath(3, -3, {pre, wego});    // a single-state tail: the lattice's "wego" is not added again
  // "pre" ends at 1 and "far" begins at 2, so no part of the path begins exactly at the range
  // start and it gives no candidate.
  AddPath(3, -4, {pre, far});     // its tail starts after the range start
  ASSERT_TRUE(Fill({1, 3}));
  // Partial candidates are allowed: "we" ends inside the range.
  EXPECT_EQ(Texts(), (std::vector<std::string>{"wego", "we"}));
  // Both paths give "wego": one Viterbi candidate holds them.
  const ScoredStatePathVector* paths = list_.mutable_candidates()[0].GetStatePaths();
  ASSERT_NE(paths, nullptr);
  EXPECT_EQ(paths->paths().size(), 2u);
  EXPECT_EQ(list_.GetCandidateType(0), CandidateStatus::VITERBI);
  EXPECT_EQ(list_.GetCandidateRange(0).begin, 1);
  // The dumps walk paths and states alike.
  list_.DebugLogCandidateList(0, {1, 3});
  list_.DebugLogStateLattice(0);

  // With a separator between a word and an unknown state, the texts differ.
  filter_.texts.erase(wego);
  const uint64_t unknown = Add(2, 3, "?", -1, CandidateStatus::UNKNOWN_STATE_CANDIDATE);
  // Drops the three earlier paths, so the one added next is the only path ending at vertex 3.
  viterbi_.by_end.clear();
  AddPath(3, -1, {we, unknown});
  list_.AddCandidatesSeparator(TokenValue::kUnknownLanguage, 0, "-");
  ASSERT_TRUE(Fill({1, 3}));
  EXPECT_EQ(list_.FindCandidate("we-?"), 0);
  // The sequence holds the words alone; the separator appears only in the joined text.
  EXPECT_EQ(list_.mutable_candidates()[0].cached_sequence(), (std::vector<std::string>{"we", "?"}));
}

TEST_F(CandidateListTest, CountLimitsApplyFromSixteenCandidates) {
  for (const int n : {15, 16}) {
    SCOPED_TRACE(n);
    StateLattice lattice;
    lattice.set_max_in_edge_num(32);
    // Each round has its own lattice and list, so the states of the 15-entry round do not add to
    // the 16-entry one. There is no Viterbi decoder, and all candidates come from single states.
    CandidateList list(&lattice, &recorder_, &filter_, nullptr, nullptr, nullptr, nullptr);
    for (int i = 0; i < n; ++i) {
      DecodingState state;
      state.state_id = 1000 + static_cast<uint64_t>(i);
      state.state_decoder = &decoder_;
      state.end_vertex = 1;
      // Falling scores keep the candidates in the order w0, w1, w2 and so on, which the position
      // checks below rely on.
      state.ranking_score = static_cast<float>(-i);
      state.decoder_data1 = CandidateStatus::STATE;
      state.decoder_data2 = i % 2;  // sources 0 and 1
      filter_.texts[state.state_id] = "w" + std::to_string(i);
      lattice.AddEdge(StateLatticeEdge(state));
    }
    list.ResetDecoderSetting(setting_);
    // Limits source 1 to two candidates and leaves source 0 unlimited.
    list.AddCandidatesCountLimits(1, 2);
    ASSERT_TRUE(list.FillCandidateList({0, 1}));
    if (n == 15) {
      EXPECT_EQ(list.size(), 15u);
    } else {
      // All of source 0 (which has no limit) and the first two of source 1.
      EXPECT_EQ(list.size(), 10u);
      EXPECT_EQ(list.GetCandidateString(1), "w1");
      EXPECT_EQ(list.GetCandidateString(3), "w3");
      EXPECT_EQ(list.GetCandidateString(4), "w4");
    }
  }
}

TEST_F(CandidateListTest, CompletionsMayEndOneVertexEarly) {
  setting_.set_use_bow_eow(true);
  setting_.set_allow_partial_range_candidates(false);
  // With these settings a completion is expected to end at vertex 2, one before the range end, and
  // a plain state at vertex 3. So "part" is out although it ends where "comp" does, and "late" is
  // out although it reaches the range end.
  Add(0, 2, "comp", -2, CandidateStatus::AUTO_COMPLETION);
  Add(0, 2, "part", -1);
  Add(0, 3, "full", -3);
  Add(0, 3, "late", -4, CandidateStatus::AUTO_COMPLETION);
  // Connects vertex 2 with the range end, so that states ending at 2 can be continued.
  Add(2, 3, "tail", 0);
  ASSERT_TRUE(Fill({0, 3}));
  std::set<std::string> texts;
  for (const std::string& text : Texts()) texts.insert(text);
  // Compared as a set, because this test is about which candidates get in and not about their
  // order.
  EXPECT_EQ(texts, (std::set<std::string>{"comp", "full"}));
}

TEST_F(CandidateListTest, StatesBeforeTheRangeNeedCompatibility) {
  Add(1, 3, "own", -1);
  Add(0, 3, "fits", -2);
  Add(0, 3, "clash", -3);
  // Id 2 is "fits", the second state added. It and "clash" both start before the range, so only
  // the filter tells them apart.
  filter_.compatible.insert(2);
  ASSERT_TRUE(Fill({1, 3}));
  EXPECT_EQ(Texts(), (std::vector<std::string>{"own"}));
  // Compatibility counts only once this setting is on: the first fill left "fits" out although the
  // filter accepted it.
  setting_.set_accept_compatible_start_states(true);
  ASSERT_TRUE(Fill({1, 3}));
  EXPECT_EQ(Texts(), (std::vector<std::string>{"own", "fits"}));
}

TEST_F(CandidateListTest, EmojisFollowTheirWordsAndAnnotationsAttach) {
  Add(0, 1, "cat", -1, CandidateStatus::STATE, Candidate::kEmojiAnnotatableState);
  Add(0, 1, "dog", -2);
  // Its score would put it last; it comes second only because the lookup ties it to "cat".
  Add(0, 1, "E", -3, CandidateStatus::STATE, Candidate::kEmojiState);
  AnnotationDictionary annotations;
  annotations.Insert("dog", "a dog");
  list_.set_annotation_dictionary(&annotations);
  list_.set_emoji_lookup([](const std::string& word) {
    return word == "cat" ? std::vector<std::string>{"E"} : std::vector<std::string>{};
  });
  ASSERT_TRUE(Fill({0, 1}));
  ASSERT_EQ(Texts(), (std::vector<std::string>{"cat", "E", "dog"}));
  // The state was added with the plain STATE type, so the emoji type comes from its flag.
  EXPECT_EQ(list_.GetCandidateType(1), CandidateStatus::EMODJI_CANDIDATE);
  EXPECT_EQ(list_.GetCandidateAnnotation(2), "a dog");
  EXPECT_EQ(list_.GetCandidateAnnotation(0), "");

  // The selected text moves to the front, the others keep their order.
  filter_.selected = "dog";
  EXPECT_TRUE(list_.BoostSelectedCandidateInRange({0, 1}));
  EXPECT_EQ(Texts(), (std::vector<std::string>{"dog", "cat", "E"}));
  filter_.selected = "none";
  EXPECT_FALSE(list_.BoostSelectedCandidateInRange({0, 1}));
  // The list has three entries, so index 3 is one past the end and -1 lies before the start; both
  // swaps are refused.
  EXPECT_FALSE(list_.SwapCandidate(0, 3));
  EXPECT_FALSE(list_.SwapCandidate(-1, 0));
}

TEST_F(CandidateListTest, RerankGivesViterbiCandidatesTheSequenceScore) {
  DataManager data_manager;
  SettingManager setting_manager;
  ASSERT_TRUE(EnrollFakeRerankModel("zh-en", "u", &data_manager, &setting_manager));
  RerankLstmModel model(&data_manager, &setting_manager, "zh-en", "u");
  ASSERT_TRUE(model.RefreshData());

  const uint64_t we = Add(0, 1, "we", -1);
  const uint64_t are = Add(1, 2, "are", -1);
  const uint64_t x = Add(1, 2, "x", -1);
  AddPath(2, -30, {we, are});
  // Before reranking -25 beats -30, so "wex" leads.
  AddPath(2, -25, {we, x});  // the network does not know "x"
  list_.set_rerank_model(&model);
  // The model is already attached, but the setting is still off and the path scores stand.
  ASSERT_TRUE(Fill({0, 2}));
  EXPECT_EQ(list_.FindCandidate("wex"), 0);
  // The new score brings "weare" to the front.
  setting_.set_rerank_viterbi_candidates(true);
  ASSERT_TRUE(Fill({0, 2}));
  ASSERT_EQ(list_.FindCandidate("weare"), 0);
  // The new score is -22, which passes the -25 that "wex" keeps because the network cannot score
  // "x".
  EXPECT_FLOAT_EQ(list_.GetCandidateRankingScore(0), -(1.0f + 10 + 11));
  EXPECT_FLOAT_EQ(list_.GetCandidateRankingScore(list_.FindCandidate("wex")), -25);
}

TEST_F(CandidateListTest, TokensSeparatorsAndInputFollowTheStates) {
  FakeTokenBuilder tokens;
  NothingSelected selection;
  const SegmentBuilder segments(selection, tokens);
  CandidateList list(&lattice_, &recorder_, &filter_, &viterbi_, &tokens, &segments, nullptr);
  const uint64_t ni = Add(0, 1, "ni", -1);
  const uint64_t hao = Add(1, 3, "hao", -1);
  const uint64_t nihao = Add(0, 3, "nihao", -5);
  // The tokens carry the languages: "ni" is of language 1 and "hao" of language 2, which makes
  // their border a change from 1 to 2.
  tokens.AddToken(ni, 0, 1, 1, "n");
  tokens.AddToken(hao, 1, 2, 2, "h");
  tokens.AddToken(hao, 2, 3, 2, "\xc3\xa0");  // one code point, two bytes
  tokens.AddToken(nihao, 0, 1, 1, "n");
  tokens.AddToken(nihao, 1, 3, 1, "ha");
  AddPath(3, -1, {ni, hao});
  // Only the pair of languages 1 then 2 is separated.
  list.AddCandidatesSeparator(1, 2, " ");
  // The reverse pair, which does not occur in the path; a "+" in the text would mean the order of
  // languages was ignored.
  list.AddCandidatesSeparator(2, 1, "+");
  setting_.set_accept_compatible_start_states(true);
  // Needed for the second fill, which starts at vertex 1 while this state starts at 0.
  filter_.compatible.insert(nihao);
  list.ResetDecoderSetting(setting_);
  ASSERT_TRUE(list.FillCandidateList({0, 3}));
  ASSERT_EQ(list.GetCandidateString(0), "ni hao");
  EXPECT_EQ(list.GetInputString(0), "nh\xc3\xa0");
  // Counted in code points: the three units take four bytes.
  EXPECT_EQ(list.GetInputLength(0), 3);
  // The path has one segment for each of its two states, and three tokens: one from "ni" and two
  // from "hao".
  EXPECT_EQ(list.GetCandidateSegmentCount(0), 2);
  EXPECT_EQ(list.GetCandidateTokenCount(0), 3);
  ASSERT_EQ(list.FindCandidate("nihao"), 1);
  EXPECT_EQ(list.GetInputString(1), "nha");

  // The tokens before the range start are dropped, and cached tokens follow a swap.
  ASSERT_TRUE(list.FillCandidateList({1, 3}));
  const int whole = list.FindCandidate("nihao");
  ASSERT_GE(whole, 0);
  // Of the two tokens of "nihao", the one over 0 to 1 ends at the new range start and goes, and
  // the one over 1 to 3 stays. Reading the count here also makes the list fetch the tokens before
  // the swap.
  ASSERT_EQ(list.GetCandidateTokenCount(whole), 1);
  EXPECT_EQ(list.GetCandidateToken(whole, 0)->range.begin, 1);
  EXPECT_EQ(list.GetCandidateToken(whole, 1), nullptr);
  ASSERT_EQ(list.size(), 2u);
  ASSERT_TRUE(list.SwapCandidate(0, 1));
  // With two candidates, swapping 0 and 1 takes the one at `whole` to the other index.
  const int moved = 1 - whole;
  EXPECT_EQ(list.GetCandidateString(moved), "nihao");
  EXPECT_EQ(list.GetCandidateTokenCount(moved), 1);
  // The segment has to move with its candidate as well, or this index would give the state of
  // "hao".
  EXPECT_EQ(list.GetCandidateSegment(moved, 0)->decoding_state->state_id, nihao);
}

}  // namespace
}  // namespace z18a_vuvir::engine::hmm
