/*
 * Puts the embedded runtime's translation model behind the base::MTModel interface. Both Create
 * overloads build the embedded model first, from a directory or from a map of files, and wrap it
 * only if that succeeded; Run then hands each batch straight to it.
 */
#include "translating/offline/translator/qnmtv2/model.h"

#include <utility>

#include "base/status.h"

namespace translating::offline::translator::qnmtv2 {

namespace embedded = ::quorrel::device::mt::embedded;

absl::StatusOr<std::unique_ptr<base::MTModel>> Model::Create(
    std::shared_ptr<quorrel::device::inference::Scheduler> scheduler,
    embedded::TranslationModelSpec spec, std::string_view model_dir) {
  LX_ASSIGN_OR_RETURN(std::unique_ptr<embedded::Model> model,
                      embedded::Model::Create(std::move(scheduler), std::move(spec), model_dir));
  // The constructor is private, which std::make_unique cannot reach, hence the plain new.
  return std::unique_ptr<base::MTModel>(new Model(std::move(model)));
}

absl::StatusOr<std::unique_ptr<base::MTModel>> Model::Create(
    std::shared_ptr<quorrel::device::inference::Scheduler> scheduler,
    embedded::TranslationModelSpec spec, const embedded::ModelFileMap& files) {
  LX_ASSIGN_OR_RETURN(std::unique_ptr<embedded::Model> model,
                      embedded::Model::Create(std::move(scheduler), std::move(spec), files));
  return std::unique_ptr<base::MTModel>(new Model(std::move(model)));
}

absl::Status Model::Run(const embedded::Batch& batch,
                        std::vector<std::vector<embedded::DecodedSequence>>* results) {
  return model_->Run(batch, results);
}

}  // namespace translating::offline::translator::qnmtv2
