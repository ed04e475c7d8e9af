/*
 * Copies the dictionary-level search settings field by field into freshly made trie options, so a
 * field not assigned here keeps the trie's own default.
 */
#include "i18n/input/engine/hmm/public/bfs_options_helper.h"

#include "base/logging.h"

namespace z18a_vuvir::engine::hmm {

BFSIteratorOptions ToTrieBFSIteratorOptions(
    const DictionaryInterface::BFSIteratorOptions& options) {
  BFSIteratorOptions trie_options;  // the trie's defaults
  trie_options.min_prefix_input_units =
      static_cast<uint32_t>(options.prefix_min_input_units);
  if (options.lookup_type == PREFIX_MATCH) {
    trie_options.lookup_type = PREFIX_MATCH;
  } else if (options.lookup_type != EXACT_MATCH) {
    // This only logs: lookup_type keeps the value trie_options was made with, and the fields below
    // are still copied.
    LX_LOG(ERROR) << "Unknown BFSIterator Type : " << static_cast<int>(options.lookup_type);
  }
  trie_options.allow_epsilon = options.accept_empty_input != 0;
  trie_options.allow_duplicate = options.accept_duplicate_input != 0;
  trie_options.restrict_word_start = options.restart_guard != 0;
  trie_options.wildcard = options.trie_window[0];
  trie_options.wildcard_min = options.trie_window[1];
  trie_options.wildcard_max = static_cast<int32_t>(options.trie_limit);
  trie_options.path_arbiter = options.trie_filter;
  return trie_options;
}

}  // namespace z18a_vuvir::engine::hmm
