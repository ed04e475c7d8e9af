// The LOUDS images store their sizes as little-endian 32-bit integers.
#ifndef I18N_CJK_JA_I18N_KESTRUN_STORAGE_LOUDS_LITTLE_ENDIAN_H_
#define I18N_CJK_JA_I18N_KESTRUN_STORAGE_LOUDS_LITTLE_ENDIAN_H_

#include <cstdint>

namespace i18n_kestrun::storage::louds {

// REQUIRES: p points at four readable bytes.
inline int32_t ReadInt32(const uint8_t* p) {
  return static_cast<int32_t>(static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
                              static_cast<uint32_t>(p[2]) << 16 |
                              static_cast<uint32_t>(p[3]) << 24);
}

}  // namespace i18n_kestrun::storage::louds

#endif  // I18N_CJK_JA_I18N_KESTRUN_STORAGE_LOUDS_LITTLE_ENDIAN_H_
