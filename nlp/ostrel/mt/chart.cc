/*
 * Lays the phrases of a tablet over the surface words of its sentence and keeps the result as a
 * graph, with side tables for boundaries, span limits, zones and walls. The Reset overloads store
 * a tablet and end in Build, which makes the nodes, lets ScanTablet match phrases and place edges,
 * then sizes the boundary features and computes the reordering constraints. Deserialize reads the
 * tablet before the options, since these are resolved to pointers into it, and then recomputes the
 * tables. Graph edges and filtered options borrow from pt_, so they must be dropped whenever it is
 * replaced.
 */
#include "nlp/ostrel/mt/chart.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "base/logging.h"
#include "nlp/ostrel/mt/token_views.h"

namespace ostrel_mt {
namespace {

void WriteWords(std::ostream& out, const std::vector<std::string>& words) {
  for (size_t i = 0; i < words.size(); ++i) {
    if (i > 0) out << ' ';
    out << words[i];
  }
}

std::string Text(const std::vector<int>& values) {
  std::ostringstream out;
  for (const int v : values) out << v << ' ';
  return out.str();
}

// The rift group of a word: the first label's integer. False for a word without an
// annotation, or one whose annotation has no label with an integer.
bool Group(const nlp::TokenAnnotation* annotation, int* group) {
  // The null test guards labels_size(), which in turn guards labels(0). On false *group is left as
  // it was.
  if (annotation == nullptr || annotation->labels_size() == 0 ||
      !annotation->labels(0).has_int_value()) {
    return false;
  }
  *group = annotation->labels(0).int_value();
  return true;
}

TrgPhrase BoundaryCandidate(const std::string& token) {
  TrgPhrase trg;
  trg.tokens = {token};
  trg.src_tokens = {token};
  trg.alignment_s2t = 1;
  trg.alignment_t2s = 1;
  return trg;
}

}  // namespace

std::ostream& operator<<(std::ostream& out, const ChartEdge& edge) {
  out << "SRC: ";
  if (edge.src_phrase != nullptr) WriteWords(out, edge.src_phrase->tokens);
  out << " TRG: ";
  if (edge.trg_phrase != nullptr) WriteWords(out, edge.trg_phrase->tokens);
  return out << " SPAN: " << edge.start << ' ' << edge.end;
}

// The final span is a placeholder at the top of the int range, with start one below end so that
// nothing overflows; Build sets the real one.
Chart::Chart(const ChartSpec& spec)
    : spec_(spec),
      start_src_({kStartToken}),
      end_src_({kEndToken}),
      start_trg_(BoundaryCandidate(kStartToken)),
      end_trg_(BoundaryCandidate(kEndToken)) {
  InitRiftTokens();
  initial_.src_phrase = &start_src_;
  initial_.trg_phrase = &start_trg_;
  initial_.start = -1;
  initial_.end = 0;
  final_.src_phrase = &end_src_;
  final_.trg_phrase = &end_trg_;
  final_.start = std::numeric_limits<int>::max() - 1;
  final_.end = std::numeric_limits<int>::max();
}

// Runs again when Deserialize replaces spec_, hence the clear: ids left from the old spec would
// trip the duplicate check. The words of both lists land in one set.
void Chart::InitRiftTokens() {
  rift_tokens_.clear();
  for (const ChartSpec_Config& entry : spec_.config()) {
    const uint32_t id = static_cast<uint32_t>(ostrel_nlp::Config(entry.config()).id());
    const auto res = rift_tokens_.emplace(id, std::set<std::string>());
    LX_CHECK(res.second) << "duplicate key: " << id;
    res.first->second.insert(entry.zone_token().begin(), entry.zone_token().end());
    res.first->second.insert(entry.extra_zone_token().begin(), entry.extra_zone_token().end());
  }
}

void Chart::SerializeNode(const ChartNode& node, ostrel_base::NodePB* pb) const {
  SerializePayload(node, pb->MutableExtension(chart_node));
}

void Chart::SerializeEdge(const ChartEdge& edge, ostrel_base::EdgePB* pb) const {
  ChartEdgePB* edge_pb = pb->MutableExtension(chart_edge);
  if (edge.src_phrase != nullptr) edge.src_phrase->Serialize(edge_pb->mutable_src_phrase());
  if (edge.trg_phrase != nullptr) edge.trg_phrase->Serialize(edge_pb->mutable_trg_phrase());
  edge_pb->mutable_span()->set_start(edge.start);
  edge_pb->mutable_span()->set_end(edge.end);
  // Widening a float to double is exact, so the cast back in DeserializeEdge gives the same score.
  edge_pb->set_score(static_cast<double>(edge.score));
  SerializePayload(edge, edge_pb);
}

void Chart::DeserializeNode(const ostrel_base::NodePB& pb, ChartNode* node) {
  DeserializePayload(pb.GetExtension(chart_node), node);
}

// Reads the two phrases into locals, then looks for equal ones that outlive the call: first in
// pt_, then among the chart's boundary phrases. The index is left alone; Deserialize sets it for
// graph edges.
void Chart::DeserializeEdge(const ostrel_base::EdgePB& pb, ChartEdge* edge) {
  const ChartEdgePB& edge_pb = pb.GetExtension(chart_edge);
  SrcPhrase src;
  src.Deserialize(edge_pb.src_phrase());
  TrgPhrase trg;
  trg.Deserialize(edge_pb.trg_phrase());
  edge->src_phrase = nullptr;
  edge->trg_phrase = nullptr;
  bool src_known = false;
  if (pt_ != nullptr) {
    const auto kv = pt_->find(src);
    if (kv != pt_->end()) {
      src_known = true;
      const auto p = kv->second.find(trg);
      if (p != kv->second.end()) {
        edge->src_phrase = &kv->first;
        edge->trg_phrase = &p->first;
      }
    }
  }
  if (edge->src_phrase == nullptr) {
    if (src == start_src_ && trg == start_trg_) {
      edge->src_phrase = &start_src_;
      edge->trg_phrase = &start_trg_;
    } else if (src == end_src_ && trg == end_trg_) {
      edge->src_phrase = &end_src_;
      edge->trg_phrase = &end_trg_;
    }
  }
  edge->start = edge_pb.span().start();
  edge->end = edge_pb.span().end();
  if (edge->src_phrase == nullptr) {
    // A copy that borrows the locals for the message alone; *edge must not point at them, as they
    // die with this call.
    ChartEdge shown = *edge;
    shown.src_phrase = &src;
    shown.trg_phrase = &trg;
    LX_CHECK(edge->src_phrase != nullptr)
        << (src_known ? "p != kv->second.end()" : "kv != pt_->end()")
        << ": an option of the message is not in the chart's tablet (" << shown << ")";
  }
  edge->score = static_cast<float>(edge_pb.score());
  DeserializePayload(edge_pb, edge);
}

void Chart::Reset(const PhraseTablet& tablet) {
  // The old tablet goes away while old edges and filtered options still point into it, so Build
  // has to drop them before it does anything else.
  pt_ = std::make_unique<PhraseTablet>(tablet);
  Build();
}

void Chart::Reset(PhraseTablet&& tablet) {
  pt_ = std::make_unique<PhraseTablet>(std::move(tablet));
  Build();
}

void Chart::Reset(std::unique_ptr<PhraseTablet> tablet) {
  LX_CHECK(tablet != nullptr);
  pt_ = std::move(tablet);
  Build();
}

// The move leaves pt_ null, so a second call returns null. Spec, rift words and boundary phrases
// stay, and the chart can be Reset again.
std::unique_ptr<PhraseTablet> Chart::ReleaseTablet() {
  Clear();
  filtered_.clear();
  backbone_.clear();
  span_limit_.clear();
  rift_.clear();
  wall_.clear();
  max_phrase_length_ = 0;
  return std::move(pt_);
}

// The order matters: ScanTablet needs the nodes to attach edges to, and ReorderingConstraints
// checks backbone_ against the word count. An empty sentence still gets one node, and its final
// span is 0 to 1.
void Chart::Build() {
  Clear();
  filtered_.clear();
  const std::vector<std::string> surface = GetSurfaceTokens(pt_->preproc(), true);
  const int n = static_cast<int>(surface.size());
  std::vector<Node*> nodes;
  nodes.reserve(n + 1);
  for (int k = 0; k <= n; ++k) nodes.push_back(NewNode(ChartNode()));
  ScanTablet(surface, &nodes);
  backbone_.assign(nodes.begin(), nodes.end());
  SetBoundaryFeatures();
  final_.start = n;
  final_.end = n + 1;
  LX_VLOG(1) << Print(true);
  ReorderingConstraints(surface);
}

// Build passes the nodes and gets edges; Deserialize passes null, because its edges came with the
// message. The first pass finds the longest phrase, which bounds the search from each start.
void Chart::ScanTablet(const std::vector<std::string>& surface, const std::vector<Node*>* nodes) {
  filtered_.clear();
  max_phrase_length_ = 0;
  size_t all_candidates = 0;
  for (const auto& [src, candidates] : *pt_) {
    max_phrase_length_ = std::max(max_phrase_length_, static_cast<int>(src.tokens.size()));
    all_candidates += candidates.size();
  }
  const int n = static_cast<int>(surface.size());
  span_limit_.assign(n, 0);
  // The options are gathered before they become edges, so that every node's lists are
  // sized once: grown edge by edge, they would be copied several times a sentence. Most
  // candidates are placed once.
  std::vector<ChartEdge> placed;
  if (nodes != nullptr) placed.reserve(all_candidates);
  // One phrase grows from every start in turn, so its vector keeps its room.
  SrcPhrase phrase;
  for (int j = 0; j < n; ++j) {
    phrase.tokens.clear();
    for (int length = 1; length <= max_phrase_length_ && j + length <= n; ++length) {
      phrase.tokens.push_back(surface[j + length - 1]);
      // The phrases that extend this one follow it in the tablet's order: when the first
      // phrase from here on does not start with it, no longer one does either.
      const auto kv = pt_->lower_bound(phrase);
      // The size test also keeps std::equal from reading past the end of a shorter phrase.
      if (kv == pt_->end() || kv->first.tokens.size() < phrase.tokens.size() ||
          !std::equal(phrase.tokens.begin(), phrase.tokens.end(), kv->first.tokens.begin())) {
        break;
      }
      // The phrase found is longer, so this prefix is no entry itself but a longer one may match.
      // With a b c in the tablet and a b not, length 2 passes here and length 3 hits.
      if (kv->first.tokens.size() != phrase.tokens.size()) continue;
      for (const auto& [trg, score] : kv->second) {
        ChartEdge edge;
        edge.src_phrase = &kv->first;
        edge.trg_phrase = &trg;
        edge.score = score;
        edge.start = j;
        edge.end = j + length;
        if (IsFiltered(trg.filter_reason)) {
          filtered_.push_back(std::make_unique<ChartEdge>(edge));
        } else {
          // Lengths rise within one start, so plain assignment leaves the longest usable one.
          span_limit_[j] = length;
          if (nodes != nullptr) placed.push_back(edge);
        }
      }
    }
  }
  if (nodes == nullptr) return;
  std::vector<size_t> in(static_cast<size_t>(n) + 1, 0);
  std::vector<size_t> out(static_cast<size_t>(n) + 1, 0);
  for (const ChartEdge& edge : placed) {
    ++out[static_cast<size_t>(edge.start)];
    ++in[static_cast<size_t>(edge.end)];
  }
  for (int k = 0; k <= n; ++k) ReserveEdges((*nodes)[k], in[k], out[k]);
  for (const ChartEdge& edge : placed) {
    Edge* made = NewEdge((*nodes)[edge.start], (*nodes)[edge.end], edge);
    // The identity exists once the graph has made the edge, so the index is set on the edge's
    // payload and not in placed.
    made->mutable_payload()->index = static_cast<int32_t>(made->identity());
  }
}

void Chart::SetBoundaryFeatures() {
  const size_t values = pt_->NumFeatureValues();
  start_trg_.ffs.dense().assign(values, 0.0);
  end_trg_.ffs.dense().assign(values, 0.0);
}

// Zones come first, from the rift words; group values may then split them further and set the
// walls. If the first word has no group, later groups are ignored and the walls keep their
// default.
void Chart::ReorderingConstraints(std::span<const std::string> surface) {
  const int n = static_cast<int>(surface.size());
  std::vector<bool> marked(n, false);
  const auto words = rift_tokens_.find(static_cast<uint32_t>(pt_->config().id()));
  if (words != rift_tokens_.end()) {
    for (int i = 0; i < n; ++i) marked[i] = words->second.count(surface[i]) > 0;
  }
  LX_CHECK(backbone_.size() == surface.size() + 1);

  rift_.assign(n + 2, 0);
  for (int i = 0; i < n; ++i) {
    // A marked word gets a zone of its own, because the zone number steps both into it and out of
    // it. For a , b with the comma marked, rift_ becomes 0 1 2 3 4.
    rift_[i + 1] = rift_[i] + ((i == 0 || marked[i - 1] || marked[i]) ? 1 : 0);
  }
  rift_[n + 1] = rift_[n] + 1;

  // The default n + 2 is larger than the number of words after any position.
  wall_.assign(n + 2, n + 2);
  const std::vector<const nlp::TokenAnnotation*> annotations =
      GetTokenAnnotations(pt_->preproc(), nlp::TokenAnnotation::RIFT_GROUPS, true, true);
  LX_CHECK(wall_.size() == annotations.size() + 2);
  std::vector<int> group(n, 0);
  if (n > 0 && Group(annotations[0], &group[0])) {
    // A word without a group value (the words after the last annotated token, which the
    // pre-processing chain may leave bare) stays in the group of the word before it.
    for (int i = 1; i < n; ++i) {
      if (!Group(annotations[i], &group[i])) group[i] = group[i - 1];
    }
    // A rise of the group value between two words of one zone starts a new zone; every
    // later zone moves up.
    std::vector<int> split = rift_;
    int c = 0;
    for (int i = 0; i < n; ++i) {
      // A rise across an existing zone border adds nothing, since the border already parts the
      // words. rift_ must stay unchanged while split is filled. Groups 1 1 2 turn 0 1 1 1 2 into 0
      // 1 1 2 3.
      if (i > 0 && group[i - 1] < group[i] && rift_[i] == rift_[i + 1]) ++c;
      split[i + 1] += c;
    }
    split[n + 1] += c;
    rift_ = std::move(split);
    // The wall of word k (entry k + 1): the words after it before the next rise.
    wall_[n + 1] = 0;
    int e = 0;
    for (int i = n; i >= 1; --i) {
      // Going backwards, e counts the words passed since the last rise. i == n is tested first, as
      // group[n] does not exist. Groups 1 1 2 give wall_ 2 1 0 0 0.
      if (i == n || group[i - 1] < group[i]) e = 0;
      wall_[i] = e++;
    }
    wall_[0] = e;
  }
  LX_VLOG(1) << "rifts: " << Text(rift_);
  LX_VLOG(1) << "walls: " << Text(wall_);
}

void Chart::Serialize(ChartPB* pb) const {
  pb->Clear();
  *pb->mutable_spec() = spec_;
  if (pt_ != nullptr) pt_->Serialize(pb->mutable_pt());
  SerializeEdge(initial_, pb->mutable_initial());
  SerializeEdge(final_, pb->mutable_final());
  Graph::Serialize(pb->mutable_chart());
}

void Chart::Deserialize(const ChartPB& pb) {
  Clear();
  filtered_.clear();
  spec_ = pb.spec();
  InitRiftTokens();
  pt_ = pb.has_pt() ? std::make_unique<PhraseTablet>(PhraseTablet::Deserialize(pb.pt()))
                    : nullptr;
  // A fresh ChartEdge puts the index back to -1, which DeserializeEdge does not touch.
  initial_ = ChartEdge();
  DeserializeEdge(pb.initial(), &initial_);
  final_ = ChartEdge();
  DeserializeEdge(pb.final(), &final_);
  Graph::Deserialize<ChartNode, ChartEdge>(pb.chart());
  for (Edge* edge : edges_) edge->mutable_payload()->index = static_cast<int32_t>(edge->identity());
  TopoSort(&backbone_);

  // Cleared ahead of the early return, so that a chart read without a tablet keeps no tables of
  // the old sentence.
  span_limit_.clear();
  rift_.clear();
  wall_.clear();
  max_phrase_length_ = 0;
  if (pt_ == nullptr) return;
  const std::vector<std::string> surface = GetSurfaceTokens(pt_->preproc(), true);
  ScanTablet(surface, nullptr);
  // The decoder searches the graph that was read, so its span limits come from the edges.
  std::fill(span_limit_.begin(), span_limit_.end(), 0);
  for (const Edge* edge : edges_) {
    const ChartEdge& option = edge->payload();
    // The range test guards the index; max is taken because the edges' order is not relied on
    // here.
    if (0 <= option.start && option.start < static_cast<int>(span_limit_.size())) {
      span_limit_[option.start] = std::max(span_limit_[option.start], option.end - option.start);
    }
  }
  SetBoundaryFeatures();
  ReorderingConstraints(surface);
}

}  // namespace ostrel_mt
