/*
 * Checks the completion decoder against fakes for the prediction model, the word states, the
 * end-of-sentence dictionary and the Viterbi paths, while the lattices, path pool, recorders and
 * sink are real. The fixture lays three letter tokens over vertices 0 to 3. A test adds word
 * states through the sink, names the best paths by state id and runs DecodeFromPostViterbi; the
 * completions are then found at vertex 3 by their state_decoder pointer. States must be added
 * before the decoder runs, because the fake Viterbi looks them up in the lattice at that moment.
 */
#include "i18n/input/engine/hmm/internal/decoder/auto_completion_state_decoder.h"

#include <map>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "i18n/input/engine/hmm/internal/storage/token_dictionary_interface.h"

namespace z18a_vuvir::engine::hmm {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using EntryData = GenerationModelInterface::EntryData;
using lib::lattice::kMaxVertexIndex;

struct Word {
  uint64_t id;
  float score;
  uint32_t flags;
};

// Prefix lookup over words in byte order; entry ids are the words' own.
class FakePredictionModel : public GenerationModelInterface {
 public:
  void AddWord(const std::string& word, uint64_t id, float score, uint32_t flags = 0) {
    words_[word] = {id, score, flags};
  }

  TokenIterator* GetTokenIterator(LookupType) const override { return nullptr; }
  // The caller takes over the iterator; the decoder releases it through Destroy.
  WordIterator* GetWordIterator(LookupType) const override { return new Iterator(this); }
  bool GetWord(uint64_t entry_id, std::string* word) const override {
    for (const auto& [text, entry] : words_) {
      if (entry.id == entry_id) {
        *word = text;
        return true;
      }
    }
    return false;
  }
  bool GetWordFingerprint(uint64_t, uint16_t*) const override { return false; }
  int GetDictionaryNumber() const override { return 1; }
  bool GetDictionaryDataId(int, std::string*) const override { return false; }
  int GetDictionaryIndex(const std::string&) const override { return -1; }
  int GetPrimarySourceIndex(uint64_t) const override { return 0; }

 private:
  // Walks the sorted map from the first key not below the prefix. Keys sharing a prefix are
  // adjacent there, so the walk is done at the first key without it.
  class Iterator : public WordIterator {
   public:
    explicit Iterator(const FakePredictionModel* model) : model_(model) {}
    // Returns false when no word starts with the prefix, which makes the decoder skip that prefix.
    bool PushWord(std::string_view word) override {
      prefix_ = std::string(word);
      at_ = model_->words_.lower_bound(prefix_);
      return !Done();
    }
    bool Pop() override { return false; }
    bool GetWord(std::string* word) const override {
      if (Done()) return false;
      *word = at_->first;
      return true;
    }
    bool GetEntryData(EntryData* entry) const override {
      if (Done()) return false;
      entry->entry_id = at_->second.id;
      // The offset keeps the payload apart from the entry id, so the two cannot be mixed up
      // unnoticed.
      entry->payload_info = static_cast<uint32_t>(at_->second.id) + 100;
      entry->interpolated_score = at_->second.score;
      entry->flags = at_->second.flags;
      return true;
    }
    bool Done() const override {
      return at_ == model_->words_.end() || !at_->first.starts_with(prefix_);
    }
    void Next() override { ++at_; }
    // The end position counts as done, so a reset iterator yields nothing until a word is pushed.
    void Reset() override { at_ = model_->words_.end(); }

   private:
    const FakePredictionModel* model_;
    std::string prefix_;
    // The initialiser reads model_, which must therefore stay declared before this member.
    std::map<std::string, Word>::const_iterator at_ = model_->words_.end();
  };

  std::map<std::string, Word> words_;
};

// The states the other sub-decoders would have made: words by state id.
class FakeProvider : public StateInfoProviderInterface {
 public:
  explicit FakeProvider(int candidate_type) : candidate_type_(candidate_type) {}
  std::map<uint64_t, std::string> words;

  bool GetWord(const DecodingState* state, std::string* word) const override {
    const auto found = words.find(state->state_id);
    if (found == words.end()) return false;
    *word = found->second;
    return true;
  }
  bool GetWordFingerprint(const DecodingState*, uint16_t*) const override { return false; }
  int GetPrimaryDataSource(const DecodingState*) const override { return -1; }
  int GetCandidateType(const DecodingState*) const override { return candidate_type_; }

 private:
  int candidate_type_;
};

// Its end-of-sentence tokens: "$" followed by a separator yields the given ids.
class FakeEosDictionary : public TokenDictionaryInterface {
 public:
  explicit FakeEosDictionary(std::vector<uint64_t> ids) : ids_(std::move(ids)) {}

