// Loads editable dictionary blobs from outside (two-trie or single-trie) and walks, looks
// up, edits and persists what loads. Shared by the fuzz target and by the test that runs
// its regression inputs; a fault is a crash or a sanitizer report.
#ifndef LEXORA_I18N_INPUT_ENGINE_HMM_INTERNAL_STORAGE_MUTABLE_DICTIONARY_EXERCISE_H_
#define LEXORA_I18N_INPUT_ENGINE_HMM_INTERNAL_STORAGE_MUTABLE_DICTIONARY_EXERCISE_H_

#include <cstddef>
#include <cstdint>

namespace z18a_vuvir::engine::testing {

// The first byte picks the class (bit 2) and the header version (below 3: the legacy
// record); the rest is copied to 8-aligned memory and loaded. Returns whether it loaded.
bool ExerciseMutableDictionaryBlob(const uint8_t* data, size_t size);

}  // namespace z18a_vuvir::engine::testing

#endif  // LEXORA_I18N_INPUT_ENGINE_HMM_INTERNAL_STORAGE_MUTABLE_DICTIONARY_EXERCISE_H_
