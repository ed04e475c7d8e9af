/*
 * Keeps the running value in the object, so many checksummers can share one immutable engine.
 */
#include "util/hash/checksummer.h"

namespace z18a_vuvir::engine {

Checksummer::Checksummer(int degree) : crc_(CRC::Default(degree, 0)) { crc_->Empty(&lo_, &hi_); }

void Checksummer::Extend(const void* data, int64_t length) {
  // A negative length would turn into a huge size_t.
  if (length > 0) crc_->Extend(&lo_, &hi_, data, static_cast<size_t>(length));
}

}  // namespace z18a_vuvir::engine
