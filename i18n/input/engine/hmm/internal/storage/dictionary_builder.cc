/*
 * Finds the builder for a dictionary or trie type and turns a list of entries into the grouped
 * keys a trie builder takes. The steps fit together in the order PreCheck, SortEntries,
 * GenerateKeyTrieEntries, BuildTrie, because grouping relies on equal keys being adjacent and
 * ascending. KeysByNodeId then leads from the ids of the built trie back to the grouped keys.
 * Results travel through vectors that the caller owns.
 */
#include "i18n/input/engine/hmm/internal/storage/dictionary_builder.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <utility>

#include "base/logging.h"
#include "util/hash/crc.h"

namespace z18a_vuvir::engine::hmm {

DictionaryBuilderInterface::KeySetOptions::KeySetOptions() {
  alphabet.reserve(255);
  // The counter is an int because a uint8_t would wrap from 255 to 0 and the loop would not end.
  // Byte 0 stays out of the alphabet.
  for (int byte = 1; byte <= 255; ++byte) alphabet.push_back(static_cast<uint8_t>(byte));
}

DictionaryBuilderInterface::Options::Options() : compare(DefaultEntryCompareFunc) {}

bool DefaultEntryCompareFunc(const DictionaryBuilderInterface::Entry& a,
                             const DictionaryBuilderInterface::Entry& b) {
  if (a.key != b.key) return a.key < b.key;
  return a.value < b.value;
}

std::unique_ptr<DictionaryBuilderInterface> DictionaryBuilderFactory::CreateBuilderByDictionaryName(
    std::string_view dictionary_name) {
  // The registry resolves keys too; only a name that is an alias is a dictionary name.
  const auto& registry = DictionaryBuilderInterfaceRegisterer::Global();
  const bool is_builder_key = registry.Find(dictionary_name).has_value();
  LX_CHECK(!is_builder_key && registry.IsRegistered(dictionary_name))
      << "no dictionary builder for the dictionary name " << dictionary_name;
  return registry.CreateByNameOrDie(dictionary_name);
}

namespace dictionary_builder_utils {

std::unique_ptr<DictionaryInterface> BuildDictionary(
    std::string_view dictionary_name, const DictionaryBuilderInterface::Options& options,
    std::vector<DictionaryBuilderInterface::Entry>* entries) {
  std::unique_ptr<DictionaryBuilderInterface> builder =
      DictionaryBuilderFactory::CreateBuilderByDictionaryName(dictionary_name);
  return std::unique_ptr<DictionaryInterface>(builder->Build(options, entries));
}

std::unique_ptr<TrieInterface> BuildTrie(const DictionaryBuilderInterface::KeySetOptions& key_set,
                                         int32_t value_width,
                                         std::vector<TrieBuilderInterface::Entry>* entries) {
  std::unique_ptr<TrieBuilderInterface> builder =
      TrieBuilderFactory::CreateBuilderByTrieName(key_set.trie_type);
  if (builder == nullptr) return nullptr;
  TrieBuilderInterface::Options options;
  options.alphabet = key_set.alphabet;
  options.wildcard = static_cast<int32_t>(key_set.special_char);
  options.value_size = value_width;
  return std::unique_ptr<TrieInterface>(builder->Build(options, entries));
}

std::unique_ptr<TrieInterface> BuildEmptyTrie(const std::string& trie_type,
                                              const TrieBuilderInterface::Options& options) {
  std::unique_ptr<TrieBuilderInterface> builder =
      TrieBuilderFactory::CreateBuilderByTrieName(trie_type);
  if (builder == nullptr) return nullptr;
  std::vector<TrieBuilderInterface::Entry> none;
  return std::unique_ptr<TrieInterface>(builder->Build(options, &none));
}

bool PreCheck(const DictionaryBuilderInterface::Options& options,
              const std::vector<DictionaryBuilderInterface::Entry>& entries) {
  if (entries.empty()) {
    LX_LOG(WARNING) << "There is no input entries.";
    return false;
  }
  if (!TrieFactory::IsValidTypeName(options.key_set.trie_type)) {
    LX_LOG(ERROR) << "Invalid underlying trie type for keys: " << options.key_set.trie_type;
    return false;
  }
  // Tested whatever the builder, so the value set must name a valid type even when no value trie
  // is made.
  if (!TrieFactory::IsValidTypeName(options.value_set.trie_type)) {
    LX_LOG(ERROR) << "Invalid underlying trie type for values: " << options.value_set.trie_type;
    return false;
  }
  if (options.compact && options.key_set.trie_type != kMarisaTrieTypeName &&
      options.key_set.trie_type != kDartsCloneTrieTypeName) {
    LX_LOG(ERROR) << "Invalid underlying trie type for compacted dictionary.";
    return false;
  }
  return true;
}

void SortEntries(const DictionaryBuilderInterface::Options& options,
                 std::vector<DictionaryBuilderInterface::Entry>* entries) {
  // The conditional yields a temporary copy of the function, which the reference keeps alive to
  // the end of the scope. The fallback matters because calling an empty std::function throws.
  const DictionaryBuilderInterface::CompareFunc& compare =
      options.compare ? options.compare
                      : DictionaryBuilderInterface::CompareFunc(DefaultEntryCompareFunc);
  std::stable_sort(entries->begin(), entries->end(), compare);
  // Byte order puts empty keys first, so "", "a", "b" becomes "a", "b", "". Stability keeps the
  // sorted order on both sides, and the rows that have a key start at row 0.
  std::stable_partition(entries->begin(), entries->end(),
                        [](const DictionaryBuilderInterface::Entry& e) { return !e.key.empty(); });
}

bool CheckKeyOrder(std::string_view previous, std::string_view key) {
  if (key.empty() || key >= previous) return true;
  LX_LOG(ERROR) << "The input entries should be sorted by using key string "
                << "as the primary key. Error is " << key << " after " << previous;
  return false;
}

// Walks the rows once and opens a new key whenever the key differs from the one before. Keys "a",
// "a", "b" give first_row 0, 2, rows 2, 1, key_of 0, 0, 1 and offset_of 0, 1, 0. When it returns
// false, `out` may be partly filled.
bool GenerateKeyTrieEntries(const std::vector<DictionaryBuilderInterface::Entry>& entries,
                            bool range_words, const RangeWordLimitMessages* limits,
                            KeyTrieEntries* out) {
  const size_t n = entries.size();
  *out = KeyTrieEntries();
  out->key_of.assign(n, 0);
  out->offset_of.assign(n, 0);
  std::string_view previous;
  for (size_t i = 0; i < n; ++i) {
    const std::string_view key = entries[i].key;
    // Such a row keeps key_of 0, the same number as the first key has, so a reader must test the
    // key string itself.
    if (key.empty()) continue;
    if (!CheckKeyOrder(previous, key)) return false;
    if (out->entries.empty() || key != previous) {
      out->entries.push_back({key, {MemoryChunk()}, 0.0f, 0});
      out->first_row.push_back(static_cast<uint32_t>(i));
      out->rows.push_back(0);
    }
    out->key_of[i] = static_cast<uint32_t>(out->entries.size() - 1);
    out->offset_of[i] = out->rows.back()++;
    previous = key;
  }
  // First row and row count share one 32-bit word. Log2Ceiling(n + 1) is the number of bits that
  // can hold the values 0 to n: 3 for n = 4, but 2 for n = 3.
  if (limits != nullptr && Log2Ceiling(n + 1) > 32 - dictionary_utils::kNumValuesPerKeyBits) {
    LX_LOG(ERROR) << limits->entries;
    return false;
  }
  for (size_t k = 0; k < out->entries.size(); ++k) {
    if (limits != nullptr &&
        Log2Ceiling(uint64_t{out->rows[k]} + 1) > dictionary_utils::kNumValuesPerKeyBits) {
      LX_LOG(ERROR) << limits->values_per_key;
      return false;
    }
    if (!range_words) continue;
    const uint32_t range = dictionary_utils::ValueRangeWord(out->first_row[k], out->rows[k]);
    MemoryChunk& word = out->entries[k].values[0];
    if (!word.Resize(4)) return false;
    std::memcpy(word.GetBasePointer(), &range, 4);
  }
  LX_LOG(INFO) << "totally " << out->entries.size() << " keys with " << n << " key-value pairs.";
  return true;
}

bool KeysByNodeId(const std::vector<TrieBuilderInterface::Entry>& keys,
                  std::vector<uint32_t>* key_of_node) {
  key_of_node->assign(keys.size(), 0);
  for (size_t k = 0; k < keys.size(); ++k) {
    // The ids come from the trie's Build, which must have run before. An id of keys.size() or more
    // would index past the table.
    if (keys[k].id >= keys.size()) return false;
    (*key_of_node)[keys[k].id] = static_cast<uint32_t>(k);
  }
  return true;
}

// The payload 5, 0, 3, 0, 0 gives 3, as a zero between other bytes counts. An empty or all-zero
// payload gives 0.
size_t TrimmedPayloadSize(const MemoryChunk& payload) {
  size_t size = static_cast<size_t>(payload.GetSize());
  const uint8_t* bytes = payload.GetConstBasePointer();
  while (size > 0 && bytes[size - 1] == 0) --size;
  return size;
}

uint16_t ValueFingerprint(std::string_view value) {
  const CRC* crc = CRC::Default(16, 0);
  uint64_t lo = 0;
  uint64_t hi = 0;
  crc->Empty(&lo, &hi);
  crc->Extend(&lo, &hi, value.data(), value.size());
  return static_cast<uint16_t>(lo);
}

// For n = 5, bit_width(4) is 3; for n = 4, bit_width(3) is 2. The test for n <= 1 also keeps n - 1
// from wrapping when n is 0.
int Log2Ceiling(uint64_t n) { return n <= 1 ? 0 : std::bit_width(n - 1); }

}  // namespace dictionary_builder_utils

}  // namespace z18a_vuvir::engine::hmm
