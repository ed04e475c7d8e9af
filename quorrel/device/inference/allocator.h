// Memory bit sets of buffers, and the allocators that create buffers.
#ifndef QUORREL_DEVICE_INFERENCE_ALLOCATOR_H_
#define QUORREL_DEVICE_INFERENCE_ALLOCATOR_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <ostream>
#include <string>

#include "absl/status/status.h"
#include "absl/status/statusor.h"

namespace quorrel::device::inference {

class Buffer;

// Where a buffer's memory lives and how host and device see it.
enum class MemoryType : uint32_t {
  kTransient = 1,
  kHostVisible = 2,    // the host can map and read or write it
  kHostCoherent = 4,   // host and device see each other's writes without flushing
  kHostCached = 8,     // the host caches it; writes must be flushed
  kDeviceVisible = 16,
  // Bit 32 is the device-local bit; it has no name of its own.
  kHostLocal = 6,      // kHostVisible | kHostCoherent
  kDeviceLocal = 48,   // kDeviceVisible | bit 32
};

// What a buffer's users may do with its bytes.
enum class MemoryAccess : uint32_t {
  kRead = 1,
  kWrite = 2,
  kDiscard = 4,
  kDiscardWrite = 6,  // kDiscard | kWrite
  kAll = 7,
};

// Which operations a buffer may be used for.
enum class BufferUsage : uint32_t {
  kConstant = 1,  // constant data; added by AllocateConstant
  kTransfer = 2,  // fill, read, write and copy
  kMapping = 4,   // host mapping
  kDispatch = 8,  // input or output of an executable
  kAll = 14,      // kTransfer | kMapping | kDispatch (not kConstant)
};

#define QUORREL_INFERENCE_BITSET_OPERATORS(T)                                          \
  constexpr T operator|(T a, T b) {                                                   \
    return static_cast<T>(static_cast<uint32_t>(a) | static_cast<uint32_t>(b));       \
  }                                                                                   \
  constexpr T operator&(T a, T b) {                                                   \
    return static_cast<T>(static_cast<uint32_t>(a) & static_cast<uint32_t>(b));       \
  }                                                                                   \
  constexpr T operator~(T a) { return static_cast<T>(~static_cast<uint32_t>(a)); }    \
  constexpr T& operator|=(T& a, T b) { return a = a | b; }                            \
  constexpr T& operator&=(T& a, T b) { return a = a & b; }                            \
  /* Every bit of `bits` is set in `value`. */                                        \
  constexpr bool AllBitsSet(T value, T bits) { return (value & bits) == bits; }       \
  /* Some bit of `bits` is set in `value`. */                                         \
  constexpr bool AnyBitSet(T value, T bits) { return static_cast<uint32_t>(value & bits) != 0; }
QUORREL_INFERENCE_BITSET_OPERATORS(MemoryType)
QUORREL_INFERENCE_BITSET_OPERATORS(MemoryAccess)
QUORREL_INFERENCE_BITSET_OPERATORS(BufferUsage)
#undef QUORREL_INFERENCE_BITSET_OPERATORS

// "kHostLocal|kTransient", "kRead|kWrite", "kAll|kConstant"; unnamed bits as "20h".
std::string MemoryTypeString(MemoryType memory_type);
std::string MemoryAccessString(MemoryAccess memory_access);
std::string BufferUsageString(BufferUsage buffer_usage);
std::ostream& operator<<(std::ostream& stream, MemoryType memory_type);
std::ostream& operator<<(std::ostream& stream, MemoryAccess memory_access);
std::ostream& operator<<(std::ostream& stream, BufferUsage buffer_usage);

// Creates buffers of a requested kind, copies data into new buffers, turns buffers into
// constant buffers and tells whether a buffer made elsewhere can serve as its own.
// Buffers are handed out under shared ownership and keep a raw pointer to their
// allocator, which must outlive them.
//
// Thread safety: allocators hold no mutable state; every operation may run on any thread.
class Allocator {
 public:
  virtual ~Allocator() = default;

  // The process-wide allocator of host-local (host-visible, coherent) heap memory,
  // created on first use and never destroyed.
  static Allocator* host_local();

  // CanUseBufferLike for the buffer's allocated buffer's allocator and the buffer's own
  // memory type and usage.
  bool CanUseBuffer(Buffer* buffer, BufferUsage intended_usage) const;

  // Whether a buffer made by `source_allocator` with this memory type and usage can
  // serve this allocator's device for `intended_usage`.
  virtual bool CanUseBufferLike(Allocator* source_allocator, MemoryType memory_type,
                                BufferUsage buffer_usage, BufferUsage intended_usage) const = 0;
  virtual bool CanAllocate(MemoryType memory_type, BufferUsage buffer_usage,
                           size_t allocation_size) const = 0;
  // Adds bits this allocator needs; the base changes nothing.
  virtual absl::Status MakeCompatible(MemoryType* memory_type, BufferUsage* buffer_usage) const;

  // A new zero-filled buffer.
  virtual absl::StatusOr<std::shared_ptr<Buffer>> Allocate(MemoryType memory_type,
                                                           BufferUsage buffer_usage,
                                                           size_t allocation_size) = 0;
  // A new buffer (usage plus kTransfer) holding a copy of the whole source, then
  // restricted to `allowed_access`.
  virtual absl::StatusOr<std::shared_ptr<Buffer>> AllocateCopy(MemoryType memory_type,
                                                               BufferUsage buffer_usage,
                                                               MemoryAccess allowed_access,
                                                               Buffer* source);
  virtual absl::StatusOr<std::shared_ptr<Buffer>> AllocateCopy(MemoryType memory_type,
                                                               BufferUsage buffer_usage,
                                                               MemoryAccess allowed_access,
                                                               const void* data,
                                                               size_t data_length);
  // The source itself when it is constant already and usable here; otherwise a new
  // kDeviceLocal | kHostVisible buffer with kConstant and kTransfer added, holding a copy.
  virtual absl::StatusOr<std::shared_ptr<Buffer>> AllocateConstant(
      BufferUsage buffer_usage, std::shared_ptr<Buffer> source);
  // A buffer over memory the allocator does not own. The base refuses (unimplemented).
  virtual absl::StatusOr<std::shared_ptr<Buffer>> WrapMutable(MemoryType memory_type,
                                                              MemoryAccess allowed_access,
                                                              BufferUsage buffer_usage,
                                                              void* data, size_t data_length);

  // AllocateCopy of host data into kDeviceLocal | kHostVisible memory with access kAll.
  absl::StatusOr<std::shared_ptr<Buffer>> AllocateCopy(BufferUsage buffer_usage,
                                                       const void* data, size_t data_length);
  // WrapMutable with access kRead: the data is never written through the buffer.
  absl::StatusOr<std::shared_ptr<Buffer>> Wrap(MemoryType memory_type, BufferUsage buffer_usage,
                                               const void* data, size_t data_length);

 protected:
  // The refusal of Allocate when CanAllocate is false.
  static absl::Status AllocationNotSupportedError(MemoryType memory_type,
                                                  BufferUsage buffer_usage,
                                                  size_t allocation_size);
};

}  // namespace quorrel::device::inference

#endif  // QUORREL_DEVICE_INFERENCE_ALLOCATOR_H_
