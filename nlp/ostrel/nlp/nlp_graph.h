// The weighted lattice of the decoder framework: a directed acyclic graph whose edges carry
// a feature vector, an output label, a model score and an accumulated score. It scores its
// edges with a weight vector, finds the best path, computes edge posteriors by
// forward-backward in log space (or max-marginals), prunes itself to a density, lists the
// n best paths and writes and reads its edge payloads as extensions of the graph messages.
//
// Higher scores are better. Rescore must run before Traceback, Prune, Unfold or NBest for
// total_score to hold path scores; Posterior and Prune overwrite total_score with
// posteriors. A cyclic lattice is a check failure (lattices come from the decoder).
#ifndef LEXORA_NLP_OSTREL_NLP_NLP_GRAPH_H_
#define LEXORA_NLP_OSTREL_NLP_NLP_GRAPH_H_

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "nlp/ostrel/base/graph.h"
#include "nlp/ostrel/base/hybrid_vector.h"
#include "nlp/ostrel/nlp/nlp_graph.pb.h"

namespace ostrel_nlp {

using FeatureVector = ostrel_base::HybridVector;
using SparseFeatureVector = ostrel_base::SparseFeatureVectorT<uint64_t, double>;

// acc += v. An empty dense part takes the size of v's, so sums can start from an empty
// vector whatever the dense size of the summed vectors.
void AddFeatures(const FeatureVector& v, FeatureVector* acc);

class NLP_Node {
 public:
  virtual ~NLP_Node() = default;
};

class NLP_Edge {
 public:
  virtual ~NLP_Edge() = default;

  FeatureVector ff_values;
  std::string label;
  double score = 0;
  // After Rescore: the best score of a path from a source up to and including this edge;
  // after Posterior: the edge's log posterior (or log max-marginal).
  double total_score = 0;
};

// One of the n best paths (or derivations): summed features, non-empty labels joined by
// one space, score.
struct NBestHyp {
  FeatureVector features;
  std::string text;
  double score = 0;
};

class NLP_Graph : public ostrel_base::Graph<NLP_Node, NLP_Edge> {
 public:
  // One edge of a path listed by Unfold; chains share their common suffixes.
  struct Item {
    std::shared_ptr<Item> prev;  // toward the sink; null for an edge entering a sink
    const Edge* edge = nullptr;
    double score = 0;  // best score of a complete path ending with this suffix
    bool on_best_path = false;
  };
  using ItemPtr = std::shared_ptr<Item>;
  // Max-heap order: a below b.
  struct HeapCmp {
    bool operator()(const ItemPtr& a, const ItemPtr& b) const {
      return a->score < b->score || (a->score == b->score && !a->on_best_path && b->on_best_path);
    }
  };
  // Trimming order: a before b.
  struct SortCmp {
    bool operator()(const ItemPtr& a, const ItemPtr& b) const {
      return a->score > b->score || (a->score == b->score && a->on_best_path && !b->on_best_path);
    }
  };

  // Recomputes score = w . ff_values and total_score of every edge.
  void Rescore(const FeatureVector& w);
  void Rescore(const SparseFeatureVector& w);
  // The best path, source side first; empty without a sink.
  void Traceback(std::vector<const Edge*>* path) const;
  // Log posteriors (log max-marginals with `viterbi`) into total_score; returns the log
  // partition value. REQUIRES: scale >= 0.
  double Posterior(bool viterbi, double scale);
  // Deletes edges (never one of the best path) and nodes until at most `density` times
  // the best path's edge count remain, then everything no longer on a source-sink path.
  void Prune(double density);
  // Dense positions (below 65536) and sparse ids (above 65535) used by any edge.
  std::set<uint64_t> CollectFeatures() const;
  static std::pair<std::string, FeatureVector> Join(const std::vector<const Edge*>& path,
                                                    const std::string& separator);

  // Up to n complete paths, best first; each element is the item of the path's first edge.
  // With `unique`, a path whose text repeats an earlier one is skipped. REQUIRES: n >= 0.
  void Unfold(int n, bool unique, std::vector<ItemPtr>* out) const;
  void NBest(int n, bool unique, std::vector<NBestHyp>* out) const;

  void SerializeNode(const NLP_Node& node, ostrel_base::NodePB* pb) const override;
  void SerializeEdge(const NLP_Edge& edge, ostrel_base::EdgePB* pb) const override;
  void DeserializeNode(const ostrel_base::NodePB& pb, NLP_Node* node) override;
  void DeserializeEdge(const ostrel_base::EdgePB& pb, NLP_Edge* edge) override;

  // Whole-lattice message form with plain payloads.
  void Deserialize(const ostrel_base::GraphPB& pb) {
    Graph::Deserialize<NLP_Node, NLP_Edge>(pb);
  }
  using Graph::Serialize;

 protected:
  using Graph::Clear;
};

}  // namespace ostrel_nlp

#endif  // LEXORA_NLP_OSTREL_NLP_NLP_GRAPH_H_
