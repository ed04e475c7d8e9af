/*
 * Builds packed arrays byte by byte or with the writer helpers, loads them through
 * ApproxArray::LoadApproxArray, and checks the elements read back, the bytes consumed and the
 * messages logged. Some images go through a reader that lets the cells be used where they lie and
 * also through CopyingReader, because the two paths differ in alignment and in what gets locked in
 * memory. Rejected headers, the memory lock and a bit array filled in memory are covered as well.
 * The fixture turns the lock flag off, so a test that needs locking has to turn it on itself.
 */
#include "nlp/approx_map/approx_array.h"

#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "absl/flags/flag.h"
#include "absl/flags/reflection.h"
#include "base/testing/log_capture.h"
#include "tools/approx_map_writer/approx_map_writer.h"

namespace nlp {
namespace {

using approx_map::MemReader;
using lexora::approx_writer::U32;
using lexora::approx_writer::U64;
using ::testing::Contains;

// A reader that always copies.
class CopyingReader : public MemReader {
 public:
  using MemReader::MemReader;
  // False makes the loader copy the cells, so in_place() is false for an array loaded through this
  // reader.
  bool SupportUseDataInPlace() const override { return false; }
};

// Bytes placed at a chosen address mod 8, in 8-byte-aligned storage.
class PlacedBytes {
 public:
  // Valid for a misalignment of 0 to 7: the storage of n / 8 + 2 words has at least n + 9 bytes,
  // so the shifted copy still fits. For 72 bytes that is 11 words, or 88 bytes.
  PlacedBytes(const std::string& bytes, size_t misalignment)
      : storage_(new uint64_t[bytes.size() / 8 + 2]) {
    // The storage starts on an 8-byte boundary, so this offset is exactly the address mod 8.
    data_ = reinterpret_cast<char*>(storage_.get()) + misalignment;
    std::memcpy(data_, bytes.data(), bytes.size());
    size_ = bytes.size();
  }
  const char* data() const { return data_; }
  size_t size() const { return size_; }

