// The decoder's search space as a weighted lattice: one node per recombination point
// reached from the complete hypotheses, one edge per hypothesis with its phrase pair,
// source span, feature values under named fingerprints and scores. Rescoring, posteriors,
// pruning and n-best lists of the lattice apply to it. Decoder::Traceback(MT_Graph*)
// builds it; it is written to and read from GraphPB with extensions.
//
// Edges point at the chart's edges, valid while the chart lives and is not reset; a graph
// read from a message has none.
#ifndef LEXORA_NLP_OSTREL_MT_MT_GRAPH_H_
#define LEXORA_NLP_OSTREL_MT_MT_GRAPH_H_

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "nlp/ostrel/mt/mt_graph.pb.h"
#include "nlp/ostrel/mt/phrase_tablet.h"
#include "nlp/ostrel/nlp/nlp_graph.h"

namespace ostrel_mt {

class ChartEdge;
class Decoder;

class MT_Node : public ostrel_nlp::NLP_Node {
 public:
  // Covered source words of the point; empty for the source and the sink.
  std::vector<bool> coverage;
};

class MT_Edge : public ostrel_nlp::NLP_Edge {
 public:
  struct Span {
    int32_t start = 0;
    int32_t end = 0;  // exclusive
  };

  SrcPhrase src_phrase;
  TrgPhrase trg_phrase;  // dense feature values only
  Span span;
  const ChartEdge* chart_edge = nullptr;  // not serialized
};

// The 64-bit fingerprint of a feature value's name (a two-lane 32-bit multiply-xor hash).
uint64_t FeatureNameFingerprint(std::string_view name);

class MT_Graph : public ostrel_nlp::NLP_Graph {
 public:
  void Serialize(ostrel_base::GraphPB* pb) const;
  // A repeated fingerprint is a check failure: lattice messages come from this program.
  void Deserialize(const ostrel_base::GraphPB& pb);

  void SerializeNode(const ostrel_nlp::NLP_Node& node, ostrel_base::NodePB* pb) const override;
  void SerializeEdge(const ostrel_nlp::NLP_Edge& edge, ostrel_base::EdgePB* pb) const override;
  void DeserializeNode(const ostrel_base::NodePB& pb, ostrel_nlp::NLP_Node* node) override;
  void DeserializeEdge(const ostrel_base::EdgePB& pb, ostrel_nlp::NLP_Edge* edge) override;

  // Feature value names by fingerprint, ascending.
  const std::map<uint64_t, std::string>& ff_map() const { return ff_map_; }

 private:
  friend class Decoder;
  using NLP_Graph::Clear;

  std::map<uint64_t, std::string> ff_map_;
};

}  // namespace ostrel_mt

#endif  // LEXORA_NLP_OSTREL_MT_MT_GRAPH_H_
