// A word node of the tokenizer's lattice.
#ifndef LEXORA_I18N_CJK_JA_I18N_KESTRUN_CONVERTER_NODE_H_
#define LEXORA_I18N_CJK_JA_I18N_KESTRUN_CONVERTER_NODE_H_

#include <cstdint>
#include <string>

namespace i18n_kestrun {

struct Node {
  enum NodeType { NOR_NODE = 0, BOS_NODE = 1, EOS_NODE = 2 };
  enum Attribute : uint32_t { KEEP_ON_RESET = 0x40 };

  Node* prev = nullptr;        // predecessor on the best path (debug texts only)
  Node* next = nullptr;        // successor inside a fixed chain
  Node* bnext = nullptr;       // next node of the same begin list
  Node* enext = nullptr;       // next node of the same end list
  Node* fixed_prev = nullptr;  // predecessor every path must take, or null
  uint16_t rid = 0;
  uint16_t lid = 0;
  uint16_t begin_pos = 0;
  uint16_t end_pos = 0;
  int32_t wcost = 0;
  int32_t cost = 0;
  int32_t base_wcost = 0;
  int32_t node_type = NOR_NODE;
  uint32_t attributes = 0;
  std::string key;
  std::string alt_key;
  std::string value;

  // Every field before `key` to zero or null, and the strings emptied.
  void Init() {
    prev = next = bnext = enext = fixed_prev = nullptr;
    rid = lid = begin_pos = end_pos = 0;
    wcost = cost = base_wcost = 0;
    node_type = NOR_NODE;
    attributes = 0;
    key.clear();
    alt_key.clear();
    value.clear();
  }
};

}  // namespace i18n_kestrun

#endif  // LEXORA_I18N_CJK_JA_I18N_KESTRUN_CONVERTER_NODE_H_
