/*
 * Checks the candidate list rules one by one on small hand-made lists. The Candidates builder
 * appends state and Viterbi candidates with fixed texts, a rule edits the builder's vector in
 * place, and Texts joins what is left into one string, so a single comparison covers both which
 * candidates stay and their order. Most rules run through a table of cases, with a fresh list for
 * each case. The offensive-word rule gets a small in-memory model that also counts its open
 * iterators, and the emoji rule gets a lookup over a map.
 */
#include "i18n/input/engine/hmm/internal/decoder/candidate_list_rules.h"

#include <deque>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "i18n/input/engine/hmm/internal/decoder/testing/field_state_decoder.h"

namespace z18a_vuvir::engine::hmm {
namespace {

using proto::CandidateStatus;

// Builds a candidate list and owns what its candidates are built from. The states and path vectors
// are handed over by address, so they live in deques: appending to a deque leaves references to
// its elements valid, while a vector could move them.
class Candidates {
 public:
  Candidates& State(const std::string& text, CandidateType type = CandidateStatus::STATE, uint16_t flags = 0,
                    int source = -1) {
    DecodingState& state = states_.emplace_back();
    state.state_decoder = &decoder_;
    state.flags = flags;
    state.decoder_data2 = static_cast<uint32_t>(source);
    list_.emplace_back(type, &state);
    list_.back().set_cached_string(text);
    return *this;
  }
  // A Viterbi candidate of paths with these numbers of states; known words unless `oov`.
  Candidates& Viterbi(const std::string& text, std::vector<int> path_lengths, bool oov = false) {
    ScoredStatePathVector& paths = vectors_.emplace_back();
    // This reference is good only until the next candidate is appended, since `list_` is a vector
    // and may reallocate.
    Candidate& c = list_.emplace_back(&paths);
    for (int length : path_lengths) {
      lib::viterbi::Path<DecodingState> path;
      for (int i = 0; i < length; ++i) {
        DecodingState& state = states_.emplace_back();
        // The flag is the same for every state of every path, so a candidate is made of known
        // words throughout or has none.
        state.flags = oov ? 0 : Candidate::kKnownWordState;
        path.states.push_back(&state);
      }
      c.AddViterbiStatePath(path, -1, false);
    }
    c.set_cached_string(text);
    return *this;
  }
  std::vector<Candidate>& list() { return list_; }

