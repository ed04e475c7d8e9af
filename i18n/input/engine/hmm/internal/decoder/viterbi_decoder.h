// The engine's Viterbi decoders over decoding states.
//
// ViterbiDecoder: the library search, plus an optional secondary search over the states
// flagged both secondary and confident, whose paths come first and are marked source 1.
//
// SkippableViterbiDecoder: states of word id 4 may be skipped: they are not searched
// themselves but joined to the state that follows them, so that a chain of skippable
// states and one ordinary state enters the search as one joint state, which the best
// paths list again as its constituents. No engine component creates one.
//
// Thread safety: none; driven by the engine's thread.
#ifndef LEXORA_I18N_INPUT_ENGINE_HMM_INTERNAL_DECODER_VITERBI_DECODER_H_
#define LEXORA_I18N_INPUT_ENGINE_HMM_INTERNAL_DECODER_VITERBI_DECODER_H_

#include <map>
#include <memory>
#include <vector>

#include "absl/container/flat_hash_set.h"
#include "i18n/input/engine/hmm/internal/decoder/decoding_state.h"
#include "i18n/input/engine/lib/viterbi/viterbi_decoder.h"

namespace z18a_vuvir::engine::hmm {

using StateViterbiDecoder = lib::viterbi::ViterbiDecoder<DecodingState>;
using StateViterbiDelegate = lib::viterbi::ViterbiDecoderDelegate<DecodingState>;
using StatePath = lib::viterbi::Path<DecodingState>;

class ViterbiDecoder : public StateViterbiDecoder {
 public:
  // Drops the secondary search.
  void Initialize(const lib::viterbi::ViterbiDecoderOptions& options,
                  StateViterbiDelegate* delegate) override;
  // A secondary search of `secondary_nbest` paths (none for 0) with the same options and
  // delegate.
  void Initialize(const lib::viterbi::ViterbiDecoderOptions& options,
                  StateViterbiDelegate* delegate, int secondary_nbest);
  void RefreshData() override;
  void ResetFrom(int vertex) override;
  void AddState(int start_vertex, int end_vertex, const DecodingState* state) override;
  void FinishAddState(int vertex) override;
  // The secondary paths first, marked source 1, then the main ones.
  void AppendBestPaths(int vertex, std::vector<StatePath>* paths) const override;
  bool HasBestPathEndAt(int vertex) const override;

  bool has_secondary_decoder() const { return secondary_decoder_ != nullptr; }

 private:
  StateViterbiDecoder main_decoder_;
  std::unique_ptr<StateViterbiDecoder> secondary_decoder_;
};

class SkippableViterbiDecoder : public StateViterbiDecoder {
 public:
  static constexpr uint32_t kSkippableWordId = 4;

  void ResetFrom(int vertex) override;
  void AddState(int start_vertex, int end_vertex, const DecodingState* state) override;
  // Joint states are listed as the states they join.
  void GetBestPaths(int vertex, std::vector<StatePath>* paths) const override;

 private:
  using Chain = std::vector<const DecodingState*>;

  void InternalAddNonSkippableState(int start_vertex, int end_vertex, Chain* chain);
  void AddJointStateToViterbiDecoder(int start_vertex, int end_vertex, const Chain& chain);
  // Kept until a reset drops `end_vertex`.
  const JointDecodingState* CreateJointState(int end_vertex, const Chain& chain);

  std::vector<std::vector<std::unique_ptr<JointDecodingState>>> joint_states_;  // by end
  std::vector<std::map<int, const DecodingState*>> skippable_states_;  // by end, then start
  std::vector<bool> has_non_skippable_end_;
  absl::flat_hash_set<const DecodingState*> created_joints_;
};

}  // namespace z18a_vuvir::engine::hmm

#endif  // LEXORA_I18N_INPUT_ENGINE_HMM_INTERNAL_DECODER_VITERBI_DECODER_H_
