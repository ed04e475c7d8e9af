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

namespace translating::offline::dictionary {
namespace {

// The image layout (all numbers little-endian, every array padded to 8 bytes):
//   header    16 bytes "We love Marisa." and its NUL
//   trie      louds bits, terminal bits, link bits, bases (bytes), extras (packed
//             integers), tail (bytes and end bits), the next trie if there are links but
//             no tail, cache entries, u32 number of the root's children, u32 config
//   array     u64 byte count, the bytes, padding
//   bits      array of u64 words, u32 bit count, u32 one count, array of rank entries
//             (u32 ones before the 512-bit block, two u32 of ones before each 64-bit word
//             inside it), array of u32 positions of every 512th zero and then the bit
//             count, the same for ones (either may be absent)
//   extras    array of u64 words, u32 value width, u32 mask, u64 value count
//   cache     12-byte entries: u32 parent, u32 child, u32 label byte | link extra << 8
constexpr char kHeader[16] = "We love Marisa.";
constexpr int kMaxTries = 127;  // marisa's own bound on nested tries
constexpr uint32_t kNoCacheEntry = 0xFFFFFFFFu;
constexpr uint32_t kNoLinkExtra = 0xFFFFFFu;
constexpr size_t kBlockBits = 512;
constexpr size_t kSelectStride = 512;
constexpr size_t kRankEntrySize = 12;
constexpr size_t kCacheEntrySize = 12;

absl::Status Damaged(const std::string& part, const std::string& fault) {
  return absl::DataLossError(absl::StrCat(part, ": ", fault));
}

// Where an array of the image lies.
struct Array {
  size_t offset = 0;
  size_t count = 0;
};

class Reader {
 public:
  explicit Reader(std::string_view bytes) : bytes_(bytes) {}

  template <typename T>
  T Load(size_t offset) const {
    T value;
    std::memcpy(&value, bytes_.data() + offset, sizeof(T));
    return value;
  }

  size_t position() const { return pos_; }
  size_t remaining() const { return bytes_.size() - pos_; }

  template <typename T>
  absl::Status Read(const std::string& part, T* value) {
    if (remaining() < sizeof(T)) return Damaged(part, "the image ends inside it");
    *value = Load<T>(pos_);
    pos_ += sizeof(T);
    return absl::OkStatus();
  }

  absl::Status ReadArray(const std::string& part, size_t element_size, Array* array) {
    uint64_t bytes = 0;
    if (absl::Status s = Read(part, &bytes); !s.ok()) return s;
    if (bytes % element_size != 0) {
      return Damaged(part, absl::StrCat("length ", bytes, " is no multiple of ", element_size));
    }
    const uint64_t padded = bytes + (8 - bytes % 8) % 8;
    if (bytes > remaining() || padded > remaining()) {
      return Damaged(part, absl::StrCat("length ", bytes, " runs past the image"));
    }
    array->offset = pos_;
    array->count = static_cast<size_t>(bytes / element_size);
    pos_ += static_cast<size_t>(padded);
    return absl::OkStatus();
  }

 private:
  std::string_view bytes_;
  size_t pos_ = 0;
};

// A bit vector with its rank and select indexes, as stored.
struct Bits {
  std::string name;
  const Reader* image = nullptr;
  Array units;
  uint32_t size = 0;
  uint32_t num_1s = 0;
  Array ranks;
  Array select0s;
  Array select1s;

