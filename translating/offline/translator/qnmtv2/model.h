// The back end of model specifications that hold `model_params`: the embedded translation
// model of the engine's own inference runtime behind the translator's model interface.
#ifndef LEXORA_TRANSLATING_OFFLINE_TRANSLATOR_QNMTV2_MODEL_H_
#define LEXORA_TRANSLATING_OFFLINE_TRANSLATOR_QNMTV2_MODEL_H_

#include <memory>
#include <string_view>
#include <vector>

#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "quorrel/device/inference/scheduler.h"
#include "quorrel/device/mt/embedded/file_handle.h"
#include "quorrel/device/mt/embedded/model.h"
#include "quorrel/device/mt/embedded/translation_model_spec.pb.h"
#include "translating/offline/translator/base/mt_model.h"

namespace translating::offline::translator::qnmtv2 {

// Owns its embedded model; the scheduler is shared with it and should serve this instance
// alone. Driven by one thread at a time. The "tflite" driver must be registered before the
// first Create (RegisterTfliteDriver).
class Model : public base::MTModel {
 public:
  static absl::StatusOr<std::unique_ptr<base::MTModel>> Create(
      std::shared_ptr<quorrel::device::inference::Scheduler> scheduler,
      quorrel::device::mt::embedded::TranslationModelSpec spec, std::string_view model_dir);
  static absl::StatusOr<std::unique_ptr<base::MTModel>> Create(
      std::shared_ptr<quorrel::device::inference::Scheduler> scheduler,
      quorrel::device::mt::embedded::TranslationModelSpec spec,
      const quorrel::device::mt::embedded::ModelFileMap& files);

  absl::Status Run(
      const quorrel::device::mt::embedded::Batch& batch,
      std::vector<std::vector<quorrel::device::mt::embedded::DecodedSequence>>* results) override;

 private:
  explicit Model(std::unique_ptr<quorrel::device::mt::embedded::Model> model)
      : model_(std::move(model)) {}

  std::unique_ptr<quorrel::device::mt::embedded::Model> model_;
};

}  // namespace translating::offline::translator::qnmtv2

#endif  // LEXORA_TRANSLATING_OFFLINE_TRANSLATOR_QNMTV2_MODEL_H_
