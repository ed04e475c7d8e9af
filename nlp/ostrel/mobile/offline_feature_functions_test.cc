/*
 * Checks the feature functions through the alias registry, and the history cache directly, on
 * inputs small enough for the expected numbers to be worked out by hand. The distortion and
 * language model tests feed the state word that one step writes into the next step, as a search
 * does. The language model tests share a fixture whose fake model records its lookups, so they can
 * check which n-grams were asked for as well as the scores. That feature needs Preset and then
 * Reset on a chart before it scores, and its edges must point at that chart's own target phrases.
 * Faulty specifications and states must end the process, which death tests check by the message.
 */
#include "nlp/ostrel/mobile/offline_feature_functions.h"

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "nlp/common/internal/word_id_simple_fingerprint_map.h"
#include "nlp/ostrel/mobile/testing/fake_ngram_model.h"
#include "nlp/ostrel/mt/ff_settings.pb.h"
#include "nlp/ostrel/mt/phrase_tablet.h"
#include "nlp/ostrel/nlp/config.h"
#include "nlp/preproc/internal/preproc_utilities.h"

namespace ostrel_mt {
namespace {

using ostrel_mobile_testing::FakeNgramModel;

// Both the label in Spec and the tablet in MakeChart use this pair. They have to agree on the
// target language, by which OfflineLM chooses its setup.
ostrel_nlp::Config DeEn() { return ostrel_nlp::Config(i18n::languages::GERMAN, i18n::languages::ENGLISH); }

std::unique_ptr<FeatureFunction> Create(const std::string& alias, const FFSpec_FF& spec) {
  return FeatureFunctionRegisterer::CreateByAlias(alias, spec);
}

// The index keeps ChartEdge's default, so OfflineLM takes such an edge's phrase from its per-edge
// vector only if the target stored there is the same, and otherwise looks the target up by
// address.
ChartEdge Edge(int start, int end, const TrgPhrase* trg = nullptr) {
  ChartEdge edge;
  edge.start = start;
  edge.end = end;
  edge.trg_phrase = trg;
  return edge;
}

// Both features run the same code and differ in the offset alone: slot 0 of the dense values
// belongs to one and slot 1 to the other, and each phrase fills a different slot.
TEST(OfflinePhraseFeaturesTest, ReadTheirOwnValue) {
  TrgPhrase copy;
  copy.ffs.dense() = {1.0, 0.0};
  TrgPhrase known;
  known.ffs.dense() = {0.0, 3.5};
  auto cdefault = Create("OFFLINE_CDEFAULT", FFSpec_FF());
  auto phrase = Create("OFFLINE_PHRASE", FFSpec_FF());
  cdefault->set_value_offset(0);
  phrase->set_value_offset(1);
  EXPECT_EQ(cdefault->GetFFName(), "OFFLINE_CDEFAULT");
  EXPECT_EQ(phrase->GetFFName(), "OFFLINE_PHRASE");
  // With no state to read or write, the calls below may pass null for both state pointers.
  EXPECT_EQ(cdefault->GetNumStates(), 0);
  const ChartEdge copy_edge = Edge(0, 1, &copy);
  const ChartEdge known_edge = Edge(0, 1, &known);
  EXPECT_EQ(cdefault->GetFFScores(nullptr, &copy_edge, FFSpec::NORMAL, nullptr)[0], 1.0f);
  EXPECT_EQ(phrase->GetFFScores(nullptr, &copy_edge, FFSpec::NORMAL, nullptr)[0], 0.0f);
  EXPECT_EQ(cdefault->GetFFScores(nullptr, &known_edge, FFSpec::NORMAL, nullptr)[0], 0.0f);
  EXPECT_EQ(phrase->GetFFScores(nullptr, &known_edge, FFSpec::NORMAL, nullptr)[0], 3.5f);
  // A phrase with fewer values than the offset is a fault of whoever built it.
  phrase->set_value_offset(2);
  // Two values make 0 and 1 the valid offsets, so 2 is the first that must be refused rather than
  // read past the end.
  EXPECT_DEATH(phrase->GetFFScores(nullptr, &known_edge, FFSpec::NORMAL, nullptr),
               "value offset 2 of 2");
}

// One row of the table: the span [start, end) to cover, the penalty expected for it, and the three
// fields expected in the state word afterwards.
struct Step {
  int start, end;
  float value;
  uint16_t last_end, first_gap;
  uint32_t coverage;
};

// Coverage bits count from the first gap, not from the sentence start: with position 0 covered the
// gap is 1, so covering [3, 4) sets bit 3 - 1 = 2, which is 0b100. Once the gap is filled, it
// moves past all positions covered without a break, and the bits shift down with it.
TEST(OfflineDistortionPenaltyTest, StateTable) {
  struct Case {
    const char* name;
    std::vector<Step> steps;
  };
  // In these rows a jump ahead costs twice the distance from the previous end to the new end: [3,
  // 4) after [0, 1) gives 2 * (4 - 1) = 6. Going back to [1, 2) after [2, 3) costs twice the
  // phrase length, 2, and a phrase that starts at the first gap costs 0. The window row ends with
  // all 32 bits covered, so the gap must advance by the full width of the coverage word. The
  // 40-word phrase exceeds the window but leaves no gap, so nothing has to be kept.
  const Case cases[] = {
      {"monotone", {{0, 2, 0, 2, 2, 0}, {2, 3, 0, 3, 3, 0}}},
      {"jump ahead then fill", {{1, 2, 4, 2, 0, 0b10}, {0, 1, 0, 1, 2, 0}}},
      {"back before the last end", {{2, 3, 6, 3, 0, 0b100}, {1, 2, 2, 2, 0, 0b110}}},
      {"fill then continue", {{2, 3, 6, 3, 0, 0b100}, {0, 2, 0, 2, 3, 0}, {3, 4, 0, 4, 4, 0}}},
      {"empty edge", {{0, 2, 0, 2, 2, 0}, {5, 5, 0, 2, 2, 0}}},
      {"gap after the last end", {{0, 1, 0, 1, 1, 0}, {3, 4, 6, 4, 1, 0b100}}},
      {"longest jump in the window", {{1, 32, 64, 32, 0, 0xfffffffeu}, {0, 1, 0, 1, 32, 0}}},
      {"long monotone phrase", {{0, 40, 0, 40, 40, 0}}},
  };
  const auto f = Create("OFFLINE_DISTORTION", FFSpec_FF());
  ASSERT_EQ(f->GetNumStates(), 1);
  for (const Case& c : cases) {
    // A value other than 0, so that the check after Reset fails if Reset does not write the state.
    uint64_t state = 1234;
    f->Reset(nullptr, &state);
    EXPECT_EQ(state, 0u);
    for (const Step& step : c.steps) {
      // No target phrase is given: the penalty has to come from the span and the old state alone.
      const ChartEdge edge = Edge(step.start, step.end);
      uint64_t next = 0;
      const FFScores v = f->GetFFScores(&state, &edge, FFSpec::NORMAL, &next);
      ASSERT_EQ(v.size(), 1u);
      EXPECT_EQ(v[0], step.value) << c.name << " [" << step.start << ", " << step.end << ")";
      EXPECT_EQ(OfflineDistortionPenalty::LastEnd(next), step.last_end) << c.name;
      EXPECT_EQ(OfflineDistortionPenalty::FirstGap(next), step.first_gap) << c.name;
      EXPECT_EQ(OfflineDistortionPenalty::Coverage(next), step.coverage) << c.name;
      state = next;
    }
  }
}

// States are dense numbers from 0 in order of first use, and asking again for a known history
// returns its old number.
TEST(NgramCacheTest, StatesInOrderOfFirstUse) {
  NgramCache cache;
  uint64_t s = 99;
  cache.NgramToState({0}, &s);
  EXPECT_EQ(s, 0u);
  cache.NgramToState({7, 8}, &s);
  EXPECT_EQ(s, 1u);
  cache.NgramToState({0}, &s);
  EXPECT_EQ(s, 0u);
  // Filled beforehand to show that a successful read replaces the contents instead of appending to
  // them.
  std::vector<uint32_t> ngram = {42};
  EXPECT_TRUE(cache.StateToNgram(1, &ngram));
  EXPECT_EQ(ngram, (std::vector<uint32_t>{7, 8}));
  // Two histories are interned, so 2 is the first state out of range; the vector must keep what
  // the last read put there.
  EXPECT_FALSE(cache.StateToNgram(2, &ngram));
  EXPECT_EQ(ngram, (std::vector<uint32_t>{7, 8}));
  cache.Clear();
  EXPECT_FALSE(cache.StateToNgram(0, &ngram));
  // Before Clear these words had state 1. Now they are the first history, so a slot left over from
  // before would show up as a wrong number.
  cache.NgramToState({7, 8}, &s);
  EXPECT_EQ(s, 0u);
}

// There are 1 + 30 * 4 = 121 histories, and as at most half the slots may be taken, the table must
// reach at least 242 slots while earlier states stay findable.
TEST(NgramCacheTest, ManyHistoriesKeepTheirStatesAsTheTableGrows) {
  // The empty history, every prefix of one another's words, and the same words in other
  // orders are all distinct histories.
  std::vector<std::vector<uint32_t>> ngrams = {{}};
  for (uint32_t a = 0; a < 30; ++a) {
    ngrams.push_back({a});
    ngrams.push_back({a, a + 1});
    ngrams.push_back({a + 1, a});
    ngrams.push_back({a, a + 1, a + 2});
  }
  NgramCache cache;
  // The second pass interns the same histories after Clear and must number them from 0 again.
  for (int pass = 0; pass < 2; ++pass) {
    for (size_t i = 0; i < ngrams.size(); ++i) {
      uint64_t s = 0;
      cache.NgramToState(ngrams[i], &s);
      EXPECT_EQ(s, i) << pass;
    }
    EXPECT_EQ(cache.size(), ngrams.size());
    // Reading starts only when all histories are in, after the word buffer has had its chance to
    // move. Spans hold offsets rather than pointers, so the early ones must still read back
    // correctly.
    for (size_t i = 0; i < ngrams.size(); ++i) {
      std::vector<uint32_t> back;
      ASSERT_TRUE(cache.StateToNgram(i, &back));
      EXPECT_EQ(back, ngrams[i]);
    }
    cache.Clear();
  }
}

TEST(NgramCacheTest, ShortSentencesBetweenLongOnesStartFromAnEmptyTable) {
  // The long sentence grows the table far beyond what the short one fills, so clearing
  // after the short one frees its slots alone; the next long sentence meets none of them.
  const auto sentence = [](uint32_t histories, uint32_t first_word) {
    std::vector<std::vector<uint32_t>> ngrams;
    // The second word tells the histories of one sentence apart, and the difference of the two
    // words tells apart sentences with different first words: {1, 0} against {2, 0}.
    for (uint32_t a = 0; a < histories; ++a) ngrams.push_back({first_word + a, a});
    return ngrams;
  };
  NgramCache cache;
  for (const auto& [histories, first_word] :
       std::vector<std::pair<uint32_t, uint32_t>>{{3000, 0}, {5, 1}, {5, 7}, {3000, 2}, {1, 0}}) {
    const std::vector<std::vector<uint32_t>> ngrams = sentence(histories, first_word);
    // The first pass interns and the second only finds, so the size checked afterwards must still
    // equal the number of histories.
    for (int pass = 0; pass < 2; ++pass) {
      for (size_t i = 0; i < ngrams.size(); ++i) {
        uint64_t s = 0;
        cache.NgramToState(ngrams[i], &s);
        ASSERT_EQ(s, i) << histories << " " << first_word;
      }
    }
    ASSERT_EQ(cache.size(), ngrams.size());
    cache.Clear();
  }
}

class OfflineLMTest : public ::testing::Test {
 protected:
  // Builds a specification with one setup, for English. The feature does not own the model, so
  // `lm` must outlive it. A negative order leaves ngram_order unset, and a model built with 3 is
  // then asked for trigrams.
  static FFSpec_FF Spec(const OfflineLMApproxMap* lm, int order = -1) {
    FFSpec_FF spec;
    spec.set_name("OFFLINE_LM");
    FFSpec_FF_Config* config = spec.add_config();
    config->set_label(DeEn().text());
    FFOfflineLmSpec* lm_spec = config->MutableExtension(ff_offline_lm_spec);
    // The field carries the address itself, not the model: the bytes of the pointer variable are
    // copied, and the string must be exactly as long as a pointer.
    std::string bytes(sizeof(void*), '\0');
    std::memcpy(bytes.data(), &lm, sizeof(void*));
    lm_spec->set_lm_pointer(bytes);
    if (order >= 0) lm_spec->set_ngram_order(order);
    return spec;
  }

