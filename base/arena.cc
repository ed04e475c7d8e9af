/*
 * Allocate moves a fill position through the newest block and starts another when a request does
 * not fit; the rest of an older block is never used again. Free undoes one such step from the
 * state Allocate left.
 */
#include "base/arena.h"

namespace lexora {

void* Arena::Allocate(size_t size, size_t alignment) {
  // A zero-byte request takes one byte, so its pointer differs from the next one.
  if (size == 0) size = 1;
  if (!blocks_.empty()) {
    Block& block = blocks_.back();
    uintptr_t base = reinterpret_cast<uintptr_t>(block.data.get());
    // Rounds the address, not the offset: 0x1003 at alignment 8 becomes 0x1008.
    uintptr_t start = (base + used_in_current_ + alignment - 1) & ~(uintptr_t{alignment} - 1);
    size_t offset = start - base;
    if (offset + size <= block.size) {
      last_start_ = used_in_current_;
      bytes_used_ += offset + size - used_in_current_;
      used_in_current_ = offset + size;
      last_ = block.data.get() + offset;
      return last_;
    }
  }
  // A fresh block; over-allocate by the alignment so that any alignment fits.
  size_t block_size = size + alignment > kBlockSize ? size + alignment : kBlockSize;
  Block block;
  block.data.reset(new uint8_t[block_size]);
  block.size = block_size;
  uintptr_t base = reinterpret_cast<uintptr_t>(block.data.get());
  uintptr_t start = (base + alignment - 1) & ~(uintptr_t{alignment} - 1);
  size_t offset = start - base;
  blocks_.push_back(std::move(block));
  last_start_ = 0;
  used_in_current_ = offset + size;
  bytes_used_ += offset + size;
  last_ = blocks_.back().data.get() + offset;
  return last_;
}

void Arena::Free(void* ptr) {
  if (!ptr || ptr != last_) return;
  bytes_used_ -= used_in_current_ - last_start_;
  used_in_current_ = last_start_;
  // Makes a second Free of the same pointer do nothing.
  last_ = nullptr;
}

}  // namespace lexora
