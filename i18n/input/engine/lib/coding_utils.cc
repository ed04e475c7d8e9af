/*
 * Reads varints out of strings through the shared decoder, either one at a given position or the
 * whole string as a run.
 */
#include "i18n/input/engine/lib/coding_utils.h"

#include <span>

#include "base/varint.h"

namespace z18a_vuvir::engine::coding_utils {
namespace {

std::span<const uint8_t> BytesOf(std::string_view text) {
  return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

}  // namespace

bool DecodeUint32FromString(std::string_view text, int* position, uint32_t* value) {
  // A subspan that starts past the end is undefined, so this check comes first.
  if (*position < 0 || static_cast<size_t>(*position) >= text.size()) return false;
  // The decoder counts from the start of this subspan, so its count is added to the position: two
  // bytes read at 1 give 3.
  lexora::VarintDecoder decoder(BytesOf(text).subspan(static_cast<size_t>(*position)));
  if (!decoder.get_varint32(value)) return false;
  *position += static_cast<int>(decoder.pos());
  return true;
}

bool DecodeUint32sFromString(std::string_view text, std::vector<uint32_t>* values) {
  if (values != nullptr) values->clear();
  lexora::VarintDecoder decoder(BytesOf(text));
  while (decoder.remaining() != 0) {
    uint32_t value = 0;
    if (!decoder.get_varint32(&value)) return false;
    if (values != nullptr) values->push_back(value);
  }
  return true;
}

}  // namespace z18a_vuvir::engine::coding_utils
