// Writers of the LOUDS trie and record-array images that the Japanese dictionary reads.
// Children are stored in ascending byte order; bit arrays are padded to whole 32-bit
// words. Not thread-safe.
#ifndef LEXORA_TOOLS_JA_DICTIONARY_WRITER_LOUDS_TRIE_BUILDER_H_
#define LEXORA_TOOLS_JA_DICTIONARY_WRITER_LOUDS_TRIE_BUILDER_H_

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "absl/status/status.h"

namespace lexora::tools::ja {

class LoudsTrieBuilder {
 public:
  // Keys are at most 256 bytes; adding a key twice keeps one.
  void Add(std::string_view key);
  // INVALID_ARGUMENT for a key longer than 256 bytes.
  absl::Status Build();
  // REQUIRES: Build() succeeded.
  const std::string& image() const { return image_; }
  // The key id the reader assigns (breadth-first rank among the keys), or -1.
  int GetId(std::string_view key) const;

 private:
  std::vector<std::string> keys_;
  std::map<std::string, int, std::less<>> ids_;
  std::string image_;
};

class BitVectorBasedArrayBuilder {
 public:
  void Add(std::string element) { elements_.push_back(std::move(element)); }
  // Every element must be `base` + `step` * k bytes long (exactly `base` for step 0).
  void SetSize(int base_length, int step_length) {
    base_length_ = base_length;
    step_length_ = step_length;
  }
  // INVALID_ARGUMENT for an element that does not fit the sizes.
  absl::Status Build();
  const std::string& image() const { return image_; }

 private:
  std::vector<std::string> elements_;
  int base_length_ = 0;
  int step_length_ = 1;
  std::string image_;
};

// Bits least significant first, padded with 0 bits to whole 32-bit words.
class BitStream {
 public:
  void PushBit(bool bit);
  // The bytes, padded.
  std::string Finish() const;
  size_t num_bits() const { return num_bits_; }

 private:
  std::string bytes_;
  size_t num_bits_ = 0;
};

// Appends a little-endian int32.
void AppendInt32LE(int value, std::string* out);

}  // namespace lexora::tools::ja

#endif  // LEXORA_TOOLS_JA_DICTIONARY_WRITER_LOUDS_TRIE_BUILDER_H_
