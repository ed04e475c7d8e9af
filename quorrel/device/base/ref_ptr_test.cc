/*
 * Checks when reference counts rise and fall, using objects whose destructor increments an outside
 * counter.
 */
#include "quorrel/device/base/ref_ptr.h"

#include "gtest/gtest.h"

namespace quorrel::device {
namespace {

class Base : public RefObject<Base> {
 public:
  explicit Base(int* deleted) : deleted_(deleted) {}
  // Virtual because the last release deletes through Base, even for a Derived object.
  virtual ~Base() { ++*deleted_; }

 private:
  int* deleted_;
};

class Derived : public Base {
 public:
  using Base::Base;
};

TEST(RefPtrTest, CountsReferencesAndDeletesAtZero) {
  int deleted = 0;
  {
    ref_ptr<Derived> derived = make_ref<Derived>(&deleted);
    EXPECT_EQ(derived->ref_count(), 1);
    ref_ptr<Base> base = derived;  // converting copy
    EXPECT_EQ(derived->ref_count(), 2);
    ref_ptr<Base> moved = std::move(base);
    EXPECT_FALSE(base);
    EXPECT_EQ(derived->ref_count(), 2);
    ref_ptr<Base> extra = add_ref<Base>(derived.get());
    EXPECT_EQ(derived->ref_count(), 3);
    extra.reset();
    // Dropping `extra` and `derived` takes the count from 3 to 1, held by `moved`.
    derived.reset();
    EXPECT_EQ(deleted, 0);
    EXPECT_EQ(moved->ref_count(), 1);
  }
  EXPECT_EQ(deleted, 1);
}

TEST(RefPtrTest, AssignRefAdoptsTheCreatorsReference) {
  int deleted = 0;
  Base* raw = new Base(&deleted);
  {
    ref_ptr<Base> adopted = assign_ref(raw);
    EXPECT_EQ(adopted->ref_count(), 1);
    ref_ptr<Base>& same = adopted;
    // The by-value parameter raises the count to 2; after the swap its destructor brings it back
    // to 1.
    adopted = same;  // self-assignment keeps the object
    EXPECT_EQ(adopted->ref_count(), 1);
  }
  EXPECT_EQ(deleted, 1);
}

}  // namespace
}  // namespace quorrel::device
