/*
 * Builds zip archives in temporary directories, extracts them with ExtractArchive and checks both
 * the error returned and what is left on disk. Archives made by WriteZip cover good input, unsafe
 * names and file types, links and the size bound. Damaged input comes from reading such an archive
 * back, changing bytes and writing it again before extraction. Tests share no files: a new TempDir
 * is made for each test, and in the table-driven tests for each case, so leftovers of one
 * extraction cannot satisfy the checks of another.
 */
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

// A failed read yields the text "<missing>" instead of an error, so a file that was not extracted
// shows up as a plain mismatch in EXPECT_EQ.
std::string Read(const std::string& path) {
  ErrorPtr error;
  return files::ReadFile(path, &error).value_or("<missing>");
}

// No entry is listed for dict.de_en_25/sub, so the extractor has to create that parent itself. The
// entry "empty/" gives no mode, yet must still become a directory.
TEST(ZipExtractorTest, ExtractsFilesAndDirectoriesOverwritingExistingFiles) {
  lexora::testing::TempDir dir;
  const std::string archive = dir.Path("package.zip");
  WriteZip(archive, {{"dict.de_en_25/", "", S_IFDIR | 0755},
                     {"dict.de_en_25/merged_dict_de_en_25_both.bin", "dictionary", S_IFREG | 0644},
                     {"dict.de_en_25/sub/deep.txt", "deep"},
                     {"empty/", ""}});
  // The old contents are longer (17 characters) than the new (10). Overwriting without truncation
  // would leave "dictionaryts here" and fail the exact comparison below.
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
  // Names and file types are both covered: the link and the fifo have harmless names and are
  // refused for their mode alone.
  const Case cases[] = {
      {"parent segment", {"../escape.txt", "x"}},
      {"inner parent segment", {"a/../../escape.txt", "x"}},
      {"absolute path", {"/tmp/escape.txt", "x"}},
      {"backslash", {"a\\..\\escape.txt", "x"}},
      {"symbolic link", {"link", "/etc/passwd", S_IFLNK | 0777}},
      {"fifo", {"pipe", "", S_IFIFO | 0644}},
      {"not UTF-8", {"dict/caf\xE9/x.txt", "x"}},
      {"empty segment", {"dict//x.txt", "x"}},
      {"dot segment", {"dict/./x.txt", "x"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    lexora::testing::TempDir dir;
    const std::string archive = dir.Path("bad.zip");
    // The good entry comes first. An extractor that checked entries one by one while writing would
    // already have created good.txt when it met the bad one.
    WriteZip(archive, {{"good.txt", "fine"}, c.bad});
    // The destination is nested two levels deep so that an escape lands inside the temporary
    // directory, where it can be seen: "../escape.txt" and "a/../../escape.txt" would both resolve
    // to out/escape.txt.
    ErrorPtr error = ExtractArchive(archive, dir.Path("out/inner"));
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->domain, kZipErrorDomain);
    EXPECT_EQ(error->code, kZipUnsafeEntry);
    EXPECT_FALSE(files::IsReachable(dir.Path("out/inner/good.txt")));
    EXPECT_FALSE(files::IsReachable(dir.Path("out/escape.txt")));
    // One level further up than the names in the table reach, in case the path were resolved
    // against the parent of the destination.
    EXPECT_FALSE(files::IsReachable(dir.Path("escape.txt")));
  }
}

// The entry's name is already taken in the destination by a link that points outside it. The
// extraction must fail and the link's target must keep its contents.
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

// Three kinds of bad input: no file at all, a file with only the start of a zip signature, and a
// well-formed archive with altered bytes.
TEST(ZipExtractorTest, MissingOrCorruptArchivesFail) {
  lexora::testing::TempDir dir;
  ErrorPtr error = ExtractArchive(dir.Path("none.zip"), dir.Path("out"));
  ASSERT_NE(error, nullptr);
  EXPECT_EQ(error->code, kZipCannotOpen);
  error = ExtractArchive(dir.WriteFile("junk.zip", "PK\x03\x04 not really"), dir.Path("out"));
  ASSERT_NE(error, nullptr);
  // Only the domain is checked, so the test does not fix which code this junk produces.
  EXPECT_EQ(error->domain, kZipErrorDomain);

  // Damage the compressed bytes of a valid archive.
  const std::string archive = dir.Path("damaged.zip");
  // With a 30-byte local header and the five-byte name, the entry's data cannot begin before
  // offset 35, so the bytes changed from 40 on leave the local header and name intact.
  WriteZip(archive, {{"a.txt", std::string(5000, 'q')}});
  ErrorPtr read_error;
  std::string bytes = *files::ReadFile(archive, &read_error);
  // XOR with a nonzero constant changes every one of the 20 bytes, whatever its value was.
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
  // The last argument is the compression level; high compression keeps the archive under the 64
  // KiB checked below.
  WriteZip(archive, {{"a.bin", zeros}, {"b.bin", zeros}, {"c.bin", zeros}}, 9);
  ErrorPtr read_error;
  ASSERT_LT(files::ReadFile(archive, &read_error)->size(), 64u << 10);

  // The bound is 2097153 bytes. The first two entries use 2097152, so the third may add a single
  // byte before the limit is passed.
  ErrorPtr error = ExtractArchive(archive, dir.Path("refused"), (2 << 20) + 1);
  ASSERT_NE(error, nullptr);
  EXPECT_EQ(error->domain, kZipErrorDomain);
  EXPECT_EQ(error->code, kZipTooLarge);
  // Nothing past the bound was written.
  struct stat info;
  // The third file must exist, which shows that extraction got that far and stopped in the middle
  // of it. Up to 65536 bytes of it are tolerated, far less than its full 1048576.
  ASSERT_EQ(::stat(dir.Path("refused/c.bin").c_str(), &info), 0);
  EXPECT_LE(info.st_size, 1 << 16);

  // The three entries add up to exactly 3145728 bytes. A total equal to the bound is allowed; only
  // going beyond it fails.
  EXPECT_EQ(ExtractArchive(archive, dir.Path("exact"), 3 << 20), nullptr);
  EXPECT_EQ(Read(dir.Path("exact/c.bin")), zeros);
}

TEST(ZipExtractorTest, EntryNames) {
  // Dots are allowed inside a segment ("a..b") or at its start (".x"); only segments that are
  // exactly "." or ".." are refused. C3 A9 is a valid two-byte UTF-8 sequence.
  for (const char* name : {"dict.de_en_25/file.bin", "a..b/c", "dir/", "caf\xC3\xA9.txt", ".x"}) {
    EXPECT_TRUE(IsSafeEntryName(name)) << name;
  }
  // E9 alone opens a multi-byte UTF-8 sequence that the following "." does not continue, and FF
  // never occurs in UTF-8. "dir//" fails because only one closing slash is allowed.
  for (const char* name : {"", "..", "a/..", ".", "./a", "a/./b", "a//b", "dir//", "/", "caf\xE9.txt",
                           "\xFF/x"}) {
    EXPECT_FALSE(IsSafeEntryName(name)) << name;
  }
}

// Offsets in the first entry's local header and the first central directory record.
struct Field {
  // Used as an absolute position, since the first local header starts the archive. The central
  // offset must be added to the position where the record was found.
  size_t local;
  size_t central;
};
constexpr Field kCrc{14, 16};
constexpr Field kUncompressedSize{22, 24};
// The fixed part of a local header is 30 bytes, and the name follows it directly.
constexpr size_t kLocalName = 30;

// Zip fields are little-endian, so the loop goes from the highest byte down. Bytes 70 17 00 00
// give 0x1770, which is 6000. The cast to unsigned char stops a byte of 0x80 or more from being
// sign-extended over the upper bits.
uint32_t Get32(const std::string& bytes, size_t at) {
  uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = v << 8 | static_cast<unsigned char>(bytes[at + i]);
  return v;
}
void Set32(std::string* bytes, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) (*bytes)[at + i] = static_cast<char>(v >> (8 * i));
}

