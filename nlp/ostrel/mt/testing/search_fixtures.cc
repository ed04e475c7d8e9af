/*
 * Builds small charts and decoder specs from plain strings, and supplies feature functions whose
 * scores are arbitrary but repeatable. MakeChart puts the candidates into a phrase tablet and
 * resets a new chart with it; MakeSpec lists features and weights for the decoder. Both number the
 * features in the order given, so a test has to pass the same list to both for the positions to
 * agree. The bigram features share one scoring rule and differ in when they score and whether they
 * offer a bound.
 */
#include "nlp/ostrel/mt/testing/search_fixtures.h"

#include <utility>

#include "i18n/languages/internal/languages.pb.h"
#include "nlp/ostrel/mt/feature_function.h"
#include "nlp/ostrel/mt/phrase_tablet.h"
#include "nlp/ostrel/nlp/config.h"
#include "nlp/preproc/internal/preproc_utilities.h"

namespace ostrel_mt_testing {
namespace {

using ostrel_mt::ChartEdge;
using ostrel_mt::FeatureFunctionRegisterer;
using ostrel_mt::FFScores;
using ostrel_mt::FFSpec_FF;
using ostrel_mt::FFSpec_Mode;

std::vector<std::string> Words(const std::string& text) {
  std::vector<std::string> words;
  std::string word;
  // The added space closes the last word. Runs of spaces yield no empty words, so "a  b" gives a
  // and b.
  for (const char c : text + " ") {
    if (c != ' ') {
      word += c;
    } else if (!word.empty()) {
      words.push_back(word);
      word.clear();
    }
  }
  return words;
}

// Reads its value from the target phrase of a real chart edge, where MakeChart stored the
// candidate's cost.
class TestCost : public ostrel_mt::PhraseFeatureFunction {
 public:
  using PhraseFeatureFunction::PhraseFeatureFunction;
  std::string GetFFName() const override { return "TEST_COST"; }

 protected:
  const ostrel_base::HybridVector& TargetFeatureValues(const void* edge) const override {
    return static_cast<const ChartEdge*>(edge)->trg_phrase->ffs;
  }
};

// Scores each target word given the one before it. The single state word is the hash of the last
// target word, so hypotheses ending in the same word look alike to this feature.
class TestBigram : public ostrel_mt::FeatureFunction {
 public:
  using FeatureFunction::FeatureFunction;
  std::string GetFFName() const override { return "TEST_BIGRAM"; }
  int GetNumStates() const override { return 1; }
  int GetCategory() const override { return 0; }
  void Reset(const void* /*chart*/, uint64_t* states) override { states[0] = WordId("<S>"); }
  FFScores GetFFScores(const uint64_t* old_states, const void* edge, FFSpec_Mode mode,
                       uint64_t* new_states) const override {
    uint64_t prev = old_states[0];
    float score = 0;
    // For a phrase "x y" at the sentence start this adds the scores of (<S>, x) and (x, y) and
    // leaves the id of y as the state. An empty phrase scores 0 and keeps the old state.
    for (const std::string& word : static_cast<const ChartEdge*>(edge)->trg_phrase->tokens) {
      score += BigramScore(prev, word);
      prev = WordId(word);
    }
    new_states[0] = prev;
    // The state advances even in a mode that is not scored; only the score is withheld.
    return FFScores{Scored(mode) ? score : 0.0f};
  }

 protected:
  virtual bool Scored(FFSpec_Mode /*mode*/) const { return true; }
};

// Scores only in BATCH mode and raises one exception per Preset, so that tests can observe the
// search's recovery path through Counters().
class TestBigramBatch : public TestBigram {
 public:
  using TestBigram::TestBigram;
  std::string GetFFName() const override { return "TEST_BIGRAM_BATCH"; }
  bool HasBatchLookup() const override { return true; }
  void Preset(const void* /*chart*/) override { failed_ = false; }
  void Flush(bool* exception) override {
    // Only the first Flush after Preset raises the flag; later ones leave the caller's value as it
    // is.
    if (!failed_) *exception = true;
    failed_ = true;
  }
  void Exception(std::vector<uint64_t*>* states, ostrel_nlp::Census* /*census*/) override {
    ++Counters().exceptions;
    // Overwritten on each call, so it holds the number from the latest exception, while the line
    // above accumulates.
    Counters().states_seen = states->size();
  }

