/*
 * Stores fixed-length values of caller-chosen size under string keys by splitting the work between
 * two models: an inner trie that finds the key and a phrase table that holds the bytes. A lookup
 * runs in the inner trie, which yields a 4-byte offset, and GetValueByInternalTrieValue turns that
 * offset into a copy of the phrase. The iterator wrappers do this translation in their GetValue
 * and pass the other calls straight through. Edits go the other way: the bytes are written to the
 * table first and the resulting offset is then stored in the inner trie. An object answers only
 * after Load or the two-model constructor has set loaded_, and the builder makes both halves
 * together.
 */
#include "i18n/input/engine/hmm/internal/storage/variable_value_length_trie.h"

#include <cstring>
#include <utility>

#include "i18n/input/engine/hmm/internal/storage/memory_chunk_utils.h"
#include "i18n/input/engine/hmm/internal/storage/storage_utils.h"
#include "i18n/input/engine/lib/buffer_utils.h"

namespace z18a_vuvir::engine::hmm {
namespace {

// Rounds a size up to the next multiple of 8, so 10 becomes 16 while 16 stays 16.
size_t VvltAlign8(size_t n) { return n + buffer_utils::PaddingOf(n, 8); }

// Decodes an inner value, which must be exactly 4 bytes long; another size is refused before a
// byte is read. The bytes are combined one at a time, so the chunk needs no alignment: 2C 01 00 00
// gives 0x012C, or 300.
bool ReadVvltOffset(const MemoryChunk& chunk, uint32_t* offset) {
  if (chunk.GetSize() != 4) return false;
  const uint8_t* bytes = chunk.GetConstBasePointer();
  *offset = uint32_t{bytes[0]} | uint32_t{bytes[1]} << 8 | uint32_t{bytes[2]} << 16 |
            uint32_t{bytes[3]} << 24;
  return true;
}

}  // namespace

// Load paths that go through TrieFactory find this class by the type name stored in the image
// header. The object starts unloaded and needs a Load call before it answers.
LX_REGISTER_FACTORY(TrieRegistry, kVariableValueLengthTrieTypeName,
                    []() -> std::unique_ptr<TrieInterface> {
                      return std::make_unique<VariableValueLengthTrie>();
                    });
// The builder is registered under the same type name as the trie it produces, so one name serves
// for both building and loading.
LX_REGISTER_FACTORY(TrieBuilderRegistry, kVariableValueLengthTrieTypeName,
                    []() -> std::unique_ptr<TrieBuilderInterface> {
                      return std::make_unique<VariableValueLengthTrieBuilder>();
                    });

// Wraps an inner key iterator and owns it, while the trie is only borrowed. Position, keys and
// node ids are those of the inner iterator; the value is the one thing that differs.
class VariableValueLengthTrie::KeyIterator : public TrieInterface::Iterator {
 public:
  KeyIterator(const VariableValueLengthTrie* trie, Iterator* inner)
      : trie_(trie), inner_(inner) {}
  bool Push(std::string_view segment) override { return inner_->Push(segment); }
  bool Pop() override { return inner_->Pop(); }
  size_t GetNumQuerySegments() const override { return inner_->GetNumQuerySegments(); }
  bool GetKey(std::string* key) const override { return inner_->GetKey(key); }
  // The inner value is an offset, so it is read into a local chunk first and `value` receives the
  // phrase. If the inner iterator has no value, the table is not consulted and `value` is left
  // alone.
  bool GetValue(MemoryChunk* value) const override {
    MemoryChunk offset;
    return inner_->GetValue(&offset) && trie_->GetValueByInternalTrieValue(offset, value);
  }
  bool GetValueIndex(size_t* index) const override { return inner_->GetValueIndex(index); }
  bool GetNodeId(uint32_t* id) const override { return inner_->GetNodeId(id); }
  bool Done() const override { return inner_->Done(); }
  void Next() override { inner_->Next(); }
  void Reset() override { inner_->Reset(); }