 private:
  FieldStateDecoder decoder_;
  std::deque<DecodingState> states_;
  std::deque<ScoredStatePathVector> vectors_;
  std::vector<Candidate> list_;
};

std::string Texts(const std::vector<Candidate>& candidates) {
  std::string out;
  for (const Candidate& c : candidates) out += (out.empty() ? "" : " ") + c.cached_string();
  return out;
}

TEST(CandidateListRulesTest, SingleCharactersIgnoreVariationSelectors) {
  EXPECT_EQ(Utf8LengthIgnoringVariationSelectors(""), 0u);
  EXPECT_EQ(Utf8LengthIgnoringVariationSelectors("ab"), 2u);
  EXPECT_EQ(Utf8LengthIgnoringVariationSelectors("\xe2\x9d\xa4\xef\xb8\x8f"), 1u);     // U+2764 U+FE0F
  EXPECT_EQ(Utf8LengthIgnoringVariationSelectors("\xe8\xbe\xbb\xf3\xa0\x84\x80"), 1u);  // U+8FBB U+E0100
  EXPECT_EQ(Utf8LengthIgnoringVariationSelectors("\xe1\xa0\x8b"), 0u);                  // U+180B alone
  EXPECT_EQ(Utf8LengthIgnoringVariationSelectors("\xe5\xad"), 2u);                      // cut short
  // The literal is split because a hex escape takes in all hex digits that follow, and the "a"
  // would become part of it. The byte FF fits no lead pattern, so it counts as one character and
  // "a" as the second.
  EXPECT_EQ(Utf8LengthIgnoringVariationSelectors("\xff" "a"), 2u);
}

TEST(CandidateListRulesTest, ViterbiCull) {
  struct Case {
    int32_t max_multi_path;
    int32_t max_oov;
    std::string kept;
  };
  // v1..v4 are Viterbi candidates (v2 and v4 out of vocabulary, v3 a single word); s is a
  // state candidate.
  const Case cases[] = {
      {10, -1, "v1 s v2 v3 v4"},
      {1, -1, "v1 s v3"},
      {10, 1, "v1 s v2 v3"},
      {10, 0, "v1 s v3"},
      {2, 0, "v1 s v3"},
  };
  for (const Case& test : cases) {
    Candidates make;
    // The path lengths {1, 3} give v3 a shortest path of one state, which exempts it from the path
    // limit. With limits 1 and -1, v1 takes the only path place, v2 and v4 go, and v3 stays. With
    // 10 and 1, all pass the path test, v2 takes the one out-of-vocabulary place and v4 finds it
    // used.
    make.Viterbi("v1", {2}).State("s").Viterbi("v2", {2}, true).Viterbi("v3", {1, 3}).Viterbi("v4", {3}, true);
    CullViterbiCandidates(test.max_multi_path, test.max_oov, &make.list());
    EXPECT_EQ(Texts(make.list()), test.kept) << test.max_multi_path << " " << test.max_oov;
  }
}

TEST(CandidateListRulesTest, CountLimitsApplyFromSixteenCandidates) {
  // Sources 0, 1, 0, 1, ...; source 0 is limited to 3, source 1 to 1; the last candidate
  // comes from a source without a limit.
  for (const int size : {15, 16}) {
    Candidates make;
    // Adds size - 1 candidates, leaving room for "free", so the two rounds test exactly 15 and 16
    // entries.
    for (int i = 0; i + 1 < size; ++i) make.State("c" + std::to_string(i), CandidateStatus::STATE, 0, i % 2);
    make.State("free", CandidateStatus::STATE, 0, 5);
    PruneCandidatesByCountLimits({3, 1}, &make.list());
    if (size == 15) {
      EXPECT_EQ(make.list().size(), 15u);
    } else {
      // Source 0 fills its three places with c0, c2 and c4, and source 1 its single place with c1.
      // Source 5 lies beyond the two-entry limit table, so "free" stays.
      EXPECT_EQ(Texts(make.list()), "c0 c1 c2 c4 free");
    }
  }
}

TEST(CandidateListRulesTest, PruningRules) {
  constexpr uint16_t kConfident = Candidate::kConfidentState;
  constexpr uint16_t kInitial = Candidate::kInitialExpansionState;
  // Each case needs a new list because the rules change the one they are given.
  const auto make = [] {
    Candidates c;
    c.State("ab", CandidateStatus::STATE, kConfident)
        .State("a", CandidateStatus::STATE)
        .Viterbi("cd", {2})
        .State("ef", CandidateStatus::AUTO_COMPLETION, kConfident)
        .State("gh", CandidateStatus::STATE, kInitial)
        .State("ij", CandidateStatus::STATE, kConfident | kInitial)
        .State("k", CandidateStatus::STATE, kInitial)
        .State("lm", CandidateStatus::AUTO_COMPLETION);
    return c;
  };
  // `rule` selects the function to run, and `second` matters only for "dictionary", whose function
  // takes two limits.
  struct Case {
    std::string rule;
    int32_t first;
    int32_t second;
    std::string kept;
  };
  // For "multi" the matches are ab, ef, gh, ij and lm: cd is a Viterbi candidate, a and k are
  // single characters. A limit of 2 therefore keeps ab and ef. The limit 8 equals the list size,
  // so the rule returns at once. For "dictionary" with 5 and 0, all three non-confident states
  // fit, then gh and ij go as initial expansions while k is spared as a single character.
  const Case cases[] = {
      {"multi", 2, 0, "ab a cd ef k"},
      {"multi", -1, 0, "ab a cd ef gh ij k lm"},
      {"multi", 8, 0, "ab a cd ef gh ij k lm"},
      {"completion", 1, 0, "ab a cd ef gh ij k"},
      {"completion", 0, 0, "ab a cd gh ij k"},
      // Non-confident states a, gh, k: one stays; then of the multi-character initial
      // expansions only ij is left, and it stays.
      {"dictionary", 1, 1, "ab a cd ef ij lm"},
      {"dictionary", 5, 0, "ab a cd ef k lm"},
      {"dictionary", -1, 1, "ab a cd ef gh k lm"},
  };
  for (const Case& test : cases) {
    Candidates c = make();
    if (test.rule == "multi") PruneMultiCharacterWordNonViterbiCandidates(test.first, &c.list());
    if (test.rule == "completion") PruneCompletionCandidates(test.first, &c.list());
    if (test.rule == "dictionary") PruneNonConfidentAndInitialExpansionCandidates(test.first, test.second, &c.list());
    EXPECT_EQ(Texts(c.list()), test.kept) << test.rule << " " << test.first << " " << test.second;
  }
}

// Knows the words it is given, with their entry flags; counts its live iterators.
class WordListModel : public GenerationModelInterface {
 public:
  explicit WordListModel(std::map<std::string, uint32_t> words) : words_(std::move(words)) {}

