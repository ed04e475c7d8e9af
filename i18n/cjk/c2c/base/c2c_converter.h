// Conversion of UTF-8 text between simplified and traditional Chinese script.
#ifndef LEXORA_I18N_CJK_C2C_BASE_C2C_CONVERTER_H_
#define LEXORA_I18N_CJK_C2C_BASE_C2C_CONVERTER_H_

#include <string>

enum C2CDirection {
  kSimplifiedToTraditional = 1,
  kTraditionalToSimplified = 2,
};

class C2CConverter {
 public:
  // The default simplified/traditional converter.
  C2CConverter();
  virtual ~C2CConverter();
  C2CConverter(const C2CConverter&) = delete;
  C2CConverter& operator=(const C2CConverter&) = delete;

  // Converts utf8str in place; on failure the string is left as it was and false returned.
  // REQUIRES: utf8str != nullptr.
  virtual bool ConvertString(std::string* utf8str, C2CDirection direction) const;
};

#endif  // LEXORA_I18N_CJK_C2C_BASE_C2C_CONVERTER_H_