  // A chart whose tablet holds "Guten" -> "good" / "" and "Tag" -> "day".
  void MakeChart() {
    const std::string text = "Guten Tag";
    std::vector<FF> ffs(1);
    ffs[0].set_name("OFFLINE_LM");
    PhraseTablet tablet(DeEn(), text,
                        nlp::PreprocUtilities::ConvertTextToSegment(text, false, false, " \t\n"),
                        ffs);
    auto add = [&](const std::string& src, std::vector<std::string> trg) {
      TrgPhrase t;
      t.tokens = std::move(trg);
      // emplace returns the existing entry when the source is already there, so the second call
      // for "Guten" adds a target to the same map instead of replacing the first.
      tablet.emplace(SrcPhrase({src}), PhraseTablet::TrgMap()).first->second.emplace(t, 0.f);
    };
    add("Guten", {"good", "morning"});
    // A phrase that writes no words is a valid option, and the feature has to accept it.
    add("Guten", {});
    add("Tag", {"day"});
    chart_ = std::make_unique<Chart>(ChartSpec());
    // The tablet is moved into the chart, so target phrases must be looked up there from now on,
    // as Find does.
    chart_->Reset(std::move(tablet));
  }

  // Returns the address of the chart's own key, because OfflineLM finds phrases by address and an
  // equal copy would not do. Source and target must both exist, as neither lookup is checked. The
  // pointer is good only while the chart keeps this tablet.
  const TrgPhrase* Find(const std::string& src, std::vector<std::string> trg) const {
    TrgPhrase t;
    t.tokens = std::move(trg);
    const auto& targets = chart_->pt()->find(SrcPhrase({src}))->second;
    return &targets.find(t)->first;
  }

