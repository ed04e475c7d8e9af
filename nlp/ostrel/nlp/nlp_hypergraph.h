// A derivation forest: a hypergraph whose hyperedges each apply a rule to the derivations
// of their tail nodes and carry a feature vector and two scores. It is built from a
// lattice (Convert), rescored with a weight vector, traced back to its best derivation,
// given posteriors by inside-outside in log space (or max-marginals), pruned to a density
// and asked for its k best derivations through the lazy k-best search (kbest_searcher.h).
//
// Higher scores are better. The forest has one root; a lattice with several sinks
// converts into several roots, which the root search rejects.
#ifndef LEXORA_NLP_OSTREL_NLP_NLP_HYPERGRAPH_H_
#define LEXORA_NLP_OSTREL_NLP_NLP_HYPERGRAPH_H_

#include <cstdint>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "nlp/ostrel/base/hypergraph.h"
#include "nlp/ostrel/nlp/nlp_graph.h"
#include "nlp/ostrel/nlp/rule.h"

namespace ostrel_nlp {

class NLP_Hyperedge {
 public:
  virtual ~NLP_Hyperedge() = default;

  FeatureVector ff_values;
  Rule rule;  // its arity should equal the tail size
  double score = 0;
  // After Rescore: the best inside score; after Posterior: the log posterior.
  double total_score = 0;
};

class NLP_Hypergraph : public ostrel_base::Hypergraph<NLP_Node, NLP_Hyperedge> {
 public:
  // One step of a derivation: the hyperedge, a yield and a score (see Traceback, Unfold).
  struct Antecedent {
    const Edge* edge = nullptr;
    Rule::Yield yield;
    double score = 0;
  };

  // Replaces the forest by one built from `lattice`: lattice sources become no nodes,
  // their out-edges leaf hyperedges; every other lattice node becomes a node whose
  // in-edges apply "<X> label" (or "label" from a source).
  void Convert(const NLP_Graph& lattice);
  void Rescore(const FeatureVector& w);
  // The best derivation top-down, breadth-first: one record per expanded hyperedge with
  // the working yield after the expansion and the hyperedge's total_score; the last
  // record's yield is the whole best yield.
  void Traceback(std::vector<Antecedent>* out) const;
  // Log posteriors into total_score; returns the root's log inside value.
  // REQUIRES: scale >= 0.
  double Posterior(bool viterbi, double scale);
  // Deletes hyperedges (never one of the best derivation) down to `density` times the
  // best derivation's size, then everything not derivable below the root.
  void Prune(double density);
  std::set<uint64_t> CollectFeatures() const;
  static std::pair<std::string, FeatureVector> Join(const std::vector<Antecedent>& ants,
                                                    const std::string& separator);
  // The k best derivations of the root, best first (fewer when there are fewer).
  void NBest(int k, bool unique, std::vector<NBestHyp>* out) const;
  // Per derivation, its sub-derivations in post-order (the whole derivation last).
  void Unfold(int k, bool unique, std::vector<std::vector<Antecedent>>* out) const;

  void SerializeNode(const NLP_Node& node, ostrel_base::NodePB* pb) const override;
  void SerializeEdge(const NLP_Hyperedge& edge, ostrel_base::EdgePB* pb) const override;
  void DeserializeNode(const ostrel_base::NodePB& pb, NLP_Node* node) override;
  void DeserializeEdge(const ostrel_base::EdgePB& pb, NLP_Hyperedge* edge) override;
};

}  // namespace ostrel_nlp

#endif  // LEXORA_NLP_OSTREL_NLP_NLP_HYPERGRAPH_H_
