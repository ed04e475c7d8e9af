// Writes "dictionary.bin" images for tests, with the marisa library's own trie writer and
// the FlatBuffers builder, independently of the reader.
#ifndef LEXORA_TRANSLATING_OFFLINE_DICTIONARY_DICTIONARY_TEST_UTIL_H_
#define LEXORA_TRANSLATING_OFFLINE_DICTIONARY_DICTIONARY_TEST_UTIL_H_

#include <string>
#include <utility>
#include <vector>

namespace translating::offline::dictionary::testing {

// A source phrase and its targets as (phrase, part-of-speech value), in content order.
struct DictionaryEntry {
  std::string source;
  std::vector<std::pair<std::string, int>> targets;
};

struct DictionaryImage {
  std::string x_lang_code;
  std::string y_lang_code;
  std::string build_date;
  std::vector<DictionaryEntry> x_to_y;
  std::vector<DictionaryEntry> y_to_x;
  bool with_x_trie = true;
  bool with_y_trie = true;
  bool with_y_to_x = true;
  // Appended to the content vectors of x_to_y: (target key id, part of speech) pairs that
  // name no phrase of the target trie, for damaged files.
  std::vector<std::pair<int, int>> extra_x_to_y_content;
  // Replaces the first entry's offset in x_to_y when >= 0.
  long long first_x_to_y_offset = -1;
};

// The file bytes. Every phrase of either side becomes a key of that side's trie.
std::string WriteDictionaryImage(const DictionaryImage& image);

}  // namespace translating::offline::dictionary::testing

#endif  // LEXORA_TRANSLATING_OFFLINE_DICTIONARY_DICTIONARY_TEST_UTIL_H_
