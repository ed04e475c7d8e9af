// The input engine's incremental n-best Viterbi search over a lattice whose edges are
// states (decoding states, token states, expanded key values): per vertex a bounded table
// of search nodes, each extension scored by a delegate (the language model's bridge),
// nodes leading to the same joint n-gram state grouped so that each group keeps its n
// best, pruning by beam width and by distance from the best score, and the n best paths
// ending at a vertex. Input is added vertex by vertex; ResetFrom forgets a suffix.
//
// One pass over vertices a to b: ResetFrom(a); AddState for every state ending at e, for
// e from a to b in increasing order; FinishAddState(b); then GetBestPaths or
// HasBestPathEndAt for any vertex up to b.
//
// A node points at the node it extends, in the table of an earlier vertex. A table is
// closed (sorted, and takes no further node) before any node extends it, and tables are
// only emptied from a vertex on, so those pointers stay valid.
//
// Thread safety: none; a decoder and its delegate are driven by one thread.
#ifndef LEXORA_I18N_INPUT_ENGINE_LIB_VITERBI_VITERBI_DECODER_H_
#define LEXORA_I18N_INPUT_ENGINE_LIB_VITERBI_VITERBI_DECODER_H_

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "base/logging.h"
#include "i18n/input/engine/hmm/lib/lattice/top_n_vector.h"

namespace z18a_vuvir::engine::lib::viterbi {

struct ViterbiDecoderOptions {
  int32_t nbest_size = 0;  // 0: no search at all
  float transition_score = 0;
  float dynamic_prune_threshold = 0;  // > 0: prune nodes this far below a table's best
  bool keep_nbest_when_pruning = false;
};

template <typename State>
struct Node {
  const State* state = nullptr;  // null for the sentence-start node
  const Node* prev = nullptr;
  float score = 0;
  uint64_t history = 0;  // history mode only
  uint64_t context = 0;  // the delegate's
};

template <typename State>
struct NodeScoreCompare {
  bool operator()(const Node<State>& a, const Node<State>& b) const { return a.score > b.score; }
};

// Orders nodes so that those sharing a joint state are adjacent, best first within a
// group: by the last `context_length` states of their chains (by address), or by history.
template <typename State, bool kUseHistory>
struct NodeJointStateCompare {
  bool operator()(const Node<State>& a, const Node<State>& b) const {
    if constexpr (kUseHistory) {
      if (a.history != b.history) return a.history < b.history;
    } else {
      const Node<State>* x = &a;
      const Node<State>* y = &b;
      for (int step = 0; step < context_length; ++step) {
        const State* sx = x == nullptr ? nullptr : x->state;
        const State* sy = y == nullptr ? nullptr : y->state;
        if (sx != sy) return std::less<const State*>()(sx, sy);
        if (sx == nullptr) break;
        x = x->prev;
        y = y->prev;
      }
    }
    return a.score > b.score;
  }
  int context_length = 0;
};

template <typename State>
class NodeTable {
 public:
  using NodeType = Node<State>;
  using Nodes = TopNVector<NodeType, NodeScoreCompare<State>, true>;

  NodeTable() : nbest_group_(0), top_nodes_(0) {}

  void Initialize(int group_size, int top_size) {
    nbest_group_ = Nodes(static_cast<size_t>(std::max(group_size, 0)));
    top_nodes_ = Nodes(static_cast<size_t>(std::max(top_size, 0)));
    sorted_ = false;
  }
  void reset() {
    nbest_group_.clear();
    top_nodes_.clear();
    sorted_ = false;
  }
  void FlushNBestGroup() {
    for (const NodeType& node : nbest_group_) top_nodes_.push(node);
    nbest_group_.clear();
  }
  // The lowest finite float when empty, so that floors derived from it limit nothing.
  float GetLargestNodeScore() {
    FlushNBestGroup();
    float largest = std::numeric_limits<float>::lowest();
    for (const NodeType& node : top_nodes_) largest = std::max(largest, node.score);
    return largest;
  }
  void DynamicPrune(float threshold, int min_count) {
    while (top_nodes_.size() > static_cast<size_t>(std::max(min_count, 0)) &&
           top_nodes_.back().score < threshold) {
      top_nodes_.pop();
    }
  }
  template <typename Compare>
  void SortByJointStateIfNotEmpty(const Compare& compare) {
    FlushNBestGroup();
    if (top_nodes_.empty()) return;
    top_nodes_.sort(compare);
    sorted_ = true;
  }

