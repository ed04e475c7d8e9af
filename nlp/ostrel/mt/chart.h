// The search space of the phrase decoder for one sentence: a graph with one node per
// position between source words (node k lies before word k) and one edge per usable
// phrase option, from the node before its first word to the node after its last, carrying
// its source phrase, target candidate and score. Beside the graph the chart keeps the two
// sentence-boundary options, the options whose candidate is filtered, the longest usable
// phrase per start word, the longest source phrase of the tablet, and the zone (rift) and
// wall vectors from which the decoder builds its reordering constraints (see rift.h).
//
// Every option points into the chart's own copy of the tablet or at the chart's boundary
// phrases, so the decoder's pointers to edges, options and vectors stay valid until the
// next Reset or the chart's destruction: a chart must not be reset during a decode. A
// chart belongs to one decoder call on one thread.
#ifndef LEXORA_NLP_OSTREL_MT_CHART_H_
#define LEXORA_NLP_OSTREL_MT_CHART_H_

#include <cstdint>
#include <map>
#include <memory>
#include <ostream>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "nlp/ostrel/base/graph.h"
#include "nlp/ostrel/base/search_pool.h"
#include "nlp/ostrel/mt/chart.pb.h"
#include "nlp/ostrel/mt/phrase_tablet.h"

namespace ostrel_mt {

// Node payload; chart nodes carry no data.
class ChartNode {
 public:
  ChartNode() = default;
  ChartNode(const ChartNode&) = default;
  ChartNode& operator=(const ChartNode&) = default;
  virtual ~ChartNode() = default;
};

// Edge payload: one phrase option placed on the sentence.
class ChartEdge {
 public:
  ChartEdge() = default;
  ChartEdge(const ChartEdge&) = default;
  ChartEdge& operator=(const ChartEdge&) = default;
  virtual ~ChartEdge() = default;

  // A chart makes and drops about as many options as a sentence has candidates, every
  // sentence: their blocks come from the search pool.
  static void* operator new(size_t bytes) { return ostrel_base::PoolAllocate(bytes); }
  static void operator delete(void* block, size_t bytes) { ostrel_base::PoolFree(block, bytes); }

  const SrcPhrase* src_phrase = nullptr;
  const TrgPhrase* trg_phrase = nullptr;
  float score = 0;
  int start = 0;  // first source word covered
  int end = 0;    // one past the last
  // The option's number among the chart's edges (its graph edge's identity), so that a
  // feature may keep what it reads per option in a vector; -1 for an option that is no
  // graph edge: a boundary option, a filtered one, one made outside a chart.
  int32_t index = -1;
};

// "SRC: <source words> TRG: <target words> SPAN: <start> <end>".
std::ostream& operator<<(std::ostream& out, const ChartEdge& edge);

class Chart : public ostrel_base::Graph<ChartNode, ChartEdge> {
 public:
  using Graph = ostrel_base::Graph<ChartNode, ChartEdge>;

  // An empty chart whose rift words come from `spec`; two entries with the same
  // configuration id are a check failure ("duplicate key: ").
  explicit Chart(const ChartSpec& spec);

  void SerializeNode(const ChartNode& node, ostrel_base::NodePB* pb) const override;
  void SerializeEdge(const ChartEdge& edge, ostrel_base::EdgePB* pb) const override;
  void DeserializeNode(const ostrel_base::NodePB& pb, ChartNode* node) override;
  // Points the payload at the chart's tablet entries or, for the boundary options, at the
  // chart's own boundary phrases. An option found in neither is a check failure: chart
  // messages are written by this program only.
  void DeserializeEdge(const ostrel_base::EdgePB& pb, ChartEdge* edge) override;
  ~Chart() override = default;

