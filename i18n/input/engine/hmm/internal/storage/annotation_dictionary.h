// Annotations of candidate words: a map from a candidate's text to the text shown beside
// it. Registered as "AnnotationDictionary" (its own alias).
//
// Image: pairs of strings, key then annotation, each a u32 little-endian length, the bytes
// and zero padding to a multiple of 8 from the start of the image. No header, no count; a
// key that occurs twice keeps the later annotation. Read-only once loaded; lookups are
// safe from any number of threads.
#ifndef LEXORA_I18N_INPUT_ENGINE_HMM_INTERNAL_STORAGE_ANNOTATION_DICTIONARY_H_
#define LEXORA_I18N_INPUT_ENGINE_HMM_INTERNAL_STORAGE_ANNOTATION_DICTIONARY_H_

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "absl/container/flat_hash_map.h"
#include "absl/status/statusor.h"
#include "i18n/input/engine/hmm/internal/storage/data_model_interface.h"
#include "i18n/input/engine/lib/memory_chunk.h"
#include "i18n/input/engine/lib/storage_persister.h"

namespace z18a_vuvir::engine::hmm {

class AnnotationDictionary : public DataModelInterface {
 public:
  static constexpr size_t kAlignment = 8;

  // Replaces every pair with the image's and returns its size. An image that ends inside
  // a pair, its padding included, is refused with an invalid-argument status and leaves
  // the dictionary empty: a cut file is damaged, not short.
  absl::StatusOr<size_t> LoadFromMemoryChunk(const MemoryChunk& chunk,
                                             const std::string& load_option) override;

  std::optional<std::string_view> LookUp(std::string_view text) const;

  size_t GetSerializedSizeInBytes() const;
  // Every pair in the map's order, which is unspecified; false at the first failing write.
  bool Persist(StoragePersisterInterface* persister) const;

  // For writers of images.
  void Insert(std::string key, std::string annotation);

 private:
  absl::flat_hash_map<std::string, std::string> annotations_;
};

}  // namespace z18a_vuvir::engine::hmm

#endif  // LEXORA_I18N_INPUT_ENGINE_HMM_INTERNAL_STORAGE_ANNOTATION_DICTIONARY_H_