 private:
  const VariableValueLengthTrie* trie_;
  scoped_destroyable_ptr<Iterator> inner_;
};

// The breadth-first counterpart of KeyIterator, with the same ownership. Status ids, paths and
// weights belong to the inner search, so an id obtained here has meaning only to the wrapped
// iterator.
class VariableValueLengthTrie::BFSKeyIterator : public TrieInterface::BFSIterator {
 public:
  BFSKeyIterator(const VariableValueLengthTrie* trie, BFSIterator* inner)
      : trie_(trie), inner_(inner) {}
  bool Add(const BFSIteratorInput& input) override { return inner_->Add(input); }
  void SetSeparator(int vertex) override { inner_->SetSeparator(vertex); }
  void ResetFrom(int vertex) override { inner_->ResetFrom(vertex); }
  void PrepareEntries(int vertex) override { inner_->PrepareEntries(vertex); }
  void Next() override { inner_->Next(); }
  bool Done() const override { return inner_->Done(); }
  bool GetReversedLatticeEdgePath(uint32_t status_id,
                                  std::vector<lib::lattice::EdgeStub>* path) const override {
    return inner_->GetReversedLatticeEdgePath(status_id, path);
  }
  bool GetPathRange(uint32_t status_id, lib::lattice::Range* range) const override {
    return inner_->GetPathRange(status_id, range);
  }
  bool GetPathWeight(uint32_t status_id, float* weight) const override {
    return inner_->GetPathWeight(status_id, weight);
  }
  bool GetStatusId(uint32_t* status_id) const override { return inner_->GetStatusId(status_id); }
  bool GetNodeId(uint32_t* node_id) const override { return inner_->GetNodeId(node_id); }
  // Resolves the offset in the same two steps as KeyIterator::GetValue, so both kinds of search
  // give the same bytes for a key.
  bool GetValue(MemoryChunk* value) const override {
    MemoryChunk offset;
    return inner_->GetValue(&offset) && trie_->GetValueByInternalTrieValue(offset, value);
  }
  bool GetValueIndex(size_t* index) const override { return inner_->GetValueIndex(index); }
  bool GetKey(std::string* key) const override { return inner_->GetKey(key); }
  bool IsKeyExactMatch() const override { return inner_->IsKeyExactMatch(); }
  void SetPruner(BFSPrunerInterface* pruner) override { inner_->SetPruner(pruner); }
  uint32_t GetBitwiseProperty(uint32_t status_id) const override {
    return inner_->GetBitwiseProperty(status_id);
  }
  uint32_t GetInputEdgeCount(uint32_t status_id) const override {
    return inner_->GetInputEdgeCount(status_id);
  }

 private:
  const VariableValueLengthTrie* trie_;
  scoped_destroyable_ptr<BFSIterator> inner_;
};

// Changes both halves of the trie. It keeps an exact-match iterator next to the inner editor,
// because Update has to find the phrase offset a key already has before it can overwrite the
// bytes.
class VariableValueLengthTrie::EditorImpl : public TrieInterface::Editor {
 public:
  EditorImpl(VariableValueLengthTrie* trie, Editor* editor, Iterator* iterator)
      : trie_(trie), editor_(editor), iterator_(iterator) {}
  // The iterator and the editor both come from the same inner trie. The iterator is released
  // first, and spelling this out keeps the order independent of how the members are declared.
  ~EditorImpl() override {
    iterator_.reset();
    editor_.reset();
  }

  // Tries an in-place overwrite first and appends a phrase only when that fails, so setting a
  // present key to a value of equal length does not grow the table. On that path the inner trie is
  // not edited, so no node moves and `leaf_id` keeps its earlier content.
  bool Add(std::string_view key, const MemoryChunk& value, uint32_t* leaf_id,
           const NodeMovedCallback* on_moved) override {
    if (Update(key, value)) return true;
    size_t offset = 0;
    // The phrase must be stored before the key, since its offset is what the inner trie will hold.
    // An offset above UINT32_MAX cannot be expressed in the 4-byte inner value, so it is refused
    // before the cast could cut it short.
    if (!trie_->table_->AddPhrase(value.GetConstBasePointer(),
                                  static_cast<size_t>(value.GetSize()), &offset) ||
        offset > UINT32_MAX) {
      return false;
    }
    return editor_->Add(key, memory_chunk_utils::ToMemoryChunk(static_cast<uint32_t>(offset)),
                        leaf_id, on_moved);
  }

  // Overwrites the phrase bytes of a key that is already present and leaves its offset as it is.
  // It returns false for an absent key and for a value of another size, which Add takes as the
  // signal to append.
  bool Update(std::string_view key, const MemoryChunk& value) override {
    // The one iterator serves each Update call, so the previous query has to be cleared or the new
    // key would be pushed after it.
    iterator_->Reset();
    if (!iterator_->Push(key) || iterator_->Done()) return false;
    MemoryChunk inner;
    uint32_t offset = 0;
    if (!iterator_->GetValue(&inner) || !ReadVvltOffset(inner, &offset)) return false;
    void* data = nullptr;
    size_t size = 0;
    // The new value must have the stored phrase's exact length, because the copy below writes
    // `size` bytes into the table and reads as many from `value`. Replacing a 6-byte phrase with 5
    // bytes therefore fails.
    if (!trie_->table_->GetMutablePhrase(offset, &data, &size) || size != value.GetSize()) {
      return false;
    }
    // An empty phrase may come with a null pointer, which memcpy does not accept even for a length
    // of 0.
    if (size != 0) std::memcpy(data, value.GetConstBasePointer(), size);
    return true;
  }

