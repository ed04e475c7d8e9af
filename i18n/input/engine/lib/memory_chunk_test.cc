/*
 * Exercises chunks over heap buffers, sub-ranges and file maps, then the map factories and the
 * storage_utils chunk makers. HeapChunk gives a test a buffer with a single holder; the test then
 * copies handles or cuts sub-ranges to set up sharing, and reads the result through ChunkBytes,
 * which uses the const pointer and so triggers no copy. The file tests work in a fixture's
 * temporary directory and check statuses, mapped bytes or the file on disk.
 */
#include "i18n/input/engine/lib/memory_chunk.h"
#include "i18n/input/engine/lib/memory_chunk_test_util.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <limits>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/file.h"
#include "base/logging.h"
#include "base/testing/log_capture.h"
#include "base/testing/temp_dir.h"
#include "i18n/input/engine/lib/mmap.h"
#include "i18n/input/engine/lib/storage_utils.h"

namespace z18a_vuvir::engine {
namespace {

using testing::ChunkBytes;

using ::testing::ElementsAre;

// Resize() on an empty handle makes a heap object with a count of 1, so the writable pointer leads
// straight to that buffer without a copy.
MemoryChunk HeapChunk(const std::string& text) {
  MemoryChunk chunk;
  EXPECT_TRUE(chunk.Resize(text.size()));
  std::memcpy(chunk.GetBasePointer(), text.data(), text.size());
  return chunk;
}

// Reads the file afresh by its path, apart from the chunk under test, so a comparison shows
// whether a write reached the file.
std::string ReadFileBytes(const std::string& path) {
  absl::StatusOr<std::string> contents = lexora::file::GetContents(path);
  LX_CHECK_OK(contents.status());
  return *contents;
}

TEST(MemoryChunkTest, SubChunksFitTheSourceOrAreEmpty) {
  const MemoryChunk chunk = HeapChunk("abcdef");
  // The extreme rows check that the range test cannot wrap. For offset 2^64 - 1 and length 2 a
  // plain sum would wrap to 1 and seem to fit 6 bytes; Fits() compares the offset with 6 - 2 = 4
  // instead and refuses it.
  const struct {
    uint64_t offset, length;
    std::string want;
  } kCases[] = {
      {6, 0, ""},
      {0, 0, ""},
      {0, 6, "abcdef"},
      {1, 6, ""},
      {5, 1, "f"},
      {std::numeric_limits<uint64_t>::max(), 2, ""},
      {2, std::numeric_limits<uint64_t>::max(), ""},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(::testing::Message() << c.offset << "+" << c.length);
    const MemoryChunk sub = chunk.GetSubChunk(c.offset, c.length);
    EXPECT_EQ(ChunkBytes(sub), c.want);
    // The output starts with bytes of its own, so a refused range shows up as "old" still being
    // there.
    MemoryChunk out = HeapChunk("old");
    EXPECT_EQ(chunk.GetSubChunk(c.offset, c.length, &out), !c.want.empty());
    EXPECT_EQ(ChunkBytes(out), c.want.empty() ? "old" : c.want);
  }
  EXPECT_FALSE(chunk.GetSubChunk(0, 1, nullptr));
  MemoryChunk empty, out = HeapChunk("x");
  EXPECT_FALSE(empty.GetSubChunk(0, 1, &out));
  EXPECT_EQ(empty.GetSize(), 0u);
  EXPECT_EQ(empty.GetConstBasePointer(), nullptr);
  EXPECT_EQ(empty.GetBasePointer(), nullptr);
}

TEST(MemoryChunkTest, SubChunksKeepEveryLevelAliveAfterTheLargerHandlesGo) {
  MemoryChunk whole = HeapChunk("hello world");
  MemoryChunk word = whole.GetSubChunk(6, 5);
  const MemoryChunk inner = word.GetSubChunk(1, 3);
  // The handles go but the chain of references stays: inner holds word's object, which holds the
  // whole buffer. The bytes read are those at 6 + 1 = 7 of the first text.
  whole.Free();
  word.Free();
  EXPECT_EQ(ChunkBytes(inner), "orl");
}

TEST(MemoryChunkTest, SubChunkIntoItsOwnHandleHoldsTheSourceBytes) {
  // The only handle on its buffer: the sub-range must not free what it is cut from.
  MemoryChunk chunk = HeapChunk("abcdefgh");
  ASSERT_TRUE(chunk.GetSubChunk(2, 3, &chunk));
  EXPECT_EQ(ChunkBytes(chunk), "cde");
  // The source is now the sub-range "cde", so the offset counts from its start, and position 1 is
  // 'd'.
  ASSERT_TRUE(chunk.GetSubChunk(1, 2, &chunk));
  EXPECT_EQ(ChunkBytes(chunk), "de");
  // A shared buffer: the other holder keeps the whole.
  MemoryChunk shared = HeapChunk("0123456789");
  const MemoryChunk other = shared;
  // The new sub-range takes a reference on the whole buffer before this handle drops its own, so
  // the buffer never loses its last holder.
  ASSERT_TRUE(shared.GetSubChunk(4, 2, &shared));
  EXPECT_EQ(ChunkBytes(shared), "45");
  EXPECT_EQ(ChunkBytes(other), "0123456789");
}

TEST(MemoryChunkTest, SubChunkOutputsAreReusedOrReplaced) {
  const MemoryChunk source = HeapChunk("0123456789");
  // This makes out the sole holder of a sub-range object, the condition for the next call to
  // rewrite that object instead of making a new one.
  MemoryChunk out = source.GetSubChunk(0, 2);
  ASSERT_TRUE(source.GetSubChunk(3, 4, &out));  // same parent: reused
  EXPECT_EQ(ChunkBytes(out), "3456");
  MemoryChunk private_out = HeapChunk("private");
  ASSERT_TRUE(source.GetSubChunk(8, 2, &private_out));  // its own buffer is released
  EXPECT_EQ(ChunkBytes(private_out), "89");
  // With two handles on it, this object must not be turned into a sub-range of source, or holder
  // would change along with held.
  MemoryChunk held = HeapChunk("held");
  const MemoryChunk holder = held;
  ASSERT_TRUE(source.GetSubChunk(0, 1, &held));  // shared: the holder keeps its bytes
  EXPECT_EQ(ChunkBytes(held), "0");
  EXPECT_EQ(ChunkBytes(holder), "held");
}

TEST(MemoryChunkTest, WritesCopyBuffersThatAreSharedOrSubRanges) {
  MemoryChunk a = HeapChunk("abc");
  MemoryChunk b = a;
  // The count is 2, so b moves to a clone before the pointer is returned, and a becomes the sole
  // holder of the first buffer.
  b.GetBasePointer()[0] = 'X';
  EXPECT_EQ(ChunkBytes(a), "abc");
  EXPECT_EQ(ChunkBytes(b), "Xbc");
  MemoryChunk sub = a.GetSubChunk(1, 2);
  // This handle is the sole holder of its object, yet the object has a parent, so it still copies.
  // The copy also drops the reference on a's buffer, which the in-place check further down relies
  // on.
  sub.GetBasePointer()[0] = 'Y';
  EXPECT_EQ(ChunkBytes(sub), "Yc");
  EXPECT_EQ(ChunkBytes(a), "abc");
  // A sole heap handle writes in place.
  uint8_t* before = a.GetBasePointer();
  EXPECT_EQ(a.GetBasePointer(), before);
  // Zeroing also goes through the writable pointer, so it would copy first if the buffer were
  // shared.
  a.SetZeroMemory();
  EXPECT_EQ(ChunkBytes(a), std::string(3, '\0'));
}

TEST(MemoryChunkTest, ResizeKeepsLeadingBytesZeroesTheRestAndGrowsByPowersOfTwo) {
  // Impl::Resize logs its reallocations at verbosity 1, so the level must be raised before the
  // first resize.
  lexora::SetVLogLevel("memory_chunk", 1);
  lexora::testing::ScopedLogCapture log;
  // Counts the messages that start with the logged text; rfind with position 0 can match only at
  // the beginning.
  auto reallocations = [&] {
    int n = 0;
    for (const std::string& m : log.messages()) n += m.rfind("reallocating from ", 0) == 0;
    return n;
  };
  MemoryChunk chunk;
  ASSERT_TRUE(chunk.ResizeAlignedByPower2(5));  // 8 bytes allocated
  EXPECT_EQ(reallocations(), 1);
  ASSERT_TRUE(chunk.ResizeAlignedByPower2(8));
  // Fills the whole allocation with a visible value, so that bytes left over from before a shrink
  // can be told from zeroed ones.
  std::memset(chunk.GetBasePointer(), 0xff, 8);
  // Shrinking to 5 leaves 0xff in bytes 5 to 7 of the allocation. Growing to 7 must zero bytes 5
  // and 6, and growing to 8 must zero byte 7, all without a reallocation because each size rounds
  // up to 8.
  ASSERT_TRUE(chunk.ResizeAlignedByPower2(5));
  ASSERT_TRUE(chunk.ResizeAlignedByPower2(7));
  ASSERT_TRUE(chunk.ResizeAlignedByPower2(8));
  EXPECT_EQ(reallocations(), 1);
  EXPECT_EQ(ChunkBytes(chunk), std::string(5, '\xff') + std::string(3, '\0'));
  ASSERT_TRUE(chunk.ResizeAlignedByPower2(9));  // 16 bytes
  EXPECT_EQ(reallocations(), 2);
  // Byte 8 is new and joins the three bytes zeroed before, which makes four zeros after the five
  // 0xff.
  EXPECT_EQ(ChunkBytes(chunk).substr(5), std::string(4, '\0'));
  lexora::SetVLogLevel("memory_chunk", 0);

  // A sub-range becomes a private buffer of the new size; its parent is released.
  MemoryChunk parent = HeapChunk("abcdef");
  MemoryChunk sub = parent.GetSubChunk(2, 2);
  // Growing must not take in the parent's next bytes, "ef": the two bytes of the sub-range are
  // kept and the other two are zero.
  ASSERT_TRUE(sub.Resize(4));
  // The length is passed because the string would otherwise end at the first zero byte.
  EXPECT_EQ(ChunkBytes(sub), std::string("cd\0\0", 4));
  parent.Free();
  EXPECT_EQ(ChunkBytes(sub), std::string("cd\0\0", 4));
  // A shared buffer is resized privately.
  MemoryChunk one = HeapChunk("xyz");
  const MemoryChunk two = one;
  // The clone is cut to one byte, while two keeps the object of three bytes.
  ASSERT_TRUE(one.Resize(1));
  EXPECT_EQ(ChunkBytes(one), "x");
  EXPECT_EQ(ChunkBytes(two), "xyz");
}

TEST(MemoryChunkTest, NullOrEmptyMapsGiveEmptyChunks) {
  EXPECT_EQ(MemoryChunk(nullptr).GetSize(), 0u);
  lexora::testing::TempDir dir;
  const std::string path = dir.WriteFile("ten", "0123456789");
  // A map object that maps nothing: the chunk deletes it at once.
  auto* unmapped = new FileMMap(path);
  // Initialize() has not been called on this map, so it has no base pointer. Ownership passes to
  // the chunk all the same, and the test must not delete the map.
  const MemoryChunk chunk(unmapped);
  EXPECT_EQ(chunk.GetSize(), 0u);
  EXPECT_EQ(chunk.GetConstBasePointer(), nullptr);
}

// GoogleTest constructs a new fixture for each test, so dir_ is built anew every time.
class FileMMapTest : public ::testing::Test {
 protected:
  lexora::testing::TempDir dir_;
};

TEST_F(FileMMapTest, FactoryStatusesByCase) {
  const std::string empty = dir_.WriteFile("empty", "");
  const std::string ten = dir_.WriteFile("ten", "0123456789");
  const std::string missing = dir_.Path("missing");
  // A mapped value of 0 stands for a null result. The two rows for the missing path also need that
  // file to stay absent: Create() refuses a size of 0 before it would make the file.
  const struct {
    std::string path;
    bool create;
    size_t size;
    FileMMapFactory::Status want;
    uint64_t mapped;
  } kCases[] = {
      {"", false, 0, FileMMapFactory::kEmptyPath, 0},
      {empty, false, 0, FileMMapFactory::kStatFailedOrEmpty, 0},
      {missing, false, 0, FileMMapFactory::kNotFound, 0},
      {missing, true, 0, FileMMapFactory::kNoSizeForNewFile, 0},
      {dir_.Path("no/such/dir/file"), true, 4, FileMMapFactory::kCreateFailed, 0},
      {ten, false, 0, FileMMapFactory::kOpened, 10},
      {dir_.Path("made"), true, 10, FileMMapFactory::kCreated, 10},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.path);
    // The preset value matches no expected status, so a call that failed to report one would be
    // noticed.
    auto status = static_cast<FileMMapFactory::Status>(-1);
    std::unique_ptr<MMap> map(
        FileMMapFactory::Create(c.path, MMap::kReadOnly, c.create, c.size, &status));
    EXPECT_EQ(status, c.want);
    EXPECT_EQ(map != nullptr, c.mapped != 0);
    if (map != nullptr) {
      EXPECT_EQ(map->GetSize(), c.mapped);
    }
  }
  // Create() writes just the last byte of a new file; the nine before it read as zeros.
  EXPECT_EQ(ReadFileBytes(dir_.Path("made")), std::string(10, '\0'));
  // Opening a file of the wrong kind fails before its size is read.
  FileMMapFactory::Status status;
  EXPECT_EQ(FileMMapFactory::Create(dir_.Path("no/such"), MMap::kReadOnly, false, 0, &status),
            nullptr);
  EXPECT_EQ(status, FileMMapFactory::kNotFound);
  // A directory passes the existence check but cannot be opened for writing, so the failure comes
  // from open() in Initialize().
  EXPECT_EQ(FileMMapFactory::Create(dir_.path(), MMap::kReadWrite, false, 0, &status), nullptr);
  EXPECT_EQ(status, FileMMapFactory::kOpenFailed);
}

TEST_F(FileMMapTest, AccessAttributesDecideWhereWritesGo) {
  const std::string path = dir_.WriteFile("data", "0123456789");
  {
    // Read-only: a write makes a private copy; the file and other holders see nothing.
    MemoryChunk mapped(FileMMapFactory::Create(path, MMap::kReadOnly, false, 0, nullptr));
    const MemoryChunk other = mapped;
    // This second map has a single holder, so its write takes the read-only map path in Impl,
    // while mapped shares its object with other and is cloned.
    MemoryChunk sole(FileMMapFactory::Create(path, MMap::kReadOnly, false, 0, nullptr));
    const uint8_t* map_bytes = sole.GetConstBasePointer();
    sole.GetBasePointer()[0] = 'A';
    // A changed pointer proves that the bytes moved to the heap; writing to the read-only pages
    // themselves would fault.
    EXPECT_NE(sole.GetConstBasePointer(), map_bytes);
    mapped.GetBasePointer()[1] = 'B';
    EXPECT_EQ(ChunkBytes(sole), "A123456789");
    EXPECT_EQ(ChunkBytes(mapped), "0B23456789");
    EXPECT_EQ(ChunkBytes(other), "0123456789");
    EXPECT_EQ(ReadFileBytes(path), "0123456789");
  }
  {
    MemoryChunk private_map(FileMMapFactory::Create(path, MMap::kCopyOnWrite, false, 0, nullptr));
    // These pages are mapped writable and private, so the chunk writes straight into the map and
    // the system keeps the change out of the file.
    private_map.GetBasePointer()[0] = 'P';
    EXPECT_EQ(ChunkBytes(private_map), "P123456789");
  }
  EXPECT_EQ(ReadFileBytes(path), "0123456789");
  {
    MemoryChunk shared_map(FileMMapFactory::Create(path, MMap::kReadWrite, false, 0, nullptr));
    // A shared writable mapping is written in place as well, but here the byte reaches the file.
    shared_map.GetBasePointer()[0] = 'W';
  }
  EXPECT_EQ(ReadFileBytes(path), "W123456789");
  // Resizing a mapped chunk to 0 releases the map.
  MemoryChunk mapped(FileMMapFactory::Create(path, MMap::kReadOnly, false, 0, nullptr));
  ASSERT_TRUE(mapped.Resize(0));
  EXPECT_EQ(mapped.GetSize(), 0u);
  EXPECT_EQ(mapped.GetConstBasePointer(), nullptr);
}

TEST_F(FileMMapTest, DescriptorRangesStartAtThePageBoundaryBelowTheOffset) {
  std::string contents(8192, '\0');
  // Neighbouring bytes differ by 7 modulo 256, so a range that starts a few bytes off fails the
  // comparison.
  for (size_t i = 0; i < contents.size(); ++i) contents[i] = static_cast<char>(i * 7);
  const std::string path = dir_.WriteFile("eight_k", contents);
  const int fd = ::open(path.c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  FileMMapFactory::Status status;
  std::unique_ptr<MMap> map(
      FileMMapFactory::CreateByFileDescriptor(fd, 5000, 3000, MMap::kReadOnly, &status));
  ASSERT_NE(map, nullptr);
  EXPECT_EQ(status, FileMMapFactory::kOpened);
  EXPECT_EQ(map->GetSize(), 3000u);
  // The mapping itself starts on a page boundary, so the pointer must sit as far into its page as
  // the offset does.
  EXPECT_EQ(reinterpret_cast<uintptr_t>(map->GetBasePointer()) % kPageSize, 5000 % kPageSize);
  if (kPageSize == 4096) {
    EXPECT_EQ(reinterpret_cast<uintptr_t>(map->GetBasePointer()) % 4096, 904u);
  }
  EXPECT_EQ(std::memcmp(map->GetBasePointer(), contents.data() + 5000, 3000), 0);

  // The range of 5000 + 4000 = 9000 bytes passes the end of the 8192-byte file. In the last row
  // 4095 + 2147483547 = 2147487642 exceeds the limit of 2147483647, which is checked before the
  // file's size.
  const struct {
    int offset, length;
    FileMMapFactory::Status want;
  } kRefused[] = {
      {-1, 10, FileMMapFactory::kNegativeOffset},
      {0, -1, FileMMapFactory::kNegativeLength},
      {5000, 4000, FileMMapFactory::kMapFailed},  // beyond the end of the file
      // With the page offset added, the mapping would reach 2 GiB.
      {4095, std::numeric_limits<int>::max() - 100, FileMMapFactory::kMapFailed},
  };
  for (const auto& c : kRefused) {
    SCOPED_TRACE(::testing::Message() << c.offset << "+" << c.length);
    EXPECT_EQ(FileMMapFactory::CreateByFileDescriptor(fd, c.offset, c.length, MMap::kReadOnly,
                                                      &status),
              nullptr);
    EXPECT_EQ(status, c.want);
  }
  // The descriptor stays the caller's.
  map.reset();
  // close() succeeds only on an open descriptor, so this shows that destroying the map left it
  // open.
  EXPECT_EQ(::close(fd), 0);
}

TEST_F(FileMMapTest, FilesOfTwoGibibytesAreRefused) {
  const std::string path = dir_.Path("sparse");
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT, 0600);
  ASSERT_GE(fd, 0);
  // 2^31 bytes is one more than the longest mapping allowed, so this is the smallest size refused.
  // The shift is done in off_t because the result does not fit a 32-bit int.
  ASSERT_EQ(::ftruncate(fd, off_t{1} << 31), 0);  // sparse: no disk space used
  FileMMapFactory::Status status;
  EXPECT_EQ(FileMMapFactory::Create(path, MMap::kReadOnly, false, 0, &status), nullptr);
  EXPECT_EQ(status, FileMMapFactory::kMapFailed);
  ::close(fd);
}

TEST_F(FileMMapTest, ChunkMakersReportFailuresAsEmptyChunks) {
  const std::string path = dir_.WriteFile("ten", "0123456789");
  MemoryChunk out = HeapChunk("kept");
  EXPECT_FALSE(storage_utils::CreateMemoryChunkFromReadonlyFileMMap(dir_.Path("missing"), &out));
  EXPECT_EQ(ChunkBytes(out), "kept");
  ASSERT_TRUE(storage_utils::CreateMemoryChunkFromReadonlyFileMMap(path, &out));
  EXPECT_EQ(ChunkBytes(out), "0123456789");

  // The capture starts here, so the failed call above adds nothing to the messages checked at the
  // end.
  lexora::testing::ScopedLogCapture log;
  EXPECT_EQ(ChunkBytes(storage_utils::CreateMemoryChunkFromFileNameByMMap(path)), "0123456789");
  EXPECT_EQ(storage_utils::CreateMemoryChunkFromFileNameByMMap(dir_.Path("missing")).GetSize(),
            0u);
  const int fd = ::open(path.c_str(), O_RDONLY);
  EXPECT_EQ(ChunkBytes(storage_utils::CreateMemoryChunkFromFileFdByMMap(fd, 2, 3)), "234");
  EXPECT_EQ(storage_utils::CreateMemoryChunkFromFileFdByMMap(fd, -1, 3).GetSize(), 0u);
  ::close(fd);
  // Two messages in call order are expected, so the successful calls must log nothing.
  EXPECT_THAT(log.messages(),
              ElementsAre("Cannot create mmap from the file: " + dir_.Path("missing"),
                          "Cannot create mmap from fd: " + std::to_string(fd)));
}

}  // namespace
}  // namespace z18a_vuvir::engine
