// What the embedded encoder and decoder share: the model's scheduler, their own copy of
// the model spec, where their pipeline files come from, and the loading of their
// sessions.
#ifndef LEXORA_QUORREL_DEVICE_MT_EMBEDDED_PIPELINE_COMPONENT_H_
#define LEXORA_QUORREL_DEVICE_MT_EMBEDDED_PIPELINE_COMPONENT_H_

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "absl/status/status.h"
#include "absl/synchronization/mutex.h"
#include "quorrel/device/inference/inference_session_encoder.h"
#include "quorrel/device/inference/scheduler.h"
#include "quorrel/device/mt/embedded/file_handle.h"
#include "quorrel/device/mt/embedded/translation_model_spec.pb.h"

namespace quorrel::device::mt::embedded {

class PipelineComponent {
 public:
  PipelineComponent(const PipelineComponent&) = delete;
  PipelineComponent& operator=(const PipelineComponent&) = delete;
  virtual ~PipelineComponent() = default;

 protected:
  // Keeps, of `files`, those of the pipelines whose names begin with `prefix`; a missing
  // file is left for session creation to report.
  PipelineComponent(std::shared_ptr<inference::Scheduler> scheduler, TranslationModelSpec spec,
                    std::string model_dir, const ModelFileMap& files, std::string_view prefix);

  // Creates the sessions of `requests` from the component's files, or from its directory
  // when it has none. REQUIRES: mutex_ held.
  absl::Status LoadSessions(absl::Span<const inference::SessionRequest> requests,
                            bool log_decoder);

  // The device manager of the scheduler, kept alive with it.
  std::shared_ptr<inference::DeviceManager> device_manager() const;
  const TranslationModelParams& params() const { return spec_.model_params(); }

  std::shared_ptr<inference::Scheduler> scheduler_;
  TranslationModelSpec spec_;
  std::string model_dir_;
  ModelFileMap files_;
  absl::Mutex mutex_;
};

}  // namespace quorrel::device::mt::embedded

#endif  // LEXORA_QUORREL_DEVICE_MT_EMBEDDED_PIPELINE_COMPONENT_H_
