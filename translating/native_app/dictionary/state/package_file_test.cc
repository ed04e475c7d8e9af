/*
 * Checks the package name builders, the reading and checksum helpers, PackageFile and the archive
 * unpacker against real files in temporary directories. Plain tests cover the helpers; those that
 * need PackageFile or an archive share a fixture with a directory and a log capture. Log lines are
 * part of what is tested, since the message tells which branch of a load or an unpacking was
 * taken. The archives are written inside the tests, which lets them choose the entries and their
 * order.
 */
#include "translating/native_app/dictionary/state/package_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <string>
#include <utility>
#include <vector>

#include "absl/strings/str_cat.h"
#include "base/file.h"
#include "base/testing/log_capture.h"
#include "base/testing/status_matchers.h"
#include "base/testing/temp_dir.h"
#include "base/testing/zip_writer.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"

namespace translating::native_app::mergeddict {
namespace {

using ::lexora::testing::WriteZip;
using ::lexora::testing::IsOkAndHolds;
using ::lexora::testing::StatusIs;
using ::testing::Contains;
using ::testing::ElementsAre;

// FIPS 180-4 example digests.
constexpr char kSha256Empty[] = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";
constexpr char kSha256Abc[] = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";

std::span<const uint8_t> Span(std::string_view s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

TEST(PackageNamesTest, OrdersLanguagesAndBuildsNames) {
  EXPECT_EQ(GetLang1("en", "de"), "de");
  EXPECT_EQ(GetLang2("en", "de"), "en");
  EXPECT_EQ(GetLang1("en-GB", "en"), "en");
  EXPECT_EQ(GetLang2("en", "en-GB"), "en-GB");
  EXPECT_EQ(GetLang1("zh", "zh"), "zh");
  EXPECT_EQ(GetPackageFileBaseName(kMergedDictPrefix, "de", "en", "25", kMergedDictBoth),
            "merged_dict_de_en_25_both.bin");
  // The arguments come as en, de, yet the name has de_en, because the builder sorts them. The from
  // suffix is put together by hand here, in the form PackageFileSuffix gives for a load from de.
  EXPECT_EQ(GetPackageFileBaseName(kMergedDictPrefix, "en", "de", "25",
                                   absl::StrCat(kMergedDictFrom, "de", kDictFileExtension)),
            "merged_dict_de_en_25_from_de.bin");
  EXPECT_EQ(GetPackageFileBaseName(kMergedDictPrefix, "en", "de", "25", kMergedDictUpdate),
            "merged_dict_de_en_25_update.bin");
  // The slash is added even when the directory already ends in one, so the result has a double
  // slash, which POSIX treats as a single one inside a path.
  EXPECT_EQ(GetPackageFileName("/d/", "x.bin"), "/d//x.bin");
}

TEST(DictionaryUtilTest, ChecksumsAndLanguages) {
  EXPECT_EQ(DictionaryUtil::GetSHA256Checksum(Span("")), kSha256Empty);
  EXPECT_EQ(DictionaryUtil::GetSHA256Checksum(Span("abc")), kSha256Abc);

  EXPECT_EQ(DictionaryUtil::DictSpecLangToMergedDictLang("zh-Hans"), "zh");
  EXPECT_EQ(DictionaryUtil::DictSpecLangToMergedDictLang("sr-Cyrl"), "sr");
  EXPECT_EQ(DictionaryUtil::DictSpecLangToMergedDictLang("zh-Hant"), "zh-Hant");
  EXPECT_EQ(DictionaryUtil::DictSpecLangToMergedDictLang("SR-Cyrl"), "SR-Cyrl");

  EXPECT_THAT(DictionaryUtil::MergedDictLangToI18nLang("de"), IsOkAndHolds(i18n::languages::GERMAN));
  EXPECT_THAT(DictionaryUtil::MergedDictLangToI18nLang("zh-Hant"),
              IsOkAndHolds(i18n::languages::CHINESE));
  EXPECT_THAT(DictionaryUtil::MergedDictLangToI18nLang("sr-Cyrl"),
              IsOkAndHolds(i18n::languages::SERBIAN));
  EXPECT_THAT(DictionaryUtil::MergedDictLangToI18nLang("qqq-bogus"),
              StatusIs(absl::StatusCode::kInvalidArgument, "Invalid language: qqq-bogus"));
}

TEST(DictionaryUtilTest, ReadDictFileBoundsTheSize) {
  lexora::testing::TempDir dir;
  std::unique_ptr<uint8_t[]> data;
  uint32_t size = 7;
  ASSERT_TRUE(DictionaryUtil::ReadDictFile(dir.WriteFile("a.bin", "abc"), &data, &size));
  EXPECT_EQ(size, 3u);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(data.get()), 3), "abc");

