// A word of the tokenizer's output.
#ifndef LEXORA_I18N_CJK_JA_I18N_KESTRUN_TOKENIZER_NODE_H_
#define LEXORA_I18N_CJK_JA_I18N_KESTRUN_TOKENIZER_NODE_H_

#include <cstdint>
#include <string>

namespace i18n_kestrun::tokenizer {

struct Node {
  std::string surface;
  std::string reading;
  std::string left_pos;
  std::string right_pos;
  uint16_t lid = 0;
  uint16_t rid = 0;
};

}  // namespace i18n_kestrun::tokenizer

#endif  // LEXORA_I18N_CJK_JA_I18N_KESTRUN_TOKENIZER_NODE_H_
