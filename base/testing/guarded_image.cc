/*
 * Maps whole pages, makes the last one inaccessible and places the copy flush against it, so the
 * data's start is generally not page-aligned.
 */
#include "base/testing/guarded_image.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstring>

#include "base/logging.h"

namespace lexora::testing {

GuardedImage::GuardedImage(std::string_view bytes) : length_(bytes.size()) {
  const auto page = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
  // Rounds up and adds the guard page: with 4096-byte pages, 5000 bytes take 3 pages and 0 bytes
  // the guard alone.
  mapped_ = ((bytes.size() + page - 1) / page + 1) * page;
  void* address =
      ::mmap(nullptr, mapped_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  LX_CHECK(address != MAP_FAILED) << "mapping " << mapped_ << " bytes";
  base_ = static_cast<uint8_t*>(address);
  LX_CHECK(::mprotect(base_ + mapped_ - page, page, PROT_NONE) == 0);
  data_ = base_ + mapped_ - page - bytes.size();
  if (!bytes.empty()) std::memcpy(data_, bytes.data(), bytes.size());
}

GuardedImage::~GuardedImage() { ::munmap(base_, mapped_); }

}  // namespace lexora::testing
