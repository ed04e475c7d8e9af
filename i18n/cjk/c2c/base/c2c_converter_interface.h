// The seam between the Chinese script converter's facade and its implementations.
#ifndef LEXORA_I18N_CJK_C2C_BASE_C2C_CONVERTER_INTERFACE_H_
#define LEXORA_I18N_CJK_C2C_BASE_C2C_CONVERTER_INTERFACE_H_

#include "base/registry.h"

// A fixed underlying type, so that a caller's other value (which the converters must handle)
// is a value of the type rather than undefined behaviour.
enum C2CDirection : int {
  kSimplifiedToTraditional = 1,
  kTraditionalToSimplified = 2,
};

// Converts runs of Chinese letters. `*out_len` is the capacity of `out` on entry and the
// bytes written on return. Implementations are immutable and may be shared by threads.
class C2CConverterInterface {
 public:
  virtual ~C2CConverterInterface() = default;
  virtual bool Convert(const char* in, int in_len, char* out, int* out_len,
                       C2CDirection direction) const = 0;
  // The flag is for implementations that can use it; by default it changes nothing.
  virtual bool Convert(const char* in, int in_len, char* out, int* out_len,
                       C2CDirection direction, bool /*flag*/) const {
    return Convert(in, in_len, out, out_len, direction);
  }
};

// Implementations by name; the factory receives the part of the name after "+" (or null).
using C2CConverterInterfaceRegisterer = lexora::Registry<C2CConverterInterface, const char*>;

#endif  // LEXORA_I18N_CJK_C2C_BASE_C2C_CONVERTER_INTERFACE_H_
