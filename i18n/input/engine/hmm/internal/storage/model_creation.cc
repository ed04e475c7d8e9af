#include "i18n/input/engine/hmm/internal/storage/model_creation.h"

#include <memory>

#include "base/logging.h"
#include "i18n/input/engine/hmm/internal/storage/registerer_model_factory.h"
#include "i18n/input/engine/lib/buffer_utils.h"

namespace z18a_vuvir::engine::hmm::storage_utils {

DataModelInterface* CreateModelFromMemoryChunkByName(const MemoryChunk& chunk,
                                                     const std::string& type_name,
                                                     const std::string& load_option,
                                                     size_t* bytes_used) {
  std::unique_ptr<DataModelInterface> model(DataModelFactory::CreateByTypeName(type_name));
  if (model == nullptr) return nullptr;
  absl::StatusOr<size_t> used = model->LoadFromMemoryChunk(chunk, load_option);
  if (!used.ok()) return nullptr;
  if (bytes_used != nullptr) *bytes_used = *used;
  return model.release();
}

DataModelInterface* CreateModelWithNameHeader(const MemoryChunk& chunk,
                                              const std::string& load_option,
                                              size_t* bytes_used) {
  const size_t size = static_cast<size_t>(chunk.GetSize());
  size_t header_end = 0;
  std::string type_name;
  if (!buffer_utils::ReadTypeNameFromPtrWithLengthHeaderAligned(
          chunk.GetConstBasePointer(), size, 8, &header_end, &type_name)) {
    return nullptr;
  }
  size_t model_bytes = 0;
  DataModelInterface* model = CreateModelFromMemoryChunkByName(
      chunk.GetSubChunk(header_end, size - header_end), type_name, load_option, &model_bytes);
  if (model != nullptr && bytes_used != nullptr) *bytes_used = header_end + model_bytes;
  return model;
}

DataModelInterface* CreateModelFromFileByName(const std::string& type_name,
                                              const std::string& path,
                                              const std::string& load_option) {
  std::unique_ptr<DataModelInterface> model(DataModelFactory::CreateByTypeName(type_name));
  if (model == nullptr) return nullptr;
  const absl::Status status = model->LoadFromFile(path, load_option);
  if (status.ok()) return model.release();
  if (absl::IsUnimplemented(status) || absl::IsFailedPrecondition(status)) {
    LX_LOG(ERROR) << "Reading file into memory chunk directly is not supported on this platform"
                  << " (" << type_name << ", " << path << ")";
  } else {
    LX_LOG(ERROR) << "Create model " << type_name << " from " << path
                  << " with LoadFromFile failed:\n"
                  << status.message();
  }
  return nullptr;
}

}  // namespace z18a_vuvir::engine::hmm::storage_utils