  // Only the key leaves the inner trie. Its phrase stays in the table, so removals do not make the
  // table part of the image smaller.
  bool Remove(std::string_view key) override { return editor_->Remove(key); }

 private:
  VariableValueLengthTrie* trie_;
  scoped_destroyable_ptr<Editor> editor_;
  scoped_destroyable_ptr<Iterator> iterator_;
};

// loaded_ is declared before the two pointers, so it is computed from the arguments before they
// are moved from. Passing a null for either model gives an unloaded trie.
VariableValueLengthTrie::VariableValueLengthTrie(std::unique_ptr<TrieInterface> inner,
                                                 std::unique_ptr<PhraseTableInterface> table)
    : loaded_(inner != nullptr && table != nullptr),
      inner_(std::move(inner)),
      table_(std::move(table)) {}

std::string VariableValueLengthTrie::GetClassName() const {
  return kVariableValueLengthTrieTypeName;
}

// Reads the inner trie, then the phrase table, and returns the bytes consumed, or 0 on failure.
// Both are held in locals until both have loaded, so a failed call leaves the object as it was.
size_t VariableValueLengthTrie::Load(const MemoryChunk& chunk) {
  size_t peek = 0;
  std::string inner_name;
  // The type name is read ahead with its own position, `peek`, so that the check happens before
  // any inner model is created. `cursor` still starts at 0 because the loader below reads the same
  // header again.
  if (!buffer_utils::ReadTypeNameFromPtrWithLengthHeaderAligned(
          chunk.GetConstBasePointer(), static_cast<size_t>(chunk.GetSize()), 8, &peek,
          &inner_name) ||
      inner_name == kVariableValueLengthTrieTypeName) {
    return 0;
  }
  size_t cursor = 0;
  std::unique_ptr<TrieInterface> inner =
      storage_utils::CreateModelWithNameHeaderAligned<TrieInterface, TrieFactory>(chunk, 8,
                                                                                  &cursor);
  if (inner == nullptr) return 0;
  // `cursor` now stands after the inner trie, which is where Persist places the table's header.
  std::unique_ptr<PhraseTableInterface> table =
      storage_utils::CreateModelWithNameHeaderAligned<PhraseTableInterface, PhraseTableFactory>(
          chunk, 8, &cursor);
  if (table == nullptr) return 0;
  inner_ = std::move(inner);
  table_ = std::move(table);
  loaded_ = true;
  return cursor;
}

// The order of the two calls is the image format: Load expects the inner trie first. No header is
// written for this class itself; a caller that wants one uses the name-header helper on this
// object.
bool VariableValueLengthTrie::Persist(StoragePersisterInterface* out) const {
  if (out == nullptr || !loaded_) return false;
  return storage_utils::PersistModelWithNameHeader8BytesAligned(*inner_, out) &&
         storage_utils::PersistModelWithNameHeader8BytesAligned(*table_, out);
}

// Adds up what Persist writes: for each model a header of a 4-byte length plus the type name, then
// the body, each rounded up to 8. For an inner "DATrie" the header is 4 + 6 = 10 bytes, counted as
// 16.
size_t VariableValueLengthTrie::GetSerializedSizeInBytes() const {
  if (!loaded_) return 0;
  return VvltAlign8(4 + inner_->GetClassName().size()) +
         VvltAlign8(inner_->GetSerializedSizeInBytes()) +
         VvltAlign8(4 + table_->GetClassName().size()) +
         VvltAlign8(table_->GetSerializedSizeInBytes());
}

size_t VariableValueLengthTrie::Size() const { return loaded_ ? inner_->Size() : 0; }

// Returns a new iterator that the caller must release, or null when the trie is unloaded or the
// inner trie gives none for this lookup type. The wrapper takes over `inner`.
TrieInterface::Iterator* VariableValueLengthTrie::GetKeyIterator(LookupType type) const {
  if (!loaded_) return nullptr;
  Iterator* inner = inner_->GetKeyIterator(type);
  return inner == nullptr ? nullptr : new KeyIterator(this, inner);
}

TrieInterface::BFSIterator* VariableValueLengthTrie::GetBFSIterator(
    const BFSIteratorOptions& options) const {
  if (!loaded_) return nullptr;
  BFSIterator* inner = inner_->GetBFSIterator(options);
  return inner == nullptr ? nullptr : new BFSKeyIterator(this, inner);
}

bool VariableValueLengthTrie::GetKey(uint32_t node_id, std::string* key) const {
  return loaded_ && inner_->GetKey(node_id, key);
}

// `value_index` picks among the inner trie's values for the node. The builder stores one offset
// per key, so index 0 is the one to use for tries it made.
bool VariableValueLengthTrie::GetValue(uint32_t node_id, size_t value_index,
                                       MemoryChunk* value) const {
  if (!loaded_) return false;
  MemoryChunk offset;
  return inner_->GetValue(node_id, value_index, &offset) &&
         GetValueByInternalTrieValue(offset, value);
}

bool VariableValueLengthTrie::GetNodeId(std::string_view key, uint32_t* node_id) const {
  return loaded_ && inner_->GetNodeId(key, node_id);
}

bool VariableValueLengthTrie::IsValidKey(std::string_view key) const {
  return loaded_ && inner_->IsValidKey(key);
}

bool VariableValueLengthTrie::IsValidWildCardKey(std::string_view key) const {
  return loaded_ && inner_->IsValidWildCardKey(key);
}

// Both helpers sit in owning pointers until the end, so if just one of them can be created it is
// released on the early return. EditorImpl takes them over only once both exist.
TrieInterface::Editor* VariableValueLengthTrie::Edit() {
  if (!loaded_) return nullptr;
  scoped_destroyable_ptr<Editor> editor(inner_->Edit());
  scoped_destroyable_ptr<Iterator> iterator(inner_->GetKeyIterator(EXACT_MATCH));
  if (!editor || !iterator) return nullptr;
  return new EditorImpl(this, editor.release(), iterator.release());
}

// The single place where offsets become values, shared by both iterators and by GetValue. The
// phrase is copied, so the result does not point into the table.
bool VariableValueLengthTrie::GetValueByInternalTrieValue(const MemoryChunk& inner_value,
                                                          MemoryChunk* value) const {
  uint32_t offset = 0;
  if (!loaded_ || !ReadVvltOffset(inner_value, &offset)) return false;
  const void* data = nullptr;
  size_t size = 0;
  if (!table_->GetPhrase(offset, &data, &size)) return false;
  // A chunk that already has the right size is written in place, which spares a resize when a
  // caller reuses one chunk across a loop.
  if (value->GetSize() != size && !value->Resize(size)) return false;
  if (size != 0) std::memcpy(value->GetBasePointer(), data, size);
  return true;
}

// Builds in two passes: first each value goes into the table and yields an offset, then the nested
// builder gets the same keys with those offsets as values. Failure at any step returns null and
// drops what was built. On success the caller owns the result.
TrieInterface* VariableValueLengthTrieBuilder::Build(const Options& options,
                                                     std::vector<Entry>* entries) {
  // A negative size has to be stopped before the cast below, which would turn -1 into a record
  // length of 4294967295.
  if (options.value_size < 0 || entries == nullptr) return nullptr;
  auto table = std::make_unique<FixedPhraseTable>(static_cast<uint32_t>(options.value_size));
  if (!table->Initialize()) return nullptr;  // a record length of 0 takes no value
  std::vector<MemoryChunk> offsets;
  offsets.reserve(entries->size());
  for (const Entry& entry : *entries) {
    size_t offset = 0;
    // Each entry must carry exactly one value, since a key has room for one offset here. The range
    // check mirrors the one in EditorImpl::Add.
    if (entry.values.size() != 1 ||
        !table->AddPhrase(entry.values[0].GetConstBasePointer(),
                          static_cast<size_t>(entry.values[0].GetSize()), &offset) ||
        offset > UINT32_MAX) {
      return nullptr;
    }
    offsets.push_back(memory_chunk_utils::ToMemoryChunk(static_cast<uint32_t>(offset)));
  }
  if (options.nested_trie_type.empty()) return nullptr;
  std::unique_ptr<TrieBuilderInterface> builder =
      TrieBuilderFactory::CreateBuilderByTrieName(options.nested_trie_type);
  if (builder == nullptr) return nullptr;
  std::vector<Entry> inner_entries;
  inner_entries.reserve(entries->size());
  // The caller's entries are copied rather than altered, so their original values remain after the
  // build. offsets[i] belongs to entry i because the first pass added one offset per entry or gave
  // up.
  for (size_t i = 0; i < entries->size(); ++i) {
    Entry inner;
    inner.key = (*entries)[i].key;
    inner.values.push_back(offsets[i]);
    inner.weight = (*entries)[i].weight;
    inner_entries.push_back(std::move(inner));
  }
  Options inner_options;
  inner_options.alphabet = options.alphabet;
  inner_options.wildcard = options.wildcard;
  // Four bytes is the width of an offset and the only size ReadVvltOffset accepts.
  inner_options.value_size = 4;
  std::unique_ptr<TrieInterface> inner(builder->Build(inner_options, &inner_entries));
  if (inner == nullptr) return nullptr;
  // Hands the node ids of the inner trie back to the caller, since ids pass through this class
  // unchanged. Matching by index relies on the nested builder leaving `inner_entries` in the order
  // given.
  for (size_t i = 0; i < entries->size(); ++i) (*entries)[i].id = inner_entries[i].id;
  return new VariableValueLengthTrie(std::move(inner), std::move(table));
}

}  // namespace z18a_vuvir::engine::hmm
