// Checks a serialized model's normalizer and denormalizer character maps before the library
// sees them. Internal to nlp/spm/.
//
// A map is a little-endian u32 trie size, a double-array trie of u32 units, and the
// NUL-terminated replacement texts its rules point to. The library walks the trie with the
// bytes of every text it normalizes, without bounds checks, and collects at most 32 rules
// of one key on its stack: so every walk any input can take must stay inside the units,
// every rule must point to a terminated text, and no key may match more than 32 rules.
#ifndef LEXORA_NLP_SPM_INTERNAL_NORMALIZER_MAPS_H_
#define LEXORA_NLP_SPM_INTERNAL_NORMALIZER_MAPS_H_

#include <string>
#include <string_view>

namespace lexora::spm::internal {

// Empty when both maps (either may be absent) are safe to walk; else a sentence naming the
// map and the check that fails, e.g. "The model's normalizer character map: unit 0 leads
// to unit 4194273, outside the 256 units of the trie".
std::string CheckNormalizerMaps(std::string_view serialized_model);

}  // namespace lexora::spm::internal

#endif  // LEXORA_NLP_SPM_INTERNAL_NORMALIZER_MAPS_H_
