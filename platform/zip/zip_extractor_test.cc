#include "platform/zip/zip_extractor.h"

#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "base/testing/temp_dir.h"
#include "base/testing/zip_writer.h"
#include "gtest/gtest.h"
#include "platform/files.h"

namespace lexora::platform::zip {
namespace {

using lexora::testing::WriteZip;
using lexora::testing::ZipEntry;

std::string Read(const std::string& path) {
  ErrorPtr error;
  return files::ReadFile(path, &error).value_or("<missing>");
}

TEST(ZipExtractorTest, ExtractsFilesAndDirectoriesOverwritingExistingFiles) {
  lexora::testing::TempDir dir;
  const std::string archive = dir.Path("package.zip");
  WriteZip(archive, {{"dict.de_en_25/", "", S_IFDIR | 0755},
                     {"dict.de_en_25/merged_dict_de_en_25_both.bin", "dictionary", S_IFREG | 0644},
                     {"dict.de_en_25/sub/deep.txt", "deep"},
                     {"empty/", ""}});
  dir.WriteFile("out/dict.de_en_25/merged_dict_de_en_25_both.bin", "old contents here");
  ASSERT_EQ(ExtractArchive(archive, dir.Path("out")), nullptr);
  EXPECT_EQ(Read(dir.Path("out/dict.de_en_25/merged_dict_de_en_25_both.bin")), "dictionary");
  EXPECT_EQ(Read(dir.Path("out/dict.de_en_25/sub/deep.txt")), "deep");
  EXPECT_TRUE(files::IsDirectory(dir.Path("out/empty")));
}

TEST(ZipExtractorTest, RefusesUnsafeArchivesBeforeWritingAnything) {
  struct Case {
    const char* label;
    ZipEntry bad;
  };
  const Case cases[] = {
      {"parent segment", {"../escape.txt", "x"}},
      {"inner parent segment", {"a/../../escape.txt", "x"}},
      {"absolute path", {"/tmp/escape.txt", "x"}},
      {"backslash", {"a\\..\\escape.txt", "x"}},
      {"symbolic link", {"link", "/etc/passwd", S_IFLNK | 0777}},
      {"fifo", {"pipe", "", S_IFIFO | 0644}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    lexora::testing::TempDir dir;
    const std::string archive = dir.Path("bad.zip");
    WriteZip(archive, {{"good.txt", "fine"}, c.bad});
    ErrorPtr error = ExtractArchive(archive, dir.Path("out/inner"));
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->domain, kZipErrorDomain);
    EXPECT_EQ(error->code, kZipUnsafeEntry);
    EXPECT_FALSE(files::IsReachable(dir.Path("out/inner/good.txt")));
    EXPECT_FALSE(files::IsReachable(dir.Path("out/escape.txt")));
    EXPECT_FALSE(files::IsReachable(dir.Path("escape.txt")));
  }
}

TEST(ZipExtractorTest, ALinkInTheDestinationIsReplacedNotFollowed) {
  lexora::testing::TempDir dir;
  const std::string archive = dir.Path("p.zip");
  WriteZip(archive, {{"file.txt", "new"}});
  dir.WriteFile("target.txt", "keep");
  ASSERT_EQ(files::CreateDirectory(dir.Path("out"), true), nullptr);
  ASSERT_EQ(::symlink(dir.Path("target.txt").c_str(), dir.Path("out/file.txt").c_str()), 0);
  ErrorPtr error = ExtractArchive(archive, dir.Path("out"));
  EXPECT_NE(error, nullptr);  // O_NOFOLLOW refuses to write through the link
  EXPECT_EQ(Read(dir.Path("target.txt")), "keep");
}

TEST(ZipExtractorTest, MissingOrCorruptArchivesFail) {
  lexora::testing::TempDir dir;
  ErrorPtr error = ExtractArchive(dir.Path("none.zip"), dir.Path("out"));
  ASSERT_NE(error, nullptr);
  EXPECT_EQ(error->code, kZipCannotOpen);
  error = ExtractArchive(dir.WriteFile("junk.zip", "PK\x03\x04 not really"), dir.Path("out"));
  ASSERT_NE(error, nullptr);
  EXPECT_EQ(error->domain, kZipErrorDomain);

  // Damage the compressed bytes of a valid archive.
  const std::string archive = dir.Path("damaged.zip");
  WriteZip(archive, {{"a.txt", std::string(5000, 'q')}});
  ErrorPtr read_error;
  std::string bytes = *files::ReadFile(archive, &read_error);
  for (size_t i = 40; i < 60; ++i) bytes[i] = static_cast<char>(bytes[i] ^ 0x5a);
  files::WriteFileAtomically(archive, bytes);
  error = ExtractArchive(archive, dir.Path("out2"));
  ASSERT_NE(error, nullptr);
  EXPECT_EQ(error->code, kZipCorrupt);
}

TEST(ZipExtractorTest, StopsOnceTheBytesWrittenPassTheBound) {
  lexora::testing::TempDir dir;
  const std::string archive = dir.Path("bomb.zip");
  // Three entries of zeros: a few kilobytes that unpack to 3 MiB.
  const std::string zeros(1 << 20, '\0');
  WriteZip(archive, {{"a.bin", zeros}, {"b.bin", zeros}, {"c.bin", zeros}}, 9);
  ErrorPtr read_error;
  ASSERT_LT(files::ReadFile(archive, &read_error)->size(), 64u << 10);

  ErrorPtr error = ExtractArchive(archive, dir.Path("refused"), (2 << 20) + 1);
  ASSERT_NE(error, nullptr);
  EXPECT_EQ(error->domain, kZipErrorDomain);
  EXPECT_EQ(error->code, kZipTooLarge);
  // Nothing past the bound was written.
  struct stat info;
  ASSERT_EQ(::stat(dir.Path("refused/c.bin").c_str(), &info), 0);
  EXPECT_LE(info.st_size, 1 << 16);

  EXPECT_EQ(ExtractArchive(archive, dir.Path("exact"), 3 << 20), nullptr);
  EXPECT_EQ(Read(dir.Path("exact/c.bin")), zeros);
}

TEST(ZipExtractorTest, EntryNames) {
  EXPECT_TRUE(IsSafeEntryName("dict.de_en_25/file.bin"));
  EXPECT_TRUE(IsSafeEntryName("a..b/c"));
  EXPECT_FALSE(IsSafeEntryName(""));
  EXPECT_FALSE(IsSafeEntryName(".."));
  EXPECT_FALSE(IsSafeEntryName("a/.."));
}

}  // namespace
}  // namespace lexora::platform::zip
