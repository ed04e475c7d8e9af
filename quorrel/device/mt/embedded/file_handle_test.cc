/*
 * Checks that a file map hands out shared ownership: a handle found through a string_view key
 * stays readable after the maps that held it are gone, and is freed with its last owner.
 */
#include "quorrel/device/mt/embedded/file_handle.h"

#include <memory>
#include <string_view>

#include "gtest/gtest.h"

namespace quorrel::device::mt::embedded {
namespace {

TEST(FileHandleTest, MapSharesHandlesAndLooksUpByView) {
  ModelFileMap files;
  files["vocab.txt"] = InMemoryFileHandle::Create("abc");
  std::weak_ptr<const FileHandle> watch = files["vocab.txt"];

  std::shared_ptr<const FileHandle> holder;
  {
    ModelFileMap copy = files;
    constexpr std::string_view kName = "vocab.txt";
    auto it = copy.find(kName);
    ASSERT_NE(it, copy.end());
    EXPECT_EQ(it->second->contents(), "abc");
    EXPECT_EQ(it->second->length(), 3u);
    // Taken from the handle itself, so it joins the map's ownership count instead of starting a
    // second one.
    holder = it->second->shared_from_this();
  }
  files.clear();
  EXPECT_FALSE(watch.expired());  // the last holder keeps the bytes
  EXPECT_EQ(holder->contents(), "abc");
  holder.reset();
  EXPECT_TRUE(watch.expired());
}

}  // namespace
}  // namespace quorrel::device::mt::embedded
