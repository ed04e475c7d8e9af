/*
 * Keeps a search path's history in one 32-bit tag and answers from it whether the path may take an
 * input and whether prefix matching may start. A caller asks ShouldAppendInput with the tag as it
 * stands, then stores what GetNewTag returns. The pinyin arbiter wraps another arbiter and shares
 * the tag with it, each writing its own bits. The pruners judge scores and correction counts
 * instead and never see a tag.
 */
#include "i18n/input/engine/hmm/internal/decoder/bfs_path_arbiters.h"

#include <cstdint>

namespace z18a_vuvir::engine::hmm {
namespace {

constexpr uint32_t kTagFieldMax = 0xFF;

bool IsInitialText(const BFSIteratorInput& input) {
  // The cast matters where char is signed: the byte would compare as -1, never as 0xFF.
  return !input.label.empty() && static_cast<unsigned char>(input.label.back()) == 0xFF;
}

}  // namespace

bool ConfidentTokenRatioBasedArbiterImpl::ShouldAppendInput(uint32_t, const BFSIteratorInput&) {
  return true;
}

uint32_t ConfidentTokenRatioBasedArbiterImpl::GetNewTag(uint32_t tag,
                                                        const BFSIteratorInput& input) {
  // The counts saturate rather than carry into the neighbouring field.
  uint32_t tokens = TagTokenCount(tag);
  uint32_t confident = TagConfidentCount(tag);
  if (tokens < kTagFieldMax) ++tokens;
  if (confident < kTagFieldMax && is_confident_ && is_confident_(input)) ++confident;
  return (tag & ~uint32_t{0xFFFF}) | (confident << 8) | tokens;
}

bool ConfidentTokenRatioBasedArbiterImpl::RatioReached(uint32_t tag) const {
  // Both comparisons are strict, and multiplying avoids dividing by zero tokens: an empty tag
  // gives 0 < 0, false. At ratio 0.5, two confident of three pass, since 1.5 < 2.
  return ratio_ * static_cast<float>(TagTokenCount(tag)) <
         static_cast<float>(TagConfidentCount(tag));
}

bool NormalDecodingPathArbiter::ShouldTriggerPrefixMatch(int, uint32_t tag) {
  return RatioReached(tag);
}

bool LazyDecodingPathArbiter::ShouldTriggerPrefixMatch(int vertex, uint32_t tag) {
  return vertex == last_vertex_() - lazy_offset_ && RatioReached(tag);
}

bool PinyinInitialPathArbiter::ShouldAppendInput(uint32_t tag, const BFSIteratorInput& input) {
  const uint32_t state = TagPinyinState(tag);
  const bool initial = IsInitialText(input);
  // State 4 is reached by non-initials followed by an initial, state 3 by the reverse; in both the
  // one switch is spent.
  if (state == 4 && !initial) return false;
  if (state == 3 && initial) return false;
  return inner_ == nullptr || inner_->ShouldAppendInput(tag, input);
}

bool PinyinInitialPathArbiter::ShouldTriggerPrefixMatch(int vertex, uint32_t tag) {
  return inner_ == nullptr || inner_->ShouldTriggerPrefixMatch(vertex, tag);
}

uint32_t PinyinInitialPathArbiter::GetNewTag(uint32_t tag, const BFSIteratorInput& input) {
  // The inner arbiter goes first, since the state is then read from and written into the tag it
  // returns.
  if (inner_ != nullptr) tag = inner_->GetNewTag(tag, input);
  const bool initial = IsInitialText(input);
  uint32_t state = TagPinyinState(tag);
  if (state == 0) {
    state = initial ? 1 : 2;
  } else if (state == 1 && !initial) {
    state = 3;
  } else if (state == 2 && initial) {
    state = 4;
  }
  return (tag & ~(kTagFieldMax << 16)) | (state << 16);
}

bool BFSPathPruner::CanPrune(int start, int end, float score) {
  // The recorder holds 16-bit vertices: a step it cannot hold is kept, not aliased.
  if (start < 0 || end <= start || end > INT16_MAX) return false;
  recorder_.Expand(start);
  // An exact tie is kept. A cut step returns before AddEdge, so it never counts in later
  // comparisons.
  if (recorder_.GetBestScoreFromStart(start) + score + beam_ <
      recorder_.GetBestScoreFromStart(end)) {
    return true;
  }
  recorder_.AddEdge({static_cast<int16_t>(start), static_cast<int16_t>(end), score});
  return false;
}

bool LatinPathBasedStatePruner::ShouldPrune(int input_edge_sum, int correction_info_sum) const {
  // One edge allows no correction, two to four allow one, five or more allow two.
  if (input_edge_sum == 1) return correction_info_sum > 0;
  if (input_edge_sum > 4) return correction_info_sum > 2;
  return correction_info_sum > 1;
}

}  // namespace z18a_vuvir::engine::hmm
