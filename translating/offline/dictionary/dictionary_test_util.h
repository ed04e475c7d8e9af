// Writes "dictionary.bin" images for tests, with the marisa library's own trie writer and
// the FlatBuffers builder, independently of the reader.
#ifndef LEXORA_TRANSLATING_OFFLINE_DICTIONARY_DICTIONARY_TEST_UTIL_H_
#define LEXORA_TRANSLATING_OFFLINE_DICTIONARY_DICTIONARY_TEST_UTIL_H_

#include <cstddef>
#include <string>
#include <string_view>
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

// Byte offsets of parts of the first trie of a marisa trie image, found by walking the
// image layout independently of the reader, for tests that damage one part.
struct TrieImageParts {
  size_t louds_units = 0;     // the tree's first bit word
  size_t louds_counts = 0;    // its u32 bit count, then its u32 one count
  size_t louds_ranks = 0;     // its first 12-byte rank entry
  size_t louds_select1 = 0;   // its first u32 select-1 entry
  size_t link_units = 0;      // the link flags' first bit word
  size_t labels = 0;          // one byte per node
  size_t tail = 0;            // the tail's first byte (none when a next trie holds the links)
  size_t tail_bytes = 0;
  size_t cache = 0;           // the first 12-byte cache entry
  size_t cache_entries = 0;
  size_t root_children = 0;   // the u32 number of the root's children
};
TrieImageParts FindTrieImageParts(std::string_view image);

}  // namespace translating::offline::dictionary::testing

#endif  // LEXORA_TRANSLATING_OFFLINE_DICTIONARY_DICTIONARY_TEST_UTIL_H_
