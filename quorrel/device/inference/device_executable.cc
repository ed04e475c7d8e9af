/*
 * Converts an executable's flatbuffer definition into a target and tensor attributes for each
 * variant. The variants point into the file that the executable owns.
 */
#include "quorrel/device/inference/device_executable.h"

#include "base/logging.h"

namespace quorrel::device::inference {

DeviceExecutable::Variant::Variant(const ExecutableVariantDef* definition)
    : definition(definition) {
  // flatbuffers returns null for an absent vector, which leaves the list empty.
  if (const auto* edges = definition->inputs()) {
    for (const ExecutableEdgeDef* edge : *edges) inputs.emplace_back(*edge->attr());
  }
  if (const auto* edges = definition->outputs()) {
    for (const ExecutableEdgeDef* edge : *edges) outputs.emplace_back(*edge->attr());
  }
}

DeviceExecutable::DeviceExecutable(DeviceDriver* driver,
                                   std::unique_ptr<FlatBufferFile<ExecutableDef>> file)
    : driver_(driver), file_(std::move(file)), definition_(file_->root()) {
  absl::StatusOr<Target> target = Target::FromDef(definition_->target());
  // A constructor can't return a status, so a bad target is fatal.
  LX_CHECK_OK(target.status());
  target_ = *std::move(target);
  if (const auto* variants = definition_->variants()) {
    variants_.reserve(variants->size());
    for (const ExecutableVariantDef* variant : *variants) variants_.emplace_back(variant);
  }
}

DeviceExecutable::~DeviceExecutable() {
  // Variants go first, as they point into the file.
  variants_.clear();
  file_.reset();
}

}  // namespace quorrel::device::inference
