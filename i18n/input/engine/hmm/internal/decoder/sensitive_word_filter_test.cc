/*
 * Runs the filter over the three-letter input "xyz", with fakes for the dictionary and the best
 * paths but real existence filters in the blacklist. The fixture builds the lattice, the states
 * and one best path per vertex. A test may then change separators or paths, and must do so before
 * PrepareWith, which installs a blacklist and fixes the state that later ShouldFilter calls judge
 * by. Unless a stop ending blocks prediction, a candidate is filtered only when the fake model
 * knows a word it completes and the blacklist flags that word, alone or with the input before it.
 */
#include "i18n/input/engine/hmm/internal/decoder/sensitive_word_filter.h"

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "util/hash/fingerprint2011.h"

namespace z18a_vuvir::engine::hmm {
namespace {

std::unique_ptr<ExistenceFilter> FilterOf(const std::vector<std::string>& words) {
  auto filter = std::make_unique<ExistenceFilter>();
  EXPECT_TRUE(filter->InitializeWithOptimalParameters(static_cast<int>(words.size()), 0.001));
  // Words go in as fingerprints of their raw bytes, so a lookup can match only if it hashes the
  // same bytes the same way. An empty list still yields an initialized filter, just with nothing
  // inserted.
  for (const std::string& word : words) filter->Insert(Fingerprint2011(word.data(), word.size()));
  return filter;
}

// Flags 2 for `sensitive`, 1 for `after_context`, 4 for `stop`.
std::unique_ptr<BloomFilterBlacklist> BlacklistOf(const std::vector<std::string>& sensitive,
                                                  const std::vector<std::string>& after_context,
                                                  const std::vector<std::string>& stop) {
  std::vector<std::string> all = sensitive;
  all.insert(all.end(), after_context.begin(), after_context.end());
  all.insert(all.end(), stop.begin(), stop.end());
  auto blacklist = std::make_unique<BloomFilterBlacklist>();
  // The first filter holds the words of all three groups and the others one group each. Their
  // order here is context, sensitive, stop, which differs from the order of this function's own
  // parameters; swapping two of them would still compile but exchange the flags.
  blacklist->InitializeWithFilters(FilterOf(all), FilterOf(after_context), FilterOf(sensitive),
                                   FilterOf(stop));
  return blacklist;
}

// Knows a fixed set of words, by exact match.
class FakeGenerationModel : public GenerationModelInterface {
 public:
  explicit FakeGenerationModel(std::set<std::string> words) : words_(std::move(words)) {}

  WordIterator* GetWordIterator(DictionaryInterface::LookupType) const override {
    return new Iterator(words_);
  }
  TokenIterator* GetTokenIterator(DictionaryInterface::LookupType) const override {
    return nullptr;
  }
  bool GetWord(uint64_t, std::string*) const override { return false; }
  bool GetWordFingerprint(uint64_t, uint16_t*) const override { return false; }
  int GetDictionaryNumber() const override { return 1; }
  bool GetDictionaryDataId(int, std::string*) const override { return false; }
  int GetDictionaryIndex(const std::string&) const override { return -1; }
  int GetPrimarySourceIndex(uint64_t) const override { return 0; }

 private:
  // Holds a reference to the model's set, so an iterator must not outlive its model. The fixture
  // declares the model before the filter, which keeps an iterator and is therefore destroyed
  // first.
  class Iterator : public WordIterator {
   public:
    explicit Iterator(const std::set<std::string>& words) : words_(words) {}
    // Succeeds for unknown words too: whether the word exists is told by Done, which is false
    // right after a match and true otherwise. Next and Reset drop the match, so one push yields at
    // most one entry.
    bool PushWord(std::string_view word) override {
      found_ = words_.count(std::string(word)) != 0;
      return true;
    }
    bool Pop() override { return true; }
    bool GetWord(std::string*) const override { return false; }
    bool GetEntryData(EntryData*) const override { return found_; }
    bool Done() const override { return !found_; }
    void Next() override { found_ = false; }
    void Reset() override { found_ = false; }

   private:
    const std::set<std::string>& words_;
    bool found_ = false;
  };