  std::string DebugString() const {
    char line[96];
    std::snprintf(line, sizeof(line), "Is sorted by joint states: %d\nTopn nodes size: %u",
                  sorted_ ? 1 : 0, static_cast<unsigned>(top_nodes_.size()));
    std::string out = line;
    for (const NodeType& node : top_nodes_) out += "\n   " + NodeDebugString(node);
    std::snprintf(line, sizeof(line), "\nNBest group size: %u",
                  static_cast<unsigned>(nbest_group_.size()));
    out += line;
    for (const NodeType& node : nbest_group_) out += "\n   " + NodeDebugString(node);
    return out;
  }
  static std::string NodeDebugString(const NodeType& node) {
    char line[128];
    std::snprintf(line, sizeof(line), "%p:\t%p, %f, %p>", static_cast<const void*>(&node),
                  static_cast<const void*>(node.state), node.score,
                  static_cast<const void*>(node.prev));
    return line;
  }

  bool sorted() const { return sorted_; }
  Nodes& nbest_group() { return nbest_group_; }
  Nodes& top_nodes() { return top_nodes_; }
  const Nodes& top_nodes() const { return top_nodes_; }

 private:
  bool sorted_ = false;
  Nodes nbest_group_;
  Nodes top_nodes_;
};

// What the search passes to the delegate: the candidate node (its state is the one being
// added, its prev the node it extends) and the extended node's history.
template <typename State>
struct NGram {
  // The last `order` states of the candidate's chain, newest last; unfilled front
  // entries are null. Returns the number filled.
  int GetNStates(std::vector<const State*>* out) const {
    out->assign(static_cast<size_t>(std::max(order, 0)), nullptr);
    int filled = 0;
    for (const Node<State>* n = node; n != nullptr && n->state != nullptr && filled < order;
         n = n->prev) {
      (*out)[static_cast<size_t>(order - 1 - filled)] = n->state;
      ++filled;
    }
    return filled;
  }
  int GetNNodes(int n, std::vector<const Node<State>*>* out) const {
    out->assign(static_cast<size_t>(std::max(n, 0)), nullptr);
    int filled = 0;
    for (const Node<State>* x = node; x != nullptr && x->state != nullptr && filled < n;
         x = x->prev) {
      (*out)[static_cast<size_t>(n - 1 - filled)] = x;
      ++filled;
    }
    return filled;
  }

  int order = 0;
  const Node<State>* node = nullptr;
  uint64_t history = 0;
};

template <typename State>
struct Path {
  float score = 0;
  int32_t source = 0;  // 0 the main decoder, 1 a secondary one
  std::vector<const State*> states;  // oldest first
};

template <typename State>
class ViterbiDecoderDelegate {
 public:
  virtual ~ViterbiDecoderDelegate() = default;
  // The score of appending the n-gram's last state; may write the new history (when asked)
  // and update the context.
  virtual float GetHmmScore(const NGram<State>& ngram, uint64_t* new_history,
                            uint64_t* context) = 0;
  virtual int GetBeamWidth(int vertex) = 0;
  // False forbids the extension.
  virtual bool PrecheckNGram(const NGram<State>& ngram) = 0;
  virtual uint64_t SentenceStartHistory() = 0;
  virtual bool IsHistorySupported() = 0;
  virtual int GetNgramOrder() = 0;
  // Final states end paths: they are kept apart and never extended.
  virtual bool IsFinalState(const State* state) = 0;
  virtual void ResetFrom(int /*vertex*/) {}
  virtual void PrepareContext(const State* /*state*/, uint64_t* /*context*/) {}
  virtual uint64_t GetDefaultContext() { return 0; }
};

template <typename State>
class ViterbiDecoderImpl {
 public:
  using NodeType = Node<State>;
  using Table = NodeTable<State>;

  ViterbiDecoderImpl(const ViterbiDecoderOptions& options, ViterbiDecoderDelegate<State>* delegate)
      : nbest_size_(options.nbest_size),
        transition_score_(options.transition_score),
        dynamic_prune_threshold_(options.dynamic_prune_threshold),
        min_nodes_after_prune_(options.keep_nbest_when_pruning ? options.nbest_size : 0),
        delegate_(delegate) {
    node_tables_.reserve(kTableStep);
    final_node_tables_.reserve(kTableStep);
    node_tables_.push_back(std::make_unique<Table>());
    node_tables_[0]->Initialize(1, 1);
    final_node_tables_.push_back(std::make_unique<Table>());
    PushSentenceStart();
    RefreshData();
  }