  uint64_t Unit(size_t k) const { return image->Load<uint64_t>(units.offset + 8 * k); }
  bool Get(size_t i) const { return ((Unit(i / 64) >> (i % 64)) & 1) != 0; }
  // The word's bits that lie inside the vector, inverted when counting zeros.
  uint64_t Word(size_t k, bool ones) const {
    uint64_t w = ones ? Unit(k) : ~Unit(k);
    const size_t end = size - 64 * k;
    if (end < 64) w &= (uint64_t{1} << end) - 1;
    return w;
  }
};

struct Extras {
  Array units;
  uint32_t value_size = 0;
  uint32_t mask = 0;
  uint64_t size = 0;
  const Reader* image = nullptr;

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
  Bits louds;
  Bits terminals;
  Bits links;
  Array bases;
  Extras extras;
  Array tail;
  Bits tail_ends;
  std::unique_ptr<Trie> next;
  Array cache;
  uint32_t num_l1_nodes = 0;
  uint32_t config = 0;
};

absl::Status ReadBits(Reader& reader, std::string name, Bits* bits) {
  bits->name = std::move(name);
  bits->image = &reader;
  const std::string& n = bits->name;
  if (absl::Status s = reader.ReadArray(n, 8, &bits->units); !s.ok()) return s;
  if (absl::Status s = reader.Read(n, &bits->size); !s.ok()) return s;
  if (absl::Status s = reader.Read(n, &bits->num_1s); !s.ok()) return s;
  if (absl::Status s = reader.ReadArray(n, kRankEntrySize, &bits->ranks); !s.ok()) return s;
  if (absl::Status s = reader.ReadArray(n, 4, &bits->select0s); !s.ok()) return s;
  return reader.ReadArray(n, 4, &bits->select1s);
}

// The position of the r-th (from 0) set bit of w, which has more than r.
size_t SelectInWord(uint64_t w, size_t r) {
  for (; r > 0; --r) w &= w - 1;
  return static_cast<size_t>(std::countr_zero(w));
}

// A select index must hold the position of every 512th one (or zero) and then the bit
// count, exactly as marisa builds it.
absl::Status CheckSelect(const Bits& bits, const Array& index, bool ones, bool needed) {
  const char* kind = ones ? "select-1 index" : "select-0 index";
  if (index.count == 0) {
    return needed ? Damaged(bits.name, absl::StrCat("the ", kind, " is missing"))
                  : absl::OkStatus();
  }
  auto stored = [&](size_t m) { return bits.image->Load<uint32_t>(index.offset + 4 * m); };
  size_t m = 0;
  size_t seen = 0;
  for (size_t k = 0; k < bits.units.count; ++k) {
    const uint64_t w = bits.Word(k, ones);
    const size_t c = static_cast<size_t>(std::popcount(w));
    while (m * kSelectStride < seen + c) {
      const size_t expected = 64 * k + SelectInWord(w, m * kSelectStride - seen);
      if (m + 1 >= index.count || stored(m) != expected) {
        return Damaged(bits.name, absl::StrCat("the ", kind, " is wrong at entry ", m));
      }
      ++m;
    }
    seen += c;
  }
  if (m + 1 != index.count || stored(m) != bits.size) {
    return Damaged(bits.name, absl::StrCat("the ", kind, " has the wrong end"));
  }
  return absl::OkStatus();
}

// Every derived number of a bit vector must be the one marisa computes from its bits.
absl::Status CheckBits(const Bits& bits, bool needs_rank, bool needs_select0,
                       bool needs_select1) {
  const size_t size = bits.size;
  if (bits.units.count != (size + 63) / 64) {
    return Damaged(bits.name, absl::StrCat(bits.units.count, " words for ", size, " bits"));
  }
  if (size % 64 != 0 && (bits.Unit(size / 64) >> (size % 64)) != 0) {
    return Damaged(bits.name, "bits are set past its end");
  }
  const size_t num_blocks = size / kBlockBits + (size % kBlockBits != 0 ? 1 : 0) + 1;
  // A vector that is only read bit by bit (the tail's end flags) carries no index at all.
  const bool indexed = needs_rank || bits.ranks.count != 0;
  if (!indexed) {
    size_t ones = 0;
    for (size_t k = 0; k < bits.units.count; ++k) {
      ones += static_cast<size_t>(std::popcount(bits.Unit(k)));
    }
    if (ones != bits.num_1s || bits.select0s.count != 0 || bits.select1s.count != 0) {
      return Damaged(bits.name, "its counts do not match its bits");
    }
    return absl::OkStatus();
  }
  if (bits.ranks.count != num_blocks) {
    return Damaged(bits.name, absl::StrCat(bits.ranks.count, " rank entries for ", size, " bits"));
  }
  size_t ones = 0;
  for (size_t b = 0; b < num_blocks; ++b) {
    uint32_t rel[8] = {};
    size_t in_block = 0;
    for (size_t j = 0; j < 8; ++j) {
      rel[j] = static_cast<uint32_t>(in_block);
      const size_t k = 8 * b + j;
      if (k < bits.units.count) in_block += static_cast<size_t>(std::popcount(bits.Unit(k)));
    }
    const uint32_t abs = static_cast<uint32_t>(ones);
    const uint32_t lo = rel[1] | rel[2] << 7 | rel[3] << 15 | rel[4] << 23;
    const uint32_t hi = rel[5] | rel[6] << 9 | rel[7] << 18;
    const size_t at = bits.ranks.offset + kRankEntrySize * b;
    if (bits.image->Load<uint32_t>(at) != abs || bits.image->Load<uint32_t>(at + 4) != lo ||
        bits.image->Load<uint32_t>(at + 8) != hi) {
      return Damaged(bits.name, absl::StrCat("rank entry ", b, " is wrong"));
    }
    ones += in_block;
  }
  if (ones != bits.num_1s) {
    return Damaged(bits.name, absl::StrCat("holds ", ones, " ones, not ", bits.num_1s));
  }
  if (absl::Status s = CheckSelect(bits, bits.select0s, false, needs_select0); !s.ok()) return s;
  return CheckSelect(bits, bits.select1s, true, needs_select1);
}

absl::Status ReadTrie(Reader& reader, int depth, Trie* trie) {
  const std::string at = depth == 0 ? std::string("trie") : absl::StrCat("trie ", depth + 1);
  if (absl::Status s = ReadBits(reader, at + " tree", &trie->louds); !s.ok()) return s;
  if (absl::Status s = ReadBits(reader, at + " terminal flags", &trie->terminals); !s.ok()) {
    return s;
  }
  if (absl::Status s = ReadBits(reader, at + " link flags", &trie->links); !s.ok()) return s;
  if (absl::Status s = reader.ReadArray(at + " labels", 1, &trie->bases); !s.ok()) return s;
  const std::string extras = at + " link values";
  trie->extras.image = &reader;
  if (absl::Status s = reader.ReadArray(extras, 8, &trie->extras.units); !s.ok()) return s;
  if (absl::Status s = reader.Read(extras, &trie->extras.value_size); !s.ok()) return s;
  if (absl::Status s = reader.Read(extras, &trie->extras.mask); !s.ok()) return s;
  if (absl::Status s = reader.Read(extras, &trie->extras.size); !s.ok()) return s;
  if (absl::Status s = reader.ReadArray(at + " tail", 1, &trie->tail); !s.ok()) return s;
  if (absl::Status s = ReadBits(reader, at + " tail ends", &trie->tail_ends); !s.ok()) return s;
  if (trie->links.num_1s != 0 && trie->tail.count == 0) {
    if (depth + 1 >= kMaxTries) return Damaged(at, "too many nested tries");
    trie->next = std::make_unique<Trie>();
    if (absl::Status s = ReadTrie(reader, depth + 1, trie->next.get()); !s.ok()) return s;
  }
  if (absl::Status s = reader.ReadArray(at + " cache", kCacheEntrySize, &trie->cache); !s.ok()) {
    return s;
  }
  if (absl::Status s = reader.Read(at, &trie->num_l1_nodes); !s.ok()) return s;
  return reader.Read(at, &trie->config);
}

absl::Status CheckTrie(const Reader& image, const Trie& trie, int depth) {
  const std::string at = depth == 0 ? std::string("trie") : absl::StrCat("trie ", depth + 1);
  const bool first = depth == 0;
  // Only the first trie is searched downwards and numbers keys; the others are only
  // walked from a node up to their root.
  if (absl::Status s = CheckBits(trie.louds, true, first, true); !s.ok()) return s;
  if (absl::Status s = CheckBits(trie.terminals, first, false, first); !s.ok()) return s;
  if (absl::Status s = CheckBits(trie.links, true, false, false); !s.ok()) return s;
  if (absl::Status s = CheckBits(trie.tail_ends, false, false, false); !s.ok()) return s;

  // The tree: "10" for the root, then for each node in breadth-first order a one per child
  // and a zero, then a closing zero. A node's parent must come before it, or walking up
  // from it never ends.
  const size_t n = trie.bases.count;
  const Bits& louds = trie.louds;
  if (n == 0 || louds.num_1s != n || louds.size != 2 * uint64_t{n} + 2 || !louds.Get(0) ||
      louds.Get(1) || louds.Get(louds.size - 1)) {
    return Damaged(louds.name, absl::StrCat("is no tree of ", n, " nodes"));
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
      return Damaged(louds.name, absl::StrCat("node ", ones, " comes before its parent"));
    }
    parents[ones] = static_cast<uint32_t>(zeros - 1);
    if (zeros == 1) ++root_children;
    ++ones;
  }
  if (trie.num_l1_nodes != root_children) {
    return Damaged(at, absl::StrCat("the root has ", root_children, " children, not ",
                                    trie.num_l1_nodes));
  }

