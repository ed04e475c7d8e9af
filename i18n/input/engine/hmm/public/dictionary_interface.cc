/*
 * Holds the dictionary base class's fallback for version-dependent sizes, and the helpers that
 * guard trie lookups and move property messages in and out of memory chunks.
 */
#include "i18n/input/engine/hmm/public/dictionary_interface.h"

#include <cstring>
#include <string>

#include "base/logging.h"

namespace z18a_vuvir::engine::hmm {

size_t DictionaryInterface::GetSerializedSizeInBytes(const DataVersionHeader& /*header*/) const {
  LX_LOG(ERROR) << "Get size by version is not supported by the dictionary.";
  return 0;
}

namespace dictionary_utils {

TrieInterface::Iterator* GetTrieIterator(const TrieInterface* trie, LookupType type) {
  // The unsigned cast turns a negative type into a large number, so the one comparison rejects -1
  // as well as 3.
  if (trie == nullptr || static_cast<uint32_t>(type) > 2) return nullptr;
  return trie->GetKeyIterator(type);
}

bool ParseDictionaryPropertyFromMemoryChunk(const MemoryChunk& chunk,
                                            internal::proto::DictionaryPropertyProto* property) {
  if (property == nullptr) return false;
  // An empty chunk is parsed as an empty string, so its base pointer is not used.
  if (chunk.GetSize() == 0) return property->ParseFromString(std::string());
  return property->ParseFromArray(chunk.GetConstBasePointer(),
                                  static_cast<int>(chunk.GetSize()));
}

bool SerializeDictionaryPropertyToMemoryChunk(
    const internal::proto::DictionaryPropertyProto& property, MemoryChunk* chunk) {
  if (chunk == nullptr) return false;
  const size_t size = property.ByteSizeLong();
  if (!chunk->Resize(size)) {
    // Whatever the chunk still holds after the failed resize is cleared, so no old bytes pass for
    // a message.
    chunk->SetZeroMemory();
    return false;
  }
  if (size == 0) return true;
  if (!property.SerializeToArray(chunk->GetBasePointer(), static_cast<int>(size))) {
    chunk->SetZeroMemory();
    return false;
  }
  return true;
}

}  // namespace dictionary_utils
}  // namespace z18a_vuvir::engine::hmm
