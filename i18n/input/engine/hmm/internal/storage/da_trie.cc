/*
 * Loads a double-array trie image, answers exact, prefix and wildcard look-ups over its cells, and
 * writes the cells out again. Loading checks tables, checksum, parent chains and free list first,
 * because the walks rely on them: going down adds a byte to a node's base and compares the check,
 * while going up follows the checks to the root, cell 1. Searches hand back a leaf index, and that
 * index is the whole position from which the next and previous searches resume, so no stack or
 * cursor is kept. The key iterators are built on these searches and hold a plain pointer to the
 * trie, which must outlive them.
 */
#include "i18n/input/engine/hmm/internal/storage/da_trie.h"

#include <algorithm>
#include <memory>

#include "base/logging.h"
#include "i18n/input/engine/hmm/internal/storage/memory_chunk_utils.h"
#include "util/hash/checksummer.h"

namespace z18a_vuvir::engine::hmm {
namespace {

constexpr char kDATrieMagic[8] = {'D', 'A', '-', 'T', 'R', 'I', 'E', '\0'};

// A key's value as 4 little-endian bytes.
void WriteDATrieValue(int32_t value, MemoryChunk* out) {
  memory_chunk_utils::ResizeAndCopy(value, out);
}

}  // namespace

LX_REGISTER_FACTORY(TrieRegistry, kDATrieTypeName, []() -> std::unique_ptr<TrieInterface> {
  return std::make_unique<DATrie>();
});

// Depth-first key iterators: the query is the concatenation of the pushed segments.
class DATrie::IteratorBase : public TrieInterface::Iterator {
 public:
  explicit IteratorBase(const DATrie* trie) : trie_(trie) {}

  // Walks on from the node of the last segment, or from the root, so only the new bytes are
  // followed. A segment that leads nowhere is not recorded: the query and earlier segments stay as
  // they were, but the match is dropped and Done() turns true.
  bool Push(std::string_view segment) override {
    const uint32_t from = segments_.empty() ? 1 : segments_.back().node;
    const uint32_t node = trie_->FindTrieNode(segment, from);
    if (node == 0) {
      leaf_ = 0;
      return false;
    }
    segments_.push_back(Segment{query_.size(), node});
    query_.append(segment);
    Position();
    return true;
  }
  // Undoes the last successful Push but does not search again. After it the iterator has no match,
  // even if the shorter query had one before, until another Push positions it.
  bool Pop() override {
    if (segments_.empty()) return false;
    query_.resize(segments_.back().query_length);
    segments_.pop_back();
    leaf_ = 0;
    return true;
  }
  size_t GetNumQuerySegments() const override { return segments_.size(); }
  bool GetKey(std::string* key) const override {
    return leaf_ != 0 && trie_->GetKey(leaf_, key);
  }
  bool GetValue(MemoryChunk* value) const override {
    if (leaf_ == 0) return false;
    WriteDATrieValue(value_, value);
    return true;
  }
  // A key has exactly one value here, so its index is 0.
  bool GetValueIndex(size_t* index) const override {
    if (leaf_ == 0) return false;
    *index = 0;
    return true;
  }
  bool GetNodeId(uint32_t* id) const override {
    if (leaf_ == 0) return false;
    *id = leaf_;
    return true;
  }
  bool Done() const override { return leaf_ == 0; }
  void Reset() override {
    query_.clear();
    segments_.clear();
    leaf_ = 0;
  }

 protected:
  // Called after a successful Push, when query_ and segments_ already include the new segment. It
  // sets leaf_ to the first match, with value_, or to 0.
  virtual void Position() = 0;

  struct Segment {
    size_t query_length;  // before the segment
    uint32_t node;        // reached by it
  };
  const DATrie* trie_;
  std::string query_;
  std::vector<Segment> segments_;
  // The current match, 0 for none. value_ means something only while this is not 0.
  uint32_t leaf_ = 0;
  int32_t value_ = 0;
};

// Has at most one match, the key equal to the query, so Next() just ends the iteration.
class DATrie::ExactMatchIterator : public DATrie::IteratorBase {
 public:
  using IteratorBase::IteratorBase;
  void Next() override { leaf_ = 0; }

