// Inference sessions: the executables of one pipeline loaded on the placements the flags
// admit, with the session's feeds and fetches, able to record inference steps into a
// command encoder. A session runs nothing itself; its caller submits the encoder.
//
//   std::unique_ptr<InferenceSessionEncoder> step;
//   LX_RETURN_IF_ERROR(CreatePipelineSessionEncoders(manager, files, refs,
//                                                    {{"decoder_step_0", &step}}));
//   auto encoder = std::make_unique<CommandEncoder>();
//   LX_RETURN_IF_ERROR(step->EncodeBegin(encoder.get()));
//   LX_RETURN_IF_ERROR(step->EncodeStep(encoder.get()));
//   LX_RETURN_IF_ERROR(scheduler->Execute(std::move(encoder)));
//
// A run is one begin operation, one or more steps, then EncodeEnd. State edges carry a
// step's state fetch into the next step's state feed only through recorded commands.
// Every operation stops at its first failure; what it recorded before stays in the
// encoder, which the caller then abandons.
//
// Thread safety: a session and an encoder are used by one thread at a time.
#ifndef QUORREL_DEVICE_INFERENCE_INFERENCE_SESSION_ENCODER_H_
#define QUORREL_DEVICE_INFERENCE_INFERENCE_SESSION_ENCODER_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "absl/container/flat_hash_map.h"
#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "absl/types/span.h"
#include "quorrel/device/base/flatbuffer_util.h"
#include "quorrel/device/inference/command_encoder.h"
#include "quorrel/device/inference/device_manager.h"
#include "quorrel/device/inference/inference_session_state.h"
#include "quorrel/device/inference/pipeline_generated.h"
#include "quorrel/device/inference/target.h"
#include "quorrel/device/mt/embedded/pipeline_ref.pb.h"

namespace quorrel::device::inference {

class InferenceSessionEncoder : public InferenceSessionState {
 public:
  // Records carrying one state edge: (encoder, edge, source fetch, target feed).
  using StateCopyFn = std::function<absl::Status(CommandEncoder*, const ExecutableStateEdge&,
                                                 const Tensor&, const Tensor&)>;

  // Only constructs the state part; the creation functions initialise it.
  InferenceSessionEncoder(std::shared_ptr<DeviceManager> device_manager, std::string name,
                          absl::Span<const DevicePlacement> placements);
  ~InferenceSessionEncoder() override;

  // Targets from the flags, the any-device placement.
  static absl::StatusOr<std::unique_ptr<InferenceSessionEncoder>> CreateDefaultSession(
      std::shared_ptr<DeviceManager> device_manager,
      std::unique_ptr<FlatBufferFile<PipelineDef>> file);
  // Targets from the flags; NotFound when they admit none.
  static absl::StatusOr<std::unique_ptr<InferenceSessionEncoder>> CreateSession(
      std::shared_ptr<DeviceManager> device_manager,
      std::unique_ptr<FlatBufferFile<PipelineDef>> file,
      absl::Span<const DevicePlacement> placements);
  static absl::StatusOr<std::unique_ptr<InferenceSessionEncoder>> CreateSessionWithTargets(
      std::shared_ptr<DeviceManager> device_manager,
      std::unique_ptr<FlatBufferFile<PipelineDef>> file, std::vector<Target> targets,
      absl::Span<const DevicePlacement> placements);
  // One executable outside any pipeline; no flag takes part.
  static absl::StatusOr<std::unique_ptr<InferenceSessionEncoder>> CreateSessionWithExecutable(
      std::shared_ptr<DeviceManager> device_manager,
      std::unique_ptr<FlatBufferFile<ExecutableDef>> file,
      absl::Span<const DevicePlacement> placements);

