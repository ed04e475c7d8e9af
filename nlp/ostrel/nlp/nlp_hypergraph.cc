/*
 * Turns a lattice into a hypergraph and runs the same kinds of operation on derivations instead of
 * paths. Rescore works bottom-up and stores in total_score the best score of a derivation ending
 * in each hyperedge; Traceback follows those values down from the root. Posterior overwrites them
 * with inside-outside results, so Prune runs Traceback first, and Rescore is needed again before
 * another best derivation is read. NBest and Unfold hand the search for further derivations to
 * KBestSearcher, starting from the Traceback result.
 */
#include "nlp/ostrel/nlp/nlp_hypergraph.h"

#include <algorithm>
#include <cmath>
#include <deque>
#include <iterator>
#include <limits>
#include <list>
#include <map>
#include <unordered_set>

#include "base/logging.h"
#include "nlp/ostrel/nlp/kbest_searcher.h"

namespace ostrel_nlp {
namespace {

constexpr double kLowest = std::numeric_limits<double>::lowest();
// Stands for log 0, the neutral element of `combine` in Posterior.
constexpr double kMinusInfinity = -std::numeric_limits<double>::infinity();

using HNode = NLP_Hypergraph::Node;
using HEdge = NLP_Hypergraph::Edge;

}  // namespace

void NLP_Hypergraph::Convert(const NLP_Graph& lattice) {
  Clear();
  std::vector<const NLP_Graph::Node*> order;
  lattice.TopoSort(&order);
  if (order.empty()) return;
  // The first node of the order has to be a source; the conversion starts from it.
  LX_CHECK(0 == order.front()->Indegree()) << "0 == nodes.front()->Indegree()";
  std::map<const NLP_Graph::Node*, Node*> mapped{{order.front(), nullptr}};
  for (const NLP_Graph::Node* c : order) {
    // Sources get no node of their own. An edge leaving one becomes a hyperedge with an empty
    // tail.
    if (c->Indegree() == 0) continue;
    Node* head = NewNode(NLP_Node());
    mapped[c] = head;
    for (const NLP_Graph::Edge* e : c->in_edges()) {
      const NLP_Graph::Node* t = e->tail();
      const bool inner = !t->in_edges().empty();
      NLP_Hyperedge h;
      h.ff_values = e->payload().ff_values;
      h.score = e->payload().score;
      h.total_score = e->payload().total_score;
      Rule::Yield yield;
      // An edge labeled "b" out of a source gives the rule "b"; an edge labeled "d" further on
      // gives a nonterminal followed by "d". The prefix thus sits to the left of the label, and
      // the rule has one nonterminal per tail node, which Traceback checks.
      if (inner) yield.emplace_back(Rule::kNonterminalSymbol, RulePB::NONTERMINAL);
      yield.emplace_back(e->payload().label, RulePB::TERMINAL);
      h.rule = Rule(yield);
      std::vector<Node*> tail;
      // Topological order puts t before c, and t has in-edges, so its node is already in the map.
      if (inner) tail.push_back(mapped.at(t));
      NewEdge(tail, head, h);
    }
  }
}

void NLP_Hypergraph::Rescore(const FeatureVector& w) {
  std::vector<const Node*> order;
  TopoSort(&order);
  std::map<const Node*, double> node2score;
  for (const Node* node : order) {
    // A node without in-edges keeps this value, so for scores of ordinary size a hyperedge with
    // such a tail stays at the bottom of the range and is not preferred to one that can be
    // derived.
    double best = kLowest;
    for (Edge* e : node->in_edges()) {
      NLP_Hyperedge* h = e->MutableItem();
      h->score = w.DotProduct(h->ff_values);
      double total_score = h->score;
      for (const Node* t : e->Tail()) {
        auto it = node2score.find(t);
        // The order delivers tails before heads, so a missing entry means that the order does not
        // fit the graph.
        LX_CHECK(it != node2score.end()) << "Map key not found: " << t->identity();
        total_score += it->second;
      }
      h->total_score = total_score;
      if (total_score > best) best = total_score;
    }
    LX_CHECK(node2score.emplace(node, best).second)
        << "node2score.emplace(head, total_score).second";
  }
}

// Expands the root top-down and records one step per hyperedge used. Each record holds the whole
// string after its step, so for a best path b, d, e, with X for the nonterminal, the yields are "X
// e", "X d e" and "b d e". The last one is the finished text.
void NLP_Hypergraph::Traceback(std::vector<Antecedent>* out) const {
  out->clear();
  const Node* root = nullptr;
  GetRootNode(&root);
  if (root == nullptr) return;
  // A list, so that the positions of slots still queued survive expansions before them.
  std::list<Rule::Token> working{Rule::Token(Rule::kNonterminalSymbol, RulePB::NONTERMINAL)};
  std::deque<std::pair<const Node*, std::list<Rule::Token>::iterator>> queue{
      {root, working.begin()}};
  while (!queue.empty()) {
    const auto [v, pos] = queue.front();
    queue.pop_front();
    // Nothing can replace this nonterminal, so it stays in the string and no step is recorded.
    if (v->in_edges().empty()) continue;
    // Holds the hyperedge with the largest total_score; the first of equal ones wins.
    const Edge* argmin = nullptr;
    double best = kLowest;
    for (const Edge* e : v->in_edges()) {
      if (e->GetItem().total_score > best) {
        best = e->GetItem().total_score;
        argmin = e;
      }
    }
    if (argmin == nullptr) continue;
    // Nonterminals of the rule are paired with tail nodes from left to right, so their numbers
    // must match.
    LX_CHECK(argmin->Tail().size() == static_cast<size_t>(argmin->GetItem().rule.Arity()))
        << "argmin->Tail().size() == argmin->GetItem().rule.Arity()";
    auto tail_it = argmin->Tail().begin();
    for (const Rule::Token& token : argmin->GetItem().rule.yield) {
      // The rule's tokens go in front of the slot, in order, and the slot is erased after the
      // loop. The returned iterator marks where a nonterminal's own expansion will go later.
      auto copy = working.insert(pos, token);
      if (token.type == RulePB::NONTERMINAL) {
        LX_CHECK(tail_it != argmin->Tail().end()) << "tail_it == argmin->Tail().end()";
        queue.emplace_back(*tail_it++, copy);
      }
    }
    LX_CHECK(tail_it == argmin->Tail().end()) << "tail_it == argmin->Tail().end()";
    working.erase(pos);
    Antecedent record;
    record.edge = argmin;
    record.yield.assign(working.begin(), working.end());
    record.score = argmin->GetItem().total_score;
    out->push_back(std::move(record));
  }
}

double NLP_Hypergraph::Posterior(bool viterbi, double scale) {
  LX_CHECK(0.0 <= scale) << "0.0 <= scale";
  std::vector<const Node*> order;
  TopoSort(&order);
  if (order.empty()) return 0.0;
  // Adds two probabilities in log space, or takes the larger with `viterbi`. Values 2 and 1 give 2
  // + log1p(exp(-1)). The tests for minus infinity come first because the difference of two
  // infinities would be NaN.
  auto combine = [viterbi](double a, double b) {
    if (viterbi) return std::max(a, b);
    if (a == kMinusInfinity) return b;
    if (b == kMinusInfinity) return a;
    return std::max(a, b) + std::log1p(std::exp(-std::abs(a - b)));
  };
  std::map<const Node*, double> inside;
  auto in = [&inside](const Node* n) {
    auto it = inside.find(n);
    return it == inside.end() ? 0.0 : it->second;
  };
  // Inside pass, tails before heads: a node's value combines, over its in-edges, the scaled score
  // plus the inside values of the tail.
  for (const Node* node : order) {
    double value = kMinusInfinity;
    for (const Edge* e : node->in_edges()) {
      double v = scale * e->GetItem().score;
      for (const Node* t : e->Tail()) v += in(t);
      value = combine(value, v);
    }
    // A node without in-edges contributes 0, so it leaves the sums above it unchanged.
    inside[node] = node->Indegree() != 0 ? value : 0.0;
  }
  // The last node of the order is treated as the root and starts the outside pass at 0.
  std::map<const Node*, double> outside{{order.back(), 0.0}};
  auto out = [&outside](const Node* n) {
    auto it = outside.find(n);
    return it == outside.end() ? 0.0 : it->second;
  };
  // Heads come before tails here, so a node's outside value has received all its contributions
  // before it is passed on to its in-edges.
  for (auto v = order.rbegin(); v != order.rend(); ++v) {
    const double ov = out(*v);
    for (const Edge* e : (*v)->in_edges()) {
      const std::vector<Node*>& tail = e->Tail();
      for (size_t i = 0; i < tail.size(); ++i) {
        // What surrounds tail node i: the hyperedge, the outside of its head and the inside values
        // of the other tail nodes.
        double value = scale * e->GetItem().score + ov;
        for (size_t j = 0; j < tail.size(); ++j) {
          if (j != i) value += in(tail[j]);
        }
        // emplace leaves an existing entry alone. A new one starts at log 0, so the first combine
        // returns just `value`.
        auto [it, fresh] = outside.emplace(tail[i], kMinusInfinity);
        it->second = combine(it->second, value);
      }
    }
  }
  const double log_z = in(order.back());
  for (const Node* v : order) {
    const double ov = out(v);
    for (Edge* e : v->in_edges()) {
      NLP_Hyperedge* h = e->MutableItem();
      // Inside and outside do not contain the hyperedge's own score, so it is added once. With
      // scale 1, score 1, outside 0, log_z 2.5 and one tail of inside 1, the result is -0.5.
      double total = scale * h->score + (ov - log_z);
      for (const Node* t : e->Tail()) total += in(t);
      h->total_score = total;
    }
  }
  return log_z;
}

void NLP_Hypergraph::Prune(double density) {
  std::vector<Antecedent> derivation;
  // Has to precede Posterior, which replaces the totals that Traceback follows.
  Traceback(&derivation);
  // Nothing to cut when there is no derivation or when its size already equals the number of
  // hyperedges.
  if (derivation.empty() || derivation.size() == edges_.size()) return;
  LX_CHECK(derivation.size() < edges_.size()) << "derivation.size() < Edges().size()";
  const double ratio = static_cast<double>(edges_.size()) / static_cast<double>(derivation.size());
  LX_VLOG(0) << "graph_density: " << ratio;
  if (density >= ratio) return;
  // The root before any deletion: pruning may leave other nodes without out-edges.
  const Node* root = nullptr;
  GetRootNode(&root);
  Posterior(true, 1.0);
  std::vector<Edge*> edges(edges_.begin(), edges_.end());
  // Truncated, with density counted as at least 1: a derivation of 3 steps and density 1.5 give k
  // = 4.
  const size_t k = std::min(
      edges.size(), static_cast<size_t>(static_cast<int32_t>(
                        std::max(density, 1.0) * static_cast<double>(derivation.size()))));
  if (k < edges.size()) {
    // A full sort is not needed: it is enough that no hyperedge before position k ranks below one
    // after it.
    std::nth_element(edges.begin(), edges.begin() + k, edges.end(), [](const Edge* a, const Edge* b) {
      return a->GetItem().total_score > b->GetItem().total_score;
    });
  }
  std::unordered_set<const Edge*> best;
  for (const Antecedent& a : derivation) best.insert(a.edge);
  for (size_t i = k; i < edges.size(); ++i) {
    // Hyperedges of the best derivation stay even if a tie or rounding put them past k.
    if (best.count(edges[i]) == 0) DeleteEdge(edges[i]);
  }
  // Two cleanups run in turn until a round deletes nothing: hyperedges not reachable from the
  // root, then those with a tail node that has lost its in-edges. Each can create work for the
  // other. If the last in-edge of a node goes, the hyperedges using that node go too, and what
  // hung below their other tails becomes unreachable.
  bool deleted = true;
  while (deleted) {
    deleted = false;
    std::unordered_set<const Edge*> recorded;
    std::unordered_set<const Node*> expanded;
    std::vector<const Node*> stack{root};
    while (!stack.empty()) {
      const Node* node = stack.back();
      stack.pop_back();
      // A node can be pushed several times, through different hyperedges, but is expanded once.
      if (!expanded.insert(node).second) continue;
      for (const Edge* e : node->in_edges()) {
        for (const Node* t : e->Tail()) stack.push_back(t);
        recorded.insert(e);
      }
    }
    for (auto e = edges_.begin(); e != edges_.end();) {
      if (recorded.count(*e) != 0) {
        ++e;
        continue;
      }
      // The iterator steps ahead before the deletion, as it must not refer to a removed element.
      LX_CHECK(DeleteEdge(*e++)) << "DeleteEdge(*e++)";
      deleted = true;
    }
    for (auto e = edges_.begin(); e != edges_.end();) {
      const std::vector<Node*>& tail = (*e)->Tail();
      if (std::none_of(tail.begin(), tail.end(), [](const Node* t) { return t->Indegree() == 0; })) {
        ++e;
        continue;
      }
      LX_CHECK(DeleteEdge(*e++)) << "DeleteEdge(*e++)";
      deleted = true;
    }
  }
  // Nodes that ended up without any hyperedge are removed last, when the set of hyperedges is
  // final.
  for (auto n = nodes_.begin(); n != nodes_.end();) {
    if ((*n)->Indegree() != 0 || (*n)->Outdegree() != 0) {
      ++n;
      continue;
    }
    LX_CHECK(DeleteNode(*n++)) << "DeleteNode(*n++)";
  }
}

std::set<uint64_t> NLP_Hypergraph::CollectFeatures() const {
  std::set<uint64_t> ids;
  for (const Edge* e : edges_) {
    const FeatureVector& v = e->GetItem().ff_values;
    for (size_t i = 0; i < v.dense().size(); ++i) {
      // Dense positions end at 65535 and sparse ids start at 65536, so both kinds can share the
      // set without being confused.
      LX_CHECK(i <= std::numeric_limits<uint16_t>::max())
          << "i <= std::numeric_limits<uint16_t>::max()";
      ids.insert(i);
    }
    for (const auto& [fp, value] : v.sparse()) {
      LX_CHECK(std::numeric_limits<uint16_t>::max() < fp)
          << "std::numeric_limits<uint16_t>::max() < fp";
      ids.insert(fp);
    }
  }
  return ids;
}

// Features are summed over all steps, but the text comes from the last one, as the yields of
// Traceback grow toward the finished string. Joining the yields of all steps would repeat words.
std::pair<std::string, FeatureVector> NLP_Hypergraph::Join(const std::vector<Antecedent>& ants,
                                                           const std::string& separator) {
  std::pair<std::string, FeatureVector> out;
  if (ants.empty()) return out;
  for (const Antecedent& a : ants) {
    if (a.edge != nullptr) AddFeatures(a.edge->GetItem().ff_values, &out.second);
  }
  out.first = ants.back().yield.AsString(separator);
  return out;
}

namespace {

// Passes up to k derivations to `visit`, counting from 1; for k of 0 or less none is visited. The
// searcher is local to this function, so visitors copy what they want to keep.
template <typename Visit>
void ForEachDerivation(const NLP_Hypergraph& g, int k, bool unique, Visit visit) {
  if (g.Nodes().empty() || g.Edges().empty()) return;
  std::vector<NLP_Hypergraph::Antecedent> best;
  g.Traceback(&best);
  KBestSearcher searcher(g, best, unique);
  const HNode* root = nullptr;
  g.GetRootNode(&root);
  if (root == nullptr) return;
  for (int i = 1; i <= k; ++i) {
    const Derivation* d = searcher.LazyKthBest(root, i, k);
    // Null ends the list early, for example when fewer than k derivations are to be had.
    if (d == nullptr) break;
    visit(*d);
  }
}

}  // namespace

void NLP_Hypergraph::NBest(int k, bool unique, std::vector<NBestHyp>* out) const {
  out->clear();
  ForEachDerivation(*this, k, unique, [out](const Derivation& d) {
    NBestHyp hyp;
    hyp.features = d.features;
    hyp.text = d.yield.AsString(" ");
    hyp.score = d.score;
    out->push_back(std::move(hyp));
  });
}

void NLP_Hypergraph::Unfold(int k, bool unique, std::vector<std::vector<Antecedent>>* out) const {
  out->clear();
  ForEachDerivation(*this, k, unique, [out](const Derivation& d) {
    std::vector<Antecedent> steps;
    // One result per derivation, with its subderivations in the order in which the searcher stored
    // them.
    for (const Derivation* sub : d.subderivations) {
      steps.push_back(Antecedent{sub->edge, sub->yield, sub->score});
    }
    out->push_back(std::move(steps));
  });
}

void NLP_Hypergraph::SerializeNode(const NLP_Node&, ostrel_base::NodePB*) const {}

void NLP_Hypergraph::SerializeEdge(const NLP_Hyperedge& edge, ostrel_base::EdgePB* pb) const {
  NLP_HyperedgePB* out = pb->MutableExtension(nlp_hyperedge);
  edge.ff_values.Serialize(out->mutable_ff_values());
  // The rule is stored where a lattice edge stores its label; Traceback needs it to rebuild the
  // text.
  edge.rule.Serialize(out->mutable_rule());
  out->set_score(edge.score);
  out->set_total_score(edge.total_score);
}

void NLP_Hypergraph::DeserializeNode(const ostrel_base::NodePB&, NLP_Node*) {}

void NLP_Hypergraph::DeserializeEdge(const ostrel_base::EdgePB& pb, NLP_Hyperedge* edge) {
  const NLP_HyperedgePB& in = pb.GetExtension(nlp_hyperedge);
  edge->ff_values.Deserialize(in.ff_values());
  edge->rule.Deserialize(in.rule());
  edge->score = in.score();
  // Restored as written, so the best derivation can be read from a stored hypergraph without a
  // Rescore if it was written with path totals.
  edge->total_score = in.total_score();
}

}  // namespace ostrel_nlp
