// The blacklist that keeps prediction from proposing sensitive words: four existence
// filters over the 64-bit fingerprints of words, which together give a word its flags.
//
//   flag 1  in filter0 and filter1 but not filter2   sensitive after a sensitive context
//   flag 2  in filter0 and filter2                   sensitive by itself
//   flag 4  in filter0 and filter3                   an input ending that stops prediction
//
// Image (little-endian): u32 magic 0xA9E26A4A, pad to 8; u32 version 1, pad to 8; then
// filter0 to filter3, each an ExistenceFilter image padded to 8.
//
// Registered as "BloomFilterBlacklist" with the alias "PostprocesseTable" that stored
// schemes use. Immutable once loaded; reads are safe from any number of threads.
#ifndef LEXORA_I18N_INPUT_ENGINE_HMM_INTERNAL_STORAGE_BLOOM_FILTER_BLACKLIST_H_
#define LEXORA_I18N_INPUT_ENGINE_HMM_INTERNAL_STORAGE_BLOOM_FILTER_BLACKLIST_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "absl/status/statusor.h"
#include "i18n/input/engine/hmm/internal/storage/data_model_interface.h"
#include "i18n/input/engine/lib/internal/existence_filter.h"
#include "i18n/input/engine/lib/memory_chunk.h"
#include "i18n/input/engine/lib/storage_persister.h"

namespace z18a_vuvir::engine::hmm {

class BloomFilterBlacklist : public DataModelInterface {
 public:
  static constexpr uint32_t kMagic = 0xA9E26A4A;
  static constexpr uint32_t kVersion = 1;
  static constexpr int kNumFilters = 4;
  // Of every item of the image.
  static constexpr size_t kAlignment = 8;

  // Invalid-argument errors for a wrong magic, a version other than 1, or a filter that
  // does not load; the filters loaded before the failing one are kept.
  absl::StatusOr<size_t> LoadFromMemoryChunk(const MemoryChunk& chunk,
                                             const std::string& load_option) override;
  // REQUIRES: the four filters are set (loaded or given).
  bool Persist(StoragePersisterInterface* persister) const;
  size_t GetSerializedSizeInBytes() const;

  void InitializeWithFilters(std::unique_ptr<ExistenceFilter> filter0,
                             std::unique_ptr<ExistenceFilter> filter1,
                             std::unique_ptr<ExistenceFilter> filter2,
                             std::unique_ptr<ExistenceFilter> filter3);

  // The flags of the word's UTF-8 bytes; 0 while no filters are set.
  int32_t GetSensitiveFlag(std::string_view word) const;

 private:
  std::array<std::unique_ptr<ExistenceFilter>, kNumFilters> filters_;
};

}  // namespace z18a_vuvir::engine::hmm

#endif  // LEXORA_I18N_INPUT_ENGINE_HMM_INTERNAL_STORAGE_BLOOM_FILTER_BLACKLIST_H_
