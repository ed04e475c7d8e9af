// An interface whose only implementation registers itself from a static initialiser in
// registration_fixture.cc; nothing else names that implementation.
#ifndef LEXORA_BASE_TESTING_REGISTRATION_FIXTURE_H_
#define LEXORA_BASE_TESTING_REGISTRATION_FIXTURE_H_

#include <string>

#include "base/registry.h"

namespace lexora::testing {

class RegisteredWidget {
 public:
  virtual ~RegisteredWidget() = default;
  virtual std::string Describe() const = 0;
};

using RegisteredWidgetRegistry = Registry<RegisteredWidget, int>;

}  // namespace lexora::testing

#endif  // LEXORA_BASE_TESTING_REGISTRATION_FIXTURE_H_
