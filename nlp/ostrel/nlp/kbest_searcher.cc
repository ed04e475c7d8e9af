/*
 * Finds the derivations of a forest node in falling score order without building them all.
 * LazyKthBest seeds a node's heap through GetCandidates, which asks each tail node for its best
 * derivation, then repeatedly pops the top candidate and lets LazyNext push that candidate's
 * neighbours, one tail rank higher each. Both helpers call LazyKthBest on tail nodes, so one
 * request recurses down the forest and fills the per-node states that later requests read. A
 * tree's derivations point into one another across these states, so accepted entries must stay in
 * place.
 */
#include "nlp/ostrel/nlp/kbest_searcher.h"

#include <algorithm>
#include <utility>

#include "base/logging.h"
#include "util/hash/hash.h"

namespace ostrel_nlp {
namespace {

// Stands for a rank the tail is too short to have.
constexpr int kNoRank = -1;

struct HeapCmp {
  bool operator()(const std::unique_ptr<Derivation>& a,
                  const std::unique_ptr<Derivation>& b) const {
    // The standard heap functions put the greatest element on top, so this order yields the
    // highest score first and, on a tie, a derivation flagged as on the best path.
    return KBestSearcher::HeapCandCmp()(a.get(), b.get());
  }
};

}  // namespace

Derivation::Derivation(const Edge* edge, bool on_best_path)
    : edge(edge),
      ranks(edge != nullptr ? edge->Tail().size() : 0, 1),
      score(edge != nullptr ? edge->GetItem().total_score : 0.0),
      on_best_path(on_best_path) {
  if (edge != nullptr) features = edge->GetItem().ff_values;
}

Derivation::Derivation(const Edge* edge, const std::vector<int>& ranks, double score,
                       bool on_best_path)
    : edge(edge), ranks(ranks), score(score), on_best_path(on_best_path) {
  if (edge != nullptr) features = edge->GetItem().ff_values;
}

uint32_t Derivation::sig() const {
  const uint64_t id = edge != nullptr ? edge->identity() : ~uint64_t{0};
  uint32_t a = static_cast<uint32_t>(id);
  uint32_t b = static_cast<uint32_t>(id >> 32);
  uint32_t c = 0x9e3779b9u;
  mix_c32(a, b, c);
  // A rank that does not exist adds -1, which wraps to 0xffffffff, so ranks {2} and {2, 1} feed
  // different values into the mix.
  a += static_cast<uint32_t>(!ranks.empty() ? ranks[0] : kNoRank);
  b += static_cast<uint32_t>(ranks.size() > 1 ? ranks[1] : kNoRank);
  mix_c32(a, b, c);
  return c;
}

KBestSearcher::KBestSearcher(const NLP_Hypergraph& /*graph*/,
                             const std::vector<NLP_Hypergraph::Antecedent>& best, bool unique)
    : unique(unique) {
  // Edges are matched by address, so the antecedents must point at the edges of the forest being
  // searched.
  for (const NLP_Hypergraph::Antecedent& ant : best) best_edges.insert(ant.edge);
}

KBestSearcher::Signature KBestSearcher::SignatureOf(const Derivation& d) {
  return {d.edge != nullptr ? d.edge->identity() : ~uint64_t{0},
          !d.ranks.empty() ? d.ranks[0] : kNoRank, d.ranks.size() > 1 ? d.ranks[1] : kNoRank};
}

void KBestSearcher::Push(SearchState* state, std::unique_ptr<Derivation> d) {
  state->candidates.push_back(std::move(d));
  std::push_heap(state->candidates.begin(), state->candidates.end(), HeapCmp());
}

std::unique_ptr<Derivation> KBestSearcher::Pop(SearchState* state) {
  // pop_heap only moves the top to the back of the vector; it is taken from there.
  std::pop_heap(state->candidates.begin(), state->candidates.end(), HeapCmp());
  std::unique_ptr<Derivation> top = std::move(state->candidates.back());
  state->candidates.pop_back();
  return top;
}

const Derivation* KBestSearcher::LazyKthBest(const Node* v, int k, int kmax) {
  // std::map keeps element addresses stable while recursive requests add states.
  SearchState& state = states[v];
  if (!state.initialized) {
    state.initialized = true;
    GetCandidates(v, kmax);
  }
  // Clamping k at 0 keeps a negative k from turning into a huge size_t, which would enumerate
  // every derivation.
  while (state.derivations.size() < static_cast<size_t>(std::max(k, 0))) {
    // The neighbours of the last accepted derivation are made only now, when a further one is
    // wanted. Asking an exhausted node again repeats this step, and the signature set refuses what
    // was queued before.
    if (!state.derivations.empty()) LazyNext(v, *state.derivations.back(), kmax);
    std::unique_ptr<Derivation> accepted;
    while (!state.candidates.empty()) {
      std::unique_ptr<Derivation> top = Pop(&state);
      if (!unique || state.seen_yields.insert(top->yield.AsString(" ")).second) {
        accepted = std::move(top);
        break;
      }
      // A repeated yield is dropped, but its neighbours must still be queued: derivations with new
      // yields may be reachable only through it.
      LazyNext(v, *top, kmax);
    }
    if (!accepted) break;
    state.derivations.push_back(std::move(accepted));
  }
  if (k < 1 || static_cast<size_t>(k) > state.derivations.size()) return nullptr;
  return state.derivations[k - 1].get();
}

void KBestSearcher::GetCandidates(const Node* v, int kmax) {
  SearchState& state = states[v];
  if (v->in_edges().empty()) {
    // A node without incoming edges gets one derivation with no edge and score 0; LazyNext finds
    // no neighbours for it.
    state.candidates.push_back(std::make_unique<Derivation>(nullptr, false));
    return;
  }
  for (const Edge* e : v->in_edges()) {
    auto d = std::make_unique<Derivation>(e, best_edges.count(e) != 0);
    // Starts from the edge's own score and adds the tails' scores, replacing the total_score set
    // by the constructor.
    double score = e->GetItem().score;
    std::vector<Rule::Yield> ants;
    bool complete = true;
    for (const Node* t : e->Tail()) {
      const Derivation* s = LazyKthBest(t, 1, kmax);
      if (s == nullptr) {
        complete = false;
        break;
      }
      score += s->score;
      AddFeatures(s->features, &d->features);
      ants.push_back(s->yield);
      d->subderivations.insert(d->subderivations.end(), s->subderivations.begin(),
                               s->subderivations.end());
    }
    // A tail node without any derivation leaves this hyperedge underivable.
    if (!complete) continue;
    d->score = score;
    d->yield = e->GetItem().rule.Apply(ants);
    // Moving the unique_ptr later does not move the object, so this pointer to itself stays good.
    d->subderivations.push_back(d.get());
    LX_VLOG(3) << d->features.ToString() << " => " << d->score;
    state.signatures.insert(SignatureOf(*d));
    state.candidates.push_back(std::move(d));
  }
  std::make_heap(state.candidates.begin(), state.candidates.end(), HeapCmp());
}

void KBestSearcher::LazyNext(const Node* v, const Derivation& d, int kmax) {
  const Edge* e = d.edge;
  if (e == nullptr || e->Tail().empty()) return;
  const std::vector<Node*>& tail = e->Tail();
  for (size_t i = 0; i < tail.size(); ++i) {
    std::vector<int> r = d.ranks;
    // Raises one rank at a time: {1, 1} leads to {2, 1} and {1, 2}. Both of these lead to {2, 2},
    // which the signature check below lets through once.
    ++r[i];
    const Derivation* s = LazyKthBest(tail[i], r[i], kmax);
    if (s == nullptr) continue;
    auto n = std::make_unique<Derivation>(e, r, 0.0, d.on_best_path);
    if (!states[v].signatures.insert(SignatureOf(*n)).second) continue;
    double score = s->score + e->GetItem().score;
    AddFeatures(s->features, &n->features);
    std::vector<Rule::Yield> ants(tail.size());
    ants[i] = s->yield;
    bool complete = true;
    for (size_t j = 0; j < tail.size(); ++j) {
      if (j == i) {
        // Inserted at its own place in the tail order, so the list remains in post-order.
        n->subderivations.insert(n->subderivations.end(), s->subderivations.begin(),
                                 s->subderivations.end());
        continue;
      }
      const Derivation* t = LazyKthBest(tail[j], d.ranks[j], kmax);
      if (t == nullptr) {
        complete = false;
        break;
      }
      score += t->score;
      AddFeatures(t->features, &n->features);
      ants[j] = t->yield;
      n->subderivations.insert(n->subderivations.end(), t->subderivations.begin(),
                               t->subderivations.end());
    }
    if (!complete) continue;
    n->yield = e->GetItem().rule.Apply(ants);
    n->subderivations.push_back(n.get());
    n->score = score;
    LX_VLOG(3) << n->features.ToString() << " => " << n->score;
    // Pushed last, because the heap compares scores and the score is 0 until this point.
    Push(&states[v], std::move(n));
  }
}

}  // namespace ostrel_nlp
