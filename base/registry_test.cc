/*
 * Tests Registry with small Shape classes whose Name() tells which factory ran. Square is
 * registered in the global registry during static initialisation, as real users do it, while the
 * refusal test fills a local registry so that its keys stay out of the global one.
 */
#include "base/registry.h"

#include <memory>
#include <string>

#include "base/testing/registration_fixture.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"

namespace lexora {
namespace {

struct Shape {
  virtual ~Shape() = default;
  virtual std::string Name() const = 0;
};
struct Square : Shape {
  std::string Name() const override { return "square"; }
};
struct Circle : Shape {
  std::string Name() const override { return "circle"; }
};
using ShapeRegistry = Registry<Shape>;

// Its instances all share one signature returning the base pointer, so they fit ShapeRegistry's
// Factory, which takes no arguments.
template <typename T>
std::unique_ptr<Shape> Make() {
  return std::make_unique<T>();
}

LX_REGISTER_FACTORY(ShapeRegistry, "Square", Make<Square>)

TEST(RegistryTest, StaticRegistrationIsFoundByKeyAndAlias) {
  ShapeRegistry& registry = ShapeRegistry::Global();
  ASSERT_TRUE(registry.RegisterAlias("box", "Square"));
  EXPECT_EQ(registry.Create("Square")->Name(), "square");
  EXPECT_EQ(registry.Create("box")->Name(), "square");
  // Resolve gives the key behind an alias, not the alias itself.
  EXPECT_EQ(registry.Resolve("box"), "Square");
  EXPECT_EQ(registry.Create("triangle"), nullptr);
  auto entry = registry.Find("Square");
  ASSERT_TRUE(entry.has_value());
  EXPECT_EQ(entry->file, "base/registry_test.cc");
}

TEST(RegistryTest, SecondRegistrationIsRefusedAndFirstStays) {
  ShapeRegistry registry;
  EXPECT_TRUE(registry.Register("shape", Make<Square>));
  EXPECT_FALSE(registry.Register("shape", Make<Circle>));
  EXPECT_TRUE(registry.Register("circle", Make<Circle>));
  // Keys and aliases share one name space, so an alias may not reuse the key "circle".
  EXPECT_FALSE(registry.RegisterAlias("circle", "shape"));
  EXPECT_EQ(registry.Create("shape")->Name(), "square");
  // Only the two accepted keys are listed, in the map's sorted order.
  EXPECT_THAT(registry.Keys(), ::testing::ElementsAre("circle", "shape"));
}

TEST(RegistryTest, FactoryArgumentsArePassed) {
  // Registered in a library this executable links whole but never names.
  auto widget = testing::RegisteredWidgetRegistry::Global().Create("linked_widget", 3);
  ASSERT_NE(widget, nullptr);
  EXPECT_EQ(widget->Describe(), "linked widget 3");
}

TEST(RegistryDeathTest, CreateByNameOrDieNamesTheKey) {
  // Create returns null for the unknown name, and the check then aborts with the name in its
  // message.
  EXPECT_DEATH(ShapeRegistry::Global().CreateByNameOrDie("hexagon"),
               "no factory registered under hexagon");
}

}  // namespace
}  // namespace lexora
