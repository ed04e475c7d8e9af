#include "i18n/cjk/c2c/base/c2c_converter.h"

#include "base/logging.h"

C2CConverter::C2CConverter() = default;
C2CConverter::~C2CConverter() = default;

// The conversion dictionaries are not part of this build yet: nothing converts, and callers
// that must convert report that the text could not be.
bool C2CConverter::ConvertString(std::string* utf8str, C2CDirection /*direction*/) const {
  LX_CHECK(utf8str != nullptr) << "utf8str";
  LX_LOG_FIRST_N(ERROR, 1) << "The Chinese script converter is not available in this build.";
  return false;
}