  uint32_t Id(const std::string& word) const {
    return nlp::WordIdSimpleFingerprintMap(lm_.metadata().fingerprint_vocabinfo())
        .WordToId(std::string_view(word));
  }

  // The highest n-gram order of the model. Features hold its bare address, and as a fixture member
  // it outlives those created in a test body.
  FakeNgramModel lm_{3};
  std::unique_ptr<Chart> chart_;
};

TEST_F(OfflineLMTest, ScoresHistoriesAndSentenceEnd) {
  MakeChart();
  // Besides these words, id 0 stands at the start of the first history and id 1 is what the final
  // edge looks up.
  const uint32_t good = Id("good"), morning = Id("morning"), day = Id("day");
  lm_.Add({0, good}, -1.0f);
  lm_.Add({morning}, -2.0f);
  lm_.Add({good, morning}, -0.5f);
  lm_.Add({day}, -3.0f);
  lm_.Add({1}, -4.0f);
  auto lm = Create("OFFLINE_LM", Spec(&lm_));
  EXPECT_EQ(lm->GetValueSize(), 3);
  lm->Preset(chart_.get());
  uint64_t s0 = 77;
  lm->Reset(chart_.get(), &s0);
  EXPECT_EQ(s0, 0u);

  // "good morning" after the start: (0, good) found, (0, good, morning) backs off to 2.
  const ChartEdge first = Edge(0, 1, Find("Guten", {"good", "morning"}));
  uint64_t s1 = 0;
  FFScores v = lm->GetFFScores(&s0, &first, FFSpec::NORMAL, &s1);
  EXPECT_EQ(lm_.calls(), (std::vector<std::vector<uint32_t>>{{0, good}, {0, good, morning}}));
  // The sum of -1.0 for (0, good) and -0.5 for (good, morning). The second word was asked for with
  // three words and found with two, which makes the one back-off.
  EXPECT_FLOAT_EQ(v[0], -1.5f);
  EXPECT_EQ(v[1], 1.0f);
  EXPECT_EQ(v[2], 0.0f);

  // An empty target phrase scores nothing and keeps the history.
  lm_.calls().clear();
  const ChartEdge empty = Edge(0, 1, Find("Guten", {}));
  uint64_t s_empty = 0;
  v = lm->GetFFScores(&s1, &empty, FFSpec::NORMAL, &s_empty);
  EXPECT_TRUE(lm_.calls().empty());
  EXPECT_EQ((std::vector<float>(v.begin(), v.end())), (std::vector<float>{0, 0, 0}));
  EXPECT_EQ(s_empty, s1);

  // "day" after (good, morning): the trigram backs off to the unigram.
  const ChartEdge second = Edge(1, 2, Find("Tag", {"day"}));
  uint64_t s2 = 0;
  v = lm->GetFFScores(&s1, &second, FFSpec::NORMAL, &s2);
  // The empty phrase added no call after the list was cleared, so this is the only lookup since.
  // Only the last two words serve as history, so the start id is gone.
  EXPECT_EQ(lm_.calls(), (std::vector<std::vector<uint32_t>>{{good, morning, day}}));
  EXPECT_FLOAT_EQ(v[0], -3.0f);
  // Three words asked for and one found: 3 - 1 = 2 back-offs.
  EXPECT_EQ(v[1], 2.0f);

  // The sentence end looks up id 1 after the two last words.
  lm_.calls().clear();
  uint64_t s3 = 0;
  v = lm->GetFFScores(&s2, &chart_->final_edge(), FFSpec::NORMAL, &s3);
  EXPECT_EQ(lm_.calls(), (std::vector<std::vector<uint32_t>>{{morning, day, 1}}));
  EXPECT_FLOAT_EQ(v[0], -4.0f);

  // A state beyond the cache is a fault of the search.
  const uint64_t bad = 1000;
  EXPECT_DEATH(lm->GetFFScores(&bad, &second, FFSpec::NORMAL, &s3), "StateToNgram");
}

TEST_F(OfflineLMTest, UnknownWordsAndOrders) {
  MakeChart();
  const ChartEdge first = Edge(0, 1, Find("Guten", {"good", "morning"}));
  {
    auto lm = Create("OFFLINE_LM", Spec(&lm_));
    lm->Preset(chart_.get());
    uint64_t s0 = 0, s1 = 0;
    lm->Reset(chart_.get(), &s0);
    const FFScores v = lm->GetFFScores(&s0, &first, FFSpec::NORMAL, &s1);
    // The model is empty, so each word backs off by the full length asked for: 2 for (0, good) and
    // 3 for (0, good, morning), 5 in all, and both words count as unknown.
    EXPECT_EQ((std::vector<float>(v.begin(), v.end())), (std::vector<float>{0, 5, 2}));
  }
  {
    // Order 1: no history, no state.
    lm_.calls().clear();
    auto lm = Create("OFFLINE_LM", Spec(&lm_, 1));
    lm->Preset(chart_.get());
    // Two different values, neither of them 0, so that a write by Reset or by scoring would be
    // noticed. With order 1 the history has 1 - 1 = 0 words and both must stay untouched.
    uint64_t s0 = 5, s1 = 9;
    lm->Reset(chart_.get(), &s0);
    EXPECT_EQ(s0, 5u);
    lm->GetFFScores(&s0, &first, FFSpec::NORMAL, &s1);
    EXPECT_EQ(lm_.calls(),
              (std::vector<std::vector<uint32_t>>{{Id("good")}, {Id("morning")}}));
    EXPECT_EQ(s1, 9u);
  }
}

TEST_F(OfflineLMTest, SkippedStepsInternTheStatesScoreWrites) {
  MakeChart();
  // Scores of at least 0 here, unlike the other tests, since the bound holds only for such a
  // model.
  lm_.Add({0, Id("good")}, 1.0f);
  lm_.Add({Id("morning")}, 2.0f);
  lm_.Add({Id("day")}, 3.0f);
  auto lm = Create("OFFLINE_LM", Spec(&lm_));
  lm->Preset(chart_.get());
  // Costs of at least 0 and no positive weight: a step adds at most 0.
  float bound = 1;
  EXPECT_TRUE(lm->HasBound({-1.0f, -0.5f, -5.0f}, &bound));
  EXPECT_EQ(bound, 0.0f);
  // Zero weights are allowed; what rules the bound out is a positive weight, or a number of
  // weights other than the three values, as the next two checks show.
  EXPECT_TRUE(lm->HasBound({0.0f, 0.0f, 0.0f}, &bound));
  EXPECT_FALSE(lm->HasBound({0.1f, -0.5f, -5.0f}, &bound));
  EXPECT_FALSE(lm->HasBound({-1.0f, -0.5f}, &bound));
  // With a score of -3.0 and a weight of -1.0 a step would add +3.0, so a bound of 0 would be
  // wrong for this model.
  FakeNgramModel log_probabilities(3);
  log_probabilities.Add({Id("day")}, -3.0f);
  auto other = Create("OFFLINE_LM", Spec(&log_probabilities));
  other->Preset(chart_.get());
  EXPECT_FALSE(other->HasBound({-1.0f, -0.5f, -5.0f}, &bound));

  // Skipping "good morning" and then scoring "day" after it gives the states (interned in
  // the same order) and the values of scoring both.
  auto plain = Create("OFFLINE_LM", Spec(&lm_));
  plain->Preset(chart_.get());
  uint64_t s0 = 0, p0 = 0;
  lm->Reset(chart_.get(), &s0);
  plain->Reset(chart_.get(), &p0);
  const auto values = [](const FFScores& v) { return std::vector<float>(v.begin(), v.end()); };
  const ChartEdge first = Edge(0, 1, Find("Guten", {"good", "morning"}));
  const ChartEdge second = Edge(1, 2, Find("Tag", {"day"}));
  uint64_t s1 = 0, p1 = 0, s2 = 0, p2 = 0;
  lm_.calls().clear();
  lm->Skip(&s0, &first, &s1);
  // Checked before `plain` scores anything, because both features use the same model and so the
  // same list of calls.
  EXPECT_TRUE(lm_.calls().empty());
  plain->GetFFScores(&p0, &first, FFSpec::NORMAL, &p1);
  // Skip has to intern the new history although it scores nothing; otherwise later histories would
  // get other numbers than in a search that scored the step.
  EXPECT_EQ(s1, p1);
  const FFScores want = plain->GetFFScores(&p1, &second, FFSpec::NORMAL, &p2);
  EXPECT_EQ(values(lm->GetFFScores(&s1, &second, FFSpec::NORMAL, &s2)), values(want));
  EXPECT_EQ(s2, p2);
}

TEST_F(OfflineLMTest, AStateKeptForAPhraseLastsOneSentence) {
  MakeChart();
  lm_.Add({Id("good"), Id("morning")}, -0.5f);
  lm_.Add({Id("morning"), Id("day")}, -0.25f);
  const auto values = [](const FFScores& v) { return std::vector<float>(v.begin(), v.end()); };
  const ChartEdge pair = Edge(0, 1, Find("Guten", {"good", "morning"}));
  const ChartEdge single = Edge(1, 2, Find("Tag", {"day"}));
  auto lm = Create("OFFLINE_LM", Spec(&lm_));
  lm->Preset(chart_.get());

  // "good morning" is two words, the whole history of a trigram model: after the start and
  // after "day" it leaves the same state.
  uint64_t s0 = 0, s1 = 0, s2 = 0, s3 = 0;
  // The states of this sentence: 0 for the start, 1 for (0, day) and 2 for (good, morning), which
  // both later steps must return.
  lm->Reset(chart_.get(), &s0);
  lm->GetFFScores(&s0, &single, FFSpec::NORMAL, &s1);
  lm->GetFFScores(&s1, &pair, FFSpec::NORMAL, &s2);
  lm->GetFFScores(&s0, &pair, FFSpec::NORMAL, &s3);
  EXPECT_EQ(s3, s2);
  EXPECT_NE(s2, s1);

  // The next sentence numbers its states afresh: its steps go as in a feature that never
  // saw the first.
  auto fresh = Create("OFFLINE_LM", Spec(&lm_));
  fresh->Preset(chart_.get());
  uint64_t f0 = 0, f1 = 0, f2 = 0;
  fresh->Reset(chart_.get(), &f0);
  // A new sentence on the same chart, without another Preset. (good, morning) is now the second
  // history and gets state 1, so the 2 remembered for the phrase must be dropped here.
  lm->Reset(chart_.get(), &s0);
  EXPECT_EQ(s0, f0);
  EXPECT_EQ(values(lm->GetFFScores(&s0, &pair, FFSpec::NORMAL, &s1)),
            values(fresh->GetFFScores(&f0, &pair, FFSpec::NORMAL, &f1)));
  EXPECT_EQ(s1, f1);
  EXPECT_EQ(values(lm->GetFFScores(&s1, &single, FFSpec::NORMAL, &s2)),
            values(fresh->GetFFScores(&f1, &single, FFSpec::NORMAL, &f2)));
  EXPECT_EQ(s2, f2);
  // Skip must also use the new number: (good, morning) is state 1 in this sentence.
  lm->Skip(&s0, &pair, &s3);
  EXPECT_EQ(s3, f1);
}

TEST_F(OfflineLMTest, TheChartsEdgesAndOptionsMadeByHandScoreAlike) {
  MakeChart();
  lm_.Add({0, Id("good")}, -1.0f);
  lm_.Add({Id("morning")}, -2.0f);
  lm_.Add({Id("day")}, -3.0f);
  const auto values = [](const FFScores& v) { return std::vector<float>(v.begin(), v.end()); };
  // One feature gets only edges made by hand and gives the reference, so nothing it remembers can
  // come from the indexed path under test.
  auto by_edge = Create("OFFLINE_LM", Spec(&lm_));
  auto by_hand = Create("OFFLINE_LM", Spec(&lm_));
  by_edge->Preset(chart_.get());
  by_hand->Preset(chart_.get());
  uint64_t e0 = 0, h0 = 0;
  by_edge->Reset(chart_.get(), &e0);
  by_hand->Reset(chart_.get(), &h0);
  const int edges = static_cast<int>(chart_->edges().size());
  // Two options for "Guten" and one for "Tag"; the final edge is not among them.
  ASSERT_EQ(edges, 3);
  for (const Chart::Edge* edge : chart_->edges()) {
    const ChartEdge& option = edge->payload();
    SCOPED_TRACE(::testing::Message() << option);
    ASSERT_GE(option.index, 0);
    const ChartEdge hand = Edge(option.start, option.end, option.trg_phrase);
    // The number of another edge of the chart, as an option copied from elsewhere may carry.
    ChartEdge stale = hand;
    // Adding 1 modulo 3 always gives a valid index of another edge, with another target: 2 becomes
    // 0. The stored target then differs, and the phrase must be found through the map.
    stale.index = (option.index + 1) % edges;
    uint64_t e1 = 0, h1 = 0, stale1 = 0;
    const std::vector<float> want = values(by_hand->GetFFScores(&h0, &hand, FFSpec::NORMAL, &h1));
    EXPECT_EQ(values(by_edge->GetFFScores(&e0, &option, FFSpec::NORMAL, &e1)), want);
    EXPECT_EQ(e1, h1);
    EXPECT_EQ(values(by_edge->GetFFScores(&e0, &stale, FFSpec::NORMAL, &stale1)), want);
    // The history was already interned by the step before, so the state is found again and both
    // features keep numbering alike.
    EXPECT_EQ(stale1, h1);
  }
}

TEST_F(OfflineLMTest, BadSpecsAreFatal) {
  FFSpec_FF no_model = Spec(&lm_);
  no_model.mutable_config(0)->MutableExtension(ff_offline_lm_spec)->clear_lm_pointer();
  EXPECT_DEATH(Create("OFFLINE_LM", no_model), "has_lm_pointer");
  FFSpec_FF file = Spec(&lm_);
  // The pointer is still set: naming a file as well is refused by the same check as a missing
  // pointer.
  file.mutable_config(0)->MutableExtension(ff_offline_lm_spec)->set_lm_file("x");
  EXPECT_DEATH(Create("OFFLINE_LM", file), "has_lm_pointer");
  FFSpec_FF short_pointer = Spec(&lm_);
  short_pointer.mutable_config(0)->MutableExtension(ff_offline_lm_spec)->set_lm_pointer("abc");
  EXPECT_DEATH(Create("OFFLINE_LM", short_pointer), "pointer_bytes");
  // A null address still has the right number of bytes, so it passes the length check and must be
  // caught by a check of its own.
  EXPECT_DEATH(Create("OFFLINE_LM", Spec(nullptr)), "setup->lm != nullptr");
  // The model goes up to 3, so 4 is the smallest order that must be refused.
  EXPECT_DEATH(Create("OFFLINE_LM", Spec(&lm_, 4)), "ngram_order\\(\\) <= max_order");
  FakeNgramModel no_vocab(3);
  no_vocab.set_no_vocab();
  EXPECT_DEATH(Create("OFFLINE_LM", Spec(&no_vocab)), "has_fingerprint_vocabinfo");
  // A chart for another target language has no setup.
  MakeChart();
  auto lm = Create("OFFLINE_LM", Spec(&lm_));
  const std::string text = "x";
  PhraseTablet other(ostrel_nlp::Config(i18n::languages::GERMAN, i18n::languages::FRENCH), text,
                     nlp::PreprocUtilities::ConvertTextToSegment(text, false, false, " "), {});
  Chart chart{ChartSpec()};
  chart.Reset(std::move(other));
  // The only setup is for English and this chart's target is French. Preset must stop here rather
  // than leave the feature without a setup for scoring.
  EXPECT_DEATH(lm->Preset(&chart), "Map key not found");
}

}  // namespace
}  // namespace ostrel_mt