 private:
  std::unique_ptr<uint64_t[]> storage_;
  char* data_;
  size_t size_;
};

class ApproxArrayTest : public ::testing::Test {
 protected:
  // saver_ is constructed before this body runs, so it records the flag's earlier value and puts
  // it back when the fixture is destroyed.
  ApproxArrayTest() { absl::SetFlag(&FLAGS_approx_map_mlock_varwidtharray, false); }
  absl::FlagSaver saver_;
};

// Type 1, 42 elements of 3 bits in 2 cells: cell 0 all ones, cell 1 = 1. Written by hand.
std::string Width3Array() {
  // The 42 elements take 126 of the 128 bits. Bits 0 to 64 are set, so element 21, at bits 63 to
  // 65, draws one bit from cell 0 and two from cell 1. The trailer is 20 bytes; with the 16 bytes
  // of cells it makes 36, which the last 4 zero bytes round up to 40.
  return U32(1) + std::string(4, '\0') +                                  // type, padding
         U64(42) + U32(3) + U64(2) + U32(64) + U32(6) + std::string(4, '\0') +  // header
         U64(~uint64_t{0}) + U64(1) +                                      // cells
         U32(0) + U64(7) + U64(0) + std::string(4, '\0');                  // trailer, 8*2+20=36
}

TEST_F(ApproxArrayTest, WidthThreeStraddle) {
  const std::string bytes = Width3Array();
  ASSERT_EQ(bytes.size(), 8u + 32u + 40u);
  for (bool in_place : {true, false}) {
    SCOPED_TRACE(in_place ? "in place" : "copied");
    std::unique_ptr<MemReader> reader =
        in_place ? std::make_unique<MemReader>(bytes.data(), bytes.size())
                 : std::make_unique<CopyingReader>(bytes.data(), bytes.size());
    std::unique_ptr<ApproxArray> array(ApproxArray::LoadApproxArray(reader.get(), 8));
    ASSERT_NE(array, nullptr);
    // The trailing padding counts as loaded too: 8 bytes for the type, 32 for the header, 40 for
    // cells and trailer.
    EXPECT_EQ(reader->GetNumLoadedBytes(), bytes.size());
    EXPECT_EQ(array->GetType(), 1);
    EXPECT_EQ(array->in_place(), in_place);
    EXPECT_EQ(array->Get(0), 7u);
    EXPECT_EQ(array->Get(20), 7u);   // bits 60..62
    EXPECT_EQ(array->Get(21), 3u);   // bits 63..65: 1, 1, 0
    // Element 22 covers bits 66 to 68, past the last set bit.
    EXPECT_EQ(array->Get(22), 0u);
    EXPECT_TRUE(array->GetBit(63));
    EXPECT_TRUE(array->GetBit(64));
    EXPECT_FALSE(array->GetBit(65));
  }
}

TEST_F(ApproxArrayTest, FastArrayReadsTheSameElements) {
  std::vector<uint64_t> elements;
  for (uint64_t i = 0; i < 300; ++i) elements.push_back((i * 0x9e3779b97f4a7c15ULL) >> 13);
  // Width 1 divides 64, so no element crosses a cell; the other widths make some elements straddle
  // two. 56 is accepted here, while MalformedArrays shows 57 being refused for this array type.
  for (int width : {1, 3, 17, 33, 56}) {
    SCOPED_TRACE(width);
    lexora::approx_writer::ArrayImage image;
    image.type = 2;
    image.width = width;
    image.addresses = elements.size();
    // The largest value of the width, such as 7 for width 3. The shift needs a width below 64 to
    // be defined.
    image.mask = (uint64_t{1} << width) - 1;
    std::vector<uint64_t> masked;
    for (uint64_t e : elements) masked.push_back(e & image.mask);
    image.cells = lexora::approx_writer::PackElements(masked, width);
    lexora::approx_writer::ImageWriter w(8);
    lexora::approx_writer::AppendArray(&w, image);
    MemReader reader(w.bytes().data(), w.bytes().size());
    std::unique_ptr<ApproxArray> array(ApproxArray::LoadApproxArray(&reader, 8));
    ASSERT_NE(array, nullptr);
    // Type 2 must yield this subclass, since GetFast is called on it directly.
    const auto* fast = dynamic_cast<const FastApproxVarWidthArray*>(array.get());
    ASSERT_NE(fast, nullptr);
    for (size_t i = 0; i < masked.size(); ++i) {
      // Both accessors are compared with the masked source values, which also holds them equal to
      // each other up to the last element.
      ASSERT_EQ(fast->GetFast(i), masked[i]) << i;
      ASSERT_EQ(fast->Get(i), masked[i]) << i;
    }
  }
}

TEST_F(ApproxArrayTest, PaddingFactorOneRealignsTheCells) {
  lexora::approx_writer::ArrayImage image;
  image.addresses = 64;
  image.width = 2;
  image.mask = 3;
  image.cells = {0x0123456789abcdefULL, 0xfedcba9876543210ULL};
  // Type code and header take 32 bytes: from an image that starts 4 mod 8 the cells would
  // begin 4 mod 8, so 4 bytes are skipped (and not counted by the trailing padding).
  lexora::approx_writer::ImageWriter w(1, /*base_misalignment=*/4);
  lexora::approx_writer::AppendArray(&w, image);
  // 4 bytes of type, 28 of header, 4 skipped, 16 of cells and 20 of trailer make 72; a factor of 1
  // adds no other padding.
  ASSERT_EQ(w.bytes().size(), 4u + 28u + 4u + 16u + 20u);
  // The image has to sit at 4 mod 8 here as well, because the writer chose its skip for that
  // start. At 0 mod 8 the cells would already be aligned after 32 bytes.
  const PlacedBytes placed(w.bytes(), 4);
  MemReader reader(placed.data(), placed.size());
  std::unique_ptr<ApproxArray> array(ApproxArray::LoadApproxArray(&reader, 1));
  ASSERT_NE(array, nullptr);
  EXPECT_EQ(reader.GetNumLoadedBytes(), placed.size());
  EXPECT_EQ(reinterpret_cast<uintptr_t>(array->data()) % 8, 0u);
  // 32 bytes plus the 4 skipped give offset 36, and 4 + 36 = 40 is a multiple of 8. The equality
  // also proves that the cells are used in place.
  EXPECT_EQ(array->data(), reinterpret_cast<const unsigned char*>(placed.data()) + 36);
  EXPECT_EQ(array->Get(0), 3u);   // 0b11
  EXPECT_EQ(array->Get(2), 2u);   // bits 4..5 of 0xef: 0b10
  EXPECT_EQ(array->Get(32), 0u);  // bits 64..65 of the second cell: 0b00
  EXPECT_EQ(array->Get(63), 3u);
  // A copying reader does not realign: the cells follow the header at once.
  const std::string unaligned = w.bytes().substr(0, 32) + w.bytes().substr(36);
  // Bytes 32 to 35, the skipped gap, are gone from this image. If this reader skipped 4 bytes too,
  // the trailer would no longer fit.
  CopyingReader copying(unaligned.data(), unaligned.size());
  std::unique_ptr<ApproxArray> copy(ApproxArray::LoadApproxArray(&copying, 1));
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(copy->Get(63), 3u);
}

TEST_F(ApproxArrayTest, MalformedArrays) {
  // Gives the 40 bytes before the cells, type code included, laid out for a padding factor of 8.
  auto header = [](uint32_t type, uint64_t addresses, uint32_t width, uint64_t cells) {
    return U32(type) + std::string(4, '\0') + U64(addresses) + U32(width) + U64(cells) +
           U32(64) + U32(6) + std::string(4, '\0');
  };
  const std::string two_cells = U64(1) + U64(2) + U32(0) + U64(7) + U64(0) + std::string(4, '\0');
  struct Case {
    const char* name;
    std::string bytes;
    const char* message;  // "" when only the failure counts
  };
  // 43 elements of 3 bits need 129 bits, but 2 cells hold 128. 3 cells need 24 + 20 bytes and 4 of
  // padding, 48 in all, where 40 follow the header. 2^62 cells would take 2^65 bytes, which wraps
  // to 0 in 64 bits, so a size check by plain multiplication would let them through. One element
  // of width 65 fits in two cells but not in a 64-bit value.
  const Case cases[] = {
      {"type 4", header(4, 42, 3, 2) + two_cells, "Unrecognized array type."},
      {"fast width 57", header(2, 2, 57, 2) + two_cells, "Addresses are too large to read via ReadFast."},
      {"elements beyond cells", header(1, 43, 3, 2) + two_cells, ""},
      {"cells beyond bytes", header(1, 42, 3, 3) + two_cells, ""},
      {"huge cell count", header(1, 1, 1, uint64_t{1} << 62) + two_cells, ""},
      {"width 65", header(1, 1, 65, 2) + two_cells, ""},
      {"cell width 32",
       U32(1) + std::string(4, '\0') + U64(42) + U32(3) + U64(2) + U32(32) + U32(5) +
           std::string(4, '\0') + two_cells,
       ""},
      {"no trailer", header(1, 42, 3, 2) + U64(1) + U64(2), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    lexora::testing::ScopedLogCapture log;
    MemReader reader(c.bytes.data(), c.bytes.size());
    EXPECT_EQ(ApproxArray::LoadApproxArray(&reader, 8), nullptr);
    if (*c.message != '\0') {
      EXPECT_THAT(log.messages(), Contains(c.message));
    }
  }
  // Sanity: the same bytes with a consistent header load.
  const std::string good = header(1, 42, 3, 2) + two_cells;
  MemReader reader(good.data(), good.size());
  EXPECT_NE(std::unique_ptr<ApproxArray>(ApproxArray::LoadApproxArray(&reader, 8)), nullptr);
}

// Locking can fail where the system's limit is low; the array must still load and read the same.
TEST_F(ApproxArrayTest, MemoryLockNeverChangesTheResult) {
  absl::SetFlag(&FLAGS_approx_map_mlock_varwidtharray, true);
  const std::string bytes = Width3Array();
  lexora::testing::ScopedLogCapture log;
  MemReader reader(bytes.data(), bytes.size());
  std::unique_ptr<ApproxArray> array(ApproxArray::LoadApproxArray(&reader, 8));
  ASSERT_NE(array, nullptr);
  EXPECT_EQ(array->Get(21), 3u);
  bool reported = false;
  // Either outcome is accepted, as it depends on the machine. The failure message is matched by
  // its prefix only.
  for (const auto& m : log.messages()) {
    reported |= m == "mlock'ed varwidtharray data successfully." ||
                m.rfind("Unable to mlock filter data: ", 0) == 0;
  }
  EXPECT_TRUE(reported);
}

// Kilobytes locked of the mappings inside [begin, end), from /proc/self/smaps.
uint64_t LockedKilobytes(uintptr_t begin, uintptr_t end) {
  std::ifstream smaps("/proc/self/smaps");
  uint64_t total = 0;
  bool inside = false;
  for (std::string line; std::getline(smaps, line);) {
    // A mapping opens with a line such as "7f00-7f10 rw-p", with only hexadecimal digits before
    // the first dash. "Locked:" fails this test, as its first letter is not in the set.
    const size_t dash = line.find('-');
    if (dash != std::string::npos && dash > 0 && line.find(' ') > dash &&
        line.find_first_not_of("0123456789abcdef") == dash) {
      const uintptr_t from = std::stoull(line.substr(0, dash), nullptr, 16);
      const uintptr_t to = std::stoull(line.substr(dash + 1), nullptr, 16);
      // Stays in force for the field lines up to the next mapping. A mapping that reaches outside
      // the range adds nothing, which is why the caller isolates its region.
      inside = from >= begin && to <= end;
    } else if (inside && line.rfind("Locked:", 0) == 0) {
      // stoull skips the blanks and stops at the unit, so "Locked:   4 kB" adds 4.
      total += std::stoull(line.substr(7));
    }
  }
  return total;
}

TEST_F(ApproxArrayTest, InPlaceLockTakesTheWholeHugePagesAroundTheCellsWithinTheBlock) {
  constexpr uintptr_t kMB = 1 << 20;
  rlimit limit{};
  getrlimit(RLIMIT_MEMLOCK, &limit);
  if (geteuid() != 0 && limit.rlim_cur < 16 * kMB) GTEST_SKIP() << "lock limit too low";
  absl::SetFlag(&FLAGS_approx_map_mlock_varwidtharray, true);
  // An 8 MB region on 2 MB boundaries between inaccessible pages, so that no neighbour's
  // mapping merges with it.
  constexpr size_t kReserved = 12 * kMB;
  void* reserved = mmap(nullptr, kReserved, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(reserved, MAP_FAILED);
  // Rounds up to a multiple of 2 MB. This costs less than 2 MB, so the 8 MB region still ends
  // inside the 12 MB reserved.
  const uintptr_t base = (reinterpret_cast<uintptr_t>(reserved) + 2 * kMB - 1) & ~(2 * kMB - 1);
  ASSERT_EQ(mprotect(reinterpret_cast<void*>(base), 8 * kMB, PROT_READ | PROT_WRITE), 0);
  // The sanitizers' runtimes take mlock for a call that does nothing.
  const bool locks = mlock(reinterpret_cast<void*>(base), 4096) == 0 &&
                     LockedKilobytes(base, base + 8 * kMB) == 4;
  // The probe page has to be released, or its 4 kB would be added to the first total below.
  munlock(reinterpret_cast<void*>(base), 4096);
  if (!locks) {
    munmap(reserved, kReserved);
    GTEST_SKIP() << "mlock locks nothing here";
  }
  const std::string bytes = Width3Array();  // its cells at bytes 40..56
  struct Case {
    const char* name;
    uintptr_t array, block_begin, block_end;
    bool in_place;
    uint64_t locked_kb;
  };
  // Offsets are from base. At 3 MB the cells lie in the page from 2 to 4 MB: 2048 kB. At 4 MB - 48
  // they run from 4 MB - 8 to 4 MB + 8 and touch two pages: 4096 kB. In the narrow block the lock
  // ends at the block's own 4 kB pages: its start, 8 bytes past a boundary, is rounded down, which
  // gives 12 kB before 3 MB and 64 kB after. A copy lies outside the region, so 0 kB is locked
  // there.
  const Case cases[] = {
      {"within one 2 MB page", 3 * kMB, 2 * kMB + 100, 8 * kMB, true, 2048},
      {"across two 2 MB pages", 4 * kMB - 48, 0, 8 * kMB, true, 4096},
      {"a block narrower than its 2 MB page", 3 * kMB, 3 * kMB - 12288 + 8, 3 * kMB + 65536,
       true, 12 + 64},
      {"copied: only the copy", 3 * kMB, 2 * kMB, 8 * kMB, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::memcpy(reinterpret_cast<void*>(base + c.array), bytes.data(), bytes.size());
    const auto* block = reinterpret_cast<const char*>(base + c.block_begin);
    const uint64_t size = c.block_end - c.block_begin;
    std::unique_ptr<MemReader> reader = c.in_place ? std::make_unique<MemReader>(block, size)
                                                   : std::make_unique<CopyingReader>(block, size);
    // Moves the reader to the array while the block keeps its bounds, which are what limits the
    // lock.
    ASSERT_TRUE(reader->Advance(c.array - c.block_begin));
    lexora::testing::ScopedLogCapture log;
    std::unique_ptr<ApproxArray> array(ApproxArray::LoadApproxArray(reader.get(), 8));
    ASSERT_NE(array, nullptr);
    EXPECT_THAT(log.messages(), Contains("mlock'ed varwidtharray data successfully."));
    EXPECT_EQ(array->Get(21), 3u);
    EXPECT_EQ(LockedKilobytes(base, base + 8 * kMB), c.locked_kb);
    // Destroying the array must undo its lock; this also lets the next case start from 0.
    array.reset();
    EXPECT_EQ(LockedKilobytes(base, base + 8 * kMB), 0u);
  }
  munmap(reserved, kReserved);
}

TEST_F(ApproxArrayTest, BitArrayInit) {
  ApproxBitArray bits;
  ASSERT_TRUE(bits.Init(65));
  // The 65th bit needs a second 64-bit cell.
  EXPECT_EQ(bits.cells(), 2u);
  EXPECT_EQ(bits.Rho(), 0.0f);
  bits.SetBit(0);
  bits.SetBit(64);
  EXPECT_TRUE(bits.GetBit(64));
  EXPECT_EQ(bits.Get(64), 1u);
  // Two set bits over the 65 addresses, not over the 128 bits of the two cells.
  EXPECT_FLOAT_EQ(bits.Rho(), 2.0f / 65.0f);
  // The caller owns what GetApproxArray returns, hence the unique_ptr.
  EXPECT_EQ(std::unique_ptr<ApproxArray>(ApproxArray::GetApproxArray(3))->GetType(), 3);
  lexora::testing::ScopedLogCapture log;
  EXPECT_EQ(ApproxArray::GetApproxArray(9), nullptr);
  EXPECT_THAT(log.messages(), Contains("Unrecognized array type: 9"));
}

}  // namespace
}  // namespace nlp
