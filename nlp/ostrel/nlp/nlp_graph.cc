/*
 * Scores the edges of a lattice, then reads best paths, posteriors and n-best lists off it. The
 * methods are tied together by total_score: Rescore fills it with best prefix scores, Traceback
 * and Unfold use those to walk back from the sinks, and Posterior replaces them with log
 * posteriors. Prune needs both meanings, so it takes the best path first and ranks edges by
 * max-marginal afterwards. After Posterior, or a Prune that found a path, Rescore has to run again
 * before a path is read. NBest turns the item chains of Unfold into text and summed features.
 */
#include "nlp/ostrel/nlp/nlp_graph.h"

#include <algorithm>
#include <cmath>
#include <deque>
#include <limits>
#include <map>
#include <unordered_set>

#include "base/logging.h"

namespace ostrel_nlp {
namespace {

// Starting value for the maxima below. Where the comparison with it is strict, an edge scored
// minus infinity or NaN is not picked.
constexpr double kLowest = std::numeric_limits<double>::lowest();

using Edge = NLP_Graph::Edge;
using Node = NLP_Graph::Node;

// The in-edge with the largest total_score (the first of equal maxima); null when none is
// above the lowest finite value.
const Edge* BestInEdge(const std::vector<Edge*>& edges) {
  const Edge* best = nullptr;
  double best_score = kLowest;
  for (const Edge* e : edges) {
    if (e->payload().total_score > best_score) {
      best_score = e->payload().total_score;
      best = e;
    }
  }
  return best;
}

// Follows prev from a path's first edge toward the sink, so the labels come out in source-to-sink
// order. Empty labels are skipped before the space is added, so "b", "", "e" gives "b e".
std::string PathText(const NLP_Graph::Item* item) {
  std::string text;
  for (; item != nullptr; item = item->prev.get()) {
    const std::string& label = item->edge->payload().label;
    if (label.empty()) continue;
    if (!text.empty()) text += ' ';
    text += label;
  }
  return text;
}

}  // namespace

void AddFeatures(const FeatureVector& v, FeatureVector* acc) {
  // Sizes the sum with zeros before adding: an empty acc and a dense part of (1.5, 2) give (0, 0)
  // first, then (1.5, 2).
  if (acc->dense().empty() && !v.dense().empty()) acc->dense().assign(v.dense().size(), 0.0);
  acc->AssignOpT(v, FeatureVector::Plus);
}

void NLP_Graph::Rescore(const FeatureVector& w) {
  std::vector<const Node*> order;
  // Topological order guarantees that the in-edges of a node have their final total_score before
  // its out-edges build on it.
  TopoSort(&order);
  for (const Node* node : order) {
    // A source starts paths at 0. Other nodes start at the lowest value, because starting at 0
    // would hide in-edges whose totals are all negative.
    double value = node->Indegree() != 0 ? kLowest : 0.0;
    for (const Edge* e : node->in_edges()) value = std::max(value, e->payload().total_score);
    for (Edge* e : node->out_edges()) {
      NLP_Edge* item = e->mutable_payload();
      item->score = w.DotProduct(item->ff_values);
      // With in-edge totals 2, 2.5 and 2.25, an out-edge scored -1 gets 2.5 - 1 = 1.5.
      item->total_score = value + item->score;
    }
  }
}

void NLP_Graph::Rescore(const SparseFeatureVector& w) { Rescore(FeatureVector(w)); }

void NLP_Graph::Traceback(std::vector<const Edge*>* path) const {
  path->clear();
  std::set<Node*, ByIdentity> sinks;
  GetSinkNodes(&sinks);
  const Edge* best = nullptr;
  double best_score = kLowest;
  for (const Node* sink : sinks) {
    // The last edge is chosen across all sinks. The strict comparison keeps the first of equal
    // totals, as BestInEdge does, so ties resolve the same way along the whole path.
    for (const Edge* e : sink->in_edges()) {
      if (e->payload().total_score > best_score) {
        best_score = e->payload().total_score;
        best = e;
      }
    }
  }
  // Each total_score includes the best prefix, so the best in-edge of the tail continues the same
  // path. The walk ends at a source, which has no in-edges.
  while (best != nullptr) {
    path->push_back(best);
    best = BestInEdge(best->tail()->in_edges());
  }
  std::reverse(path->begin(), path->end());
}

double NLP_Graph::Posterior(bool viterbi, double scale) {
  LX_CHECK(0.0 <= scale) << "0.0 <= scale";
  std::vector<const Node*> order;
  TopoSort(&order);
  if (order.empty()) return 0.0;
  // The null key stands for "no edge yet" in combine: its lowest value lets the first finite edge
  // value replace it.
  std::map<const NLP_Edge*, double> alpha{{nullptr, kLowest}};
  std::map<const NLP_Edge*, double> beta{{nullptr, kLowest}};
  // Values of edges not yet assigned (only self-loops can be read so) count 0.
  auto read = [](std::map<const NLP_Edge*, double>& m, const NLP_Edge* e) { return m[e]; };
  // Log-sum-exp over edge values, or their plain maximum with `viterbi`. The largest value is
  // factored out, so the exponents are at most 0 and exp cannot overflow: 2.5 and 2 give 2.5 +
  // log1p(exp(-0.5)). No edges give 0, the value needed at sources and sinks.
  auto combine = [&](const std::vector<Edge*>& edges, std::map<const NLP_Edge*, double>& m) {
    const NLP_Edge* best = nullptr;
    for (const Edge* e : edges) {
      if (read(m, &e->payload()) > read(m, best)) best = &e->payload();
    }
    const double top = best != nullptr ? m[best] : 0.0;
    double s = 0.0;
    if (!viterbi) {
      for (const Edge* e : edges) {
        if (&e->payload() != best) s += std::exp(read(m, &e->payload()) - top);
      }
    }
    return top + std::log1p(s);
  };
  // The forward pass needs the in-edges of a node finished first, the backward pass its out-edges,
  // hence the reversed order below. Both alpha and beta of an edge include that edge's own scaled
  // score.
  double forward = 0.0;
  for (const Node* node : order) {
    forward = combine(node->in_edges(), alpha);
    for (const Edge* e : node->out_edges()) alpha[&e->payload()] = scale * e->payload().score + forward;
  }
  double backward = 0.0;
  for (auto it = order.rbegin(); it != order.rend(); ++it) {
    backward = combine((*it)->out_edges(), beta);
    for (const Edge* e : (*it)->in_edges()) beta[&e->payload()] = scale * e->payload().score + backward;
  }
  // After the loops, forward belongs to the last node of the order and backward to the first. With
  // one source and one sink both are the log partition value, up to rounding.
  const double log_z = (forward + backward) * 0.5;
  for (Edge* e : edges_) {
    NLP_Edge* item = e->mutable_payload();
    // The edge's score is in alpha and in beta, so one copy is taken off. For alpha 2, beta 1,
    // score 1, scale 1 and log_z 2.5 the result is -0.5: the best path through this edge is 0.5
    // worse than the best one.
    item->total_score = alpha[item] + beta[item] - scale * item->score - log_z;
  }
  return log_z;
}

void NLP_Graph::Prune(double density) {
  std::vector<const Edge*> path;
  // Must come before Posterior, which overwrites the path scores that Traceback reads.
  Traceback(&path);
  if (path.empty()) return;
  Posterior(true, 1.0);
  // A copy to sort and walk, so that DeleteEdge can change edges_ during the loop over it.
  std::vector<Edge*> edges(edges_.begin(), edges_.end());
  std::sort(edges.begin(), edges.end(), [](const Edge* a, const Edge* b) {
    return a->payload().total_score > b->payload().total_score;
  });
  LX_CHECK(path.size() <= edges.size()) << "path.size() <= edges.size()";
  const double ratio = static_cast<double>(edges.size()) / static_cast<double>(path.size());
  LX_VLOG(0) << "graph_density: " << ratio;
  // Returning here leaves the edges in place, but total_score already holds max-marginals.
  if (density >= ratio) return;
  // The product is truncated and density counts as at least 1: for a best path of 3 edges, density
  // 2 keeps 6, 1.5 keeps 4 and 0.5 keeps 3.
  const size_t keep = std::min(
      edges.size(), static_cast<size_t>(static_cast<int32_t>(std::max(density, 1.0) *
                                                             static_cast<double>(path.size()))));
  const std::unordered_set<const Edge*> best(path.begin(), path.end());
  for (size_t i = keep; i < edges.size(); ++i) {
    // A best-path edge has the top max-marginal, yet a tie or rounding can rank it past `keep`, so
    // it is exempted by name.
    if (best.count(edges[i]) == 0) DeleteEdge(edges[i]);
  }
  // Keep only edges on some source-to-sink path.
  std::set<const Edge*> forward_seen, backward_seen;
  // Breadth-first walk that expands a node once. An edge is recorded even if it leads to a node
  // already reached, so parallel edges are all recorded.
  auto walk = [](std::deque<Node*> queue, bool forward, std::set<const Edge*>* seen) {
    std::set<const Node*> reached(queue.begin(), queue.end());
    while (!queue.empty()) {
      const Node* node = queue.front();
      queue.pop_front();
      for (Edge* e : forward ? node->out_edges() : node->in_edges()) {
        seen->insert(e);
        Node* next = forward ? e->head() : e->tail();
        if (reached.insert(next).second) queue.push_back(next);
      }
    }
  };
  std::deque<Node*> sources, sinks;
  GetSourceNodes(&sources);
  GetSinkNodes(&sinks);
  walk(sources, true, &forward_seen);
  walk(sinks, false, &backward_seen);
  for (auto e = edges_.begin(); e != edges_.end();) {
    if (forward_seen.count(*e) != 0 && backward_seen.count(*e) != 0) {
      ++e;
      continue;
    }
    // The iterator moves on before the deletion, so it does not point at the element being
    // removed.
    LX_CHECK(DeleteEdge(*e++)) << "DeleteEdge(*e++)";
  }
  // Drops nodes that the deletions left without any edge.
  for (auto n = nodes_.begin(); n != nodes_.end();) {
    if ((*n)->Indegree() != 0 || (*n)->Outdegree() != 0) {
      ++n;
      continue;
    }
    LX_CHECK(DeleteNode(*n++)) << "DeleteNode(*n++)";
  }
}

std::set<uint64_t> NLP_Graph::CollectFeatures() const {
  std::set<uint64_t> ids;
  for (const Edge* e : edges_) {
    const FeatureVector& v = e->payload().ff_values;
    for (size_t i = 0; i < v.dense().size(); ++i) {
      // Dense positions and sparse ids share one set. This check and the one below keep their
      // ranges apart, so a number in the result has one meaning.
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

std::pair<std::string, FeatureVector> NLP_Graph::Join(const std::vector<const Edge*>& path,
                                                      const std::string& separator) {
  std::pair<std::string, FeatureVector> out;
  for (size_t i = 0; i < path.size(); ++i) {
    // Unlike PathText, an empty label keeps its separator: "a", "", "b" joined by a space give two
    // spaces between a and b.
    if (i != 0) out.first += separator;
    out.first += path[i]->payload().label;
    AddFeatures(path[i]->payload().ff_values, &out.second);
  }
  return out;
}

// Best-first search from the sinks back to the sources. An item's score is already that of the
// best complete path with its suffix, so finished paths leave the heap in score order.
void NLP_Graph::Unfold(int n, bool unique, std::vector<ItemPtr>* out) const {
  LX_CHECK(0 <= n) << "0 <= n";
  out->clear();
  if (n == 0) return;
  std::vector<const Edge*> path;
  Traceback(&path);
  const std::unordered_set<const Edge*> best(path.begin(), path.end());
  std::set<std::string> seen;
  std::vector<ItemPtr> agenda;
  std::set<Node*, ByIdentity> sinks;
  GetSinkNodes(&sinks);
  for (const Node* sink : sinks) {
    for (const Edge* e : sink->in_edges()) {
      agenda.push_back(std::make_shared<Item>(
          Item{nullptr, e, e->payload().total_score, best.count(e) != 0}));
    }
  }
  std::make_heap(agenda.begin(), agenda.end(), HeapCmp());
  while (out->size() < static_cast<size_t>(n) && !agenda.empty()) {
    std::pop_heap(agenda.begin(), agenda.end(), HeapCmp());
    ItemPtr top = std::move(agenda.back());
    agenda.pop_back();
    const Node* v = top->edge->tail();
    if (v->Indegree() != 0) {
      double m = kLowest;
      for (const Edge* e : v->in_edges()) m = std::max(m, e->payload().total_score);
      for (const Edge* e : v->in_edges()) {
        // Taking e instead of the best in-edge costs the gap between their totals. From an item
        // scored 1.5 whose tail has in-edge totals 2.5, 2.25 and 2, the new items score 1.5, 1.25
        // and 1.
        agenda.push_back(std::make_shared<Item>(Item{
            top, e, top->score - (m - e->payload().total_score), best.count(e) != 0}));
        std::push_heap(agenda.begin(), agenda.end(), HeapCmp());
      }
      // The loop condition keeps out->size() below n, so the subtraction cannot wrap. For h = 100
      // the bound is 100 * ln(101), about 461; a larger agenda is cut to its 100 best items. Each
      // item stands for at least one complete path, so without `unique` h items are enough for the
      // paths still wanted.
      const size_t h = std::max<size_t>(n - out->size(), 100);
      const double bound = std::max(std::log(static_cast<double>(h) + 1.0), 1.0) * h;
      if (bound < static_cast<double>(agenda.size())) {
        std::stable_sort(agenda.begin(), agenda.end(), SortCmp());
        agenda.resize(h);
        std::make_heap(agenda.begin(), agenda.end(), HeapCmp());
      }
      continue;
    }
    // The tail is a source, so the chain is a complete path and its text is final.
    if (unique && !seen.insert(PathText(top.get())).second) continue;
    out->push_back(std::move(top));
  }
}

void NLP_Graph::NBest(int n, bool unique, std::vector<NBestHyp>* out) const {
  out->clear();
  std::vector<ItemPtr> chains;
  Unfold(n, unique, &chains);
  for (const ItemPtr& chain : chains) {
    NBestHyp hyp;
    hyp.score = chain->score;
    hyp.text = PathText(chain.get());
    // The chain starts at the path's first edge, and prev leads on to the sink.
    for (const Item* item = chain.get(); item != nullptr; item = item->prev.get()) {
      AddFeatures(item->edge->payload().ff_values, &hyp.features);
    }
    out->push_back(std::move(hyp));
  }
}

// NLP_Node has no fields, so nodes have nothing to write or read.
void NLP_Graph::SerializeNode(const NLP_Node&, ostrel_base::NodePB*) const {}

void NLP_Graph::SerializeEdge(const NLP_Edge& edge, ostrel_base::EdgePB* pb) const {
  NLP_EdgePB* out = pb->MutableExtension(nlp_edge);
  edge.ff_values.Serialize(out->mutable_ff_values());
  out->set_label(edge.label);
  out->set_score(edge.score);
  // Stored along with the score, so a lattice read back can list paths without a Rescore.
  out->set_total_score(edge.total_score);
}

void NLP_Graph::DeserializeNode(const ostrel_base::NodePB&, NLP_Node*) {}

void NLP_Graph::DeserializeEdge(const ostrel_base::EdgePB& pb, NLP_Edge* edge) {
  // GetExtension yields the default message if the extension is absent, which reads as an empty
  // label and zero scores unless the message declares other defaults.
  const NLP_EdgePB& in = pb.GetExtension(nlp_edge);
  edge->ff_values.Deserialize(in.ff_values());
  edge->label = in.label();
  edge->score = in.score();
  edge->total_score = in.total_score();
}

}  // namespace ostrel_nlp
