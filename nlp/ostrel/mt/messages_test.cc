// Wire forms and defaults of the decoder's messages and their extensions.
#include <cstdint>
#include <cstring>
#include <string>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "nlp/ostrel/base/graph.pb.h"
#include "nlp/ostrel/base/hybrid_vector.pb.h"
#include "nlp/ostrel/mt/chart.pb.h"
#include "nlp/ostrel/mt/decoder_spec.pb.h"
#include "nlp/ostrel/mt/ff_settings.pb.h"
#include "nlp/ostrel/mt/ff_spec.pb.h"
#include "nlp/ostrel/mt/matrix.pb.h"
#include "nlp/ostrel/mt/mt_graph.pb.h"
#include "nlp/ostrel/nlp/census.pb.h"
#include "nlp/ostrel/nlp/nlp_graph.pb.h"
#include "nlp/ostrel/nlp/rule.pb.h"

namespace ostrel_mt {
namespace {

using ::testing::ElementsAre;

// Takes ints so that a list can mix hex values and character literals. Zero bytes survive, because
// each byte is appended by itself and not read from a C string.
std::string Bytes(std::initializer_list<int> bytes) {
  std::string out;
  for (int b : bytes) out.push_back(static_cast<char>(b));
  return out;
}

// A little-endian double, as fixed64 fields carry it.
std::string Le(double v) {
  std::string out(8, '\0');
  uint64_t bits;
  std::memcpy(&bits, &v, 8);
  // Shifting the bits puts the lowest byte first whatever the host's byte order: 1.0 is
  // 0x3ff0000000000000 and ends in f0 3f.
  for (int i = 0; i < 8; ++i) out[i] = static_cast<char>(bits >> (8 * i));
  return out;
}

TEST(MessagesTest, WeightsAreUnpackedDoubles) {
  FF ff;
  ff.set_name("X");
  ff.add_weights(1.0);
  ff.add_weights(0.5);
  // 0x11 is field 2 with wire type 1, a fixed64, and it is repeated before each weight.
  const std::string wire = Bytes({0x0a, 0x01, 'X', 0x11}) + Le(1.0) + Bytes({0x11}) + Le(0.5);
  EXPECT_EQ(ff.SerializeAsString(), wire);
  // A reader also takes the packed form.
  FF packed;
  // 0x12 is the same field 2 with wire type 2: one tag and a length of 16 bytes for both doubles.
  ASSERT_TRUE(packed.ParseFromString(Bytes({0x12, 0x10}) + Le(1.0) + Le(0.5)));
  EXPECT_THAT(packed.weights(), ElementsAre(1.0, 0.5));
  // Concatenated weight lists lay out the feature values: 3 + 1 positions.
  DecoderSpec_Config config;
  // The first feature takes positions 0 to 2 and the second starts at 3, so changing the length of
  // one weight list moves the values of the features after it.
  FF* three = config.add_ffs();
  for (double w : {1.0, 2.0, 3.0}) three->add_weights(w);
  config.add_ffs()->add_weights(4);
  int positions = 0;
  for (const FF& f : config.ffs()) positions += f.weights_size();
  EXPECT_EQ(positions, 4);
}

TEST(MessagesTest, LanguageModelSettingsTravelAsExtension300) {
  FFSpec_FF_Config config;
  config.set_label("L");
  config.add_weights(2.0);
  FFOfflineLmSpec* lm = config.MutableExtension(ff_offline_lm_spec);
  const uint64_t address = 0x0102030405060708ull;
  // The address travels as its eight raw bytes in host order, with the length given explicitly
  // because such bytes may include zeros. It has meaning just within the process that wrote it.
  lm->set_lm_pointer(std::string(reinterpret_cast<const char*>(&address), 8));
  lm->set_ngram_order(3);
  // Field 300, wire type 2: tag 2402 = varint e2 12.
  const std::string wire = Bytes({0x0a, 0x01, 'L', 0x11}) + Le(2.0) +
                           Bytes({0xe2, 0x12, 0x0c, 0x12, 0x08}) + lm->lm_pointer() +
                           Bytes({0x18, 0x03});
  // The length 0x0c is 12: two bytes of tag and length for lm_pointer, its eight bytes, then two
  // bytes for ngram_order.
  EXPECT_EQ(config.SerializeAsString(), wire);
  FFSpec_FF_Config back;
  ASSERT_TRUE(back.ParseFromString(wire));
  ASSERT_TRUE(back.HasExtension(ff_offline_lm_spec));
  uint64_t read = 0;
  std::memcpy(&read, back.GetExtension(ff_offline_lm_spec).lm_pointer().data(), 8);
  EXPECT_EQ(read, address);
  // Another extension of the same message must stay absent, which holds as long as the two have
  // different field numbers.
  EXPECT_FALSE(back.HasExtension(ff_lm_config_spec));

  // The feature-level extension points.
  FFSpec_FF ff;
  // Extension numbers belong to the message being extended, so FFSpec_FF can use 300 as well and
  // shows the same tag bytes e2 12 as the config above.
  ff.MutableExtension(ff_psd_spec)->set_value_1("p");
  EXPECT_EQ(ff.SerializeAsString(), Bytes({0xe2, 0x12, 0x03, 0x0a, 0x01, 'p'}));
  ff.Clear();
  // Asking for the mutable extension is enough to make it present, so an empty message is written
  // with length 0. Tag 802 is the varint a2 06.
  ff.MutableExtension(ff_forced_spec);
  EXPECT_EQ(ff.SerializeAsString(), Bytes({0xa2, 0x06, 0x00}));  // field 100
}

TEST(MessagesTest, ChartPayloadsTravelAsExtension400) {
  ostrel_base::GraphPB graph;
  ostrel_base::NodePB* node = graph.add_node();
  node->set_id(1);
  // Left empty on purpose of the wire check: presence alone must be written, as the tag and a zero
  // length.
  node->MutableExtension(chart_node);
  ostrel_base::EdgePB* edge = graph.add_edge();
  edge->add_tail(2);
  edge->set_head(3);
  ChartEdgePB* payload = edge->MutableExtension(chart_edge);
  payload->mutable_span()->set_start(1);
  payload->mutable_span()->set_end(3);
  payload->set_score(0.5);
  // Field 400, wire type 2: tag 3202 = varint 82 19.
  const std::string node_wire = Bytes({0x08, 0x01, 0x82, 0x19, 0x00});
  // The payload length 0x0f is 15: six bytes for the span (tag, length 4, start and end with their
  // tags) and nine for the score (tag and fixed64).
  const std::string edge_wire = Bytes({0x10, 0x02, 0x18, 0x03, 0x82, 0x19, 0x0f, 0x1a, 0x04, 0x08,
                                       0x01, 0x10, 0x03, 0x21}) +
                                Le(0.5);
  EXPECT_EQ(node->SerializeAsString(), node_wire);
  EXPECT_EQ(edge->SerializeAsString(), edge_wire);

  ostrel_base::GraphPB back;
  // Wraps the two messages by hand as fields 1 and 2 of the graph. Their sizes, 5 and 22 bytes,
  // are below 128, so one byte holds each length.
  ASSERT_TRUE(back.ParseFromString(Bytes({0x0a, static_cast<int>(node_wire.size())}) + node_wire +
                                   Bytes({0x12, static_cast<int>(edge_wire.size())}) + edge_wire));
  ASSERT_TRUE(back.node(0).HasExtension(chart_node));
  EXPECT_FALSE(back.node(0).HasExtension(ostrel_nlp::nlp_node));
  EXPECT_EQ(back.edge(0).GetExtension(chart_edge).span().end(), 3);
  EXPECT_EQ(back.edge(0).GetExtension(chart_edge).score(), 0.5);
  // An option without a span covers 0 to 0.
  EXPECT_EQ(ChartEdgePB().span().start(), 0);
  EXPECT_EQ(ChartEdgePB().span().end(), 0);
}

TEST(MessagesTest, LatticePayloadsNestTheirExtensions) {
  ostrel_base::GraphPB graph;
  graph.MutableExtension(mt_graph)->add_item()->set_name("OFFLINE_LM/1");
  ostrel_base::NodePB* node = graph.add_node();
  // Two levels deep: mt_node extends the NLP node payload, which itself extends the graph node. A
  // reader has to recognize both to reach the coverage.
  MT_NodePB* coverage = node->MutableExtension(ostrel_nlp::nlp_node)->MutableExtension(mt_node);
  coverage->add_coverage(true);
  // An element of a repeated field is written even when false; dropping it would shorten the list
  // and shift the positions after it.
  coverage->add_coverage(false);
  ostrel_base::EdgePB* edge = graph.add_edge();
  ostrel_nlp::NLP_EdgePB* nlp = edge->MutableExtension(ostrel_nlp::nlp_edge);
  nlp->set_label("x");
  nlp->MutableExtension(mt_edge)->mutable_span()->set_end(2);
  // Sits beside nlp_edge on the same edge, so the two payloads must not disturb each other.
  edge->MutableExtension(ostrel_nlp::nlp_hyperedge)->mutable_rule()->set_arity(1);
  // Coverage bits are written one tagged varint each.
  EXPECT_EQ(coverage->SerializeAsString(), Bytes({0x10, 0x01, 0x10, 0x00}));

  ostrel_base::GraphPB back;
  ASSERT_TRUE(back.ParseFromString(graph.SerializeAsString()));
  EXPECT_EQ(back.GetExtension(mt_graph).item(0).name(), "OFFLINE_LM/1");
  EXPECT_THAT(back.node(0).GetExtension(ostrel_nlp::nlp_node).GetExtension(mt_node).coverage(),
              ElementsAre(true, false));
  const ostrel_nlp::NLP_EdgePB& e = back.edge(0).GetExtension(ostrel_nlp::nlp_edge);
  EXPECT_EQ(e.label(), "x");
  EXPECT_EQ(e.GetExtension(mt_edge).span().end(), 2);
  EXPECT_EQ(back.edge(0).GetExtension(ostrel_nlp::nlp_hyperedge).rule().arity(), 1);
}

// Unset fields are not written, so a reader fills them from its own defaults. Changing a default
// therefore changes the meaning of specifications that leave the field out.
TEST(MessagesTest, Defaults) {
  const DecoderSpec_Config config;
  EXPECT_EQ(config.label(), "");
  // No 64-bit count can exceed this limit, so Leap::Reset keeps the configured jump width unless a
  // specification sets a smaller one.
  EXPECT_EQ(config.max_phrase_bigrams(), UINT64_MAX);
  EXPECT_EQ(config.max_jump_width(), 4);
  EXPECT_EQ(config.beamsize_cardinality(), 100);
  EXPECT_EQ(config.beamsize_coverage(), 10);
  EXPECT_EQ(config.cube_queue_factor(), 2);
  EXPECT_EQ(config.max_covered_blocks(), 2);
  EXPECT_EQ(config.max_lattice_hyps(), 100);
  EXPECT_EQ(config.pruning_mode(), 0);
  // The field is a float, so the literal needs its suffix: the double 1e20 is not exactly
  // representable as a float and would compare unequal. The same goes for 0.1f below.
  EXPECT_EQ(config.beam_width(), 1e20f);
  EXPECT_FALSE(config.single_best_decoding_only());
  EXPECT_TRUE(config.use_rest_cost());
  EXPECT_FALSE(config.release_states());
  EXPECT_EQ(config.ffs_size(), 0);
  EXPECT_EQ(config.SerializeAsString(), "");  // defaults are not written
  EXPECT_FALSE(DecoderSpec().flag_3());
  EXPECT_FALSE(DecoderSpec().has_ff_spec());

  const FFLexReordSpec reord;
  EXPECT_EQ(reord.value_1(), "");
  EXPECT_EQ(reord.value_2(), UINT64_MAX);
  EXPECT_EQ(reord.value_3(), 20971520);
  EXPECT_EQ(reord.value_4(), 500);
  EXPECT_EQ(reord.value_5(), 2.0);
  EXPECT_EQ(reord.value_6(), 4);
  EXPECT_EQ(reord.value_7(), 52428800u);
  EXPECT_EQ(reord.value_8(), 0.1f);
  EXPECT_EQ(FFForcedSpec().value_1(), 6);
  EXPECT_EQ(FFLMConfigSpec().value_5(), -2);
  EXPECT_FALSE(FFLMConfigSpec().value_6());
  EXPECT_EQ(FFOfflineLmSpec().ngram_order(), 0u);
  EXPECT_EQ(FFOfflineLmSpec().lm_pointer(), "");
  EXPECT_EQ(TrgPhrasePB().filter_reason(), TrgPhrasePB::NOT_FILTERED);
  // The valid types are 1 and 2, so an unset type reads as a named value and not as 0.
  EXPECT_EQ(ostrel_nlp::RulePB_Token().type(), ostrel_nlp::RulePB::TERMINAL);
  EXPECT_EQ(ostrel_nlp::RulePB().arity(), 0);
}

TEST(MessagesTest, EnumsAcceptTheirRanges) {
  // The values just outside the range on both sides; 0 is no mode, so a zeroed variable does not
  // hold a valid one.
  for (int v : {0, 4}) EXPECT_FALSE(FFSpec_Mode_IsValid(v)) << v;
  for (int v : {1, 2, 3}) EXPECT_TRUE(FFSpec_Mode_IsValid(v)) << v;
  EXPECT_EQ(FFSpec_Mode_Name(FFSpec::QUEUE), "QUEUE");
  FFSpec_Mode mode;
  // Stops the test on failure, since mode has no value until the parse succeeds.
  ASSERT_TRUE(FFSpec_Mode_Parse("BATCH", &mode));
  EXPECT_EQ(mode, FFSpec::BATCH);
  EXPECT_TRUE(TrgPhrasePB_FilterReason_IsValid(12));
  EXPECT_FALSE(TrgPhrasePB_FilterReason_IsValid(13));
  EXPECT_EQ(TrgPhrasePB_FilterReason_Name(TrgPhrasePB::DUPLICATE_REMOVAL), "DUPLICATE_REMOVAL");
  EXPECT_TRUE(ostrel_nlp::CensusPB_Type_IsValid(7));
  EXPECT_FALSE(ostrel_nlp::CensusPB_Type_IsValid(0));
  EXPECT_FALSE(ostrel_nlp::CensusPB_Type_IsValid(8));
  EXPECT_EQ(ostrel_nlp::RulePB_Type_Name(ostrel_nlp::RulePB::NONTERMINAL), "NONTERMINAL");
  // A number without a name gives an empty string instead of failing.
  EXPECT_EQ(ostrel_nlp::RulePB_Type_Name(static_cast<ostrel_nlp::RulePB_Type>(3)), "");
  // A token type outside 1 and 2 is kept as unknown data; the field stays TERMINAL.
  ostrel_nlp::RulePB_Token token;
  // Field 2 as a varint with the value 5. Parsing succeeds even though the enum has no such value.
  ASSERT_TRUE(token.ParseFromString(Bytes({0x10, 0x05})));
  EXPECT_FALSE(token.has_type());
  EXPECT_EQ(token.type(), ostrel_nlp::RulePB::TERMINAL);
  // The unknown value is written back unchanged, so a message can pass through a reader that lacks
  // the type without losing it.
  EXPECT_EQ(token.SerializeAsString(), Bytes({0x10, 0x05}));
}

TEST(MessagesTest, TabletAndChartFieldNumbers) {
  TrgPhrasePB trg;
  trg.add_tokens("t");
  trg.add_src_tokens("s");
  // Marks the submessage present without filling it, which yields the bytes 1a 00 below.
  trg.mutable_ffs();
  trg.set_alignment_s2t(0);
  trg.set_alignment_t2s(0);
  trg.set_filter_reason(TrgPhrasePB::NOT_FILTERED);
  // Present fields are written even when zero or empty.
  EXPECT_EQ(trg.SerializeAsString(),
            Bytes({0x0a, 0x01, 't', 0x12, 0x01, 's', 0x1a, 0x00, 0x20, 0x00, 0x28, 0x00, 0x38, 0x00}));
  trg.set_score(1.5);
  // The score adds one tag byte and eight bytes of data to the 14 above.
  EXPECT_EQ(trg.ByteSizeLong(), 14u + 9u);  // field 6 as a fixed64

  PhraseTabletPB tablet;
  tablet.set_config("c");
  nlp::Token* token = tablet.mutable_preproc()->add_tokens();
  token->set_raw("w");
  token->set_surface("w");
  tablet.add_ffs()->set_name("OFFLINE_PHRASE");
  PhraseTabletPB back;
  ASSERT_TRUE(back.ParseFromString(tablet.SerializeAsString()));
  EXPECT_EQ(back.preproc().tokens(0).raw(), "w");
  EXPECT_EQ(back.ffs(0).name(), "OFFLINE_PHRASE");

  ostrel_base::MatrixPB matrix;
  matrix.set_rows(1);
  matrix.add_values(1.0);
  // One tag and one length cover the whole value list here, unlike the feature weights, which
  // repeat their tag.
  EXPECT_EQ(matrix.SerializeAsString(), Bytes({0x08, 0x01, 0x1a, 0x08}) + Le(1.0));  // packed
}

TEST(MessagesTest, DecoderSpecMergeAppendsConfigsAndMergesFeatures) {
  DecoderSpec a, b;
  a.mutable_ff_spec()->add_ff()->set_name("A");
  a.add_config()->set_label("x");
  b.mutable_ff_spec()->add_ff()->set_name("B");
  // Zero differs from the default of 4, so the merged config shows whether an explicitly set zero
  // is kept.
  b.add_config()->set_max_jump_width(0);
  b.set_flag_3(true);
  // The singular ff_spec is merged field by field, which appends B to the features after A; the
  // repeated configs are appended whole.
  a.MergeFrom(b);
  ASSERT_EQ(a.ff_spec().ff_size(), 2);
  EXPECT_EQ(a.ff_spec().ff(1).name(), "B");
  // Configs are not matched by label or position: b's config becomes the second entry and does not
  // change a's first.
  ASSERT_EQ(a.config_size(), 2);
  EXPECT_EQ(a.config(1).max_jump_width(), 0);
  EXPECT_TRUE(a.has_ff_spec());
  EXPECT_TRUE(a.flag_3());
  EXPECT_TRUE(a.IsInitialized());  // no field is required
}

}  // namespace
}  // namespace ostrel_mt
