// Memory addresses as text, for component specifications that name in-process data.
#ifndef LEXORA_NLP_PELK_COMPONENTS_COMMON_MOBILE_SIMPLE_PTOA_H_
#define LEXORA_NLP_PELK_COMPONENTS_COMMON_MOBILE_SIMPLE_PTOA_H_

#include <string>

namespace nlp_pelk::mobile {

// Lower-case hexadecimal digits of the address, no prefix, no leading zeros (at least one
// digit): 0x1F00 gives "1f00".
std::string SimplePtoa(const void* p);

}  // namespace nlp_pelk::mobile

#endif  // LEXORA_NLP_PELK_COMPONENTS_COMMON_MOBILE_SIMPLE_PTOA_H_
