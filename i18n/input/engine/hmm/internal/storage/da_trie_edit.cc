// The write side of DATrie: initialisation over an alphabet, insertion with sibling
// relocation, growth, removal, the editor and the builder.
#include <algorithm>
#include <memory>

#include "base/logging.h"
#include "i18n/input/engine/hmm/internal/storage/da_trie.h"

namespace z18a_vuvir::engine::hmm {
namespace {

// The key's 32-bit value: the chunk's first 4 bytes, little-endian; false when shorter.
bool ReadDATrieEntryValue(const MemoryChunk& chunk, int32_t* value) {
  // Bytes after the fourth are ignored. Copying with memcpy also works when the chunk's address is
  // not aligned for an int32_t.
  if (chunk.GetSize() < 4) return false;
  std::memcpy(value, chunk.GetConstBasePointer(), 4);
  return true;
}

// Cells of growth and of spare capacity hold 0xFF bytes.
constexpr uint8_t kSpareCellByte = 0xFF;
// Growth past this would make free-list links overflow their 32-bit signed form.
constexpr uint64_t kMaxGrowableCells = 0x7FFFFF00u;

}  // namespace

LX_REGISTER_FACTORY(TrieBuilderRegistry, kDATrieTypeName,
                    []() -> std::unique_ptr<TrieBuilderInterface> {
                      return std::make_unique<DATrieBuilder>();
                    });

// Has to succeed before any cell is set. Both pointers are moved to the returned block, because
// after a copy the old read pointer would still show the former image and miss the writes.
bool DATrie::MakeWritable() {
  if (cells_write_ != nullptr) return true;
  uint8_t* p = cells_.GetBasePointer();  // copies a shared or mapped image first
  if (p == nullptr) return false;
  cells_read_ = p;
  cells_write_ = p;
  return true;
}

// Cell 0 heads a ring of free cells in which base holds the negated previous cell and check the
// negated next one. Its own links name 2 as the first free cell and 255 as the last. A cell in use
// has its parent in check instead, a positive number, and the root is its own parent.
void DATrie::InitializeCells() {
  set_base(0, -255);
  set_check(0, -2);
  set_base(1, 1);
  set_check(1, 1);
  for (uint32_t k = 2; k < kMinCells; ++k) {
    // Cell 2 links back to 0 because cell 1, the root, is not on the list. Cell 3, for example,
    // gets base -2 and check -4.
    set_base(k, k == 2 ? 0 : -static_cast<int32_t>(k - 1));
    set_check(k, k == kMinCells - 1 ? 0 : -static_cast<int32_t>(k + 1));
  }
}

bool DATrie::Initialize(std::string_view alphabet, char wildcard) {
  MemoryChunk cells;
  if (!cells.Resize(uint64_t{8} * kMinCells)) return false;
  Header header;
  header.wildcard = static_cast<uint8_t>(wildcard);
  header.num_cells = kMinCells;
  bool marked[256] = {};
  for (char ch : alphabet) marked[static_cast<uint8_t>(ch)] = true;
  // The wildcard is dropped even when the alphabet lists it. Byte 0 is marked afterwards because
  // each key ends with it.
  marked[static_cast<uint8_t>(wildcard)] = false;
  marked[0] = true;
  uint32_t codes = 0;
  // Codes are handed out in rising byte order, which GetBranches depends on. The alphabet "abc"
  // gives codes 0 to 3 to byte 0, a, b and c.
  for (uint32_t b = 0; b < 256; ++b) {
    if (!marked[b]) continue;
    header.code_to_byte[codes] = static_cast<uint8_t>(b);
    header.byte_to_code[b] = static_cast<uint8_t>(codes);
    ++codes;
  }
  header.alphabet_size = codes;
  header_ = header;
  cells_ = cells;
  RefreshPointers();
  if (!MakeWritable()) return false;
  InitializeCells();
  loaded_ = true;
  edges_in_alphabet_ = true;
  return true;
}

void DATrie::Clear() {
  if (!loaded_ || !MakeWritable()) return;
  header_.key_count = 0;
  header_.num_cells = kMinCells;
  // The whole allocation is refilled, not just the cells in use, and stays in place for later
  // growth. The alphabet and the wildcard survive in the header.
  std::memset(cells_write_, kSpareCellByte, static_cast<size_t>(cells_.GetSize()));
  InitializeCells();
  edges_in_alphabet_ = true;
}

// Appends 256 free cells to the array and to the end of the free list. Existing cells keep their
// numbers, so node ids stay valid, but pointers into the array may not.
bool DATrie::ExpandArrays() {
  const uint64_t n = num_cells();
  if (n + 256 > kMaxGrowableCells) return false;
  const uint64_t capacity = GetCapacity();
  if (n + 256 >= capacity) {
    // Grows by a quarter, or by 512 cells if that is more: 256 cells become 768, and 4096 become
    // 5120.
    const uint64_t grown = std::max<uint64_t>(capacity * 5 / 4, capacity + 512);
    if (!cells_.Resize(8 * grown)) return false;
    // Resizing may move the block, so both pointers are fetched again before anything is written.
    cells_read_ = cells_write_ = cells_.GetBasePointer();
    std::memset(cells_write_ + 8 * capacity, kSpareCellByte,
                static_cast<size_t>(8 * (grown - capacity)));
  }
  const uint32_t first = static_cast<uint32_t>(n);
  const uint32_t last = GetPrevFreeNode(0);  // 0 when the list is empty
  for (uint32_t k = 0; k < 256; ++k) {
    const uint32_t cell = first + k;
    set_base(cell, -static_cast<int32_t>(k == 0 ? last : cell - 1));
    set_check(cell, k == 255 ? 0 : -static_cast<int32_t>(cell + 1));
  }
  // With 256 cells and 200 as the last free one, cell 200 now points on to 256 and cell 0 back to
  // 511. If the list was empty, last is 0 and the same two lines link the head itself.
  set_check(last, -static_cast<int32_t>(first));
  set_base(0, -static_cast<int32_t>(first + 255));
  header_.num_cells = first + 256;
  return true;
}

// The cell must be on the list. Cell 0 serves as the neighbour at both ends, so no end needs
// special handling. The cell's own check still reads as free afterwards, so callers set it to the
// parent at once.
void DATrie::RemoveFreeNode(uint32_t cell) {
  const uint32_t prev = GetPrevFreeNode(cell);
  const uint32_t next = GetNextFreeNode(cell);
  set_check(prev, -static_cast<int32_t>(next));
  set_base(next, -static_cast<int32_t>(prev));
}

// Keeps the list in rising order, which the searches for a predecessor and for a new base build
// on.
void DATrie::AddFreeNode(uint32_t cell) {
  // The free cell before this one: every cell below N that is not in use is on the list,
  // so the nearest one below is its predecessor. Look a little way down, then walk.
  uint32_t prev = 0;
  bool found = false;
  for (uint32_t i = cell - 1, steps = 0; i >= 2 && steps < 256; --i, ++steps) {
    if (!InUse(i)) {
      prev = i;
      found = true;
      break;
    }
  }
  if (!found) {
    prev = 0;
    // Starts from the head when no free cell was found close below. With 5 and 900 free, releasing
    // 600 stops at 5 because the next one lies beyond 600.
    while (GetNextFreeNode(prev) != 0 && GetNextFreeNode(prev) < cell) {
      prev = GetNextFreeNode(prev);
    }
  }
  const uint32_t next = GetNextFreeNode(prev);
  set_base(cell, -static_cast<int32_t>(prev));
  set_check(cell, -static_cast<int32_t>(next));
  set_check(prev, -static_cast<int32_t>(cell));
  set_base(next, -static_cast<int32_t>(cell));
}

void DATrie::GetBranches(uint32_t node, std::vector<uint8_t>* bytes) const {
  bytes->clear();
  if (base(node) < 1) return;
  const uint64_t node_base = static_cast<uint32_t>(base(node));
  for (uint32_t code = 0; code < header_.alphabet_size; ++code) {
    const uint8_t b = header_.code_to_byte[code];
    // Bytes rise with the codes, so once one falls outside the array the remaining ones do too.
    if (node_base + b >= num_cells()) break;
    if (node == 1 && b == 0) continue;  // the root's own cell
    if (check(static_cast<uint32_t>(node_base + b)) == static_cast<int32_t>(node)) {
      bytes->push_back(b);
    }
  }
}

size_t DATrie::GetNumberOfBranches(uint32_t node) const {
  std::vector<uint8_t> bytes;
  GetBranches(node, &bytes);
  return bytes.size();
}

// Looks for a base at which fit and all of bytes land on free cells. It walks the free list,
// treats each cell f as the place for fit and tests the others relative to f - fit. For fit 97 and
// f = 300 the candidate is 203, and byte 98 then needs cell 301.
bool DATrie::FindNewBase(const std::vector<uint8_t>& bytes, uint8_t fit, uint32_t* new_base) {
  // Leaves room for all 256 byte values above the candidate, so the probes below cannot read past
  // the last cell.
  auto too_close_to_end = [&](uint32_t f) {
    return uint64_t{f} - fit + 256 >= uint64_t{num_cells()} - 1;
  };
  uint32_t prev = 0;
  uint32_t f = GetNextFreeNode(0);
  while (true) {
    if (f == 0) {
      if (!ExpandArrays()) return false;
      // New cells were linked behind prev, so its successor is now the first of them.
      f = GetNextFreeNode(prev);
      continue;
    }
    // Cells up to fit are skipped because they would give a base below 1, which marks a node
    // without children.
    if (f > fit) break;
    prev = f;
    f = GetNextFreeNode(f);
  }
  while (too_close_to_end(f)) {
    if (!ExpandArrays()) return false;
  }
  while (true) {
    const uint32_t candidate = f - fit;
    bool fits = true;
    for (uint8_t b : bytes) {
      // Cells in use have a positive check. The last free cell has 0 and is also passed over here,
      // which only costs another candidate.
      if (check(candidate + b) >= 0) {
        fits = false;
        break;
      }
    }
    if (fits) {
      *new_base = candidate;
      return true;
    }
    uint32_t next = GetNextFreeNode(f);
    if (next == 0) {
      if (!ExpandArrays()) return false;
      next = GetNextFreeNode(f);
    }
    while (too_close_to_end(next)) {
      if (!ExpandArrays()) return false;
    }
    f = next;
  }
}

// Moves the children of node to new_base, whose cells must be free for all of bytes. Returns the
// number of tracked after the move, which differs when tracked is itself one of those children.
uint32_t DATrie::MoveBase(uint32_t tracked, uint32_t node, uint32_t new_base,
                          const std::vector<uint8_t>& bytes, const NodeMovedCallback* on_moved) {
  const uint32_t old_base = static_cast<uint32_t>(base(node));
  std::vector<int32_t> saved(bytes.size());
  for (size_t k = 0; k < bytes.size(); ++k) {
    const uint8_t b = bytes[k];
    const uint32_t moved_to = new_base + b;
    const uint32_t moved_from = old_base + b;
    RemoveFreeNode(moved_to);
    set_check(moved_to, static_cast<int32_t>(node));
    // The base is saved before AddFreeNode overwrites it with a list link.
    saved[k] = base(moved_from);
    // The child under byte 0 is a leaf whose base is the stored value, so it must not be followed
    // as a pointer to children.
    if (b > 0 && saved[k] >= 1) {
      const uint64_t child_base = static_cast<uint32_t>(saved[k]);
      for (uint32_t code = 0; code < header_.alphabet_size; ++code) {
        const uint64_t grandchild = child_base + header_.code_to_byte[code];
        if (grandchild >= num_cells()) break;
        if (check(static_cast<uint32_t>(grandchild)) == static_cast<int32_t>(moved_from)) {
          // Grandchildren name their parent by cell number, so without this update they would be
          // lost to lookups after the move.
          set_check(static_cast<uint32_t>(grandchild), static_cast<int32_t>(moved_to));
        }
      }
    }
    if (moved_from == tracked) tracked = moved_to;
    if (moved_from != 1) AddFreeNode(moved_from);
  }
  set_base(node, static_cast<int32_t>(new_base));
  for (size_t k = 0; k < bytes.size(); ++k) set_base(new_base + bytes[k], saved[k]);
  // The bytes are in rising order, so a leading 0 means that the node's leaf has moved. A leaf
  // lies at base + 0, which makes the two bases its old and new ids.
  if (!bytes.empty() && bytes.front() == 0 && on_moved != nullptr && *on_moved) {
    (*on_moved)(old_base, new_base);
  }
  return tracked;
}

// Gives node a child for byte c and returns the node's number, which may have changed, or 0 on
// failure. The caller must already have grown the array to cover the target cell.
uint32_t DATrie::AddBranchAtNode(uint32_t node, uint8_t c, const NodeMovedCallback* on_moved) {
  uint32_t t = static_cast<uint32_t>(base(node)) + c;
  const int32_t owner = check(t);
  if (t >= 2 && owner < 1) {
    RemoveFreeNode(t);
    set_check(t, static_cast<int32_t>(node));
    return node;
  }
  std::vector<uint8_t> mine;
  GetBranches(node, &mine);
  uint32_t new_base = 0;
  if (t < 2) {
    // Cell 0 and the root's cell are no one's child. A node whose base is 1 (as one chosen
    // for its first child may be) aims its end-of-key byte at the root: its children move.
    if (!FindNewBase(mine, c, &new_base)) return 0;
    MoveBase(node, node, new_base, mine, on_moved);
    return ClaimChild(node, c);
  }
  const uint32_t other = static_cast<uint32_t>(owner);
  std::vector<uint8_t> theirs;
  GetBranches(other, &theirs);
  // The cell must be one of the other node's listed children, or moving them would not
  // free it; a trie this code wrote always has it so.
  const uint64_t their_byte = uint64_t{t} - static_cast<uint32_t>(base(other));
  if (base(other) < 1 || their_byte > 255 ||
      std::find(theirs.begin(), theirs.end(), static_cast<uint8_t>(their_byte)) == theirs.end()) {
    return 0;
  }
  // The node with fewer children to move gives way, and the root's base stays put. With 2 children
  // here and 4 there, 3 < 4 moves this node. With 3 here, the other one moves.
  if (other == 1 || (node != 1 && mine.size() + 1 < theirs.size())) {
    if (!FindNewBase(mine, c, &new_base)) return 0;
    MoveBase(node, node, new_base, mine, on_moved);
  } else {
    // The last byte guides the search and the others are tested against it, so all children of the
    // other node fit at the new base.
    std::vector<uint8_t> rest(theirs.begin(), theirs.end() - 1);
    if (!FindNewBase(rest, theirs.back(), &new_base)) return 0;
    // The node may be a child of the one being moved, so its number is taken from the result.
    node = MoveBase(node, other, new_base, theirs, on_moved);
  }
  return ClaimChild(node, c);
}

// Reads the base anew, since a move may have changed it, and checks that the cell is really free
// before taking it. The result is the parent, not the new child.
uint32_t DATrie::ClaimChild(uint32_t node, uint8_t c) {
  const uint32_t t = static_cast<uint32_t>(base(node)) + c;
  if (t < 2 || t >= num_cells() || InUse(t)) return 0;
  RemoveFreeNode(t);
  set_check(t, static_cast<int32_t>(node));
  return node;
}

bool DATrie::AddKeyValue(std::string_view key, int32_t value, uint32_t* leaf,
                         const NodeMovedCallback* on_moved) {
  // MakeWritable comes last so that a refused key does not cause a shared image to be copied.
  if (!loaded_ || key.empty() || !IsValidKey(key) || !MakeWritable()) return false;
  uint32_t cur = 1;
  bool created = false;
  // One step more than the key has bytes: the last one follows byte 0 to the leaf.
  for (size_t i = 0; i <= key.size(); ++i) {
    const uint8_t c = i < key.size() ? static_cast<uint8_t>(key[i]) : 0;
    // Every node this walk steps from is the root or an inner node, whose base this code
    // always sets to 1 or more; a smaller one would aim at cell 0 or a free-list link.
    if (base(cur) < 1) return false;
    const uint64_t target = uint64_t{static_cast<uint32_t>(base(cur))} + c;
    // Bases that this code writes keep every child below N; one far beyond it comes
    // from no image this code wrote and is refused rather than grown into.
    if (target >= uint64_t{num_cells()} + 512) return false;
    while (target >= num_cells()) {
      if (!ExpandArrays()) return false;
    }
    uint32_t t = static_cast<uint32_t>(target);
    if (check(t) != static_cast<int32_t>(cur)) {
      cur = AddBranchAtNode(cur, c, on_moved);
      if (cur == 0) return false;
      // Computed again because making room may have changed both the node's number and its base.
      t = static_cast<uint32_t>(base(cur)) + c;
      if (i < key.size()) {
        const uint8_t next = i + 1 < key.size() ? static_cast<uint8_t>(key[i + 1]) : 0;
        uint32_t new_base = 0;
        // A new inner node needs a base before the next step, and this one is chosen so that the
        // next byte finds a free cell. For "ab" the node after a is fitted to b, and the one after
        // b to byte 0.
        if (!FindNewBase({}, next, &new_base)) return false;
        set_base(t, static_cast<int32_t>(new_base));
      }
      created = true;
    }
    cur = t;
  }
  if (leaf != nullptr) *leaf = cur;
  // Adding a key that is already present creates no cell, so it only replaces the value and leaves
  // the count alone.
  if (created) ++header_.key_count;
  set_base(cur, value);
  return true;
}

bool DATrie::RemoveKey(std::string_view key) {
  if (!loaded_ || key.empty() || !IsValidKey(key)) return false;
  std::vector<uint32_t> path;
  uint32_t node = 1;
  for (size_t i = 0; i <= key.size(); ++i) {
    const uint8_t c = i < key.size() ? static_cast<uint8_t>(key[i]) : 0;
    if (i < key.size() && base(node) < 1) return false;
    node = Child(node, c);
    if (node == 0) return false;
    path.push_back(node);
  }
  // Delayed until the key is known to exist, so a failed removal copies nothing.
  if (!MakeWritable()) return false;
  AddFreeNode(path.back());
  if (header_.key_count > 0) --header_.key_count;
  path.pop_back();
  // Climbs from the end of the key and frees nodes left without children. After removing "ab" from
  // "a" and "ab", the node for b goes, but the one for a still has its own leaf and stops the
  // loop. The root is not in path, so it stays.
  for (size_t k = path.size(); k-- > 0;) {
    if (GetNumberOfBranches(path[k]) != 0) break;
    AddFreeNode(path[k]);
  }
  return true;
}

// Overwrites the value in place, so no cell moves and the leaf keeps its id. Returns 0 when the
// node ends no key.
uint32_t DATrie::UpdateLeafNode(uint32_t node, int32_t value) {
  int32_t old = 0;
  const uint32_t leaf = FindLeafNode(node, &old);
  if (leaf == 0 || !MakeWritable()) return 0;
  set_base(leaf, value);
  return leaf;
}

bool DATrie::DATrieEditor::Add(std::string_view key, const MemoryChunk& value,
                               uint32_t* leaf_id, const NodeMovedCallback* on_moved) {
  int32_t v = 0;
  return ReadDATrieEntryValue(value, &v) && trie_->AddKeyValue(key, v, leaf_id, on_moved);
}

// Changes existing keys only: an unknown key returns false and is not inserted.
bool DATrie::DATrieEditor::Update(std::string_view key, const MemoryChunk& value) {
  int32_t v = 0;
  if (key.empty() || !ReadDATrieEntryValue(value, &v)) return false;
  const uint32_t node = trie_->FindTrieNode(key);
  return node != 0 && trie_->UpdateLeafNode(node, v) != 0;
}

bool DATrie::DATrieEditor::Remove(std::string_view key) { return trie_->RemoveKey(key); }

TrieInterface* DATrieBuilder::Build(const Options& options, std::vector<Entry>* entries) {
  if (entries == nullptr) return nullptr;
  if (options.key_order != 0) {
    LX_LOG(ERROR) << "Da trie only supports output keys in alphabet order.";
    return nullptr;
  }
  auto trie = std::make_unique<DATrie>();
  const std::string alphabet(options.alphabet.begin(), options.alphabet.end());
  if (!trie->Initialize(alphabet, static_cast<char>(options.wildcard))) {
    LX_LOG(ERROR) << "Failed to initialize the da trie by: " << alphabet << ", "
                  << static_cast<uint32_t>(static_cast<uint8_t>(options.wildcard));
    return nullptr;
  }
  for (const Entry& entry : *entries) {
    if (entry.values.size() != 1) {
      LX_LOG(ERROR) << "Each key should contains only 1 value.";
      return nullptr;
    }
    int32_t value = 0;
    uint32_t leaf = 0;
    if (!ReadDATrieEntryValue(entry.values[0], &value) ||
        !trie->AddKeyValue(entry.key, value, &leaf, nullptr)) {
      // A failed insertion is logged and the build goes on. The second loop then finds the key
      // missing and sets its id to 0.
      LX_LOG(ERROR) << "Failed to insert key: " << entry.key;
    }
  }
  // Ids are read in a second pass because inserting a later key can move the leaves of earlier
  // ones.
  for (Entry& entry : *entries) {
    int32_t wanted = 0;
    ReadDATrieEntryValue(entry.values[0], &wanted);
    uint32_t id = 0;
    int32_t stored = 0;
    if (!trie->GetNodeId(entry.key, &id)) {
      entry.id = 0;
      LX_LOG(ERROR) << "Failed to insert entry: " << entry.key << ", " << wanted;
      continue;
    }
    entry.id = id;
    trie->GetValue(entry.key, &stored);
    // A repeated key keeps its last value. For "a" with 1 and then 2 the trie holds 2, so the
    // first entry is the one logged as a duplicate.
    if (stored != wanted) {
      LX_LOG(ERROR) << "Duplicated entry: " << entry.key << ", " << wanted;
    }
  }
  // Ownership passes to the caller.
  return trie.release();
}

}  // namespace z18a_vuvir::engine::hmm
