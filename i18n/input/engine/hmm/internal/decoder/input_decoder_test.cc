/*
 * Drives the decoder through its public calls and compares the whole lattice after each step.
 * Edges flattens the lattice into sorted rows, so an expectation covers every edge's ends, texts,
 * confidence, scores and language, and a refused call can be shown to have changed nothing by
 * comparing rows taken before and after. Setting and Sequence supply the usual limits and scored
 * token sequences. The bulk tests pass the range returned by one call into the next, as continuing
 * an open bulk input requires.
 */
#include "i18n/input/engine/hmm/internal/decoder/input_decoder.h"

#include <algorithm>
#include <string>
#include <tuple>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/testing/log_capture.h"
#include "i18n/input/engine/formats/sub_state_decoder_setting.pb.h"

namespace z18a_vuvir::engine::hmm {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using lib::lattice::Range;

// start, end, text, confident text, confident, score, second score, language
using EdgeRow = std::tuple<int, int, std::string, std::string, bool, float, float, int>;

// Every edge of the lattice, ordered by end, start and text.
std::vector<EdgeRow> Edges(const InputLattice& lattice) {
  std::vector<EdgeRow> rows;
  for (int v = 0; v < lattice.vertex_count(); ++v) {
    const InputLattice::EdgeList* list = lattice.in_edges(static_cast<int16_t>(v));
    // A vertex may have no list of in-edges; it simply adds no rows.
    if (list == nullptr) continue;
    for (const InputEdge& e : *list) {
      rows.emplace_back(e.start, e.end, e.text, e.confident_text, e.confident, e.score,
                        e.second_score, e.language);
    }
  }
  // Sorting makes the rows independent of the order inside the in-edge lists. Scores are not part
  // of the key, so edges sharing both ends need different texts to have a fixed order.
  std::sort(rows.begin(), rows.end(), [](const EdgeRow& a, const EdgeRow& b) {
    return std::tie(std::get<1>(a), std::get<0>(a), std::get<2>(a)) <
           std::tie(std::get<1>(b), std::get<0>(b), std::get<2>(b));
  });
  return rows;
}

proto::DecoderSetting Setting(int max_input_length = 64, bool prune = true) {
  proto::DecoderSetting setting;
  setting.set_max_input_length(max_input_length);
  setting.set_max_input_lattice_in_edges(8);
  setting.set_prune_bulk_input_tree_leaves(prune);
  return setting;
}

ScoredTokenSequence Sequence(std::vector<std::string> texts, float score, int language = 3) {
  ScoredTokenSequence sequence;
  for (std::string& text : texts) sequence.tokens.push_back({std::move(text), language});
  sequence.score = score;
  // Always one below the score, so a leaf edge that mixed up the two scores would be noticed.
  sequence.second_score = score - 1;
  return sequence;
}

// Typed and explicit edges have this language, and so do the leaf edges of a bulk input; only its
// token edges carry the 3 from Sequence.
constexpr int kUnknown = TokenValue::kUnknownLanguage;

TEST(InputDecoderTest, PushMarksTheHighestScoresConfident) {
  struct Case {
    std::vector<ScoredInput> inputs;
    std::vector<EdgeRow> edges;
  };
  // In the second case y and z tie at -0.5, so both are confident and keep their own text, while x
  // takes the text of y, the first of them. Inputs given without a second score are expected to
  // show their score in both places.
  const std::vector<Case> cases = {
      {{{"abc", 0}}, {{0, 1, "abc", "abc", true, 0, 0, kUnknown}}},
      // The first of the equal maxima is the best; both maxima are confident.
      {{{"x", -1, -2}, {"y", -0.5f}, {"z", -0.5f}},
       {{0, 1, "x", "y", false, -1, -2, kUnknown},
        {0, 1, "y", "y", true, -0.5f, -0.5f, kUnknown},
        {0, 1, "z", "z", true, -0.5f, -0.5f, kUnknown}}},
      // Nothing above the floor: no best, no confident edge.
      {{{"p", -20000}, {"q", -20000}},
       {{0, 1, "p", "", false, -20000, -20000, kUnknown},
        {0, 1, "q", "", false, -20000, -20000, kUnknown}}},
  };
  for (const Case& c : cases) {
    InputDecoder decoder;
    decoder.ResetDecoderSetting(Setting());
    EXPECT_EQ(decoder.Push(c.inputs, kTypedInput), 1);
    EXPECT_EQ(Edges(decoder.lattice()), c.edges) << c.inputs[0].text;
  }
}

TEST(InputDecoderTest, ExplicitEdgesEndAtTheLastVertexOrTheNext) {
  InputDecoder decoder;
  decoder.ResetDecoderSetting(Setting());
  decoder.Push({{"a", 0}}, kTypedInput);
  decoder.Push({{"b", 0}}, kTypedInput);
  const std::vector<EdgeRow> before = Edges(decoder.lattice());
  {
    lexora::testing::ScopedLogCapture log;
    // With the last vertex at 2, these skip a vertex, span nothing, run backwards, start below
    // zero and end before the last vertex, in that order.
    for (const auto& [start, end] : {std::pair{2, 4}, {2, 2}, {3, 2}, {-1, 1}, {0, 1}}) {
      EXPECT_EQ(decoder.AddInputEdge(start, end, {"x", -1}, kTypedInput, true, nullptr), -1);
    }
    EXPECT_EQ(log.messages().front(), "Invalid input edge start_vertex: 2 end_vertex: 4 largest: 2");
    EXPECT_EQ(log.messages().size(), 5u);
  }
  EXPECT_EQ(Edges(decoder.lattice()), before);

  const std::string best = "best";
  // The three calls depend on their order: 0 to 2 ends at the current last vertex, 2 to 3 creates
  // vertex 3, and only then is 1 to 3 allowed. The second score of -9 does not reach the edge,
  // which shows -1 twice. "bc" is confident, so it keeps its own text and ignores "best"; "c" has
  // no confident text to take and gets an empty one.
  EXPECT_EQ(decoder.AddInputEdge(0, 2, {"ab", -1, -9}, kStringInput, false, &best), 2);
  EXPECT_EQ(decoder.AddInputEdge(2, 3, {"c", -2}, kTypedInput, false, nullptr), 3);
  EXPECT_EQ(decoder.AddInputEdge(1, 3, {"bc", -3}, kTypedInput, true, &best), 3);
  EXPECT_THAT(Edges(decoder.lattice()),
              ElementsAre(EdgeRow{0, 1, "a", "a", true, 0, 0, kUnknown},
                          EdgeRow{0, 2, "ab", "best", false, -1, -1, kUnknown},
                          EdgeRow{1, 2, "b", "b", true, 0, 0, kUnknown},
                          EdgeRow{1, 3, "bc", "bc", true, -3, -3, kUnknown},
                          EdgeRow{2, 3, "c", "", false, -2, -2, kUnknown}));
}

TEST(InputDecoderTest, BulkInputBuildsAPrefixTreeAndRebuildsItsEnds) {
  for (const bool prune : {true, false}) {
    InputDecoder decoder;
    decoder.ResetDecoderSetting(Setting(64, prune));
    decoder.Push({{"q", 0}}, kTypedInput);  // the bulk input opens at vertex 1
    Range range{1, 1};
    int reset = -1;
    // The shared "a" becomes one edge to vertex 2, from which "b" and "c" lead to 3 and 4. Both
    // leaves then join in vertex 5, each with the scores of its sequence. The reset vertex is 2,
    // the first one built after the start at 1.
    ASSERT_TRUE(decoder.BulkInput({Sequence({"a", "b"}, -1), Sequence({"a", "c"}, -2)},
                                  kBulkTokenInput, &range, &reset));
    EXPECT_EQ(range.begin, 1);
    EXPECT_EQ(range.end, 5);
    EXPECT_EQ(reset, 2);
    const EdgeRow q{0, 1, "q", "q", true, 0, 0, kUnknown};
    EXPECT_THAT(Edges(decoder.lattice()),
                ElementsAre(q, EdgeRow{1, 2, "a", "a", true, 0, 0, 3},
                            EdgeRow{2, 3, "b", "b", true, 0, 0, 3},
                            EdgeRow{2, 4, "c", "c", true, 0, 0, 3},
                            EdgeRow{3, 5, "", "", true, -1, -2, kUnknown},
                            EdgeRow{4, 5, "", "", true, -2, -3, kUnknown}));

    // The range is the one the previous call wrote, 1 to 5, which marks this as a continuation.
    // With pruning, "d" reuses vertex 3 and the leaf edge ends at 4. Without it, 2 to 4 stay, "d"
    // takes over vertex 5 and the leaf edge ends at 6.
    ASSERT_TRUE(decoder.BulkInput({Sequence({"a", "d"}, -4)}, kBulkTokenInput, &range, &reset));
    EXPECT_EQ(range.begin, 1);
    if (prune) {
      // b and c are gone; a stays and d takes the place of b.
      EXPECT_EQ(reset, 3);
      EXPECT_EQ(range.end, 4);
      EXPECT_THAT(Edges(decoder.lattice()),
                  ElementsAre(q, EdgeRow{1, 2, "a", "a", true, 0, 0, 3},
                              EdgeRow{2, 3, "d", "d", true, 0, 0, 3},
                              EdgeRow{3, 4, "", "", true, -4, -5, kUnknown}));
    } else {
      // The whole tree stays; only the old leaf edges' vertex is rebuilt.
      EXPECT_EQ(reset, 5);
      EXPECT_EQ(range.end, 6);
      EXPECT_THAT(Edges(decoder.lattice()),
                  ElementsAre(q, EdgeRow{1, 2, "a", "a", true, 0, 0, 3},
                              EdgeRow{2, 3, "b", "b", true, 0, 0, 3},
                              EdgeRow{2, 4, "c", "c", true, 0, 0, 3},
                              EdgeRow{2, 5, "d", "d", true, 0, 0, 3},
                              EdgeRow{5, 6, "", "", true, -4, -5, kUnknown}));
    }
    EXPECT_TRUE(decoder.IsValidBulkInputRange(range));
    // A range that is not the open bulk input's changes nothing.
    const std::vector<EdgeRow> built = Edges(decoder.lattice());
    // Its end is right but it begins at 0, while the bulk input opened at 1.
    Range stale{0, range.end};
    EXPECT_FALSE(decoder.IsValidBulkInputRange(stale));
    EXPECT_FALSE(decoder.BulkInput({Sequence({"e"}, 0)}, kBulkTokenInput, &stale, nullptr));
    EXPECT_EQ(Edges(decoder.lattice()), built);
    // Any other input closes the bulk input.
    decoder.Push({{"r", 0}}, kTypedInput);
    // The begin and end would both fit, so only the closing by Push can make this range invalid.
    EXPECT_FALSE(decoder.IsValidBulkInputRange({1, decoder.lattice().last_vertex()}));
    EXPECT_EQ(decoder.bulk_start_vertex(), -1);
  }
}

TEST(InputDecoderTest, BulkEdgesOfAConfidentStateDecoderAreNotConfident) {
  proto::DecoderSetting setting = Setting();
  setting.add_sub_state_decoder_setting()->set_decoder_type(
      proto::SubStateDecoderSetting::CONFIDENT_STATE_DECODER);
  InputDecoder decoder;
  decoder.ResetDecoderSetting(setting);
  // The lattice is empty, so the bulk input opens at vertex 0, with nothing typed before it.
  Range range{0, 0};
  ASSERT_TRUE(decoder.BulkInput({Sequence({"a"}, -1)}, kBulkTokenInput, &range, nullptr));
  EXPECT_THAT(Edges(decoder.lattice()),
              ElementsAre(EdgeRow{0, 1, "a", "a", false, 0, 0, 3},
                          EdgeRow{1, 2, "", "", false, -1, -2, kUnknown}));
}

TEST(InputDecoderTest, BulkInputBeyondTheCapacityIsRefused) {
  InputDecoder decoder;
  decoder.ResetDecoderSetting(Setting(5));
  decoder.Push({{"q", 0}}, kTypedInput);  // two vertices: three remain
  const std::vector<EdgeRow> before = Edges(decoder.lattice());
  Range range{1, 1};
  {
    lexora::testing::ScopedLogCapture log;
    // The two sequences hold four tokens against a capacity of three. They share "a" and would
    // need only three nodes, so the refusal shows that sharing is not discounted.
    EXPECT_FALSE(decoder.BulkInput({Sequence({"a", "b"}, -1), Sequence({"a", "c"}, -2)},
                                   kBulkTokenInput, &range, nullptr));
    EXPECT_THAT(log.messages(),
                ElementsAre("Failed to append bulk input due to lattice capacity limitation."));
  }
  EXPECT_EQ(Edges(decoder.lattice()), before);
  EXPECT_EQ(range.end, 1);
  // The refusal left the range at 1 to 1, so it can be used again. Three tokens fit: they take
  // vertices 2, 3 and 4, and the leaf edge's end, vertex 5, is not held against the capacity.
  EXPECT_TRUE(decoder.BulkInput({Sequence({"a", "b", "c"}, -1)}, kBulkTokenInput, &range, nullptr));
  EXPECT_EQ(range.end, 5);
}

TEST(InputDecoderTest, ResetAndCompactKeepToTheLattice) {
  InputDecoder decoder;
  decoder.ResetDecoderSetting(Setting());
  for (const char* text : {"a", "b", "c"}) decoder.Push({{text, 0}}, kTypedInput);
  // Three pushes made vertices 0 to 3, so a range ending at 2 is refused and one ending at 3 is
  // accepted.
  EXPECT_FALSE(decoder.Compact({0, 2}));
  EXPECT_TRUE(decoder.Compact({0, 3}));
  // Vertex 7 does not exist, so all four vertices stay; resetting from 2 then drops 2 and 3.
  decoder.ResetFrom(7);
  EXPECT_EQ(decoder.lattice().vertex_count(), 4);
  decoder.ResetFrom(2);
  EXPECT_EQ(decoder.lattice().last_vertex(), 1);
  decoder.ResetDecoderSetting(Setting());
  EXPECT_THAT(Edges(decoder.lattice()), IsEmpty());
}

}  // namespace
}  // namespace z18a_vuvir::engine::hmm
