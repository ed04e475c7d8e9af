/*
 * Checks a marisa trie image part by part and then answers trie queries straight from its bytes.
 * Open works in stages that build on each other: ReadLevel records where the parts of each nested
 * trie lie, CheckLevel tests a level against its own bits and the size of the next one, and only
 * then are the rank and select views built and the key trie's children and cache slots checked
 * through the accessors. The accessors start at level 0 and rely on those checks to stay in
 * bounds. An edge of more than one byte is a link, which is followed into a tail or through the
 * inner tries.
 */
#include "util/marisa_image/trie_image.h"

#include <bit>
#include <bitset>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "absl/status/status.h"
#include "absl/strings/str_cat.h"

namespace lexora::marisa_image {
namespace {

// The 15 characters and the literal's NUL fill the array exactly, so the comparison in Open covers
// the NUL too.
constexpr char kHeader[16] = "We love Marisa.";
constexpr size_t kMaxTries = 127;  // marisa's own bound on nested tries
// Found in both the parent and the child field, this marks an unused cache slot.
constexpr uint32_t kNoCacheEntry = 0xFFFFFFFFu;
// The upper 24 bits of a cache entry's third number, all set, stand for a child without a link.
constexpr uint32_t kNoLinkExtra = 0xFFFFFFu;
constexpr size_t kCacheEntrySize = 12;

// Names levels from one for error messages: depth 0 is "trie", depth 1 is "trie 2".
std::string LevelName(size_t depth) {
  return depth == 0 ? std::string("trie") : absl::StrCat("trie ", depth + 1);
}

}  // namespace

// One trie of the image, held mostly as offsets from `base`. ReadLevel fills the parts and
// `has_next`; Open then sets `base`, which Extra, Word and Label need, and builds the views last.
struct TrieImage::Level {
  BitVectorImage louds;
  BitVectorImage terminals;
  BitVectorImage links;
  ImageArray bases;
  ImageArray extra_units;
  uint32_t extra_width = 0;
  uint32_t extra_mask = 0;
  uint64_t extra_count = 0;
  ImageArray tail;
  BitVectorImage tail_ends;
  ImageArray cache;
  uint32_t num_l1_nodes = 0;
  uint32_t config = 0;

  // Set once the level is checked.
  RankSelectView louds_view;
  // Built for the first level only, since the inner tries number no keys.
  RankSelectView terminal_view;
  RankSelectView link_view;
  const uint8_t* base = nullptr;  // the reader's first byte
  // Already set by ReadLevel, when the trie has links but an empty tail. A link is then a node id
  // in the next level instead of an offset into this level's tail.
  bool has_next = false;

