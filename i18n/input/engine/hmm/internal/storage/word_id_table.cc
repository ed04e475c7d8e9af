/*
 * Maps words to numeric ids and back, with a small block of special ids beside an optional trie of
 * ordinary words. GetWordId tries word-class names first, then the trie, and falls back to the
 * unknown-word id; GetWordString is the reverse. How a trie key id relates to a word id depends on
 * the policy: 0 adds a starting id, 1 goes through a pair of lookup tables. SetWords and
 * SetWordsWithID choose the policy and build the trie. Persist and LoadFromMemoryChunk must keep
 * the same field order.
 */
#include "i18n/input/engine/hmm/internal/storage/word_id_table.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <string>
#include <vector>

#include "absl/status/status.h"
#include "absl/strings/str_cat.h"
#include "base/logging.h"
#include "i18n/input/engine/hmm/internal/storage/marisa_trie.h"
#include "i18n/input/engine/hmm/internal/storage/storage_utils.h"

namespace z18a_vuvir::engine::hmm {
namespace {

// sizeof counts the terminating zero of the array, hence the 1 taken off.
constexpr size_t kWordClassPrefixLength = sizeof(kWordClassPrefix) - 1;

// Integers in the image are little-endian and read byte by byte, so `p` needs no alignment.
uint32_t ReadWordTableU32(const uint8_t* p) {
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

// Writes the layout ReadWordTableU32 reads: 258 goes out as 02 01 00 00.
bool AppendWordTableU32(uint32_t v, StoragePersisterInterface* out) {
  const uint8_t bytes[4] = {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8),
                            static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 24)};
  return out->Append(bytes, 4);
}

absl::Status WordTableError(const std::string& what) {
  return absl::InternalError(absl::StrCat("[WordIDTable] ", what));
}

}  // namespace

LX_REGISTER_DATA_MODEL(WordIDTable, "WordIDTable")

WordIDTable::WordIDTable(bool with_word_classes)
    : special_id_count_(with_word_classes ? 8 : 6),
      special_id_block_size_(with_word_classes ? kSpecialWordIdChunkSize
                                               : kSpecialWordIdChunkSizeWithNoClassIds) {
  // Init allocates special_id_block_size_ bytes, so the initializers above have to fix the layout
  // first: 8 ids with word classes, 6 without.
  Init();
}

WordIDTable::~WordIDTable() = default;
WordIDTable::WordIDTable(WordIDTable&&) = default;
WordIDTable& WordIDTable::operator=(WordIDTable&&) = default;

// Filling the block with 0xFF makes each 4-byte slot read as 0xFFFFFFFF, which is kNoId, so an id
// that was never set is recognizable. The old chunk is dropped first, so its memory is not
// overwritten.
void WordIDTable::Init() {
  special_ids_ = MemoryChunk();
  if (!special_ids_.Resize(special_id_block_size_)) return;
  uint8_t* bytes = special_ids_.GetBasePointer();
  if (bytes != nullptr) std::memset(bytes, 0xFF, special_id_block_size_);
}

// Answers kNoId both for a slot this layout lacks and for a block too short to hold it. Position
// 2, for example, needs at least 12 bytes and reads bytes 8 to 11.
uint32_t WordIDTable::SpecialId(size_t position) const {
  if (position >= special_id_count_ || special_ids_.GetSize() < 4 * (position + 1)) return kNoId;
  return ReadWordTableU32(special_ids_.GetConstBasePointer() + 4 * position);
}

uint32_t WordIDTable::GetSpecialWordID(SpecialWordIDType type) const { return SpecialId(type); }

// Types from 6 up are refused by a table made without word classes. The id is stored little-endian
// in slot `type`, so 0x0102 in slot 2 puts 02 in byte 8 and 01 in byte 9.
bool WordIDTable::SetSpecialWordID(SpecialWordIDType type, uint32_t id) {
  if (type >= special_id_count_) return false;
  uint8_t* bytes = special_ids_.GetBasePointer();
  if (bytes == nullptr) return false;
  for (int i = 0; i < 4; ++i) bytes[4 * type + i] = static_cast<uint8_t>(id >> (8 * i));
  return true;
}