  // data and size still hold the three bytes of the read before, so the next checks show that a
  // failure clears them.
  EXPECT_FALSE(DictionaryUtil::ReadDictFile(dir.WriteFile("e.bin", ""), &data, &size));
  EXPECT_EQ(data, nullptr);
  EXPECT_EQ(size, 0u);
  {
    // A missing file may be an optional one: the caller decides, so this is verbose only.
    lexora::SetVLogLevel("package_file", 1);
    lexora::testing::ScopedLogCapture logs;
    EXPECT_FALSE(DictionaryUtil::ReadDictFile(dir.Path("missing"), &data, &size));
    // Put back before the assertion below, which leaves the test on failure and would otherwise
    // keep verbose logging on for later tests.
    lexora::SetVLogLevel("package_file", 0);
    ASSERT_EQ(logs.lines().size(), 1u);
    EXPECT_EQ(logs.lines()[0].verbose_level, 1);
    EXPECT_EQ(logs.lines()[0].message, dir.Path("missing") + " did not open");
  }

  // A sparse file one byte over the limit is refused before anything is read.
  const std::string big = dir.Path("big.bin");
  const int fd = open(big.c_str(), O_CREAT | O_WRONLY, 0644);
  ASSERT_GE(fd, 0);
  // Sets the length to 1000000001 without writing data, so on a file system with sparse files the
  // test needs hardly any disk space.
  ASSERT_EQ(ftruncate(fd, kMaxDictFileSize + 1), 0);
  close(fd);
  EXPECT_FALSE(DictionaryUtil::ReadDictFile(big, &data, &size));
}

// googletest makes a new fixture for each test, so logs_ starts out empty and a test can compare
// the exact list of messages.
class PackageFileTest : public ::testing::Test {
 protected:
  lexora::testing::TempDir dir_;
  lexora::testing::ScopedLogCapture logs_;
};

TEST_F(PackageFileTest, LoadsWithAndWithoutChecksum) {
  const std::string path = dir_.WriteFile("f.bin", "abc");
  PackageFile plain(kPackageFileBoth, path, false, "");
  // Constructing a PackageFile maps nothing, so it is empty although FileExists, which asks the
  // file system, is already true.
  EXPECT_TRUE(plain.IsEmpty());
  EXPECT_TRUE(plain.FileExists());
  EXPECT_EQ(plain.Load(), kDictOk);
  EXPECT_EQ(std::string(plain.data().begin(), plain.data().end()), "abc");
  EXPECT_THAT(logs_.messages(), ElementsAre(absl::StrCat("Load: No checksum: ", path)));

  PackageFile checked(kPackageFileUpdate, path, true, kSha256Abc);
  EXPECT_TRUE(checked.IsOptional());
  EXPECT_EQ(checked.Load(), kDictOk);
  EXPECT_THAT(logs_.messages(), Contains(absl::StrCat("Load: Checksum matched: ", path)));
  EXPECT_EQ(checked.Unload(), kDictOk);
  EXPECT_TRUE(checked.IsEmpty());
}

TEST_F(PackageFileTest, FailedChecksumKeepsNoBytes) {
  const std::string path = dir_.WriteFile("f.bin", "abc");
  // The right digest in upper case never matches.
  std::string upper = kSha256Abc;
  for (char& c : upper) c = static_cast<char>(std::toupper(c));
  PackageFile file(kPackageFileFrom, path, false, upper);
  EXPECT_EQ(file.Load(), kDictErrBadData);
  EXPECT_THAT(logs_.messages(), ElementsAre(absl::StrCat("Load: Checksum did not match: ", path)));
  EXPECT_TRUE(file.IsEmpty());
  EXPECT_EQ(file.Load(), kDictErrBadData);  // tested again, not reused
}

TEST_F(PackageFileTest, EmptyAndMissingFiles) {
  PackageFile empty(kPackageFileBoth, dir_.WriteFile("e.bin", ""), false, "");
  EXPECT_EQ(empty.Load(), kDictErrBadData);
  EXPECT_THAT(logs_.messages(), ElementsAre("Load: empty file buffer"));
  EXPECT_TRUE(empty.IsEmpty());

  const std::string path = dir_.WriteFile("g.bin", "xyz");
  PackageFile file(kPackageFileBoth, path, false, "");
  ASSERT_EQ(file.Load(), kDictOk);
  // Unlinking removes the name only; on POSIX the mapped pages stay valid, so the three bytes can
  // still be held after the failed second load.
  ASSERT_EQ(unlink(path.c_str()), 0);
  EXPECT_FALSE(file.FileExists());
  EXPECT_EQ(file.Load(), kDictErrFileMissing);
  EXPECT_EQ(file.data().size(), 3u);  // a failed read keeps what was held

  // A directory exists under this path but does not count as a file, and the empty path on the
  // next line names nothing.
  EXPECT_FALSE(PackageFile(kPackageFileBoth, dir_.path(), false, "").FileExists());
  EXPECT_FALSE(PackageFile(kPackageFileReserved, "", false, "").FileExists());
}

TEST_F(PackageFileTest, ExtractsAPackageArchive) {
  const std::string zip = dir_.Path("pkg.zip");
  // The entry for de and fr comes before the right one and fits the pattern, but its fr differs
  // from the en of the directory. The search has to compare the language parts and go on to find
  // the third entry.
  WriteZip(zip, {{"dict.de_en_25/", ""},
                 {"dict.de_en_25/merged_dict_de_fr_25_both.bin", "mismatch"},
                 {"dict.de_en_25/merged_dict_de_en_25_both.bin", "both"},
                 {"dict.de_en_25/merged_dict_de_en_25_from_de.bin", "from"}});
  const std::string out = dir_.Path("out");
  ASSERT_TRUE(lexora::file::RecursivelyCreateDir(out).ok());
  ExtractedDictionaryInfo info;
  EXPECT_EQ(ExtractDictionaryZipFile(out, zip, &info), kDictOk);
  EXPECT_EQ(info.lang1, "de");
  EXPECT_EQ(info.lang2, "en");
  EXPECT_EQ(info.version, "25");
  EXPECT_EQ(info.dict_dir, out + "/dict.de_en_25");
  EXPECT_THAT(lexora::file::GetContents(info.dict_dir + "/merged_dict_de_en_25_from_de.bin"),
              IsOkAndHolds("from"));
  // With a null info the status is the whole result, and unpacking again over the files of the
  // first call succeeds.
  EXPECT_EQ(ExtractDictionaryZipFile(out, zip, nullptr), kDictOk);
}

TEST_F(PackageFileTest, ArchiveFailures) {
  const std::string out = dir_.Path("out");
  ASSERT_TRUE(lexora::file::RecursivelyCreateDir(out).ok());
  // The destination is tested first, before the archive.
  EXPECT_EQ(ExtractDictionaryZipFile(dir_.Path("nowhere"), dir_.Path("none.zip"), nullptr),
            kDictErrNoDestination);
  EXPECT_EQ(ExtractDictionaryZipFile(out, dir_.Path("none.zip"), nullptr), kDictErrFileMissing);
  EXPECT_EQ(ExtractDictionaryZipFile(out, dir_.WriteFile("bad.zip", "not a zip"), nullptr),
            kDictErrBadData);
  // Exactly one line is expected: the two calls that stop at the existence tests return without
  // logging.
  EXPECT_THAT(logs_.messages(), ElementsAre("Failed to unzip dictionary"));
  const std::string zip = dir_.Path("nodict.zip");
  // This archive unpacks, but its only entry does not fit the pattern, so the loop over the names
  // ends without a match.
  WriteZip(zip, {{"dict.de_en_25/readme.txt", "x"}});
  EXPECT_EQ(ExtractDictionaryZipFile(out, zip, nullptr), kDictErrBadData);
  EXPECT_THAT(logs_.messages(), Contains("Missing a dictionary file"));
}

}  // namespace
}  // namespace translating::native_app::mergeddict
