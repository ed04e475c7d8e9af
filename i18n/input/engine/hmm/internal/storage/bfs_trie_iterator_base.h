// The breadth-first lattice search behind every trie's GetBFSIterator: for each lattice
// vertex it keeps the best partial matches ("statuses") that end there, extends them edge
// by edge through the trie, and lists the keys reachable at a vertex.
//
// Generic in the trie's search state T; a trie supplies the hooks that walk a label and
// list the entries of a state. A status id is (index in its vertex's list) << 16 | vertex,
// so vertices stay below kMaxVertexIndex and at most kMaxStatusesPerVertex statuses live
// at a vertex. Not thread-safe; the trie must not be edited while an iterator reads it.
#ifndef LEXORA_I18N_INPUT_ENGINE_HMM_INTERNAL_STORAGE_BFS_TRIE_ITERATOR_BASE_H_
#define LEXORA_I18N_INPUT_ENGINE_HMM_INTERNAL_STORAGE_BFS_TRIE_ITERATOR_BASE_H_

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/logging.h"
#include "i18n/input/engine/hmm/internal/storage/trie_interface.h"
#include "i18n/input/engine/hmm/lib/lattice/edge_stub.h"
#include "i18n/input/engine/hmm/lib/lattice/lattice.h"
#include "i18n/input/engine/hmm/lib/lattice/top_n_vector.h"

namespace z18a_vuvir::engine::hmm {

// A small ordered set of trie states: what one wildcard label can reach. Nearly always a
// single state, which is kept in place: the search copies a status several times at every
// step, and a copy allocates only for a label that reached more than one state.
template <typename T>
class TrieSearchStatusHolder {
 public:
  // The first state goes in place and later ones into the vector, so index i > 0 lives at rest_[i
  // - 1]. Duplicates are not filtered out.
  void Add(const T& value) {
    if (size_ == 0) {
      first_ = value;
    } else {
      rest_.push_back(value);
    }
    ++size_;
  }
  // first_ keeps its old value, which the next Add overwrites because the size is 0 again.
  void CleanUp() {
    size_ = 0;
    rest_.clear();
  }
  bool empty() const { return size_ == 0; }
  size_t size() const { return size_; }
  // `i` must be below size(); nothing checks it.
  const T& operator[](size_t i) const { return i == 0 ? first_ : rest_[i - 1]; }

 private:
  T first_{};
  size_t size_ = 0;
  std::vector<T> rest_;  // the states after the first
};

// Feed edges with Add, then call PrepareEntries on a vertex and step with Next until Done. Add
// extends only the statuses that `from` holds at that moment and never revisits an edge, so the
// edges ending at a vertex must be added before those leaving it. The derived trie walks labels
// and lists entries; this class keeps the paths, their weights and the cursor.
template <typename T>
class BFSTrieIteratorBase : public TrieInterface::BFSIterator {
 public:
  static constexpr size_t kMaxStatusesPerVertex = 1000;

  // Names an edge by its end vertex and its position in that vertex's edge list. Position -1 means
  // no edge, and LabelOf then gives an empty label.
  struct EdgeInfoStub {
    int32_t vertex = 0;
    int32_t edge_index = -1;
  };

  // One partial match. prev_vertex and prev_index lead to the status it extends, and prev_vertex
  // -1 marks the first edge of a path. edge_index is a position in the edge list of the vertex
  // where the status lives, not the caller's edge id. last_edge is the edge taken last;
  // last_string_edge is set only if that edge's label was walked through the trie.
  struct BFSStatus {
    T node{};
    float weight = 0.0f;
    uint32_t tag = 0;
    int16_t start_vertex = 0;
    int16_t prev_vertex = -1;
    int16_t prev_index = -1;
    int16_t edge_index = 0;
    uint16_t query_length = 0;
    uint16_t input_units = 0;
    uint8_t edge_count = 0;
    uint8_t extensible = 0;
    uint8_t property_bits = 0;
    EdgeInfoStub last_string_edge;
    EdgeInfoStub last_edge;
  };

