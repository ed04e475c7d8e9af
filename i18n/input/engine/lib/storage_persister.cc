/*
 * Implements the two byte sinks. The memory sink grows its chunk on each non-empty append and
 * copies the new bytes in behind the old ones; the file sink hands them to a C stream. Each holds
 * a pointer that Close sets to null, after which non-empty appends fail.
 */
#include "i18n/input/engine/lib/storage_persister.h"

#include <cstring>

namespace z18a_vuvir::engine {

MemoryChunkStoragePersister::MemoryChunkStoragePersister(MemoryChunk* target)
    : target_(target) {
  if (target_ != nullptr) target_->Free();
}

bool MemoryChunkStoragePersister::Append(const void* data, size_t size) {
  if (size == 0) return true;
  if (data == nullptr || target_ == nullptr) return false;
  const uint64_t old_size = target_->GetSize();
  if (!target_->ResizeAlignedByPower2(old_size + size)) return false;
  // Fetched after the resize, since growing may move the bytes.
  uint8_t* bytes = target_->GetBasePointer();
  if (bytes == nullptr) return false;
  std::memcpy(bytes + old_size, data, size);
  return true;
}

bool MemoryChunkStoragePersister::Close() {
  const bool attached = target_ != nullptr;
  target_ = nullptr;
  return attached;
}

FileStoragePersister::~FileStoragePersister() {
  if (stream_ != nullptr) Close();
}

bool FileStoragePersister::Initialize(const std::string& path) {
  if (stream_ != nullptr) Close();
  stream_ = std::fopen(path.c_str(), "wb");
  return stream_ != nullptr;
}

bool FileStoragePersister::Append(const void* data, size_t size) {
  if (stream_ == nullptr) return false;
  return size == 0 || std::fwrite(data, 1, size, stream_) == size;
}

bool FileStoragePersister::Append(uint32_t value) {
  // Shifting fixes the byte order whatever the host's: 0x01020304 is written as 04 03 02 01.
  const uint8_t bytes[4] = {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8),
                            static_cast<uint8_t>(value >> 16),
                            static_cast<uint8_t>(value >> 24)};
  return Append(bytes, sizeof(bytes));
}

bool FileStoragePersister::Flush() {
  return stream_ != nullptr && std::fflush(stream_) == 0;
}

bool FileStoragePersister::Close() {
  bool ok = Flush();
  if (stream_ != nullptr) {
    // fclose stands first in the condition so that a failed flush cannot skip it.
    ok = std::fclose(stream_) == 0 && ok;
    stream_ = nullptr;
  }
  return ok;
}

}  // namespace z18a_vuvir::engine
