// The dictionaries' own check failure: the failed condition with its source place.
#ifndef LEXORA_I18N_CJK_C2C_CHAR_BIGRAM_C2C_021606_PRODUCTION_C2C_ASSERT_H_
#define LEXORA_I18N_CJK_C2C_CHAR_BIGRAM_C2C_021606_PRODUCTION_C2C_ASSERT_H_

namespace c2c_021606_production {

// Reports a failed dictionary check and ends the program, so code after a C2C_ASSERT may rely on
// its condition.
[[noreturn]] void C2CAssertionFailed(const char* file, int line, const char* condition);

}  // namespace c2c_021606_production

// The do-while makes the macro a single statement, usable in an unbraced if-else. The condition is
// evaluated once, and its source text goes into the message.
#define C2C_ASSERT(condition)                                                          \
  do {                                                                                 \
    if (!(condition)) {                                                                \
      ::c2c_021606_production::C2CAssertionFailed(__FILE__, __LINE__, #condition);     \
    }                                                                                  \
  } while (0)

#endif  // LEXORA_I18N_CJK_C2C_CHAR_BIGRAM_C2C_021606_PRODUCTION_C2C_ASSERT_H_
