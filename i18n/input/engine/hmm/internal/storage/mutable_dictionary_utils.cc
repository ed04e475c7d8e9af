/*
 * Reads and sizes the metadata section in both of its formats, and copies or patches the small
 * byte chunks kept as trie values. LoadMetaData and MetaDataSize branch on the same version test,
 * so a change to one format has to be made in both. The chunk helpers report failure through a
 * bool or an empty chunk, while metadata loading returns a status. Words go through memcpy in the
 * machine's own byte order and need no alignment.
 */
#include "i18n/input/engine/hmm/internal/storage/mutable_dictionary_utils.h"

#include <string>

#include "base/logging.h"

namespace z18a_vuvir::engine::hmm::mutable_dictionary_utils {

// An empty source and a failed resize both return an empty chunk, so a caller that must tell them
// apart compares the sizes.
MemoryChunk CopyOf(const MemoryChunk& chunk) {
  MemoryChunk copy;
  if (chunk.GetSize() != 0 && copy.Resize(chunk.GetSize())) {
    std::memcpy(copy.GetBasePointer(), chunk.GetConstBasePointer(),
                static_cast<size_t>(chunk.GetSize()));
  }
  return copy;
}

bool SetWord(MemoryChunk* chunk, uint32_t word) {
  if (chunk->GetSize() < 4) return false;
  std::memcpy(chunk->GetBasePointer(), &word, 4);
  return true;
}

bool CopyTail(const void* data, size_t size, size_t offset, MemoryChunk* out) {
  // An offset equal to the size is accepted and gives an empty chunk. With size 10 and offset 4,
  // out receives 6 bytes.
  if (out == nullptr || size < offset) return false;
  if (!out->Resize(size - offset)) return false;
  if (size > offset) {
    std::memcpy(out->GetBasePointer(), static_cast<const uint8_t*>(data) + offset, size - offset);
  }
  return true;
}

bool RangeWordOf(const TrieInterface& trie, uint32_t node, uint32_t* word, MemoryChunk* value) {
  MemoryChunk stored;
  // Both outputs stay untouched on failure, because they are written only after this test.
  if (!trie.GetValue(node, 0, &stored) || stored.GetSize() < 4) return false;
  *word = WordAt(stored.GetConstBasePointer());
  if (value != nullptr) *value = stored;
  return true;
}

absl::Status LoadMetaData(const MemoryChunk& chunk, const DataVersionHeader& header,
                          std::string_view name, size_t* cursor,
                          proto::MutableDictionaryMetaData* meta) {
  const uint8_t* base = chunk.GetConstBasePointer();
  const auto size = static_cast<size_t>(chunk.GetSize());
  const auto failure = [name](std::string_view what) {
    return absl::InternalError("[" + std::string(name) + "] " + std::string(what));
  };
  if (header.major_version >= 3) {
    std::string bytes;
    if (!buffer_utils::ReadStringFromPtrWithLengthHeaderAligned(base, size, 8, cursor, &bytes) ||
        !meta->ParseFromString(bytes)) {
      return failure("Failed to read in the meta_data.");
    }
    return absl::OkStatus();
  }
  // The record is six 4-byte words. words[0] is read only to move the cursor past it, and meta is
  // filled after all six have arrived, so a short record leaves it unchanged.
  uint32_t words[6] = {};
  for (uint32_t& word : words) {
    if (!buffer_utils::ReadFromPtr(base, size, 4, cursor, &word)) {
      LX_LOG(ERROR) << "Failed to load meta data for user dictionary.";
      return failure("Failed to read in the meta data.");
    }
  }
  meta->set_key_value_payload_size(static_cast<int32_t>(words[1]));
  meta->set_value_payload_size(static_cast<int32_t>(words[2]));
  meta->set_has_key_fingerprint(words[3] != 0);
  meta->set_has_value_fingerprint(words[4] != 0);
  meta->set_entry_count(static_cast<int32_t>(words[5]));
  meta->set_token_category(0);
  return absl::OkStatus();
}

size_t MetaDataSize(const proto::MutableDictionaryMetaData& meta,
                    const DataVersionHeader& header) {
  // The added 4 is the length header in front of the message: 13 message bytes give 17, padded to
  // 24.
  return header.major_version < 3 ? 24 : Padded8(meta.ByteSizeLong() + 4);
}

}  // namespace z18a_vuvir::engine::hmm::mutable_dictionary_utils
