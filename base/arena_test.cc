/*
 * Checks the arena through its counters and the addresses it returns: when a new block starts, how
 * requests are aligned, and what an early release gives back. A last test covers appending through
 * the string output stream.
 */
#include "base/arena.h"

#include <cstdint>
#include <string>

#include "base/string_stream.h"
#include "gtest/gtest.h"

namespace lexora {
namespace {

TEST(ArenaTest, FillsABlockBeforeStartingAnother) {
  Arena arena;
  EXPECT_EQ(arena.block_count(), 0u);
  void* first = arena.Allocate(16000, 8);
  void* second = arena.Allocate(16000, 8);
  EXPECT_EQ(arena.block_count(), 1u);
  // 16,000 is a multiple of 8, so no padding separates the two.
  EXPECT_EQ(static_cast<uint8_t*>(second) - static_cast<uint8_t*>(first), 16000);
  arena.Allocate(1000, 8);  // 32,000 + 1,000 > 32,768
  EXPECT_EQ(arena.block_count(), 2u);
  // Larger than a block: a block of its own, usable in full.
  auto* big = static_cast<uint8_t*>(arena.Allocate(100000, 16));
  EXPECT_EQ(reinterpret_cast<uintptr_t>(big) % 16, 0u);
  big[99999] = 1;
  EXPECT_EQ(arena.block_count(), 3u);
}

TEST(ArenaTest, HonoursAlignment) {
  Arena arena;
  // Leaves the fill position at an odd offset, so the requests below need padding; their size of 3
  // keeps upsetting it.
  arena.Allocate(1, 1);
  for (size_t alignment : {2u, 4u, 8u, 16u, 64u}) {
    void* p = arena.Allocate(3, alignment);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % alignment, 0u) << alignment;
  }
}

TEST(ArenaTest, OnlyTheMostRecentAllocationReturnsEarly) {
  Arena arena;
  void* a = arena.Allocate(100, 8);
  void* b = arena.Allocate(100, 8);
  size_t used = arena.bytes_used();
  arena.Free(a);  // not the most recent: stays
  EXPECT_EQ(arena.bytes_used(), used);
  // Takes bytes_used() from 204 to 100: b's 100 bytes and the 4 of padding before it.
  arena.Free(b);
  EXPECT_LT(arena.bytes_used(), used);
  EXPECT_EQ(arena.Allocate(100, 8), b);  // the space is reused
  arena.Free(nullptr);
  // Freeing twice does not hand back the allocation before it.
  arena.Free(b);
  size_t after = arena.bytes_used();
  arena.Free(b);
  EXPECT_EQ(arena.bytes_used(), after);
  // The space of a is still held, so this lands after it.
  EXPECT_NE(arena.Allocate(100, 8), a);
}

TEST(ArenaTest, DeleteRunsTheDestructor) {
  struct Counted {
    explicit Counted(int* count) : count(count) {}
    ~Counted() { ++*count; }
    int* count;
  };
  Arena arena;
  int destroyed = 0;
  Counted* object = arena.New<Counted>(&destroyed);
  arena.Delete(object);
  EXPECT_EQ(destroyed, 1);
  // The object was the latest allocation, so its memory returned too.
  EXPECT_EQ(arena.bytes_used(), 0u);
}

TEST(StringOutputStreamTest, AppendsToTheString) {
  std::string text = "x";
  StringOutputStream stream(&text);
  stream << "block" << 7 << ':' << std::string(3, 'a');
  stream.flush();
  EXPECT_EQ(text, "xblock7:aaa");
}

}  // namespace
}  // namespace lexora
