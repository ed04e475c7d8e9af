/*
 * Packs a set of keys into a LOUDS trie image and a list of byte strings into an indexed array
 * image. Both builders gather input through Add, and Build then writes four int32 header fields,
 * the padded bit arrays and the raw bytes. The trie's Build also records the id of each key, so
 * GetId gives -1 for everything until it has run.
 */
#include "tools/ja_dictionary_writer/louds_trie_builder.h"

#include <algorithm>
#include <deque>

#include "absl/strings/str_cat.h"

namespace lexora::tools::ja {

void AppendInt32LE(int value, std::string* out) {
  const auto v = static_cast<uint32_t>(value);
  for (int i = 0; i < 4; ++i) out->push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

// A zero byte is appended at every eighth bit, so back() is the byte being filled. Pushing 1, 0, 1
// leaves 0x05.
void BitStream::PushBit(bool bit) {
  if (num_bits_ % 8 == 0) bytes_.push_back('\0');
  if (bit) bytes_.back() = static_cast<char>(bytes_.back() | (1 << (num_bits_ % 8)));
  ++num_bits_;
}

std::string BitStream::Finish() const {
  std::string bytes = bytes_;
  while (bytes.size() % 4 != 0) bytes.push_back('\0');
  return bytes;
}

void LoudsTrieBuilder::Add(std::string_view key) { keys_.emplace_back(key); }

absl::Status LoudsTrieBuilder::Build() {
  // Sorting makes the keys that share a prefix contiguous and puts a key before its own
  // extensions; the range walk below depends on both, and on duplicates being gone.
  std::sort(keys_.begin(), keys_.end());
  keys_.erase(std::unique(keys_.begin(), keys_.end()), keys_.end());
  for (const std::string& key : keys_) {
    if (key.size() > 256) {
      return absl::InvalidArgumentError(absl::StrCat("Key of ", key.size(), " bytes"));
    }
  }
  // Breadth first over ranges of the sorted keys that share a prefix of `depth` bytes.
  struct Range {
    size_t begin, end, depth;
    char label;
  };
  BitStream louds;
  BitStream terminal;
  std::string labels;
  // The bits 1, 0 stand for a virtual parent whose only child is the root, as is usual in LOUDS.
  louds.PushBit(true);
  louds.PushBit(false);
  std::deque<Range> queue = {{0, keys_.size(), 0, '\0'}};
  int next_id = 0;
  ids_.clear();
  while (!queue.empty()) {
    const Range r = queue.front();
    queue.pop_front();
    labels.push_back(r.label);
    size_t i = r.begin;
    // Only the first key of a range can end at this node, since the keys are sorted and unique.
    const bool is_terminal = i < r.end && keys_[i].size() == r.depth;
    terminal.PushBit(is_terminal);
    // Ids are handed out as nodes leave the queue, so shorter keys come first: "ab" and "b" get
    // ids 1 and 0.
    if (is_terminal) ids_[keys_[i++]] = next_id++;
    while (i < r.end) {
      const char c = keys_[i][r.depth];
      size_t j = i;
      while (j < r.end && keys_[j][r.depth] == c) ++j;
      queue.push_back({i, j, r.depth + 1, c});
      louds.PushBit(true);
      i = j;
    }
    // Each node's children are written as ones closed by a zero. For "ab" and "b" the whole
    // sequence is 10 110 10 0 0.
    louds.PushBit(false);
  }
  const std::string louds_bytes = louds.Finish();
  const std::string terminal_bytes = terminal.Finish();
  image_.clear();
  AppendInt32LE(static_cast<int>(louds_bytes.size()), &image_);
  AppendInt32LE(static_cast<int>(terminal_bytes.size()), &image_);
  AppendInt32LE(8, &image_);
  AppendInt32LE(static_cast<int>(labels.size()), &image_);
  image_ += louds_bytes;
  image_ += terminal_bytes;
  image_ += labels;
  return absl::OkStatus();
}

int LoudsTrieBuilder::GetId(std::string_view key) const {
  auto it = ids_.find(key);
  return it == ids_.end() ? -1 : it->second;
}

absl::Status BitVectorBasedArrayBuilder::Build() {
  BitStream bits;
  std::string data;
  for (const std::string& element : elements_) {
    const int length = static_cast<int>(element.size());
    // Step 0 is handled separately so that the remainder and the division below never divide by
    // zero.
    const bool fits = step_length_ == 0 ? length == base_length_
                                        : length >= base_length_ && step_length_ > 0 &&
                                              (length - base_length_) % step_length_ == 0;
    if (!fits) {
      return absl::InvalidArgumentError(absl::StrCat("Element of ", length,
                                                     " bytes does not fit base ", base_length_,
                                                     " and step ", step_length_));
    }
    // A zero starts each element and k ones give its extra steps: with base 4 and step 2, an
    // 8-byte element is written as 011.
    bits.PushBit(false);
    const int k = step_length_ == 0 ? 0 : (length - base_length_) / step_length_;
    for (int i = 0; i < k; ++i) bits.PushBit(true);
    data += element;
  }
  const std::string bit_bytes = bits.Finish();
  image_.clear();
  AppendInt32LE(static_cast<int>(bit_bytes.size()), &image_);
  AppendInt32LE(base_length_, &image_);
  AppendInt32LE(step_length_, &image_);
  AppendInt32LE(0, &image_);
  image_ += bit_bytes;
  image_ += data;
  return absl::OkStatus();
}

}  // namespace lexora::tools::ja