  // Puts the greater weight first, so a higher weight is the better path.
  struct CompareBFSStatus {
    bool operator()(const BFSStatus& a, const BFSStatus& b) const { return a.weight > b.weight; }
  };
  using StatusList = TopNVector<BFSStatus, CompareBFSStatus, true>;

  // Holds its own copy of the label, so queries can be rebuilt after the caller's input is gone.
  // edge_id is the caller's number, reported back in paths.
  struct LatticeEdgeInfo {
    std::string label;
    int16_t edge_id = 0;
  };

  explicit BFSTrieIteratorBase(const BFSIteratorOptions& options)
      : options_(options), arbiter_(options.path_arbiter) {}

  // Feeds one lattice edge; true when it extended or started at least one path. Edges
  // must go forward and end below kMaxVertexIndex.
  bool Add(const BFSIteratorInput& input) override {
    const int64_t from = input.from;
    const int64_t to = input.to;
    if (from >= to || to >= lib::lattice::kMaxVertexIndex) {
      LX_LOG(WARNING) << "BFS edge from vertex " << from << " to vertex " << to
                      << " refused";
      return false;
    }
    const size_t t = static_cast<size_t>(to);
    const size_t f = static_cast<size_t>(from);
    if (statuses_.size() <= t) GrowTo(t + 1);
    if (statuses_[t] == nullptr) statuses_[t] = NewStatusList();
    std::vector<LatticeEdgeInfo>& edges = edges_[t];
    // The position is narrowed to int16_t below, so the list length is bounded first.
    if (edges.size() >= static_cast<size_t>(lib::lattice::kMaxVertexIndex)) {
      LX_LOG(WARNING) << "BFS vertex " << to << " takes no more edges";
      return false;
    }
    const auto e = static_cast<int16_t>(edges.size());
    // The edge is stored before any path is known to use it, because statuses refer to it by
    // position. It is taken off again at the end if nothing was pushed.
    edges.push_back(LatticeEdgeInfo{std::string(input.label), static_cast<int16_t>(input.edge_id)});
    const std::string_view label = edges.back().label;
    StatusList& out = *statuses_[t];
    const auto t16 = static_cast<int16_t>(to);
    bool pushed = false;

    const bool labelled = !label.empty();
    // A separator at `from` stops paths from running through it, but does not stop new ones from
    // starting there. can_continue holds back only labelled edges; an empty label passes without
    // it.
    if (!separators_[f] && !(labelled && !input.can_continue) && statuses_[f] != nullptr) {
      const StatusList& in = *statuses_[f];  // another list than `out`: f < t
      for (size_t i = 0; i < in.size(); ++i) {
        const BFSStatus& s = in[i];
        // A path that is not extensible may still take an unlabelled edge.
        if (labelled && s.extensible == 0) continue;
        // The pruner judges the whole path, from its start vertex to `to`, with the new edge's
        // weight included.
        if (pruner_ != nullptr && pruner_->CanPrune(s.start_vertex, t16, s.weight + input.weight)) {
          continue;
        }
        uint32_t tag = 0;
        if (arbiter_ != nullptr) {
          // A refusal concerns this path only; the other statuses at `from` are still tried.
          // Without an arbiter the tag stays 0.
          if (!arbiter_->ShouldAppendInput(s.tag, input)) continue;
          tag = arbiter_->GetNewTag(s.tag, input);
        }
        // Holds what the three kinds of step below have in common. A labelled edge can yield two
        // statuses from one path: one that walks the trie and one that treats the label as a
        // repeat.
        BFSStatus next = s;
        next.tag = tag;
        next.weight = s.weight + input.weight;
        next.prev_vertex = static_cast<int16_t>(from);
        next.prev_index = static_cast<int16_t>(i);
        next.edge_index = e;
        next.input_units = static_cast<uint16_t>(s.input_units + input.input_units);
        next.edge_count = static_cast<uint8_t>(s.edge_count + 1);
        next.last_edge = EdgeInfoStub{static_cast<int32_t>(to), e};
        if (labelled) {
          T node{};
          if (Push(label, s.node, static_cast<int>(from), static_cast<int>(i), &node)) {
            BFSStatus step = next;
            step.node = node;
            step.query_length = static_cast<uint16_t>(s.query_length + label.size());
            step.extensible = input.extensible;
            step.property_bits = s.property_bits | input.property_bits;
            step.last_string_edge = step.last_edge;
            PushStatus(&out, step, t16);
            pushed = true;
          }
        }
        // An unlabelled edge moves the path to a later vertex while its trie state, query length,
        // extensibility and property bits stay as they were.
        if (options_.allow_epsilon && !labelled) {
          BFSStatus step = next;
          step.last_string_edge = EdgeInfoStub{};
          out.push(step);
          pushed = true;
        }
        // A label equal to that of the last edge can be absorbed without moving in the trie. After
        // "a", a second "a" gives a status still at "a", besides one at "aa" if the trie has it.
        // An unlabelled edge in between prevents this, since last_edge then has an empty label.
        if (options_.allow_duplicate && labelled && LabelOf(s.last_edge) == label) {
          BFSStatus step = next;
          step.property_bits = s.property_bits | input.property_bits;
          step.last_string_edge = EdgeInfoStub{};
          out.push(step);
          pushed = true;
        }
      }
    }

    // With restrict_word_start, an edge that can continue a path starts one only at vertex 0. An
    // unlabelled edge starts one only at vertex 0 and with allow_epsilon. The pruner sees the
    // edge's weight alone, and the arbiter sees tag 0, the tag of a path with no edges yet.
    const bool may_start =
        input.can_start &&
        !(options_.restrict_word_start && from != 0 && input.can_continue) &&
        !(!labelled && (from != 0 || !options_.allow_epsilon)) &&
        !(pruner_ != nullptr && pruner_->CanPrune(static_cast<int>(from), t16, input.weight)) &&
        !(arbiter_ != nullptr && !arbiter_->ShouldAppendInput(0, input));
    if (may_start) {
      const uint32_t tag = arbiter_ != nullptr ? arbiter_->GetNewTag(0, input) : 0;
      T node{};
      if (PushFromRoot(label, &node)) {
        // The previous vertex and index keep their default of -1, which ends the backward walks.
        BFSStatus s;
        s.node = node;
        s.weight = input.weight;
        s.tag = tag;
        s.start_vertex = static_cast<int16_t>(from);
        s.edge_index = e;
        s.query_length = static_cast<uint16_t>(label.size());
        s.input_units = static_cast<uint16_t>(input.input_units);
        s.edge_count = 1;
        s.extensible = input.extensible;
        s.property_bits = input.property_bits;
        s.last_string_edge = s.last_edge = EdgeInfoStub{static_cast<int32_t>(to), e};
        PushStatus(&out, s, t16);
        pushed = true;
      }
    }
    // No status refers to the edge, so its position is free for the next one.
    if (!pushed) edges.pop_back();
    return pushed;
  }

