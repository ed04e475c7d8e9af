/*
 * Turns key/value entries into a dictionary whose keys and values share one trie. Each value first
 * gains a self entry <V, V>, so it has a trie node of its own; the sorted entries then yield one
 * trie entry per distinct key. Node ids exist once the trie is built, so the pair table, entry
 * ids, flags, fingerprints and payloads all follow it. A basic build keeps each key's row range in
 * the trie's value word, a compact one in a bit vector over node ids. The finished chunks go to
 * the dictionary's constructor, which decodes them as a load would.
 */
#include "i18n/input/engine/hmm/internal/storage/single_trie_static_dictionary_builder.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "absl/container/flat_hash_map.h"
#include "absl/container/flat_hash_set.h"
#include "base/logging.h"
#include "i18n/input/engine/hmm/internal/storage/flat_vector.h"
#include "i18n/input/engine/hmm/internal/storage/single_trie_static_dictionary.h"
#include "i18n/input/engine/lib/public/sparse_vector.h"
#include "i18n/input/engine/lib/storage_persister.h"

namespace z18a_vuvir::engine::hmm {
namespace {

using Entry = DictionaryBuilderInterface::Entry;
using PairKey = std::pair<std::string_view, std::string_view>;
namespace utils = dictionary_builder_utils;

template <typename T>
bool PersistToChunk(const T& object, MemoryChunk* chunk) {
  // Close must succeed as well as Persist; it is skipped when Persist has already failed.
  MemoryChunkStoragePersister persister(chunk);
  return object.Persist(&persister) && persister.Close();
}

}  // namespace

DictionaryInterface* SingleTrieStaticDictionaryBuilder::Build(const Options& options,
                                                              std::vector<Entry>* entries) {
  if (!utils::PreCheck(options, *entries)) return nullptr;
  std::unique_ptr<BuilderBase> worker;
  if (options.compact) {
    worker = std::make_unique<CompactBuilder>();
  } else {
    worker = std::make_unique<BasicBuilder>();
  }
  return worker->Build(options, entries);
}

// Returns a dictionary the caller owns, or null on failure. The caller's entries are reordered and
// get their ids on the way, so a late failure can leave both changes behind.
DictionaryInterface* SingleTrieStaticDictionaryBuilder::BuilderBase::Build(
    const Options& options, std::vector<Entry>* entries) {
  if (!utils::PreCheck(options, *entries)) return nullptr;

  // Self entries.
  std::vector<Entry> working = *entries;
  // Both sets view strings of the caller's entries, not of `working`, so growing `working` cannot
  // disturb them. Their last use comes before the sort, which may move those strings.
  absl::flat_hash_set<PairKey> pairs;
  absl::flat_hash_set<std::string_view> keys;
  for (const Entry& entry : *entries) {
    if (!pairs.insert({entry.key, entry.value}).second) {
      LX_LOG(ERROR) << "Duplicated entry detected: <" << entry.key << ", " << entry.value << ">.";
      return nullptr;
    }
    keys.insert(entry.key);
  }
  for (const Entry& entry : *entries) {
    if (pairs.contains(PairKey{entry.value, entry.value})) continue;
    // The value is a key already but lacks its self pair, so adding one would alter that key's
    // values. For <a, b> and <b, c>, value b fails here; with <b, b> also given, it passes.
    if (keys.contains(entry.value)) {
      LX_LOG(ERROR) << "<V, V> entry \"" << entry.value << ", " << entry.value
                    << "\" is conflict with existing entries.";
      return nullptr;
    }
    // The self entry carries the value payload but no pair payload. Recording it in `pairs` means
    // <a, x> and <c, x> add a single <x, x>, with the payload of whichever came first.
    working.emplace_back(entry.value, entry.value, MemoryChunk(), entry.value_payload);
    pairs.insert({entry.value, entry.value});
  }

  utils::SortEntries(options, entries);
  utils::SortEntries(options, &working);

  // Trie entries: one per distinct key.
  const size_t n = working.size();
  // These apply to the 4-byte trie word: 9 bits of count leave 23 for the start row. A key can
  // thus have at most 511 rows, and offsets 0 to 510 stay distinct from the self offset 511.
  static constexpr utils::RangeWordLimitMessages kLimits = {
      "Bits::Log2Ceiling(entries.size() + 1) <= sizeof(TrieValueType) * 8 - "
      "dictionary_utils::kNumValuesPerKeyBits",
      "Bits::Log2Ceiling(kv_size + 1) <= dictionary_utils::kNumValuesPerKeyBits"};
  utils::KeyTrieEntries key_entries;
  if (!utils::GenerateKeyTrieEntries(working, !compact_, compact_ ? nullptr : &kLimits,
                                     &key_entries)) {
    return nullptr;
  }
  std::vector<TrieBuilderInterface::Entry>& trie_entries = key_entries.entries;
  const std::vector<uint32_t>& trie_entry_of = key_entries.key_of;
  const std::vector<uint32_t>& first_row = key_entries.first_row;
  const std::vector<uint32_t>& rows_of_key = key_entries.rows;
  std::vector<uint32_t>& offset_of = key_entries.offset_of;
  const size_t num_keys = trie_entries.size();

  // Compact tries store no value word, because the bit vector supplies the ranges. The entries are
  // passed by pointer, and their node ids are read from here on.
  std::unique_ptr<TrieInterface> trie =
      utils::BuildTrie(options.key_set, compact_ ? 0 : 4, &trie_entries);
  if (trie == nullptr) {
    LX_LOG(ERROR) << "Failed to build data trie.";
    return nullptr;
  }

  // The value node of every working row, through the value's self entry.
  absl::flat_hash_map<std::string_view, uint32_t> value_node_of;
  for (size_t i = 0; i < n; ++i) {
    if (working[i].key == working[i].value) {
      value_node_of[working[i].value] = trie_entries[trie_entry_of[i]].id;
    }
  }
  std::vector<uint32_t> value_nodes(n);
  for (size_t i = 0; i < n; ++i) {
    auto it = value_node_of.find(working[i].value);
    // Holds because the self-entry step gave every value a row whose key equals it.
    LX_CHECK(it != value_node_of.end()) << "value_to_index.contains(value)";
    value_nodes[i] = it->second;
  }

  SingleTrieStaticDictionary::MetaData meta;
  meta.trie_type = options.key_set.trie_type;
  meta.token_category = options.token_category;
  meta.compact = compact_ ? 1 : 0;
  meta.value_only = options.build_value_only;
  meta.reserved_flag = options.aux_flag;
  meta.values_are_full_words = options.values_are_full_words;

  MemoryChunk node_chunk;
  MemoryChunk payload_chunk;
  std::unique_ptr<BitVector> index;
  if (!compact_) {
    if (!node_chunk.Resize(uint64_t{n} * 4)) {
      LX_LOG(ERROR) << "Failed to allocate space for key-value node table.";
      return nullptr;
    }
    if (!payload_chunk.Resize(n)) {
      LX_LOG(ERROR) << "Failed to allocate space for key-value payload table.";
      return nullptr;
    }
    for (size_t i = 0; i < n; ++i) {
      const MemoryChunk& payload = working[i].key_value_payload;
      // A pair has room for one payload byte: a longer payload fails the build, and a missing one
      // is stored as 0.
      if (payload.GetSize() > 1) {
        LX_LOG(ERROR) << "Failed to build the key value table.";
        return nullptr;
      }
      std::memcpy(node_chunk.GetBasePointer() + i * 4, &value_nodes[i], 4);
      payload_chunk.GetBasePointer()[i] =
          payload.GetSize() == 1 ? payload.GetConstBasePointer()[0] : 0;
    }
    meta.key_value_count = static_cast<uint32_t>(n);
  } else {
    // Sized for the worst case, a row for every entry, and cut to the rows used after the loop.
    // The extra zero byte at the end is what offset 511 reads.
    if (!payload_chunk.Resize(uint64_t{n} + 1)) {
      LX_LOG(ERROR) << "Failed to allocate space for key-value payload table.";
      return nullptr;
    }
    payload_chunk.SetZeroMemory();
    std::vector<uint32_t> key_of_node;
    if (!utils::KeysByNodeId(trie_entries, &key_of_node)) {
      LX_LOG(ERROR) << "Failed to build the key value table and index.";
      return nullptr;
    }
    index = std::make_unique<BitVector>();
    std::vector<uint32_t> node_list;
    uint32_t rows = 0;
    // Rows are laid out in node id order, not sorted key order, since the bit vector is addressed
    // by node. If node 0 has two pairs, node 1 only itself and node 2 one pair, the bits are 1 00
    // 1 1 0 1, with three rows and a count of 4.
    for (size_t j = 0; j < num_keys; ++j) {
      index->push_back(true);
      const size_t k = key_of_node[j];
      const size_t first = first_row[k];
      const MemoryChunk& payload = working[first].key_value_payload;
      // A key that is its own only value needs no row. A nonzero pair payload rules this out, as
      // such keys share the one zero byte at the end.
      if (rows_of_key[k] == 1 && value_nodes[first] == j &&
          (payload.GetSize() == 0 ||
           (payload.GetSize() == 1 && payload.GetConstBasePointer()[0] == 0))) {
        // Must be set before the entry ids are computed below, which read this offset.
        offset_of[first] = dictionary_utils::kSelfValueOffset;
        continue;
      }
      for (size_t i = first; i < first + rows_of_key[k]; ++i) {
        const MemoryChunk& pair_payload = working[i].key_value_payload;
        if (pair_payload.GetSize() > 1) {
          LX_LOG(ERROR) << "Failed to build the key value table and index.";
          return nullptr;
        }
        node_list.push_back(value_nodes[i]);
        index->push_back(false);
        if (pair_payload.GetSize() == 1) {
          payload_chunk.GetBasePointer()[rows] = pair_payload.GetConstBasePointer()[0];
        }
        ++rows;
      }
    }
    // Ends the last node's run of 0 bits, so its count can be found like the others.
    index->push_back(true);
    if (!index->build(false, true) || !payload_chunk.Resize(uint64_t{rows} + 1)) {
      LX_LOG(ERROR) << "Failed to build the key value table and index.";
      return nullptr;
    }
    FlatVector<32> nodes;
    if (!nodes.Build(node_list) || !PersistToChunk(nodes, &node_chunk)) {
      LX_LOG(ERROR) << "Failed to build the key value table and index.";
      return nullptr;
    }
    meta.key_value_count = rows + 1;
  }

  // Entry ids of the caller's entries, copied from the equal working rows.
  absl::flat_hash_map<PairKey, size_t> row_of;
  // The caller's list is sorted apart from `working` and may be shorter, so rows are matched by
  // pair, not by position.
  for (size_t i = 0; i < n; ++i) row_of[{working[i].key, working[i].value}] = i;
  for (Entry& entry : *entries) {
    const size_t i = row_of.at(PairKey{entry.key, entry.value});
    // An empty key gets id 0; other ids combine the key's node with the pair's offset. The value
    // id is the bare node.
    entry.key_entry_id = entry.key.empty() ? 0
                                           : dictionary_utils::KeyBasedEntryId(
                                                 trie_entries[trie_entry_of[i]].id, offset_of[i]);
    entry.value_entry_id = value_nodes[i];
  }

  // Node flags, fingerprints and value payloads over the self entries.
  uint32_t node_count = static_cast<uint32_t>(num_keys);
  // Flags are indexed by node id, which may exceed the number of keys: with 3 keys and a highest
  // id of 6, 7 flags are needed.
  for (const auto& trie_entry : trie_entries) node_count = std::max(node_count, trie_entry.id + 1);
  std::vector<uint32_t> flags(node_count, 0);
  std::vector<std::pair<uint64_t, uint16_t>> fingerprints;
  std::vector<std::pair<uint64_t, MemoryChunk>> value_payloads;
  size_t payload_size = 0;
  for (const Entry& entry : working) {
    // The widest trimmed payload sets the common size. With trimmed sizes 2 and 5 it is 5, and an
    // 8-byte payload that trims to 5 is cut to 5 below, losing only bytes beyond its trimmed size.
    payload_size = std::max(payload_size, utils::TrimmedPayloadSize(entry.value_payload));
  }
  for (size_t i = 0; i < n; ++i) {
    const Entry& entry = working[i];
    // Self entries hold each value exactly once, so no node is added twice to the sparse vectors.
    if (entry.key != entry.value) continue;
    const uint32_t node = value_nodes[i];
    flags[node] = 1;
    if (options.build_fingerprints) {
      fingerprints.emplace_back(node, utils::ValueFingerprint(entry.value));
    }
    MemoryChunk payload = entry.value_payload;
    if (payload.GetSize() > payload_size) payload = payload.GetSubChunk(0, payload_size);
    value_payloads.emplace_back(node, std::move(payload));
  }
  MemoryChunk flag_chunk;
  FlatVector<32> flag_vector;
  if (!flag_vector.Build(flags) || !PersistToChunk(flag_vector, &flag_chunk)) return nullptr;
  MemoryChunk fingerprint_chunk;
  if (options.build_fingerprints) {
    std::unique_ptr<SparseVector<uint16_t>> vector = SparseVector<uint16_t>::Build(fingerprints);
    if (vector == nullptr || !PersistToChunk(*vector, &fingerprint_chunk)) return nullptr;
    // Set only once the chunk exists, because the flag tells a reader of the blob to expect a
    // fingerprint section.
    meta.has_value_fingerprints = 1;
  }
  MemoryChunk value_payload_chunk;
  std::unique_ptr<SparseVector<MemoryChunk>> payload_vector =
      SparseVector<MemoryChunk>::Build(value_payloads);
  if (payload_vector == nullptr || !PersistToChunk(*payload_vector, &value_payload_chunk)) {
    return nullptr;
  }

  auto dictionary = std::make_unique<SingleTrieStaticDictionary>(
      meta, std::move(trie), std::move(flag_chunk), std::move(node_chunk), std::move(payload_chunk),
      std::move(fingerprint_chunk), std::move(value_payload_chunk), std::move(index));
  // The constructor cannot return an error, so a failed decode shows up here, and the unique_ptr
  // frees the object.
  if (!dictionary->loaded()) return nullptr;
  return dictionary.release();
}

LX_REGISTER_DICTIONARY_BUILDER(SingleTrieStaticDictionaryBuilder,
                               "SingleTrieStaticDictionaryBuilder", "SingleTrieStaticDictionary")

}  // namespace z18a_vuvir::engine::hmm
