// Memory addresses as text, for component specifications that name in-process data.
#ifndef LEXORA_NLP_PELK_COMPONENTS_COMMON_MOBILE_SIMPLE_PTOA_H_
#define LEXORA_NLP_PELK_COMPONENTS_COMMON_MOBILE_SIMPLE_PTOA_H_

#include <string>
#include <string_view>

namespace nlp_pelk::mobile {

// Lower-case hexadecimal digits of the address, no prefix, no leading zeros (at least one
// digit): 0x1F00 gives "1f00".
std::string SimplePtoa(const void* p);

// The inverse of SimplePtoa: `text` read as an unsigned 64-bit number in radix 16
// (surrounding ASCII white space and a "0x" prefix allowed). False, with an error line, for
// a null `out` or a text that is no such number; *out is then untouched.
bool SimpleAtop(std::string_view text, void** out);

}  // namespace nlp_pelk::mobile

#endif  // LEXORA_NLP_PELK_COMPONENTS_COMMON_MOBILE_SIMPLE_PTOA_H_
