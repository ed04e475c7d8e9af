// The conversion of a dictionary's breadth-first options into its trie's.
#ifndef LEXORA_I18N_INPUT_ENGINE_HMM_PUBLIC_BFS_OPTIONS_HELPER_H_
#define LEXORA_I18N_INPUT_ENGINE_HMM_PUBLIC_BFS_OPTIONS_HELPER_H_

#include "i18n/input/engine/hmm/internal/storage/trie_interface.h"
#include "i18n/input/engine/hmm/public/dictionary_interface.h"

namespace z18a_vuvir::engine::hmm {

// From the trie defaults: the accept flags, the prefix threshold, the prefix flag (set for
// PREFIX_MATCH; any type but the two matches is logged and searched exactly), the restart
// guard, the wildcard window and limit and the filter. The penalty, recorder, callback and
// limits stay with the dictionary.
BFSIteratorOptions ToTrieBFSIteratorOptions(const DictionaryInterface::BFSIteratorOptions& options);

}  // namespace z18a_vuvir::engine::hmm

#endif  // LEXORA_I18N_INPUT_ENGINE_HMM_PUBLIC_BFS_OPTIONS_HELPER_H_
