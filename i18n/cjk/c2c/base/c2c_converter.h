// Conversion of UTF-8 text between simplified and traditional Chinese script.
#ifndef LEXORA_I18N_CJK_C2C_BASE_C2C_CONVERTER_H_
#define LEXORA_I18N_CJK_C2C_BASE_C2C_CONVERTER_H_

#include <memory>
#include <string>
#include <string_view>

#include "absl/flags/declare.h"
#include "i18n/cjk/c2c/base/c2c_converter_interface.h"
#include "i18n/languages/internal/languages.pb.h"

// The implementation the default constructor makes.
ABSL_DECLARE_FLAG(std::string, c2c_converter);

// The facade: repairs the input, hands the runs of Chinese letters to an implementation
// chosen by registered name and copies everything else. Immutable after construction;
// one converter may be used from several threads at once.
class C2CConverter {
 public:
  // The implementation named by --c2c_converter.
  C2CConverter();
  // The implementation registered under `module_and_version` ("name" or "name+argument";
  // six digits stand for a numbered wrapper). An unknown or malformed name stops the
  // program: names come from the program, not from its input.
  explicit C2CConverter(const char* module_and_version);
  virtual ~C2CConverter();
  C2CConverter(const C2CConverter&) = delete;
  C2CConverter& operator=(const C2CConverter&) = delete;

  // Converts in[0, in_len) into out; `*out_len` is the capacity on entry and the bytes
  // written on return. False, with out unspecified, when the capacity is below in_len or
  // the implementation fails. Bytes that are not valid UTF-8 come out as spaces.
  virtual bool Convert(const char* in, int in_len, char* out, int* out_len,
                       C2CDirection direction) const;

  // Converts utf8str in place; on failure the string is left as it was and false
  // returned. The empty string converts to itself.
  // REQUIRES: utf8str != nullptr.
  virtual bool ConvertString(std::string* utf8str, C2CDirection direction) const;
  // Traditional-Chinese text to simplified script, simplified-Chinese text to
  // traditional; any other language leaves the text as it is and succeeds.
  bool ConvertString(std::string* utf8str, i18n::languages::Language language) const;
  // As above, by the Chinese script of a language code.
  bool ConvertString(std::string* utf8str, std::string_view language_code) const;

 private:
  void Initialize(const char* module_and_version);

  std::unique_ptr<C2CConverterInterface> impl_;
};

#endif  // LEXORA_I18N_CJK_C2C_BASE_C2C_CONVERTER_H_
