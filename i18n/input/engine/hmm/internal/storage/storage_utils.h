// Model sections of the input engine's blobs: a model's own image padded to the alignment,
// optionally preceded by a type-name header by which the reader creates the right class.
//
//   model section       the model's image of s bytes (s = GetSerializedSizeInBytes), pad(s)
//   name-headed model   type-name header of GetClassName, then a model section
//
// A model image carries no length: the reader learns it from the model's Load, which
// returns the bytes it used (0 = failure). The padding of a section must be present even
// when the section is the last item.
//
// A model type T provides
//   size_t GetSerializedSizeInBytes() const;
//   bool Persist(StoragePersisterInterface* persister) const;
//   size_t Load(const MemoryChunk& chunk);  // bytes used, 0 on failure
//   std::string GetClassName() const;       // name-headed sections only
// and its factory `static T* Factory::CreateByTypeName(const std::string&)` (null for an
// unknown name). Instances come with each model family.
#ifndef LEXORA_I18N_INPUT_ENGINE_HMM_INTERNAL_STORAGE_STORAGE_UTILS_H_
#define LEXORA_I18N_INPUT_ENGINE_HMM_INTERNAL_STORAGE_STORAGE_UTILS_H_

#include <cstddef>
#include <memory>
#include <string>

#include "i18n/input/engine/lib/buffer_utils.h"
#include "i18n/input/engine/lib/memory_chunk.h"
#include "i18n/input/engine/lib/storage_persister.h"

namespace z18a_vuvir::engine::storage_utils {

// The model's image, then pad(s) zero bytes; false at the first failing step.
template <typename T>
bool PersistModelAligned(const T& model, size_t alignment,
                         StoragePersisterInterface* persister) {
  const size_t size = model.GetSerializedSizeInBytes();
  return model.Persist(persister) &&
         buffer_utils::PersistPaddingAligned(size, alignment, persister);
}

// Loads the model from the bytes after the cursor and moves the cursor past the section's
// padding. Returns the bytes the model used, or 0 with the cursor unchanged when the
// cursor lies beyond the chunk, the model fails to load, or the padded section does not
// fit in the chunk.
template <typename T>
size_t LoadModelFromMemoryChunkAligned(const MemoryChunk& chunk, size_t alignment,
                                       size_t* cursor, T* model) {
  const size_t size = static_cast<size_t>(chunk.GetSize());
  if (*cursor > size) return 0;
  const size_t remaining = size - *cursor;
  const size_t used = model->Load(chunk.GetSubChunk(*cursor, remaining));
  if (used == 0 || used > remaining) return 0;
  const size_t padded = used + buffer_utils::PaddingOf(used, alignment);
  if (padded > remaining) return 0;
  *cursor += padded;
  return used;
}

// A new model of the type name, loaded as a section at the cursor; null (and the model
// deleted) when the name is unknown or the load fails.
template <typename T, typename Factory>
std::unique_ptr<T> CreateModelByTypeNameAligned(const MemoryChunk& chunk,
                                                const std::string& type_name,
                                                size_t alignment, size_t* cursor) {
  std::unique_ptr<T> model(Factory::CreateByTypeName(type_name));
  if (model == nullptr) return nullptr;
  if (LoadModelFromMemoryChunkAligned(chunk, alignment, cursor, model.get()) == 0) {
    return nullptr;
  }
  return model;
}

// Reads a name-headed model at the cursor. Only when header and section both read is the
// cursor moved past the section's padding; otherwise the result is null and the cursor
// stays at the header, so the caller can report which section failed.
template <typename T, typename Factory>
std::unique_ptr<T> CreateModelWithNameHeaderAligned(const MemoryChunk& chunk,
                                                    size_t alignment, size_t* cursor) {
  size_t at = *cursor;
  std::string type_name;
  if (!buffer_utils::ReadTypeNameFromPtrWithLengthHeaderAligned(
          chunk.GetConstBasePointer(), static_cast<size_t>(chunk.GetSize()), alignment, &at,
          &type_name)) {
    return nullptr;
  }
  std::unique_ptr<T> model = CreateModelByTypeNameAligned<T, Factory>(chunk, type_name,
                                                                      alignment, &at);
  if (model != nullptr) *cursor = at;
  return model;
}

// The model's class name as an 8-aligned string, then the model as an 8-aligned section.
template <typename T>
bool PersistModelWithNameHeader8BytesAligned(const T& model,
                                             StoragePersisterInterface* persister) {
  return buffer_utils::PersistStringAligned(model.GetClassName(), 8, persister) &&
         PersistModelAligned(model, 8, persister);
}

}  // namespace z18a_vuvir::engine::storage_utils

#endif  // LEXORA_I18N_INPUT_ENGINE_HMM_INTERNAL_STORAGE_STORAGE_UTILS_H_
