/*
 * Holds the pipeline files of one component and turns session requests into loaded sessions. The
 * constructor filters the model's files by pipeline name prefix; LoadSessions then reads from the
 * files kept, or from the directory when there are none. The loader is given unowned spans, whose
 * bytes `files_` keeps alive for as long as the component exists.
 */
#include "quorrel/device/mt/embedded/pipeline_component.h"

#include <utility>

#include "absl/strings/match.h"
#include "base/logging.h"
#include "base/strings.h"

namespace quorrel::device::mt::embedded {

PipelineComponent::PipelineComponent(std::shared_ptr<inference::Scheduler> scheduler,
                                     TranslationModelSpec spec, std::string model_dir,
                                     const ModelFileMap& files, std::string_view prefix)
    : scheduler_(std::move(scheduler)), spec_(std::move(spec)), model_dir_(std::move(model_dir)) {
  for (const inference::PipelineRef& ref : spec_.pipeline_refs()) {
    if (ref.name().size() < prefix.size() ||
        !absl::StartsWith(ref.name(), lexora::AsAbsl(prefix))) {
      continue;
    }
    auto it = files.find(ref.pipeline_file());
    // Copies the shared handle, not the file's bytes. References that name the same file end up
    // with one entry, since insert ignores a key already present.
    if (it != files.end()) files_.insert(*it);
  }
}

std::shared_ptr<inference::DeviceManager> PipelineComponent::device_manager() const {
  // Shares the scheduler's ownership: the manager lives as long as the scheduler.
  return std::shared_ptr<inference::DeviceManager>(scheduler_, scheduler_->device_manager());
}

absl::Status PipelineComponent::LoadSessions(absl::Span<const inference::SessionRequest> requests,
                                             bool log_decoder) {
  // The spec's whole list is passed on, even though `files_` covers only the component's own
  // prefix.
  const std::vector<inference::PipelineRef> refs(spec_.pipeline_refs().begin(),
                                                 spec_.pipeline_refs().end());
  if (files_.empty()) {
    return inference::CreatePipelineSessionEncoders(device_manager(), model_dir_, refs, requests);
  }
  inference::PipelineFileMap bytes;
  for (const auto& [name, handle] : files_) {
    bytes.emplace(name, absl::Span<const uint8_t>(handle->data(), handle->length()));
  }
  if (log_decoder) LX_LOG(INFO) << "Creating decoder";
  return inference::CreatePipelineSessionEncoders(device_manager(), bytes, refs, requests);
}

}  // namespace quorrel::device::mt::embedded
