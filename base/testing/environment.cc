/*
 * Copies an environment variable into a string, testing for null before looking at the first
 * character because getenv returns null for an unset name.
 */
#include "base/testing/environment.h"

#include <cstdlib>

#include "base/logging.h"

namespace lexora::testing {

std::string PathFromEnvironment(const char* name) {
  const char* value = std::getenv(name);
  LX_CHECK(value != nullptr && *value != '\0')
      << name << " is not set: ctest sets it from the test's CMakeLists.txt (ENV of "
      << "lexora_test); set it by hand to run the test outside ctest";
  return value;
}

}  // namespace lexora::testing
