#include "translating/offline/dictionary/trie_image.h"

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "absl/status/status.h"
#include "absl/strings/str_cat.h"
#include "util/marisa_image/bit_vector_image.h"

namespace translating::offline::dictionary {
namespace {

using lexora::marisa_image::BitVectorImage;
using lexora::marisa_image::CheckBitVectorImage;
using lexora::marisa_image::ImageArray;
using lexora::marisa_image::ImageDamaged;
using lexora::marisa_image::ImageReader;
using lexora::marisa_image::ReadBitVectorImage;

// The image layout (all numbers little-endian, every array padded to 8 bytes):
//   header    16 bytes "We love Marisa." and its NUL
//   trie      louds bits, terminal bits, link bits, bases (bytes), extras (packed
//             integers), tail (bytes and end bits), the next trie if there are links but
//             no tail, cache entries, u32 number of the root's children, u32 config
//   array     u64 byte count, the bytes, padding
//   bits      a marisa bit vector (util/marisa_image/bit_vector_image.h)
//   extras    array of u64 words, u32 value width, u32 mask, u64 value count
//   cache     12-byte entries: u32 parent, u32 child, u32 label byte | link extra << 8
constexpr char kHeader[16] = "We love Marisa.";
constexpr int kMaxTries = 127;  // marisa's own bound on nested tries
constexpr uint32_t kNoCacheEntry = 0xFFFFFFFFu;
constexpr uint32_t kNoLinkExtra = 0xFFFFFFu;
constexpr size_t kCacheEntrySize = 12;

struct Extras {
  ImageArray units;
  uint32_t value_size = 0;
  uint32_t mask = 0;
  uint64_t size = 0;
  const ImageReader* image = nullptr;

