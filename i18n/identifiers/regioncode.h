// Region identifiers: two upper-case ASCII letters or three ASCII digits (UN M.49 areas).
#ifndef LEXORA_I18N_IDENTIFIERS_REGIONCODE_H_
#define LEXORA_I18N_IDENTIFIERS_REGIONCODE_H_

#include <cstdint>
#include <cstring>
#include <ostream>
#include <string_view>
#include <utility>

namespace i18n_identifiers {

// A four-byte value: the region's characters followed by zero bytes. "ZZ" is the unknown
// region and also one of the known codes. Equality and hashing look at the first three
// bytes. Holds no validity guarantee by itself: CanonicalRegionConverter decides which
// texts are regions.
class RegionCode {
 public:
  // The unknown region "ZZ".
  constexpr RegionCode() : chars_{'Z', 'Z', 0, 0} {}
  // The first three characters of `text` (fewer when it is shorter).
  constexpr explicit RegionCode(std::string_view text) : chars_{0, 0, 0, 0} {
    for (size_t i = 0; i < text.size() && i < 3; ++i) chars_[i] = text[i];
  }

  // The characters up to the first zero byte.
  std::string_view ToStringView() const { return std::string_view(chars_, strnlen(chars_, 4)); }

  friend bool operator==(const RegionCode& a, const RegionCode& b) {
    return a.chars_[0] == b.chars_[0] && a.chars_[1] == b.chars_[1] && a.chars_[2] == b.chars_[2];
  }
  friend bool operator!=(const RegionCode& a, const RegionCode& b) { return !(a == b); }
  template <typename H>
  friend H AbslHashValue(H h, const RegionCode& code) {
    return H::combine(std::move(h), code.chars_[0], code.chars_[1], code.chars_[2]);
  }
  friend std::ostream& operator<<(std::ostream& os, const RegionCode& code) {
    return os << code.ToStringView();
  }

  // Number of known codes.
  static constexpr int kNumKnownCodes = 308;

  // Walks the known codes in their fixed order. After the last one Next() gives "ZZ" on
  // every call; as "ZZ" is also a known code, callers stop by counting.
  class Iterator {
   public:
    RegionCode Next();

   private:
    uint32_t index_ = 0;
  };

 private:
  static const char all_codes_[kNumKnownCodes][4];

  char chars_[4];
};

static_assert(sizeof(RegionCode) == 4);

}  // namespace i18n_identifiers

#endif  // LEXORA_I18N_IDENTIFIERS_REGIONCODE_H_