  // Payload hooks for derived charts; the chart itself stores nothing more.
  virtual void SerializePayload(const ChartNode& /*node*/, ChartNodePB* /*pb*/) const {}
  virtual void SerializePayload(const ChartEdge& /*edge*/, ChartEdgePB* /*pb*/) const {}
  virtual void DeserializePayload(const ChartNodePB& /*pb*/, ChartNode* /*node*/) {}
  virtual void DeserializePayload(const ChartEdgePB& /*pb*/, ChartEdge* /*edge*/) {}

  // Takes a copy of the sentence's tablet (or takes its options over, or the tablet itself)
  // and builds the chart from it.
  void Reset(const PhraseTablet& tablet);
  void Reset(PhraseTablet&& tablet);
  void Reset(std::unique_ptr<PhraseTablet> tablet);
  // Hands the tablet back (null when the chart has none) and empties the chart: no
  // nodes, edges, options or tables are left pointing into it.
  std::unique_ptr<PhraseTablet> ReleaseTablet();

  // The graph and every derived table from the tablet. Options are looked up by growing a
  // phrase word by word from each start, at most max_phrase_length() lookups per start.
  void Build();
  // rift() and wall() for the given surface words (the tablet's, in reordered order).
  void ReorderingConstraints(std::span<const std::string> surface);

  // Field 1 the ChartSpec, 2 the tablet, 3 and 4 the boundary options, 5 the graph.
  void Serialize(ChartPB* pb) const;
  // Replaces the chart by the one in `pb` and rebuilds the tables derived from the tablet
  // (rift words, filtered options, span limits, longest phrase, rifts and walls), so the
  // result is the chart that was written.
  void Deserialize(const ChartPB& pb);

  // The nodes in position order: node k before word k, n + 1 nodes for n words.
  const std::vector<const Node*>& Backbone() const { return backbone_; }
  // The tablet's feature descriptors. REQUIRES: a tablet (after Reset or Deserialize).
  const std::vector<FF>& FFs() const { return pt_->ffs(); }
  const PhraseTablet* pt() const { return pt_.get(); }
  const ChartSpec& spec() const { return spec_; }
  // The sentence-start option (start -1, end 0) and the sentence-end one (n, n + 1).
  const ChartEdge& initial_edge() const { return initial_; }
  const ChartEdge& final_edge() const { return final_; }
  // Options whose candidate is filtered; they are not graph edges.
  const std::vector<std::unique_ptr<ChartEdge>>& filtered() const { return filtered_; }
  const std::map<uint32_t, std::set<std::string>>& rift_tokens() const { return rift_tokens_; }
  // Per start word, the longest phrase with an unfiltered candidate; 0 when none.
  const std::vector<int>& span_limit() const { return span_limit_; }
  // Zone and wall per chart position: entry 0 the sentence start, k + 1 word k, n + 1 the
  // sentence end.
  const std::vector<int>& rift() const { return rift_; }
  const std::vector<int>& wall() const { return wall_; }
  int max_phrase_length() const { return max_phrase_length_; }

  static constexpr char kStartToken[] = "<S>";
  static constexpr char kEndToken[] = "</S>";

 private:
  void InitRiftTokens();
  // The longest source phrase of the tablet, the filtered options, the span limits and,
  // when `nodes` is given (the nodes in position order), one graph edge per unfiltered
  // option.
  void ScanTablet(const std::vector<std::string>& surface, const std::vector<Node*>* nodes);
  void SetBoundaryFeatures();

  ChartSpec spec_;
  SrcPhrase start_src_;
  SrcPhrase end_src_;
  TrgPhrase start_trg_;
  TrgPhrase end_trg_;
  ChartEdge initial_;
  ChartEdge final_;
  std::vector<std::unique_ptr<ChartEdge>> filtered_;
  std::unique_ptr<PhraseTablet> pt_;
  std::map<uint32_t, std::set<std::string>> rift_tokens_;
  std::vector<const Node*> backbone_;
  std::vector<int> span_limit_;
  std::vector<int> rift_;
  std::vector<int> wall_;
  int max_phrase_length_ = 0;
};

}  // namespace ostrel_mt

#endif  // LEXORA_NLP_OSTREL_MT_CHART_H_
