// Paths the build hands a test through its environment (lexora_test's ENV, set by ctest).
// A path compiled into a test would tie its units to one checkout's location, and every
// fresh clone elsewhere would compile them again instead of taking them from the shared
// compiler cache.
#ifndef LEXORA_BASE_TESTING_ENVIRONMENT_H_
#define LEXORA_BASE_TESTING_ENVIRONMENT_H_

#include <string>

namespace lexora::testing {

// The value of the environment variable `name`; a check failure that names the variable
// when it is unset or empty (the test was run outside ctest).
std::string PathFromEnvironment(const char* name);

}  // namespace lexora::testing

#endif  // LEXORA_BASE_TESTING_ENVIRONMENT_H_