  // Unpacks the i-th fixed-width value, which may straddle two words. With width 20 and i = 3, the
  // value starts at bit 60: word 0 gives its low 4 bits, and word 1, shifted left by 4, gives the
  // other 16. The second word is read only when needed, so shift is then above 0 and the left
  // shift stays below 64. Width 0 still reads word 0.
  uint32_t Extra(size_t i) const {
    const uint64_t pos = uint64_t{i} * extra_width;
    const size_t unit = static_cast<size_t>(pos / 64);
    const size_t shift = static_cast<size_t>(pos % 64);
    uint64_t value = Word(extra_units.offset + 8 * unit) >> shift;
    if (shift + extra_width > 64) {
      value |= Word(extra_units.offset + 8 * (unit + 1)) << (64 - shift);
    }
    return static_cast<uint32_t>(value) & extra_mask;
  }
  // Copies the bytes because the caller's buffer need not be aligned for a 64-bit load.
  uint64_t Word(size_t offset) const {
    uint64_t w;
    std::memcpy(&w, base + offset, 8);
    return w;
  }
  // For a node with a link this byte is the low 8 bits of the link, not a character of the edge.
  uint8_t Label(size_t node) const { return base[bases.offset + node]; }
  size_t num_nodes() const { return bases.count; }
};

namespace {

// Reads one trie and, recursively, the tries nested in it (their parts lie between this
// trie's tail and its cache).
absl::Status ReadLevel(ImageReader& reader, size_t depth,
                       std::vector<std::unique_ptr<TrieImage::Level>>* levels) {
  // The level is pushed before the recursion, so its index in `levels` equals its depth. The
  // reference below survives later growth of the vector because each Level is a separate heap
  // object.
  levels->push_back(std::make_unique<TrieImage::Level>());
  TrieImage::Level& trie = *levels->back();
  const std::string at = LevelName(depth);
  if (absl::Status s = ReadBitVectorImage(reader, at + " tree", &trie.louds); !s.ok()) return s;
  if (absl::Status s = ReadBitVectorImage(reader, at + " terminal flags", &trie.terminals);
      !s.ok()) {
    return s;
  }
  if (absl::Status s = ReadBitVectorImage(reader, at + " link flags", &trie.links); !s.ok()) {
    return s;
  }
  if (absl::Status s = reader.ReadArray(at + " labels", 1, &trie.bases); !s.ok()) return s;
  const std::string extras = at + " link values";
  if (absl::Status s = reader.ReadArray(extras, 8, &trie.extra_units); !s.ok()) return s;
  if (absl::Status s = reader.Read(extras, &trie.extra_width); !s.ok()) return s;
  if (absl::Status s = reader.Read(extras, &trie.extra_mask); !s.ok()) return s;
  if (absl::Status s = reader.Read(extras, &trie.extra_count); !s.ok()) return s;
  if (absl::Status s = reader.ReadArray(at + " tail", 1, &trie.tail); !s.ok()) return s;
  if (absl::Status s = ReadBitVectorImage(reader, at + " tail ends", &trie.tail_ends);
      !s.ok()) {
    return s;
  }
  // Links need a target: with no tail bytes here, they must lead into another trie, which is
  // stored at this point of the image.
  if (trie.links.num_1s != 0 && trie.tail.count == 0) {
    // Bounds the recursion on a damaged image: the deepest level accepted has depth 126, which
    // makes 127 tries.
    if (depth + 1 >= kMaxTries) return ImageDamaged(at, "too many nested tries");
    trie.has_next = true;
    if (absl::Status s = ReadLevel(reader, depth + 1, levels); !s.ok()) return s;
  }
  // The cache and the two numbers after it follow the nested tries, so they can be read only after
  // the recursion returns.
  if (absl::Status s = reader.ReadArray(at + " cache", kCacheEntrySize, &trie.cache); !s.ok()) {
    return s;
  }
  if (absl::Status s = reader.Read(at, &trie.num_l1_nodes); !s.ok()) return s;
  return reader.Read(at, &trie.config);
}

// `next_nodes` is the node count of the next trie (0 when the links go into the tail).
absl::Status CheckLevel(const ImageReader& image, const TrieImage::Level& trie, size_t depth,
                        size_t next_nodes) {
  // `trie.base` must be set already, because Extra reads through it. The bit vectors are checked
  // first, since the later steps depend on their sizes and counts of ones.
  const std::string at = LevelName(depth);
  const bool first = depth == 0;
  // Only the first trie is searched downwards and numbers keys; the others are only
  // walked from a node up to their root.
  if (absl::Status s = CheckBitVectorImage(trie.louds, true, first, true); !s.ok()) return s;
  if (absl::Status s = CheckBitVectorImage(trie.terminals, first, false, first); !s.ok()) return s;
  if (absl::Status s = CheckBitVectorImage(trie.links, true, false, false); !s.ok()) return s;
  // Tail ends are read bit by bit and need none of the rank or select indexes.
  if (absl::Status s = CheckBitVectorImage(trie.tail_ends, false, false, false); !s.ok()) return s;

  // The tree: "10" for the root, then for each node in breadth-first order a one per child
  // and a zero, then a closing zero. A node's parent must come before it, or walking up
  // from it never ends.
  const size_t n = trie.bases.count;
  const BitVectorImage& louds = trie.louds;
  // Each node has one 1, the root's being the first bit. Each node also has one zero closing its
  // children, and there are two more: the second bit and the last one. That makes 2n + 2 bits, as
  // in 10 110 0 0 0 for a root with two children (n = 3, 8 bits). The final zero also stops the
  // scan in ChildrenFrom.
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
    // The next node has id `ones` and its parent is `zeros - 1`, so the parent comes first only
    // while zeros <= ones. In 10 0 1..., the bit at 3 is reached with ones = 1 and zeros = 2,
    // which would make node 1 its own parent.
    if (zeros > ones) {
      return ImageDamaged(louds.name, absl::StrCat("node ", ones, " comes before its parent"));
    }
    // Stays inside the vector because the number of ones was found equal to n and the root took
    // the first.
    parents[ones] = static_cast<uint32_t>(zeros - 1);
    if (zeros == 1) ++root_children;
    ++ones;
  }
  // The root's children are nodes 1 to num_l1_nodes, and VisitUpward stops at such a node without
  // looking up its parent, so a wrong count would end a string early or walk past the root.
  if (trie.num_l1_nodes != root_children) {
    return ImageDamaged(at, absl::StrCat("the root has ", root_children, " children, not ",
                                         trie.num_l1_nodes));
  }