  // Holds at most one entry: the word last pushed, if the model has it. The end position of the
  // map stands for having no entry, both before a push and after an unknown word.
  class Words : public WordIterator {
   public:
    explicit Words(const WordListModel* model) : model_(model) { ++model_->live_iterators; }
    ~Words() override { --model_->live_iterators; }
    // Succeeds for unknown words too, so the caller has to ask Done() to learn that the word was
    // not found.
    bool PushWord(std::string_view word) override {
      found_ = model_->words_.find(std::string(word));
      return true;
    }
    bool Pop() override { return false; }
    bool GetWord(std::string* word) const override {
      if (Done()) return false;
      *word = found_->first;
      return true;
    }
    bool GetEntryData(EntryData* entry) const override {
      if (Done()) return false;
      entry->flags = found_->second;
      return true;
    }
    bool Done() const override { return found_ == model_->words_.end(); }
    // An exact match has no second entry, so moving on means being done.
    void Next() override { found_ = model_->words_.end(); }
    void Reset() override { found_ = model_->words_.end(); }

   private:
    const WordListModel* model_;
    // The initializer reads `model_`, which works because `model_` is declared first and so is
    // initialized first.
    std::map<std::string, uint32_t>::const_iterator found_ = model_->words_.end();
  };

  TokenIterator* GetTokenIterator(LookupType) const override { return nullptr; }
  // The caller receives a new iterator and has to release it; `live_iterators` shows whether it
  // did.
  WordIterator* GetWordIterator(LookupType) const override { return new Words(this); }
  bool GetWord(uint64_t, std::string*) const override { return false; }
  bool GetWordFingerprint(uint64_t, uint16_t*) const override { return false; }
  int GetDictionaryNumber() const override { return 0; }
  bool GetDictionaryDataId(int, std::string*) const override { return false; }
  int GetDictionaryIndex(const std::string&) const override { return -1; }
  int GetPrimarySourceIndex(uint64_t) const override { return -1; }

  // Mutable because iterators are handed out by a const method and reach the model through a const
  // pointer.
  mutable int live_iterators = 0;