  uint32_t Get(size_t i) const {
    const uint64_t pos = uint64_t{i} * value_size;
    const size_t unit = static_cast<size_t>(pos / 64);
    const size_t shift = static_cast<size_t>(pos % 64);
    uint64_t value = image->Load<uint64_t>(units.offset + 8 * unit) >> shift;
    if (shift + value_size > 64) {
      value |= image->Load<uint64_t>(units.offset + 8 * (unit + 1)) << (64 - shift);
    }
    return static_cast<uint32_t>(value) & mask;
  }
};

struct Trie {
  BitVectorImage louds;
  BitVectorImage terminals;
  BitVectorImage links;
  ImageArray bases;
  Extras extras;
  ImageArray tail;
  BitVectorImage tail_ends;
  std::unique_ptr<Trie> next;
  ImageArray cache;
  uint32_t num_l1_nodes = 0;
  uint32_t config = 0;
};

absl::Status ReadTrie(ImageReader& reader, int depth, Trie* trie) {
  const std::string at = depth == 0 ? std::string("trie") : absl::StrCat("trie ", depth + 1);
  if (absl::Status s = ReadBitVectorImage(reader, at + " tree", &trie->louds); !s.ok()) {
    return s;
  }
  if (absl::Status s = ReadBitVectorImage(reader, at + " terminal flags", &trie->terminals);
      !s.ok()) {
    return s;
  }
  if (absl::Status s = ReadBitVectorImage(reader, at + " link flags", &trie->links); !s.ok()) {
    return s;
  }
  if (absl::Status s = reader.ReadArray(at + " labels", 1, &trie->bases); !s.ok()) return s;
  const std::string extras = at + " link values";
  trie->extras.image = &reader;
  if (absl::Status s = reader.ReadArray(extras, 8, &trie->extras.units); !s.ok()) return s;
  if (absl::Status s = reader.Read(extras, &trie->extras.value_size); !s.ok()) return s;
  if (absl::Status s = reader.Read(extras, &trie->extras.mask); !s.ok()) return s;
  if (absl::Status s = reader.Read(extras, &trie->extras.size); !s.ok()) return s;
  if (absl::Status s = reader.ReadArray(at + " tail", 1, &trie->tail); !s.ok()) return s;
  if (absl::Status s = ReadBitVectorImage(reader, at + " tail ends", &trie->tail_ends);
      !s.ok()) {
    return s;
  }
  if (trie->links.num_1s != 0 && trie->tail.count == 0) {
    if (depth + 1 >= kMaxTries) return ImageDamaged(at, "too many nested tries");
    trie->next = std::make_unique<Trie>();
    if (absl::Status s = ReadTrie(reader, depth + 1, trie->next.get()); !s.ok()) return s;
  }
  if (absl::Status s = reader.ReadArray(at + " cache", kCacheEntrySize, &trie->cache); !s.ok()) {
    return s;
  }
  if (absl::Status s = reader.Read(at, &trie->num_l1_nodes); !s.ok()) return s;
  return reader.Read(at, &trie->config);
}

absl::Status CheckTrie(const ImageReader& image, const Trie& trie, int depth) {
  const std::string at = depth == 0 ? std::string("trie") : absl::StrCat("trie ", depth + 1);
  const bool first = depth == 0;
  // Only the first trie is searched downwards and numbers keys; the others are only
  // walked from a node up to their root.
  if (absl::Status s = CheckBitVectorImage(trie.louds, true, first, true); !s.ok()) return s;
  if (absl::Status s = CheckBitVectorImage(trie.terminals, first, false, first); !s.ok()) return s;
  if (absl::Status s = CheckBitVectorImage(trie.links, true, false, false); !s.ok()) return s;
  if (absl::Status s = CheckBitVectorImage(trie.tail_ends, false, false, false); !s.ok()) return s;

  // The tree: "10" for the root, then for each node in breadth-first order a one per child
  // and a zero, then a closing zero. A node's parent must come before it, or walking up
  // from it never ends.
  const size_t n = trie.bases.count;
  const BitVectorImage& louds = trie.louds;
  if (n == 0 || louds.num_1s != n || louds.size != 2 * uint64_t{n} + 2 || !louds.Get(0) ||
      louds.Get(1) || louds.Get(louds.size - 1)) {
    return ImageDamaged(louds.name, absl::StrCat("is no tree of ", n, " nodes"));
  }
  std::vector<uint32_t> parents(n, 0);
  size_t ones = 1;
  size_t zeros = 1;
  size_t root_children = 0;
  for (size_t p = 2; p < louds.size; ++p) {
    if (!louds.Get(p)) {
      ++zeros;
      continue;
    }
    if (zeros > ones) {
      return ImageDamaged(louds.name, absl::StrCat("node ", ones, " comes before its parent"));
    }
    parents[ones] = static_cast<uint32_t>(zeros - 1);
    if (zeros == 1) ++root_children;
    ++ones;
  }
  if (trie.num_l1_nodes != root_children) {
    return ImageDamaged(at, absl::StrCat("the root has ", root_children, " children, not ",
                                    trie.num_l1_nodes));
  }

  if (first) {
    const BitVectorImage& t = trie.terminals;
    if (t.size < n) return ImageDamaged(t.name, absl::StrCat(t.size, " flags for ", n, " nodes"));
    for (size_t i = n; i < t.size; ++i) {
      if (t.Get(i)) return ImageDamaged(t.name, "a flag is set past the last node");
    }
  }

  const BitVectorImage& links = trie.links;
  if (links.size != n || links.Get(0)) {
    return ImageDamaged(links.name, absl::StrCat(links.size, " flags for ", n, " nodes"));
  }
  const Extras& extras = trie.extras;
  if (extras.value_size > 32) return ImageDamaged(at + " link values", "are wider than 32 bits");
  const uint32_t mask = extras.value_size == 0 ? 0 : 0xFFFFFFFFu >> (32 - extras.value_size);
  if (extras.size != links.num_1s || extras.mask != mask ||
      extras.units.count < (extras.size * extras.value_size + 63) / 64 ||
      (extras.size != 0 && extras.units.count == 0)) {
    return ImageDamaged(at + " link values", "do not match the link flags");
  }

  // Every link must name a node of the next trie or the start of a string in the tail.
  const bool text_tail = trie.tail_ends.size == 0;
  if (trie.tail.count != 0) {
    const bool ends = text_tail ? image.Load<char>(trie.tail.offset + trie.tail.count - 1) == '\0'
                                : trie.tail_ends.size == trie.tail.count &&
                                      trie.tail_ends.Get(trie.tail.count - 1);
    if (!ends) return ImageDamaged(at + " tail", "its last string does not end");
  } else if (trie.tail_ends.size != 0) {
    return ImageDamaged(at + " tail", "has end flags but no bytes");
  }
  const size_t next_nodes = trie.next == nullptr ? 0 : trie.next->bases.count;
  std::vector<uint32_t> link_rank_before_unit(links.units.count + 1, 0);
  for (size_t k = 0; k < links.units.count; ++k) {
    link_rank_before_unit[k + 1] =
        link_rank_before_unit[k] + static_cast<uint32_t>(std::popcount(links.Unit(k)));
  }
  auto link_rank = [&](size_t node) {
    const uint64_t below = links.Unit(node / 64) & ((uint64_t{1} << (node % 64)) - 1);
    return link_rank_before_unit[node / 64] + static_cast<size_t>(std::popcount(below));
  };
  auto label = [&](size_t node) { return image.Load<uint8_t>(trie.bases.offset + node); };
  size_t rank = 0;
  for (size_t node = 0; node < n; ++node) {
    if (!links.Get(node)) continue;
    const uint64_t link = label(node) | uint64_t{extras.Get(rank++)} << 8;
    if (trie.next != nullptr) {
      if (link == 0 || link >= next_nodes) {
        return ImageDamaged(at, absl::StrCat("node ", node, " links outside the next trie"));
      }
    } else if (link >= trie.tail.count ||
               (text_tail && image.Load<char>(trie.tail.offset + link) == '\0')) {
      return ImageDamaged(at, absl::StrCat("node ", node, " links outside the tail"));
    }
  }

  // The cache is consulted before the tree: an entry must repeat an edge of it.
  const ImageArray& cache = trie.cache;
  if (cache.count == 0 || (cache.count & (cache.count - 1)) != 0) {
    return ImageDamaged(at + " cache", absl::StrCat(cache.count, " entries are no power of two"));
  }
  for (size_t e = 0; e < cache.count; ++e) {
    const size_t offset = cache.offset + kCacheEntrySize * e;
    const uint32_t parent = image.Load<uint32_t>(offset);
    const uint32_t child = image.Load<uint32_t>(offset + 4);
    const uint32_t link = image.Load<uint32_t>(offset + 8);
    if (parent == kNoCacheEntry && child == kNoCacheEntry) continue;
    const bool edge = child != 0 && child < n && parents[child] == parent &&
                      (link & 0xFF) == label(child) &&
                      (link >> 8) == (links.Get(child) ? extras.Get(link_rank(child))
                                                       : kNoLinkExtra);
    if (!edge) return ImageDamaged(at + " cache", absl::StrCat("entry ", e, " is no edge"));
  }

  if (trie.next != nullptr) return CheckTrie(image, *trie.next, depth + 1);
  return absl::OkStatus();
}

}  // namespace

absl::Status CheckTrieImage(std::string_view image) {
  if (image.size() < sizeof(kHeader) || std::memcmp(image.data(), kHeader, sizeof(kHeader)) != 0) {
    return ImageDamaged("header", "is not a marisa trie header");
  }
  ImageReader reader(image.substr(sizeof(kHeader)));
  Trie trie;
  if (absl::Status s = ReadTrie(reader, 0, &trie); !s.ok()) return s;
  if (reader.remaining() != 0) {
    return ImageDamaged("trie", absl::StrCat(reader.remaining(), " bytes follow its end"));
  }
  return CheckTrie(reader, trie, 0);
}

}  // namespace translating::offline::dictionary
