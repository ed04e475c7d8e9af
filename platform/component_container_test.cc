/*
 * Checks how a component container creates, caches and drops instances. Two registrars add test
 * components while static objects are initialised, each component's creation block writes to a
 * shared event log, and a single test drives a container through its phases in order. The log is
 * cleared between phases, so each expectation on it covers one phase.
 */
#include "platform/component_container.h"

#include <string>
#include <vector>

#include "base/testing/log_capture.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"

namespace lexora::platform {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

constexpr Protocol kEagerProtocol{"TestEager"};
constexpr Protocol kLazyProtocol{"TestLazy"};
constexpr Protocol kUncachedProtocol{"TestUncached"};
constexpr Protocol kUnknownProtocol{"TestUnknown"};

std::vector<std::string>& Events() {
  static auto* events = new std::vector<std::string>();
  return *events;
}

class Recorder : public ComponentBase {
 public:
  explicit Recorder(std::string name) : name(std::move(name)) {}
  void ContainerWillBeEmptied() override { Events().push_back("emptied " + name); }
  std::string name;
};

Component Make(const Protocol* protocol, InstantiationTiming timing, bool cacheable) {
  Component component;
  component.protocol = protocol;
  component.timing = timing;
  // Captures only the pointer and the flag, so it can run long after Make returns; the protocol
  // constants have static storage.
  component.creation_block = [protocol, cacheable](ComponentContainer& container,
                                                   bool* is_cacheable) {
    *is_cacheable = cacheable;
    auto context = container.context_as<std::string>();
    Events().push_back(std::string("create ") + protocol->name + " in " +
                       (context ? *context : "none"));
    return std::make_shared<Recorder>(protocol->name);
  };
  return component;
}

const ComponentRegistrar kFirst("First", [] {
  return std::vector<Component>{
      Make(&kEagerProtocol, InstantiationTiming::kAlwaysEager, true),
      Make(&kLazyProtocol, InstantiationTiming::kLazy, true),
  };
});
// Registered after kFirst, since objects in one source file are initialised top to bottom. Its
// eager TestLazy must therefore lose to the lazy one above, and the test checks that by finding no
// "create TestLazy" event after eager creation.
const ComponentRegistrar kSecond("Second", [] {
  return std::vector<Component>{
      Make(&kLazyProtocol, InstantiationTiming::kAlwaysEager, true),  // duplicate
      Make(&kUncachedProtocol, InstantiationTiming::kLazy, false),
  };
});

TEST(ComponentContainerTest, EagerLazyCachingAndDuplicates) {
  Events().clear();
  auto context = std::make_shared<std::string>("ctx");
  lexora::testing::ScopedLogCapture log;
  ComponentContainer container(context);
  EXPECT_THAT(log.messages(),
              ElementsAre(HasSubstr("Attempted to register protocol TestLazy")));

  container.InstantiateEagerComponents();
  container.InstantiateEagerComponents();  // once only
  EXPECT_THAT(Events(), ElementsAre("create TestEager in ctx"));

  auto lazy = container.InstanceFor<Recorder>(&kLazyProtocol);
  ASSERT_NE(lazy, nullptr);
  EXPECT_EQ(container.InstanceFor<Recorder>(&kLazyProtocol), lazy);
  auto uncached = container.InstanceForProtocol(&kUncachedProtocol);
  // The first instance is still held here, so a new one cannot reuse its address and the
  // comparison is sound.
  EXPECT_NE(container.InstanceForProtocol(&kUncachedProtocol), uncached);
  EXPECT_EQ(container.InstanceForProtocol(&kUnknownProtocol), nullptr);

  Events().clear();
  container.RemoveAllCachedInstances();
  // Only cached instances are told: the two TestUncached objects leave no event.
  EXPECT_THAT(Events(), ElementsAre("emptied TestEager", "emptied TestLazy"));
  Events().clear();
  EXPECT_NE(container.InstanceFor<Recorder>(&kLazyProtocol), lazy);
  EXPECT_THAT(Events(), ElementsAre("create TestLazy in ctx"));

  context.reset();
  EXPECT_EQ(container.context(), nullptr);  // held weakly
}

}  // namespace
}  // namespace lexora::platform
