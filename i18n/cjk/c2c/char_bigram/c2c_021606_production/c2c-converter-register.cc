// Makes the production converter creatable by name.
#include <memory>

#include "i18n/cjk/c2c/base/c2c_converter_interface.h"
#include "i18n/cjk/c2c/char_bigram/c2c_021606_production/c2c-converter.h"

// Registers a factory under the name that callers and the flag use; the text after "+" reaches the
// constructor, which ignores it.
LX_REGISTER_FACTORY(C2CConverterInterfaceRegisterer, "C2CConverter021606",
                    [](const char* argument) -> std::unique_ptr<C2CConverterInterface> {
                      return std::make_unique<c2c_021606_production::C2CConverter021606>(
                          argument);
                    });