  // Affects only edges added afterwards; paths that already cross the vertex stay. The mark lasts
  // until ResetFrom drops the vertex, and a vertex out of range is ignored.
  void SetSeparator(int vertex) override {
    if (vertex < 0 || vertex >= lib::lattice::kMaxVertexIndex) return;
    const auto v = static_cast<size_t>(vertex);
    if (separators_.size() <= v) GrowTo(v + 1);
    separators_[v] = true;
  }

  // Forgets `vertex` itself and everything after it: ResetFrom(3) keeps vertices 0 to 2, and edges
  // ending at 3 must be added again. Paths only lead back to lower vertices, so the remaining
  // statuses stay intact. A negative vertex forgets everything.
  void ResetFrom(int vertex) override {
    const size_t v = static_cast<size_t>(std::max(vertex, 0));
    if (statuses_.size() > v) {
      // The forgotten vertices' status lists and edge lists are kept, emptied, for the
      // vertices to come: an engine resets to vertex 0 at every new input, and each list
      // would otherwise be allocated again.
      for (size_t k = v; k < statuses_.size(); ++k) {
        if (statuses_[k] != nullptr) {
          statuses_[k]->clear();
          spare_statuses_.push_back(std::move(statuses_[k]));
        }
        edges_[k].clear();
        spare_edges_.push_back(std::move(edges_[k]));
      }
      statuses_.resize(v);
      edges_.resize(v);
      separators_.resize(v);
    }
    // The cursor would otherwise point into a list that is gone; iteration now counts as done.
    if (cursor_vertex_ >= 0 && static_cast<size_t>(cursor_vertex_) >= v) cursor_vertex_ = -1;
  }

