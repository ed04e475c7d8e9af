// The user-dictionary form of the input-engine model writer: pairs with their counts,
// flags and last-used days become a user dictionary of the named class
// ("SingleTrieUserDictionary" or "DoubleTrieUserDictionary"), taught through its own
// InsertOrUpdate under a clock set to each pair's day, and persisted.
#ifndef LEXORA_TOOLS_INPUT_MODEL_WRITER_USER_DICTIONARY_WRITER_H_
#define LEXORA_TOOLS_INPUT_MODEL_WRITER_USER_DICTIONARY_WRITER_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace lexora::tools::input_model_writer {

struct UserPair {
  std::string key;  // encoded tokens (static_dictionary_writer.h EncodeKey)
  std::string value;
  int count = 1;
  bool modified = false;
  bool unexpanded = true;
  bool target_key = false;
  int key_type = 0;
  uint16_t last_used_day = 0;  // days since 1970-01-01
};

// The persisted user dictionary of the pairs, in order (a later pair of the same key and
// value updates the earlier one as InsertOrUpdate does); empty when the class is unknown or
// a pair is refused.
std::string UserDictionaryImage(std::string_view class_name, const std::vector<UserPair>& pairs,
                                uint32_t token_category);

}  // namespace lexora::tools::input_model_writer

#endif  // LEXORA_TOOLS_INPUT_MODEL_WRITER_USER_DICTIONARY_WRITER_H_
