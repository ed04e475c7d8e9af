/*
 * Tests the list by building small lists and reading their order back through iteration. The plain
 * lists use items on the stack, while the owning list uses heap items that log their deletion,
 * which shows both who owns an item and in what order items are deleted.
 */
#include "quorrel/device/base/intrusive_list.h"

#include <memory>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"

namespace quorrel::device {
namespace {

using ::testing::ElementsAre;

struct SecondTag {};

struct Item : IntrusiveLinkBase<>, IntrusiveLinkBase<SecondTag> {
  Item(int v, std::vector<int>* deleted_log = nullptr) : value(v), deleted(deleted_log) {}
  ~Item() {
    if (deleted) deleted->push_back(value);
  }
  int value;
  // Not owned; the log must outlive an item that points to it.
  std::vector<int>* deleted;
};

template <typename List>
std::vector<int> Values(const List& list) {
  std::vector<int> values;
  for (Item* item : list) values.push_back(item->value);
  return values;
}

TEST(IntrusiveListTest, LinksInsertsAndErasesInPlace) {
  // Declared before the list because locals are destroyed in reverse: the list's destructor still
  // writes to the links of items on it.
  Item a(1), b(2), c(3), d(4);
  IntrusiveList<Item> list;
  list.push_back(&b);
  list.push_front(&a);
  list.push_back(&d);
  list.insert(&d, &c);
  EXPECT_THAT(Values(list), ElementsAre(1, 2, 3, 4));
  EXPECT_EQ(list.size(), 4u);
  EXPECT_EQ(list.front(), &a);
  EXPECT_EQ(list.back(), &d);
  EXPECT_EQ(list.previous(&c), &b);

  EXPECT_EQ(list.erase(&b), &c);
  EXPECT_EQ(list.erase(&d), nullptr);
  EXPECT_EQ(list.erase(nullptr), nullptr);
  EXPECT_THAT(Values(list), ElementsAre(1, 3));
  EXPECT_FALSE(IntrusiveList<Item>::is_linked(&b));

  // end() holds a null link, so stepping back from it reads the list's tail.
  auto it = list.end();
  --it;
  EXPECT_EQ(*it, &c);
  list.clear();
  EXPECT_TRUE(list.empty());
}

TEST(IntrusiveListTest, ElementCanBeOnTwoListsThroughTwoLinks) {
  Item a(1), b(2);
  IntrusiveList<Item> first;
  IntrusiveList<Item, SecondTag> second;
  first.push_back(&a);
  first.push_back(&b);
  second.push_back(&b);
  second.push_back(&a);
  EXPECT_THAT(Values(first), ElementsAre(1, 2));
  EXPECT_THAT(Values(second), ElementsAre(2, 1));
}

TEST(IntrusiveListTest, MergeFromAppendsAndEmptiesTheOther) {
  Item a(1), b(2), c(3);
  IntrusiveList<Item> list, other, empty;
  list.push_back(&a);
  other.push_back(&b);
  other.push_back(&c);
  list.merge_from(&empty);
  // Counts add up as 1 + 2 = 3, and `other` forgets its items, so its destructor leaves their
  // links alone.
  list.merge_from(&other);
  EXPECT_THAT(Values(list), ElementsAre(1, 2, 3));
  EXPECT_TRUE(other.empty());
  EXPECT_EQ(list.size(), 3u);
  EXPECT_EQ(list.back(), &c);
}

TEST(IntrusiveListTest, OwningListDeletesFrontToBack) {
  std::vector<int> deleted;
  {
    IntrusiveList<std::unique_ptr<Item>> list;
    list.push_back(std::make_unique<Item>(1, &deleted));
    list.push_back(std::make_unique<Item>(2, &deleted));
    list.push_back(std::make_unique<Item>(3, &deleted));
    list.push_back(std::make_unique<Item>(4, &deleted));
    // take() unlinks item 1 without deleting it, so pop_front() below deletes item 2, and 3 and 4
    // remain for the list's destructor.
    std::unique_ptr<Item> taken = list.take(list.front());
    EXPECT_EQ(taken->value, 1);
    list.pop_front();
    EXPECT_THAT(deleted, ElementsAre(2));
  }
  // The taken one goes first (declared last), then the list's, first to last.
  EXPECT_THAT(deleted, ElementsAre(2, 1, 3, 4));
}

}  // namespace
}  // namespace quorrel::device
