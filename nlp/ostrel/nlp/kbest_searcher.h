// Lazy k-best search over a derivation forest: every node keeps a heap of candidate
// derivations and the list of those found so far, and the j-th best derivation of a node
// is computed only when a parent asks for it. A derivation is one hyperedge plus, per tail
// node, the 1-based rank of the derivation it uses there. With `unique`, a node lists
// each printed yield once.
//
// A searcher serves one forest and one 1-best derivation, owns every derivation it makes
// and keeps them valid for its lifetime; later requests reuse all earlier work.
#ifndef LEXORA_NLP_OSTREL_NLP_KBEST_SEARCHER_H_
#define LEXORA_NLP_OSTREL_NLP_KBEST_SEARCHER_H_

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <tuple>
#include <unordered_set>
#include <vector>

#include "nlp/ostrel/nlp/nlp_hypergraph.h"

namespace ostrel_nlp {

class Derivation {
 public:
  using Edge = NLP_Hypergraph::Edge;

  // Rank 1 at every tail entry; the hyperedge's total_score and features (0 and empty
  // without a hyperedge).
  Derivation(const Edge* edge, bool on_best_path);
  Derivation(const Edge* edge, const std::vector<int>& ranks, double score, bool on_best_path);

  // A 32-bit signature of the hyperedge and the first two ranks.
  uint32_t sig() const;

  Rule::Yield yield;
  // The whole tree in post-order, this derivation last; not owned.
  std::vector<const Derivation*> subderivations;
  const Edge* edge;
  std::vector<int> ranks;
  double score;
  bool on_best_path;
  FeatureVector features;
};

class KBestSearcher {
 public:
  using Node = NLP_Hypergraph::Node;
  using Edge = NLP_Hypergraph::Edge;

  struct HeapCandCmp {
    bool operator()(const Derivation* a, const Derivation* b) const {
      return a->score < b->score || (a->score == b->score && !a->on_best_path && b->on_best_path);
    }
  };

  KBestSearcher(const NLP_Hypergraph& graph, const std::vector<NLP_Hypergraph::Antecedent>& best,
                bool unique);
  KBestSearcher(const KBestSearcher&) = delete;
  KBestSearcher& operator=(const KBestSearcher&) = delete;

  // The k-th best derivation of `v` (k from 1), or null when it has fewer.
  const Derivation* LazyKthBest(const Node* v, int k, int kmax);

 private:
  // What a candidate's signature stands for; kept exactly, so that no two different
  // candidates can be taken for one.
  using Signature = std::tuple<uint64_t, int, int>;
  struct SearchState {
    std::vector<std::unique_ptr<Derivation>> candidates;  // a heap
    std::set<std::string> seen_yields;
    std::set<Signature> signatures;
    std::vector<std::unique_ptr<Derivation>> derivations;
    bool initialized = false;
  };

  static Signature SignatureOf(const Derivation& d);
  void GetCandidates(const Node* v, int kmax);
  void LazyNext(const Node* v, const Derivation& d, int kmax);
  void Push(SearchState* state, std::unique_ptr<Derivation> d);
  std::unique_ptr<Derivation> Pop(SearchState* state);

  std::map<const Node*, SearchState, NLP_Hypergraph::ByIdentity> states;
  std::unordered_set<const Edge*> best_edges;
  bool unique;
};

}  // namespace ostrel_nlp

#endif  // LEXORA_NLP_OSTREL_NLP_KBEST_SEARCHER_H_
