/*
 * Exercises the URI file store on real temporary files and descriptors, through the store and not
 * through a back end directly. The fixture registers the "file" and "fd" back ends before each
 * test body, since parsing and dispatch both depend on the registered schemes. A name becomes a
 * FileUri through ParseUri or UriFromPath, and the store then picks the back end by the scheme.
 * The huge page test also reads the kernel's own record of a mapping, because the returned bytes
 * alone cannot show how they were mapped.
 */
#include "base/file_storage.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "absl/strings/str_cat.h"
#include "base/testing/status_matchers.h"
#include "base/testing/temp_dir.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"

namespace lexora {
namespace {

using ::lexora::testing::IsOk;
using ::lexora::testing::StatusIs;

// The kernel's flags of the mapping that starts at `start` ("rd mr ..."), empty when no
// mapping starts there.
std::string VmFlagsOf(const void* start) {
  // Mapping headers in smaps start with "start-end" in hex. The dash keeps a short address from
  // matching the front of a longer one: "7f00-" does not match "7f001000-...". Sixteen digits, the
  // dash and the terminator need 18 bytes of the 32.
  char address[32];
  std::snprintf(address, sizeof(address), "%lx-", reinterpret_cast<unsigned long>(start));
  std::ifstream smaps("/proc/self/smaps");
  // Never reset: the flags line closes a mapping's block, so the first one seen after the header
  // belongs to that mapping.
  bool inside = false;
  for (std::string line; std::getline(smaps, line);) {
    if (line.rfind(address, 0) == 0) inside = true;
    // "VmFlags:" is 8 characters, so the space after the colon stays. With the space added at the
    // end, the first and last flags also have one on both sides, and a search for " hg " finds
    // whole flags only.
    if (inside && line.rfind("VmFlags:", 0) == 0) return line.substr(8) + " ";
  }
  return "";
}

std::string Text(const ReadOnlyMemoryRegion& region) {
  return std::string(reinterpret_cast<const char*>(region.data()), region.size());
}

class FileStorageTest : public ::testing::Test {
 protected:
  // gtest builds a new fixture for each test, so these registrations never meet a scheme left by
  // an earlier test.
  void SetUp() override {
    ASSERT_THAT(store_.RegisterBackend(PosixBackend::kDefaultName, std::make_unique<PosixBackend>()),
                IsOk());
    ASSERT_THAT(store_.RegisterBackend(FileDescriptorBackend::kDefaultName,
                                       std::make_unique<FileDescriptorBackend>()),
                IsOk());
  }
  FileStorage store_;
  lexora::testing::TempDir dir_;
};

TEST_F(FileStorageTest, ParsesUris) {
  struct Case {
    const char* text;
    const char* scheme;  // null: the parse fails
    const char* path;
  } cases[] = {
      {"file:///a/b", "file", "/a/b"},
      {"file:/a/b", "file", "/a/b"},
      {"file://localhost/a", "file", "/a"},
      {"fd:7", "fd", "7"},
      {"file://host/a", nullptr, nullptr},
      {"file:a/b", nullptr, nullptr},
      {"file://", nullptr, nullptr},
      {"fd:", nullptr, nullptr},
      {"fd:-1", nullptr, nullptr},
      {"fd:3x", nullptr, nullptr},
      {"http://x/y", nullptr, nullptr},
      {"/a/b", nullptr, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto uri = store_.ParseUri(c.text);
    if (c.scheme == nullptr) {
      EXPECT_THAT(uri, StatusIs(absl::StatusCode::kInvalidArgument));
    } else {
      // Has to stop the test on failure, because the next lines dereference the result.
      ASSERT_THAT(uri, IsOk());
      EXPECT_EQ(uri->scheme, c.scheme);
      EXPECT_EQ(uri->path, c.path);
    }
  }
}

// SetUp has already taken "file", so one more registration is the duplicate.
TEST_F(FileStorageTest, RefusesASecondBackendForAScheme) {
  EXPECT_THAT(store_.RegisterBackend("file", std::make_unique<PosixBackend>()),
              StatusIs(absl::StatusCode::kAlreadyExists));
  EXPECT_THAT(store_.RegisterBackend("", std::make_unique<PosixBackend>()),
              StatusIs(absl::StatusCode::kInvalidArgument));
}

TEST_F(FileStorageTest, MapsFilesByPathAndDescriptor) {
  const std::string path = dir_.WriteFile("x.bin", "hello");
  auto region = store_.MapReadOnly(FileStorage::UriFromPath(path));
  // The first * below unwraps the StatusOr and the second the unique_ptr, so success must be
  // certain before either.
  ASSERT_THAT(region, IsOk());
  EXPECT_EQ(Text(**region), "hello");

  const int fd = open(path.c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  auto uri = store_.ParseUri(absl::StrCat("fd:", fd));
  ASSERT_THAT(uri, IsOk());
  auto by_fd = store_.MapReadOnly(*uri);
  // Closed ahead of the assertion, so a failed mapping does not leave the descriptor open.
  close(fd);  // the mapping stays valid
  ASSERT_THAT(by_fd, IsOk());
  EXPECT_EQ(Text(**by_fd), "hello");

  auto empty = store_.MapReadOnly(FileStorage::UriFromPath(dir_.WriteFile("e", "")));
  ASSERT_THAT(empty, IsOk());
  EXPECT_EQ((*empty)->size(), 0u);

  // A missing file and a directory give different codes, so callers can tell "not there" from "not
  // mappable".
  EXPECT_THAT(store_.MapReadOnly(FileStorage::UriFromPath(dir_.Path("missing"))),
              StatusIs(absl::StatusCode::kNotFound));
  EXPECT_THAT(store_.MapReadOnly(FileStorage::UriFromPath(dir_.path())),
              StatusIs(absl::StatusCode::kFailedPrecondition));
}

// The limit is 2 MiB, inclusive: 2097151 bytes are mapped without the advice, 2097152 with it. The
// 5 MiB case shows that the size need not be a multiple of 2 MiB.
TEST_F(FileStorageTest, AFileOfAHugePageOrMoreIsMappedAskingForHugePages) {
  // The stream tests false when the file cannot be opened. Such a kernel would not report the
  // flag, and the advised cases would fail for no fault of the store.
  if (!std::ifstream("/sys/kernel/mm/transparent_hugepage/enabled")) {
    GTEST_SKIP() << "the kernel keeps no huge pages";
  }
  struct Case {
    size_t size;
    bool advised;
  } cases[] = {{(size_t{2} << 20) - 1, false}, {size_t{2} << 20, true}, {size_t{5} << 20, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    const std::string contents(c.size, 'x');
    // The region lives for one pass of the loop, so it is unmapped before the next pass rewrites
    // "big" under the same name.
    auto region = store_.MapReadOnly(FileStorage::UriFromPath(dir_.WriteFile("big", contents)));
    ASSERT_THAT(region, IsOk());
    const std::string flags = VmFlagsOf((*region)->data());
    // Guards the next check: if no mapping started at data(), the flags would be empty and the
    // case that expects no advice would pass by accident.
    ASSERT_THAT(flags, ::testing::HasSubstr(" rd "));
    EXPECT_EQ(flags.find(" hg ") != std::string::npos, c.advised) << flags;
    EXPECT_EQ(Text(**region), contents);
  }
}

TEST_F(FileStorageTest, StatsCreatesAndWrites) {
  // Neither "a" nor "a/b" exists yet, so the call has to make two levels.
  const FileUri sub = FileStorage::UriFromPath(dir_.Path("a/b"));
  ASSERT_THAT(store_.RecursivelyCreateDir(sub), IsOk());
  auto st = store_.Stat(sub);
  ASSERT_THAT(st, IsOk());
  EXPECT_TRUE(st->is_directory);

  const FileUri file = FileStorage::UriFromPath(dir_.Path("a/b/c.txt"));
  auto out = store_.OpenForWrite(file);
  ASSERT_THAT(out, IsOk());
  ASSERT_THAT((*out)->Append("abc"), IsOk());
  // Closed before Stat, so the size of 3 is read once writing has ended and its final error is
  // known.
  ASSERT_THAT((*out)->Close(), IsOk());
  st = store_.Stat(file);
  ASSERT_THAT(st, IsOk());
  EXPECT_FALSE(st->is_directory);
  EXPECT_EQ(st->size, 3u);

  EXPECT_THAT(store_.Stat(FileStorage::UriFromPath(dir_.Path("nope"))),
              StatusIs(absl::StatusCode::kNotFound));
  // A FileUri built by hand skips ParseUri; dispatch looks only at the scheme.
  EXPECT_THAT(store_.RecursivelyCreateDir(FileUri{"fd", "1"}),
              StatusIs(absl::StatusCode::kUnimplemented));
}

}  // namespace
}  // namespace lexora