 private:
  void Position() override { leaf_ = trie_->FindLeafNode(segments_.back().node, &value_); }
};

// Goes through the keys that start with the query. The search resumes from leaf_ alone, which is
// why Next() does nothing once that is 0.
class DATrie::PrefixMatchIterator : public DATrie::IteratorBase {
 public:
  using IteratorBase::IteratorBase;
  void Next() override {
    if (leaf_ != 0) leaf_ = trie_->PrefixFindNextValue(query_, leaf_, &value_);
  }

 private:
  void Position() override { leaf_ = trie_->PrefixFindFirstValue(query_, &value_); }
};

std::string DATrie::GetClassName() const { return kDATrieTypeName; }

// Must follow any replacement of cells_, since the raw pointer would otherwise still refer to the
// old chunk. The write pointer is cleared because nothing has been made writable in the new one.
void DATrie::RefreshPointers() {
  cells_read_ = cells_.GetConstBasePointer();
  cells_write_ = nullptr;
}

// Returns the bytes the image takes, which may be fewer than the chunk holds, or 0 on failure.
// Everything is checked in a local trie and the members are assigned only at the end, so a failed
// load leaves the earlier contents in use.
size_t DATrie::Load(const MemoryChunk& chunk) {
  const uint8_t* bytes = chunk.GetConstBasePointer();
  const uint64_t size = chunk.GetSize();
  if (size < 16 || std::memcmp(bytes, kDATrieMagic, 8) != 0) return 0;
  if (size < kImageHeadSize) return 0;
  Header header;
  std::memcpy(&header, bytes + 16, kHeaderSize);
  const uint32_t n = header.num_cells;
  // The size is computed in 64 bits: with the largest cell count, 8 * n is just under 2^32 and
  // adding the 552 head bytes would wrap. With the smallest, 256 cells, the image needs 552 + 2048
  // = 2600 bytes.
  if (n < kMinCells || n > kMaxCells || size < kImageHeadSize + uint64_t{8} * n ||
      header.alphabet_size < 1 || header.alphabet_size > 256) {
    return 0;
  }
  // The two code tables must be each other's inverse over the alphabet, in ascending byte
  // order with byte 0 first: every walk that climbs back by code relies on it.
  for (uint32_t code = 0; code < header.alphabet_size; ++code) {
    const uint8_t b = header.code_to_byte[code];
    if ((code == 0 ? b != 0 : b <= header.code_to_byte[code - 1]) ||
        header.byte_to_code[b] != code) {
      return 0;
    }
  }
  // Code 0 stands both for byte 0 and for bytes outside the alphabet, so a zero entry is accepted
  // here. Any other code must lie inside the alphabet and map back to the same byte.
  for (uint32_t b = 1; b < 256; ++b) {
    const uint8_t code = header.byte_to_code[b];
    if (code != 0 && (code >= header.alphabet_size || header.code_to_byte[code] != b)) return 0;
  }
  DATrie loaded;
  loaded.header_ = header;
  loaded.cells_ = chunk.GetSubChunk(kImageHeadSize, uint64_t{8} * n);
  loaded.RefreshPointers();
  uint64_t stored = 0;
  std::memcpy(&stored, bytes + 8, 8);
  if (loaded.cells_read_ == nullptr || loaded.ComputeChecksum() != stored) return 0;
  bool edges_in_alphabet = false;
  // A matching checksum only shows that the bytes are those that were summed, so the links are
  // still followed before any walk depends on them.
  if (!loaded.StructureIsSound(true, &edges_in_alphabet) || !loaded.FreeListIsSound()) return 0;
  header_ = loaded.header_;
  cells_ = loaded.cells_;
  RefreshPointers();
  loaded_ = true;
  edges_in_alphabet_ = edges_in_alphabet;
  return kImageHeadSize + size_t{8} * n;
}

// Subtracting the base gives back the byte: base 300 and sum 365 mean byte 65. This also holds for
// a negative base, since the sum was formed from the same unsigned 32-bit value without wrapping;
// Child() then adds again in 32 bits and wraps.
uint32_t DATrie::ChildRefusingOutside(uint32_t node, uint64_t sum) const {
  const auto byte = static_cast<uint8_t>(sum - static_cast<uint32_t>(base(node)));
  if (byte != 0 && header_.byte_to_code[byte] == 0) return 0;
  return Child(node, byte);
}

uint64_t DATrie::ComputeChecksum() const {
  Checksummer checksummer(64);
  checksummer.Extend(&header_, kHeaderSize);
  checksummer.Extend(cells_read_, int64_t{8} * num_cells());
  return checksummer.GetChecksum();
}

bool DATrie::StructureIsSound(bool log, bool* edges_in_alphabet) const {
  const uint32_t n = num_cells();
  // The root is its own parent: the walks that climb by check stop there, and a key whose
  // step lands on cell 1 meets the root as the owner of that cell.
  if (base(0) > 0 || check(0) > 0 || base(1) < 1 || check(1) != 1) return false;
  // The byte that leads from a cell's parent to it; bytes past 255 lead nowhere.
  bool in_alphabet = true;
  // An offset above 255, including one that wrapped below the base, cannot be reached by a step,
  // so it does not count as an edge outside the alphabet.
  const auto note_edge = [&](uint32_t child, uint32_t parent) {
    const uint32_t b = child - static_cast<uint32_t>(base(parent));
    in_alphabet &= b == 0 || b > 255 || header_.byte_to_code[b] != 0;
  };
  note_edge(1, 1);
  // Every used cell's chain of parents must reach the root inside the cells and without a
  // cycle; a chain may end early at a cell whose chain was already followed.
  std::vector<uint8_t> visited(n, 0);  // 1: done; 2: on the chain being followed
  std::vector<uint32_t> chain;
  visited[1] = 1;
  // Cells on a finished chain are marked 1 and later chains stop on meeting them, so a cell is
  // followed only once and the whole check stays linear in the cell count.
  for (uint32_t i = 2; i < n; ++i) {
    if (visited[i] != 0 || !InUse(i)) continue;
    chain.clear();
    uint32_t cur = i;
    while (true) {
      chain.push_back(cur);
      visited[cur] = 2;
      const int32_t parent = check(cur);
      // This also catches a parent that is a free cell or cell 0. Their checks are negative or 0,
      // so the chain either fails here or reaches cell 0, whose check of 0 then shows up as a
      // loop.
      if (parent < 0 || static_cast<uint32_t>(parent) >= n) {
        if (log) LX_LOG(ERROR) << "Cross boundary: Cur" << cur << ", check " << parent;
        return false;
      }
      if (parent > 0) note_edge(cur, static_cast<uint32_t>(parent));
      if (visited[parent] == 1) break;
      if (visited[parent] == 2) {
        if (log) LX_LOG(ERROR) << "Loop detected. Cur " << cur << ", check " << parent;
        return false;
      }
      cur = static_cast<uint32_t>(parent);
    }
    for (uint32_t c : chain) visited[c] = 1;
  }
  if (edges_in_alphabet != nullptr) *edges_in_alphabet = in_alphabet;
  return true;
}

// With cells 5 and 9 free, the links must read: check(0) = -5, base(5) = 0, check(5) = -9, base(9)
// = -5, check(9) = 0 and base(0) = -9.
bool DATrie::FreeListIsSound() const {
  // The list must mirror its links, ascend, and hold exactly the cells not in use, which
  // is what every edit relies on.
  const uint32_t n = num_cells();
  uint32_t free_cells = 0;
  for (uint32_t i = 2; i < n; ++i) free_cells += InUse(i) ? 0 : 1;
  uint32_t prev = 0;
  uint32_t visited = 0;
  int32_t link = check(0);
  while (link != 0) {
    // The link is widened before it is negated because the lowest 32-bit value has no positive
    // counterpart.
    if (link > 0 || static_cast<uint32_t>(-static_cast<int64_t>(link)) >= n) return false;
    const uint32_t cur = static_cast<uint32_t>(-static_cast<int64_t>(link));
    if (cur <= prev || cur < 2 || InUse(cur) || base(cur) != -static_cast<int32_t>(prev)) {
      return false;
    }
    if (++visited > free_cells) return false;
    prev = cur;
    link = check(cur);
  }
  return visited == free_cells && base(0) == -static_cast<int32_t>(prev);
}

bool DATrie::IsValid() const { return loaded_ && StructureIsSound(false) && FreeListIsSound(); }

// The buffer must have room for GetSerializedSizeInBytes() bytes; nothing here can check it. The
// checksum is computed from the current header and cells, so edits since the load are covered.
size_t DATrie::Write(void* out) const {
  const uint32_t n = num_cells();
  if (!loaded_ || n < kMinCells || n > kMaxCells) return 0;
  uint8_t* p = static_cast<uint8_t*>(out);
  const uint64_t checksum = ComputeChecksum();
  std::memcpy(p, kDATrieMagic, 8);
  std::memcpy(p + 8, &checksum, 8);
  std::memcpy(p + 16, &header_, kHeaderSize);
  std::memcpy(p + kImageHeadSize, cells_read_, size_t{8} * n);
  LX_LOG(INFO) << "DATrie is serialized successful.";
  return kImageHeadSize + size_t{8} * n;
}

size_t DATrie::Write(MemoryChunk* out) const {
  const size_t size = GetSerializedSizeInBytes();
  if (size == 0 || num_cells() > kMaxCells || !out->Resize(size)) return 0;
  out->SetZeroMemory();
  uint8_t* p = out->GetBasePointer();
  return p == nullptr ? 0 : Write(p);
}

// Appends the same bytes in the same order as Write(). The first append that fails stops the rest,
// and what was appended before it is not taken back.
bool DATrie::Persist(StoragePersisterInterface* out) const {
  if (!loaded_ || out == nullptr) return false;
  const uint32_t n = num_cells();
  if (n < kMinCells || n > kMaxCells) {
    LX_LOG(ERROR) << "[DATrie] " << n << " cells cannot be stored; at most " << kMaxCells;
    return false;
  }
  const uint64_t checksum = ComputeChecksum();
  return out->Append(kDATrieMagic, 8) && out->Append(&checksum, 8) &&
         out->Append(&header_, kHeaderSize) && out->Append(cells_read_, size_t{8} * n);
}

size_t DATrie::GetSerializedSizeInBytes() const {
  return loaded_ ? kImageHeadSize + size_t{8} * num_cells() : 0;
}

// A leaf is the child through byte 0, so it sits exactly at its parent's base. If node 40 has base
// 120, cell 120 with check 40 is a leaf, while cell 217 with check 40 is the child through byte
// 97.
bool DATrie::IsLeafId(uint32_t id) const {
  const uint32_t n = num_cells();
  if (id < 2 || id >= n || !InUse(id)) return false;
  const int32_t parent = check(id);
  return parent >= 1 && static_cast<uint32_t>(parent) < n &&
         static_cast<uint32_t>(base(static_cast<uint32_t>(parent))) == id;
}

// Counts the leaves by scanning the cells, so the cost grows with the cell count.
// GetNumberOfKeys() reads the count in the header instead.
size_t DATrie::Size() const {
  if (!loaded_) return 0;
  size_t leaves = 0;
  for (uint32_t i = 2; i < num_cells(); ++i) leaves += IsLeafId(i) ? 1 : 0;
  return leaves;
}

TrieInterface::Iterator* DATrie::GetKeyIterator(LookupType type) const {
  if (!loaded_) return nullptr;
  if (type == EXACT_MATCH) return new ExactMatchIterator(this);
  if (type == PREFIX_MATCH) return new PrefixMatchIterator(this);
  return nullptr;
}

uint32_t DATrie::ChildByCode(uint32_t node, uint32_t code) const {
  return Child(node, header_.code_to_byte[code]);
}

uint32_t DATrie::IncomingCode(uint32_t node) const {
  const uint32_t parent = static_cast<uint32_t>(check(node));
  return header_.byte_to_code[(node - static_cast<uint32_t>(base(parent))) & 0xFF];
}

// Starts at the leaf's parent, so the terminator does not become part of the key, and collects
// bytes from last to first before reversing them. With a root base of 1, cell 98 under the root
// gives byte 98 - 1 = 97.
bool DATrie::GetKey(uint32_t node_id, std::string* key) const {
  if (!loaded_ || !IsLeafId(node_id)) return false;
  key->clear();
  for (uint32_t node = static_cast<uint32_t>(check(node_id)); node != 1;) {
    const uint32_t parent = static_cast<uint32_t>(check(node));
    key->push_back(static_cast<char>((node - static_cast<uint32_t>(base(parent))) & 0xFF));
    node = parent;
  }
  std::reverse(key->begin(), key->end());
  return true;
}

bool DATrie::GetValue(uint32_t node_id, size_t, MemoryChunk* value) const {
  if (!loaded_ || !IsLeafId(node_id)) return false;
  WriteDATrieValue(base(node_id), value);
  return true;
}

bool DATrie::GetNodeId(std::string_view key, uint32_t* node_id) const {
  if (!loaded_ || key.empty() || !IsValidKey(key)) return false;
  const uint32_t node = FindTrieNode(key);
  int32_t value = 0;
  const uint32_t leaf = node == 0 ? 0 : FindLeafNode(node, &value);
  if (leaf == 0) return false;
  *node_id = leaf;
  return true;
}

// A zero byte inside a key would step onto a leaf, whose base is a value and not the place of its
// children. An empty key passes, so callers that need a real key test for that themselves.
bool DATrie::IsValidKey(std::string_view key) const {
  if (!loaded_) return false;
  for (char ch : key) {
    const uint8_t b = static_cast<uint8_t>(ch);
    if (b == 0 || header_.byte_to_code[b] == 0) return false;
  }
  return true;
}

// The wildcard is let through before the table is consulted, because it need not have a code in
// the alphabet.
bool DATrie::IsValidWildCardKey(std::string_view key) const {
  if (!loaded_) return false;
  for (char ch : key) {
    const uint8_t b = static_cast<uint8_t>(ch);
    if (b == header_.wildcard) continue;
    if (b == 0 || header_.byte_to_code[b] == 0) return false;
  }
  return true;
}

bool DATrie::IsValidCharacter(int c) const {
  return loaded_ && c >= 1 && c <= 255 && header_.byte_to_code[c] != 0;
}

TrieInterface::Editor* DATrie::Edit() { return loaded_ ? new DATrieEditor(this) : nullptr; }

bool DATrie::GetRootTraversableNodeId(uint32_t* node) const {
  if (!loaded_) return false;
  *node = 1;
  return true;
}

// Appends to both vectors without clearing them, one label and one child at the same index. The
// terminator is left out, so a node whose only child is its leaf gives false;
// GetNodeIdByTraversableNodeId() finds that leaf.
bool DATrie::GetChildrenByTraversableNodeId(uint32_t node, std::vector<std::string>* edge_labels,
                                            std::vector<uint32_t>* children) const {
  if (!loaded_ || node < 1 || node >= num_cells() || base(node) <= 0) return false;
  bool any = false;
  for (uint32_t code = 1; code < header_.alphabet_size; ++code) {
    const uint8_t b = header_.code_to_byte[code];
    // Codes ascend with their bytes, so once one byte lands past the cells the later ones do too.
    if (static_cast<uint64_t>(base(node)) + b >= num_cells()) break;
    const uint32_t child = Child(node, b);
    if (child == 0) continue;
    edge_labels->push_back(std::string(1, static_cast<char>(b)));
    children->push_back(child);
    any = true;
  }
  return any;
}

// Unlike GetKey(), this starts at the node itself, since the path to an inner node is wanted
// whether or not a key ends there. Given a leaf, the result ends in the terminator byte.
bool DATrie::GetKeyByTraversableNodeId(uint32_t node, std::string* key) const {
  if (!loaded_ || node < 2 || node >= num_cells() || !InUse(node)) return false;
  key->clear();
  for (uint32_t cur = node; cur != 1;) {
    const uint32_t parent = static_cast<uint32_t>(check(cur));
    key->push_back(static_cast<char>((cur - static_cast<uint32_t>(base(parent))) & 0xFF));
    cur = parent;
  }
  std::reverse(key->begin(), key->end());
  return true;
}

bool DATrie::GetIncomeEdgeByTraversableNodeId(uint32_t node, std::string* label) const {
  if (!loaded_ || node < 2 || node >= num_cells() || !InUse(node)) return false;
  const uint32_t parent = static_cast<uint32_t>(check(node));
  *label = std::string(1, static_cast<char>((node - static_cast<uint32_t>(base(parent))) & 0xFF));
  return true;
}

bool DATrie::GetNodeIdByTraversableNodeId(uint32_t node, uint32_t* leaf_id) const {
  if (!loaded_ || node < 2 || node >= num_cells()) return false;
  const uint32_t leaf = Child(node, 0);
  if (leaf == 0) return false;
  *leaf_id = leaf;
  return true;
}

// Returns the leaf of the first key below `node` that matches pattern[pos..], or 0. A literal byte
// has one way down; a wildcard tries the children in code order and backs out of those where the
// rest fails. The recursion is as deep as the pattern is long.
uint32_t DATrie::MatchPattern(std::string_view pattern, size_t pos, uint32_t node,
                              bool ascending) const {
  if (pos == pattern.size()) {
    const int32_t leaf = base(node);
    return leaf >= 0 && static_cast<uint32_t>(leaf) < num_cells() &&
                   check(static_cast<uint32_t>(leaf)) == static_cast<int32_t>(node)
               ? static_cast<uint32_t>(leaf)
               : 0;
  }
  const uint8_t b = static_cast<uint8_t>(pattern[pos]);
  if (b == header_.wildcard) {
    const uint32_t a = header_.alphabet_size;
    for (uint32_t i = 1; i < a; ++i) {
      // For an alphabet of 4 the codes run 1, 2, 3 ascending and 3, 2, 1 descending; the
      // terminator's code 0 is never tried.
      const uint32_t child = ChildByCode(node, ascending ? i : a - i);
      if (child == 0) continue;
      if (uint32_t leaf = MatchPattern(pattern, pos + 1, child, ascending); leaf != 0) {
        return leaf;
      }
    }
    return 0;
  }
  if (b == 0 || header_.byte_to_code[b] == 0) return 0;
  const uint32_t child = Child(node, b);
  return child == 0 ? 0 : MatchPattern(pattern, pos + 1, child, ascending);
}

uint32_t DATrie::FindFirstValue(std::string_view pattern, int32_t* value) const {
  // An empty pattern has to be refused: the root is its own parent, so with a root base of 1 the
  // match would report cell 1 as a leaf.
  if (!loaded_ || pattern.empty()) return 0;
  const uint32_t leaf = MatchPattern(pattern, 0, 1, true);
  if (leaf != 0) *value = base(leaf);
  return leaf;
}

uint32_t DATrie::FindLastValue(std::string_view pattern, int32_t* value) const {
  if (!loaded_ || pattern.empty()) return 0;
  const uint32_t leaf = MatchPattern(pattern, 0, 1, false);
  if (leaf != 0) *value = base(leaf);
  return leaf;
}

// Climbs from the leaf while stepping back through the pattern. At a wildcard it tries the
// siblings beyond the current byte and completes the rest with the nearest match. With '?' as
// wildcard, pattern "?b?" and keys "abc" and "cba", going up from "abc" finds nothing more under
// "ab", climbs past the literal 'b', moves the first byte on to 'c' and finds "cba". The leaf
// should be one that the same pattern matched, as literal bytes are not compared on the way up.
uint32_t DATrie::NeighbourMatch(std::string_view pattern, uint32_t leaf, int32_t* value,
                                bool ascending) const {
  if (!loaded_ || pattern.empty() || !IsLeafId(leaf)) return 0;
  uint32_t node = static_cast<uint32_t>(check(leaf));
  for (size_t pos = pattern.size(); pos-- > 0;) {
    if (node == 1) return 0;  // the leaf's key is shorter than the pattern
    const uint32_t parent = static_cast<uint32_t>(check(node));
    if (static_cast<uint8_t>(pattern[pos]) == header_.wildcard) {
      const uint32_t code = IncomingCode(node);
      if (ascending) {
        for (uint32_t c = code + 1; c < header_.alphabet_size; ++c) {
          const uint32_t child = ChildByCode(parent, c);
          if (child == 0) continue;
          if (uint32_t found = MatchPattern(pattern, pos + 1, child, true); found != 0) {
            *value = base(found);
            return found;
          }
        }
      } else {
        // The decrement happens in the test: from code 3 this tries 2 and 1 and stops before the
        // terminator.
        for (uint32_t c = code; c-- > 1;) {
          const uint32_t child = ChildByCode(parent, c);
          if (child == 0) continue;
          if (uint32_t found = MatchPattern(pattern, pos + 1, child, false); found != 0) {
            *value = base(found);
            return found;
          }
        }
      }
    }
    node = parent;
  }
  return 0;
}

uint32_t DATrie::FindNextValue(std::string_view pattern, uint32_t leaf, int32_t* value) const {
  return NeighbourMatch(pattern, leaf, value, true);
}

uint32_t DATrie::FindPrevValue(std::string_view pattern, uint32_t leaf, int32_t* value) const {
  return NeighbourMatch(pattern, leaf, value, false);
}

// An empty prefix gives the root, and so the whole trie. A base below 1 is refused before
// stepping, because such a cell has no children to reach.
uint32_t DATrie::PrefixNode(std::string_view prefix) const {
  uint32_t node = 1;
  for (char ch : prefix) {
    if (base(node) < 1) return 0;
    node = Child(node, static_cast<uint8_t>(ch));
    if (node == 0) return 0;
  }
  return node;
}

// `code` is the next code to try at `node`; on the way up it is rebuilt from the byte that led
// into the child. With keys "a" and "ab" and codes a = 1, b = 2, an ascending walk from the root
// enters "a" and returns its leaf at code 0. Resumed at "a" with code 1, it enters "ab" and
// returns that leaf. Resumed once more, it climbs back to the root, finds nothing and returns 0.
uint32_t DATrie::WalkLeaves(uint32_t top, uint32_t node, int64_t code, bool ascending) const {
  // Pre-order with a node's own key (code 0) before its children when ascending and
  // after them when descending; the root's code-0 step is the root itself, never a key.
  const int64_t a = header_.alphabet_size;
  while (true) {
    const int64_t lowest = node == 1 ? 1 : 0;
    uint32_t next = 0;
    if (base(node) >= 1) {
      for (; ascending ? code < a : code >= lowest; code += ascending ? 1 : -1) {
        // Moves an ascending walk that starts at the root with code 0 on to code 1.
        if (code < lowest) continue;
        next = ChildByCode(node, static_cast<uint32_t>(code));
        if (next != 0) break;
      }
    }
    if (next != 0) {
      if (code == 0) return next;  // a leaf
      node = next;
      code = ascending ? 0 : a - 1;
      continue;
    }
    // Tested before climbing, so the walk never reaches the siblings of the prefix's own node.
    if (node == top) return 0;
    const int64_t in = IncomingCode(node);
    node = static_cast<uint32_t>(check(node));
    code = ascending ? in + 1 : in - 1;
  }
}

uint32_t DATrie::PrefixFindFirstValue(std::string_view prefix, int32_t* value) const {
  if (!loaded_) return 0;
  const uint32_t node = PrefixNode(prefix);
  const uint32_t leaf = node == 0 ? 0 : WalkLeaves(node, node, 0, true);
  if (leaf <= 1) return 0;
  *value = base(leaf);
  return leaf;
}

// Starts at the highest code, so the longest way down through the last children comes first and
// the prefix's own key last: with "a" and "ab", prefix "a" gives "ab".
uint32_t DATrie::PrefixFindLastValue(std::string_view prefix, int32_t* value) const {
  if (!loaded_) return 0;
  const uint32_t node = PrefixNode(prefix);
  const uint32_t leaf =
      node == 0 ? 0 : WalkLeaves(node, node, int64_t{header_.alphabet_size} - 1, false);
  if (leaf <= 1) return 0;
  *value = base(leaf);
  return leaf;
}

uint32_t DATrie::PrefixNeighbour(std::string_view prefix, uint32_t leaf, int32_t* value,
                                 bool ascending) const {
  if (!loaded_ || !IsLeafId(leaf)) return 0;
  const uint32_t top = PrefixNode(prefix);
  if (top == 0) return 0;
  // Makes sure the leaf lies under the prefix, and gives 0 otherwise. The climb must also stop at
  // the root, which is its own parent and would keep the loop going forever.
  uint32_t on_path = static_cast<uint32_t>(check(leaf));
  while (on_path != top && on_path != 1) on_path = static_cast<uint32_t>(check(on_path));
  if (on_path != top) return 0;
  // The leaf is its parent's code-0 child: go on after it, or before it.
  const uint32_t found =
      WalkLeaves(top, static_cast<uint32_t>(check(leaf)), ascending ? 1 : -1, ascending);
  if (found <= 1) return 0;
  *value = base(found);
  return found;
}

uint32_t DATrie::PrefixFindNextValue(std::string_view prefix, uint32_t leaf,
                                     int32_t* value) const {
  return PrefixNeighbour(prefix, leaf, value, true);
}

uint32_t DATrie::PrefixFindPrevValue(std::string_view prefix, uint32_t leaf,
                                     int32_t* value) const {
  return PrefixNeighbour(prefix, leaf, value, false);
}

// Compares layout, not key sets: the same keys placed in different cells are unequal. The wildcard
// and the stored key count lie before the alphabet size in the header and are not compared.
bool DATrie::Equals(const DATrie& other) const {
  if (!loaded_ || !other.loaded_ || num_cells() != other.num_cells()) return false;
  const size_t from = offsetof(Header, alphabet_size);
  return std::memcmp(reinterpret_cast<const uint8_t*>(&header_) + from,
                     reinterpret_cast<const uint8_t*>(&other.header_) + from,
                     kHeaderSize - from) == 0 &&
         std::memcmp(cells_read_, other.cells_read_, size_t{8} * num_cells()) == 0;
}

}  // namespace z18a_vuvir::engine::hmm
