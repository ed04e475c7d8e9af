/*
 * Assembles the two editable dictionary kinds from empty tries, range tables and phrase tables,
 * whose record sizes come from the build options. Each Build makes its parts first and gives up
 * with null if one of them fails; otherwise the parts move into a new dictionary, which a shared
 * helper then fills. The raw pointer returned at the end belongs to the caller. The sizes given to
 * the tables and those written to the metadata come from the same options and must stay in
 * agreement.
 */
#include "i18n/input/engine/hmm/internal/storage/mutable_dictionary_builder.h"

#include <algorithm>
#include <memory>
#include <utility>

#include "i18n/input/engine/hmm/internal/storage/mutable_dictionary.h"
#include "i18n/input/engine/hmm/internal/storage/phrase_table.h"
#include "i18n/input/engine/hmm/internal/storage/range_table.h"
#include "i18n/input/engine/hmm/internal/storage/single_trie_mutable_dictionary.h"

namespace z18a_vuvir::engine::hmm {
namespace {

// The empty trie of a key set, values `value_size` bytes.
std::unique_ptr<TrieInterface> EmptyTrie(const DictionaryBuilderInterface::KeySetOptions& set,
                                         int32_t value_size) {
  TrieBuilderInterface::Options options;
  options.alphabet = set.alphabet;
  options.wildcard = static_cast<int32_t>(set.special_char);
  options.nested_trie_type = set.sub_trie_type;
  options.value_size = value_size;
  return dictionary_builder_utils::BuildEmptyTrie(set.trie_type, options);
}

std::unique_ptr<RangeTable> EmptyRanges() {
  auto table = std::make_unique<RangeTable>();
  return table->Initialize() ? std::move(table) : nullptr;
}

std::unique_ptr<PhraseTableInterface> EmptyPhrases(int32_t phrase_size) {
  auto table = std::make_unique<FixedPhraseTable>(static_cast<uint32_t>(phrase_size));
  if (!table->Initialize()) return nullptr;
  return table;
}

// Sorts the entries and adds them through the new dictionary's editor; null on a failure.
DictionaryInterface* AddEntries(std::unique_ptr<DictionaryInterface> dictionary,
                                std::vector<DictionaryBuilderInterface::Entry>* entries) {
  // Reorders the caller's vector in place. Being stable, it keeps entries that compare equal in
  // the order given, so duplicates are added in that order.
  std::stable_sort(entries->begin(), entries->end(), DefaultEntryCompareFunc);
  scoped_destroyable_ptr<DictionaryInterface::Editor> editor(dictionary->Edit());
  if (!editor) return nullptr;
  for (const DictionaryBuilderInterface::Entry& entry : *entries) {
    // One refused entry fails the whole build. The early return destroys the editor first and then
    // the half-filled dictionary, since the parameter outlives the local.
    if (!editor->Add(entry.key, entry.value, entry.key_value_payload, entry.value_payload)) {
      return nullptr;
    }
  }
  // Ends the edit while this function still owns the dictionary, before ownership passes to the
  // caller.
  editor.reset();
  return dictionary.release();
}

MutableDictionary::MetaData MetaDataOf(const DictionaryBuilderInterface::Options& options) {
  MutableDictionary::MetaData meta;
  // A negative size counts as 0, here and in the Build methods, so the metadata and the table
  // widths agree.
  meta.set_key_value_payload_size(std::max(options.key_value_payload_size, 0));
  meta.set_value_payload_size(std::max(options.value_payload_size, 0));
  meta.set_has_key_fingerprint(false);
  meta.set_has_value_fingerprint(options.build_fingerprints != 0);
  meta.set_token_category(static_cast<int32_t>(options.token_category));
  return meta;
}

}  // namespace

DictionaryInterface* MutableDictionaryBuilder::Build(const Options& options,
                                                     std::vector<Entry>* entries) {
  const int32_t pair_payload = std::max(options.key_value_payload_size, 0);
  const int32_t value_payload = std::max(options.value_payload_size, 0);
  auto key_trie = EmptyTrie(options.key_set, 4);
  // Each value record is the payload plus 4 bytes, or plus 6 with fingerprints: a payload of 8
  // gives 12 or 14.
  auto value_trie =
      EmptyTrie(options.value_set, value_payload + (options.build_fingerprints ? 6 : 4));
  auto key_value_ranges = EmptyRanges();
  auto value_key_ranges = EmptyRanges();
  // Only the key-to-value direction carries the pair payload: a payload of 3 makes 7-byte records
  // here and 4-byte ones in the reverse table.
  auto key_value_phrases = EmptyPhrases(pair_payload + 4);
  auto value_key_phrases = EmptyPhrases(4);
  // Must come before the moves below, as the dictionary is built on the assumption that it
  // receives all six parts.
  if (!key_trie || !value_trie || !key_value_ranges || !value_key_ranges ||
      !key_value_phrases || !value_key_phrases) {
    return nullptr;
  }
  return AddEntries(std::make_unique<MutableDictionary>(
                        MetaDataOf(options), std::move(key_trie), std::move(value_trie),
                        std::move(key_value_ranges), std::move(value_key_ranges),
                        std::move(key_value_phrases), std::move(value_key_phrases)),
                    entries);
}

DictionaryInterface* SingleTrieMutableDictionaryBuilder::Build(const Options& options,
                                                               std::vector<Entry>* entries) {
  // Keys and values share this one trie, set up from key_set alone; value_set is not used.
  auto trie = EmptyTrie(options.key_set, options.build_fingerprints ? 6 : 4);
  auto ranges = EmptyRanges();
  // One table serves here instead of two, with 8 fixed bytes per record beside the payload: a
  // payload of 4 gives 12.
  auto phrases = EmptyPhrases(std::max(options.key_value_payload_size, 0) + 8);
  if (!trie || !ranges || !phrases) return nullptr;
  return AddEntries(std::make_unique<SingleTrieMutableDictionary>(
                        MetaDataOf(options), std::move(trie), std::move(ranges),
                        std::move(phrases)),
                    entries);
}

LX_REGISTER_DICTIONARY_BUILDER(MutableDictionaryBuilder, "MutableDictionaryBuilder",
                               "MutableDictionary")
LX_REGISTER_DICTIONARY_BUILDER(SingleTrieMutableDictionaryBuilder,
                               "SingleTrieMutableDictionaryBuilder", "SingleTrieMutableDictionary")

}  // namespace z18a_vuvir::engine::hmm
