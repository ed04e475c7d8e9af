/*
 * Checks the path-based file helpers on a temporary directory: whole-file reads and writes, line
 * splitting, directory creation and binary proto loading. Each test makes its own directory, so
 * none depends on files left by another.
 */
#include "base/file.h"

#include "base/testing/status_matchers.h"
#include "base/testing/temp_dir.h"
#include "base/testdata/test_message.pb.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"

namespace lexora::file {
namespace {

using ::testing::ElementsAre;
using testing::IsOkAndHolds;
using testing::StatusIs;
using testing::TempDir;

TEST(FileTest, WriteReadAndExist) {
  TempDir dir;
  const std::string path = dir.Path("a.bin");
  EXPECT_FALSE(Exists(path));
  EXPECT_THAT(GetContents(path), StatusIs(absl::StatusCode::kNotFound));
  // The explicit length keeps the zero byte; without it the string would end after "x".
  const std::string bytes("x\0y", 3);
  LX_ASSERT_OK(SetContents(path, bytes));
  EXPECT_TRUE(Exists(path));
  EXPECT_FALSE(IsDirectory(path));
  EXPECT_TRUE(IsDirectory(dir.path()));
  EXPECT_THAT(GetContents(path), IsOkAndHolds(bytes));
  // Writing does not create missing parents, so the absent directory surfaces as NOT_FOUND.
  EXPECT_THAT(SetContents(dir.Path("missing/a.bin"), "x"),
              StatusIs(absl::StatusCode::kNotFound));
}

TEST(FileTest, ReadLinesHandlesEndings) {
  TempDir dir;
  // Covers a CRLF, a plain LF, an empty line that must be kept, and a last line without an ending.
  const std::string path = dir.WriteFile("lines.txt", "one\r\ntwo\n\nlast");
  EXPECT_THAT(ReadLines(path), IsOkAndHolds(ElementsAre("one", "two", "", "last")));
}

TEST(FileTest, RecursivelyCreateDir) {
  TempDir dir;
  LX_ASSERT_OK(RecursivelyCreateDir(dir.Path("x/y/z")));
  EXPECT_TRUE(IsDirectory(dir.Path("x/y/z")));
  LX_EXPECT_OK(RecursivelyCreateDir(dir.Path("x/y/z")));
  dir.WriteFile("plain", "");
  // "plain" is a regular file, so nothing can be created below it.
  EXPECT_FALSE(RecursivelyCreateDir(dir.Path("plain/sub")).ok());
}

TEST(FileTest, GetBinaryProto) {
  TempDir dir;
  lexora::testing::TestMessage message;
  message.set_name("t");
  const std::string good = dir.WriteFile("good.pb", message.SerializeAsString());
  // Both bytes have the varint continuation bit set, so the input ends inside the first tag and
  // cannot parse.
  const std::string bad = dir.WriteFile("bad.pb", "\xff\xff");
  lexora::testing::TestMessage read;
  LX_ASSERT_OK(GetBinaryProto(good, &read));
  EXPECT_EQ(read.name(), "t");
  EXPECT_THAT(GetBinaryProto(bad, &read), StatusIs(absl::StatusCode::kDataLoss));
}

}  // namespace
}  // namespace lexora::file
