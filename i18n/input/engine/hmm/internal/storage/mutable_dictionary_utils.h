// Pieces the editable dictionaries share: the metadata section (the message, or before
// version 3 the 24-byte record), range words in trie values, and byte copies.
#ifndef LEXORA_I18N_INPUT_ENGINE_HMM_INTERNAL_STORAGE_MUTABLE_DICTIONARY_UTILS_H_
#define LEXORA_I18N_INPUT_ENGINE_HMM_INTERNAL_STORAGE_MUTABLE_DICTIONARY_UTILS_H_

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "absl/status/status.h"
#include "i18n/input/engine/hmm/internal/storage/mutable_dictionary_metadata.pb.h"
#include "i18n/input/engine/hmm/internal/storage/trie_interface.h"
#include "i18n/input/engine/hmm/public/data_version_header.h"
#include "i18n/input/engine/lib/buffer_utils.h"
#include "i18n/input/engine/lib/memory_chunk.h"

namespace z18a_vuvir::engine::hmm::mutable_dictionary_utils {

inline size_t Padded8(size_t n) { return n + buffer_utils::PaddingOf(n, 8); }

inline uint32_t WordAt(const void* data) {
  uint32_t word = 0;
  std::memcpy(&word, data, 4);
  return word;
}

// A private, writable copy (trie values may point into a loaded image).
MemoryChunk CopyOf(const MemoryChunk& chunk);
// The first word of the chunk replaced; false when it holds fewer than 4 bytes.
bool SetWord(MemoryChunk* chunk, uint32_t word);
// The bytes of data[offset, size) into `out`, resized to fit.
bool CopyTail(const void* data, size_t size, size_t offset, MemoryChunk* out);
// The range word of a node's trie value (and the value); false below 4 bytes.
bool RangeWordOf(const TrieInterface& trie, uint32_t node, uint32_t* word,
                 MemoryChunk* value = nullptr);

// Reads the metadata section at the cursor; failures carry "[name] Failed to read in the
// meta_data." (message) or "... meta data." (record).
absl::Status LoadMetaData(const MemoryChunk& chunk, const DataVersionHeader& header,
                          std::string_view name, size_t* cursor,
                          proto::MutableDictionaryMetaData* meta);
// The metadata section's size for the header.
size_t MetaDataSize(const proto::MutableDictionaryMetaData& meta,
                    const DataVersionHeader& header);

}  // namespace z18a_vuvir::engine::hmm::mutable_dictionary_utils

#endif  // LEXORA_I18N_INPUT_ENGINE_HMM_INTERNAL_STORAGE_MUTABLE_DICTIONARY_UTILS_H_
