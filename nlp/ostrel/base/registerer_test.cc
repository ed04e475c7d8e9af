/*
 * Exercises the factory registry with two small shapes: creation by alias, the lifetime of a
 * registration, duplicate names and aliases, and an empty creator. The registry is shared by the
 * whole process, so a registration made in one test has to end with that test's own object.
 */
#include "nlp/ostrel/base/registerer.h"

#include <functional>
#include <memory>
#include <string>

#include "gtest/gtest.h"

namespace ostrel::base {
namespace {

struct Shape {
  virtual ~Shape() = default;
  virtual std::string What() const = 0;
};

struct Circle : Shape {
  explicit Circle(std::string label) : label(std::move(label)) {}
  std::string What() const override { return "circle " + label; }
  std::string label;
};

struct Square : Shape {
  explicit Square(std::string label) : label(std::move(label)) {}
  std::string What() const override { return "square " + label; }
  std::string label;
};

using ShapeRegisterer = FactoryRegisterer<Shape, std::string>;

// Made by a static initialiser and kept for the whole run, so the tests can count on the name and
// alias being present and taken.
const RegistererWrapper<ShapeRegisterer> kCircle("Circle", "CIRCLE", __FILE__, 0,
                                                 &ClassRegisterer<Circle, ShapeRegisterer>::Create);

TEST(RegistererTest, CreatesByAliasOnly) {
  std::unique_ptr<Shape> shape = ShapeRegisterer::CreateByAlias("CIRCLE", "a");
  ASSERT_NE(shape, nullptr);
  EXPECT_EQ(shape->What(), "circle a");
  // A registered name is not an alias.
  EXPECT_DEATH(ShapeRegisterer::CreateByAlias("Circle", "a"),
               "Check failed: al != aliases_->end\\(\\) Undefined alias \"Circle\"");
}

TEST(RegistererTest, RegistrationLastsAsLongAsItsObject) {
  {
    ShapeRegisterer square("Square", "SQUARE", 1, &ClassRegisterer<Square, ShapeRegisterer>::Create);
    EXPECT_EQ(ShapeRegisterer::CreateByAlias("SQUARE", "b")->What(), "square b");
  }
  // The destructor ran at the closing brace and erased the alias, so the lookup stops at its first
  // check.
  EXPECT_DEATH(ShapeRegisterer::GetByAlias("SQUARE"), "Undefined alias \"SQUARE\"");
  // The name and alias are free again.
  ShapeRegisterer again("Square", "SQUARE", 1, &ClassRegisterer<Square, ShapeRegisterer>::Create);
  EXPECT_EQ(ShapeRegisterer::CreateByAlias("SQUARE", "c")->What(), "square c");
}

TEST(RegistererTest, DuplicatesStopTheProgram) {
  const auto create = &ClassRegisterer<Square, ShapeRegisterer>::Create;
  // A second registration of a name, even under another alias.
  EXPECT_DEATH(ShapeRegisterer("Circle", "ROUND", 0, create),
               "Check failed: r.second Object Circle is defined in multiple files.");
  // Ring enters the name table before its alias collides. A death test runs its statement in a
  // child process, so that entry does not reach this one.
  EXPECT_DEATH(ShapeRegisterer("Ring", "CIRCLE", 0, create),
               "Check failed: aliases_->emplace\\(alias_, name_\\).second Alias CIRCLE "
               "registered twice.");
}

TEST(RegistererTest, AnEmptyCreatorThrows) {
  // A null pointer becomes an empty std::function, which registers like any other; the failure
  // comes only when CreateByAlias calls it.
  ShapeRegisterer empty("Empty", "EMPTY", 0, nullptr);
  EXPECT_THROW(ShapeRegisterer::CreateByAlias("EMPTY", "x"), std::bad_function_call);
}

}  // namespace
}  // namespace ostrel::base