  // Leaves the iterator done when the vertex has no statuses or none of them has an entry.
  void PrepareEntries(int vertex) override {
    cursor_vertex_ = -1;
    if (vertex < 0 || static_cast<size_t>(vertex) >= statuses_.size() ||
        statuses_[vertex] == nullptr) {
      return;
    }
    cursor_vertex_ = vertex;
    // AdvanceStatus increments before it looks, so -1 makes it begin with status 0.
    cursor_index_ = -1;
    AdvanceStatus();
  }

  // Goes through all entries of one status before moving on, so entries come in status order, not
  // in a merged order. A key reached by two statuses can appear twice.
  void Next() override {
    if (Done()) return;
    NextEntry();
    if (EntryDone()) AdvanceStatus();
  }

  bool Done() const override { return cursor_vertex_ < 0; }

  // Walks from the status back to the start of its path, so the last edge comes first. Each
  // element pairs the edge's end vertex with the caller's edge id. On an unknown id the path is
  // left empty.
  bool GetReversedLatticeEdgePath(uint32_t status_id,
                                  std::vector<lib::lattice::EdgeStub>* path) const override {
    path->clear();
    const BFSStatus* s = FindStatus(status_id);
    if (s == nullptr) return false;
    int vertex = static_cast<int>(status_id & 0xffff);
    for (;;) {
      path->push_back(lib::lattice::EdgeStub{
          vertex, static_cast<uint32_t>(static_cast<int32_t>(edges_[vertex][s->edge_index].edge_id))});
      if (s->prev_vertex < 0) return true;
      vertex = s->prev_vertex;
      s = StatusAt(s->prev_vertex, s->prev_index);
      if (s == nullptr) return false;
    }
  }

  bool GetPathRange(uint32_t status_id, lib::lattice::Range* range) const override {
    const BFSStatus* s = FindStatus(status_id);
    if (s == nullptr) return false;
    *range = lib::lattice::Range{s->start_vertex, static_cast<int32_t>(status_id & 0xffff)};
    return true;
  }

  bool GetPathWeight(uint32_t status_id, float* weight) const override {
    const BFSStatus* s = FindStatus(status_id);
    if (s == nullptr) return false;
    *weight = s->weight;
    return true;
  }

  // Status 2 at vertex 5 gives (2 << 16) | 5 = 131077. The id is a position, not a lasting handle:
  // after a reset the same number may name another status.
  bool GetStatusId(uint32_t* status_id) const override {
    if (Done()) return false;
    *status_id = (static_cast<uint32_t>(cursor_index_) << 16) | static_cast<uint32_t>(cursor_vertex_);
    return true;
  }

