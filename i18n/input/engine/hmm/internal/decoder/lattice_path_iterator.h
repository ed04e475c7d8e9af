// A walk over one stored path of a lattice, from its last edge to its first: the path is
// a run of in-edge indexes, the first one an in-edge of the end vertex, each next one an
// in-edge of the previous edge's start vertex. A decoder that stores such paths under
// its own edges hands out these walks as a LatticePathIteratorFactory.
#ifndef LEXORA_I18N_INPUT_ENGINE_HMM_INTERNAL_DECODER_LATTICE_PATH_ITERATOR_H_
#define LEXORA_I18N_INPUT_ENGINE_HMM_INTERNAL_DECODER_LATTICE_PATH_ITERATOR_H_

#include <cstdint>
#include <type_traits>
#include <utility>

namespace z18a_vuvir::engine::hmm {

template <typename LatticeT, typename IndexT = uint16_t>
class LatticePathIterator {
 public:
  using Edge = std::remove_cvref_t<decltype((*std::declval<const LatticeT&>().in_edges(0))[0])>;

  LatticePathIterator(int16_t vertex, const IndexT* begin, const IndexT* end,
                      const LatticeT* lattice)
      : vertex_(vertex), cursor_(begin), end_(end), lattice_(lattice) {}

  bool Done() const { return cursor_ == end_; }
  // The edge under the cursor; null when the stored index names no in-edge of the vertex.
  const Edge* edge() const {
    if (Done()) return nullptr;
    const auto* in_edges = lattice_->in_edges(vertex_);
    if (in_edges == nullptr || *cursor_ >= in_edges->size()) return nullptr;
    return &(*in_edges)[*cursor_];
  }
  // Moves to the previous edge of the path.
  void Next() {
    const Edge* current = edge();
    vertex_ = current != nullptr ? current->start : int16_t{-1};
    ++cursor_;
  }

 private:
  int16_t vertex_;
  const IndexT* cursor_;
  const IndexT* end_;
  const LatticeT* lattice_;
};

// Hands out the walk over the lower lattice's edges under an edge.
template <typename EdgeT, typename LowerLattice>
class LatticePathIteratorFactory {
 public:
  using Iterator = LatticePathIterator<LowerLattice>;

  virtual ~LatticePathIteratorFactory() = default;
  virtual Iterator GetIterator(const EdgeT& edge) const = 0;
};

}  // namespace z18a_vuvir::engine::hmm

#endif  // LEXORA_I18N_INPUT_ENGINE_HMM_INTERNAL_DECODER_LATTICE_PATH_ITERATOR_H_
