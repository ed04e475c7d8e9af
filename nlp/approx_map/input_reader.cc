/*
 * Serves bytes from one memory block by moving a cursor. Each call compares the request with what
 * is left before changing anything, so a refused call leaves the reader as it was.
 */
#include "nlp/approx_map/input_reader.h"

#include <cstring>

#include "base/logging.h"

namespace nlp::approx_map {

bool MemReader::Read(void* dst, uint64_t n) {
  if (n > available_) {
    LX_LOG(WARNING) << "Not enough bytes: available " << available_ << " < required " << n;
    return false;
  }
  // The block may be null when empty, and memcpy must not receive a null pointer even for zero
  // bytes.
  if (n != 0) std::memcpy(dst, current_, n);
  current_ += n;
  available_ -= n;
  loaded_ += n;
  return true;
}

bool MemReader::ReadToString(std::string* out, uint64_t n) {
  if (n > available_) {
    LX_LOG(WARNING) << "Not enough bytes: " << available_ << " available < " << n
                    << " required ";
    return false;
  }
  if (n == 0) {
    out->clear();
  } else {
    out->assign(current_, n);
  }
  current_ += n;
  available_ -= n;
  loaded_ += n;
  return true;
}

bool MemReader::Advance(uint64_t n) {
  if (n > available_) return false;
  current_ += n;
  available_ -= n;
  loaded_ += n;
  return true;
}

}  // namespace nlp::approx_map
