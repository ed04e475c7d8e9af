/*
 * Gives both load entry points a fallback body, so a model overrides just the one it supports and
 * a call to the other returns an unimplemented status.
 */
#include "i18n/input/engine/hmm/internal/storage/data_model_interface.h"

namespace z18a_vuvir::engine::hmm {

absl::StatusOr<size_t> DataModelInterface::LoadFromMemoryChunk(const MemoryChunk&,
                                                               const std::string&) {
  return absl::UnimplementedError("LoadFromMemoryChunk is not implemented for this data model.");
}

absl::Status DataModelInterface::LoadFromFile(const std::string&, const std::string&) {
  return absl::UnimplementedError("LoadFromFile is not implemented for this data model.");
}

}  // namespace z18a_vuvir::engine::hmm