  std::set<std::string> words_;
};

class FakeStateInfo : public StateInfoProviderInterface {
 public:
  bool GetWord(const DecodingState*, std::string*) const override { return false; }
  bool GetWordFingerprint(const DecodingState*, uint16_t*) const override { return false; }
  int GetPrimaryDataSource(const DecodingState*) const override { return 0; }
  // The candidate type travels in decoder_data1, where the fixture's State stores it; this is how
  // a test makes a state count as an auto-completion.
  int GetCandidateType(const DecodingState* state) const override {
    return static_cast<int>(state->decoder_data1);
  }
};

class FakeViterbiDecoder : public StateViterbiDecoder {
 public:
  // Appends without clearing, so earlier contents of `paths` stay, and a vertex without an entry
  // adds nothing. The order in paths_ is the ranking: the first path is the best.
  void AppendBestPaths(int vertex, std::vector<StatePath>* paths) const override {
    auto it = paths_.find(vertex);
    if (it != paths_.end()) paths->insert(paths->end(), it->second.begin(), it->second.end());
  }
  std::map<int, std::vector<StatePath>> paths_;
};

// Input "x" "y" "z" over vertices 0 to 3, one state per input edge, and the best path to
// every vertex made of the states before it.
class SensitiveWordFilterTest : public testing::Test {
 protected:
  SensitiveWordFilterTest()
      : model_({"bad", "zgood", "xyzgood", "mean", "ugly", "yzvile", "fine"}),
        filter_(&lattice_, &decoder_, &model_, &separators_) {
    lattice_.set_max_in_edge_num(4);
    const char* texts[] = {"x", "y", "z"};
    for (int v = 1; v <= 3; ++v) {
      // Edge v runs from vertex v - 1 to v, so "y" is the edge from 1 to 2, and the state stored
      // beside it has the same span.
      lattice_.AddEdge(InputEdge(0, 0, kTypedInput, texts[v - 1], v - 1, v));
      states_[v - 1] = State(v - 1, v, 0);
    }
    for (int v = 1; v <= 3; ++v) decoder_.paths_[v] = {PathOf(v)};
  }

  DecodingState State(int start, int end, int type) {
    DecodingState state;
    state.state_decoder = &info_;
    state.start_vertex = static_cast<int16_t>(start);
    state.end_vertex = static_cast<int16_t>(end);
    state.decoder_data1 = static_cast<uint32_t>(type);
    return state;
  }
  // The path to vertex 3 is states_[0], states_[1], states_[2]. It holds pointers into the
  // fixture's array, which stay valid because the array never moves.
  StatePath PathOf(int vertex) {
    StatePath path;
    for (int i = 0; i < vertex; ++i) path.states.push_back(&states_[i]);
    return path;
  }
  void PrepareWith(std::unique_ptr<BloomFilterBlacklist> blacklist) {
    // The fixture keeps the blacklist alive because the filter only borrows it. The new pointer
    // has to be set before Prepare, since a blacklist takes effect only there.
    blacklist_ = std::move(blacklist);
    filter_.set_blacklist(blacklist_.get());
    filter_.Prepare();
  }

