/*
 * Checks the chart's graph, its side tables, its message form and the hand-over of tablets against
 * small sentences worked out by hand. FrontEndTablet and Annotated build the inputs, one from
 * phrase lists and one from words with reordering and group annotations; Options and Indices
 * flatten a chart into lists that compare in one step. The fixture gives the tests on structure,
 * dot text and round trip a fresh three-word chart each, while the other tests build their own.
 * The death tests cover a repeated configuration and an option unknown to the tablet.
 */
#include "nlp/ostrel/mt/chart.h"

#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "nlp/ostrel/mt/rift.h"
#include "nlp/preproc/internal/preproc_utilities.h"

namespace ostrel_mt {
namespace {

using i18n::languages::ENGLISH;
using i18n::languages::GERMAN;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::StartsWith;

std::vector<std::string> Words(const std::string& text) {
  std::vector<std::string> words;
  std::string word;
  // The added space flushes the last word. Runs of spaces yield no empty words, and an empty text
  // yields an empty list.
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

// The phrase options as the decoder front end lays them out: one feature value for the
// copy-through default (weight -100) and one for the phrase cost (weight pt_weight).
constexpr double kPtWeight = 2.0;

std::vector<FF> FrontEndFeatures() {
  std::vector<FF> ffs(2);
  ffs[0].set_name("OFFLINE_CDEFAULT");
  ffs[0].add_weights(-100.0);
  ffs[1].set_name("OFFLINE_PHRASE");
  ffs[1].add_weights(kPtWeight);
  return ffs;
}

// Known phrases with (target, cost) candidates in target order, then one copy option for
// every word that is not itself a known phrase.
PhraseTablet FrontEndTablet(const std::string& text,
                            const std::map<std::string, std::set<std::pair<std::string, float>>>&
                                phrases) {
  const nlp::Segment segment =
      nlp::PreprocUtilities::ConvertTextToSegment(text, false, false, " \t\n");
  PhraseTablet tablet(ostrel_nlp::Config(ENGLISH, GERMAN), text, segment, FrontEndFeatures());
  TrgPhrase trg;
  for (const auto& [source, candidates] : phrases) {
    auto src = tablet.emplace(SrcPhrase(Words(source)), PhraseTablet::TrgMap()).first;
    for (const auto& [target, cost] : candidates) {
      trg.tokens = Words(target);
      // trg is reused, so tokens and features are both set anew for each candidate. The score is
      // the weighted sum: a cost of 1.5 gives 2.0 * 1.5 = 3.0.
      trg.ffs.dense() = {0.0, cost};
      src->second.emplace(trg, static_cast<float>(kPtWeight * cost));
    }
  }
  for (const std::string& word : Words(text)) {
    // The test is on whole source phrases, so a word found just inside a longer phrase still gets
    // its copy option: with a b known, a is copied.
    if (phrases.count(word) > 0) continue;
    auto src = tablet.emplace(SrcPhrase({word}), PhraseTablet::TrgMap()).first;
    trg.tokens = {word};
    trg.ffs.dense() = {1.0, 0.0};
    // A word that occurs twice finds its entry again and writes the same score, so it keeps a
    // single copy option.
    src->second[trg] = -100.0f;
  }
  return tablet;
}

// tail and head are backbone positions. Scores are compared exactly, which works because the tests
// use values a float holds without rounding.
struct Option {
  int tail, head;
  std::string text;  // as operator<< writes it
  float score;

  bool operator==(const Option& o) const {
    return tail == o.tail && head == o.head && text == o.text && score == o.score;
  }
  friend std::ostream& operator<<(std::ostream& out, const Option& o) {
    return out << o.tail << "->" << o.head << " [" << o.text << "] " << o.score;
  }
};

// The graph edges in edge order, with the positions of their end nodes.
std::vector<Option> Options(const Chart& chart) {
  std::map<const Chart::Node*, int> position;
  for (size_t k = 0; k < chart.Backbone().size(); ++k) position[chart.Backbone()[k]] = k;
  std::vector<Option> options;
  for (const Chart::Edge* edge : chart.edges()) {
    std::ostringstream text;
    text << edge->payload();
    // at() throws for an edge whose end is not in the backbone, so such a chart cannot pass
    // unnoticed.
    options.push_back({position.at(edge->tail()), position.at(edge->head()), text.str(),
                       edge->payload().score});
  }
  return options;
}

// Each graph edge's index, in edge order, beside its identity.
std::vector<int> Indices(const Chart& chart) {
  std::vector<int> indices;
  for (const Chart::Edge* edge : chart.edges()) {
    // An index left at -1 would convert to the largest uint64_t and so differ from the identity.
    EXPECT_EQ(static_cast<uint64_t>(edge->payload().index), edge->identity());
    indices.push_back(edge->payload().index);
  }
  return indices;
}

// The chart of a b c, where a b, b and c are known phrases and a gets a copy option. The
// candidates of b are listed out of order to show that the tablet's order counts, and the target
// of c has quotes that the dot text must escape. The empty spec means no rift words.
class FrontEndChartTest : public ::testing::Test {
 protected:
  FrontEndChartTest() : chart(ChartSpec()) {
    chart.Reset(FrontEndTablet("a b c", {{"a b", {{"x y", 1.5f}}},
                                         {"b", {{"B2", 0.25f}, {"B1", 0.5f}}},
                                         {"c", {{"\"z\"", 3.0f}}}}));
  }

  Chart chart;
};

TEST_F(FrontEndChartTest, NodesEdgesAndTables) {
  ASSERT_EQ(chart.Backbone().size(), 4u);
  // By start, then by length, then in the tablet's candidate order.
  EXPECT_THAT(Options(chart),
              ElementsAre(Option{0, 1, "SRC: a TRG: a SPAN: 0 1", -100.0f},
                          Option{0, 2, "SRC: a b TRG: x y SPAN: 0 2", 3.0f},
                          Option{1, 2, "SRC: b TRG: B1 SPAN: 1 2", 1.0f},
                          Option{1, 2, "SRC: b TRG: B2 SPAN: 1 2", 0.5f},
                          Option{2, 3, "SRC: c TRG: \"z\" SPAN: 2 3", 6.0f}));
  EXPECT_THAT(chart.Backbone()[0]->out_edges(), ElementsAre(*chart.edges().begin(),
                                                           *std::next(chart.edges().begin())));
  EXPECT_EQ(chart.Backbone()[1]->Outdegree(), 2);
  // Node 2 is entered by a b and by both candidates of b.
  EXPECT_EQ(chart.Backbone()[2]->Indegree(), 3);
  EXPECT_THAT(chart.span_limit(), ElementsAre(2, 1, 1));
  EXPECT_EQ(chart.max_phrase_length(), 2);
  EXPECT_THAT(chart.filtered(), IsEmpty());
  // No rift words, no groups: one zone for the words, walls past the sentence.
  EXPECT_THAT(chart.rift(), ElementsAre(0, 1, 1, 1, 2));
  // With three words the default wall is 3 + 2 = 5 in every entry.
  EXPECT_THAT(chart.wall(), ElementsAre(5, 5, 5, 5, 5));

  const ChartEdge& initial = chart.initial_edge();
  EXPECT_THAT(initial.src_phrase->tokens, ElementsAre("<S>"));
  EXPECT_THAT(initial.trg_phrase->src_tokens, ElementsAre("<S>"));
  EXPECT_EQ(initial.trg_phrase->alignment_s2t, 1u);
  EXPECT_EQ(initial.start, -1);
  EXPECT_EQ(initial.end, 0);
  EXPECT_THAT(chart.final_edge().trg_phrase->tokens, ElementsAre("</S>"));
  EXPECT_EQ(chart.final_edge().start, 3);
  EXPECT_EQ(chart.final_edge().end, 4);
  // The boundary candidates have one (zero) value per weight.
  EXPECT_THAT(initial.trg_phrase->ffs.dense(), ElementsAre(0.0, 0.0));
  ASSERT_EQ(chart.FFs().size(), 2u);
  EXPECT_EQ(chart.FFs()[1].name(), "OFFLINE_PHRASE");
  // Options point into the chart's own tablet.
  const ChartEdge& first = (*chart.edges().begin())->payload();
  // Compares addresses, not values: an equal phrase elsewhere would not do.
  EXPECT_EQ(first.src_phrase, &chart.pt()->find(SrcPhrase({"a"}))->first);
  // Every graph edge carries its number; the boundary options are no graph edges. A node's
  // lists hold its edges in the order they were made.
  EXPECT_THAT(Indices(chart), ElementsAre(0, 1, 2, 3, 4));
  EXPECT_EQ(initial.index, -1);
  EXPECT_EQ(chart.final_edge().index, -1);
  EXPECT_THAT(chart.Backbone()[2]->in_edges(),
              ElementsAre(*std::next(chart.edges().begin()), *std::next(chart.edges().begin(), 2),
                          *std::next(chart.edges().begin(), 3)));

  Rift rift;
  rift.Reset(chart.rift(), chart.wall());
  EXPECT_THAT(rift.size, ElementsAre(0, 3, 1));
}

TEST(ChartTest, PhrasesWhosePrefixesAreNoPhrasesAreFound) {
  // "a b" is no phrase, "a b c" is; "a bc" and "ab" sort between "a" and "a b c"'s
  // neighbours without starting with "a b".
  Chart chart{ChartSpec()};
  // From the first a, length 2 matches no entry, but a b c begins with it, so the search goes on
  // and length 3 hits. From the second a, a bc is found at length 2. The word ab does not occur in
  // the sentence, so its option is placed nowhere.
  chart.Reset(FrontEndTablet("a b c a bc", {{"a b c", {{"x", 1.0f}}},
                                           {"a bc", {{"y", 1.0f}}},
                                           {"ab", {{"z", 1.0f}}}}));
  std::vector<std::pair<int, int>> spans;
  for (const Option& o : Options(chart)) spans.emplace_back(o.tail, o.head);
  EXPECT_THAT(spans, ElementsAre(std::pair(0, 1), std::pair(0, 3), std::pair(1, 2),
                                 std::pair(2, 3), std::pair(3, 4), std::pair(3, 5),
                                 std::pair(4, 5)));
  // The gap at length 2 does not cap the limit of the first word, which is 3.
  EXPECT_THAT(chart.span_limit(), ElementsAre(3, 1, 1, 2, 1));
}

// The whole text is compared, so a change to node order, edge order or operator<< shows here. The
// quotes around z come out escaped, which keeps the label one dot string.
TEST_F(FrontEndChartTest, DotText) {
  EXPECT_EQ(chart.Print(true),
            "digraph G {\n"
            "  rankdir=LR;\n"
            "  nodesep=.05;\n"
            "  0 [style=filled, shape=diamond, fontsize=8, height=.2, label=\"\"];\n"
            "  1 [style=filled, shape=circle, fontsize=8, height=.2, label=\"\"];\n"
            "  2 [style=filled, shape=circle, fontsize=8, height=.2, label=\"\"];\n"
            "  3 [style=filled, shape=doublecircle, fontsize=8, height=.2, label=\"\"];\n"
            "  0 -> 1 [label=\"SRC: a TRG: a SPAN: 0 1\"];\n"
            "  0 -> 2 [label=\"SRC: a b TRG: x y SPAN: 0 2\"];\n"
            "  1 -> 2 [label=\"SRC: b TRG: B1 SPAN: 1 2\"];\n"
            "  1 -> 2 [label=\"SRC: b TRG: B2 SPAN: 1 2\"];\n"
            "  2 -> 3 [label=\"SRC: c TRG: \\\"z\\\" SPAN: 2 3\"];\n"
            "}\n");
  EXPECT_THAT(chart.Print(false), StartsWith("digraph G {\n  nodesep=.05;\n  0 ["));
}

TEST_F(FrontEndChartTest, RoundTripThroughMessage) {
  ChartPB pb;
  chart.Serialize(&pb);
  // Four source phrases, a, a b, b and c; the two candidates of b share one item.
  EXPECT_EQ(pb.pt().item_size(), 4);
  EXPECT_EQ(pb.chart().node_size(), 4);
  EXPECT_EQ(pb.chart().edge_size(), 5);
  EXPECT_TRUE(pb.chart().node(0).HasExtension(chart_node));
  const ChartEdgePB& initial = pb.initial().GetExtension(chart_edge);
  // Boundary options are written on their own, not as graph edges, so they carry no id and no
  // tail.
  EXPECT_FALSE(pb.initial().has_id());
  EXPECT_EQ(pb.initial().tail_size(), 0);
  EXPECT_THAT(initial.src_phrase().tokens(), ElementsAre("<S>"));
  EXPECT_EQ(initial.span().start(), -1);
  EXPECT_FALSE(initial.trg_phrase().has_score());
  const ChartEdgePB& second = pb.chart().edge(1).GetExtension(chart_edge);
  EXPECT_THAT(second.trg_phrase().tokens(), ElementsAre("x", "y"));
  EXPECT_EQ(second.score(), 3.0);
  EXPECT_EQ(second.span().end(), 2);

  // A chart that held another sentence, with other derived tables, takes the message.
  ChartSpec spec;
  // The receiving chart starts with state unlike the message's, so anything left over would show:
  // q as a rift word, two words in place of three, and a filtered option.
  ChartSpec_Config* config = spec.add_config();
  config->set_config(ostrel_nlp::Config(ENGLISH, GERMAN).text());
  config->add_zone_token("q");
  Chart back(spec);
  PhraseTablet other = FrontEndTablet("q r", {});
  auto q = other.find(SrcPhrase({"q"}));
  // A changed copy is added beside q's copy option; its filter reason keeps it out of the graph.
  TrgPhrase filtered = q->second.begin()->first;
  filtered.tokens = {"dominated"};
  filtered.filter_reason = TrgPhrasePB::DOMINATED;
  q->second.emplace(filtered, 0.0f);
  back.Reset(other);
  ASSERT_EQ(back.filtered().size(), 1u);

  back.Deserialize(pb);
  EXPECT_EQ(back.Print(true), chart.Print(true));
  // The dot text shows no scores, so the options are compared as well.
  EXPECT_EQ(Options(back), Options(chart));
  EXPECT_THAT(back.span_limit(), ElementsAre(2, 1, 1));
  EXPECT_EQ(back.max_phrase_length(), 2);
  EXPECT_THAT(back.filtered(), IsEmpty());
  EXPECT_THAT(back.rift(), ElementsAre(0, 1, 1, 1, 2));
  EXPECT_THAT(back.wall(), ElementsAre(5, 5, 5, 5, 5));
  EXPECT_THAT(back.rift_tokens(), IsEmpty());
  EXPECT_EQ(back.initial_edge().start, -1);
  EXPECT_EQ(back.final_edge().start, 3);
  EXPECT_EQ(back.final_edge().end, 4);
  EXPECT_THAT(back.final_edge().trg_phrase->ffs.dense(), ElementsAre(0.0, 0.0));
  EXPECT_EQ(back.pt()->ToString(), chart.pt()->ToString());
  const ChartEdge& first = (*back.edges().begin())->payload();
  // Options must point into the tablet that back read for itself, not into chart's.
  EXPECT_EQ(first.src_phrase, &back.pt()->find(SrcPhrase({"a"}))->first);
  EXPECT_EQ(Indices(back), Indices(chart));
  ChartPB again;
  back.Serialize(&again);
  // Writing the chart again gives the same bytes, so nothing the message holds was lost or
  // reordered on the way.
  EXPECT_EQ(again.SerializeAsString(), pb.SerializeAsString());
}

TEST(ChartTest, FilteredCandidatesAreNoEdges) {
  // a has two candidates, a b one; "b" has a dominated one only.
  PhraseTablet tablet(ostrel_nlp::Config(ENGLISH, GERMAN), "a b",
                      nlp::PreprocUtilities::ConvertTextToSegment("a b", false, false, " "), {});
  TrgPhrase trg;
  auto a = tablet.emplace(SrcPhrase({"a"}), PhraseTablet::TrgMap()).first;
  trg.tokens = {"x"};
  a->second.emplace(trg, 1.0f);
  trg.tokens = {"w"};
  // A reactivated candidate counts as usable and becomes an edge, although its reason is set.
  trg.filter_reason = TrgPhrasePB::REACTIVATED;
  a->second.emplace(trg, 2.0f);
  // trg is reused, so the reason has to be put back before the next phrase.
  trg.filter_reason = TrgPhrasePB::NOT_FILTERED;
  trg.tokens = {"x", "y"};
  tablet.emplace(SrcPhrase({"a", "b"}), PhraseTablet::TrgMap()).first->second.emplace(trg, 3.0f);
  trg.tokens = {"v"};
  trg.filter_reason = TrgPhrasePB::DOMINATED;
  tablet.emplace(SrcPhrase({"b"}), PhraseTablet::TrgMap()).first->second.emplace(trg, 4.0f);

  Chart chart{ChartSpec()};
  chart.Reset(tablet);
  EXPECT_EQ(chart.nodes().size(), 3u);
  // The candidates of a come in the tablet's order, w before x, not in the order they were added.
  EXPECT_THAT(Options(chart), ElementsAre(Option{0, 1, "SRC: a TRG: w SPAN: 0 1", 2.0f},
                                          Option{0, 1, "SRC: a TRG: x SPAN: 0 1", 1.0f},
                                          Option{0, 2, "SRC: a b TRG: x y SPAN: 0 2", 3.0f}));
  // b has no usable option of its own, hence 0; a reaches 2 through a b.
  EXPECT_THAT(chart.span_limit(), ElementsAre(2, 0));
  EXPECT_EQ(chart.max_phrase_length(), 2);
  ASSERT_EQ(chart.filtered().size(), 1u);
  std::ostringstream text;
  text << *chart.filtered()[0];
  EXPECT_EQ(text.str(), "SRC: b TRG: v SPAN: 1 2");
  EXPECT_EQ(chart.filtered()[0]->index, -1);

  // A sentence without any options: nodes only.
  chart.Reset(FrontEndTablet("", {}));
  // With n = 0 there is node 0 alone, the zones step from 0 at the start to 1 at the end, and the
  // wall default is 0 + 2 = 2.
  EXPECT_EQ(chart.nodes().size(), 1u);
  EXPECT_THAT(chart.edges(), IsEmpty());
  EXPECT_THAT(chart.rift(), ElementsAre(0, 1));
  EXPECT_THAT(chart.wall(), ElementsAre(2, 2));
  EXPECT_EQ(chart.final_edge().start, 0);
  EXPECT_EQ(chart.max_phrase_length(), 0);
  chart.Reset(FrontEndTablet("a b c d", {}));
  EXPECT_EQ(chart.final_edge().start, 4);
  EXPECT_EQ(chart.final_edge().end, 5);
}

// Words with optional reordering positions and rift groups.
struct Word {
  // Not explicit, so that the tables below can write a word as a braced list; a field left out
  // means no annotation of that kind.
  Word(const char* text, std::optional<int> position = std::nullopt,
       std::optional<int> group = std::nullopt)
      : text(text), position(position), group(group) {}

  std::string text;
  std::optional<int> position;
  std::optional<int> group;
};

// Makes one token per entry. A field without a value adds no annotation at all, while -99 adds one
// whose label has no integer, so both ways of lacking a group can be tested.
nlp::Segment Annotated(const std::vector<Word>& words) {
  nlp::Segment segment;
  for (const Word& word : words) {
    nlp::Token* token = segment.add_tokens();
    token->set_raw(word.text);
    token->set_surface(word.text);
    const std::pair<nlp::TokenAnnotation_AnnotationTypes, std::optional<int>> labels[] = {
        {nlp::TokenAnnotation::REORDERING, word.position},
        {nlp::TokenAnnotation::RIFT_GROUPS, word.group}};
    for (const auto& [type, value] : labels) {
      if (!value.has_value()) continue;
      nlp::TokenAnnotation* annotation = token->add_annotations();
      annotation->set_type(type);
      // A value of -99 stands for a label without an integer.
      nlp::TokenAnnotation_Label* label = annotation->add_labels();
      if (*value != -99) label->set_int_value(*value);
    }
  }
  return segment;
}

TEST(ChartTest, RiftsAndWalls) {
  struct Case {
    const char* name;
    std::vector<Word> words;
    std::vector<std::string> zone_tokens;
    std::vector<std::string> surface;
    std::vector<int> rift, wall;
  };
  const std::nullopt_t none = std::nullopt;
  // rift and wall hold the sentence start, the words and the sentence end. In the groups case the
  // values 1 1 2 rise before c, so c opens zone 2 and the end moves to 3; the walls count the
  // words left before the rise, 1 after a and 0 after b. With 1 2 and a bare last word, the groups
  // become 1 2 2 and the walls 1 0 1 0 0. A position out of range leaves the words in token order,
  // and the words of one token share its group.
  const Case cases[] = {
      {"plain", {{"a"}, {"b"}, {"c"}}, {}, {"a", "b", "c"}, {0, 1, 1, 1, 2}, {5, 5, 5, 5, 5}},
      {"comma", {{"a"}, {","}, {"b"}}, {","}, {"a", ",", "b"}, {0, 1, 2, 3, 4}, {5, 5, 5, 5, 5}},
      {"groups", {{"a", none, 1}, {"b", none, 1}, {"c", none, 2}}, {}, {"a", "b", "c"},
       {0, 1, 1, 2, 3}, {2, 1, 0, 0, 0}},
      // The last word has no group: it stays in the group of the word before.
      {"missing later group", {{"a", none, 1}, {"b", none, 2}, {"c"}}, {}, {"a", "b", "c"},
       {0, 1, 2, 2, 3}, {1, 0, 1, 0, 0}},
      {"group without value", {{"a", none, 1}, {"b", none, 2}, {"c", none, -99}}, {},
       {"a", "b", "c"}, {0, 1, 2, 2, 3}, {1, 0, 1, 0, 0}},
      {"first word without value", {{"a", none, -99}, {"b", none, 2}}, {}, {"a", "b"},
       {0, 1, 1, 2}, {4, 4, 4, 4}},
      // Reordering puts c first; its group rises before a.
      {"reordered", {{"a", 1, 2}, {"b", 2, 2}, {"c", 0, 1}}, {}, {"c", "a", "b"},
       {0, 1, 2, 2, 3}, {1, 0, 1, 0, 0}},
      {"position out of range", {{"a", 7, 1}, {"b", 0, 1}, {"c", 1, 2}}, {}, {"a", "b", "c"},
       {0, 1, 1, 2, 3}, {2, 1, 0, 0, 0}},
      {"two words in one token", {{"a b", none, 3}, {"c", none, 4}}, {}, {"a", "b", "c"},
       {0, 1, 1, 2, 3}, {2, 1, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ChartSpec spec;
    ChartSpec_Config* config = spec.add_config();
    config->set_config(ostrel_nlp::Config(ENGLISH, GERMAN).text());
    // The round-trip test fills zone_token instead; both lists feed the same set.
    for (const std::string& token : c.zone_tokens) config->add_extra_zone_token(token);
    Chart chart(spec);
    chart.Reset(PhraseTablet(ostrel_nlp::Config(ENGLISH, GERMAN), "", Annotated(c.words), {}));
    EXPECT_EQ(chart.Backbone().size(), c.surface.size() + 1);
    EXPECT_EQ(chart.rift(), c.rift);
    EXPECT_EQ(chart.wall(), c.wall);
    Rift rift;
    rift.Reset(chart.rift(), chart.wall());  // the zones pass the rift's own checks
  }
}

TEST(ChartTest, ReorderedWordsFindTheirPhrases) {
  PhraseTablet tablet(ostrel_nlp::Config(ENGLISH, GERMAN), "a b",
                      Annotated({{"a", 1, std::nullopt}, {"b", 0, std::nullopt}}), {});
  TrgPhrase trg;
  trg.tokens = {"t"};
  // The phrase is stored in reordered order, b before a, and the span counts positions in that
  // order. This tablet has no copy options, so one edge is all there is.
  tablet.emplace(SrcPhrase({"b", "a"}), PhraseTablet::TrgMap()).first->second.emplace(trg, 1.0f);
  Chart chart{ChartSpec()};
  chart.Reset(std::move(tablet));
  EXPECT_THAT(Options(chart), ElementsAre(Option{0, 2, "SRC: b a TRG: t SPAN: 0 2", 1.0f}));
}

TEST(ChartTest, ATabletHandedOverWholeIsTheChartsOwn) {
  auto tablet = std::make_unique<PhraseTablet>(
      ostrel_nlp::Config(ENGLISH, GERMAN), "a b",
      Annotated({{"a"}, {"b"}}), std::vector<FF>());
  TrgPhrase trg;
  trg.tokens = {"t"};
  tablet->emplace(SrcPhrase({"a", "b"}), PhraseTablet::TrgMap()).first->second.emplace(trg, 2.0f);
  Chart copied{ChartSpec()};
  copied.Reset(*tablet);
  // The raw address is kept across the move, to show that the chart took over this very tablet and
  // made no copy.
  const PhraseTablet* own = tablet.get();
  Chart chart{ChartSpec()};
  chart.Reset(std::move(tablet));
  EXPECT_EQ(chart.pt(), own);
  EXPECT_EQ(chart.pt()->preproc().SerializeAsString(), copied.pt()->preproc().SerializeAsString());
  EXPECT_EQ(Options(chart), Options(copied));
  EXPECT_THAT(Options(chart), ElementsAre(Option{0, 2, "SRC: a b TRG: t SPAN: 0 2", 2.0f}));

  // Given back, the tablet is whole and nothing of the chart points into it any more.
  const std::unique_ptr<PhraseTablet> back = chart.ReleaseTablet();
  EXPECT_EQ(back.get(), own);
  EXPECT_EQ(back->ToString(), copied.pt()->ToString());
  EXPECT_EQ(chart.pt(), nullptr);
  EXPECT_TRUE(chart.nodes().empty());
  EXPECT_TRUE(chart.edges().empty());
  EXPECT_TRUE(chart.Backbone().empty());
  EXPECT_TRUE(chart.span_limit().empty());
  EXPECT_TRUE(chart.rift().empty());
  EXPECT_EQ(chart.max_phrase_length(), 0);
  // The first release left the chart without a tablet, so the second returns null.
  EXPECT_EQ(chart.ReleaseTablet(), nullptr);
}

TEST(ChartDeathTest, DuplicateConfigurationStops) {
  ChartSpec spec;
  for (int i = 0; i < 2; ++i) {
    spec.add_config()->set_config(ostrel_nlp::Config(ENGLISH, GERMAN).text());
  }
  // Both entries have the same text and so the same id, and the constructor stops at the second
  // one. The chart is made inside the macro so that the stop happens in the child process.
  EXPECT_DEATH(Chart{spec}, "res.second duplicate key: ");
}

TEST(ChartDeathTest, OptionMissingFromTheTabletStops) {
  Chart chart{ChartSpec()};
  chart.Reset(FrontEndTablet("a", {}));
  ChartPB pb;
  chart.Serialize(&pb);
  // Renames the target in the tablet but not in the graph's edge: the source is still found, its
  // candidate is not. The boundary options are read earlier and resolve to the chart's own
  // phrases.
  pb.mutable_pt()->mutable_item(0)->mutable_trg_phrases(0)->set_tokens(0, "other");
  Chart back{ChartSpec()};
  // The statement runs in a child process, so back is unchanged here and serves for the second
  // case too. The parentheses are escaped because the pattern is a regular expression.
  EXPECT_DEATH(back.Deserialize(pb), "p != kv->second.end\\(\\).*SRC: a TRG: a SPAN: 0 1");
  // Now the source is unknown as well, so the first look-up already fails and the message names
  // that one.
  pb.mutable_pt()->mutable_item(0)->mutable_src_phrase()->set_tokens(0, "other");
  EXPECT_DEATH(back.Deserialize(pb), "kv != pt_->end\\(\\)");
}

}  // namespace
}  // namespace ostrel_mt