 private:
  std::map<std::string, uint32_t> words_;
};

TEST(CandidateListRulesTest, OffensiveViterbiCandidatesGo) {
  constexpr uint32_t kOffensive = 0x4;
  // "worse" carries a second bit beside the offensive one, so the check has to test the bit and
  // not compare the whole value: 5 & 4 is non-zero, while "fine" gives 1 & 4 = 0.
  const WordListModel model({{"bad", kOffensive}, {"worse", kOffensive | 1}, {"fine", 1}});
  const OffensiveEntryFunction is_offensive = [](const GenerationModelInterface::EntryData& entry) {
    return (entry.flags & kOffensive) != 0;
  };
  Candidates make;
  make.Viterbi("bad", {2}, /*oov=*/true)
      .State("bad")
      .Viterbi("fine", {2}, true)
      .Viterbi("worse", {1}, true)
      .Viterbi("worse", {1})  // a single known word stays
      .Viterbi("unknown", {2}, true);
  // The first "bad" goes, but the second is a state candidate and is not examined. "fine" is in
  // the model without the offensive bit, and "unknown" is not in the model at all. Of the two
  // "worse" entries only the out-of-vocabulary one goes, although both have a path of one state.
  MaybeRemoveNonConfidentPornViterbiCandidates(&model, is_offensive, &make.list());
  EXPECT_EQ(Texts(make.list()), "bad fine worse unknown");
  // The rule must have released its iterator by the time it returns.
  EXPECT_EQ(model.live_iterators, 0);

  // When every candidate is offensive, the first stays.
  Candidates all;
  all.Viterbi("worse", {2}, true).Viterbi("bad", {2}, true);
  MaybeRemoveNonConfidentPornViterbiCandidates(&model, is_offensive, &all.list());
  EXPECT_EQ(Texts(all.list()), "worse");
  MaybeRemoveNonConfidentPornViterbiCandidates(nullptr, is_offensive, &all.list());
  EXPECT_EQ(Texts(all.list()), "worse");
}

TEST(CandidateListRulesTest, EmojiPlacement) {
  constexpr uint16_t kEmoji = Candidate::kEmojiState;
  constexpr uint16_t kAnnotatable = Candidate::kEmojiAnnotatableState;
  // "cat" lists several emojis to show the search order: X is in none of the lists below, D may
  // already be taken by "dog", and K is what remains.
  const std::map<std::string, std::vector<std::string>> dictionary = {
      {"dog", {"D"}}, {"cat", {"X", "D", "K"}}, {"sun", {"S"}}};
  const EmojiLookup lookup = [&](const std::string& word) {
    const auto found = dictionary.find(word);
    return found == dictionary.end() ? std::vector<std::string>{} : found->second;
  };
  struct Case {
    std::vector<std::pair<std::string, uint16_t>> list;
    bool keep;
    std::string result;
  };
  // The lists are written in sorted order before the move. In the case that keeps original places,
  // "dog a D b" has four places: the copy of D takes place 1, then dog, a and the original D fill
  // 0, 2 and 3, which leaves none for b.
  const Case cases[] = {
      // An emoji further down moves up behind its word.
      {{{"dog", kAnnotatable}, {"a", 0}, {"b", 0}, {"D", kEmoji}}, false, "dog D a b"},
      // An emoji before its word moves down behind it.
      {{{"D", kEmoji}, {"a", 0}, {"dog", kAnnotatable}, {"b", 0}}, false, "a dog D b"},
      // Already in place: nothing moves.
      {{{"dog", kAnnotatable}, {"D", kEmoji}, {"a", 0}}, false, "dog D a"},
      // An emoji no word claims is removed, unless emojis keep their places.
      {{{"a", 0}, {"S", kEmoji}, {"b", 0}}, false, "a b"},
      {{{"a", 0}, {"S", kEmoji}, {"b", 0}}, true, "a S b"},
      // Kept at the original place too: the list keeps its size, so the last drops off.
      {{{"dog", kAnnotatable}, {"a", 0}, {"D", kEmoji}, {"b", 0}}, true, "dog D a D"},
      // dog takes D, so cat walks on to K; the second D (same text) stays where it is.
      {{{"dog", kAnnotatable}, {"cat", kAnnotatable}, {"a", 0}, {"K", kEmoji}, {"D", kEmoji}, {"D", kEmoji}},
       false,
       "dog D cat K a D"},
      // A word at the end: its emoji fills the last place.
      {{{"D", kEmoji}, {"a", 0}, {"dog", kAnnotatable}}, false, "a dog D"},
      // No emojis at all.
      {{{"dog", kAnnotatable}, {"a", 0}}, false, "dog a"},
  };
  for (const Case& test : cases) {
    Candidates c;
    for (const auto& [text, flags] : test.list) c.State(text, CandidateStatus::STATE, flags);
    AdjustEmojiLocationInCandidateList(lookup, test.keep, &c.list());
    EXPECT_EQ(Texts(c.list()), test.result) << test.result;
  }
}

}  // namespace
}  // namespace z18a_vuvir::engine::hmm