bool WordIDTable::IsSpecialWordID(uint32_t id) const {
  // Unset slots hold kNoId too, so without this test kNoId would count as special whenever a slot
  // is empty.
  if (id == kNoId) return false;
  for (size_t i = 0; i < special_id_count_; ++i) {
    if (SpecialId(i) == id) return true;
  }
  return false;
}

// Returns the offset just after the data it used. The old words are dropped before anything is
// read, and the special ids are replaced early, so after an error the table has no word trie. The
// chunk must have been written with the same word-class setting, since that fixes the size of the
// first block.
absl::StatusOr<size_t> WordIDTable::LoadFromMemoryChunk(const MemoryChunk& chunk,
                                                        const std::string&) {
  word_trie_.reset();
  word_id_table_.reset();
  trie_id_table_.reset();
  has_word_trie_ = false;
  const uint64_t size = chunk.GetSize();
  if (size < special_id_block_size_) {
    return WordTableError("chunk doesn't have enough data.");
  }
  special_ids_ = chunk.GetSubChunk(0, special_id_block_size_);
  size_t offset = special_id_block_size_;
  const uint8_t* base = chunk.GetConstBasePointer();
  // The subtraction cannot wrap, because the check above ensures that `offset` is at most `size`;
  // comparing this way avoids an addition that might overflow.
  if (size - offset < 4) return WordTableError("Failed to read in the has_word_trie flag.");
  const bool has_word_trie = ReadWordTableU32(base + offset) != 0;
  offset += 4;
  if (size - offset < 4) return WordTableError("Failed to read in the word_id_policy.");
  word_id_policy_ = ReadWordTableU32(base + offset);
  offset += 4;
  // A table without words ends here, at the block size plus 8. The policy is kept but not checked,
  // since there are no key ids to convert.
  if (!has_word_trie) return offset;
  // Only policies 0 and 1 say how a key id becomes a word id.
  if (word_id_policy_ > 1) {
    return WordTableError(absl::StrCat("Unknown word_id_policy ", word_id_policy_, "."));
  }
  // The field is 8 bytes wide but only the low 4 are used; the upper half is just the sign
  // extension that Persist writes.
  if (size - offset < 8) return WordTableError("Failed to read in the starting_word_id.");
  starting_word_id_ = ReadWordTableU32(base + offset);
  offset += 8;
  auto trie = std::make_unique<MarisaTrie>();
  if (storage_utils::LoadModelFromMemoryChunkAligned(chunk, 8, &offset, trie.get()) == 0) {
    return WordTableError("Failed to load the word string trie.");
  }
  if (word_id_policy_ == 1) {
    auto word_ids = std::make_unique<FlatVector<32>>();
    // The table is indexed by key id, so it needs one entry for each key in the trie. The second
    // table is indexed by word id and can have another length; GetWordString checks its bounds at
    // each lookup.
    if (storage_utils::LoadModelFromMemoryChunkAligned(chunk, 8, &offset, word_ids.get()) == 0 ||
        word_ids->size() != trie->Size()) {
      return WordTableError("Failed to load word id table.");
    }
    auto trie_ids = std::make_unique<FlatVector<32>>();
    if (storage_utils::LoadModelFromMemoryChunkAligned(chunk, 8, &offset, trie_ids.get()) == 0) {
      return WordTableError("Failed to load trie id table.");
    }
    // The members are set only after each part has loaded, so has_word_trie_ is never true with a
    // trie or table that failed.
    word_id_table_ = std::move(word_ids);
    trie_id_table_ = std::move(trie_ids);
  }
  word_trie_ = std::move(trie);
  has_word_trie_ = true;
  return offset;
}

// Writes the special ids, flag and policy, then the words if there are any. An unset special id is
// only logged, because the 0xFF filler is stored and loads back as kNoId.
bool WordIDTable::Persist(StoragePersisterInterface* persister) const {
  for (size_t i = 0; i < special_id_count_; ++i) {
    if (SpecialId(i) == kNoId) LX_LOG(WARNING) << "Invalid ID for special id type: " << i;
  }
  if (persister == nullptr ||
      !persister->Append(special_ids_.GetConstBasePointer(), special_id_block_size_) ||
      !AppendWordTableU32(has_word_trie_ ? 1 : 0, persister) ||
      !AppendWordTableU32(word_id_policy_, persister)) {
    return false;
  }
  if (!has_word_trie_) return true;
  // The 32-bit start is written as a sign-extended 64-bit number, low half first. A start of 5 has
  // an upper half of 0, while 0xFFFFFFFE has an upper half of 0xFFFFFFFF.
  const auto start = static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(
      starting_word_id_)));
  if (!AppendWordTableU32(static_cast<uint32_t>(start), persister) ||
      !AppendWordTableU32(static_cast<uint32_t>(start >> 32), persister) ||
      !storage_utils::PersistModelAligned(*word_trie_, 8, persister)) {
    return false;
  }
  if (word_id_policy_ == 0 || !HasTables()) return true;
  return storage_utils::PersistModelAligned(*word_id_table_, 8, persister) &&
         storage_utils::PersistModelAligned(*trie_id_table_, 8, persister);
}

