// Builders of the read-only dictionaries: a list of entries (key, value, key/value payload,
// value payload) becomes a loaded dictionary in memory, which the caller may persist.
//
// Builders register under their own key with the name of the dictionary they build as an
// alias, so that a caller knowing only the dictionary's type finds its builder. Builders
// are stateless and made per build; Build sorts the entries (compare, then entries with
// an empty key behind all others) and writes each entry's two ids.
#ifndef LEXORA_I18N_INPUT_ENGINE_HMM_INTERNAL_STORAGE_DICTIONARY_BUILDER_H_
#define LEXORA_I18N_INPUT_ENGINE_HMM_INTERNAL_STORAGE_DICTIONARY_BUILDER_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/registry.h"
#include "i18n/input/engine/hmm/internal/storage/trie_interface.h"
#include "i18n/input/engine/hmm/public/dictionary_interface.h"
#include "i18n/input/engine/lib/memory_chunk.h"

namespace z18a_vuvir::engine::hmm {

class DictionaryBuilderInterface {
 public:
  struct Entry {
    Entry() = default;
    Entry(std::string_view key, std::string_view value, MemoryChunk key_value_payload = {},
          MemoryChunk value_payload = {})
        : key(key),
          value(value),
          key_value_payload(std::move(key_value_payload)),
          value_payload(std::move(value_payload)) {}

    std::string_view key;  // empty: a value without a key
    std::string_view value;
    MemoryChunk key_value_payload;  // static builders: empty or exactly one byte
    MemoryChunk value_payload;
    uint64_t key_entry_id = 0;    // written by Build
    uint64_t value_entry_id = 0;  // written by Build
  };

  struct KeySetOptions {
    KeySetOptions();
    std::vector<uint8_t> alphabet;  // the bytes 1 to 255 unless set
    uint32_t special_char = 0;      // handed to the trie builder as its wildcard byte
    std::string trie_type;
    std::string sub_trie_type;  // read by the editable dictionaries' builders only
  };

  using CompareFunc = std::function<bool(const Entry&, const Entry&)>;

  struct Options {
    Options();
    KeySetOptions key_set;    // the key trie (the data trie of a single-trie dictionary)
    KeySetOptions value_set;  // the value trie of a two-trie dictionary
    CompareFunc compare;      // strict "less than"
    int32_t key_value_payload_size = -1;
    int32_t value_payload_size = -1;
    uint8_t build_fingerprints = 0;
    uint8_t compact = 0;
    uint32_t token_category = 0;
    uint8_t build_value_only = 0;
    uint8_t aux_flag = 1;
    uint8_t values_are_full_words = 1;
  };