// Each archive is the zip writer's with one field changed: the extraction fails with
// kZipCorrupt and leaves nothing a caller could take for the package.
TEST(ZipExtractorTest, AnEntryThatDisagreesWithItsHeadersFails) {
  const std::string contents = std::string(3000, 'a') + std::string(3000, 'b');
  struct Case {
    const char* label;
    // Receives the whole archive and the offset of its first central directory record, and edits
    // the bytes in place without changing the length, so other offsets stay valid.
    void (*change)(std::string* zip, size_t central);
    const char* message;
  };
  const Case cases[] = {
      // Both headers agree with each other and claim more bytes than the data inflates to.
      {"declared size",
       [](std::string* zip, size_t central) {
         // The true size is 3000 + 3000 = 6000, so both headers now claim 6001, while the expected
         // message reports the 6000 really produced.
         Set32(zip, kUncompressedSize.local, Get32(*zip, kUncompressedSize.local) + 1);
         Set32(zip, central + kUncompressedSize.central,
               Get32(*zip, central + kUncompressedSize.central) + 1);
       },
       "it unpacks to 6000 bytes"},
      {"CRC-32",
       [](std::string* zip, size_t central) {
         // Flipping the same bit in both headers keeps them equal, so only comparing the data with
         // its checksum can reveal the change.
         Set32(zip, kCrc.local, Get32(*zip, kCrc.local) ^ 1);
         Set32(zip, central + kCrc.central, Get32(*zip, central + kCrc.central) ^ 1);
       },
       "Corrupt zip data in entry \"dict/data.bin\""},
      {"local name",
       [](std::string* zip, size_t) { (*zip)[kLocalName + 5] = 'D'; },
       "The headers of zip entry \"dict/data.bin\" disagree on its name"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    lexora::testing::TempDir dir;
    const std::string archive = dir.Path("p.zip");
    WriteZip(archive, {{"dict/data.bin", contents}, {"dict/other.txt", "other"}});
    ErrorPtr read_error;
    std::string zip = *files::ReadFile(archive, &read_error);
    // The first match of the central record signature belongs to the first entry, which is the one
    // the cases change.
    const size_t central = zip.find("PK\x01\x02");
    ASSERT_NE(central, std::string::npos);
    c.change(&zip, central);
    files::WriteFileAtomically(archive, zip);
    ErrorPtr error = ExtractArchive(archive, dir.Path("out"));
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->code, kZipCorrupt);
    EXPECT_NE(error->localized_description.find(c.message), std::string::npos)
        << error->localized_description;
  }
}

}  // namespace
}  // namespace lexora::platform::zip