  if (first) {
    const BitVectorImage& t = trie.terminals;
    if (t.size < n) return ImageDamaged(t.name, absl::StrCat(t.size, " flags for ", n, " nodes"));
    // Spare flags may follow the last node but must be clear, or NodeOfKey could return an id that
    // is no node.
    for (size_t i = n; i < t.size; ++i) {
      if (t.Get(i)) return ImageDamaged(t.name, "a flag is set past the last node");
    }
  }

  const BitVectorImage& links = trie.links;
  // The root has no edge leading into it and so may not have a link.
  if (links.size != n || links.Get(0)) {
    return ImageDamaged(links.name, absl::StrCat(links.size, " flags for ", n, " nodes"));
  }
  // Must come before the mask is computed, as a larger width would make 32 - width wrap around.
  if (trie.extra_width > 32) return ImageDamaged(at + " link values", "are wider than 32 bits");
  // Width 0 is handled apart because shifting a 32-bit value by 32 is undefined. Width 5 gives
  // 0xFFFFFFFF >> 27 = 0x1F.
  const uint32_t mask = trie.extra_width == 0 ? 0 : 0xFFFFFFFFu >> (32 - trie.extra_width);
  // The bits are rounded up to whole words: 10 values of 20 bits are 200 bits and need 4. With
  // width 0 the product is 0, yet Extra still loads word 0, so the last condition asks for at
  // least one word if there are values.
  if (trie.extra_count != links.num_1s || trie.extra_mask != mask ||
      trie.extra_units.count < (trie.extra_count * trie.extra_width + 63) / 64 ||
      (trie.extra_count != 0 && trie.extra_units.count == 0)) {
    return ImageDamaged(at + " link values", "do not match the link flags");
  }