  FakeStateInfo info_;
  DecodingState states_[3];
  InputLattice lattice_;
  FakeViterbiDecoder decoder_;
  FakeGenerationModel model_;
  SeparatorManager separators_;
  std::unique_ptr<BloomFilterBlacklist> blacklist_;
  SensitiveWordFilter filter_;
};

TEST_F(SensitiveWordFilterTest, WithoutBlacklistEverythingPasses) {
  filter_.Prepare();
  EXPECT_TRUE(filter_.ShouldPerformPrediction());
  EXPECT_FALSE(filter_.ShouldFilter("bad"));
  // A blacklist set after the last Prepare judges nothing until the next one.
  const std::unique_ptr<BloomFilterBlacklist> blacklist = BlacklistOf({"bad"}, {}, {"z"});
  filter_.set_blacklist(blacklist.get());
  EXPECT_FALSE(filter_.ShouldFilter("bad"));
}

// The model and the blacklist overlap only in part, which separates the two conditions: "nasty" is
// flagged but unknown to the model, while "ugly" is known but flagged only in its joined form
// "zugly". With no flagged input in "xyz", "mean" has no context to follow and passes.
TEST_F(SensitiveWordFilterTest, JudgesTheWordsTheCandidateCompletes) {
  PrepareWith(BlacklistOf({"bad", "zgood", "zugly", "yzvile", "nasty"}, {"mean"}, {}));
  EXPECT_EQ(filter_.GetInputString(1, 3), "yz");
  EXPECT_TRUE(filter_.ShouldPerformPrediction());
  const struct {
    const char* candidate;
    bool filtered;
  } kCases[] = {
      {"bad", true},     // sensitive by itself
      {"fine", false},   //
      {"good", true},    // "zgood" from vertex 2, though "xyzgood" from the start is harmless
      {"vile", true},    // "yzvile" from vertex 1
      {"ugly", true},    // "ugly" after the input of the last state: "zugly"
      {"mean", false},   // sensitive only after a sensitive context
      {"nasty", false},  // not a word the model knows
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(filter_.ShouldFilter(c.candidate), c.filtered) << c.candidate;
  }
}

TEST_F(SensitiveWordFilterTest, WordsDoNotCrossAWordSeparator) {
  // The boundary moves from 0 to 2, so completed words may start at vertex 2 or 3. "yzvile" would
  // start at 1 and is out of reach, while "zgood" starts exactly on the boundary and still counts.
  separators_.set_separator_at(2, kWordSeparator);
  PrepareWith(BlacklistOf({"zgood", "yzvile"}, {}, {}));
  EXPECT_FALSE(filter_.ShouldFilter("vile"));
  EXPECT_TRUE(filter_.ShouldFilter("good"));
}

TEST_F(SensitiveWordFilterTest, AContextSensitiveWordFollowsFlaggedInput) {
  // "x" is flagged at vertex 1; vertices 2 and 3 inherit it through their last states.
  PrepareWith(BlacklistOf({}, {"mean", "x"}, {}));
  EXPECT_TRUE(filter_.ShouldFilter("mean"));
  // A sensitive context alone filters nothing: "fine" is a known word but carries no flag.
  EXPECT_FALSE(filter_.ShouldFilter("fine"));
}

TEST_F(SensitiveWordFilterTest, AStopEndingAtTheLastVertexBlocksPrediction) {
  // The first path to vertex 3 ends in an auto-completion over "yz": it is passed over,
  // and the next path's last state spans "z".
  DecodingState completion = State(1, 3, DecodingState::kAutoCompletion);
  StatePath completed;
  completed.states = {&states_[0], &completion};
  decoder_.paths_[3].insert(decoder_.paths_[3].begin(), completed);

  PrepareWith(BlacklistOf({}, {}, {"z"}));
  EXPECT_FALSE(filter_.ShouldPerformPrediction());
  // Once prediction is blocked, even a candidate without any flag is filtered.
  EXPECT_TRUE(filter_.ShouldFilter("fine"));

  // The same ending before the last vertex only marks it.
  PrepareWith(BlacklistOf({}, {}, {"x"}));
  EXPECT_TRUE(filter_.ShouldPerformPrediction());
  EXPECT_FALSE(filter_.ShouldFilter("fine"));
}

TEST_F(SensitiveWordFilterTest, StatesOutsideThePreparedInputAreHarmless) {
  // The span reaches past both ends of the prepared vertices 0 to 3, so it has neither input text
  // nor a sensitivity mark to look up. Judging by the other paths must go on as usual.
  DecodingState stray = State(-5, 40, 0);
  StatePath path;
  path.states = {&stray};
  decoder_.paths_[2] = {path};
  PrepareWith(BlacklistOf({"bad"}, {"mean"}, {}));
  EXPECT_EQ(filter_.GetInputString(2, 9), "");
  EXPECT_TRUE(filter_.ShouldFilter("bad"));
  EXPECT_FALSE(filter_.ShouldFilter("fine"));
}

}  // namespace
}  // namespace z18a_vuvir::engine::hmm