  if (first) {
    const Bits& t = trie.terminals;
    if (t.size < n) return Damaged(t.name, absl::StrCat(t.size, " flags for ", n, " nodes"));
    for (size_t i = n; i < t.size; ++i) {
      if (t.Get(i)) return Damaged(t.name, "a flag is set past the last node");
    }
  }

  const Bits& links = trie.links;
  if (links.size != n || links.Get(0)) {
    return Damaged(links.name, absl::StrCat(links.size, " flags for ", n, " nodes"));
  }
  const Extras& extras = trie.extras;
  if (extras.value_size > 32) return Damaged(at + " link values", "are wider than 32 bits");
  const uint32_t mask = extras.value_size == 0 ? 0 : 0xFFFFFFFFu >> (32 - extras.value_size);
  if (extras.size != links.num_1s || extras.mask != mask ||
      extras.units.count < (extras.size * extras.value_size + 63) / 64 ||
      (extras.size != 0 && extras.units.count == 0)) {
    return Damaged(at + " link values", "do not match the link flags");
  }

  // Every link must name a node of the next trie or the start of a string in the tail.
  const bool text_tail = trie.tail_ends.size == 0;
  if (trie.tail.count != 0) {
    const bool ends = text_tail ? image.Load<char>(trie.tail.offset + trie.tail.count - 1) == '\0'
                                : trie.tail_ends.size == trie.tail.count &&
                                      trie.tail_ends.Get(trie.tail.count - 1);
    if (!ends) return Damaged(at + " tail", "its last string does not end");
  } else if (trie.tail_ends.size != 0) {
    return Damaged(at + " tail", "has end flags but no bytes");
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
        return Damaged(at, absl::StrCat("node ", node, " links outside the next trie"));
      }
    } else if (link >= trie.tail.count ||
               (text_tail && image.Load<char>(trie.tail.offset + link) == '\0')) {
      return Damaged(at, absl::StrCat("node ", node, " links outside the tail"));
    }
  }

  // The cache is consulted before the tree: an entry must repeat an edge of it.
  const Array& cache = trie.cache;
  if (cache.count == 0 || (cache.count & (cache.count - 1)) != 0) {
    return Damaged(at + " cache", absl::StrCat(cache.count, " entries are no power of two"));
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
    if (!edge) return Damaged(at + " cache", absl::StrCat("entry ", e, " is no edge"));
  }

  if (trie.next != nullptr) return CheckTrie(image, *trie.next, depth + 1);
  return absl::OkStatus();
}

}  // namespace

absl::Status CheckTrieImage(std::string_view image) {
  if (image.size() < sizeof(kHeader) || std::memcmp(image.data(), kHeader, sizeof(kHeader)) != 0) {
    return Damaged("header", "is not a marisa trie header");
  }
  Reader reader(image.substr(sizeof(kHeader)));
  Trie trie;
  if (absl::Status s = ReadTrie(reader, 0, &trie); !s.ok()) return s;
  if (reader.remaining() != 0) {
    return Damaged("trie", absl::StrCat(reader.remaining(), " bytes follow its end"));
  }
  return CheckTrie(reader, trie, 0);
}

}  // namespace translating::offline::dictionary
