// Writes a Japanese dictionary image (key trie, value trie, token records, frequent-POS
// table as named sections) with a dictionary codec, so that the tokenizer's dictionary
// reads back every token.
#ifndef LEXORA_TOOLS_JA_DICTIONARY_WRITER_DICTIONARY_BUILDER_H_
#define LEXORA_TOOLS_JA_DICTIONARY_WRITER_DICTIONARY_BUILDER_H_

#include <string>
#include <vector>

#include "absl/status/statusor.h"
#include "i18n/cjk/ja/i18n_kestrun/dictionary/system/codec_interface.h"
#include "i18n/cjk/ja/i18n_kestrun/dictionary/system/token_info.h"

namespace lexora::tools::ja {

struct DictionaryBuilderOptions {
  // Store "same as previous", "the key itself" and "the key in katakana" values instead of
  // value-trie ids (the forward codecs' layout; the reverse layout always stores ids).
  bool use_value_shortcuts = false;
  // Let costs above 255 lose their low 8 bits in a one-byte form.
  bool allow_small_cost = false;
  // Accent numbers (0-7) to carry, parallel to the tokens; empty for none.
  std::vector<int> accent_types;
};

// Tokens of one key keep their given order. Fails with the codec's message for a token
// that its record layout cannot hold.
absl::StatusOr<std::string> BuildDictionaryImage(
    const std::vector<i18n_kestrun::Token>& tokens,
    const i18n_kestrun::dictionary::SystemDictionaryCodecInterface& codec,
    const DictionaryBuilderOptions& options = {});

}  // namespace lexora::tools::ja

#endif  // LEXORA_TOOLS_JA_DICTIONARY_WRITER_DICTIONARY_BUILDER_H_