  // Every link must name a node of the next trie or the start of a string in the tail.
  const bool text_tail = trie.tail_ends.size == 0;
  // VisitLink reads until a NUL or an end flag. With a terminator on the tail's last byte, a walk
  // from any offset inside the tail stops within it.
  if (trie.tail.count != 0) {
    const bool ends = text_tail ? image.Load<char>(trie.tail.offset + trie.tail.count - 1) == '\0'
                                : trie.tail_ends.size == trie.tail.count &&
                                      trie.tail_ends.Get(trie.tail.count - 1);
    if (!ends) return ImageDamaged(at + " tail", "its last string does not end");
  } else if (trie.tail_ends.size != 0) {
    return ImageDamaged(at + " tail", "has end flags but no bytes");
  }
  // Ones before each 64-bit word. The link view is not built yet, and the cache check below needs
  // the rank of nodes in arbitrary order.
  std::vector<uint32_t> link_rank_before_unit(links.units.count + 1, 0);
  for (size_t k = 0; k < links.units.count; ++k) {
    link_rank_before_unit[k + 1] =
        link_rank_before_unit[k] + static_cast<uint32_t>(PopCount64(links.Unit(k)));
  }
  // Counts the link flags before `node`, leaving out its own. For node 70 that is the count before
  // word 1 plus bits 0 to 5 of that word.
  auto link_rank = [&](size_t node) {
    const uint64_t below = links.Unit(node / 64) & ((uint64_t{1} << (node % 64)) - 1);
    return link_rank_before_unit[node / 64] + static_cast<size_t>(PopCount64(below));
  };
  auto label = [&](size_t node) { return image.Load<uint8_t>(trie.bases.offset + node); };
  size_t rank = 0;
  for (size_t node = 0; node < n; ++node) {
    if (!links.Get(node)) continue;
    // Nodes are visited in order, so counting up replaces a rank query. The label is the low byte:
    // label 0x34 with extra 0x12 gives link 0x1234.
    const uint64_t link = label(node) | uint64_t{trie.Extra(rank++)} << 8;
    // Node 0 of the next trie is its root and spells nothing, so it is no valid target. Likewise a
    // link into a NUL-terminated tail may not point at a NUL, as the edge would then have no first
    // byte.
    if (trie.has_next) {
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
  // Lookups pick a slot by masking with count - 1, which reaches every slot and stays in range
  // only for a power of two.
  if (cache.count == 0 || (cache.count & (cache.count - 1)) != 0) {
    return ImageDamaged(at + " cache", absl::StrCat(cache.count, " entries are no power of two"));
  }
  for (size_t e = 0; e < cache.count; ++e) {
    const size_t offset = cache.offset + kCacheEntrySize * e;
    const uint32_t parent = image.Load<uint32_t>(offset);
    const uint32_t child = image.Load<uint32_t>(offset + 4);
    const uint32_t link = image.Load<uint32_t>(offset + 8);
    if (parent == kNoCacheEntry && child == kNoCacheEntry) continue;
    // The bounds on `child` come first, since they guard the index into `parents` and the label
    // read. The root is refused because no edge leads into it. Only 24 bits of link extra fit in
    // an entry, so a child whose extra is larger cannot match.
    const bool edge = child != 0 && child < n && parents[child] == parent &&
                      (link & 0xFF) == label(child) &&
                      (link >> 8) == (links.Get(child) ? trie.Extra(link_rank(child))
                                                       : kNoLinkExtra);
    if (!edge) return ImageDamaged(at + " cache", absl::StrCat("entry ", e, " is no edge"));
  }
  return absl::OkStatus();
}

}  // namespace

// These are defaulted here rather than in the header because destroying a unique_ptr to Level
// needs the complete type.
TrieImage::TrieImage() = default;
TrieImage::~TrieImage() = default;
TrieImage::TrieImage(TrieImage&&) noexcept = default;
TrieImage& TrieImage::operator=(TrieImage&&) noexcept = default;

// Drops any earlier image first, so a failed call leaves the reader closed. The new levels are
// built in locals and become members once each has passed CheckLevel.
absl::Status TrieImage::Open(std::string_view image) {
  levels_.clear();
  reader_.reset();
  if (image.size() < sizeof(kHeader) || std::memcmp(image.data(), kHeader, sizeof(kHeader)) != 0) {
    return ImageDamaged("header", "is not a marisa trie header");
  }
  auto reader = std::make_unique<ImageReader>(image.substr(sizeof(kHeader)));
  std::vector<std::unique_ptr<Level>> levels;
  if (absl::Status s = ReadLevel(*reader, 0, &levels); !s.ok()) return s;
  if (reader->remaining() != 0) {
    return ImageDamaged("trie", absl::StrCat(reader->remaining(), " bytes follow its end"));
  }
  const auto* base = reinterpret_cast<const uint8_t*>(image.data() + sizeof(kHeader));
  // Offsets recorded by the reader count from the byte after the header, so `base` points there.
  // It must be set before CheckLevel, which calls Extra.
  for (const std::unique_ptr<Level>& level : levels) level->base = base;
  for (size_t depth = 0; depth < levels.size(); ++depth) {
    // Passing the next level's node count lets links be range-checked across tries; the last level
    // gets 0.
    const size_t next_nodes = depth + 1 < levels.size() ? levels[depth + 1]->num_nodes() : 0;
    if (absl::Status s = CheckLevel(*reader, *levels[depth], depth, next_nodes); !s.ok()) {
      return s;
    }
  }
  // The views use the stored rank and select indexes, so they are built after all levels have been
  // checked.
  for (const std::unique_ptr<Level>& level : levels) {
    level->louds_view = RankSelectView(base, level->louds);
    level->link_view = RankSelectView(base, level->links);
  }
  levels.front()->terminal_view = RankSelectView(base, levels.front()->terminals);
  reader_ = std::move(reader);
  levels_ = std::move(levels);
  // The last two checks go through the accessors, which read `levels_`, so the members are set
  // beforehand and cleared again if a check fails.
  absl::Status s = CheckDistinctFirstBytes();
  if (s.ok()) s = CheckCacheSlots();
  if (!s.ok()) {
    levels_.clear();
    reader_.reset();
    return s;
  }
  return absl::OkStatus();
}

absl::Status TrieImage::CheckDistinctFirstBytes() const {
  const size_t n = num_nodes();
  for (uint32_t node = 0; node < n; ++node) {
    uint32_t first = 0;
    uint32_t count = 0;
    Children(node, &first, &count);
    // A node with fewer than two children cannot have a clash, which saves reading its labels.
    if (count < 2) continue;
    std::bitset<256> seen;
    for (uint32_t c = first; c < first + count; ++c) {
      const uint8_t b = FirstLabelByte(c);
      if (seen[b]) {
        return ImageDamaged("trie", absl::StrCat("two children of node ", node,
                                                 " begin with byte ", b));
      }
      seen[b] = true;
    }
  }
  return absl::OkStatus();
}

// A lookup takes the cache entry under the hash of the node and the next byte whenever the
// entry's parent is that node, so each entry must lie under its own edge's hash; with at
// least 256 slots no two children of one node then share a slot.
absl::Status TrieImage::CheckCacheSlots() const {
  const Level& l = *levels_.front();
  if (l.cache.count < 256) {
    return ImageDamaged("trie cache", absl::StrCat(l.cache.count, " entries are fewer than 256"));
  }
  for (size_t e = 0; e < l.cache.count; ++e) {
    uint32_t entry[3];
    std::memcpy(entry, l.base + l.cache.offset + kCacheEntrySize * e, kCacheEntrySize);
    if (entry[0] == kNoCacheEntry && entry[1] == kNoCacheEntry) continue;
    // The hash uses the first byte of the edge, so it is looked up from the child: for a linked
    // child, the entry's own label byte is just the low part of the link.
    const uint8_t byte = FirstLabelByte(entry[1]);
    if (((entry[0] ^ (entry[0] << 5) ^ byte) & (l.cache.count - 1)) != e) {
      return ImageDamaged("trie cache", absl::StrCat("entry ", e, " lies outside its slot"));
    }
  }
  return absl::OkStatus();
}

size_t TrieImage::num_nodes() const { return levels_.front()->num_nodes(); }

size_t TrieImage::num_keys() const { return levels_.front()->terminal_view.num_1s(); }

// The size test makes an id past the end of the flags give false instead of a read outside them.
bool TrieImage::IsTerminal(uint32_t node) const {
  const RankSelectView& t = levels_.front()->terminal_view;
  return node < t.size() && t.Get(node);
}

// Counts the terminal nodes before this one, so the first key has id 0. NodeOfKey is the inverse.
uint32_t TrieImage::KeyId(uint32_t node) const {
  return static_cast<uint32_t>(levels_.front()->terminal_view.Rank1(node));
}

uint32_t TrieImage::NodeOfKey(uint32_t key_id) const {
  return static_cast<uint32_t>(levels_.front()->terminal_view.Select1(key_id));
}

// The node's 1 has `node` ones before it, so the rest of the bits before it are zeros, and the
// parent is that number less one. In 10 110 10 0 0 0, node 3 has its 1 at position 5, and 5 - 3 -
// 1 = 1. For the root the subtraction would wrap around.
uint32_t TrieImage::Parent(uint32_t node) const {
  return static_cast<uint32_t>(levels_.front()->louds_view.Select1(node) - node - 1);
}

void TrieImage::Children(uint32_t node, uint32_t* first, uint32_t* count) const {
  ChildrenFrom(node, ChildrenBegin(node), first, count);
}

// The zero numbered `node`, counting from 0, lies just before the node's run of ones. In 10 110 10
// 0 0 0, that is position 4 for node 1, so its run begins at 5.
size_t TrieImage::ChildrenBegin(uint32_t node) const {
  return levels_.front()->louds_view.Select0(node) + 1;
}

// Before `begin` there are node + 1 zeros, and the other bits are ones for the nodes numbered so
// far, which gives the first child's id. In 10 110 10 0 0 0, node 1 with begin 5 gets first = 3
// and count = 1, and the return value 7 is where node 2 begins. For a leaf the count is 0 and
// `first` is no child of it.
size_t TrieImage::ChildrenFrom(uint32_t node, size_t begin, uint32_t* first,
                               uint32_t* count) const {
  const Level& l = *levels_.front();
  *first = static_cast<uint32_t>(begin - node - 1);
  // The node's ones run from `begin` to the next zero; the vector ends in a zero.
  size_t end = begin;
  for (;;) {
    const uint64_t word = l.Word(l.louds.units.offset + 8 * (end / 64)) >> (end % 64);
    const auto ones = static_cast<size_t>(std::countr_one(word));
    end += ones;
    // The run goes on only if it filled the rest of its word: 4 ones from bit 60 reach the edge,
    // so the next word is examined too.
    if (ones < 64 - (end - ones) % 64) break;
  }
  *count = static_cast<uint32_t>(end - begin);
  return end + 1;
}

// Meant for nodes whose link flag is set, because the rank is used as the index of the link value.
uint64_t TrieImage::LinkOf(size_t level, uint32_t node) const {
  const Level& l = *levels_[level];
  return l.Label(node) | uint64_t{l.Extra(l.link_view.Rank1(node))} << 8;
}

bool TrieImage::HasLongLabel(uint32_t node) const { return levels_.front()->link_view.Get(node); }

uint8_t TrieImage::FirstLabelByte(uint32_t node) const {
  const Level& l = *levels_.front();
  if (!l.link_view.Get(node)) return l.Label(node);
  return FirstByteOfLink(0, LinkOf(0, node));
}

// Goes down one level per round and ends at the latest in the last level, whose links point into
// its tail.
uint8_t TrieImage::FirstByteOfLink(size_t level, uint64_t link) const {
  for (;;) {
    const Level& l = *levels_[level];
    if (!l.has_next) return l.base[l.tail.offset + link];
    // A string of the next trie starts with the linked node's own edge.
    const Level& next = *levels_[level + 1];
    const auto node = static_cast<uint32_t>(link);
    if (!next.link_view.Get(node)) return next.Label(node);
    link = LinkOf(level + 1, node);
    ++level;
  }
}

// Calls VisitUpward, which may call back here, but each round trip goes one level deeper, so the
// recursion is bounded by the number of nested tries. `f` is passed by reference and keeps its
// state throughout.
template <typename F>
bool TrieImage::VisitLink(size_t level, uint64_t link, F& f) const {
  const Level& l = *levels_[level];
  if (l.has_next) return VisitUpward(level + 1, static_cast<uint32_t>(link), f);
  const uint8_t* tail = l.base + l.tail.offset;
  if (l.tail_ends.size == 0) {
    // The check found a NUL at the tail's end.
    for (const uint8_t* p = tail + link; *p != 0; ++p) {
      if (!f(*p)) return false;
    }
    return true;
  }
  // The end flag sits on a string's last byte, so it is tested after that byte has been fed to
  // `f`.
  size_t i = static_cast<size_t>(link);
  do {
    if (!f(tail[i])) return false;
  } while (!l.tail_ends.Get(i++));
  return true;
}

// Feeds the edges from `node` up to a child of the root, since inner tries are read towards their
// root. The walk ends because CheckLevel found each parent's id smaller than its child's. `node`
// is not the root, as links to node 0 are refused.
template <typename F>
bool TrieImage::VisitUpward(size_t level, uint32_t node, F& f) const {
  const Level& l = *levels_[level];
  for (;;) {
    // The cache keeps frequent edges of the inner tries under their child's id; the check
    // found each entry to be an edge of the tree with its label.
    uint32_t entry[3];
    std::memcpy(entry, l.base + l.cache.offset + kCacheEntrySize * (node & (l.cache.count - 1)),
                kCacheEntrySize);
    // The full child id is compared, so an unused slot or another node's entry is merely a miss
    // and the tree is read instead.
    if (entry[1] == node) {
      const uint32_t extra = entry[2] >> 8;
      if (extra != kNoLinkExtra) {
        if (!VisitLink(level, (entry[2] & 0xFF) | uint64_t{extra} << 8, f)) return false;
      } else if (!f(static_cast<uint8_t>(entry[2]))) {
        return false;
      }
      if (entry[0] == kRoot) return true;
      node = entry[0];
      continue;
    }
    if (l.link_view.Get(node)) {
      if (!VisitLink(level, LinkOf(level, node), f)) return false;
    } else if (!f(l.Label(node))) {
      return false;
    }
    // Ids up to num_l1_nodes are the root's children, so the string is complete and no select is
    // needed.
    if (node <= l.num_l1_nodes) return true;
    node = static_cast<uint32_t>(l.louds_view.Select1(node) - node - 1);
  }
}

void TrieImage::AppendLabel(uint32_t node, std::string* out) const {
  if (node == kRoot) return;
  const Level& l = *levels_.front();
  if (!l.link_view.Get(node)) {
    out->push_back(static_cast<char>(l.Label(node)));
    return;
  }
  AppendLongLabel(node, l.link_view.Rank1(node), out);
}

size_t TrieImage::LongLabelRank(uint32_t node) const {
  return levels_.front()->link_view.Rank1(node);
}

void TrieImage::AppendLongLabel(uint32_t node, size_t long_label_rank, std::string* out) const {
  const Level& l = *levels_.front();
  const uint64_t link = l.Label(node) | uint64_t{l.Extra(long_label_rank)} << 8;
  // With a NUL-terminated tail the bytes can be appended as one C string, without a call per byte.
  if (!l.has_next && l.tail_ends.size == 0) {
    // The check found a NUL at the tail's end.
    out->append(reinterpret_cast<const char*>(l.base + l.tail.offset + link));
    return;
  }
  auto append = [out](uint8_t b) {
    out->push_back(static_cast<char>(b));
    return true;
  };
  // The result can be ignored because `append` returns true for every byte.
  VisitLink(0, link, append);
}

size_t TrieImage::MatchLabel(uint32_t node, std::string_view text) const {
  const Level& l = *levels_.front();
  if (!l.link_view.Get(node)) {
    if (text.empty()) return kTextEnds;
    return static_cast<uint8_t>(text[0]) == l.Label(node) ? 1 : kMismatch;
  }
  return MatchLink(LinkOf(0, node), text);
}

// The length test comes before the indexing and tells the two failures apart. For the edge "abc",
// the text "abcd" gives 3, "ab" runs out at the third byte and gives kTextEnds, and "abd" gives
// kMismatch.
size_t TrieImage::MatchLink(uint64_t link, std::string_view text) const {
  size_t matched = 0;
  bool ended = false;
  auto compare = [&](uint8_t b) {
    if (matched == text.size()) {
      ended = true;
      return false;
    }
    if (static_cast<uint8_t>(text[matched]) != b) return false;
    ++matched;
    return true;
  };
  if (VisitLink(0, link, compare)) return matched;
  return ended ? kTextEnds : kMismatch;
}

// The path is found from the node upwards but spelled from the root, so the nodes are collected
// first and their labels appended in reverse. For the root nothing is appended.
void TrieImage::AppendKey(uint32_t node, std::string* out) const {
  std::vector<uint32_t> path;
  for (; node != kRoot; node = Parent(node)) path.push_back(node);
  for (auto it = path.rbegin(); it != path.rend(); ++it) AppendLabel(*it, out);
}

// Tries one cache slot, then scans the children. `*link` is written only when a child is found and
// keeps its old value on kNoNode.
uint32_t TrieImage::FindChild(uint32_t node, uint8_t byte, uint64_t* link) const {
  const Level& l = *levels_.front();
  // The cache holds frequent edges under a hash of the parent and label byte. The check found
  // every entry to be an edge with its label and link, lying under its own hash in at least
  // 256 slots: an entry of this parent is the child for this byte.
  const size_t slot = (node ^ (node << 5) ^ byte) & (l.cache.count - 1);
  // For node 3 and byte 97 with 256 slots, the slot is 3 ^ 96 ^ 97 = 2. An unused slot holds
  // 0xFFFFFFFF as its parent, which is no node id, and so falls through to the scan.
  uint32_t entry[3];
  std::memcpy(entry, l.base + l.cache.offset + kCacheEntrySize * slot, kCacheEntrySize);
  if (entry[0] == node) {
    const uint32_t extra = entry[2] >> 8;
    if (link != nullptr) {
      *link = extra == kNoLinkExtra ? kNoLink : (entry[2] & 0xFF) | uint64_t{extra} << 8;
    }
    return entry[1];
  }
  uint32_t first = 0;
  uint32_t count = 0;
  Children(node, &first, &count);
  // SIZE_MAX means that no linked child has been met yet.
  size_t link_id = SIZE_MAX;
  for (uint32_t c = first; c < first + count; ++c) {
    uint64_t own = kNoLink;
    uint8_t b;
    if (l.link_view.Get(c)) {
      // Linked children are numbered in node order, so only the first one costs a rank.
      link_id = link_id == SIZE_MAX ? l.link_view.Rank1(c) : link_id + 1;
      own = l.Label(c) | uint64_t{l.Extra(link_id)} << 8;
      b = FirstByteOfLink(0, own);
    } else {
      b = l.Label(c);
    }
    // Open refused images where two children of a node share a first byte, so the first match is
    // the only one.
    if (b == byte) {
      if (link != nullptr) *link = own;
      return c;
    }
  }
  return kNoNode;
}

}  // namespace lexora::marisa_image
