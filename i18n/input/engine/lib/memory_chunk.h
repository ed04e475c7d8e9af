// MemoryChunk: the input engine's unit of loaded data. A chunk is a cheap handle on a
// reference-counted buffer of one of three kinds: the bytes of a memory map (which the
// buffer owns), a heap buffer that it owns, or a sub-range of another buffer, which it
// keeps alive. Copies of a handle share the buffer; the first writable access to a shared,
// read-only mapped or sub-range buffer makes a private heap copy (copy-on-write), so a
// model file is never modified through a chunk that only reads it.
//
// Thread safety: the reference count is atomic, a handle is not. Read-only access to
// shared chunks (const pointer, size, sub-chunks) is safe from several threads; a handle
// is written by one thread at a time, and a buffer that other threads may be copying must
// not be written through another handle.
#ifndef LEXORA_I18N_INPUT_ENGINE_LIB_MEMORY_CHUNK_H_
#define LEXORA_I18N_INPUT_ENGINE_LIB_MEMORY_CHUNK_H_

#include <atomic>
#include <cstdint>

#include "i18n/input/engine/lib/mmap.h"

namespace z18a_vuvir::engine {

class MemoryChunk {
 public:
  // Empty handle: size 0, null pointers.
  MemoryChunk() = default;
  // Takes ownership of the map. A null map, or one without bytes, gives a chunk of size 0
  // (and is deleted at once).
  explicit MemoryChunk(MMap* map);
  MemoryChunk(const MemoryChunk& other);
  MemoryChunk& operator=(const MemoryChunk& other);
  ~MemoryChunk();

  // A handle on the bytes [offset, offset + length); an empty handle when this one is
  // empty, length is 0 or the range does not fit. The result keeps this chunk's buffer
  // alive.
  MemoryChunk GetSubChunk(uint64_t offset, uint64_t length) const;
  // The same into `out` (which may be this very handle); false, and `out` untouched, in
  // the cases above or when out is null.
  bool GetSubChunk(uint64_t offset, uint64_t length, MemoryChunk* out) const;

  // Read-only bytes, never copied; null for an empty handle.
  const uint8_t* GetConstBasePointer() const;
  // Writable bytes, copied first when shared, read-only mapped or a sub-range; null for
  // an empty handle or when the copy cannot be allocated.
  uint8_t* GetBasePointer();
  uint64_t GetSize() const;

  // Keep the first min(old, new) bytes and zero the grown part; false (nothing changed)
  // when memory cannot be had. The second grows the heap buffer by powers of two.
  bool Resize(uint64_t size);
  bool ResizeAlignedByPower2(uint64_t size);
  // Zeroes every byte through the writable pointer.
  void SetZeroMemory();
  // Drops this handle's reference; the handle becomes empty.
  void Free();

  class Impl;

 private:
  bool ResizeImpl(uint64_t size, bool power_of_two);

  Impl* impl_ = nullptr;
};

// The reference-counted buffer behind a MemoryChunk. Used only by MemoryChunk.
class MemoryChunk::Impl {
 public:
  Impl() = default;
  explicit Impl(MMap* map);
  Impl(const Impl&) = delete;
  Impl& operator=(const Impl&) = delete;

  void Ref() { ref_.fetch_add(1, std::memory_order_relaxed); }
  // Drops one reference; the last one releases the buffer and deletes the object.
  void Unref();
  int32_t GetRef() const { return ref_.load(std::memory_order_acquire); }

  uint8_t* GetBasePointer();
  const uint8_t* GetConstBasePointer() const { return data_; }
  uint64_t GetSize() const { return size_; }

  // Turns a map or sub-range object into a heap buffer of n bytes holding its first bytes
  // (the rest zero) and releases the map or parent. False when memory cannot be had.
  bool CopyOnWrite(uint64_t n);
  bool Resize(uint64_t n, bool power_of_two, bool zero_fill);
  // A new heap object with a copy of the bytes, or null.
  Impl* Clone() const;
  // A new sub-range object over [offset, offset + length), or null when length is 0 or
  // the range does not fit.
  Impl* GetSubChunkImpl(uint64_t offset, uint64_t length);
  // The same into the object `*out` (a handle's, possibly null), reusing it when it is
  // another object of which the handle is the only holder.
  bool GetSubChunkImpl(uint64_t offset, uint64_t length, Impl** out);
  // Releases the parent, the map or the heap buffer; the count is not touched.
  void Free();

 private:
  ~Impl() { Free(); }
  bool Fits(uint64_t offset, uint64_t length) const {
    return length != 0 && length <= size_ && offset <= size_ - length;
  }

  Impl* parent_ = nullptr;    // the buffer a sub-range reads; holds one reference on it
  uint8_t* data_ = nullptr;
  uint64_t size_ = 0;
  uint64_t capacity_ = 0;     // bytes allocated (heap kind only)
  std::atomic<int32_t> ref_{1};
  MMap* map_ = nullptr;       // owned
};

}  // namespace z18a_vuvir::engine

#endif  // LEXORA_I18N_INPUT_ENGINE_LIB_MEMORY_CHUNK_H_
