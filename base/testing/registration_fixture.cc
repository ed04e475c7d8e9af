/*
 * Defines a widget that is local to this file and registers a factory for it, so other code
 * reaches it through the registry by the name "linked_widget".
 */
#include "base/testing/registration_fixture.h"

#include <memory>

namespace lexora::testing {
namespace {

class LinkedWidget : public RegisteredWidget {
 public:
  explicit LinkedWidget(int size) : size_(size) {}
  std::string Describe() const override { return "linked widget " + std::to_string(size_); }

 private:
  int size_;
};

}  // namespace

LX_REGISTER_FACTORY(RegisteredWidgetRegistry, "linked_widget",
                    [](int size) -> std::unique_ptr<RegisteredWidget> {
                      // Converts to the interface's pointer through the lambda's stated return
                      // type.
                      return std::make_unique<LinkedWidget>(size);
                    })

}  // namespace lexora::testing