  std::string GetClassName() const override { return "Fake"; }
  bool Persist(StoragePersisterInterface*) const override { return false; }
  size_t GetSerializedSizeInBytes() const override { return 0; }
  int GetCategory() const override { return -1; }
  int GetLanguage() const override { return TokenValue::kUnknownLanguage; }
  TokenDictionaryIterator* GetIterator() const override { return new Iterator(ids_); }
  bool UpdateEncodedString(TokenValue*) const override { return false; }
  bool GetToken(const TokenValue&, std::string*) const override { return false; }
  bool GetTokenStringsFromEncodedString(int, std::string_view, int*, std::vector<std::string>*,
                                        std::vector<int>*) const override {
    return false;
  }

 private:
  // Yields its ids only after the exact query the decoder makes: source "$" with category -1 and
  // unknown language, then a separator. Any other source text leaves it done from the start.
  class Iterator : public TokenDictionaryIterator {
   public:
    explicit Iterator(std::vector<uint64_t> ids) : ids_(std::move(ids)) {}
    bool PushSource(int category, int language, std::string_view text) override {
      source_ = category == -1 && language == TokenValue::kUnknownLanguage && text == "$";
      return source_;
    }
    bool PushTarget(int, int, std::string_view) override { return false; }
    bool PushSeparator() override {
      separated_ = source_;
      return separated_;
    }
    bool Pop() override { return false; }
    int GetNumQuerySegments() const override { return 0; }
    bool GetTokenValue(TokenValue* value) const override {
      if (Done()) return false;
      value->token_code = ids_[at_];
      return true;
    }
    float GetScore() const override { return 0; }
    // Without the separator the iterator counts as done, even if it has ids.
    bool Done() const override { return !separated_ || at_ >= ids_.size(); }
    void Next() override { ++at_; }
    void Reset() override {}

   private:
    std::vector<uint64_t> ids_;
    bool source_ = false;
    bool separated_ = false;
    size_t at_ = 0;
  };

  std::vector<uint64_t> ids_;
};

// Returns paths written as state ids, resolved on each call to pointers into the lattice. This
// mirrors what the decoder has to cope with: the pointers hold only while the lattice's lists do
// not move.
class FakeViterbi : public StateViterbiDecoder {
 public:
  std::map<int, std::vector<std::vector<uint64_t>>> paths;  // by end vertex, state ids
  const StateLattice* lattice = nullptr;

  void GetBestPaths(int vertex, std::vector<StatePath>* out) const override {
    out->clear();
    const auto found = paths.find(vertex);
    if (found == paths.end()) return;
    for (const auto& ids : found->second) {
      StatePath path;
      for (uint64_t id : ids) path.states.push_back(Find(id));
      out->push_back(path);
    }
  }

 private:
  // Scans the vertices in order and returns the first state with this id, so a test must give its
  // states distinct ids. An id that was never added gives null, which the decoder would
  // dereference.
  const DecodingState* Find(uint64_t id) const {
    for (int v = 0; v < lattice->vertex_count(); ++v) {
      const auto* states = lattice->in_edges(static_cast<int16_t>(v));
      if (states == nullptr) continue;
      for (const auto& state : *states) {
        if (state.state_id == id) return &state;
      }
    }
    return nullptr;
  }
};

// What a test compares of a completion state: gs is the generation score and ns the ranking score.
struct Completion {
  std::string word;
  int start;
  float gs;
  float ns;
  uint16_t flags;

  // Floats are compared exactly here, so the expected figures must round to the same value as the
  // decoder's arithmetic.
  friend bool operator==(const Completion&, const Completion&) = default;
  friend std::ostream& operator<<(std::ostream& os, const Completion& c) {
    return os << "{" << c.word << " " << c.start << " gs " << c.gs << " ns " << c.ns << " 0x"
              << std::hex << c.flags << std::dec << "}";
  }
};

// Three typed letters "abc", one token each; the word states the other decoders made lie
// over them with generation score -1 per letter.
class AutoCompletionStateDecoderTest : public ::testing::Test {
 protected:
  AutoCompletionStateDecoderTest() {
    tokens_.set_max_in_edge_num(4);
    states_.set_max_in_edge_num(8);
    viterbi_.lattice = &states_;
    AddLetters(0);
    model_.AddWord("abc", 50, -1);
    // Entry flag 4 does not block a completion; it shows in the state flags, 0x091 for this word
    // against 0x011 for "abcde".
    model_.AddWord("abcd", 51, -4, 4);
    model_.AddWord("abcde", 52, -2);
    model_.AddWord("abcx", 53, 0, 1);  // flagged: never a completion
    model_.AddWord("b", 54, 0);
  }

