// Depth-first enumeration of the lattice paths that end at a vertex, right to left. An
// arbiter decides which edges a path may take and when the path matches; a delegate
// receives every match and may stop the enumeration. A path is a list of edge stubs from
// the end vertex backwards: the first stub is an in-edge of the end vertex, each next one
// an in-edge of the previous edge's start vertex.
#ifndef LEXORA_I18N_INPUT_ENGINE_HMM_INTERNAL_DECODER_LATTICE_PATH_MATCHER_H_
#define LEXORA_I18N_INPUT_ENGINE_HMM_INTERNAL_DECODER_LATTICE_PATH_MATCHER_H_

#include <cstddef>
#include <cstdint>
#include <type_traits>
#include <utility>
#include <vector>

#include "i18n/input/engine/hmm/lib/lattice/edge_stub.h"
#include "i18n/input/engine/hmm/lib/lattice/range.h"

namespace z18a_vuvir::engine::hmm {

using lib::lattice::EdgeStub;

template <typename EdgeT, typename ResultT>
class LatticeTraverseArbiter {
 public:
  virtual ~LatticeTraverseArbiter() = default;
  // Whether the pushed edges make a match; `result` receives what the match yields.
  virtual bool Match(ResultT* result) = 0;
  // Whether the edge may extend the path leftwards; an accepted edge is remembered.
  virtual bool Push(const EdgeT& edge) = 0;
  // Forgets the last accepted edge.
  virtual void Pop() = 0;
  virtual void Reset() = 0;
};

template <typename LatticeT>
using LatticeEdgeOf =
    std::remove_cvref_t<decltype((*std::declval<const LatticeT&>().in_edges(0))[0])>;

// `ArbiterT` may name a final arbiter class, so that the matcher's calls to it need no
// virtual dispatch.
template <typename LatticeT, typename ResultT,
          typename ArbiterT = LatticeTraverseArbiter<LatticeEdgeOf<LatticeT>, ResultT>>
class LatticePathMatcher {
 public:
  using Edge = LatticeEdgeOf<LatticeT>;
  using Arbiter = ArbiterT;

  class Delegate {
   public:
    virtual ~Delegate() = default;
    virtual void OnEnumerateStart() {}
    virtual void OnEnumerateEnd() {}
    // True to go on enumerating.
    virtual bool OnPathMatched(const ResultT& result, const std::vector<EdgeStub>& path) = 0;
  };

  // None is owned; all must outlive the matcher.
  LatticePathMatcher(const LatticeT* lattice, Delegate* delegate, Arbiter* arbiter)
      : lattice_(lattice), delegate_(delegate), arbiter_(arbiter) {}

  void Enumerate(int end_vertex) {
    if (end_vertex < 0 || end_vertex >= lattice_->vertex_count()) return;
    delegate_->OnEnumerateStart();
    path_.clear();
    arbiter_->Reset();
    if (PushOneEdgeForEndVertex(end_vertex, 0)) {
      ResultT result{};
      while (!path_.empty()) {
        if (arbiter_->Match(&result) && !delegate_->OnPathMatched(result, path_)) break;
        if (!MoveToChild()) MoveToSibling();
      }
    }
    delegate_->OnEnumerateEnd();
  }

 private:
  // Offers the in-edges of `vertex` from index `first` on; true when one was taken.
  bool PushOneEdgeForEndVertex(int vertex, size_t first) {
    const auto* in_edges = lattice_->in_edges(static_cast<int16_t>(vertex));
    if (in_edges == nullptr) return false;
    const size_t count = in_edges->size();
    for (size_t i = first; i < count; ++i) {
      if (arbiter_->Push((*in_edges)[i])) {
        path_.push_back(EdgeStub{vertex, static_cast<uint32_t>(i)});
        return true;
      }
    }
    return false;
  }

  const Edge& EdgeOf(const EdgeStub& stub) const {
    return (*lattice_->in_edges(static_cast<int16_t>(stub.vertex)))[stub.edge_index];
  }

  bool MoveToChild() {
    if (path_.empty()) return false;
    return PushOneEdgeForEndVertex(EdgeOf(path_.back()).start, 0);
  }

  void MoveToSibling() {
    while (!path_.empty()) {
      const EdgeStub last = path_.back();
      path_.pop_back();
      arbiter_->Pop();
      if (PushOneEdgeForEndVertex(last.vertex, last.edge_index + 1)) return;
    }
  }

  std::vector<EdgeStub> path_;
  const LatticeT* lattice_;
  Delegate* delegate_;
  Arbiter* arbiter_;
};

// Accepts the paths that cover a range exactly: edges inside the range that chain from
// its end back to its start.
template <typename EdgeT>
class PathRangeArbiter : public LatticeTraverseArbiter<EdgeT, bool> {
 public:
  explicit PathRangeArbiter(const lib::lattice::Range& range) : range_(range) {}

  bool Match(bool* /*result*/) override {
    return !pushed_.empty() && pushed_.back().start == range_.begin &&
           pushed_.front().end == range_.end;
  }
  bool Push(const EdgeT& edge) override {
    if (edge.start < range_.begin) return false;
    if (pushed_.empty() ? edge.end != range_.end : edge.end != pushed_.back().start) {
      return false;
    }
    pushed_.push_back(Ends{edge.start, edge.end});
    return true;
  }
  void Pop() override {
    if (!pushed_.empty()) pushed_.pop_back();
  }
  void Reset() override { pushed_.clear(); }

 private:
  struct Ends {
    int32_t start;
    int32_t end;
  };

  lib::lattice::Range range_;
  std::vector<Ends> pushed_;
};

// Keeps the first matched path and stops the enumeration there.
template <typename LatticeT>
class FirstMatchedPathSaver : public LatticePathMatcher<LatticeT, bool>::Delegate {
 public:
  bool OnPathMatched(const bool& /*result*/, const std::vector<EdgeStub>& path) override {
    path_ = path;
    return false;
  }
  const std::vector<EdgeStub>& path() const { return path_; }

 private:
  std::vector<EdgeStub> path_;
};

}  // namespace z18a_vuvir::engine::hmm

#endif  // LEXORA_I18N_INPUT_ENGINE_HMM_INTERNAL_DECODER_LATTICE_PATH_MATCHER_H_