  // Transfers between a caller's tensor and a session tensor of the same shape: one copy
  // when the attributes are equal, else load, cast and store.
  absl::Status EncodeWriteFeedTensor(CommandEncoder* encoder, std::string_view name,
                                     const Tensor& source);
  absl::Status EncodeReadFetchTensor(CommandEncoder* encoder, std::string_view name,
                                     const Tensor& target);
  // Host int32 values of `shape` as a constant stored into the feed; a constant with fewer
  // elements than the feed holds leaves the rest zero.
  absl::Status EncodeWriteFeedTensor(CommandEncoder* encoder, std::string_view name,
                                     const Shape& shape, absl::Span<const int32_t> values);

  // Zeroes the state feeds and fetches.
  absl::Status EncodeBegin(CommandEncoder* encoder);
  // EncodeBegin, then the state the other sessions fetch under this session's input names.
  absl::Status EncodeBeginWithStateCopy(CommandEncoder* encoder,
                                        const InferenceSessionState& other);
  absl::Status EncodeBeginWithStateCopies(
      CommandEncoder* encoder, absl::Span<const InferenceSessionState* const> others);
  // EncodeBegin, then the state unpacked from `buffer` when one is given.
  absl::Status EncodeBeginWithPackedState(CommandEncoder* encoder,
                                          std::shared_ptr<Buffer> buffer);
  // Carries the state (copy, then discard of the fetch), loads the feeds, dispatches and
  // stores the fetches; trace prints by --trace_inference.
  absl::Status EncodeStep(CommandEncoder* encoder);
  absl::Status EncodeStep(CommandEncoder* encoder, const StateCopyFn& copy);
  // Records nothing.
  absl::Status EncodeEnd(CommandEncoder* encoder);
  absl::Status EncodeRun(CommandEncoder* encoder);
  absl::Status EncodeCopyStates(CommandEncoder* encoder, const InferenceSessionState& other);

  // Bytes of all state tensors back to back, in state-edge order.
  uint64_t CalculatePackedStateSize() const;
  absl::StatusOr<std::shared_ptr<Buffer>> EncodePackState(CommandEncoder* encoder);
  absl::Status EncodePackState(CommandEncoder* encoder, std::shared_ptr<Buffer> buffer);
  absl::Status EncodeUnpackState(CommandEncoder* encoder, std::shared_ptr<Buffer> buffer);

  absl::Status CopyStateEdges(CommandEncoder* encoder, const StateCopyFn& copy);
  absl::Status CopyStateEdge(CommandEncoder* encoder, const InferenceSessionState& source,
                             const ExecutableStateEdge& edge, const StateCopyFn& copy);

 private:
  static absl::StatusOr<std::unique_ptr<InferenceSessionEncoder>> FinishCreation(
      std::shared_ptr<DeviceManager> device_manager, std::string name,
      absl::Span<const DevicePlacement> placements,
      std::shared_ptr<DeviceExecutableSet> executable_set);
};

// Pipeline file name to bytes the caller keeps alive for the life of the sessions.
using PipelineFileMap = absl::flat_hash_map<std::string, absl::Span<const uint8_t>>;
// (pipeline name, the caller's slot to fill).
using SessionRequest = std::pair<std::string, std::unique_ptr<InferenceSessionEncoder>*>;

// Fills each request's slot with a default session of the named pipeline; the first
// failure stops the call (slots filled before keep their sessions). A reference's file
// must name a file inside the directory (ModelFilePath).
absl::Status CreatePipelineSessionEncoders(std::shared_ptr<DeviceManager> device_manager,
                                           std::string_view model_directory,
                                           absl::Span<const PipelineRef> pipeline_refs,
                                           absl::Span<const SessionRequest> requests);
absl::Status CreatePipelineSessionEncoders(std::shared_ptr<DeviceManager> device_manager,
                                           const PipelineFileMap& files,
                                           absl::Span<const PipelineRef> pipeline_refs,
                                           absl::Span<const SessionRequest> requests);

// The first reference of that name; NotFound "Unable to find a pipeline ref for '<name>'".
absl::StatusOr<const PipelineRef*> GetPipelineRefForName(
    absl::Span<const PipelineRef> pipeline_refs, std::string_view name);

}  // namespace quorrel::device::inference

#endif  // QUORREL_DEVICE_INFERENCE_INFERENCE_SESSION_ENCODER_H_
