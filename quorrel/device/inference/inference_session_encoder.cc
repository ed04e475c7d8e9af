/*
 * Builds sessions from a pipeline or a single executable, and records their transfers, steps and
 * state movement as commands on a CommandEncoder. Every creation route registers device types,
 * loads an executable set and ends in FinishCreation. Recording then works on feeds_ and fetches_,
 * which are indexed in step with the executable set's inputs and outputs. Between steps the state
 * rests in the fetches: EncodeStep moves it into the feeds, dispatches and stores new fetches, and
 * EncodePackState reads it from there. The order of the recording calls is therefore the order in
 * which data flows.
 */
#include "quorrel/device/inference/inference_session_encoder.h"

#include <utility>

#include "absl/flags/flag.h"
#include "absl/strings/str_cat.h"
#include "base/logging.h"
#include "base/status.h"
#include "base/strings.h"
#include "quorrel/device/inference/flags.h"
#include "quorrel/device/inference/ir/print_command.h"
#include "quorrel/device/inference/pipeline_file.h"

namespace quorrel::device::inference {
namespace {

// An edge without a name yields an empty view, which the lookups then use as the name. The view
// points into the flatbuffer, so it must not outlive the executable definition.
std::string_view EdgeName(const ExecutableEdge& edge) {
  const flatbuffers::String* name = edge.def->name();
  return name == nullptr ? std::string_view() : name->string_view();
}

std::string_view GraphNodeName(const ExecutableEdge& edge) {
  const flatbuffers::String* name = edge.def->graph_node_name();
  return name == nullptr ? std::string_view() : name->string_view();
}

// Size of the elements laid end to end, without padding: shape [2, 3] with 4-byte elements gives 6
// * 4 = 24. The packed-state offsets rest on this.
uint64_t ByteSize(const TensorAttr& attr) {
  return static_cast<uint64_t>(attr.shape.element_count()) * DataTypeSize(attr.data_type);
}

absl::Status DefaultStateCopy(CommandEncoder* encoder, const ExecutableStateEdge&,
                              const Tensor& source, const Tensor& target) {
  // The copy must be recorded before the discard, which gives up the fetch's contents. Giving them
  // up is acceptable within a step, because EncodeStep stores a new result into the fetch after
  // the dispatch.
  LX_RETURN_IF_ERROR(encoder->Copy(source, {}, target, {}));
  return encoder->Discard(source);
}

// A caller's tensor and a session tensor of the same shape.
absl::Status EncodeTransfer(CommandEncoder* encoder, const Tensor& source, const Tensor& target) {
  // The ranks are compared first so that std::equal does not read past a shorter target shape.
  // Dimensions must match one by one: [1, 4] into [4] is refused although both hold 4 elements.
  if (source.shape().size() != target.shape().size() ||
      !std::equal(source.shape().begin(), source.shape().end(), target.shape().begin())) {
    return absl::InvalidArgumentError(absl::StrCat(
        "Source and target tensors don't have matching shapes; source=",
        source.DebugStringShort(), ", target=", target.DebugStringShort()));
  }
  if (TensorAttr::Equal(source.attr(), target.attr())) {
    return encoder->Copy(source, {}, target, {});
  }
  // The shapes are known to match here, so the cast has only the data type and qparams to bring
  // over to the target's.
  LX_ASSIGN_OR_RETURN(TensorRef value, encoder->Load(source));
  LX_ASSIGN_OR_RETURN(TensorRef cast,
                      encoder->Cast(value, target.data_type(), target.qparams()));
  return encoder->Store(cast, target);
}

}  // namespace

InferenceSessionEncoder::InferenceSessionEncoder(std::shared_ptr<DeviceManager> device_manager,
                                                 std::string name,
                                                 absl::Span<const DevicePlacement> placements)
    : InferenceSessionState(std::move(device_manager), std::move(name), placements) {}

InferenceSessionEncoder::~InferenceSessionEncoder() = default;

// Creation.

absl::StatusOr<std::unique_ptr<InferenceSessionEncoder>>
InferenceSessionEncoder::CreateDefaultSession(std::shared_ptr<DeviceManager> device_manager,
                                              std::unique_ptr<FlatBufferFile<PipelineDef>> file) {
  const DevicePlacement any_device;
  return CreateSession(std::move(device_manager), std::move(file), {any_device});
}

absl::StatusOr<std::unique_ptr<InferenceSessionEncoder>> InferenceSessionEncoder::CreateSession(
    std::shared_ptr<DeviceManager> device_manager,
    std::unique_ptr<FlatBufferFile<PipelineDef>> file,
    absl::Span<const DevicePlacement> placements) {
  // The flags are matched while the file is still owned here; the file is moved away only once at
  // least one target is found.
  LX_ASSIGN_OR_RETURN(std::vector<Target> targets, flags::FindTargetsMatchingFlags(*file->root()));
  if (targets.empty()) {
    const flatbuffers::String* name = file->root()->name();
    return absl::NotFoundError(absl::StrCat(
        "No compatible targets found for pipeline ",
        lexora::AsAbsl(name == nullptr ? std::string_view() : name->string_view()),
        " based on current --inference_* flags"));
  }
  return CreateSessionWithTargets(std::move(device_manager), std::move(file), std::move(targets),
                                  placements);
}

absl::StatusOr<std::unique_ptr<InferenceSessionEncoder>>
InferenceSessionEncoder::CreateSessionWithTargets(
    std::shared_ptr<DeviceManager> device_manager,
    std::unique_ptr<FlatBufferFile<PipelineDef>> file, std::vector<Target> targets,
    absl::Span<const DevicePlacement> placements) {
  const flatbuffers::String* name_def = file->root()->name();
  // Copied into a string because name_def points into the file's bytes, and the file is moved into
  // LoadPipeline before the name is used.
  std::string name = name_def == nullptr ? std::string() : name_def->str();
  for (const Target& target : targets) {
    // Registration of all target device types comes before the load; the first failure returns
    // with nothing loaded.
    LX_RETURN_IF_ERROR(device_manager->RegisterDeviceType(target.device_type));
  }
  // The filter borrows the local targets by reference, so it may be called only while this
  // function runs. It edits the list in place: first it drops executables that fit no target, then
  // it ranks those that remain.
  const DeviceManager::ExecutableFilter filter =
      [&targets](std::vector<const ExecutableDef*>* executables) {
        flags::FilterExecutablesToTargets(executables, targets);
        flags::RankExecutablesByFlags(executables);
      };
  LX_ASSIGN_OR_RETURN(std::shared_ptr<DeviceExecutableSet> set,
                      device_manager->LoadPipeline(std::move(file), placements, filter));
  return FinishCreation(std::move(device_manager), std::move(name), placements, std::move(set));
}

absl::StatusOr<std::unique_ptr<InferenceSessionEncoder>>
InferenceSessionEncoder::CreateSessionWithExecutable(
    std::shared_ptr<DeviceManager> device_manager,
    std::unique_ptr<FlatBufferFile<ExecutableDef>> file,
    absl::Span<const DevicePlacement> placements) {
  const flatbuffers::String* name_def = file->root()->name();
  std::string name = name_def == nullptr ? std::string() : name_def->str();
  // The target is read from the executable itself, so there is nothing to filter or rank. It
  // serves only to register the device type before the load.
  LX_ASSIGN_OR_RETURN(Target target, Target::FromDef(file->root()->target()));
  LX_RETURN_IF_ERROR(device_manager->RegisterDeviceType(target.device_type));
  LX_ASSIGN_OR_RETURN(std::shared_ptr<DeviceExecutableSet> set,
                      device_manager->LoadExecutable(std::move(file), placements));
  return FinishCreation(std::move(device_manager), std::move(name), placements, std::move(set));
}

absl::StatusOr<std::unique_ptr<InferenceSessionEncoder>> InferenceSessionEncoder::FinishCreation(
    std::shared_ptr<DeviceManager> device_manager, std::string name,
    absl::Span<const DevicePlacement> placements,
    std::shared_ptr<DeviceExecutableSet> executable_set) {
  // Keeps the requested placements that the loaded executables can serve. This has to follow the
  // load, since the set decides the answer.
  const std::vector<DevicePlacement> narrowed =
      flags::FilterPlacementsToExecutables(placements, *executable_set);
  // A session made here has at least one placement; EncodeStep relies on that when it takes
  // placements_.front() without a check.
  if (narrowed.empty()) {
    return absl::NotFoundError(
        absl::StrCat("No device placement is served by the executables of ", name));
  }
  auto session = std::make_unique<InferenceSessionEncoder>(std::move(device_manager),
                                                           std::move(name), narrowed);
  // If this fails, the unique_ptr destroys the session, so a caller never receives one that is
  // constructed but not initialised.
  LX_RETURN_IF_ERROR(session->Initialize(std::move(executable_set)));
  return session;
}

// The returned pointer refers to an element of the caller's span and is valid only as long as that
// element is. When two references share a name, the later one is unreachable through this
// function.
absl::StatusOr<const PipelineRef*> GetPipelineRefForName(
    absl::Span<const PipelineRef> pipeline_refs, std::string_view name) {
  for (const PipelineRef& ref : pipeline_refs) {
    if (ref.name() == name) return &ref;
  }
  return absl::NotFoundError(
      absl::StrCat("Unable to find a pipeline ref for '", lexora::AsAbsl(name), "'"));
}

namespace {

using OpenPipelineFn = std::function<absl::StatusOr<std::unique_ptr<FlatBufferFile<PipelineDef>>>(
    const SessionRequest& request, const PipelineRef& ref)>;

// The common loop of both CreatePipelineSessionEncoders overloads, which differ only in how `open`
// obtains the pipeline file. A request's slot is assigned after lookup, opening and creation have
// all succeeded, so a failing request leaves its own slot untouched. An empty request list
// succeeds without opening anything.
absl::Status CreateSessions(const std::shared_ptr<DeviceManager>& device_manager,
                            absl::Span<const PipelineRef> pipeline_refs,
                            absl::Span<const SessionRequest> requests,
                            const OpenPipelineFn& open) {
  LX_LOG(INFO) << "Creating sessions for " << requests.size() << " pipelines...";
  for (const SessionRequest& request : requests) {
    LX_LOG(INFO) << "Creating session for pipeline '" << request.first << "'...";
    LX_ASSIGN_OR_RETURN(const PipelineRef* ref, GetPipelineRefForName(pipeline_refs, request.first));
    LX_ASSIGN_OR_RETURN(std::unique_ptr<FlatBufferFile<PipelineDef>> file, open(request, *ref));
    LX_ASSIGN_OR_RETURN(std::unique_ptr<InferenceSessionEncoder> session,
                        InferenceSessionEncoder::CreateDefaultSession(device_manager,
                                                                      std::move(file)));
    *request.second = std::move(session);
  }
  return absl::OkStatus();
}

}  // namespace

absl::Status CreatePipelineSessionEncoders(std::shared_ptr<DeviceManager> device_manager,
                                           std::string_view model_directory,
                                           absl::Span<const PipelineRef> pipeline_refs,
                                           absl::Span<const SessionRequest> requests) {
  // The callback keeps only a view of the directory name; that is enough because CreateSessions
  // calls it before returning.
  return CreateSessions(
      device_manager, pipeline_refs, requests,
      [model_directory](const SessionRequest&, const PipelineRef& ref)
          -> absl::StatusOr<std::unique_ptr<FlatBufferFile<PipelineDef>>> {
        // The file name comes from the package: it must stay inside the directory.
        LX_ASSIGN_OR_RETURN(std::string path, ModelFilePath(model_directory, ref.pipeline_file()));
        return LoadPipelineFile(path);
      });
}

absl::Status CreatePipelineSessionEncoders(std::shared_ptr<DeviceManager> device_manager,
                                           const PipelineFileMap& files,
                                           absl::Span<const PipelineRef> pipeline_refs,
                                           absl::Span<const SessionRequest> requests) {
  return CreateSessions(
      device_manager, pipeline_refs, requests,
      [&files](const SessionRequest& request, const PipelineRef& ref)
          -> absl::StatusOr<std::unique_ptr<FlatBufferFile<PipelineDef>>> {
        // The map is searched by the reference's file name, not by the pipeline name. The error
        // below reports the requested pipeline name, so a missing file entry reads the same as a
        // missing reference.
        auto it = files.find(ref.pipeline_file());
        if (it == files.end()) {
          return absl::NotFoundError(absl::StrCat("Unable to find a pipeline ref for '",
                                                  request.first, "'"));
        }
        return WrapPipelineBuffer(it->second);
      });
}

// Transfers.

absl::Status InferenceSessionEncoder::EncodeWriteFeedTensor(CommandEncoder* encoder,
                                                            std::string_view name,
                                                            const Tensor& source) {
  LX_ASSIGN_OR_RETURN(Tensor * feed, LookupFeed(name));
  return EncodeTransfer(encoder, source, *feed);
}

// Records the read of a fetch into the caller's tensor, to be placed after the step that produces
// it. For a state fetch it must also come before the next EncodeStep, whose default state copy
// discards that fetch.
absl::Status InferenceSessionEncoder::EncodeReadFetchTensor(CommandEncoder* encoder,
                                                            std::string_view name,
                                                            const Tensor& target) {
  LX_ASSIGN_OR_RETURN(Tensor * fetch, LookupFetch(name));
  return EncodeTransfer(encoder, *fetch, target);
}

absl::Status InferenceSessionEncoder::EncodeWriteFeedTensor(CommandEncoder* encoder,
                                                            std::string_view name,
                                                            const Shape& shape,
                                                            absl::Span<const int32_t> values) {
  LX_ASSIGN_OR_RETURN(Tensor * feed, LookupFeed(name));
  const int64_t count = shape.element_count();
  // The sign is tested before the cast, which would turn a negative count into a huge unsigned
  // one. Shape [2, 3] needs exactly 6 values.
  if (count < 0 || static_cast<uint64_t>(count) != values.size()) {
    return absl::InvalidArgumentError(absl::StrCat("Writing ", values.size(),
                                                   " values as shape ", shape.DebugString(),
                                                   " into feed ", feed->DebugStringShort()));
  }
  // Only the total element count is bounded, not each dimension: shape [1, 4] may be written into
  // a feed of shape [1, 8] and fills its first 4 elements.
  if (static_cast<uint64_t>(count) > feed->element_count()) {
    return absl::InvalidArgumentError(absl::StrCat("Writing shape ", shape.DebugString(),
                                                   " overruns feed ", feed->DebugStringShort()));
  }
  // A shorter write must not leave a previous run's values in the rest of the feed.
  if (static_cast<uint64_t>(count) < feed->element_count()) {
    // The zeros must be recorded before the constant's store, or they would erase it. With 5
    // values for a feed of 8 elements, all 8 are zeroed and the first 5 then overwritten, leaving
    // 3 zeros at the end.
    LX_RETURN_IF_ERROR(encoder->StoreZeros(*feed));
  }
  LX_ASSIGN_OR_RETURN(TensorRef constant,
                      encoder->Constant(TensorAttr(feed->data_type(), shape, feed->qparams()),
                                        ArrayValue(values)));
  // Stores to the start of the feed's buffer rather than to the feed tensor, because the constant
  // keeps the caller's shape, which may be smaller than the feed's.
  return encoder->Store(constant, feed->buffer(), 0);
}

// Runs.

absl::Status InferenceSessionEncoder::EncodeBegin(CommandEncoder* encoder) {
  // A session without state edges has nothing to reset, so its begin operation records no
  // commands.
  if (executable_set_->state_edges().empty()) return absl::OkStatus();
  const ExecutableEdgeMap& map = executable_set_->edge_map();
  // The edge map holds positions, not names: state_inputs index feeds_ and state_outputs index
  // fetches_.
  for (int input : map.state_inputs) {
    LX_VLOG(2) << "Zeroing state edge feed " << feeds_[input]->name();
    LX_RETURN_IF_ERROR(encoder->StoreZeros(*feeds_[input]));
  }
  // The fetches matter as much as the feeds: the first step copies each state fetch over its feed,
  // so a fetch left as it was would bring the previous run's state into this one.
  for (int output : map.state_outputs) {
    LX_VLOG(2) << "Zeroing state edge fetch " << fetches_[output]->name();
    LX_RETURN_IF_ERROR(encoder->StoreZeros(*fetches_[output]));
  }
  return absl::OkStatus();
}

absl::Status InferenceSessionEncoder::EncodeBeginWithStateCopy(
    CommandEncoder* encoder, const InferenceSessionState& other) {
  const InferenceSessionState* others[] = {&other};
  return EncodeBeginWithStateCopies(encoder, others);
}

absl::Status InferenceSessionEncoder::EncodeBeginWithStateCopies(
    CommandEncoder* encoder, absl::Span<const InferenceSessionState* const> others) {
  // Zeroing goes first so that state no other session supplies starts at zero. The sessions are
  // then applied in order; if two of them fetch the same name, the later copy wins.
  LX_RETURN_IF_ERROR(EncodeBegin(encoder));
  for (const InferenceSessionState* other : others) {
    LX_RETURN_IF_ERROR(EncodeCopyStates(encoder, *other));
  }
  return absl::OkStatus();
}

absl::Status InferenceSessionEncoder::EncodeBeginWithPackedState(CommandEncoder* encoder,
                                                                 std::shared_ptr<Buffer> buffer) {
  // Zeroing first also covers the fetches that EncodeUnpackState leaves alone because their size
  // differs from the feed's. With a null buffer the run simply starts from zero state.
  LX_RETURN_IF_ERROR(EncodeBegin(encoder));
  if (buffer == nullptr) return absl::OkStatus();
  return EncodeUnpackState(encoder, std::move(buffer));
}

absl::Status InferenceSessionEncoder::EncodeCopyStates(CommandEncoder* encoder,
                                                       const InferenceSessionState& other) {
  // Walks all inputs of this session, not just its state edges, and matches them to the other
  // session's fetches by equal name. An input the other session does not fetch is skipped without
  // an error, so two sessions with no name in common record nothing here.
  for (const ExecutableEdge& edge : executable_set_->inputs()) {
    const std::string_view name = EdgeName(edge);
    if (!other.HasFetch(name)) continue;
    LX_VLOG(2) << "Copying state tensor " << name << " from " << other.name() << " to "
               << name_;
    LX_ASSIGN_OR_RETURN(const Tensor* source, other.LookupFetch(name));
    Tensor* feed = FindTensor(feeds_, name);
    if (feed == nullptr) {
      return absl::NotFoundError(absl::StrCat("State feed '", lexora::AsAbsl(name),
                                              "' not found on pipeline ", name_));
    }
    LX_RETURN_IF_ERROR(encoder->Copy(*source, {}, *feed, {}));
    // Also into the fetch, so that the state survives a run without steps.
    if (Tensor* fetch = FindTensor(fetches_, name); fetch != nullptr) {
      // Where a state edge has one name at both ends, this copy is also what the first step reads.
      // With the feed alone filled, that step would carry the zeros from EncodeBegin over it.
      LX_RETURN_IF_ERROR(encoder->Copy(*source, {}, *fetch, {}));
    }
  }
  return absl::OkStatus();
}

absl::Status InferenceSessionEncoder::EncodeStep(CommandEncoder* encoder) {
  return EncodeStep(encoder, DefaultStateCopy);
}

// Records one step in a fixed order: carry state into the feeds, load all feeds, dispatch, discard
// the state feeds, store the results. A custom `copy` replaces only how each state edge is
// carried, and must leave the feed holding the state to be used.
absl::Status InferenceSessionEncoder::EncodeStep(CommandEncoder* encoder,
                                                 const StateCopyFn& copy) {
  // Must precede the loads below, which would otherwise read the state of the step before.
  LX_RETURN_IF_ERROR(CopyStateEdges(encoder, copy));
  const int32_t trace = absl::GetFlag(FLAGS_trace_inference);
  // Trace level 1 prints one message per step, level 2 adds the value of each feed and fetch, and
  // level 3 or more adds their raw values. Nothing is printed unless verbose logging is on as
  // well, whatever the flag says.
  const PrintDisplayMode mode = static_cast<PrintDisplayMode>(
      trace < 3 ? (kPrintMessage | kPrintValue) : (kPrintMessage | kPrintValue | kPrintRawValues));
  const bool tracing = LX_VLOG_IS_ON(0);
  const DevicePlacement& placement = placements_.front();
  const std::vector<ExecutableEdge>& inputs = executable_set_->inputs();
  const std::vector<ExecutableEdge>& outputs = executable_set_->outputs();

  // The position in this list is what ties a value to its input: values[i] comes from feeds_[i]
  // and belongs to inputs[i]. Adding, skipping or reordering entries would hand tensors to the
  // wrong inputs.
  std::vector<TensorRef> values;
  values.reserve(feeds_.size());
  bool step_message_recorded = false;
  for (size_t i = 0; i < feeds_.size(); ++i) {
    LX_ASSIGN_OR_RETURN(TensorRef value, encoder->Load(*feeds_[i]));
    if (tracing) {
      if (trace > 0 && !step_message_recorded) {
        // The step message is attached to the first feed's value, and the value Print returns
        // takes its place from here on. A session without feeds therefore prints no step message.
        LX_ASSIGN_OR_RETURN(value, encoder->Print(kPrintMessage,
                                                  absl::StrCat("Stepping inference: ", name_),
                                                  value));
        step_message_recorded = true;
      }
      if (trace > 1) {
        LX_ASSIGN_OR_RETURN(
            value, encoder->Print(mode,
                                  absl::StrCat("FEED ", feeds_[i]->name(), " (",
                                               lexora::AsAbsl(GraphNodeName(inputs[i])), ")"),
                                  value));
      }
    }
    values.push_back(value);
  }
  LX_ASSIGN_OR_RETURN(std::vector<TensorRef> results,
                      encoder->Dispatch(executable_set_, values, placement));
  for (const ExecutableStateEdge& edge : executable_set_->state_edges()) {
    // The dispatch has been recorded, so the state feeds are no longer needed; the next step
    // refills them from the fetches. Code that wants the state after a step must read the fetches.
    LX_RETURN_IF_ERROR(encoder->Discard(*feeds_[edge.input_index]));
  }
  // Results pair with fetches by position, up to the shorter of the two lists: 3 results and 2
  // fetches store the first 2.
  for (size_t i = 0; i < results.size() && i < fetches_.size(); ++i) {
    TensorRef value = results[i];
    if (tracing && trace > 1) {
      LX_ASSIGN_OR_RETURN(
          value, encoder->Print(mode,
                                absl::StrCat("FETCH ", fetches_[i]->name(), " (",
                                             lexora::AsAbsl(GraphNodeName(outputs[i])), ")"),
                                value));
    }
    // Gives the state fetches fresh contents after the state copy discarded them, ready for the
    // next step, a pack or a read.
    LX_RETURN_IF_ERROR(encoder->Store(value, *fetches_[i]));
  }
  return absl::OkStatus();
}

absl::Status InferenceSessionEncoder::EncodeEnd(CommandEncoder*) { return absl::OkStatus(); }

// A run of exactly one step. Ordinary feeds can be written before this call, since EncodeBegin
// zeroes only state tensors; a value written earlier into a state feed would be lost.
absl::Status InferenceSessionEncoder::EncodeRun(CommandEncoder* encoder) {
  LX_RETURN_IF_ERROR(EncodeBegin(encoder));
  LX_RETURN_IF_ERROR(EncodeStep(encoder));
  return EncodeEnd(encoder);
}

absl::Status InferenceSessionEncoder::CopyStateEdges(CommandEncoder* encoder,
                                                     const StateCopyFn& copy) {
  if (executable_set_->state_edges().empty()) return absl::OkStatus();
  LX_VLOG(2) << "Copying all model state edges";
  for (const ExecutableStateEdge& edge : executable_set_->state_edges()) {
    // Source and target are both this session: its fetches from the last step, or from the begin
    // operation, become its feeds.
    LX_RETURN_IF_ERROR(CopyStateEdge(encoder, *this, edge, copy));
  }
  return absl::OkStatus();
}

// Resolves both ends of an edge by name and leaves the recording to `copy`. The fetch is looked up
// in `source`, which may be another session, while the feed always belongs to this one.
absl::Status InferenceSessionEncoder::CopyStateEdge(CommandEncoder* encoder,
                                                    const InferenceSessionState& source,
                                                    const ExecutableStateEdge& edge,
                                                    const StateCopyFn& copy) {
  const std::string_view output_name = EdgeName(*edge.output);
  const std::string_view input_name = EdgeName(*edge.input);
  // Kept as a StatusOr instead of returning at once, so that the lookup's error can be extended
  // with the state-edge context.
  absl::StatusOr<const Tensor*> fetch = source.LookupFetch(output_name);
  if (!fetch.ok()) {
    return LX_STATUS_BUILDER(fetch.status()) << "Unable to find state edge";
  }
  Tensor* feed = FindTensor(feeds_, input_name);
  if (feed == nullptr) {
    return absl::NotFoundError(absl::StrCat("State edge feed '", lexora::AsAbsl(input_name),
                                            "' not found on target model ", name_));
  }
  LX_VLOG(2) << "Copying state edge " << source.name() << "@" << output_name << " -> " << name_
             << "@" << input_name;
  // The first dereference opens the StatusOr, the second follows the tensor pointer inside it.
  return copy(encoder, edge, **fetch, *feed);
}

// Packed state.

uint64_t InferenceSessionEncoder::CalculatePackedStateSize() const {
  uint64_t size = 0;
  for (const ExecutableStateEdge& edge : executable_set_->state_edges()) {
    // Sized by the output end of each edge, the same measure EncodePackState advances by. Two
    // edges of 4 elements at 4 bytes each give 32; without state edges the result is 0.
    size += ByteSize(edge.output->attr);
  }
  return size;
}

absl::StatusOr<std::shared_ptr<Buffer>> InferenceSessionEncoder::EncodePackState(
    CommandEncoder* encoder) {
  // The buffer is allocated at once, but the state reaches it only when the recorded commands are
  // executed. Until then its contents must not be read.
  LX_ASSIGN_OR_RETURN(std::shared_ptr<Buffer> buffer,
                      device_manager_->AllocateDeviceVisibleBuffer(
                          MemoryType::kHostLocal | MemoryType::kDeviceVisible,
                          BufferUsage::kTransfer | BufferUsage::kDispatch,
                          CalculatePackedStateSize(), placements_));
  LX_RETURN_IF_ERROR(EncodePackState(encoder, buffer));
  return buffer;
}

// The buffer must hold at least CalculatePackedStateSize() bytes. Record this after the last step
// whose state is wanted and before any further step, because the default state copy discards the
// fetches being read here.
absl::Status InferenceSessionEncoder::EncodePackState(CommandEncoder* encoder,
                                                      std::shared_ptr<Buffer> buffer) {
  uint64_t offset = 0;
  for (const ExecutableStateEdge& edge : executable_set_->state_edges()) {
    LX_ASSIGN_OR_RETURN(Tensor * fetch, LookupFetch(EdgeName(*edge.output)));
    LX_ASSIGN_OR_RETURN(TensorRef value, encoder->Load(*fetch));
    LX_RETURN_IF_ERROR(encoder->Store(value, buffer, offset));
    // Edges of 16 and 8 bytes land at offsets 0 and 16. Only the edge order records which tensor
    // sits where, so a buffer can be unpacked only by a session with the same state edges in the
    // same order.
    offset += ByteSize(edge.output->attr);
  }
  return absl::OkStatus();
}

absl::Status InferenceSessionEncoder::EncodeUnpackState(CommandEncoder* encoder,
                                                        std::shared_ptr<Buffer> buffer) {
  uint64_t offset = 0;
  for (const ExecutableStateEdge& edge : executable_set_->state_edges()) {
    LX_ASSIGN_OR_RETURN(Tensor * feed, LookupFeed(EdgeName(*edge.input)));
    // The packed bytes carry no type or shape of their own; they are interpreted with the feed's
    // attributes.
    LX_ASSIGN_OR_RETURN(TensorRef value, encoder->Load(feed->attr(), buffer, offset));
    LX_RETURN_IF_ERROR(encoder->Store(value, *feed));
    // The first step carries the state fetch into the feed: unpacked into the feed alone,
    // the state would be overwritten by the zeros of the begin operation.
    if (Tensor* fetch = FindTensor(fetches_, EdgeName(*edge.output));
        fetch != nullptr && fetch->byte_size() == feed->byte_size()) {
      // The value has the feed's attributes, so it goes into the fetch only when both occupy the
      // same number of bytes.
      LX_RETURN_IF_ERROR(encoder->Store(value, *fetch));
    }
    // Advances by the input end, whereas packing advances by the output end. The offsets agree as
    // long as both ends of each edge have the same byte size.
    offset += ByteSize(edge.input->attr);
  }
  return absl::OkStatus();
}

}  // namespace quorrel::device::inference