  // `first_bits` go into the code of the first letter's token.
  void AddLetters(uint64_t first_bits) {
    // Clearing first lets a test call this again to replace the tokens while the states stay.
    tokens_.ResetFrom(0);
    const std::string letters = "abc";
    for (int i = 0; i < 3; ++i) {
      TokenValue value;
      value.text = letters.substr(i, 1);
      // The codes are 1, 2 and 3, with the extra bits on the first letter only.
      value.token_code = static_cast<uint64_t>(i + 1) | (i == 0 ? first_bits : 0);
      EXPECT_TRUE(tokens_.AddEdge(TokenEdge(value, value, true, -1, -1, 0, 1,
                                            static_cast<int16_t>(i),
                                            static_cast<int16_t>(i + 1))));
    }
  }
  // Registers the word before adding the state, so that the provider can answer as soon as the
  // state is in the lattice.
  void AddState(FakeProvider* provider, uint64_t id, int start, int end, float gs,
                const std::string& word) {
    provider->words[id] = word;
    DecodingState state;
    state.state_id = id;
    state.state_decoder = provider;
    state.start_vertex = static_cast<int16_t>(start);
    state.end_vertex = static_cast<int16_t>(end);
    state.generation_score = gs;
    // One zero per vertex crossed: the path takes the first in-edge, the letter token, at every
    // step.
    std::vector<uint16_t> path(static_cast<size_t>(end - start), 0);
    // The path has to be saved before the state is added, since the packed result travels in
    // decoder_data2.
    ASSERT_TRUE(sink_.SavePath(end, path, &state.decoder_data2));
    sink_.AddState(state, gs);
  }
  // The letters as three words, and the whole input as the word "abcd".
  void AddWordStates() {
    AddState(&words_, 1, 0, 1, -1, "a");
    AddState(&words_, 2, 1, 2, -1, "b");
    AddState(&words_, 3, 2, 3, -1, "c");
    AddState(&words_, 4, 0, 3, 0, "abcd");
    // Order matters: the three letters come first and give the prefix "abc" with score -3, then
    // the single state gives "abcd" with score 0.
    viterbi_.paths[3] = {{1, 2, 3}, {4}};
  }

  // Lists the decoder's own states at vertex 3 in lattice order, and checks on the way that each
  // has a word and the right type and source.
  std::vector<Completion> Completions(const AutoCompletionStateDecoder& decoder) const {
    std::vector<Completion> out;
    for (const auto& state : *states_.in_edges(3)) {
      if (state.state_decoder != &decoder) continue;
      std::string word;
      EXPECT_TRUE(state.GetWord(&word));
      EXPECT_EQ(state.GetCandidateType(), DecodingState::kAutoCompletion);
      EXPECT_EQ(state.GetPrimaryDataSource(), 250);
      out.push_back({word, state.start_vertex, state.generation_score, state.ranking_score,
                     state.flags});
    }
    return out;
  }

