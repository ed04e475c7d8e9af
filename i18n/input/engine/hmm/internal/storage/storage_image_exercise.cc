/*
 * Drives five storage loaders with arbitrary bytes and then uses whatever they accept. Each
 * exerciser loads from its own copy and returns at once when Load gives 0, so everything after
 * that point runs on an image that passed the load checks; all but the bit vector's also persist
 * the model and load it again. Most results are discarded, because the calls are made for their
 * memory accesses, and std::abort marks the few that must hold. ExerciseStorageImage runs the set
 * twice, on the raw bytes and on a copy whose checksum ResealStorageImage has recomputed.
 */
#include "i18n/input/engine/hmm/internal/storage/storage_image_exercise.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "i18n/input/engine/hmm/internal/storage/bit_vector.h"
#include "i18n/input/engine/hmm/internal/storage/da_trie.h"
#include "i18n/input/engine/hmm/internal/storage/darts_clone_trie.h"
#include "i18n/input/engine/hmm/internal/storage/range_table.h"
#include "i18n/input/engine/hmm/internal/storage/variable_value_length_trie.h"
#include "i18n/input/engine/hmm/lib/lattice/edge_stub.h"
#include "util/hash/checksummer.h"

namespace z18a_vuvir::engine::testing {
namespace {

MemoryChunk ExerciseChunkOf(const std::string& bytes) {
  MemoryChunk chunk;  // an exact-size heap copy, so that a read past it is seen
  // Empty input skips the resize and the copy, so the loaders are handed a default chunk.
  if (!bytes.empty() && chunk.Resize(bytes.size())) {
    std::memcpy(chunk.GetBasePointer(), bytes.data(), bytes.size());
  }
  return chunk;
}

// The loaded model written out and read back: it must load again, to the same bytes.
template <typename T>
void ExpectReloads(const T& model) {
  MemoryChunk image;
  MemoryChunkStoragePersister sink(&image);
  if (!model.Persist(&sink)) std::abort();
  T again;
  // Load returns the number of bytes it used, so a reload that stops short of the persisted size
  // aborts as well as one that fails.
  if (again.Load(image) != image.GetSize()) std::abort();
}

// The breadth-first searches over a loaded trie: a few edges of bytes taken from the image.
void ExerciseBfs(const hmm::TrieInterface& trie, const std::string& bytes, int wildcard = '?') {
  // The modulo below needs non-empty bytes; callers come here only after Load reported a non-zero
  // number of bytes used.
  for (const uint32_t lookup : {uint32_t{hmm::EXACT_MATCH}, uint32_t{hmm::PREFIX_MATCH}}) {
    hmm::BFSIteratorOptions options;
    options.lookup_type = lookup;
    options.wildcard = wildcard;
    options.allow_epsilon = true;
    hmm::scoped_destroyable_ptr<hmm::TrieInterface::BFSIterator> it(trie.GetBFSIterator(options));
    if (!it) continue;
    // Edge e leaves vertex e / 3 for one of the next two and carries a label of e % 3 bytes. For e
    // = 5 that is 1 to 3 with two bytes from offset 41; for e = 6 the label is empty, which is
    // what allow_epsilon is set for.
    for (int e = 0; e < 12; ++e) {
      const std::string label = bytes.substr((16 + 5 * e) % bytes.size(), e % 3);
      hmm::BFSIteratorInput input;
      input.from = static_cast<uint32_t>(e / 3);
      input.to = e / 3 + 1 + e % 2;
      input.label = label;
      input.can_start = input.can_continue = true;
      input.extensible = 1;
      it->Add(input);
    }
    std::string key;
    MemoryChunk value;
    // Edge 11 runs from 3 to 5, the highest vertex in use, so 0 to 5 covers all of them, including
    // vertex 0, where no edge ends.
    for (int v = 0; v <= 5; ++v) {
      int listed = 0;
      // The cap of 64 entries for each vertex bounds the run however many matches a damaged trie
      // yields.
      for (it->PrepareEntries(v); !it->Done() && listed < 64; it->Next(), ++listed) {
        it->GetKey(&key);
        it->GetValue(&value);
        uint32_t id = 0;
        std::vector<lib::lattice::EdgeStub> path;
        if (it->GetStatusId(&id)) it->GetReversedLatticeEdgePath(id, &path);
      }
    }
  }
}

// Look-ups come first and edits last, since the edits change the trie that the look-ups are meant
// to see as it was loaded.
void ExerciseTrie(const std::string& bytes) {
  hmm::DATrie trie;
  if (trie.Load(ExerciseChunkOf(bytes)) == 0) return;
  ExpectReloads(trie);
  const uint32_t n = trie.header().num_cells;
  // Keys and patterns of alphabet bytes and the wildcard, taken from the cells' bytes.
  std::vector<std::string> keys;
  for (size_t k = 0; k < 24; ++k) {
    std::string key;
    // Keys are one to four bytes long: k = 3 gives four. When k % 5 is 4 the whole key is
    // wildcards, so k = 9 gives two of them.
    for (size_t j = 0; j <= k % 4; ++j) {
      const uint32_t a = trie.header().alphabet_size;
      // 552 is the size of a trie image with no cells (16 + 536, as in ResealStorageImage), so the
      // bytes picked start where the cells do. The modulo by the alphabet size turns each into an
      // index for code_to_byte.
      const uint8_t code = static_cast<uint8_t>(bytes[(552 + 7 * k + j) % bytes.size()]) % a;
      key.push_back(static_cast<char>(k % 5 == 4 ? trie.header().wildcard
                                                 : trie.header().code_to_byte[code]));
    }
    keys.push_back(key);
  }
  int32_t value = 0;
  std::string text;
  MemoryChunk chunk;
  for (const std::string& key : keys) {
    uint32_t id = 0;
    if (trie.GetNodeId(key, &id)) trie.GetKey(id, &text);
    uint32_t leaf = trie.FindFirstValue(key, &value);
    // A leaf of 0 ends a walk, and the limit of 64 steps ends it even if the links of a damaged
    // trie lead in a circle. The same limit guards the backward and prefix walks below.
    for (int step = 0; leaf != 0 && step < 64; ++step) leaf = trie.FindNextValue(key, leaf, &value);
    leaf = trie.FindLastValue(key, &value);
    for (int step = 0; leaf != 0 && step < 64; ++step) leaf = trie.FindPrevValue(key, leaf, &value);
    leaf = trie.PrefixFindFirstValue(key.substr(0, 1), &value);
    for (int step = 0; leaf != 0 && step < 64; ++step) {
      leaf = trie.PrefixFindNextValue(key.substr(0, 1), leaf, &value);
    }
    // The empty prefix matches all keys, so this walk goes backwards from the end of the whole
    // trie.
    leaf = trie.PrefixFindLastValue("", &value);
    for (int step = 0; leaf != 0 && step < 64; ++step) {
      leaf = trie.PrefixFindPrevValue("", leaf, &value);
    }
  }
  // Ids are tried in sequence whether or not they name a node, so the calls must also cope with
  // cells that are unused or inconsistent.
  for (uint32_t id = 0; id < n && id < 4096; ++id) {
    trie.GetKey(id, &text);
    trie.GetValue(id, 0, &chunk);
    trie.GetKeyByTraversableNodeId(id, &text);
    trie.GetIncomeEdgeByTraversableNodeId(id, &text);
    uint32_t leaf = 0;
    trie.GetNodeIdByTraversableNodeId(id, &leaf);
    std::vector<std::string> labels;
    std::vector<uint32_t> children;
    trie.GetChildrenByTraversableNodeId(id, &labels, &children);
  }
  trie.Size();
  ExerciseBfs(trie, bytes);
  // Edits: they must stay inside the cells whatever shape the loaded trie has.
  for (size_t k = 0; k < keys.size(); ++k) {
    uint32_t leaf = 0;
    // k % 3 == 2 implies k >= 2, so k - 1 cannot wrap. It removes the key added one step earlier:
    // k = 2 takes out keys[1] and leaves keys[0].
    if (k % 3 == 2) {
      trie.RemoveKey(keys[k - 1]);
    } else {
      trie.AddKeyValue(keys[k], static_cast<int32_t>(k), &leaf, nullptr);
    }
  }
}

void ExerciseVariableValueLengthTrie(const std::string& bytes) {
  hmm::VariableValueLengthTrie trie;
  if (trie.Load(ExerciseChunkOf(bytes)) == 0) return;
  ExpectReloads(trie);
  ExerciseBfs(trie, bytes);
  hmm::scoped_destroyable_ptr<hmm::TrieInterface::Iterator> it(
      trie.GetKeyIterator(hmm::PREFIX_MATCH));
  std::vector<std::string> keys;
  MemoryChunk value;
  // Pushing the empty string as a prefix lists keys from the whole trie. They are collected before
  // any edit, and value keeps the last one read for use in the edits.
  if (it && it->Push("")) {
    for (int step = 0; !it->Done() && step < 64; it->Next(), ++step) {
      std::string key;
      if (it->GetKey(&key)) keys.push_back(key);
      it->GetValue(&value);
    }
  }
  // The iterator is released before the editor is taken, so that it does not stand on a trie that
  // is changing.
  it.reset();
  hmm::scoped_destroyable_ptr<hmm::TrieInterface::Editor> editor(trie.Edit());
  if (!editor) return;
  // Each key gets one kind of edit by its position: the first is updated, the second is added
  // doubled ("ab" as "abab"), the third is removed, and so on.
  for (size_t k = 0; k < keys.size(); ++k) {
    if (k % 3 == 0) editor->Update(keys[k], value);
    if (k % 3 == 1) editor->Add(keys[k] + keys[k], value, nullptr, nullptr);
    if (k % 3 == 2) editor->Remove(keys[k]);
  }
}

void ExerciseDartsCloneTrie(const std::string& bytes) {
  hmm::DartsCloneTrie trie;
  if (trie.Load(ExerciseChunkOf(bytes)) == 0) return;
  ExpectReloads(trie);
  ExerciseBfs(trie, bytes);
  ExerciseBfs(trie, bytes, -1);
  // The keys of up to three bytes, found by the wildcard iterator standing for every byte.
  hmm::IteratorOptions options;
  options.lookup_type = hmm::WILDCARD_MATCH;
  options.wildcard_segment = "?";
  // Byte 0 is left out of the single-byte replacements; the entry added after them gives the
  // wildcard up to two bytes at once.
  for (int c = 1; c < 256; ++c) options.wildcard_replacements.emplace_back(1, static_cast<char>(c));
  options.wildcard_replacements.push_back(bytes.substr(24 % bytes.size(), 2));
  hmm::scoped_destroyable_ptr<hmm::TrieInterface::Iterator> wild(
      trie.GetKeyIteratorWithOptions(options));
  std::vector<std::string> keys;
  MemoryChunk value;
  // Each further Push lengthens the pattern by one wildcard once the shorter one has been listed.
  // The limit of 64 keys is shared by all depths.
  for (int depth = 0; depth < 3 && wild->Push("?"); ++depth) {
    for (; !wild->Done() && keys.size() < 64; wild->Next()) {
      std::string key;
      if (wild->GetKey(&key)) keys.push_back(key);
      wild->GetValue(&value);
    }
  }
  wild->Pop();
  wild->Reset();
  hmm::scoped_destroyable_ptr<hmm::TrieInterface::Iterator> exact(
      trie.GetKeyIterator(hmm::EXACT_MATCH));
  for (const std::string& key : keys) {
    // A damaged hash may give a key of the array an id past the records, never a read
    // outside them.
    uint32_t id = 0;
    // A key that the iterator listed must also be found by direct look-up, so a disagreement
    // between the two aborts.
    if (!trie.ContainsKey(key) || !trie.GetNodeId(key, &id)) std::abort();
    trie.GetValue(id, 0, &value);
    exact->Reset();
    // The key is pushed in two pieces to test matching across a segment boundary; for a one-byte
    // key the second piece is empty.
    exact->Push(key.substr(0, 1));
    exact->Push(key.substr(1));
    exact->GetValue(&value);
    exact->Pop();
  }
  // The bound is inclusive, so the id equal to Size() is asked for too.
  for (uint32_t id = 0; id <= trie.Size() && id < 4096; ++id) trie.GetValue(id, 0, &value);
}

void ExerciseRangeTable(const std::string& bytes) {
  RangeTable table;
  if (table.Load(ExerciseChunkOf(bytes)) == 0) return;
  ExpectReloads(table);
  std::vector<RangeTable::Range> free_ranges;
  table.GetFreeRanges(&free_ranges);
  RangeTable::Range range;
  // A loaded table may refuse the first insertion, but once it has accepted one, the sixteen that
  // follow must succeed.
  if (!table.Insert(1, &range)) return;
  for (int i = 0; i < 16; ++i) {
    // The range holds i + 1 values at this point, so the position is i % (i + 2) = i, just before
    // the last value.
    if (!table.Insert(static_cast<uint32_t>(i), i % (range.length + 1), &range)) std::abort();
    if (!table.IsValid()) std::abort();
  }
  std::vector<int> values;
  // One value from the first insertion and sixteen from the loop make 17.
  if (!table.GetValuesInRange(range, &values) || values.size() != 17) std::abort();
  // Removing from the middle empties the range: position 8 of 17, then 8 of 16, down to 0 of 1.
  while (range.length > 0) {
    if (!table.Remove(range.length / 2, &range) || !table.IsValid()) std::abort();
  }
}

void ExerciseBitVector(const std::string& bytes) {
  BitVector bits;
  if (bits.Load(ExerciseChunkOf(bytes)) == 0) return;
  const size_t size = bits.size();
  // The stride grows with i (0 to 8 one by one, then 10, 12, 14, 16, 19), so the start is covered
  // densely and long vectors stay cheap. Rank may be asked at i == size, but reading a bit needs i
  // < size.
  for (size_t i = 0; i <= size && i < 4096; i += 1 + i / 8) {
    bits.rank1(i);
    if (i < size) (void)bits[i];
    if (i < bits.num_1s()) bits.select1(i);
    if (i < bits.num_0s()) bits.select0(i);
  }
}

}  // namespace

void ResealStorageImage(std::string* image) {
  // A double-array trie behind its 16-byte type-name header, as a variable-value-length
  // trie holds it.
  static const std::string kNamedDATrie("\x06\0\0\0DATrie", 10);
  // The 10 bytes compared are the length 6 and the name; the padding up to byte 16 is not checked.
  if (image->size() > 16 && image->compare(0, kNamedDATrie.size(), kNamedDATrie) == 0) {
    std::string inner = image->substr(16);
    ResealStorageImage(&inner);
    // Resealing rewrites bytes in place and keeps the length, so the inner image fits back
    // exactly.
    image->replace(16, inner.size(), inner);
    return;
  }
  if (image->size() < 24) return;
  uint64_t covered = 0;
  // Comparing 8 bytes takes in the literal's terminating zero.
  if (std::memcmp(image->data(), "DA-TRIE", 8) == 0 && image->size() >= 552) {
    uint32_t n = 0;
    std::memcpy(&n, image->data() + 28, 4);
    // The 64-bit product cannot wrap, so a huge n fails the size check below. For n = 6 the sum
    // covers 584 bytes and ends at byte 600.
    covered = 536 + uint64_t{8} * n;
  } else if (std::memcmp(image->data(), "P-TABLE", 8) == 0) {
    uint32_t n = 0;
    std::memcpy(&n, image->data() + 20, 4);
    covered = 8 + uint64_t{4} * n;
  } else {
    return;
  }
  if (16 + covered > image->size()) return;
  Checksummer checksummer(64);
  checksummer.Extend(image->data() + 16, static_cast<int64_t>(covered));
  const uint64_t sum = checksummer.GetChecksum();
  // The sum is stored in bytes 8 to 15, ahead of the covered bytes, so storing it does not change
  // what was summed.
  std::memcpy(image->data() + 8, &sum, 8);
}

void ExerciseStorageImage(const uint8_t* data, size_t size) {
  const std::string raw(reinterpret_cast<const char*>(data), size);
  std::string sealed = raw;
  ResealStorageImage(&sealed);
  // The cast gives both list elements the same pointer type, without which the list's type could
  // not be deduced.
  for (const std::string* bytes : {&raw, static_cast<const std::string*>(&sealed)}) {
    ExerciseTrie(*bytes);
    ExerciseRangeTable(*bytes);
    ExerciseBitVector(*bytes);
    ExerciseVariableValueLengthTrie(*bytes);
    ExerciseDartsCloneTrie(*bytes);
  }
}

}  // namespace z18a_vuvir::engine::testing
