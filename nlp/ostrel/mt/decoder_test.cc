#include "nlp/ostrel/mt/decoder.h"

#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "nlp/ostrel/mt/chart.h"
#include "nlp/ostrel/mt/leap.h"
#include "nlp/ostrel/mt/restcost.h"
#include "nlp/ostrel/mt/testing/search_fixtures.h"

namespace ostrel_mt {
namespace {

using ostrel_mt_testing::BigramScore;
using ostrel_mt_testing::Candidate;
using ostrel_mt_testing::Feature;
using ostrel_mt_testing::MakeChart;
using ostrel_mt_testing::MakeSpec;
using ostrel_mt_testing::WordId;
using ::testing::ElementsAre;
using ::testing::Pair;

// The translated phrases of a path, without the sentence boundaries.
std::vector<std::string> Phrases(const Decoder::Path& path) {
  std::vector<std::string> phrases;
  for (size_t i = 1; i + 1 < path.size(); ++i) phrases.push_back(path[i].first);
  return phrases;
}

// ---------------------------------------------------------------------------------------
// An independent search: every sequence of options that covers each word once, scored
// step by step with the test features' definitions.

enum class Order { kFree, kMonotone };

struct Oracle {
  struct Option {
    int start, end;
    std::vector<std::string> target;
    float cost;
  };
  std::vector<Option> options;
  int n = 0;
  double cost_weight = 0;
  double bigram_weight = 0;
  Order order = Order::kFree;
  int max_blocks = 1000;
  std::vector<int> zone;  // per word; empty: one zone

  double best = -std::numeric_limits<double>::infinity();
  double second = -std::numeric_limits<double>::infinity();
  std::vector<std::string> best_path;

  static int Blocks(const std::vector<bool>& covered) {
    int blocks = 0;
    for (size_t i = 0; i < covered.size(); ++i) blocks += covered[i] && (i == 0 || !covered[i - 1]);
    return blocks;
  }

  void Walk(std::vector<bool>* covered, int done, int last_end, uint64_t last_word,
            double score, std::vector<std::string>* path) {
    if (done == n) {
      const double total = score + bigram_weight * BigramScore(last_word, "</S>");
      if (total > best) {
        second = best;
        best = total;
        best_path = *path;
      } else if (total > second) {
        second = total;
      }
      return;
    }
    for (const Option& o : options) {
      if (order == Order::kMonotone && o.start != last_end) continue;
      // Every word of an earlier zone is translated first.
      bool earlier_done = true;
      for (size_t w = 0; w < zone.size(); ++w) {
        earlier_done = earlier_done && ((*covered)[w] || zone[w] >= zone[o.start]);
      }
      if (!earlier_done) continue;
      bool free = true;
      for (int p = o.start; p < o.end; ++p) free = free && !(*covered)[p];
      if (!free) continue;
      for (int p = o.start; p < o.end; ++p) (*covered)[p] = true;
      if (Blocks(*covered) <= max_blocks) {
        double s = score + cost_weight * o.cost;
        uint64_t word = last_word;
        double bigram = 0;
        std::string text;
        for (const std::string& w : o.target) {
          bigram += BigramScore(word, w);
          word = WordId(w);
          text += (text.empty() ? "" : " ") + w;
        }
        s += bigram_weight * bigram;
        path->push_back(text);
        Walk(covered, done + o.end - o.start, o.end, word, s, path);
        path->pop_back();
      }
      for (int p = o.start; p < o.end; ++p) (*covered)[p] = false;
    }
  }