  void RefreshData() {
    ngram_order_ = delegate_->GetNgramOrder();
    state_compare_.context_length = ngram_order_ - 1;
    history_compare_.context_length = ngram_order_ - 1;
    SetUseHistory(delegate_->IsHistorySupported());
  }

  void ResetFrom(int vertex) {
    const int last = std::min<int>(last_vertex_, static_cast<int>(node_tables_.size()) - 1);
    for (int i = std::max(vertex, 1); i <= last; ++i) {
      node_tables_[static_cast<size_t>(i)]->reset();
      final_node_tables_[static_cast<size_t>(i)]->reset();
    }
    delegate_->ResetFrom(vertex);
    last_vertex_ = std::min(last_vertex_, std::max(vertex - 1, 0));
  }

  void AddState(int start, int end, const State* state) {
    if (start >= end || start < 0) {
      LX_LOG(ERROR) << "Invalid vertex range: " << start << ", " << end;
      return;
    }
    EnsureTables(end);
    Table& start_table = *node_tables_[static_cast<size_t>(start)];
    if (!start_table.sorted()) {
      if (dynamic_prune_threshold_ > 0) {
        start_table.DynamicPrune(start_table.GetLargestNodeScore() - dynamic_prune_threshold_,
                                 min_nodes_after_prune_);
      }
      start_table.SortByJointStateIfNotEmpty(state_compare_);
    }
    if (start_table.top_nodes().empty()) return;
    if (use_history_) {
      InternalAddStateUsingHistory(start_table, end, state);
    } else {
      InternalAddState(start_table, end, state);
    }
  }

  void FinishAddState(int vertex) {
    const int last = std::min(last_vertex_, vertex);
    for (int i = 1; i <= last; ++i) {
      Table& table = *node_tables_[static_cast<size_t>(i)];
      float floor = std::numeric_limits<float>::lowest();
      if (!table.sorted()) {
        if (dynamic_prune_threshold_ > 0) {
          floor = table.GetLargestNodeScore() - dynamic_prune_threshold_;
          table.DynamicPrune(floor, min_nodes_after_prune_);
        }
        Sort(&table);
      }
      Table& final_table = *final_node_tables_[static_cast<size_t>(i)];
      if (!final_table.sorted()) {
        if (dynamic_prune_threshold_ > 0) {
          final_table.DynamicPrune(
              std::max(final_table.GetLargestNodeScore() - dynamic_prune_threshold_, floor),
              min_nodes_after_prune_);
        }
        Sort(&final_table);
      }
    }
  }

  void AppendBestPaths(int vertex, std::vector<Path<State>>* out) const {
    if (vertex <= 0 || vertex > last_vertex_) return;
    const Table& table = *node_tables_[static_cast<size_t>(vertex)];
    const Table& final_table = *final_node_tables_[static_cast<size_t>(vertex)];
    const size_t nbest = static_cast<size_t>(nbest_size_);
    size_t k = 0;
    if (table.sorted()) k += std::min(nbest, table.top_nodes().size());
    if (final_table.sorted()) k += final_table.top_nodes().size();
    k = std::min(k, nbest);
    if (k == 0) return;
    TopNVector<const NodeType*, PointerScoreCompare, false> best(k);
    for (const Table* t : {&table, &final_table}) {
      if (!t->sorted()) continue;
      for (const NodeType& node : t->top_nodes()) best.push(&node);
    }
    best.sort(PointerScoreCompare());
    for (const NodeType* node : best) {
      Path<State>& path = out->emplace_back();
      path.score = node->score;
      for (const NodeType* n = node; n != nullptr && n->state != nullptr; n = n->prev) {
        path.states.push_back(n->state);
      }
      std::reverse(path.states.begin(), path.states.end());
    }
  }

  bool HasBestPathEndAt(int vertex) const {
    if (vertex <= 0 || vertex > last_vertex_) return false;
    const size_t v = static_cast<size_t>(vertex);
    return !node_tables_[v]->top_nodes().empty() || !node_tables_[v]->nbest_group().empty() ||
           !final_node_tables_[v]->top_nodes().empty() ||
           !final_node_tables_[v]->nbest_group().empty();
  }

  int last_vertex() const { return last_vertex_; }
  const Table* node_table(int vertex) const {
    return vertex >= 0 && static_cast<size_t>(vertex) < node_tables_.size()
               ? node_tables_[static_cast<size_t>(vertex)].get()
               : nullptr;
  }