  // This and the getters below ask the hooks only while the cursor stands on an entry, so a trie's
  // hooks need not handle the finished state.
  bool GetNodeId(uint32_t* node_id) const override { return !Done() && GetEntryNodeId(node_id); }
  bool GetValue(MemoryChunk* value) const override { return !Done() && GetEntryValue(value); }
  bool GetValueIndex(size_t* index) const override {
    return !Done() && GetEntryValueIndex(index);
  }
  bool GetKey(std::string* key) const override { return !Done() && GetEntryKey(key); }
  bool IsKeyExactMatch() const override { return !Done() && IsEntryKeyExactMatch(); }
  void SetPruner(BFSPrunerInterface* pruner) override { pruner_ = pruner; }

  // The bits of the path's edges joined by OR; unlabelled edges that extend a path add none. An
  // unknown id also gives 0.
  uint32_t GetBitwiseProperty(uint32_t status_id) const override {
    const BFSStatus* s = FindStatus(status_id);
    return s == nullptr ? 0 : s->property_bits;
  }
  uint32_t GetInputEdgeCount(uint32_t status_id) const override {
    const BFSStatus* s = FindStatus(status_id);
    return s == nullptr ? 0 : s->edge_count;
  }

  // The visible statuses at a vertex; null when it has none.
  const StatusList* statuses_at(int vertex) const {
    if (vertex < 0 || static_cast<size_t>(vertex) >= statuses_.size()) return nullptr;
    return statuses_[vertex].get();
  }
  // Counts only edges that started or extended a path, as Add removes the others.
  size_t edge_count_at(int vertex) const {
    if (vertex < 0 || static_cast<size_t>(vertex) >= edges_.size()) return 0;
    return edges_[vertex].size();
  }

 protected:
  // The hooks. Push walks `label` from `state`; PushFromRoot from the trie's root;
  // PrepareEntry positions on the first entry of a status (false when it has none).
  virtual bool Push(std::string_view label, const T& state, int from_vertex, int status_index,
                    T* new_state) = 0;
  // The label can be empty: an unlabelled edge that starts a path at vertex 0 comes here as well.
  // Returning false means that no path starts.
  virtual bool PushFromRoot(std::string_view label, T* new_state) = 0;
  // `vertex` and `status_index` are the arguments GetQuery takes, so a hook can recover the bytes
  // that led to the state.
  virtual bool PrepareEntry(const T& state, bool expand_prefix, int vertex, int status_index) = 0;
  virtual void NextEntry() = 0;
  virtual bool EntryDone() const = 0;
  virtual bool GetEntryNodeId(uint32_t* node_id) const = 0;
  virtual bool GetEntryValue(MemoryChunk* value) const = 0;
  virtual bool GetEntryValueIndex(size_t* index) const = 0;
  virtual bool GetEntryKey(std::string* key) const = 0;
  virtual bool IsEntryKeyExactMatch() const = 0;

  const BFSIteratorOptions& options() const { return options_; }

  // The bytes pushed along a status's path, the latest label last.
  bool GetQuery(int vertex, int status_index, std::string* query) const {
    query->clear();
    std::vector<std::string_view> labels;
    for (const BFSStatus* s = StatusAt(vertex, status_index); s != nullptr;
         s = StatusAt(s->prev_vertex, s->prev_index)) {
      // Unlabelled and repeated edges left last_string_edge blank and add nothing: "zh", an
      // unlabelled edge and "o" give "zho".
      if (s->last_string_edge.edge_index >= 0) labels.push_back(LabelOf(s->last_string_edge));
      if (s->prev_vertex < 0) break;
    }
    // The walk collected the latest label first, so the labels are joined in reverse.
    for (auto it = labels.rbegin(); it != labels.rend(); ++it) query->append(*it);
    return true;
  }

