// The one-character target inputs a breadth-first token iterator holds beside its trie
// search: kept by end vertex, offered at their vertex before the trie's entries, in the
// order added, under status ids vertex | index << 16 | bit 32.
#ifndef LEXORA_I18N_INPUT_ENGINE_HMM_INTERNAL_STORAGE_TOKEN_TARGET_INPUTS_H_
#define LEXORA_I18N_INPUT_ENGINE_HMM_INTERNAL_STORAGE_TOKEN_TARGET_INPUTS_H_

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "i18n/input/engine/hmm/internal/storage/token_dictionary_interface.h"

namespace z18a_vuvir::engine::hmm {

class TokenTargetInputs {
 public:
  static constexpr uint64_t kStatusBit = uint64_t{1} << 32;

  struct Target {
    int32_t from;
    int32_t to;
    float score;
    int32_t input_edge_index;
    int32_t language;
    std::string text;
  };

  static bool IsTargetStatus(uint64_t status_id) { return (status_id & kStatusBit) != 0; }
  static uint64_t StatusId(int vertex, size_t index) {
    return static_cast<uint64_t>(vertex) | static_cast<uint64_t>(index) << 16 | kStatusBit;
  }

  // Inputs ending outside the lattice's vertices are dropped.
  void Add(const TokenDictionaryBFSIterator::TokenDictBFSIteratorInput& input) {
    if (input.to < 0 || input.to >= kMaxTokenInputVertex) return;
    const auto to = static_cast<size_t>(input.to);
    if (by_vertex_.size() <= to) by_vertex_.resize(to + 1);
    by_vertex_[to].push_back(Target{input.from, input.to, input.score, input.input_edge_index,
                                    input.language, std::string(input.text)});
  }
  // Drops the inputs of the vertex and those after it.
  void ResetFrom(int vertex) {
    const auto keep = static_cast<size_t>(std::max(vertex, 0));
    if (by_vertex_.size() > keep) by_vertex_.resize(keep);
  }
  // The index-th input ending at the vertex, or null.
  const Target* At(int vertex, size_t index) const {
    if (vertex < 0 || static_cast<size_t>(vertex) >= by_vertex_.size() ||
        index >= by_vertex_[vertex].size()) {
      return nullptr;
    }
    return &by_vertex_[vertex][index];
  }
  const Target* Of(uint64_t status_id) const {
    return At(static_cast<int>(status_id & 0xFFFF), (status_id >> 16) & 0xFFFF);
  }

  // The path queries of a status id: a target's edge stub, range and score, or the trie
  // search's answer for any other id.
  bool GetReversedLatticeEdgePath(uint64_t status_id, const TrieInterface::BFSIterator& trie,
                                  std::vector<lib::lattice::EdgeStub>* path) const {
    if (path == nullptr) return false;
    if (!IsTargetStatus(status_id)) {
      return trie.GetReversedLatticeEdgePath(static_cast<uint32_t>(status_id), path);
    }
    const Target* target = Of(status_id);
    if (target == nullptr) return false;
    *path = {lib::lattice::EdgeStub{target->to, static_cast<uint32_t>(target->input_edge_index)}};
    return true;
  }
  bool GetPathRange(uint64_t status_id, const TrieInterface::BFSIterator& trie,
                    lib::lattice::Range* range) const {
    if (range == nullptr) return false;
    if (!IsTargetStatus(status_id)) {
      return trie.GetPathRange(static_cast<uint32_t>(status_id), range);
    }
    const Target* target = Of(status_id);
    if (target == nullptr) return false;
    *range = lib::lattice::Range{target->from, target->to};
    return true;
  }
  bool GetPathWeight(uint64_t status_id, const TrieInterface::BFSIterator& trie,
                     float* weight) const {
    if (weight == nullptr) return false;
    if (!IsTargetStatus(status_id)) {
      return trie.GetPathWeight(static_cast<uint32_t>(status_id), weight);
    }
    const Target* target = Of(status_id);
    if (target == nullptr) return false;
    *weight = target->score;
    return true;
  }

 private:
  std::vector<std::vector<Target>> by_vertex_;
};

}  // namespace z18a_vuvir::engine::hmm

#endif  // LEXORA_I18N_INPUT_ENGINE_HMM_INTERNAL_STORAGE_TOKEN_TARGET_INPUTS_H_
