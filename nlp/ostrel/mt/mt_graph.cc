/*
 * Turns the hypothesis lists that a decode leaves behind into a lattice, and moves such lattices
 * into and out of messages. Decoder::Traceback first registers a fingerprint for each feature
 * value's name, then walks back from the completed hypotheses, adding a node per point and an edge
 * per kept hypothesis. The same fingerprints key the edges' feature values and ff_map_, so a
 * lattice read back can still be rescored by name. For messages, NLP_Graph handles the common part
 * and the code here adds names, coverage, phrases and spans as extensions.
 */
#include "nlp/ostrel/mt/mt_graph.h"

#include <algorithm>
#include <cstring>
#include <deque>
#include <list>
#include <memory>
#include <utility>

#include "base/logging.h"
#include "nlp/ostrel/mt/chart.h"
#include "nlp/ostrel/mt/decoder.h"

namespace ostrel_mt {
namespace {

// A feature X with three values yields "X", "X/1" and "X/2"; the first value keeps the bare name.
std::string ValueName(const std::string& ff_name, int i) {
  return i == 0 ? ff_name : ff_name + "/" + std::to_string(i);
}

std::string JoinWords(const std::vector<std::string>& words) {
  std::string out;
  for (const std::string& w : words) {
    if (!out.empty()) out += ' ';
    out += w;
  }
  return out;
}

}  // namespace

// Full four-byte blocks go to the two lanes in turn, the first to h1, and the one to three bytes
// left over go to h2. "TEST_COST" puts "TEST" in h1, then "_COS" and the final "T" in h2. Changing
// any step changes the keys, so messages written earlier would no longer match weights
// fingerprinted anew.
uint64_t FeatureNameFingerprint(std::string_view name) {
  constexpr uint32_t m = 0x5BD1E995u;
  uint32_t h1 = static_cast<uint32_t>(name.size());
  uint32_t h2 = 0;
  const unsigned char* p = reinterpret_cast<const unsigned char*>(name.data());
  size_t len = name.size();
  bool first = true;
  while (len >= 4) {
    // Assembled byte by byte, so the result depends neither on the host's byte order nor on the
    // alignment of the name.
    uint32_t k = static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
                 static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
    k *= m;
    k ^= k >> 24;
    k *= m;
    if (first) {
      h1 = (h1 * m) ^ k;
    } else {
      h2 = (h2 * m) ^ k;
    }
    first = !first;
    p += 4;
    len -= 4;
  }
  if (len > 0) {
    if (len == 3) h2 ^= static_cast<uint32_t>(p[2]) << 16;
    if (len >= 2) h2 ^= static_cast<uint32_t>(p[1]) << 8;
    h2 ^= p[0];
    h2 *= m;
  }
  h1 = (h1 ^ (h2 >> 18)) * m;
  h2 = (h2 ^ (h1 >> 22)) * m;
  h1 = (h1 ^ (h2 >> 17)) * m;
  return static_cast<uint64_t>(h1) << 32 | h2;
}

void Decoder::Traceback(MT_Graph* g) const {
  g->Clear();
  g->ff_map_.clear();
  // Runs parallel to the flattened feature values: entry k names values[k] below. It grows even
  // when ff_map_ already holds the name, which keeps the positions aligned.
  std::vector<uint64_t> fingerprints;
  for (const FFPair& ff : ffs_) {
    const std::string name = ff.ptr->GetFFName();
    for (int i = 0; i < ff.value_size; ++i) {
      const std::string value_name = ValueName(name, i);
      fingerprints.push_back(FeatureNameFingerprint(value_name));
      g->ff_map_.emplace(fingerprints.back(), value_name);
    }
  }
  // With no completed hypotheses the graph has its feature names but no nodes or edges.
  if (completed_ == nullptr || completed_->empty()) return;
  // At least one hypothesis per point is kept, even for a setting of zero or less, so no list is
  // emptied by the trim.
  const size_t max_hyps = static_cast<size_t>(std::max(1, config_->max_lattice_hyps()));
  std::map<const BackPtr*, MT_Graph::Node*> nodes;
  nodes[completed_.get()] = g->NewNode(MT_Node());
  std::deque<BackPtr*> queue{completed_.get()};
  while (!queue.empty()) {
    BackPtr* p = queue.front();
    queue.pop_front();
    // This trims the decoder's own list, not a copy, so later tracebacks see the shortened one. It
    // has to happen before the edges are made, or dropped hypotheses would still pull their
    // predecessors into the graph.
    if (p->hyps.size() > max_hyps) {
      // Best first, so that a later single-best traceback still starts from the best.
      p->hyps.sort([](const std::shared_ptr<TransHyp>& a, const std::shared_ptr<TransHyp>& b) {
        return a->score > b->score;
      });
      p->hyps.resize(max_hyps);
    }
    MT_Graph::Node* head = nodes.at(p);
    for (const std::shared_ptr<TransHyp>& h : p->hyps) {
      BackPtr* q = h->prev.get();
      // The null predecessor is a key like the others, so all hypotheses without one share a
      // single source node. A point is queued only when first met, which gives it one node and
      // expands it once.
      auto [it, fresh] = nodes.emplace(q, nullptr);
      if (fresh) {
        MT_Node node;
        if (q != nullptr) node.coverage = q->coverage.ToBits();
        it->second = g->NewNode(node);
        if (q != nullptr) queue.push_back(q);
      }
      MT_Edge e;
      const float* values = h->GetValues();
      int k = 0;
      // k runs on over all features while i restarts in each: value sizes 2 and 1 give k = 0, 1, 2
      // with i = 0, 1, 0. Weights 0.75 and 1.0 with values -2 and -0.5 give an edge score of -2.
      for (const FFPair& ff : ffs_) {
        for (int i = 0; i < ff.value_size; ++i, ++k) {
          e.ff_values.PushBackSparse({fingerprints[k], static_cast<double>(values[k])});
          e.score += static_cast<double>(ff.weights[i] * values[k]);
        }
      }
      e.total_score = h->score;
      const ChartEdge* c = h->chart_edge;
      e.src_phrase = *c->src_phrase;
      e.trg_phrase = *c->trg_phrase;
      e.trg_phrase.ffs.ClearSparse();
      e.span = {c->start, c->end};
      e.label = JoinWords(c->trg_phrase->tokens);
      e.chart_edge = c;
      // The walk runs backward, but the edge points forward, from the predecessor to the point it
      // extends.
      g->NewEdge(it->second, head, e);
    }
  }
}

void MT_Graph::Serialize(ostrel_base::GraphPB* pb) const {
  NLP_Graph::Serialize(pb);
  MT_GraphPB* out = pb->MutableExtension(mt_graph);
  for (const auto& [fp, name] : ff_map_) {
    MT_GraphPB::Item* item = out->add_item();
    item->set_fp(fp);
    item->set_name(name);
  }
}

void MT_Graph::Deserialize(const ostrel_base::GraphPB& pb) {
  // The template arguments fix the payload types that the casts in DeserializeNode and
  // DeserializeEdge rely on.
  Graph::Deserialize<MT_Node, MT_Edge>(pb);
  ff_map_.clear();
  for (const MT_GraphPB::Item& item : pb.GetExtension(mt_graph).item()) {
    // The checked condition is also what fills the map, so it must be evaluated in every build.
    LX_CHECK(ff_map_.emplace(item.fp(), item.name()).second)
        << "ff_map_.emplace(item.fp(), item.name()).second";
  }
}

void MT_Graph::SerializeNode(const ostrel_nlp::NLP_Node& node, ostrel_base::NodePB* pb) const {
  NLP_Graph::SerializeNode(node, pb);
  MT_NodePB* out =
      pb->MutableExtension(ostrel_nlp::nlp_node)->MutableExtension(mt_node);
  for (const bool bit : static_cast<const MT_Node&>(node).coverage) out->add_coverage(bit);
}

void MT_Graph::SerializeEdge(const ostrel_nlp::NLP_Edge& edge, ostrel_base::EdgePB* pb) const {
  NLP_Graph::SerializeEdge(edge, pb);
  const MT_Edge& e = static_cast<const MT_Edge&>(edge);
  MT_EdgePB* out = pb->MutableExtension(ostrel_nlp::nlp_edge)->MutableExtension(mt_edge);
  e.src_phrase.Serialize(out->mutable_src_phrase());
  e.trg_phrase.Serialize(out->mutable_trg_phrase());
  out->mutable_span()->set_start(e.span.start);
  out->mutable_span()->set_end(e.span.end);
}

void MT_Graph::DeserializeNode(const ostrel_base::NodePB& pb, ostrel_nlp::NLP_Node* node) {
  NLP_Graph::DeserializeNode(pb, node);
  const MT_NodePB& in = pb.GetExtension(ostrel_nlp::nlp_node).GetExtension(mt_node);
  // An absent extension reads as its default, which leaves the coverage empty, as for the source
  // and the sink.
  static_cast<MT_Node*>(node)->coverage.assign(in.coverage().begin(), in.coverage().end());
}

void MT_Graph::DeserializeEdge(const ostrel_base::EdgePB& pb, ostrel_nlp::NLP_Edge* edge) {
  NLP_Graph::DeserializeEdge(pb, edge);
  MT_Edge* e = static_cast<MT_Edge*>(edge);
  const MT_EdgePB& in = pb.GetExtension(ostrel_nlp::nlp_edge).GetExtension(mt_edge);
  e->src_phrase.Deserialize(in.src_phrase());
  e->trg_phrase.Deserialize(in.trg_phrase());
  e->span = {in.span().start(), in.span().end()};
  e->chart_edge = nullptr;
}

}  // namespace ostrel_mt
