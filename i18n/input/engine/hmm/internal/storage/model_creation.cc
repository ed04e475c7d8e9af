/*
 * Creates a model object through the factory by type name, then has the object load itself from a
 * chunk or a file. The Load functions return the model or the status of the step that failed; the
 * Create functions call them and turn a failure into null. The header route reads the name at the
 * start of the chunk and passes the rest to the by-name route. Ownership goes to the caller, as a
 * unique_ptr from the Load functions and as a raw pointer from the Create functions.
 */
#include "i18n/input/engine/hmm/internal/storage/model_creation.h"

#include <memory>

#include "absl/strings/str_cat.h"
#include "base/logging.h"
#include "base/status.h"
#include "i18n/input/engine/hmm/internal/storage/registerer_model_factory.h"
#include "i18n/input/engine/lib/buffer_utils.h"

namespace z18a_vuvir::engine::hmm::storage_utils {

absl::StatusOr<std::unique_ptr<DataModelInterface>> LoadModelFromMemoryChunkByName(
    const MemoryChunk& chunk, const std::string& type_name, const std::string& load_option,
    size_t* bytes_used) {
  // Held by a unique_ptr from the start, so the early return on a failed load also destroys the
  // half-loaded model.
  std::unique_ptr<DataModelInterface> model(DataModelFactory::CreateByTypeName(type_name));
  if (model == nullptr) {
    return absl::InvalidArgumentError(absl::StrCat("No model class named ", type_name, "."));
  }
  absl::StatusOr<size_t> used = model->LoadFromMemoryChunk(chunk, load_option);
  if (!used.ok()) return used.status();
  // Written after the load has succeeded, so a failure leaves the caller's value as it was.
  if (bytes_used != nullptr) *bytes_used = *used;
  return model;
}

absl::StatusOr<std::unique_ptr<DataModelInterface>> LoadModelWithNameHeader(
    const MemoryChunk& chunk, const std::string& load_option, size_t* bytes_used) {
  const size_t size = static_cast<size_t>(chunk.GetSize());
  size_t header_end = 0;
  std::string type_name;
  if (!buffer_utils::ReadTypeNameFromPtrWithLengthHeaderAligned(
          chunk.GetConstBasePointer(), size, 8, &header_end, &type_name)) {
    return absl::DataLossError(absl::StrCat("No readable model type name at the start of ", size,
                                            " bytes."));
  }
  // Counted in a local so that the caller gets the sum alone: a 24-byte header and a 16-byte model
  // report 40.
  size_t model_bytes = 0;
  absl::StatusOr<std::unique_ptr<DataModelInterface>> model = LoadModelFromMemoryChunkByName(
      chunk.GetSubChunk(header_end, size - header_end), type_name, load_option, &model_bytes);
  if (model.ok() && bytes_used != nullptr) *bytes_used = header_end + model_bytes;
  return model;
}

absl::StatusOr<std::unique_ptr<DataModelInterface>> LoadModelFromFileByName(
    const std::string& type_name, const std::string& path, const std::string& load_option) {
  std::unique_ptr<DataModelInterface> model(DataModelFactory::CreateByTypeName(type_name));
  if (model == nullptr) {
    return absl::InvalidArgumentError(absl::StrCat("No model class named ", type_name, "."));
  }
  LX_RETURN_IF_ERROR(model->LoadFromFile(path, load_option));
  return model;
}

DataModelInterface* CreateModelFromMemoryChunkByName(const MemoryChunk& chunk,
                                                     const std::string& type_name,
                                                     const std::string& load_option,
                                                     size_t* bytes_used) {
  absl::StatusOr<std::unique_ptr<DataModelInterface>> model =
      LoadModelFromMemoryChunkByName(chunk, type_name, load_option, bytes_used);
  // After release() nothing here deletes the model; the caller must.
  return model.ok() ? model->release() : nullptr;
}

DataModelInterface* CreateModelWithNameHeader(const MemoryChunk& chunk,
                                              const std::string& load_option,
                                              size_t* bytes_used) {
  absl::StatusOr<std::unique_ptr<DataModelInterface>> model =
      LoadModelWithNameHeader(chunk, load_option, bytes_used);
  return model.ok() ? model->release() : nullptr;
}

void LogFileLoadUnsupported(const std::string& type_name, const std::string& path) {
  LX_LOG(ERROR) << "Reading file into memory chunk directly is not supported on this platform"
                << " (" << type_name << ", " << path << ")";
}

DataModelInterface* CreateModelFromFileByName(const std::string& type_name,
                                              const std::string& path,
                                              const std::string& load_option) {
  // Tested ahead of the load so that a name without a class gives null with no log entry. From
  // here on, each failure is logged.
  if (!DataModelFactory::IsValidTypeName(type_name)) return nullptr;
  absl::StatusOr<std::unique_ptr<DataModelInterface>> model =
      LoadModelFromFileByName(type_name, path, load_option);
  if (model.ok()) return model->release();
  const absl::Status& status = model.status();
  // Both codes get the fixed message with name and path, and the status text is dropped; the other
  // branch logs that text.
  if (absl::IsUnimplemented(status) || absl::IsFailedPrecondition(status)) {
    LogFileLoadUnsupported(type_name, path);
  } else {
    LX_LOG(ERROR) << "Create model " << type_name << " from " << path
                  << " with LoadFromFile failed:\n"
                  << status.message();
  }
  return nullptr;
}

}  // namespace z18a_vuvir::engine::hmm::storage_utils
