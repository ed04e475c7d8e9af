// Creation of a data model from bytes, by a registered type name or by the type-name
// header at the start of a blob. Also used by models that embed name-headed sub-models in
// their own files.
//
// Every failure (a name without a class, a header that cannot be read, a failed load)
// gives null and is silent here: the model's own load may log, and the caller (the data
// manager) reports why. Only the file-loading route logs on its own.
#ifndef LEXORA_I18N_INPUT_ENGINE_HMM_INTERNAL_STORAGE_MODEL_CREATION_H_
#define LEXORA_I18N_INPUT_ENGINE_HMM_INTERNAL_STORAGE_MODEL_CREATION_H_

#include <cstddef>
#include <memory>
#include <string>

#include "absl/status/statusor.h"

#include "i18n/input/engine/hmm/internal/storage/data_model_interface.h"
#include "i18n/input/engine/hmm/internal/storage/storage_utils.h"
#include "i18n/input/engine/lib/memory_chunk.h"

namespace z18a_vuvir::engine::hmm::storage_utils {

// The engine-level model-section templates stay reachable as hmm::storage_utils::..., so
// that code in namespace hmm may name either set through `storage_utils::`.
using namespace ::z18a_vuvir::engine::storage_utils;  // NOLINT(build/namespaces)

// The same three, with the cause of a failure: no class of the name, a header that
// cannot be read, or the model's own load status.
absl::StatusOr<std::unique_ptr<DataModelInterface>> LoadModelFromMemoryChunkByName(
    const MemoryChunk& chunk, const std::string& type_name, const std::string& load_option,
    size_t* bytes_used);
absl::StatusOr<std::unique_ptr<DataModelInterface>> LoadModelWithNameHeader(
    const MemoryChunk& chunk, const std::string& load_option, size_t* bytes_used);
absl::StatusOr<std::unique_ptr<DataModelInterface>> LoadModelFromFileByName(
    const std::string& type_name, const std::string& path, const std::string& load_option);

// A new model of the class registered under the name or alias, loaded from the whole
// chunk; the bytes it reports go to `bytes_used` (when given).
DataModelInterface* CreateModelFromMemoryChunkByName(const MemoryChunk& chunk,
                                                     const std::string& type_name,
                                                     const std::string& load_option,
                                                     size_t* bytes_used);

// Reads the type-name header at offset 0 (alignment 8: u32 length of at most 128, a
// 7-bit name, zero padding) and creates that class from the rest of the chunk.
// `bytes_used` (when given) receives the header's bytes plus the model's.
DataModelInterface* CreateModelWithNameHeader(const MemoryChunk& chunk,
                                              const std::string& load_option,
                                              size_t* bytes_used);

// Logged at error level when a model's LoadFromFile answers unimplemented or failed
// precondition: the file road has no other way to read the file.
void LogFileLoadUnsupported(const std::string& type_name, const std::string& path);

// A new model of the named class loaded by its LoadFromFile, or null (logged at error
// level when the class exists but the load fails).
DataModelInterface* CreateModelFromFileByName(const std::string& type_name,
                                              const std::string& path,
                                              const std::string& load_option);

}  // namespace z18a_vuvir::engine::hmm::storage_utils

#endif  // LEXORA_I18N_INPUT_ENGINE_HMM_INTERNAL_STORAGE_MODEL_CREATION_H_
