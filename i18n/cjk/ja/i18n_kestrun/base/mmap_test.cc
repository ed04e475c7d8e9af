/*
 * Exercises mapping on small temporary files. The first test reads a file, changes it through a
 * writable mapping and maps it again; the second walks a table of failing opens, checking for each
 * the logged message and that no mapping remains.
 */
#include "i18n/cjk/ja/i18n_kestrun/base/mmap.h"

#include <string>

#include "base/testing/log_capture.h"
#include "base/testing/temp_dir.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"

namespace i18n_kestrun {
namespace {

using ::lexora::testing::ScopedLogCapture;
using ::lexora::testing::TempDir;
using ::testing::Contains;
using ::testing::HasSubstr;

TEST(MmapTest, MapsAWholeFileReadOnlyOrWritable) {
  TempDir dir;
  const std::string path = dir.WriteFile("a.bin", "hello");
  Mmap mmap;
  ASSERT_TRUE(mmap.Open(path.c_str(), "r"));
  EXPECT_EQ(std::string(mmap.begin(), mmap.size()), "hello");

  ASSERT_TRUE(mmap.Open(path.c_str(), "r+"));
  // The mapping is shared with the file, so this byte reaches the file and the reopened mapping
  // reads "jello".
  mmap.begin()[0] = 'j';
  mmap.Close();
  EXPECT_EQ(mmap.begin(), nullptr);
  EXPECT_EQ(mmap.size(), 0u);
  ASSERT_TRUE(mmap.Open(path.c_str(), "r"));
  EXPECT_EQ(std::string(mmap.begin(), mmap.size()), "jello");
}

TEST(MmapTest, FailuresLogTheirMessageAndLeaveNothingMapped) {
  TempDir dir;
  const std::string path = dir.WriteFile("a.bin", "hello");
  const std::string empty = dir.WriteFile("empty.bin", "");
  const std::string missing = dir.Path("missing.bin");
  // Each row fails at a different step of Open: the mode check, the open call and the mapping of a
  // file of size zero.
  const struct {
    std::string path;
    const char* mode;
    std::string message;
  } cases[] = {
      {path, "w", "unknown open mode: " + path},
      {missing, "r", "open failed: " + missing},
      {empty, "r", "mmap() failed: " + empty},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    Mmap mmap;
    // A good mapping comes first; without it the null and zero checks below would pass on an
    // untouched object.
    ASSERT_TRUE(mmap.Open(path.c_str(), "r"));
    ScopedLogCapture log;
    // The first mapping is released even though the second open fails.
    EXPECT_FALSE(mmap.Open(c.path.c_str(), c.mode));
    EXPECT_EQ(mmap.begin(), nullptr);
    EXPECT_EQ(mmap.size(), 0u);
    EXPECT_THAT(log.messages(), Contains(c.message));
  }
}

}  // namespace
}  // namespace i18n_kestrun
