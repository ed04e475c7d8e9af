// Byte sinks: the target of every model's Persist. One appends to a memory chunk, one
// writes a file.
//
// A sink is used by one thread at a time.
#ifndef LEXORA_I18N_INPUT_ENGINE_LIB_STORAGE_PERSISTER_H_
#define LEXORA_I18N_INPUT_ENGINE_LIB_STORAGE_PERSISTER_H_

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "i18n/input/engine/lib/memory_chunk.h"

namespace z18a_vuvir::engine {

class StoragePersisterInterface {
 public:
  virtual ~StoragePersisterInterface() = default;
  // Appending 0 bytes succeeds whenever the sink accepts appends at all.
  virtual bool Append(const void* data, size_t size) = 0;
  virtual bool Flush() = 0;
  virtual bool Close() = 0;
};

// Appends to a chunk that stays the caller's, growing it by powers of two so that many
// small appends stay linear in the total size.
class MemoryChunkStoragePersister : public StoragePersisterInterface {
 public:
  // Empties the target first.
  explicit MemoryChunkStoragePersister(MemoryChunk* target);
  // False for null data with a non-zero size, after Close, or when the chunk cannot grow.
  bool Append(const void* data, size_t size) override;
  bool Flush() override { return target_ != nullptr; }
  // Detaches the target; true when one was attached.
  bool Close() override;

 private:
  MemoryChunk* target_;  // not owned; null once closed
};

// Writes a file through a C stream.
class FileStoragePersister : public StoragePersisterInterface {
 public:
  FileStoragePersister() = default;
  FileStoragePersister(const FileStoragePersister&) = delete;
  FileStoragePersister& operator=(const FileStoragePersister&) = delete;
  // Flushes and closes an open stream.
  ~FileStoragePersister() override;

  // Closes any open stream, then creates or truncates the file for binary writing.
  bool Initialize(const std::string& path);
  bool Append(const void* data, size_t size) override;
  virtual bool Append(uint32_t value);  // four bytes, little-endian
  bool Flush() override;
  // False when flushing or closing fails, or no stream is open; the stream is closed in
  // any case.
  bool Close() override;

 private:
  FILE* stream_ = nullptr;
};

}  // namespace z18a_vuvir::engine

#endif  // LEXORA_I18N_INPUT_ENGINE_LIB_STORAGE_PERSISTER_H_