  TokenLattice tokens_;
  StateLattice states_;
  TokenPaths paths_;
  LatticeBestPathFromStartRecorder from_start_;
  LatticeBestPathToEndRecorder to_end_{8};
  DecodedStateSink sink_{&states_, &paths_, &from_start_, &to_end_};
  FakePredictionModel model_;
  FakeViterbi viterbi_;
  FakeProvider words_{2};
  FakeProvider confident_{DecodingState::kConfidentTokenPath};
};

// One set of options with the rerun vertex and the completions it should give; kMaxVertexIndex
// stands for no rerun.
struct OptionsCase {
  const char* name;
  int min_prefix_length;
  int max_prefix_count;
  int completion_count;
  int rerun;
  std::vector<Completion> completions;
};

// Prefix "abc" (score -3) reaches "abcd" and "abcde"; prefix "abcd" (score 0) reaches
// "abcde" again and raises its gs to 0 + 4 * (4/5 - 1) - 1, not its ranking.
TEST_F(AutoCompletionStateDecoderTest, CompletesTheViterbiPrefixesAndAsksForARerun) {
  // The ranking comes from "abc" alone: -3 + 4 * (3/5 - 1) - 1 = -5.6, plus the word's -2 gives
  // -7.6.
  const Completion abcde{"abcde", 0, -1.8f, -7.6f, 0x011};
  // Found from "abc" only: -3 + 4 * (3/4 - 1) - 1 = -5, plus the word's -4 gives -9. The prefix
  // "abcd" skips it as its own text.
  const Completion abcd{"abcd", 0, -5.0f, -9.0f, 0x091};
  // With one prefix allowed, "abcd" is not read and "abcde" keeps -5.6. With a minimum of four
  // characters "abc" is dropped, so "abcde" ranks from "abcd" at -2 - 1.8 = -3.8.
  const std::vector<OptionsCase> cases = {
      {"all", 0, 65536, -1, 3, {abcde, abcd}},
      {"best one", 0, 65536, 1, 3, {abcde}},
      {"one prefix", 0, 1, -1, 3, {{"abcde", 0, -5.6f, -7.6f, 0x011}, abcd}},
      {"long prefixes only", 4, 65536, -1, 3, {{"abcde", 0, -1.8f, -3.8f, 0x011}}},
      {"no completions", 0, 65536, 0, kMaxVertexIndex, {}},
      {"no prefixes", 0, 0, -1, kMaxVertexIndex, {}},
  };
  for (const OptionsCase& c : cases) {
    SCOPED_TRACE(c.name);
    // All four stores are emptied for each case; otherwise completions of the case before would
    // still lie at vertex 3.
    states_.ResetFrom(0);
    paths_.Truncate(0);
    from_start_.ResetFrom(0);
    to_end_.ResetFrom(0);
    AddWordStates();
    // The edge bonus of 0.5 appears in none of the expected figures, since it goes only into the
    // score handed to the sink.
    AutoCompletionStateDecoder decoder(
        &tokens_, &model_, &viterbi_, &sink_,
        {.edge_bonus = 0.5f,
         .min_prefix_length = c.min_prefix_length,
         .max_prefix_count = c.max_prefix_count,
         .completion_count = c.completion_count,
         .length_weight = 4,
         .length_bias = -1});
    // Starting from 0, which no case expects, shows that the decoder really writes the value.
    int rerun = 0;
    decoder.DecodeFromPostViterbi(0, &rerun);
    EXPECT_EQ(rerun, c.rerun);
    EXPECT_EQ(Completions(decoder), c.completions);
  }
}

TEST_F(AutoCompletionStateDecoderTest, CompletionPathRunsThroughThePrefixStates) {
  AddWordStates();
  // A minimum of four characters rules out "abc", so "abcd" is the only prefix and "abcde" the
  // only completion.
  AutoCompletionStateDecoder decoder(&tokens_, &model_, &viterbi_, &sink_,
                                     {.min_prefix_length = 4});
  int rerun = 0;
  decoder.DecodeFromPostViterbi(0, &rerun);
  // Read after decoding, because adding the completion may move the list.
  const auto* at_last = states_.in_edges(3);
  ASSERT_NE(at_last, nullptr);
  const auto completion = std::find_if(at_last->begin(), at_last->end(),
                                       [&](const auto& s) { return s.state_decoder == &decoder; });
  ASSERT_NE(completion, at_last->end());
  // The "abcd" state's own path: three in-edges back from vertex 3.
  EXPECT_THAT(sink_.PathOf(*completion), ElementsAre(0, 0, 0));
}

// The confident reading "ab}" waits for closing input: the stretch ends before the last
// vertex, the prefix is "ab", and the Viterbi path to vertex 2 reading the same text only
// raises its score.
TEST_F(AutoCompletionStateDecoderTest, ConfidentPrefixDropsItsClosingMark) {
  AddState(&words_, 1, 0, 1, -1, "a");
  AddState(&words_, 2, 1, 2, -1, "b");
  AddState(&confident_, 9, 0, 3, -6, "ab}");
  // The range ends at vertex 2, so this is where the decoder asks for its paths. They read "ab"
  // with score -2, better than the confident -6.
  viterbi_.paths[2] = {{1, 2}};
  AutoCompletionStateDecoder decoder(&tokens_, &model_, &viterbi_, &sink_,
                                     {.completion_count = 1, .length_weight = 4, .length_bias = -1});
  EXPECT_EQ(decoder.GetPrefixRange(), std::make_pair(0, 2));
  // Copied before decoding, to compare with the completion's path afterwards.
  const uint32_t confident_path = (*states_.in_edges(3))[0].decoder_data2;
  int rerun = 0;
  decoder.DecodeFromPostViterbi(0, &rerun);
  EXPECT_EQ(rerun, 3);
  // "abc" from "ab" at score -2: -2 + 4 * (2/3 - 1) - 1, ranking -1 + that.
  std::vector<Completion> completions = Completions(decoder);
  // The limit of one keeps "abc", which ranks at about -5.33, ahead of "abcde" at -7.4 and "abcd"
  // at -9.
  ASSERT_EQ(completions.size(), 1u);
  EXPECT_EQ(completions[0].word, "abc");
  EXPECT_NEAR(completions[0].gs, -2 - 4.0f / 3 - 1, 1e-5);
  const auto* at_last = states_.in_edges(3);
  for (const auto& state : *at_last) {
    if (state.state_decoder == &decoder) {
      // Merging the two readings raised the score but left the confident state's packed path in
      // place.
      EXPECT_EQ(state.decoder_data2, confident_path);
    }
  }
}

// A best path that stops short of the last vertex reaches it through the end-of-sentence
// token ("$" in the token dictionary) of its last token's category.
TEST_F(AutoCompletionStateDecoderTest, ShortPathEndsWithTheEndOfSentenceToken) {
  // Both codes count as end-of-sentence tokens, so only the category check can tell the two edges
  // apart.
  const FakeEosDictionary dictionary({9 | token_id::CategoryBits(2), 9});
  TokenValue other_category;
  other_category.text = "$";
  other_category.token_code = 9 | token_id::CategoryBits(2);
  TokenValue eos;
  eos.text = "$";
  eos.token_code = 9;
  // In-edges of vertex 3: "c" at 0, the "$" of another category at 1, "$" at 2.
  ASSERT_TRUE(tokens_.AddEdge(TokenEdge(other_category, other_category, true, -1, -2, 0, 0, 2, 3)));
  // Like the letter "b", this token has no category bits, so it is the one that fits a path ending
  // in "b".
  ASSERT_TRUE(tokens_.AddEdge(TokenEdge(eos, eos, true, -1, -3, 0, 0, 2, 3)));
  AddState(&words_, 1, 0, 1, -1, "a");
  AddState(&words_, 2, 1, 2, -1, "b");
  // Not part of the best path, but needed: without a state with a word at vertex 3 the range would
  // be empty or end earlier.
  AddState(&words_, 3, 2, 3, -1, "c");
  viterbi_.paths[3] = {{1, 2}};
  AutoCompletionStateDecoder decoder(&tokens_, &model_, &viterbi_, &sink_, {});
  decoder.SetTokenDictionary(&dictionary);
  int rerun = 0;
  decoder.DecodeFromPostViterbi(0, &rerun);
  std::vector<std::vector<uint16_t>> paths;
  for (const auto& state : *states_.in_edges(3)) {
    if (state.state_decoder != &decoder) continue;
    const auto path = sink_.PathOf(state);
    paths.emplace_back(path.begin(), path.end());
  }
  ASSERT_FALSE(paths.empty());
  // Read from the end: in-edge 2 of vertex 3 is the matching "$", followed by the first in-edges
  // for "b" and "a". Every completion shares the prefix "ab" and so this path.
  for (const auto& path : paths) EXPECT_THAT(path, ElementsAre(2, 0, 0));
}

TEST_F(AutoCompletionStateDecoderTest, PrefixRange) {
  // No state at the last vertex yet: the lattices disagree.
  AutoCompletionStateDecoder decoder(&tokens_, &model_, &viterbi_, &sink_, {});
  EXPECT_EQ(decoder.GetPrefixRange(), std::make_pair(0, 0));
  AddWordStates();
  // No token is literal and the first state at vertex 3 has a word, so the stretch is the whole
  // input.
  EXPECT_EQ(decoder.GetPrefixRange(), std::make_pair(0, 3));
  // A literal token ending at vertex 1 starts the stretch there.
  AddLetters(token_id::kLiteralBit);
  // The states are untouched, so the end stays at 3; only the start moves, to the vertex where the
  // literal token ends.
  EXPECT_EQ(decoder.GetPrefixRange(), std::make_pair(1, 3));
}

TEST_F(AutoCompletionStateDecoderTest, PrefixWithoutCompletionsStillAsksForARerun) {
  // No word of the model starts with "zzz", so the lookup runs but finds nothing.
  AddState(&words_, 1, 0, 3, -1, "zzz");
  viterbi_.paths[3] = {{1}};
  AutoCompletionStateDecoder decoder(&tokens_, &model_, &viterbi_, &sink_, {});
  int rerun = 0;
  decoder.DecodeFromPostViterbi(0, &rerun);
  // The rerun depends on the lookup having run, not on whether it added a state.
  EXPECT_EQ(rerun, 3);
  EXPECT_THAT(Completions(decoder), IsEmpty());
}

}  // namespace
}  // namespace z18a_vuvir::engine::hmm
