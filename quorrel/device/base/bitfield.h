// Text form of a bit set from an ordered table of (mask, name) pairs.
//
//   FormatBitfieldValue(5u, {{1u, "kTransfer"}, {2u, "kDispatch"}})  ==  "kTransfer|4h"
//
// Table entries are tried in order; an entry whose bits are all still present is written
// and its bits cleared, so combined names listed first win over their parts. Bits no
// entry names are written last in lower-case hexadecimal with an "h" suffix. Zero gives
// the empty text.
#ifndef QUORREL_DEVICE_BASE_BITFIELD_H_
#define QUORREL_DEVICE_BASE_BITFIELD_H_

#include <cstdint>
#include <ostream>
#include <sstream>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "absl/types/span.h"

namespace quorrel::device {

template <typename T>
using BitfieldTable = absl::Span<const std::pair<T, std::string_view>>;

template <typename T>
void FormatBitfieldValue(std::ostream& stream, T value, BitfieldTable<T> table) {
  using Bits = std::make_unsigned_t<
      typename std::conditional_t<std::is_enum_v<T>, std::underlying_type<T>,
                                  std::type_identity<T>>::type>;
  Bits remaining = static_cast<Bits>(value);
  bool written = false;
  for (const auto& [mask_value, name] : table) {
    const Bits mask = static_cast<Bits>(mask_value);
    if ((remaining & mask) != mask) continue;
    if (written) stream << '|';
    stream << name;
    written = true;
    remaining &= static_cast<Bits>(~mask);
  }
  if (remaining != 0) {
    if (written) stream << '|';
    std::ostringstream hex;
    hex << std::hex << static_cast<uint64_t>(remaining) << 'h';
    stream << hex.str();
  }
}

template <typename T>
std::string FormatBitfieldValue(T value, BitfieldTable<T> table) {
  std::ostringstream stream;
  FormatBitfieldValue(stream, value, table);
  return stream.str();
}

}  // namespace quorrel::device

#endif  // QUORREL_DEVICE_BASE_BITFIELD_H_
