/*
 * Exercises the file access layer against real temporary files, descriptors and zip archives. The
 * cases cover name conversion, stat results, reading and mapping under each kind of name, and
 * extraction with its refusals. Where the code under test words the message itself, the full text
 * or a part of it is checked; for errors from the store, at most the status code is.
 */
#include "translating/offline/caskhold/file_utils.h"

#include <fcntl.h>
#include <unistd.h>

#include <string>
#include <utility>
#include <vector>

#include "absl/strings/str_cat.h"
#include "base/file.h"
#include "base/testing/status_matchers.h"
#include "base/testing/temp_dir.h"
#include "base/testing/zip_writer.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "translating/offline/caskhold/file_handle.h"

namespace translating::offline::caskhold {
namespace {

using ::lexora::testing::WriteZip;
using ::lexora::testing::IsOk;
using ::lexora::testing::StatusIs;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

TEST(FileUtilsTest, ConvertsPathsAndFileUris) {
  EXPECT_THAT(FileUtils::PathFromUriString("/a/b"), lexora::testing::IsOkAndHolds("/a/b"));
  EXPECT_THAT(FileUtils::PathFromUriString("file:///a/b"), lexora::testing::IsOkAndHolds("/a/b"));
  EXPECT_THAT(FileUtils::PathFromUriString("file:/a/b"), lexora::testing::IsOkAndHolds("/a/b"));
  for (const char* bad : {"a/b", "", "fd:3", "file:", "file://host/a"}) {
    SCOPED_TRACE(bad);
    EXPECT_THAT(FileUtils::PathFromUriString(bad),
                StatusIs(absl::StatusCode::kInternal,
                         absl::StrCat("Could not convert ", bad, " to posix path")));
  }
}

TEST(FileUtilsTest, ExistsTellsFilesFromDirectories) {
  lexora::testing::TempDir dir;
  const std::string file = dir.WriteFile("f.bin", "x");
  FileUtils* utils = FileUtils::GetInstance();
  // Each call must return the same instance.
  EXPECT_EQ(utils, FileUtils::GetInstance());

  // Starts as false, so the true below must come from the call; the next call then has to set it
  // back.
  bool is_directory = false;
  EXPECT_THAT(utils->Exists(dir.path(), &is_directory), IsOk());
  EXPECT_TRUE(is_directory);
  EXPECT_THAT(utils->Exists(absl::StrCat("file://", file), &is_directory), IsOk());
  EXPECT_FALSE(is_directory);
  // Leaves out the output pointer, which may be null.
  EXPECT_THAT(utils->Exists(file), IsOk());
  EXPECT_THAT(utils->Exists(""), StatusIs(absl::StatusCode::kNotFound, "Empty path or uri"));
  EXPECT_THAT(utils->Exists(dir.Path("missing")), StatusIs(absl::StatusCode::kNotFound));
}

TEST(FileUtilsTest, ReadsAndMapsByPathUriAndDescriptor) {
  lexora::testing::TempDir dir;
  // The length of 3 keeps the inner NUL, so a reader that stops at a NUL would fail.
  const std::string file = dir.WriteFile("f.bin", std::string("a\0b", 3));
  const int fd = open(file.c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  const std::vector<uint8_t> expected = {'a', 0, 'b'};
  for (const std::string& name : {file, absl::StrCat("file://", file), absl::StrCat("fd:", fd)}) {
    SCOPED_TRACE(name);
    EXPECT_THAT(FileUtils::GetInstance()->Read(name), lexora::testing::IsOkAndHolds(expected));
    auto region = FileUtils::GetInstance()->ReadMemoryMap(name);
    ASSERT_THAT(region, IsOk());
    EXPECT_EQ(std::vector<uint8_t>((*region)->data(), (*region)->data() + (*region)->size()),
              expected);
    // Each pass opens the name three times, so with "fd:" the descriptor must stay open and give
    // the whole file each time. The contents() and shared_from_this() used below are inherited
    // from the base handle; the latter works because Create puts the handle in a shared_ptr.
    auto handle = FileHandle::Create(name);
    ASSERT_THAT(handle, IsOk());
    ASSERT_EQ((*handle)->length(), 3u);
    EXPECT_EQ((*handle)->contents(), std::string("a\0b", 3));
    // The handle hands out further owners of itself.
    EXPECT_EQ((*handle)->shared_from_this(), *handle);
  }
  // Closed only after the loop, since the "fd:" pass still needs it.
  close(fd);
  EXPECT_THAT(FileUtils::GetInstance()->Read(dir.Path("missing")),
              StatusIs(absl::StatusCode::kNotFound));
  EXPECT_THAT(FileHandle::Create(""), ::testing::Not(IsOk()));
  // The parse error of the store comes through with its own code.
  EXPECT_THAT(FileHandle::Create("fd:x"), StatusIs(absl::StatusCode::kInvalidArgument));
}

TEST(FileUtilsTest, UnzipsFilesAndListsEveryEntry) {
  lexora::testing::TempDir dir;
  const std::string zip = dir.Path("p.zip");
  // The 40000-byte entry is larger than one 16384-byte copy chunk, so the copy loop has to run
  // several times.
  WriteZip(zip, {{"dict.de_en_25/", ""},
                 {"dict.de_en_25/merged_dict_de_en_25_both.bin", std::string(40000, 'q')},
                 {"top.txt", "top"}});
  // Nothing creates this directory beforehand; extraction has to.
  const std::string out = dir.Path("out");
  auto names = FileUtils::GetInstance()->Unzip(zip, out);
  ASSERT_THAT(names, IsOk());
  EXPECT_THAT(*names, ElementsAre("dict.de_en_25/", "dict.de_en_25/merged_dict_de_en_25_both.bin",
                                  "top.txt"));
  EXPECT_THAT(lexora::file::GetContents(out + "/dict.de_en_25/merged_dict_de_en_25_both.bin"),
              lexora::testing::IsOkAndHolds(std::string(40000, 'q')));
  EXPECT_THAT(lexora::file::GetContents(out + "/top.txt"), lexora::testing::IsOkAndHolds("top"));
}

TEST(FileUtilsTest, UnzipRefusesDirectoryTraversal) {
  struct Case {
    const char* name;
  } cases[] = {{"../evil.txt"}, {"a/../../evil.txt"}, {"/abs/evil.txt"}, {"x..y"}};
  // The bad entry stands between two good ones: the first is extracted and stays on disk, the last
  // is never reached.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    lexora::testing::TempDir dir;
    const std::string zip = dir.Path("p.zip");
    WriteZip(zip, {{"first.txt", "1"}, {c.name, "evil"}, {"last.txt", "3"}});
    // The destination is nested so that both "../evil.txt" and "a/../../evil.txt" would land in
    // "out/evil.txt", still inside the temporary directory, where the check below looks.
    const std::string out = dir.Path("out/inner");
    EXPECT_THAT(FileUtils::GetInstance()->Unzip(zip, out),
                StatusIs(absl::StatusCode::kInternal,
                         absl::StrCat("Illegal zip path ", c.name, " in zip file ", zip,
                                      ". Directory traversal is not allowed.")));
    EXPECT_TRUE(lexora::file::Exists(out + "/first.txt"));
    EXPECT_FALSE(lexora::file::Exists(out + "/last.txt"));
    EXPECT_FALSE(lexora::file::Exists(dir.Path("out/evil.txt")));
    EXPECT_FALSE(lexora::file::Exists("/abs/evil.txt"));
  }
}

TEST(FileUtilsTest, UnzipReportsUnusableArchives) {
  lexora::testing::TempDir dir;
  const std::string not_zip = dir.WriteFile("bad.zip", "not a zip archive at all");
  // A file that exists but is no archive gives the same NOT_FOUND as one that cannot be opened.
  EXPECT_THAT(FileUtils::GetInstance()->Unzip(not_zip, dir.path()),
              StatusIs(absl::StatusCode::kNotFound,
                       absl::StrCat("Could not open zip file ", not_zip, ".")));
  // Fails in the path conversion, before minizip is called.
  EXPECT_THAT(FileUtils::GetInstance()->Unzip("relative.zip", dir.path()),
              StatusIs(absl::StatusCode::kInternal, HasSubstr("to posix path")));
  // A destination that cannot hold files: the store's error comes back.
  const std::string zip = dir.Path("p.zip");
  WriteZip(zip, {{"a/b.txt", "b"}});
  // A regular file stands where the destination directory should be, so "blocker/a" cannot be
  // created.
  const std::string blocker = dir.WriteFile("blocker", "");
  EXPECT_THAT(FileUtils::GetInstance()->Unzip(zip, blocker), ::testing::Not(IsOk()));
}

}  // namespace
}  // namespace translating::offline::caskhold