 private:
  static constexpr size_t kTableStep = 127;

  struct PointerScoreCompare {
    bool operator()(const NodeType* a, const NodeType* b) const { return a->score > b->score; }
  };

  NodeType SentenceStart() const {
    NodeType node;
    node.history = use_history_ ? delegate_->SentenceStartHistory() : 0;
    node.context = delegate_->GetDefaultContext();
    return node;
  }
  void PushSentenceStart() {
    Table& table = *node_tables_[0];
    table.FlushNBestGroup();
    table.nbest_group().push(SentenceStart());
    table.SortByJointStateIfNotEmpty(state_compare_);
  }
  void SetUseHistory(bool use_history) {
    if (use_history == use_history_) return;
    use_history_ = use_history;
    node_tables_[0]->reset();
    PushSentenceStart();
  }

  void EnsureTables(int end) {
    const size_t needed = static_cast<size_t>(end) + 1;
    if (needed <= node_tables_.size()) return;
    if (needed > node_tables_.capacity()) {
      node_tables_.reserve(needed + kTableStep);
      final_node_tables_.reserve(needed + kTableStep);
    }
    for (size_t i = node_tables_.size(); i < needed; ++i) {
      node_tables_.push_back(std::make_unique<Table>());
      node_tables_.back()->Initialize(nbest_size_, delegate_->GetBeamWidth(static_cast<int>(i)));
      final_node_tables_.push_back(std::make_unique<Table>());
      final_node_tables_.back()->Initialize(nbest_size_, nbest_size_);
    }
  }

  void Sort(Table* table) {
    if (use_history_) {
      table->SortByJointStateIfNotEmpty(history_compare_);
    } else {
      table->SortByJointStateIfNotEmpty(state_compare_);
    }
  }

  Table& TargetTable(int end, const State* state) {
    return delegate_->IsFinalState(state) ? *final_node_tables_[static_cast<size_t>(end)]
                                          : *node_tables_[static_cast<size_t>(end)];
  }

  // Whether the chains ending at a and b differ within their last `steps` states.
  static bool ChainsDiffer(const NodeType* a, const NodeType* b, int steps) {
    for (int step = 0; step < steps; ++step) {
      const State* sa = a == nullptr ? nullptr : a->state;
      const State* sb = b == nullptr ? nullptr : b->state;
      if (sa != sb) return true;
      if (sa == nullptr) return false;
      a = a->prev;
      b = b->prev;
    }
    return false;
  }

  void InternalAddState(Table& start_table, int end, const State* state) {
    Table& target = TargetTable(end, state);
    if (target.sorted()) return;
    const auto& nodes = start_table.top_nodes();
    const int n = ngram_order_;
    NodeType candidate;
    candidate.state = state;
    candidate.prev = &nodes[0];
    candidate.score = nodes[0].score;
    delegate_->PrepareContext(state, &candidate.context);
    const uint64_t prepared_context = candidate.context;
    NGram<State> ngram;
    ngram.order = n;
    ngram.node = &candidate;
    float hmm_score = 0;
    bool prechecked = delegate_->PrecheckNGram(ngram);
    if (prechecked) {
      hmm_score = delegate_->GetHmmScore(ngram, nullptr, &candidate.context);
      candidate.score = nodes[0].score + hmm_score + transition_score_;
      target.FlushNBestGroup();
      target.nbest_group().push(candidate);
    }
    for (size_t i = 1; i < nodes.size(); ++i) {
      const NodeType& node = nodes[i];
      const NodeType& previous = nodes[i - 1];
      candidate.prev = &node;
      candidate.context = prepared_context;
      const bool new_group = n > 2 && ChainsDiffer(&node, &previous, n - 2);
      if (!new_group && nbest_size_ != 1 && !ChainsDiffer(&node, &previous, n - 1)) {
        // The same n-gram context: the same score.
        if (prechecked) {
          candidate.score = hmm_score + node.score + transition_score_;
          target.nbest_group().push(candidate);
        }
        continue;
      }
      // A new joint state closes the group of the previous one.
      if (new_group) target.FlushNBestGroup();
      prechecked = delegate_->PrecheckNGram(ngram);
      if (!prechecked) continue;
      hmm_score = delegate_->GetHmmScore(ngram, nullptr, &candidate.context);
      candidate.score = hmm_score + node.score + transition_score_;
      target.nbest_group().push(candidate);
    }
    last_vertex_ = std::max(last_vertex_, end);
  }

