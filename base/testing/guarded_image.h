// A copy of bytes that ends exactly at an inaccessible page, so that a reader that looks
// one byte past the end of what it was given faults instead of reading on.
#ifndef LEXORA_BASE_TESTING_GUARDED_IMAGE_H_
#define LEXORA_BASE_TESTING_GUARDED_IMAGE_H_

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace lexora::testing {

class GuardedImage {
 public:
  explicit GuardedImage(std::string_view bytes);
  GuardedImage(const GuardedImage&) = delete;
  GuardedImage& operator=(const GuardedImage&) = delete;
  ~GuardedImage();

  const uint8_t* data() const { return data_; }
  size_t size() const { return length_; }
  std::string_view view() const {
    return {reinterpret_cast<const char*>(data_), length_};
  }

 private:
  uint8_t* base_ = nullptr;  // the mapping: the copy's pages and the guard page
  uint8_t* data_ = nullptr;
  size_t mapped_ = 0;
  size_t length_ = 0;
};

}  // namespace lexora::testing

#endif  // LEXORA_BASE_TESTING_GUARDED_IMAGE_H_