  void Run(const Chart& chart) {
    n = static_cast<int>(chart.Backbone().size()) - 1;
    for (const Chart::Edge* e : chart.edges()) {
      const ChartEdge& c = e->payload();
      options.push_back({c.start, c.end, c.trg_phrase->tokens,
                         static_cast<float>(c.trg_phrase->ffs.dense()[0])});
    }
    std::vector<bool> covered(n, false);
    std::vector<std::string> path;
    Walk(&covered, 0, 0, WordId("<S>"), 0.0, &path);
  }
};

// A random sentence of `n` words w0 .. w(n-1): every word has one or two one-word
// candidates, longer phrases (up to three words) have none, one or two; targets are one or
// two words of a four-word vocabulary, so a coverage has at most four bigram states.
std::vector<Candidate> RandomCandidates(int n, uint32_t seed) {
  std::mt19937 rng(seed);
  const std::array<std::string, 4> vocab = {"p", "q", "r", "s"};
  const auto pick = [&](uint32_t k) { return static_cast<uint32_t>(rng() % k); };
  std::vector<Candidate> candidates;
  for (int i = 0; i < n; ++i) {
    for (int len = 1; len <= 3 && i + len <= n; ++len) {
      std::string source;
      for (int k = i; k < i + len; ++k) source += (k > i ? " w" : "w") + std::to_string(k);
      const uint32_t count = len == 1 ? 1 + pick(2) : pick(3);
      for (uint32_t c = 0; c < count; ++c) {
        std::string target = vocab[pick(4)];
        if (pick(2) == 1) target += " " + vocab[pick(4)];
        candidates.push_back({source, target, -static_cast<float>(pick(500)) / 100.0f});
      }
    }
  }
  return candidates;
}

std::string Sentence(int n) {
  std::string text;
  for (int k = 0; k < n; ++k) text += (k > 0 ? " w" : "w") + std::to_string(k);
  return text;
}

const std::vector<Feature> kFeatures = {{"TEST_COST", 0.75}, {"TEST_BIGRAM", 1.0}};
const std::vector<Feature> kBatchFeatures = {{"TEST_COST", 0.75}, {"TEST_BIGRAM_BATCH", 1.0}};

// Limits wide enough that no beam cuts a chart of four words.
DecoderSpec_Config WideConfig(int pruning_mode) {
  DecoderSpec_Config config;
  config.set_single_best_decoding_only(true);
  config.set_pruning_mode(pruning_mode);
  config.set_beamsize_cardinality(10000);
  config.set_beamsize_coverage(1000);
  return config;
}

struct SearchCase {
  const char* name;
  int jump_width;
  int max_blocks;
  Order order;
  bool batch;
};

class ExhaustiveTest : public ::testing::TestWithParam<std::tuple<int, SearchCase>> {};

TEST_P(ExhaustiveTest, FindsTheOptimum) {
  const auto& [mode, search] = GetParam();
  DecoderSpec_Config config = WideConfig(mode);
  config.set_max_jump_width(search.jump_width);
  config.set_max_covered_blocks(search.max_blocks);
  const std::vector<Feature>& features = search.batch ? kBatchFeatures : kFeatures;
  Decoder decoder(MakeSpec(features, config));
  int compared = 0;
  for (int n = 0; n <= 4; ++n) {
    for (uint32_t seed = 0; seed < 12; ++seed) {
      SCOPED_TRACE(::testing::Message() << n << " words, seed " << seed);
      const std::unique_ptr<Chart> chart = MakeChart(Sentence(n), RandomCandidates(n, seed),
                                                     features);
      Oracle oracle;
      oracle.cost_weight = 0.75;
      oracle.bigram_weight = 1.0;
      oracle.order = search.order;
      oracle.max_blocks = search.max_blocks;
      oracle.Run(*chart);

      decoder.Reset(*chart, nullptr);
      decoder.Decode();
      ASSERT_FALSE(decoder.passed_through());
      const Decoder::Path path = decoder.Traceback();
      ASSERT_GE(path.size(), 2u);
      EXPECT_EQ(path.front(), std::make_pair(std::string("<S>"), int16_t{1}));
      EXPECT_EQ(path.back(), std::make_pair(std::string("</S>"), int16_t{1}));
      int words = 0;
      for (size_t i = 1; i + 1 < path.size(); ++i) words += path[i].second;
      EXPECT_EQ(words, n);
      EXPECT_NEAR(decoder.completed()->front()->score, oracle.best, 1e-3);
      if (oracle.best - oracle.second > 1e-3) {
        EXPECT_EQ(Phrases(path), oracle.best_path);
        ++compared;
      }
    }
  }
  EXPECT_GT(compared, 30);
}

const SearchCase kSearchCases[] = {
    {"AnyOrder", 4, 2, Order::kFree, false},
    {"OneBlock", 4, 1, Order::kFree, false},
    {"Monotone", 0, 2, Order::kMonotone, false},
    {"BatchFeature", 4, 2, Order::kFree, true},
};

INSTANTIATE_TEST_SUITE_P(
    PruningModes, ExhaustiveTest,
    ::testing::Combine(::testing::Values(0, 1, 2, 3), ::testing::ValuesIn(kSearchCases)),
    [](const ::testing::TestParamInfo<ExhaustiveTest::ParamType>& info) {
      return std::string(std::get<1>(info.param).name) + "Mode" +
             std::to_string(std::get<0>(info.param));
    });

TEST(DecoderTest, ZonesAreTranslatedInOrder) {
  // "," separates zones: "w0 w1" first, then ",", then "w3 w4", each in any order.
  int compared = 0;
  for (uint32_t seed = 0; seed < 16; ++seed) {
    SCOPED_TRACE(seed);
    std::vector<Candidate> candidates;
    for (const Candidate& c : RandomCandidates(5, seed)) {
      // One-word options only, so no phrase spans a zone boundary.
      if (c.source.find(' ') != std::string::npos) continue;
      candidates.push_back(c);
      if (c.source == "w2") candidates.back().source = ",";
    }
    const std::unique_ptr<Chart> chart = MakeChart("w0 w1 , w3 w4", candidates, kFeatures, {","});
    ASSERT_THAT(chart->rift(), ElementsAre(0, 1, 1, 2, 3, 3, 4));
    Oracle oracle;
    oracle.cost_weight = 0.75;
    oracle.bigram_weight = 1.0;
    oracle.zone = {1, 1, 2, 3, 3};
    oracle.Run(*chart);
    for (const int mode : {0, 3}) {
      Decoder decoder(MakeSpec(kFeatures, WideConfig(mode)));
      decoder.Reset(*chart, nullptr);
      decoder.Decode();
      EXPECT_NEAR(decoder.completed()->front()->score, oracle.best, 1e-3);
      if (oracle.best - oracle.second > 1e-3) {
        EXPECT_EQ(Phrases(decoder.Traceback()), oracle.best_path);
        ++compared;
      }
    }
  }
  EXPECT_GT(compared, 10);
}

TEST(DecoderTest, BatchFeatureRepairsStatesAfterAFailedLookup) {
  for (const int mode : {0, 3}) {
    SCOPED_TRACE(mode);
    Decoder decoder(MakeSpec(kBatchFeatures, WideConfig(mode)));
    const std::unique_ptr<Chart> chart = MakeChart(Sentence(3), RandomCandidates(3, 5),
                                                   kBatchFeatures);
    ostrel_mt_testing::Counters() = {};
    decoder.Reset(*chart, nullptr);
    decoder.Decode();
    EXPECT_EQ(ostrel_mt_testing::Counters().exceptions, 1);
    // Two addresses (the hypothesis' and its predecessor's states) per live hypothesis.
    EXPECT_GT(ostrel_mt_testing::Counters().states_seen, 0u);
    EXPECT_EQ(ostrel_mt_testing::Counters().states_seen % 2, 0u);
  }
}

TEST(DecoderTest, ReleaseStatesAndPruningKeepResultsSound) {
  const std::unique_ptr<Chart> chart = MakeChart(Sentence(4), RandomCandidates(4, 3), kFeatures);
  DecoderSpec_Config wide = WideConfig(0);
  Decoder reference(MakeSpec(kFeatures, wide));
  reference.Reset(*chart, nullptr);
  reference.Decode();
  const Decoder::Path expected = reference.Traceback();

  wide.set_release_states(true);
  Decoder released(MakeSpec(kFeatures, wide));
  released.Reset(*chart, nullptr);
  released.Decode();
  EXPECT_EQ(released.Traceback(), expected);

  // Narrow beams cut hypotheses but still end in a complete translation.
  for (const int mode : {0, 1, 2, 3}) {
    SCOPED_TRACE(mode);
    DecoderSpec_Config narrow;
    narrow.set_single_best_decoding_only(true);
    narrow.set_pruning_mode(mode);
    narrow.set_beamsize_cardinality(2);
    narrow.set_beamsize_coverage(1);
    narrow.set_beam_width(3.0f);
    Decoder decoder(MakeSpec(kFeatures, narrow));
    ostrel_nlp::Census census;
    decoder.Reset(*chart, &census);
    decoder.Decode();
    EXPECT_FALSE(decoder.passed_through());
    const auto& before = census.Get<unsigned>("Decoder/NumHypsBeforePruning");
    const auto& after = census.Get<unsigned>("Decoder/NumHypsAfterPruning");
    EXPECT_EQ(before.num, 1u);
    EXPECT_LT(after.sum, before.sum);
    EXPECT_EQ(census.Get<int>("Decoder/JumpWidth").sum, 4);
    EXPECT_EQ(census.items().count("Decoder/Decode/Wall"), 1u);
    EXPECT_EQ(census.items().count("Decoder/Leap/Wall"), 1u);
  }
}

// Narrow beams let the search leave out hypotheses below a stack's beam as it makes them,
// scored or, for a feature with a bound, unscored; a beam width just short of the default
// turns that off without cutting anything. Both searches must agree, also where equal
// scores compete at the edge of a beam (costs in whole steps, and a bigram feature of
// weight 0 whose states still split the points).
TEST(DecoderTest, LeavingOutHypothesesBelowTheBeamChangesNoResult) {
  const std::vector<std::vector<Feature>> feature_sets = {
      kFeatures,
      {{"TEST_COST", 1.0}, {"TEST_BIGRAM", 0.0}},
      {{"TEST_COST", 0.75}, {"TEST_BIGRAM_BOUNDED", 1.0}},
      {{"TEST_BIGRAM_BOUNDED", 0.5}, {"TEST_COST", 1.0}},
      {{"TEST_COST", 1.0}, {"TEST_BIGRAM_BOUNDED", 0.0}}};
  int paths = 0;
  for (const std::vector<Feature>& features : feature_sets) {
    for (const auto& [cardinality, coverage] : {std::pair{1, 1}, {2, 2}, {2, 3}, {3, 5}}) {
      DecoderSpec_Config narrow;
      narrow.set_single_best_decoding_only(true);
      narrow.set_beamsize_cardinality(cardinality);
      narrow.set_beamsize_coverage(coverage);
      narrow.set_max_jump_width(3);
      DecoderSpec_Config unbounded = narrow;
      unbounded.set_beam_width(1e19f);
      Decoder leaving(MakeSpec(features, narrow));
      Decoder keeping(MakeSpec(features, unbounded));
      for (int n = 1; n <= 8; ++n) {
        for (uint32_t seed = 0; seed < 10; ++seed) {
          SCOPED_TRACE(::testing::Message() << cardinality << "/" << coverage << ", " << n
                                            << " words, seed " << seed);
          std::vector<Candidate> candidates = RandomCandidates(n, 500 + seed);
          for (Candidate& c : candidates) c.cost = std::round(c.cost / 2);
          const std::unique_ptr<Chart> chart = MakeChart(Sentence(n), candidates, features);
          leaving.Reset(*chart, nullptr);
          leaving.Decode();
          keeping.Reset(*chart, nullptr);
          keeping.Decode();
          ASSERT_EQ(leaving.passed_through(), keeping.passed_through());
          EXPECT_EQ(leaving.Traceback(), keeping.Traceback());
          if (!keeping.passed_through()) {
            EXPECT_EQ(leaving.completed()->front()->score, keeping.completed()->front()->score);
            ++paths;
          }
        }
      }
    }
  }
  EXPECT_GT(paths, 1500);
}

TEST(DecoderTest, EmptySentenceHasOnlyTheBoundaries) {
  const std::unique_ptr<Chart> chart = MakeChart("", {}, kFeatures);
  Decoder decoder(MakeSpec(kFeatures, WideConfig(0)));
  decoder.Reset(*chart, nullptr);
  decoder.Decode();
  EXPECT_THAT(decoder.Traceback(), ElementsAre(Pair("<S>", 1), Pair("</S>", 1)));
  EXPECT_NEAR(decoder.completed()->front()->score, BigramScore(WordId("<S>"), "</S>"), 1e-6);
}

TEST(DecoderTest, SearchStateChecks) {
  const std::unique_ptr<Chart> chart = MakeChart("a", {{"a", "x", -1.0f}}, kFeatures);
  DecoderSpec_Config config = WideConfig(0);
  Decoder decoder(MakeSpec(kFeatures, config));
  decoder.Reset(*chart, nullptr);
  EXPECT_DEATH(decoder.Reset(*chart, nullptr), "stacks_.empty\\(\\)");
  decoder.Decode();
  decoder.Reset(*chart, nullptr);  // a decoded sentence may be followed by the next
  decoder.Decode();
  EXPECT_THAT(Phrases(decoder.Traceback()), ElementsAre("x"));

  config.set_single_best_decoding_only(false);
  Decoder all(MakeSpec(kFeatures, config));
  all.Reset(*chart, nullptr);
  all.Decode();
  EXPECT_DEATH(all.Traceback(), "config_->single_best_decoding_only\\(\\)");

  // The chart's features must be the configuration's, in its order.
  const std::unique_ptr<Chart> swapped =
      MakeChart("a", {{"a", "x", -1.0f}}, {{"TEST_BIGRAM", 1.0}, {"TEST_COST", 0.75}});
  EXPECT_DEATH(decoder.Reset(*swapped, nullptr), "GetFFName");
  DecoderSpec other = MakeSpec(kFeatures, WideConfig(0));
  other.mutable_config(0)->set_label(
      ostrel_nlp::Config(i18n::languages::GERMAN, i18n::languages::ENGLISH).text());
  Decoder unknown(other);
  EXPECT_DEATH(unknown.Reset(*chart, nullptr), "Map key not found: ");
}

TEST(DecoderTest, StateKeyCoversExactlyTheExposedStates) {
  // TEST_HIDDEN's second state word counts the steps and must not split recombination
  // points; the bigram state after it must.
  const std::vector<Feature> features = {
      {"TEST_COST", 1.0}, {"TEST_HIDDEN", 1.0}, {"TEST_BIGRAM", 1.0}};
  const std::unique_ptr<Chart> chart =
      MakeChart("a b", {{"a", "x", -1.0f}, {"b", "x", -1.0f}, {"a b", "x x", -2.5f}}, features);
  Decoder decoder(MakeSpec(features, WideConfig(0)));
  decoder.Reset(*chart, nullptr);
  EXPECT_EQ(decoder.total_states(), 3);
  EXPECT_THAT(decoder.exposed_runs(), ElementsAre(Pair(0, 1), Pair(2, 1)));
  decoder.Decode();
  // "a" + "b" and "a b" differ only in the hidden count: the better one is found.
  EXPECT_THAT(Phrases(decoder.Traceback()), ElementsAre("x", "x"));

  // Recombining on the hidden word instead of the bigram state would merge hypotheses
  // whose futures differ.
  for (uint32_t seed = 0; seed < 24; ++seed) {
    SCOPED_TRACE(seed);
    const std::unique_ptr<Chart> c = MakeChart(Sentence(4), RandomCandidates(4, seed), features);
    Oracle oracle;
    oracle.cost_weight = 1.0;
    oracle.bigram_weight = 1.0;
    oracle.Run(*c);
    decoder.Reset(*c, nullptr);
    decoder.Decode();
    EXPECT_NEAR(decoder.completed()->front()->score, oracle.best, 1e-3);
  }
}

TEST(DecoderTest, Recombine) {
  const std::unique_ptr<Chart> chart = MakeChart("a", {{"a", "x", -1.0f}}, kFeatures);
  const auto hyp = [](float score) {
    std::shared_ptr<TransHyp> h = TransHyp::Make(2, 1);
    h->score = score;
    return h;
  };
  const auto scores = [](const BackPtr& point) {
    std::vector<float> s;
    for (const auto& h : point.hyps) s.push_back(h->score);
    return s;
  };
  for (const bool single_best : {false, true}) {
    SCOPED_TRACE(single_best);
    DecoderSpec_Config config = WideConfig(0);
    config.set_single_best_decoding_only(single_best);
    Decoder decoder(MakeSpec(kFeatures, config));
    decoder.Reset(*chart, nullptr);
    const std::vector<bool> coverage = {true};

    std::shared_ptr<BackPtr> slot;
    decoder.Recombine(hyp(1), coverage, 1, false, &slot);
    ASSERT_NE(slot, nullptr);
    EXPECT_EQ(slot->coverage, coverage);
    EXPECT_EQ(slot->cardinality, 1);
    decoder.Recombine(hyp(0), coverage, 1, false, &slot);
    EXPECT_THAT(scores(*slot), ElementsAre(1, 0));
    // Better than the front: swapped with it.
    decoder.Recombine(hyp(2), coverage, 1, false, &slot);
    EXPECT_THAT(scores(*slot), ElementsAre(2, 0, 1));
    // Equal to the front: the earlier one stays in front.
    decoder.Recombine(hyp(2), coverage, 1, false, &slot);
    EXPECT_THAT(scores(*slot), ElementsAre(2, 0, 1, 2));

    std::shared_ptr<BackPtr> best;
    for (const float s : {1.0f, 3.0f, 3.0f, 2.0f}) decoder.Recombine(hyp(s), coverage, 1, true, &best);
    if (single_best) {
      ASSERT_EQ(best->hyps.size(), 1u);
      EXPECT_EQ(best->front()->score, 3);
    } else {
      EXPECT_THAT(scores(*best), ElementsAre(3, 1, 3, 2));
    }
  }
}

// ---------------------------------------------------------------------------------------
// Future cost and jump width.

TEST(RestCostTest, Tables) {
  // One-word phrases a_i: F(i) = a_i + ... + a_(n-1) + z, where z (the end option's score)
  // is 0, so every increment is its word's best score.
  const std::unique_ptr<Chart> chart = MakeChart(
      "a b c", {{"a", "x", -1.0f}, {"a", "y", -3.0f}, {"b", "x", -2.0f}, {"c", "x", -0.5f}},
      {{"TEST_COST", 2.0}});
  DecoderSpec_Config config;
  RestCost rest;
  rest.Reset(config, *chart, {});
  EXPECT_THAT(rest.increments, ElementsAre(-2.0f, -4.0f, -1.0f, 0.0f));
  EXPECT_EQ(rest.distortion_weight, 0.0f);
  // One uncovered run sums to F(s) - F(t); a jump adds the weighted distance.
  EXPECT_FLOAT_EQ(rest.Estimate({true, false, false}, 1), -5.0f);

  // A two-word phrase better than its words, and a proxy estimate for one option.
  const std::unique_ptr<Chart> joined = MakeChart(
      "a b c", {{"a", "x", -1.0f}, {"b", "x", -2.0f}, {"c", "x", -0.5f}, {"a b", "x", -0.5f}},
      {{"TEST_COST", 2.0}});
  rest.Reset(config, *joined, {});
  EXPECT_THAT(rest.increments, ElementsAre(3.0f, -4.0f, -1.0f, 0.0f));  // F: -2, -5, -1, 0
  const ChartEdge* c_option = nullptr;
  for (const Chart::Edge* e : joined->edges()) {
    if (e->payload().start == 2) c_option = &e->payload();
  }
  rest.Reset(config, *joined, {{c_option, -1.0f}});
  EXPECT_THAT(rest.increments, ElementsAre(3.0f, -4.0f, -2.0f, 0.0f));

  struct WeightCase {
    double weight;
    float expected;
  };
  for (const WeightCase w : {WeightCase{0.7, 0.0f}, WeightCase{-0.7, -0.7f}, WeightCase{0, 0}}) {
    DecoderSpec_Config with_weight;
    FF* ff = with_weight.add_ffs();
    ff->set_name(RestCost::kMonotonicity);
    ff->add_weights(w.weight);
    rest.Reset(with_weight, *chart, {});
    EXPECT_EQ(rest.distortion_weight, w.expected);
  }
  DecoderSpec_Config with_weight;
  with_weight.add_ffs()->set_name(RestCost::kMonotonicity);
  with_weight.mutable_ffs(0)->add_weights(-0.5);
  rest.Reset(with_weight, *chart, {});
  // A jump of |0 - 3| to the run [0, 2), then its increments -2 and -4.
  EXPECT_FLOAT_EQ(rest.Estimate({false, false, true}, 3), -0.5f * 3 - 6.0f);
  EXPECT_FLOAT_EQ(rest.Estimate({true, false, true}, 3), -0.5f * 2 - 4.0f);

  DecoderSpec_Config off;
  off.set_use_rest_cost(false);
  rest.Reset(off, *chart, {});
  EXPECT_THAT(rest.increments, ElementsAre(0, 0, 0, 0));
  EXPECT_EQ(rest.Estimate({false, false, false}, 0), 0.0f);

  DecoderSpec_Config twice;
  twice.add_ffs()->set_name("X");
  twice.add_ffs()->set_name("X");
  EXPECT_DEATH(rest.Reset(twice, *chart, {}), "s2f.emplace");
}

TEST(RestCostTest, WordsReachedOnlyByLongerPhrasesKeepEstimatesFinite) {
  // No option starts at word 2, so no chain of options leads from it to the end.
  const std::unique_ptr<Chart> chart = MakeChart(
      "a b c", {{"a", "x", -1.0f}, {"b c", "y", -1.0f}, {"a b", "z", -4.0f}}, kFeatures);
  RestCost rest;
  rest.Reset(DecoderSpec_Config(), *chart, {});
  for (const float v : rest.increments) EXPECT_TRUE(std::isfinite(v)) << v;
  EXPECT_TRUE(std::isfinite(rest.Estimate({true, false, false}, 1)));

  // Two candidates for word 0 differ only in cost; the better must win whichever comes
  // first. With estimates of +inf - inf every score of the search would be NaN.
  for (const float first : {-1.0f, -3.0f}) {
    SCOPED_TRACE(first);
    const std::unique_ptr<Chart> c = MakeChart(
        "a b c", {{"a", "x", first}, {"a", "y", -2.0f}, {"b c", "y", -1.0f}}, {{"TEST_COST", 1.0}});
    Decoder decoder(MakeSpec({{"TEST_COST", 1.0}}, WideConfig(0)));
    decoder.Reset(*c, nullptr);
    decoder.Decode();
    EXPECT_THAT(Phrases(decoder.Traceback()), ElementsAre(first > -2.0f ? "x" : "y", "y"));
    EXPECT_FLOAT_EQ(decoder.completed()->front()->score, std::max(first, -2.0f) - 1.0f);
  }
}

TEST(LeapTest, JumpWidthFromPhraseBigrams) {
  // Three words with one option each. Pairs that may follow each other: monotone
  // (0,1) and (1,2) at width 0; (0,2) forward at width 1; (1,0) backward at width 2.
  const std::unique_ptr<Chart> chart = MakeChart(
      "a b c", {{"a", "x", -1.0f}, {"b", "x", -1.0f}, {"c", "x", -1.0f}}, kFeatures);
  Rift rift;
  rift.Reset(chart->rift(), chart->wall());
  const auto valid = [&](int from, int to) { return rift.IsValidJump(from, to); };
  struct Case {
    uint64_t limit;
    int width;
  };
  for (const Case c : {Case{std::numeric_limits<uint64_t>::max(), 2}, Case{0, 0}, Case{2, 0},
                       Case{3, 1}, Case{4, 2}, Case{6, 2}}) {
    SCOPED_TRACE(c.limit);
    DecoderSpec_Config config;
    config.set_max_jump_width(2);
    config.set_max_phrase_bigrams(c.limit);
    EXPECT_EQ(Leap::Reset(*chart, config, valid), c.width);
  }
  DecoderSpec_Config config;
  EXPECT_EQ(Leap::Reset(*chart, config, [](int, int) { return true; }), 4);

  // The search uses at most kMaxJumpWidth.
  DecoderSpec_Config wide = WideConfig(0);
  wide.set_max_jump_width(40);
  Decoder decoder(MakeSpec(kFeatures, wide));
  decoder.Reset(*chart, nullptr);
  EXPECT_EQ(decoder.leap(), DynPro::kMaxJumpWidth);
  decoder.Decode();
  EXPECT_FALSE(decoder.passed_through());
}

// ---------------------------------------------------------------------------------------
// Sentences the search cannot translate.

TEST(DecoderTest, WordWithNewlineIsPassedThrough) {
  // The service splits words at spaces and tabs only, so "a\nb" arrives as one word and
  // its copy option never matches the sentence's words "a" and "b".
  const std::unique_ptr<Chart> chart =
      MakeChart("a\nb c", {{"a\nb", "a\nb", -100.0f}, {"c", "z", -1.0f}}, kFeatures);
  ASSERT_EQ(chart->Backbone().size(), 4u);
  Decoder decoder(MakeSpec(kFeatures, WideConfig(0)));
  decoder.Reset(*chart, nullptr);
  decoder.Decode();
  EXPECT_TRUE(decoder.passed_through());
  EXPECT_THAT(decoder.Traceback(), ElementsAre(Pair("<S>", 1), Pair("a", 1), Pair("b", 1),
                                               Pair("c", 1), Pair("</S>", 1)));
  // The decoder goes on with the next sentence.
  const std::unique_ptr<Chart> next = MakeChart("c", {{"c", "z", -1.0f}}, kFeatures);
  decoder.Reset(*next, nullptr);
  decoder.Decode();
  EXPECT_THAT(Phrases(decoder.Traceback()), ElementsAre("z"));
}

TEST(DecoderTest, SentenceNoPathCompletesIsPassedThrough) {
  // Every word has an option, but both options cover "b", so no two of them fit together
  // and no hypothesis reaches full coverage.
  const std::unique_ptr<Chart> chart =
      MakeChart("a b c", {{"a b", "x", -1.0f}, {"b c", "y", -1.0f}}, kFeatures);
  Decoder decoder(MakeSpec(kFeatures, WideConfig(0)));
  decoder.Reset(*chart, nullptr);
  decoder.Decode();
  EXPECT_TRUE(decoder.passed_through());
  EXPECT_THAT(decoder.Traceback(), ElementsAre(Pair("<S>", 1), Pair("a", 1), Pair("b", 1),
                                               Pair("c", 1), Pair("</S>", 1)));
}

// "a b d" and then `n` - 3 words "e": "a" and "d" are covered only by "a b" and "b d",
// which overlap, so the search stops after its first stack; the sentence is passed
// through.
std::unique_ptr<Chart> DeadEndChart(int n) {
  std::string text = "a b d";
  text.reserve(2 * n);
  for (int k = 3; k < n; ++k) text += " e";
  return MakeChart(text, {{"a b", "x", -1.0f}, {"b d", "y", -1.0f}, {"e", "v", -1.0f}},
                   {{"TEST_COST", 1.0}});
}

TEST(DecoderTest, SentenceAtAndBeyondThePositionLimit) {
  DecoderSpec_Config config = WideConfig(0);
  config.set_max_jump_width(0);
  Decoder decoder(MakeSpec({{"TEST_COST", 1.0}}, config));
  for (const int n : {DynPro::kMaxWords, DynPro::kMaxWords + 1}) {
    SCOPED_TRACE(n);
    const std::unique_ptr<Chart> chart = DeadEndChart(n);
    ostrel_nlp::Census census;
    decoder.Reset(*chart, &census);
    decoder.Decode();
    EXPECT_TRUE(decoder.passed_through());
    // At the limit the search runs (one hypothesis, "a b"); beyond it the sentence is
    // refused before the search.
    EXPECT_EQ(census.Get<unsigned>("Decoder/NumHypsBeforePruning").sum,
              n <= DynPro::kMaxWords ? 1u : 0u);
    const Decoder::Path path = decoder.Traceback();
    ASSERT_EQ(path.size(), n + 2u);
    EXPECT_EQ(path[1], std::make_pair(std::string("a"), int16_t{1}));
    EXPECT_EQ(path[n], std::make_pair(std::string("e"), int16_t{1}));
  }

  // A long sentence decodes, and its hypotheses are released.
  std::string text = "e";
  for (int k = 1; k < 3000; ++k) text += " e";
  const std::unique_ptr<Chart> chart = MakeChart(text, {{"e", "v", -1.0f}}, {{"TEST_COST", 1.0}});
  decoder.Reset(*chart, nullptr);
  decoder.Decode();
  ASSERT_FALSE(decoder.passed_through());
  EXPECT_EQ(decoder.Traceback().size(), 3002u);
  EXPECT_FLOAT_EQ(decoder.completed()->front()->score, -3000.0f);
}

// ---------------------------------------------------------------------------------------
// The same result in every process and on every thread.

// Many equal scores: all candidates cost the same, and the bigram feature has weight 0
// but still keeps distinct states, so recombination points with equal scores compete.
const std::vector<Feature> kTieFeatures = {{"TEST_COST", 1.0}, {"TEST_BIGRAM", 0.0}};

std::string TieTranslations() {
  std::string out;
  Decoder decoder(MakeSpec(kTieFeatures, WideConfig(0)));
  for (int n = 1; n <= 4; ++n) {
    std::vector<Candidate> candidates = RandomCandidates(n, 100 + n);
    for (Candidate& c : candidates) c.cost = -1.0f;
    const std::unique_ptr<Chart> chart = MakeChart(Sentence(n), candidates, kTieFeatures);
    decoder.Reset(*chart, nullptr);
    decoder.Decode();
    for (const auto& [text, length] : decoder.Traceback()) out += text + "/" + std::to_string(length) + " ";
    out += "|";
  }
  return out;
}

// Run by ProcessTest below in a child process.
TEST(DecoderTieTest, DISABLED_Print) { std::printf("TIES[%s]\n", TieTranslations().c_str()); }

TEST(DecoderTieTest, SameTranslationInSeparateProcesses) {
  const std::string mine = TieTranslations();
  char self[4096];
  const ssize_t length = readlink("/proc/self/exe", self, sizeof(self) - 1);
  ASSERT_GT(length, 0);
  self[length] = '\0';
  const std::string command = std::string("'") + self +
                              "' --gtest_also_run_disabled_tests"
                              " --gtest_filter=DecoderTieTest.DISABLED_Print 2>/dev/null";
  for (int run = 0; run < 2; ++run) {
    FILE* child = popen(command.c_str(), "r");
    ASSERT_NE(child, nullptr);
    std::string output;
    char buffer[4096];
    for (size_t got; (got = fread(buffer, 1, sizeof(buffer), child)) > 0;) output.append(buffer, got);
    ASSERT_EQ(pclose(child), 0) << output;
    const size_t start = output.find("TIES[");
    ASSERT_NE(start, std::string::npos) << output;
    const size_t end = output.find("]\n", start);
    EXPECT_EQ(output.substr(start + 5, end - start - 5), mine);
  }
}

TEST(DecoderThreadTest, FourDecodersOnFourThreadsGiveTheOneThreadResults) {
  std::vector<std::unique_ptr<Chart>> charts;
  for (int n = 0; n <= 4; ++n) {
    for (uint32_t seed = 0; seed < 6; ++seed) {
      charts.push_back(MakeChart(Sentence(n), RandomCandidates(n, 1000 + seed), kFeatures));
    }
  }
  const auto run = [&](int mode, std::vector<Decoder::Path>* out) {
    Decoder decoder(MakeSpec(kFeatures, WideConfig(mode)));
    for (const auto& chart : charts) {
      decoder.Reset(*chart, nullptr);
      decoder.Decode();
      out->push_back(decoder.Traceback());
    }
  };
  std::vector<Decoder::Path> expected[4];
  for (int t = 0; t < 4; ++t) run(t, &expected[t]);
  std::vector<Decoder::Path> got[4];
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) threads.emplace_back(run, t, &got[t]);
  for (std::thread& thread : threads) thread.join();
  for (int t = 0; t < 4; ++t) EXPECT_EQ(got[t], expected[t]) << "pruning mode " << t;
}

}  // namespace
}  // namespace ostrel_mt