size_t WordIDTable::GetSerializedSizeInBytes() const {
  // The 8 bytes are the has_word_trie flag and the policy, present even without words.
  size_t size = special_id_block_size_ + 8;
  if (!has_word_trie_) return size;
  const size_t trie = word_trie_->GetSerializedSizeInBytes();
  // Here the 8 stands for the starting id, followed by the trie and its padding: a 13-byte trie
  // adds 8 + 13 + 3 = 24.
  size += 8 + trie + buffer_utils::PaddingOf(trie, 8);
  if (word_id_policy_ == 1 && HasTables()) {
    size += word_id_table_->GetSerializedSizeInBytes() + trie_id_table_->GetSerializedSizeInBytes();
  }
  return size;
}

// Finds the trie's own id for a whole word. It dereferences word_trie_, so callers must check
// has_word_trie_ first.
bool WordIDTable::LookupKeyId(std::string_view word, uint32_t* key_id) const {
  scoped_destroyable_ptr<TrieInterface::Iterator> it(word_trie_->GetKeyIterator(EXACT_MATCH));
  return it && it->Push(word) && !it->Done() && it->GetNodeId(key_id);
}

// Returns the unknown-word id when nothing matches, which is kNoId if that slot was never set.
uint32_t WordIDTable::GetWordId(std::string_view word) const {
  if (special_id_count_ == 8 && word.size() > kWordClassPrefixLength - 1 &&
      word.substr(0, kWordClassPrefixLength) == kWordClassPrefix) {
    const std::string_view digits = word.substr(kWordClassPrefixLength);
    int32_t k = 0;
    // The number must fill the rest of the word, so trailing characters or a missing number send
    // the word on to the trie lookup.
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), k);
    const uint32_t first = SpecialId(FirstWordClassID);
    const uint32_t last = SpecialId(LastWordClassID);
    // With class ids 100 to 109, number 9 gives 109 and number 10 is out of range and falls
    // through to the trie. Testing first <= last beforehand keeps the unsigned subtraction from
    // wrapping.
    if (error == std::errc() && end == digits.data() + digits.size() && k >= 0 &&
        first <= last && static_cast<uint32_t>(k) <= last - first) {
      return first + static_cast<uint32_t>(k);
    }
  }
  uint32_t key_id = 0;
  if (has_word_trie_ && LookupKeyId(word, &key_id)) {
    // With a starting id of 10, key id 3 becomes word id 13.
    if (word_id_policy_ == 0) return starting_word_id_ + key_id;
    if (word_id_policy_ == 1 && HasTables() && key_id < word_id_table_->size()) {
      return word_id_table_->at(key_id);
    }
  }
  return SpecialId(UnkID);
}

// Inverse of GetWordId. Class ids are turned into names without the trie, so they work even when
// no words are loaded; `word` is set only for an id that has a string.
bool WordIDTable::GetWordString(uint32_t id, std::string* word) const {
  if (special_id_count_ == 8) {
    const uint32_t first = SpecialId(FirstWordClassID);
    const uint32_t last = SpecialId(LastWordClassID);
    if (first < last && first <= id && id <= last) {
      *word = absl::StrCat(kWordClassPrefix, id - first);
      return true;
    }
  }
  if (!has_word_trie_) return false;
  if (word_id_policy_ == 1) {
    if (!HasTables() || IsSpecialWordID(id) || id >= trie_id_table_->size()) return false;
    const uint32_t key_id = trie_id_table_->at(id);
    // Ids between the listed ones hold key id 0 too: only a key that maps back is theirs.
    if (key_id >= word_id_table_->size() || word_id_table_->at(key_id) != id) return false;
    return word_trie_->GetKey(key_id, word);
  }
  if (word_id_policy_ == 0) {
    // A smaller id would wrap around in the subtraction below and be looked up as a huge key id.
    if (id < starting_word_id_) return false;
    return word_trie_->GetKey(id - starting_word_id_, word);
  }
  return false;
}