  void InternalAddStateUsingHistory(Table& start_table, int end, const State* state) {
    Table& target = TargetTable(end, state);
    if (target.sorted()) return;
    const auto& nodes = start_table.top_nodes();
    NodeType candidate;
    candidate.state = state;
    candidate.prev = &nodes[0];
    candidate.score = nodes[0].score;
    delegate_->PrepareContext(state, &candidate.context);
    const uint64_t prepared_context = candidate.context;
    NGram<State> ngram;
    ngram.order = ngram_order_;
    ngram.node = &candidate;
    ngram.history = nodes[0].history;
    float hmm_score = 0;
    uint64_t last_pushed_history = 0;
    const auto score_and_push = [&](const NodeType& node, bool first) {
      uint64_t new_history = 0;
      hmm_score = delegate_->GetHmmScore(ngram, &new_history, &candidate.context);
      candidate.history = new_history;
      candidate.score = hmm_score + node.score + transition_score_;
      if (first || new_history != last_pushed_history) target.FlushNBestGroup();
      target.nbest_group().push(candidate);
      last_pushed_history = new_history;
    };
    bool prechecked = delegate_->PrecheckNGram(ngram);
    if (prechecked) score_and_push(nodes[0], true);
    for (size_t i = 1; i < nodes.size(); ++i) {
      const NodeType& node = nodes[i];
      candidate.prev = &node;
      candidate.context = prepared_context;
      ngram.history = node.history;
      if (nbest_size_ != 1 && node.history == nodes[i - 1].history) {
        if (prechecked) {
          candidate.score = hmm_score + node.score + transition_score_;
          target.nbest_group().push(candidate);
        }
        continue;
      }
      prechecked = delegate_->PrecheckNGram(ngram);
      if (prechecked) score_and_push(node, false);
    }
    last_vertex_ = std::max(last_vertex_, end);
  }

  int32_t ngram_order_ = 0;
  int32_t nbest_size_;
  float transition_score_;
  float dynamic_prune_threshold_;
  int32_t min_nodes_after_prune_;
  bool use_history_ = false;
  ViterbiDecoderDelegate<State>* delegate_;  // not owned
  std::vector<std::unique_ptr<Table>> node_tables_;
  std::vector<std::unique_ptr<Table>> final_node_tables_;
  int32_t last_vertex_ = 0;
  NodeJointStateCompare<State, false> state_compare_;
  NodeJointStateCompare<State, true> history_compare_;
};

template <typename State>
class ViterbiDecoder {
 public:
  virtual ~ViterbiDecoder() = default;

  // Replaces the search by a new one, or by none when the n-best size is 0 (or less). The
  // delegate is not owned and must outlive the search.
  virtual void Initialize(const ViterbiDecoderOptions& options,
                          ViterbiDecoderDelegate<State>* delegate) {
    impl_.reset();
    if (options.nbest_size > 0) impl_ = std::make_unique<ViterbiDecoderImpl<State>>(options, delegate);
  }
  // Re-reads the n-gram order and history support after the language model changed.
  virtual void RefreshData() {
    if (impl_) impl_->RefreshData();
  }
  virtual void ResetFrom(int vertex) {
    if (impl_) impl_->ResetFrom(vertex);
  }
  virtual void AddState(int start_vertex, int end_vertex, const State* state) {
    if (impl_) impl_->AddState(start_vertex, end_vertex, state);
  }
  virtual void FinishAddState(int vertex) {
    if (impl_) impl_->FinishAddState(vertex);
  }
  // Clears the paths, then appends the n best that end at the vertex, best first.
  virtual void GetBestPaths(int vertex, std::vector<Path<State>>* paths) const {
    paths->clear();
    AppendBestPaths(vertex, paths);
  }
  virtual void AppendBestPaths(int vertex, std::vector<Path<State>>* paths) const {
    if (impl_) impl_->AppendBestPaths(vertex, paths);
  }
  virtual bool HasBestPathEndAt(int vertex) const {
    return impl_ != nullptr && impl_->HasBestPathEndAt(vertex);
  }

  const ViterbiDecoderImpl<State>* impl() const { return impl_.get(); }

 private:
  std::unique_ptr<ViterbiDecoderImpl<State>> impl_;
};

}  // namespace z18a_vuvir::engine::lib::viterbi

#endif  // LEXORA_I18N_INPUT_ENGINE_LIB_VITERBI_VITERBI_DECODER_H_
