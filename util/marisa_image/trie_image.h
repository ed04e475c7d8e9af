// A marisa trie image (the 0.2.6 layout, 64-bit words), checked and then read in place:
//
//   header    16 bytes "We love Marisa." and its NUL
//   trie      louds bits, terminal bits, link bits, bases (bytes), extras (packed
//             integers), tail (bytes and end bits), the next trie if there are links but
//             no tail, cache entries, u32 number of the root's children, u32 config
//   array     u64 byte count, the bytes, padding
//   bits      a marisa bit vector (bit_vector_image.h)
//   extras    array of u64 words, u32 value width, u32 mask, u64 value count
//   cache     12-byte entries: u32 parent, u32 child, u32 label byte | link extra << 8
//
// The first trie holds the keys: node 0 is the root, the children of node n are the
// consecutive nodes select0(n) - n onwards, and a key's id is the rank of its last node
// among the terminal nodes. An edge is one byte, or, for a node with a link, a string kept
// in the tail or, reversed, in the next trie (read from the linked node up to that trie's
// first level).
//
// marisa's own map checks little more than that each part's length fits the buffer: the
// rank and select indexes, the tree shape, the links and the cache are used as they stand,
// so a damaged image reads outside itself or loops for ever on the first lookup. Open
// recomputes every derived index from the bits and follows every reference once, in time
// and memory linear in the image; only then do the accessors read it, and each of them
// stays inside it.
#ifndef LEXORA_UTIL_MARISA_IMAGE_TRIE_IMAGE_H_
#define LEXORA_UTIL_MARISA_IMAGE_TRIE_IMAGE_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "absl/status/status.h"
#include "util/marisa_image/bit_vector_image.h"

namespace lexora::marisa_image {

class TrieImage {
 public:
  static constexpr uint32_t kRoot = 0;
  static constexpr uint32_t kNoNode = 0xFFFFFFFFu;

  TrieImage();
  ~TrieImage();
  TrieImage(TrieImage&&) noexcept;
  TrieImage& operator=(TrieImage&&) noexcept;

  // OK when `image` is a whole image that marisa can map and query without reading
  // outside it or looping, and whose nodes each have children with distinct first bytes
  // (else marisa's reverse lookup spells keys its lookup never finds) and whose key trie's
  // cache has at least 256 slots, each entry under the hash of its own edge (marisa's
  // lookup takes any entry of the node it stands on); otherwise a
  // DataLoss status naming the part and the fault, and the reader stays closed. The bytes
  // are read in place and must outlive the reader.
  absl::Status Open(std::string_view image);
  bool is_open() const { return !levels_.empty(); }

  // The accessors below REQUIRE is_open() and node ids below num_nodes().
  size_t num_nodes() const;
  size_t num_keys() const;
  bool IsTerminal(uint32_t node) const;
  // REQUIRES: IsTerminal(node).
  uint32_t KeyId(uint32_t node) const;
  // REQUIRES: key_id < num_keys().
  uint32_t NodeOfKey(uint32_t key_id) const;
  // REQUIRES: node != kRoot.
  uint32_t Parent(uint32_t node) const;
  // The node's children are first, first + 1, ..., first + count - 1.
  void Children(uint32_t node, uint32_t* first, uint32_t* count) const;
  // The same in two steps for walks over consecutive nodes: where the node's children
  // begin in the tree bits, and from there its children and where node + 1's begin.
  size_t ChildrenBegin(uint32_t node) const;
  size_t ChildrenFrom(uint32_t node, size_t begin, uint32_t* first, uint32_t* count) const;
  // Whether the edge into the node holds more than one byte.
  bool HasLongLabel(uint32_t node) const;
  // REQUIRES: node != kRoot.
  uint8_t FirstLabelByte(uint32_t node) const;
  // Appends the bytes of the edge into the node (none for the root).
  void AppendLabel(uint32_t node, std::string* out) const;
  // For walks over consecutive nodes, which count these up instead of ranking each node:
  // how many nodes before this one have long labels, and AppendLabel of a node with a long
  // label given that count.
  size_t LongLabelRank(uint32_t node) const;
  void AppendLongLabel(uint32_t node, size_t long_label_rank, std::string* out) const;
  // Compares the edge into the node (not the root) with the start of `text`: the edge's
  // length when the text begins with all of it; kTextEnds when the text is a proper prefix
  // of it; kMismatch when they differ within the text.
  static constexpr size_t kTextEnds = ~size_t{0};
  static constexpr size_t kMismatch = ~size_t{0} - 1;
  size_t MatchLabel(uint32_t node, std::string_view text) const;
  // Appends the key the node spells, from the root.
  void AppendKey(uint32_t node, std::string* out) const;
  // The child whose edge begins with `byte`, or kNoNode. With `link`, also the child's
  // link for MatchLink (kNoLink for a one-byte edge), which the search has at hand.
  static constexpr uint64_t kNoLink = ~uint64_t{0};
  uint32_t FindChild(uint32_t node, uint8_t byte, uint64_t* link = nullptr) const;
  // MatchLabel for the edge of a found child with that link. REQUIRES: link != kNoLink.
  size_t MatchLink(uint64_t link, std::string_view text) const;

 // One trie of the image (the first holds the keys); internal to the reader.
  struct Level;

 private:

  // Feeds the bytes of a link's string to `f` in order until it returns false; false then.
  template <typename F>
  bool VisitLink(size_t level, uint64_t link, F& f) const;
  template <typename F>
  bool VisitUpward(size_t level, uint32_t node, F& f) const;
  uint8_t FirstByteOfLink(size_t level, uint64_t link) const;
  uint64_t LinkOf(size_t level, uint32_t node) const;
  absl::Status CheckDistinctFirstBytes() const;
  absl::Status CheckCacheSlots() const;

  std::unique_ptr<ImageReader> reader_;  // over the bytes after the header
  std::vector<std::unique_ptr<Level>> levels_;
};

}  // namespace lexora::marisa_image

#endif  // LEXORA_UTIL_MARISA_IMAGE_TRIE_IMAGE_H_