 protected:
  bool Scored(FFSpec_Mode mode) const override { return mode == ostrel_mt::FFSpec::BATCH; }

 private:
  bool failed_ = false;
};

// The bigram feature with a bound: its scores are never positive, so with a weight of at
// least 0 a step adds at most 0.
class TestBigramBounded : public TestBigram {
 public:
  using TestBigram::TestBigram;
  std::string GetFFName() const override { return "TEST_BIGRAM_BOUNDED"; }
  bool HasBound(const std::vector<float>& weights, float* bound) const override {
    *bound = 0;
    // A negative weight would turn the negative scores into gains, and 0 would no longer be an
    // upper limit, so the bound is refused.
    return weights.size() == 1 && weights[0] >= 0;
  }
  void Skip(const uint64_t* old_states, const void* edge, uint64_t* new_states) const override {
    const std::vector<std::string>& words = static_cast<const ChartEdge*>(edge)->trg_phrase->tokens;
    // Must leave the same state as GetFFScores without the scoring: the last word's id, or the old
    // state for an empty phrase.
    new_states[0] = words.empty() ? old_states[0] : WordId(words.back());
  }
};

// Two state words of which only the first takes part in recombination; scores nothing.
class TestHidden : public ostrel_mt::FeatureFunction {
 public:
  using FeatureFunction::FeatureFunction;
  std::string GetFFName() const override { return "TEST_HIDDEN"; }
  int GetNumStates() const override { return 2; }
  int GetNumExposedStates() const override { return 1; }
  int GetCategory() const override { return 0; }
  void Reset(const void* /*chart*/, uint64_t* states) override { states[0] = states[1] = 0; }
  FFScores GetFFScores(const uint64_t* old_states, const void* /*edge*/, FFSpec_Mode /*mode*/,
                       uint64_t* new_states) const override {
    new_states[0] = old_states[0];
    // Counts the steps taken, so hypotheses that agree in the exposed word can still differ in
    // this one.
    new_states[1] = old_states[1] + 1;
    return FFScores{0.0f};
  }
};

// In each of these registrations the second name equals what the class returns from GetFFName().
const ostrel::base::RegistererWrapper<FeatureFunctionRegisterer> kTestHidden(
    "TestHidden", "TEST_HIDDEN", __FILE__, 0,
    &ostrel::base::ClassRegisterer<TestHidden, FeatureFunctionRegisterer>::Create);
const ostrel::base::RegistererWrapper<FeatureFunctionRegisterer> kTestCost(
    "TestCost", "TEST_COST", __FILE__, 0,
    &ostrel::base::ClassRegisterer<TestCost, FeatureFunctionRegisterer>::Create);
const ostrel::base::RegistererWrapper<FeatureFunctionRegisterer> kTestBigram(
    "TestBigram", "TEST_BIGRAM", __FILE__, 0,
    &ostrel::base::ClassRegisterer<TestBigram, FeatureFunctionRegisterer>::Create);
const ostrel::base::RegistererWrapper<FeatureFunctionRegisterer> kTestBigramBounded(
    "TestBigramBounded", "TEST_BIGRAM_BOUNDED", __FILE__, 0,
    &ostrel::base::ClassRegisterer<TestBigramBounded, FeatureFunctionRegisterer>::Create);
const ostrel::base::RegistererWrapper<FeatureFunctionRegisterer> kTestBigramBatch(
    "TestBigramBatch", "TEST_BIGRAM_BATCH", __FILE__, 0,
    &ostrel::base::ClassRegisterer<TestBigramBatch, FeatureFunctionRegisterer>::Create);

}  // namespace

// The 64-bit FNV-1a hash. Going through unsigned char keeps bytes above 0x7F from being
// sign-extended, so ids do not depend on whether char is signed.
uint64_t WordId(const std::string& word) {
  uint64_t h = 0xcbf29ce484222325ULL;
  for (const char c : word) {
    h ^= static_cast<unsigned char>(c);
    h *= 0x100000001b3ULL;
  }
  return h;
}

// Derives a fixed score between -4.00 and -0.01 from the word pair; a remainder of 250 gives
// -2.51. The result is never 0 or positive, which TestBigramBounded relies on. Multiplying the
// word's id before the XOR makes the order of the pair matter.
float BigramScore(uint64_t prev, const std::string& word) {
  uint64_t h = (prev ^ (WordId(word) * 0x9E3779B97F4A7C15ULL)) * 0xC2B2AE3D27D4EB4FULL;
  h ^= h >> 29;
  return -static_cast<float>(h % 400) / 100.0f - 0.01f;
}

// One instance for the whole process. Nothing here sets it back, so counts carry over from one
// search to the next.
BatchCounters& Counters() {
  static BatchCounters counters;
  return counters;
}

std::unique_ptr<ostrel_mt::Chart> MakeChart(const std::string& text,
                                            const std::vector<Candidate>& candidates,
                                            const std::vector<Feature>& features,
                                            const std::vector<std::string>& zone_words) {
  std::vector<ostrel_mt::FF> ffs;
  int cost_position = -1;
  for (const Feature& feature : features) {
    // Remembers which dense slot belongs to the cost feature; it stays -1 when the list has none.
    if (feature.name == "TEST_COST") cost_position = static_cast<int>(ffs.size());
    ffs.emplace_back();
    ffs.back().set_name(feature.name);
    ffs.back().add_weights(feature.weight);
  }
  const nlp::Segment segment =
      nlp::PreprocUtilities::ConvertTextToSegment(text, false, false, " \t\n");
  ostrel_mt::PhraseTablet tablet(
      ostrel_nlp::Config(i18n::languages::ENGLISH, i18n::languages::GERMAN), text, segment,
      ffs);
  for (const Candidate& c : candidates) {
    // Candidates with the same source words share one entry, because emplace returns the existing
    // one.
    auto src = tablet.emplace(ostrel_mt::SrcPhrase(Words(c.source)),
                              ostrel_mt::PhraseTablet::TrgMap())
                   .first;
    ostrel_mt::TrgPhrase trg;
    trg.tokens = Words(c.target);
    // Each feature has exactly one weight here, so one value per feature is enough; all but the
    // cost stay 0.
    trg.ffs.dense().assign(ffs.size(), 0.0);
    float score = 0;
    if (cost_position >= 0) {
      trg.ffs.dense()[cost_position] = c.cost;
      // The stored score is the weighted cost, so weight 2 and cost 1.5 give 3. Without a cost
      // feature the candidate's cost is ignored and the score stays 0.
      score = static_cast<float>(features[cost_position].weight * c.cost);
    }
    // A repeated target under the same source is dropped and the first one stays.
    src->second.emplace(std::move(trg), score);
  }
  ostrel_mt::ChartSpec spec;
  // Without zone words the chart gets a spec with no config at all.
  if (!zone_words.empty()) {
    ostrel_mt::ChartSpec_Config* config = spec.add_config();
    config->set_config(
        ostrel_nlp::Config(i18n::languages::ENGLISH, i18n::languages::GERMAN).text());
    for (const std::string& word : zone_words) config->add_zone_token(word);
  }
  auto chart = std::make_unique<ostrel_mt::Chart>(spec);
  chart->Reset(std::move(tablet));
  return chart;
}

ostrel_mt::DecoderSpec MakeSpec(const std::vector<Feature>& features,
                                ostrel_mt::DecoderSpec_Config config) {
  ostrel_mt::DecoderSpec spec;
  // Marks the field as present even when the feature list is empty.
  spec.mutable_ff_spec();
  config.set_label(
      ostrel_nlp::Config(i18n::languages::ENGLISH, i18n::languages::GERMAN).text());
  // Drops features the caller left in its config, so that the active list matches the argument
  // exactly.
  config.clear_ffs();
  for (const Feature& feature : features) {
    // Each feature is entered twice: by name in the spec's feature list, and with its weight in
    // the config.
    FFSpec_FF* ff = spec.mutable_ff_spec()->add_ff();
    ff->set_name(feature.name);
    ostrel_mt::FF* active = config.add_ffs();
    active->set_name(feature.name);
    active->add_weights(feature.weight);
  }
  *spec.add_config() = std::move(config);
  return spec;
}

}  // namespace ostrel_mt_testing
