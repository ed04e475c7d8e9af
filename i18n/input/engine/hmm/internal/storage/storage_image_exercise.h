// Runs the loaders of the tries, the range table and the bit vector over bytes from
// outside, and every look-up and edit over what loads. Shared by the fuzz
// target and by the byte-flip test; a fault is a crash, a sanitizer report or an abort.
#ifndef LEXORA_I18N_INPUT_ENGINE_HMM_INTERNAL_STORAGE_STORAGE_IMAGE_EXERCISE_H_
#define LEXORA_I18N_INPUT_ENGINE_HMM_INTERNAL_STORAGE_STORAGE_IMAGE_EXERCISE_H_

#include <cstddef>
#include <cstdint>
#include <string>

namespace z18a_vuvir::engine::testing {

// Puts a fresh checksum into a trie or range-table image whose header names a size that
// fits, so that the structural checks behind the checksum are reached.
void ResealStorageImage(std::string* image);

// Loads the bytes as each of them (as they are, and resealed) and exercises what
// loads. Aborts when a loaded trie or table cannot be persisted and loaded again.
void ExerciseStorageImage(const uint8_t* data, size_t size);

}  // namespace z18a_vuvir::engine::testing

#endif  // LEXORA_I18N_INPUT_ENGINE_HMM_INTERNAL_STORAGE_STORAGE_IMAGE_EXERCISE_H_
