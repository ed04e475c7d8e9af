/*
 * Runs the streams against a temporary directory: one test writes two lines and reads them back
 * both ways, the other uses a path whose parent directories were not created.
 */
#include "i18n/cjk/ja/i18n_kestrun/base/filesystem.h"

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
using ::testing::StartsWith;

TEST(FilesystemTest, WritesAndReadsLines) {
  TempDir dir;
  const std::string path = dir.Path("lines.txt");
  {
    // The inner scope destroys the writer, which flushes and closes the file before the readers
    // open it.
    WritableFile out(path);
    EXPECT_TRUE(out.WriteLine("one"));
    EXPECT_TRUE(out.WriteString("two"));  // no final line feed
  }
  ReadableFile in(path);
  std::string line;
  ASSERT_TRUE(in.ReadLine(&line));
  EXPECT_EQ(line, "one");
  ASSERT_TRUE(in.ReadLine(&line));
  // The last line has no line feed and still counts as a line; the call after it fails.
  EXPECT_EQ(line, "two");
  EXPECT_FALSE(in.ReadLine(&line));

  // A second reader is needed because the first has already reached the end.
  ReadableFile all(path);
  std::string content;
  EXPECT_TRUE(all.ReadAll(&content));
  EXPECT_EQ(content, "one\ntwo");
}

TEST(FilesystemTest, UnopenableFilesReadAndWriteNothing) {
  TempDir dir;
  const std::string missing = dir.Path("no/such/file");
  ScopedLogCapture log;
  ReadableFile in(missing);
  std::string line = "kept";
  EXPECT_FALSE(in.ReadLine(&line));
  WritableFile out(missing);
  EXPECT_FALSE(out.WriteLine("x"));
  EXPECT_FALSE(out.Write("x", 1));
  // The match ends before the system's error text, which varies by platform.
  EXPECT_THAT(log.messages(), Contains(StartsWith("\"" + missing + "\": ")));
}

}  // namespace
}  // namespace i18n_kestrun