 private:
  // Room for vertices 0 .. size - 1, taking kept edge lists first.
  void GrowTo(size_t size) {
    // The three per-vertex arrays grow together and stay equally long. Status lists remain null
    // until Add brings an edge to the vertex.
    const size_t old = edges_.size();
    statuses_.resize(size);
    edges_.resize(size);
    separators_.resize(size, false);
    for (size_t k = old; k < size && !spare_edges_.empty(); ++k) {
      edges_[k].swap(spare_edges_.back());
      spare_edges_.pop_back();
    }
  }
  // Kept lists were cleared in ResetFrom, so both branches return an empty list with the same
  // limit.
  std::unique_ptr<StatusList> NewStatusList() {
    if (spare_statuses_.empty()) return std::make_unique<StatusList>(kMaxStatusesPerVertex);
    std::unique_ptr<StatusList> list = std::move(spare_statuses_.back());
    spare_statuses_.pop_back();
    return list;
  }

  void PushStatus(StatusList* out, const BFSStatus& s, int16_t to) {
    out->push(s);
    LX_VLOG(2) << "end_status_vector[" << to << "]'s size = " << out->size();
  }

  // The view points into the stored edge and holds only until that vertex's edge list changes.
  std::string_view LabelOf(const EdgeInfoStub& stub) const {
    if (stub.vertex < 0 || static_cast<size_t>(stub.vertex) >= edges_.size() ||
        stub.edge_index < 0 || static_cast<size_t>(stub.edge_index) >= edges_[stub.vertex].size()) {
      return {};
    }
    return edges_[stub.vertex][stub.edge_index].label;
  }

  // Gives null for a vertex or index out of range, including the -1 of a path's first status. The
  // pointer must not be kept across a change to that list.
  const BFSStatus* StatusAt(int vertex, int index) const {
    const StatusList* list = statuses_at(vertex);
    if (list == nullptr || index < 0 || static_cast<size_t>(index) >= list->size()) return nullptr;
    return &(*list)[index];
  }

  // Reverses GetStatusId: 131077 splits into vertex 5 in the low 16 bits and index 2 above them.
  const BFSStatus* FindStatus(uint32_t status_id) const {
    return StatusAt(static_cast<int>(status_id & 0xffff), static_cast<int>(status_id >> 16));
  }

  // Moves to the next status that has at least one entry, skipping those without, and marks the
  // iteration done when the list is used up.
  void AdvanceStatus() {
    const StatusList& list = *statuses_[cursor_vertex_];
    for (++cursor_index_; static_cast<size_t>(cursor_index_) < list.size(); ++cursor_index_) {
      const BFSStatus& s = list[cursor_index_];
      // Prefix expansion needs the prefix lookup type, enough input units on the path and the
      // arbiter's consent if there is one. It is decided for each status, so one vertex can mix
      // expanded and exact entries.
      const bool expand = options_.lookup_type == PREFIX_MATCH &&
                          s.input_units >= options_.min_prefix_input_units &&
                          (arbiter_ == nullptr ||
                           arbiter_->ShouldTriggerPrefixMatch(cursor_vertex_, s.tag));
      if (PrepareEntry(s.node, expand, cursor_vertex_, cursor_index_) && !EntryDone()) return;
    }
    cursor_vertex_ = -1;
  }

  BFSIteratorOptions options_;
  // Neither the arbiter nor the pruner is owned; both must outlive their use here. A null pointer
  // turns the check off.
  BFSPathArbiterInterface* arbiter_;
  BFSPrunerInterface* pruner_ = nullptr;
  // Indexed by end vertex, as are the two arrays below; a status's edge_index refers to edges_ at
  // the same vertex.
  std::vector<std::unique_ptr<StatusList>> statuses_;
  std::vector<std::vector<LatticeEdgeInfo>> edges_;
  std::vector<bool> separators_;
  std::vector<std::unique_ptr<StatusList>> spare_statuses_;  // empty, for new vertices
  std::vector<std::vector<LatticeEdgeInfo>> spare_edges_;    // likewise
  // -1 means done, and Done tests nothing else.
  int cursor_vertex_ = -1;
  int cursor_index_ = -1;
};

}  // namespace z18a_vuvir::engine::hmm

#endif  // LEXORA_I18N_INPUT_ENGINE_HMM_INTERNAL_STORAGE_BFS_TRIE_ITERATOR_BASE_H_
