/*
 * Checks the lattice built by Decoder::Traceback against the decoder's own single-best path, and
 * its message form against the lattice itself. Small charts come from a seeded generator, so each
 * run sees the same sentences, candidates and costs. Most tests follow one order: make a chart,
 * Reset and Decode, trace back into an MT_Graph, then compare scores, texts or payloads. The
 * remaining cases pin the fingerprint values, the trimming of long hypothesis lists and the stop
 * on a repeated fingerprint.
 */
#include "nlp/ostrel/mt/mt_graph.h"

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "nlp/ostrel/mt/chart.h"
#include "nlp/ostrel/mt/decoder.h"
#include "nlp/ostrel/mt/testing/search_fixtures.h"
#include "nlp/ostrel/nlp/nlp_hypergraph.h"

namespace ostrel_mt {
namespace {

using ::testing::ElementsAre;
using ::testing::Pair;
using ostrel_mt_testing::Candidate;
using ostrel_mt_testing::Feature;
using ostrel_mt_testing::MakeChart;
using ostrel_mt_testing::MakeSpec;

// The rescoring weights in LatticeAgreesWithTracebackAndRoundTrips repeat these two numbers and
// must change with them.
const std::vector<Feature> kFeatures = {{"TEST_COST", 0.75}, {"TEST_BIGRAM", 1.0}};

// The beam limits are large beside sentences of at most four words, which leaves max_lattice_hyps
// as the limit that a test tightens.
DecoderSpec_Config Config(bool single_best, int max_lattice_hyps = 100) {
  DecoderSpec_Config config;
  config.set_single_best_decoding_only(single_best);
  config.set_beamsize_cardinality(10000);
  config.set_beamsize_coverage(1000);
  config.set_max_lattice_hyps(max_lattice_hyps);
  return config;
}

// Sentence(3) is "w0 w1 w2"; Candidates builds its source phrases from the same words, so the two
// must keep the same naming.
std::string Sentence(int n) {
  std::string text;
  for (int k = 0; k < n; ++k) text += (k > 0 ? " w" : "w") + std::to_string(k);
  return text;
}

// Two candidates per one- and two-word span, costs from a fixed generator.
std::vector<Candidate> Candidates(int n, uint32_t seed) {
  std::vector<Candidate> out;
  uint32_t state = seed * 2654435761u + 1;
  // Unsigned wrap-around is part of the generator. The upper 24 bits of the state fit a float
  // exactly, so next() lies in [0, 1) and the costs below in (-3, 0].
  auto next = [&state]() {
    state = state * 1664525u + 1013904223u;
    return static_cast<float>(state >> 8) / static_cast<float>(1u << 24);
  };
  // For n = 3 this makes three one-word and two two-word spans, hence ten candidates; n = 1 has no
  // two-word span and gets two.
  for (int len = 1; len <= 2; ++len) {
    for (int i = 0; i + len <= n; ++i) {
      std::string src = "w" + std::to_string(i);
      if (len == 2) src += " w" + std::to_string(i + 1);
      for (const char* suffix : {"a", "b"}) {
        // The target word spells out start, choice and length: "t0b2" is the second choice for "w0
        // w1". No two candidates share a target word, so a differing translation shows up in the
        // text.
        out.push_back({src, "t" + std::to_string(i) + suffix + std::to_string(len),
                       -3.0f * next()});
      }
    }
  }
  return out;
}

std::string PathText(const Decoder::Path& path) {
  std::string text;
  for (const auto& [words, length] : path) {
    // Steps without target words are skipped, so they leave no doubled or trailing space in the
    // text to be compared.
    if (words.empty()) continue;
    if (!text.empty()) text += ' ';
    text += words;
  }
  return text;
}

// The names cover each possible remainder after the four-byte blocks: "X" leaves one byte,
// "OFFLINE_LM" two, "X/1" three and "OFFLINE_LM/2" none. The empty name gives 0 because the length
// and both lanes start at zero, and multiplying and xoring zeros keeps them there.
TEST(MTGraphTest, NameFingerprints) {
  EXPECT_EQ(FeatureNameFingerprint(""), 0u);
  EXPECT_EQ(FeatureNameFingerprint("X"), 0xe3aa49d067ef311fULL);
  EXPECT_EQ(FeatureNameFingerprint("X/1"), 0x1f2b8931069bf4ccULL);
  EXPECT_EQ(FeatureNameFingerprint("OFFLINE_LM"), 0x0362de90418c13eeULL);
  EXPECT_EQ(FeatureNameFingerprint("OFFLINE_LM/2"), 0x3ac44dedcbce1f19ULL);
  EXPECT_EQ(FeatureNameFingerprint("TEST_COST"), 0xf18a9a148ce020d5ULL);
}

TEST(MTGraphTest, SingleBestDecodingGivesOnePath) {
  const std::unique_ptr<Chart> chart = MakeChart(Sentence(3), Candidates(3, 1), kFeatures);
  Decoder decoder(MakeSpec(kFeatures, Config(true)));
  decoder.Reset(*chart, nullptr);
  decoder.Decode();
  const Decoder::Path path = decoder.Traceback();
  MT_Graph g;
  decoder.Traceback(&g);
  // A chain of n edges has n + 1 nodes, so these two counts together rule out side branches.
  EXPECT_EQ(g.edges().size(), path.size());
  EXPECT_EQ(g.nodes().size(), path.size() + 1);
  // ElementsAre also checks the order: the map is sorted by fingerprint, which puts TEST_BIGRAM
  // first although the decoder lists TEST_COST first.
  EXPECT_THAT(g.ff_map(), ElementsAre(Pair(FeatureNameFingerprint("TEST_BIGRAM"), "TEST_BIGRAM"),
                                      Pair(FeatureNameFingerprint("TEST_COST"), "TEST_COST")));
  std::vector<const MT_Graph::Edge*> best;
  g.Traceback(&best);
  ASSERT_EQ(best.size(), path.size());
  for (size_t i = 0; i < path.size(); ++i) {
    const auto& e = static_cast<const MT_Edge&>(best[i]->payload());
    EXPECT_EQ(e.label, path[i].first);
    EXPECT_EQ(e.span.end - e.span.start, path[i].second);
    EXPECT_EQ(e.chart_edge->trg_phrase->tokens, e.trg_phrase.tokens);
    EXPECT_TRUE(e.trg_phrase.ffs.sparse().empty());
  }
  EXPECT_TRUE(static_cast<const MT_Node&>(best.front()->tail()->payload()).coverage.empty());
  EXPECT_TRUE(static_cast<const MT_Node&>(best.back()->head()->payload()).coverage.empty());
  // The edge into the sink starts at a point where all three words are covered, so the last step
  // translates no further source word.
  EXPECT_EQ(static_cast<const MT_Node&>(best.back()->tail()->payload()).coverage,
            std::vector<bool>(3, true));
}

// The lattice of a full decode, through its own n-best and through the hypergraph's
// k-best, gives the single-best translation; its message form round-trips byte for byte.
TEST(MTGraphTest, LatticeAgreesWithTracebackAndRoundTrips) {
  int compared = 0;
  for (int n = 1; n <= 4; ++n) {
    for (uint32_t seed = 0; seed < 6; ++seed) {
      SCOPED_TRACE(::testing::Message() << n << " words, seed " << seed);
      const std::unique_ptr<Chart> chart = MakeChart(Sentence(n), Candidates(n, seed), kFeatures);
      Decoder single(MakeSpec(kFeatures, Config(true)));
      single.Reset(*chart, nullptr);
      single.Decode();
      const std::string expected = PathText(single.Traceback());
      // The reference score comes from the single-best decoder; the full decode, the rescored copy
      // and the hypergraph each have to reach it within rounding.
      const float best_score = single.completed()->front()->score;

      Decoder full(MakeSpec(kFeatures, Config(false)));
      full.Reset(*chart, nullptr);
      full.Decode();
      MT_Graph g;
      full.Traceback(&g);
      ASSERT_FALSE(g.edges().empty());

      std::vector<ostrel_nlp::NBestHyp> nbest;
      g.NBest(3, true, &nbest);
      ASSERT_FALSE(nbest.empty());
      EXPECT_NEAR(nbest[0].score, best_score, 1e-4);

      // Rescoring with the decoder's weights keeps the best path.
      ostrel_nlp::FeatureVector w;
      // The weights are keyed by the fingerprints that Traceback gave the edges' feature values; a
      // weight under another key would not meet its value.
      w.PushBackSparse({FeatureNameFingerprint("TEST_BIGRAM"), 1.0});
      w.PushBackSparse({FeatureNameFingerprint("TEST_COST"), 0.75});
      MT_Graph rescored;
      {
        // Rescoring works on the copy read from the message, so it also shows that the feature
        // values survived the trip. The second Serialize compares bytes, which catches a field
        // that is written but not read back.
        ostrel_base::GraphPB pb;
        g.Serialize(&pb);
        rescored.Deserialize(pb);
        ostrel_base::GraphPB again;
        rescored.Serialize(&again);
        EXPECT_EQ(pb.SerializeAsString(), again.SerializeAsString());
      }
      EXPECT_EQ(rescored.ff_map(), g.ff_map());
      rescored.Rescore(w);
      std::vector<ostrel_nlp::NBestHyp> rescored_best;
      rescored.NBest(1, false, &rescored_best);
      ASSERT_EQ(rescored_best.size(), 1u);
      EXPECT_NEAR(rescored_best[0].score, best_score, 1e-4);

      ostrel_nlp::NLP_Hypergraph forest;
      forest.Convert(rescored);
      forest.Rescore(w);
      std::vector<ostrel_nlp::NBestHyp> kbest;
      forest.NBest(3, true, &kbest);
      ASSERT_FALSE(kbest.empty());
      EXPECT_NEAR(kbest[0].score, best_score, 1e-4);

      // Texts are compared where the best translation is clear of the runner-up.
      if (nbest.size() < 2 || nbest[0].score - nbest[1].score > 1e-3) {
        EXPECT_EQ(nbest[0].text, expected);
        EXPECT_EQ(rescored_best[0].text, expected);
        EXPECT_EQ(kbest[0].text, expected);
        ++compared;
      }
    }
  }
  // Four lengths and six seeds make 24 cases; this keeps the test from passing with most texts
  // skipped as ties.
  EXPECT_GT(compared, 12);
}

TEST(MTGraphTest, MessageKeepsPayloads) {
  const std::unique_ptr<Chart> chart = MakeChart(Sentence(2), Candidates(2, 3), kFeatures);
  Decoder decoder(MakeSpec(kFeatures, Config(false)));
  decoder.Reset(*chart, nullptr);
  decoder.Decode();
  MT_Graph g;
  decoder.Traceback(&g);
  ostrel_base::GraphPB pb;
  g.Serialize(&pb);
  MT_Graph back;
  back.Deserialize(pb);
  // The loops below test only the end of g's lists, so unequal sizes must stop the test here
  // rather than run past the end of back's.
  ASSERT_EQ(back.edges().size(), g.edges().size());
  ASSERT_EQ(back.nodes().size(), g.nodes().size());
  for (auto a = g.nodes().begin(), b = back.nodes().begin(); a != g.nodes().end(); ++a, ++b) {
    EXPECT_EQ(static_cast<const MT_Node&>((*a)->payload()).coverage,
              static_cast<const MT_Node&>((*b)->payload()).coverage);
  }
  for (auto a = g.edges().begin(), b = back.edges().begin(); a != g.edges().end(); ++a, ++b) {
    const auto& x = static_cast<const MT_Edge&>((*a)->payload());
    const auto& y = static_cast<const MT_Edge&>((*b)->payload());
    EXPECT_EQ(x.label, y.label);
    EXPECT_EQ(x.score, y.score);
    EXPECT_EQ(x.total_score, y.total_score);
    EXPECT_EQ(x.span.start, y.span.start);
    EXPECT_EQ(x.span.end, y.span.end);
    EXPECT_EQ(x.src_phrase, y.src_phrase);
    // TrgPhrase equality covers words, alignments and filter reason but not ffs; the next check
    // concerns the edge's own feature values.
    EXPECT_EQ(x.trg_phrase, y.trg_phrase);
    EXPECT_EQ(x.ff_values.sparse(), y.ff_values.sparse());
    EXPECT_NE(x.chart_edge, nullptr);
    EXPECT_EQ(y.chart_edge, nullptr);
  }
}

// Trimming a point's list keeps its best hypothesis in front.
TEST(MTGraphTest, TrimmedListsKeepTheBestFirst) {
  for (uint32_t seed = 0; seed < 6; ++seed) {
    const std::unique_ptr<Chart> chart = MakeChart(Sentence(4), Candidates(4, seed), kFeatures);
    // A limit of 2 makes Traceback trim each list of three or more that it reaches.
    Decoder decoder(MakeSpec(kFeatures, Config(false, 2)));
    decoder.Reset(*chart, nullptr);
    decoder.Decode();
    // Put the best of every list to be trimmed at its back, as an unordered trim may
    // leave it.
    std::map<const BackPtr*, float> best;
    std::deque<BackPtr*> queue{decoder.completed().get()};
    std::set<BackPtr*> seen{decoder.completed().get()};
    bool longer = false;
    while (!queue.empty()) {
      BackPtr* p = queue.front();
      queue.pop_front();
      float top = p->hyps.front()->score;
      // The top score is found by a scan, so the expectation does not depend on the order in which
      // the decoder left the list.
      for (const auto& h : p->hyps) top = std::max(top, h->score);
      best[p] = top;
      if (p->hyps.size() > 2) {
        longer = true;
        p->hyps.reverse();
      }
      for (const auto& h : p->hyps) {
        if (h->prev != nullptr && seen.insert(h->prev.get()).second) queue.push_back(h->prev.get());
      }
    }
    // Without a list above the limit, this seed would not exercise the trim at all.
    EXPECT_TRUE(longer);
    MT_Graph g;
    decoder.Traceback(&g);
    // The points the lattice reached are those still reachable through the kept lists.
    queue = {decoder.completed().get()};
    // The set still holds the points of the first walk; unless it is reset, no predecessor would
    // count as new and the walk would end at the first point.
    seen = {decoder.completed().get()};
    while (!queue.empty()) {
      BackPtr* p = queue.front();
      queue.pop_front();
      EXPECT_LE(p->hyps.size(), 2u);
      // Lists of one or two were neither reversed nor sorted, so for them this asks that the
      // decoder itself left the best in front.
      EXPECT_EQ(p->hyps.front()->score, best.at(p));
      EXPECT_GE(p->hyps.front()->score, p->hyps.back()->score);
      for (const auto& h : p->hyps) {
        if (h->prev != nullptr && seen.insert(h->prev.get()).second) queue.push_back(h->prev.get());
      }
    }
  }
}

// The first item with fingerprint 7 is accepted and the second is refused, although both carry the
// same name. The parentheses are escaped because EXPECT_DEATH takes a regular expression.
TEST(MTGraphDeathTest, RepeatedFingerprintStops) {
  ostrel_base::GraphPB pb;
  MT_GraphPB* names = pb.MutableExtension(mt_graph);
  for (int i = 0; i < 2; ++i) {
    MT_GraphPB::Item* item = names->add_item();
    item->set_fp(7);
    item->set_name("X");
  }
  MT_Graph g;
  EXPECT_DEATH(g.Deserialize(pb), "ff_map_.emplace\\(item.fp\\(\\), item.name\\(\\)\\).second");
}

}  // namespace
}  // namespace ostrel_mt