// Builds a trie from the words and puts the key id of words[i] in (*key_ids)[i], which relies on
// the builder keeping the entry order. An empty list gives null, so neither setter accepts one.
// The strings behind the views must live until it returns.
std::unique_ptr<TrieInterface> WordIDTable::BuildTrie(std::span<const std::string_view> words,
                                                      std::vector<uint32_t>* key_ids) const {
  std::unique_ptr<TrieBuilderInterface> builder =
      TrieBuilderFactory::CreateBuilderByTrieName(kMarisaTrieTypeName);
  if (builder == nullptr || words.empty()) return nullptr;
  std::vector<TrieBuilderInterface::Entry> entries(words.size());
  for (size_t i = 0; i < words.size(); ++i) {
    entries[i].key = words[i];
    // Only the key ids matter here, so each entry gets one empty value.
    entries[i].values.emplace_back();
  }
  std::unique_ptr<TrieInterface> trie(builder->Build(TrieBuilderInterface::Options(), &entries));
  if (trie == nullptr) return nullptr;
  key_ids->clear();
  for (const TrieBuilderInterface::Entry& entry : entries) key_ids->push_back(entry.id);
  return trie;
}

// Lets the trie decide the ids: a word gets starting_word_id plus its key id, not its position in
// `words`. The members change only after the build has succeeded, so a failure keeps the previous
// words.
bool WordIDTable::SetWords(uint32_t starting_word_id, std::span<const std::string> words) {
  std::vector<std::string_view> views(words.begin(), words.end());
  std::vector<uint32_t> key_ids;
  std::unique_ptr<TrieInterface> trie = BuildTrie(views, &key_ids);
  if (trie == nullptr) return false;
  word_trie_ = std::move(trie);
  word_id_table_.reset();
  trie_id_table_.reset();
  word_id_policy_ = 0;
  starting_word_id_ = starting_word_id;
  has_word_trie_ = true;
  return true;
}

// Gives each word the id the caller chose. Ids are checked against the special ids set at that
// moment, so those should be set first. If two words share an id, both map to it, but the id maps
// back to the later one.
bool WordIDTable::SetWordsWithID(std::span<const std::pair<std::string, uint32_t>> words) {
  uint32_t largest = 0;
  std::vector<std::string_view> views;
  for (const auto& [word, id] : words) {
    // -1 would wrap the id table's size to 0.
    if (id == kNoId || IsSpecialWordID(id)) return false;
    largest = std::max(largest, id);
    views.push_back(word);
  }
  std::vector<uint32_t> key_ids;
  std::unique_ptr<TrieInterface> trie = BuildTrie(views, &key_ids);
  if (trie == nullptr) return false;
  std::vector<uint32_t> word_ids(trie->Size(), 0);
  // One slot for each id from 0 to the largest, so ids 5 and 9 need 10 slots. Memory follows the
  // largest id rather than the number of words, which favors dense ids.
  std::vector<uint32_t> trie_ids(size_t{largest} + 1, 0);
  for (size_t i = 0; i < words.size(); ++i) {
    // Fills both directions in one step, key id to word id and word id to key id; GetWordString
    // depends on the two agreeing.
    word_ids[key_ids[i]] = words[i].second;
    trie_ids[words[i].second] = key_ids[i];
  }
  auto word_id_table = std::make_unique<FlatVector<32>>();
  auto trie_id_table = std::make_unique<FlatVector<32>>();
  // Both tables are packed before any member is replaced, so a failure here leaves the old trie
  // and tables in use together.
  if (!word_id_table->Build(word_ids) || !trie_id_table->Build(trie_ids)) return false;
  word_trie_ = std::move(trie);
  word_id_table_ = std::move(word_id_table);
  trie_id_table_ = std::move(trie_id_table);
  word_id_policy_ = 1;
  has_word_trie_ = true;
  return true;
}

}  // namespace z18a_vuvir::engine::hmm
