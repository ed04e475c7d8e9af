/*
 * Handle methods treat a null impl_ as an empty chunk and otherwise work on the Impl they share. A
 * method that writes or resizes may change that object in place only while its count is 1;
 * otherwise it works on a clone and swaps the pointer. A sub-range counts as a reference on its
 * parent, so writing through the parent's handle also goes to a clone and leaves the sub-range's
 * bytes alone. Impl tells its kinds apart by parent_ and map_, with both null meaning heap memory.
 */
#include "i18n/input/engine/lib/memory_chunk.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

#include "base/logging.h"

namespace z18a_vuvir::engine {
namespace {

// The smallest power of two not below n, starting at 1.
uint64_t AllocationSizeFor(uint64_t n) {
  // Doubling stops at the first power that holds n: 5 gives 8, 8 stays 8 and 9 gives 16.
  uint64_t size = 1;
  while (size < n) size <<= 1;
  return size;
}

}  // namespace

MemoryChunk::Impl::Impl(MMap* map) {
  if (map == nullptr || map->GetBasePointer() == nullptr || map->GetSize() == 0) {
    // The fields keep their defaults here, which makes this an empty heap object; deleting a null
    // map does nothing.
    delete map;
    return;
  }
  map_ = map;
  // Writable access to a read-only map copies first, so the cast never leads to a write
  // into read-only pages.
  data_ = const_cast<uint8_t*>(map->GetBasePointer());
  size_ = map->GetSize();
}

void MemoryChunk::Impl::Unref() {
  // fetch_sub returns the count before the subtraction, so 1 means this was the last reference.
  if (ref_.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
}

void MemoryChunk::Impl::Free() {
  // A sub-range's data_ points into its parent, so it must not reach free(); dropping the
  // reference is enough.
  if (parent_ != nullptr) {
    parent_->Unref();
  } else if (map_ != nullptr) {
    delete map_;
  } else {
    std::free(data_);
  }
  parent_ = nullptr;
  map_ = nullptr;
  data_ = nullptr;
  size_ = 0;
  capacity_ = 0;
}

uint8_t* MemoryChunk::Impl::GetBasePointer() {
  const bool read_only_map = map_ != nullptr && map_->GetAccessAttribute() == MMap::kReadOnly;
  if (read_only_map || parent_ != nullptr) {
    if (!CopyOnWrite(size_)) return nullptr;
  }
  return data_;
}

bool MemoryChunk::Impl::CopyOnWrite(uint64_t n) {
  auto* buffer = static_cast<uint8_t*>(std::malloc(n));
  if (buffer == nullptr) return false;
  // The copy comes before the parent or map is released, because data_ points into it. Going from
  // 2 bytes to 4 keeps 2 and zeroes 2.
  const uint64_t kept = std::min(size_, n);
  if (kept != 0) std::memcpy(buffer, data_, kept);
  std::memset(buffer + kept, 0, n - kept);
  if (parent_ != nullptr) {
    parent_->Unref();
    parent_ = nullptr;
  } else {
    delete map_;
    map_ = nullptr;
  }
  data_ = buffer;
  size_ = n;
  capacity_ = n;
  return true;
}

bool MemoryChunk::Impl::Resize(uint64_t n, bool power_of_two, bool zero_fill) {
  if (n == size_) return true;
  if (n == 0) {
    Free();
    return true;
  }
  // data_ is not a heap block for these kinds, so realloc must not see it. The new buffer is
  // exactly n bytes, even for a power-of-two request.
  if (map_ != nullptr || parent_ != nullptr) return CopyOnWrite(n);
  const uint64_t allocation = power_of_two ? AllocationSizeFor(n) : n;
  if (!(power_of_two && allocation == capacity_)) {
    void* grown = std::realloc(data_, allocation);
    if (grown == nullptr) return false;
    LX_VLOG(1) << "reallocating from " << static_cast<const void*>(data_) << " to " << grown;
    data_ = static_cast<uint8_t*>(grown);
    capacity_ = allocation;
  }
  // After an earlier shrink, the bytes past size_ may still hold old data.
  if (zero_fill && n > size_) std::memset(data_ + size_, 0, n - size_);
  size_ = n;
  return true;
}

MemoryChunk::Impl* MemoryChunk::Impl::Clone() const {
  Impl* copy = new (std::nothrow) Impl();
  if (copy == nullptr) return nullptr;
  // Zeroing is left out because the memcpy below fills the whole buffer.
  if (!copy->Resize(size_, false, false)) {
    copy->Unref();
    return nullptr;
  }
  if (size_ != 0) std::memcpy(copy->data_, data_, size_);
  return copy;
}

MemoryChunk::Impl* MemoryChunk::Impl::GetSubChunkImpl(uint64_t offset, uint64_t length) {
  if (!Fits(offset, length)) return nullptr;
  Impl* sub = new (std::nothrow) Impl();
  if (sub == nullptr) return nullptr;
  Ref();
  sub->parent_ = this;
  sub->data_ = data_ + offset;
  sub->size_ = length;
  return sub;
}

bool MemoryChunk::Impl::GetSubChunkImpl(uint64_t offset, uint64_t length, Impl** out) {
  if (!Fits(offset, length)) return false;
  Impl* target = *out;
  // The handle's own object is reused only when it is another object held by nobody else.
  // When it is this very object, freeing it first would release (or make a cycle of) the
  // bytes the sub-range is cut from: a new object that holds this one takes its place.
  if (target != nullptr && target != this && target->GetRef() == 1) {
    // When the parent is already this object, its reference stays and just the window moves.
    if (target->parent_ != this) {
      target->Free();
      Ref();
      target->parent_ = this;
    }
    target->data_ = data_ + offset;
    target->size_ = length;
    target->capacity_ = length;
    return true;
  }
  Impl* sub = GetSubChunkImpl(offset, length);
  if (sub == nullptr) return false;
  // If target is this very object, the reference that sub took on it keeps it alive through this
  // call.
  if (target != nullptr) target->Unref();
  *out = sub;
  return true;
}

MemoryChunk::MemoryChunk(MMap* map) : impl_(new Impl(map)) {}

MemoryChunk::MemoryChunk(const MemoryChunk& other) : impl_(other.impl_) {
  if (impl_ != nullptr) impl_->Ref();
}

MemoryChunk& MemoryChunk::operator=(const MemoryChunk& other) {
  if (other.impl_ != impl_) {
    if (other.impl_ != nullptr) other.impl_->Ref();
    if (impl_ != nullptr) impl_->Unref();
    impl_ = other.impl_;
  }
  return *this;
}

MemoryChunk::~MemoryChunk() { Free(); }

void MemoryChunk::Free() {
  if (impl_ != nullptr) impl_->Unref();
  impl_ = nullptr;
}

MemoryChunk MemoryChunk::GetSubChunk(uint64_t offset, uint64_t length) const {
  MemoryChunk sub;
  if (impl_ != nullptr) sub.impl_ = impl_->GetSubChunkImpl(offset, length);
  return sub;
}

bool MemoryChunk::GetSubChunk(uint64_t offset, uint64_t length, MemoryChunk* out) const {
  if (out == nullptr || impl_ == nullptr) return false;
  return impl_->GetSubChunkImpl(offset, length, &out->impl_);
}

const uint8_t* MemoryChunk::GetConstBasePointer() const {
  return impl_ == nullptr ? nullptr : impl_->GetConstBasePointer();
}

uint64_t MemoryChunk::GetSize() const { return impl_ == nullptr ? 0 : impl_->GetSize(); }

uint8_t* MemoryChunk::GetBasePointer() {
  if (impl_ == nullptr) return nullptr;
  // A count of 1 means that no other handle or sub-range uses the object. Otherwise just this
  // handle moves to the clone, which is heap memory and so needs no second copy.
  if (impl_->GetRef() == 1) return impl_->GetBasePointer();
  Impl* copy = impl_->Clone();
  if (copy == nullptr) return nullptr;
  impl_->Unref();
  impl_ = copy;
  return impl_->GetBasePointer();
}

bool MemoryChunk::Resize(uint64_t size) { return ResizeImpl(size, false); }

bool MemoryChunk::ResizeAlignedByPower2(uint64_t size) { return ResizeImpl(size, true); }

bool MemoryChunk::ResizeImpl(uint64_t size, bool power_of_two) {
  if (impl_ != nullptr && impl_->GetRef() == 1) return impl_->Resize(size, power_of_two, true);
  // Working on a separate object until the resize has succeeded leaves other holders, and this
  // handle on failure, with the old bytes and size.
  Impl* fresh = impl_ != nullptr ? impl_->Clone() : new (std::nothrow) Impl();
  if (fresh == nullptr) return false;
  if (!fresh->Resize(size, power_of_two, true)) {
    fresh->Unref();
    return false;
  }
  if (impl_ != nullptr) impl_->Unref();
  impl_ = fresh;
  return true;
}

void MemoryChunk::SetZeroMemory() {
  uint8_t* bytes = GetBasePointer();
  if (bytes != nullptr) std::memset(bytes, 0, GetSize());
}

}  // namespace z18a_vuvir::engine
