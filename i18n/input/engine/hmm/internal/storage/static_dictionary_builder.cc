/*
 * Turns a list of entries into a loaded StaticDictionary. Build picks a worker for the basic or
 * the compact layout, and BuilderBase::Build does the work in a fixed order: sort, group by key,
 * merge equal values, build the tries, fill the tables. The tables have to come last because they
 * store node ids, which are known only once the tries are built. A failed step returns null,
 * though by then the caller's entries may be sorted and carry new ids.
 */
#include "i18n/input/engine/hmm/internal/storage/static_dictionary_builder.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <string_view>
#include <utility>

#include "absl/container/flat_hash_map.h"
#include "base/logging.h"
#include "i18n/input/engine/hmm/internal/storage/static_dictionary.h"
#include "i18n/input/engine/lib/storage_persister.h"

namespace z18a_vuvir::engine::hmm {
namespace {

using Entry = DictionaryBuilderInterface::Entry;
namespace utils = dictionary_builder_utils;

// The payload cut or zero-padded to `size` bytes.
bool Resized(const MemoryChunk& payload, size_t size, MemoryChunk* out) {
  // A failed Resize is accepted for size zero, where no bytes are needed.
  if (!out->Resize(size)) return size == 0;
  if (size == 0) return true;
  out->SetZeroMemory();
  const size_t kept = std::min<size_t>(size, static_cast<size_t>(payload.GetSize()));
  if (kept > 0) std::memcpy(out->GetBasePointer(), payload.GetConstBasePointer(), kept);
  return true;
}

}  // namespace

DictionaryInterface* StaticDictionaryBuilder::Build(const Options& options,
                                                    std::vector<Entry>* entries) {
  if (!utils::PreCheck(options, *entries)) return nullptr;
  std::unique_ptr<BuilderBase> worker;
  // A value-only build has no key table to compact, so it takes the basic worker even when compact
  // is set.
  if (options.compact && !options.build_value_only) {
    worker = std::make_unique<CompactBuilder>();
  } else {
    worker = std::make_unique<BasicBuilder>();
  }
  return worker->Build(options, entries);
}

DictionaryInterface* StaticDictionaryBuilder::BuilderBase::Build(const Options& options,
                                                                 std::vector<Entry>* entries) {
  if (!utils::PreCheck(options, *entries)) return nullptr;
  utils::SortEntries(options, entries);
  const size_t n = entries->size();
  size_t payload_size = 0;
  // All value nodes get payloads of one width, that of the longest trimmed payload; Resized fills
  // up the shorter ones.
  for (const Entry& entry : *entries) {
    payload_size = std::max(payload_size, utils::TrimmedPayloadSize(entry.value_payload));
  }

  // Key trie entries, one per distinct key.
  static constexpr utils::RangeWordLimitMessages kLimits = {
      "options.build_value_only || Bits::Log2Ceiling(entries.size() +1) <= "
      "sizeof(TrieValueType) * 8 - dictionary_utils::kNumValuesPerKeyBits",
      "options.build_value_only || Bits::Log2Ceiling(kv_size + 1) <= "
      "dictionary_utils::kNumValuesPerKeyBits"};
  utils::KeyTrieEntries keys;
  // Only the basic layout with keys packs start and count into one word, so only that case passes
  // the limits on their widths.
  if (!utils::GenerateKeyTrieEntries(
          *entries, !compact_, compact_ || options.build_value_only ? nullptr : &kLimits, &keys)) {
    return nullptr;
  }
  std::vector<TrieBuilderInterface::Entry>& key_entries = keys.entries;
  const std::vector<uint32_t>& key_of = keys.key_of;
  const std::vector<uint32_t>& first_row = keys.first_row;
  const std::vector<uint32_t>& rows_of_key = keys.rows;
  const std::vector<uint32_t>& offset_of = keys.offset_of;
  const size_t num_keys = key_entries.size();
  // Value trie entries: equal values share one node, which keeps the first payload.
  std::vector<TrieBuilderInterface::Entry> value_entries;
  // The views point into the entries' own values, so the entries must not be resized or their
  // values changed while this map is in use.
  absl::flat_hash_map<std::string_view, size_t> value_entry_of;
  std::vector<size_t> value_of(n, 0);
  for (size_t i = 0; i < n; ++i) {
    const Entry& entry = (*entries)[i];
    // value_of holds positions in value_entries, not node ids. Values a, b, a give 0, 1, 0 and two
    // trie entries.
    auto [it, fresh] = value_entry_of.try_emplace(entry.value, value_entries.size());
    if (fresh) {
      MemoryChunk payload;
      if (!Resized(entry.value_payload, payload_size, &payload)) return nullptr;
      value_entries.push_back({entry.value, {std::move(payload)}, 0.0f, 0});
    }
    value_of[i] = it->second;
  }

  std::unique_ptr<TrieInterface> key_trie;
  if (!options.build_value_only) {
    // BuildTrie has to set the id of each entry and leave the vector's order alone, since key_of
    // and value_of go on using the old positions. The basic key trie carries the 4-byte range
    // word; a compact one carries none.
    key_trie = utils::BuildTrie(options.key_set, compact_ ? 0 : 4, &key_entries);
    if (key_trie == nullptr) {
      LX_LOG(ERROR) << "Failed to build the trie for key set.";
      return nullptr;
    }
  }
  std::unique_ptr<TrieInterface> value_trie = utils::BuildTrie(
      options.value_set, compact_ ? static_cast<int32_t>(payload_size) : 4, &value_entries);
  if (value_trie == nullptr) {
    LX_LOG(ERROR) << "Failed to build the trie for value set.";
    return nullptr;
  }
  for (size_t i = 0; i < n; ++i) {
    Entry& entry = (*entries)[i];
    // The id joins the key node with the entry's offset among that key's rows; an entry without a
    // key gets 0.
    entry.key_entry_id =
        entry.key.empty() || key_trie == nullptr
            ? 0
            : dictionary_utils::KeyBasedEntryId(key_entries[key_of[i]].id, offset_of[i]);
    entry.value_entry_id = value_entries[value_of[i]].id;
  }

  StaticDictionary::MetaData meta;
  meta.key_trie_type = options.key_set.trie_type;
  meta.value_trie_type = options.value_set.trie_type;
  // Counts entries with and without a key, so it can exceed the number of rows in a compact node
  // table.
  meta.key_value_count = static_cast<uint32_t>(n);
  meta.token_category = options.token_category;
  meta.compact = compact_ ? 1 : 0;
  meta.value_only = options.build_value_only;
  meta.reserved_flag = options.aux_flag;
  meta.values_are_full_words = options.values_are_full_words;

  MemoryChunk node_chunk;
  MemoryChunk payload_chunk;
  std::unique_ptr<StaticDictionary::KeyValueTableIndex> index;
  if (!options.build_value_only) {
    if (!payload_chunk.Resize(n)) {
      LX_LOG(ERROR) << "Failed to allocate space for key-value payload table.";
      return nullptr;
    }
    payload_chunk.SetZeroMemory();
    if (!compact_) {
      if (!node_chunk.Resize(uint64_t{n} * 4)) {
        LX_LOG(ERROR) << "Failed to allocate space for key-value node table.";
        return nullptr;
      }
      for (size_t i = 0; i < n; ++i) {
        const MemoryChunk& payload = (*entries)[i].key_value_payload;
        if (payload.GetSize() != 1) {
          LX_LOG(ERROR) << "Failed to build the key value table.";
          return nullptr;
        }
        const uint32_t node = value_entries[value_of[i]].id;
        std::memcpy(node_chunk.GetBasePointer() + i * 4, &node, 4);
        payload_chunk.GetBasePointer()[i] = payload.GetConstBasePointer()[0];
      }
    } else {
      // Rows follow the key nodes' order; the node ids of a compact key trie are key numbers.
      std::vector<uint32_t> key_of_node;
      if (!utils::KeysByNodeId(key_entries, &key_of_node)) {
        LX_LOG(ERROR) << "Failed to build the key value table and index.";
        return nullptr;
      }
      std::vector<uint32_t> nodes;
      std::vector<uint32_t> exceptions;
      std::vector<uint32_t> starts;
      uint32_t rows = 0;
      for (size_t j = 0; j < num_keys; ++j) {
        const size_t k = key_of_node[j];
        // Only nodes with several rows are listed. Row counts 2, 1, 1, 3 give exceptions 0, 3 and
        // starts 0, 4; the sentinels added after the loop make them 0, 3, 4 and 0, 4, 7.
        if (rows_of_key[k] > 1) {
          exceptions.push_back(static_cast<uint32_t>(j));
          starts.push_back(rows);
        }
        for (size_t i = first_row[k]; i < first_row[k] + rows_of_key[k]; ++i) {
          const MemoryChunk& payload = (*entries)[i].key_value_payload;
          if (payload.GetSize() != 1) {
            LX_LOG(ERROR) << "Failed to build the key value table and index.";
            return nullptr;
          }
          nodes.push_back(value_entries[value_of[i]].id);
          payload_chunk.GetBasePointer()[rows++] = payload.GetConstBasePointer()[0];
        }
      }
      // If no key has several values, the sentinels are the whole lists. That keeps them
      // non-empty, as Adopt demands, and makes each node own the row of its own number.
      exceptions.push_back(static_cast<uint32_t>(num_keys));
      starts.push_back(rows);
      index = std::make_unique<StaticDictionary::KeyValueTableIndex>();
      FlatVector<32> node_vector;
      MemoryChunkStoragePersister persister(&node_chunk);
      // The node table is handed over in serialized form, since Adopt parses it from the chunk and
      // Persist copies the chunk out unchanged.
      if (!node_vector.Build(nodes) || !node_vector.Persist(&persister) || !persister.Close() ||
          !index->exceptions.Build(exceptions) || !index->starts.Build(starts)) {
        LX_LOG(ERROR) << "Failed to build the key value table and index.";
        return nullptr;
      }
    }
  }

  MemoryChunk fingerprint_chunk;
  // Fingerprints are built for this trie type alone, so a different value trie type ends the build
  // here, value-only or not.
  if (options.value_set.trie_type != kMarisaTrieTypeName) {
    LX_LOG(ERROR) << "Failed to build the fingerprint table.";
    return nullptr;
  }
  meta.has_fingerprints = 1;
  if (!fingerprint_chunk.Resize(uint64_t{value_trie->Size()} * 2)) {
    LX_LOG(ERROR) << "Failed to allocate space for fingerprint table.";
    return nullptr;
  }
  fingerprint_chunk.SetZeroMemory();
  for (const TrieBuilderInterface::Entry& value : value_entries) {
    // An id outside the trie would put the two bytes past the end of the table.
    if (value.id >= value_trie->Size()) continue;
    const uint16_t fingerprint = utils::ValueFingerprint(value.key);
    uint8_t* at = fingerprint_chunk.GetBasePointer() + uint64_t{value.id} * 2;
    // Low byte first, the order GetNodeFingerprint reads.
    at[0] = static_cast<uint8_t>(fingerprint);
    at[1] = static_cast<uint8_t>(fingerprint >> 8);
  }

  auto dictionary = std::make_unique<StaticDictionary>(
      meta, std::move(key_trie), std::move(value_trie), std::move(node_chunk),
      std::move(payload_chunk), std::move(fingerprint_chunk), std::move(index));
  // Adopt may have refused the parts. If not, ownership passes to the caller as a plain pointer.
  if (!dictionary->loaded()) return nullptr;
  return dictionary.release();
}

LX_REGISTER_DICTIONARY_BUILDER(StaticDictionaryBuilder, "StaticDictionaryBuilder",
                               "StaticDictionary")

}  // namespace z18a_vuvir::engine::hmm
