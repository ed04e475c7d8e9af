// Test-side writers of the darts-clone trie's parts, which the engine only reads: a
// double array of a few keys, a minimal perfect hash found by seed search, and the whole
// trie block. Written independently of the reader, from the unit layout alone.
#ifndef LEXORA_I18N_INPUT_ENGINE_HMM_INTERNAL_STORAGE_TESTING_DARTS_CLONE_IMAGE_WRITER_H_
#define LEXORA_I18N_INPUT_ENGINE_HMM_INTERNAL_STORAGE_TESTING_DARTS_CLONE_IMAGE_WRITER_H_

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "i18n/input/engine/hmm/internal/storage/minimal_perfect_hash.h"

namespace z18a_vuvir::engine::testing {

struct DartsCloneKey {
  std::string key;              // no zero byte
  uint32_t stored_value = 0;    // the double array's value: 0 for a key of the set
  std::string record;           // the key's value record
};

// The units (4 bytes each) of a double array holding the keys, which must be distinct.
// With `shifted_offsets` every offset is a multiple of 256 stored with bit 9 set.
std::string WriteDartsDoubleArray(const std::vector<DartsCloneKey>& keys, bool shifted_offsets);

// A hash numbering the keys 0 .. size - 1 (null when no seed below 10,000 works).
std::unique_ptr<hmm::MinimalPerfectHash> BuildMinimalPerfectHash(
    const std::vector<std::string>& keys);
// The hash's image.
std::string MinimalPerfectHashImage(const hmm::MinimalPerfectHash& hash);

// The trie block: every key of the list counted and hashed, its record at its hash id.
// Records must all be `value_width` bytes long.
std::string WriteDartsCloneTrieImage(const std::vector<DartsCloneKey>& keys,
                                     uint64_t value_width, bool shifted_offsets = false);

}  // namespace z18a_vuvir::engine::testing

#endif  // LEXORA_I18N_INPUT_ENGINE_HMM_INTERNAL_STORAGE_TESTING_DARTS_CLONE_IMAGE_WRITER_H_
