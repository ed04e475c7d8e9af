// Path arbiters and pruners of the breadth-first dictionary search: which inputs a
// dictionary path may take, when prefix matching begins, and which weak paths are cut.
#ifndef LEXORA_I18N_INPUT_ENGINE_HMM_INTERNAL_DECODER_BFS_PATH_ARBITERS_H_
#define LEXORA_I18N_INPUT_ENGINE_HMM_INTERNAL_DECODER_BFS_PATH_ARBITERS_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <utility>

#include "i18n/input/engine/hmm/internal/storage/trie_interface.h"
#include "i18n/input/engine/hmm/lib/lattice/best_path_recorder.h"

namespace z18a_vuvir::engine::hmm {

// A path's tag: bits 0-7 count its tokens, bits 8-15 its confident tokens, bits 16-23
// hold its pinyin-initial state (0 to 4).
inline uint32_t TagTokenCount(uint32_t tag) { return tag & 0xFF; }
inline uint32_t TagConfidentCount(uint32_t tag) { return (tag >> 8) & 0xFF; }
inline uint32_t TagPinyinState(uint32_t tag) { return (tag >> 16) & 0xFF; }

// Tells whether the lattice edge behind an input is confident.
using ConfidentInputPredicate = std::function<bool(const BFSIteratorInput&)>;

// Counts tokens and confident tokens; prefix matching starts once the confident share
// of the path's tokens exceeds the ratio.
class ConfidentTokenRatioBasedArbiterImpl : public BFSPathArbiterInterface {
 public:
  ConfidentTokenRatioBasedArbiterImpl(float ratio, ConfidentInputPredicate is_confident)
      : ratio_(ratio), is_confident_(std::move(is_confident)) {}

  bool ShouldAppendInput(uint32_t tag, const BFSIteratorInput& input) override;
  uint32_t GetNewTag(uint32_t tag, const BFSIteratorInput& input) override;

 protected:
  bool RatioReached(uint32_t tag) const;

 private:
  float ratio_;
  ConfidentInputPredicate is_confident_;
};

class NormalDecodingPathArbiter : public ConfidentTokenRatioBasedArbiterImpl {
 public:
  using ConfidentTokenRatioBasedArbiterImpl::ConfidentTokenRatioBasedArbiterImpl;
  bool ShouldTriggerPrefixMatch(int vertex, uint32_t tag) override;
};

// Starts prefix matching only at `last_vertex() - lazy_offset`.
class LazyDecodingPathArbiter : public ConfidentTokenRatioBasedArbiterImpl {
 public:
  LazyDecodingPathArbiter(float ratio, int lazy_offset, std::function<int()> last_vertex,
                          ConfidentInputPredicate is_confident)
      : ConfidentTokenRatioBasedArbiterImpl(ratio, std::move(is_confident)),
        lazy_offset_(lazy_offset),
        last_vertex_(std::move(last_vertex)) {}
  bool ShouldTriggerPrefixMatch(int vertex, uint32_t tag) override;

 private:
  int lazy_offset_;
  std::function<int()> last_vertex_;
};

// Keeps a path to one switch at most between inputs that are pinyin initials (text
// ending with the byte 0xFF) and inputs that are not.
class PinyinInitialPathArbiter : public BFSPathArbiterInterface {
 public:
  explicit PinyinInitialPathArbiter(std::unique_ptr<BFSPathArbiterInterface> inner)
      : inner_(std::move(inner)) {}

  bool ShouldAppendInput(uint32_t tag, const BFSIteratorInput& input) override;
  bool ShouldTriggerPrefixMatch(int vertex, uint32_t tag) override;
  uint32_t GetNewTag(uint32_t tag, const BFSIteratorInput& input) override;

 private:
  std::unique_ptr<BFSPathArbiterInterface> inner_;
};

// Cuts a path whose score, with the beam, falls below the best path to its end vertex.
class BFSPathPruner : public BFSPrunerInterface {
 public:
  explicit BFSPathPruner(float beam) : beam_(beam) {}

  bool CanPrune(int start, int end, float score) override;
  void ResetFrom(int vertex) override { recorder_.ResetFrom(vertex); }

 private:
  LatticeBestPathFromStartRecorder recorder_;
  float beam_;
};

// Cuts paths carrying too many corrections for the number of input edges they span.
class LatinPathBasedStatePruner {
 public:
  bool ShouldPrune(int input_edge_sum, int correction_info_sum) const;
};

}  // namespace z18a_vuvir::engine::hmm

#endif  // LEXORA_I18N_INPUT_ENGINE_HMM_INTERNAL_DECODER_BFS_PATH_ARBITERS_H_
