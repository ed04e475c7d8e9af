// One step of a lattice path as the breadth-first searches hand it back.
#ifndef LEXORA_I18N_INPUT_ENGINE_HMM_LIB_LATTICE_EDGE_STUB_H_
#define LEXORA_I18N_INPUT_ENGINE_HMM_LIB_LATTICE_EDGE_STUB_H_

#include <cstdint>

namespace z18a_vuvir::engine::lib::lattice {

// The vertex whose in-edge list is meant and the position of the edge in that list.
struct EdgeStub {
  int32_t vertex = 0;
  uint32_t edge_index = 0;

  friend bool operator==(const EdgeStub&, const EdgeStub&) = default;
};

}  // namespace z18a_vuvir::engine::lib::lattice

#endif  // LEXORA_I18N_INPUT_ENGINE_HMM_LIB_LATTICE_EDGE_STUB_H_
