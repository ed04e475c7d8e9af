// POS id ranges of the tokenizer's data set.
#ifndef LEXORA_I18N_CJK_JA_I18N_KESTRUN_TOKENIZER_POS_MATCHER_H_
#define LEXORA_I18N_CJK_JA_I18N_KESTRUN_TOKENIZER_POS_MATCHER_H_

#include <cstdint>

namespace i18n_kestrun::tokenizer {

class POSMatcher {
 public:
  // One inclusive range of POS ids; a table ends with a range holding 0xFFFF.
  struct Range {
    uint16_t lower;
    uint16_t upper;
  };
};

}  // namespace i18n_kestrun::tokenizer

#endif  // LEXORA_I18N_CJK_JA_I18N_KESTRUN_TOKENIZER_POS_MATCHER_H_