  virtual ~DictionaryBuilderInterface() = default;
  // A new loaded dictionary owned by the caller, or null (logged).
  virtual DictionaryInterface* Build(const Options& options, std::vector<Entry>* entries) = 0;
};

// Byte order of the keys, then of the values.
bool DefaultEntryCompareFunc(const DictionaryBuilderInterface::Entry& a,
                             const DictionaryBuilderInterface::Entry& b);

using DictionaryBuilderInterfaceRegisterer = lexora::Registry<DictionaryBuilderInterface>;

class DictionaryBuilderFactory {
 public:
  // The builder of the dictionary type. Only dictionary names (aliases in the registry)
  // are accepted; any other name, a builder's own key included, is a check failure.
  static std::unique_ptr<DictionaryBuilderInterface> CreateBuilderByDictionaryName(
      std::string_view dictionary_name);
};

namespace dictionary_builder_utils {

// Builds with the dictionary type's builder; null when the build fails.
std::unique_ptr<DictionaryInterface> BuildDictionary(
    std::string_view dictionary_name, const DictionaryBuilderInterface::Options& options,
    std::vector<DictionaryBuilderInterface::Entry>* entries);

// The trie of the key set from the trie entries, values `value_width` bytes; null when
// the type has no builder or the build fails.
std::unique_ptr<TrieInterface> BuildTrie(const DictionaryBuilderInterface::KeySetOptions& key_set,
                                         int32_t value_width,
                                         std::vector<TrieBuilderInterface::Entry>* entries);

// An empty trie of the type; null when the type has no builder.
std::unique_ptr<TrieInterface> BuildEmptyTrie(const std::string& trie_type,
                                              const TrieBuilderInterface::Options& options);

// The checks every static build starts with, logged; false ends the build.
bool PreCheck(const DictionaryBuilderInterface::Options& options,
              const std::vector<DictionaryBuilderInterface::Entry>& entries);

// Stable sort by the options' compare (the default when unset), then entries with an
// empty key behind all others.
void SortEntries(const DictionaryBuilderInterface::Options& options,
                 std::vector<DictionaryBuilderInterface::Entry>* entries);

// False (logged) when a non-empty key is smaller than the non-empty key before it.
bool CheckKeyOrder(std::string_view previous, std::string_view key);

// The key trie entries of sorted entries: one per distinct non-empty key, whose rows
// are contiguous.
struct KeyTrieEntries {
  std::vector<TrieBuilderInterface::Entry> entries;  // one value each (see below)
  std::vector<uint32_t> first_row;                   // per key: its first entry
  std::vector<uint32_t> rows;                        // per key: its number of entries
  std::vector<uint32_t> key_of;                      // per entry: its key (0 for an empty key)
  std::vector<uint32_t> offset_of;  // per entry: its offset among its key's entries
};

// The messages of a build whose range words break their limits: too many entries, too
// many entries of one key.
struct RangeWordLimitMessages {
  const char* entries;
  const char* values_per_key;
};

// False (logged) when the keys are out of order, or, when `limits` is given, when the
// range words cannot hold the rows. Each key's value is its range word when
// `range_words`, else one empty value.
bool GenerateKeyTrieEntries(const std::vector<DictionaryBuilderInterface::Entry>& entries,
                            bool range_words, const RangeWordLimitMessages* limits,
                            KeyTrieEntries* out);

// The key of each node id of a trie built from `keys`; false when a node id is not below
// the number of keys, as the compact tables require.
bool KeysByNodeId(const std::vector<TrieBuilderInterface::Entry>& keys,
                  std::vector<uint32_t>* key_of_node);

// Longest payload without its trailing zero bytes.
size_t TrimmedPayloadSize(const MemoryChunk& payload);

// The 16-bit fingerprint of a value: the default 16-bit CRC over its bytes.
uint16_t ValueFingerprint(std::string_view value);

// The smallest k with 2^k >= n (0 for n <= 1).
int Log2Ceiling(uint64_t n);

}  // namespace dictionary_builder_utils

}  // namespace z18a_vuvir::engine::hmm

// Registers a builder class under its key and the dictionary name as alias.
#define LX_REGISTER_DICTIONARY_BUILDER(Class, key, dictionary_name)                            \
  namespace {                                                                                  \
  const bool LX_INTERNAL_REGISTRY_CONCAT(lx_dictionary_builder_registered_, __COUNTER__) =     \
      ::z18a_vuvir::engine::hmm::DictionaryBuilderInterfaceRegisterer::Global().Register(      \
          (key),                                                                               \
          [] {                                                                                 \
            return std::unique_ptr<::z18a_vuvir::engine::hmm::DictionaryBuilderInterface>(     \
                new Class);                                                                    \
          },                                                                                   \
          __FILE__, __LINE__) &&                                                               \
      ::z18a_vuvir::engine::hmm::DictionaryBuilderInterfaceRegisterer::Global().RegisterAlias( \
          (dictionary_name), (key));                                                           \
  }

#endif  // LEXORA_I18N_INPUT_ENGINE_HMM_INTERNAL_STORAGE_DICTIONARY_BUILDER_H_
