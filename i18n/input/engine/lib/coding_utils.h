// Base-128 variable-length integers inside strings, in which token dictionaries store
// token ids: at most 5 bytes, the fifth at most 15.
#ifndef LEXORA_I18N_INPUT_ENGINE_LIB_CODING_UTILS_H_
#define LEXORA_I18N_INPUT_ENGINE_LIB_CODING_UTILS_H_

#include <cstdint>
#include <string_view>
#include <vector>

namespace z18a_vuvir::engine::coding_utils {

// Decodes one integer at *position and moves the position past it. False, with nothing
// written or moved, when the position lies outside the string, the integer runs past its
// end, or the fifth byte is above 15.
bool DecodeUint32FromString(std::string_view text, int* position, uint32_t* value);
// Decodes the whole string as a run of integers, appended to `values` (cleared first; may
// be null to validate only). False on a bad integer; the ones before it stay appended.
bool DecodeUint32sFromString(std::string_view text, std::vector<uint32_t>* values);

}  // namespace z18a_vuvir::engine::coding_utils

#endif  // LEXORA_I18N_INPUT_ENGINE_LIB_CODING_UTILS_H_
