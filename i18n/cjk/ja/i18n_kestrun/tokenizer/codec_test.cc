/*
 * Checks the section codec both on raw bytes and through DictionaryFile, which opens the images
 * with it. Most images are built in memory by Write, and some are assembled or altered by hand
 * with Int to reach states the writer does not produce. The cases cover the byte layout, lookup by
 * name, refusal of damaged images and opening from disk.
 */
#include "i18n/cjk/ja/i18n_kestrun/tokenizer/codec.h"

#include <sstream>
#include <string>
#include <vector>

#include "base/testing/log_capture.h"
#include "base/testing/temp_dir.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "i18n/cjk/ja/i18n_kestrun/dictionary/file/dictionary_file.h"

namespace i18n_kestrun::tokenizer {
namespace {

using dictionary::DictionaryFile;
using dictionary::DictionaryFileSection;
using ::lexora::testing::ScopedLogCapture;
using ::lexora::testing::TempDir;
using ::testing::Contains;
using ::testing::HasSubstr;

// Takes the bytes as they lie in memory, so the expected words are in the byte order of the host.
std::string Int(int v) { return std::string(reinterpret_cast<const char*>(&v), 4); }

std::string Write(const std::vector<DictionaryFileSection>& sections) {
  std::ostringstream out;
  DictionaryFileCodec().WriteSections(sections, &out);
  return out.str();
}

TEST(DictionaryFileCodecTest, LayoutOfSections) {
  const std::string key_data = "12345";
  const std::string value_data = "abcd";
  const std::string image = Write({{key_data.data(), 5, "key"}, {value_data.data(), 4, "value"}});
  // magic; 5 "key\0" 12345 + 3 filler; 4 "value\0" + 2 filler abcd; 0.
  ASSERT_EQ(image.size(), 4u + 4 + 4 + 8 + 4 + 8 + 4 + 4);
  // The filler at offsets 17 to 19 and 30 to 31 is random, so the comparisons below step around
  // it.
  EXPECT_EQ(image.substr(0, 4), Int(20110701));
  EXPECT_EQ(image.substr(4, 4), Int(5));
  EXPECT_EQ(image.substr(8, 4), std::string("key\0", 4));
  EXPECT_EQ(image.substr(12, 5), key_data);
  EXPECT_EQ(image.substr(20, 4), Int(4));
  EXPECT_EQ(image.substr(24, 6), std::string("value\0", 6));
  EXPECT_EQ(image.substr(32, 4), value_data);
  EXPECT_EQ(image.substr(36, 4), Int(0));

  DictionaryFileCodec codec;
  DictionaryFile file(&codec);
  ASSERT_TRUE(file.OpenFromImage(image.data(), static_cast<int>(image.size())));
  int length = -1;
  const char* key = file.GetSection("key", &length);
  ASSERT_NE(key, nullptr);
  EXPECT_EQ(std::string(key, static_cast<size_t>(length)), key_data);
  const char* value = file.GetSection("value", &length);
  ASSERT_NE(value, nullptr);
  EXPECT_EQ(std::string(value, static_cast<size_t>(length)), value_data);
  // The odd starting value shows that a failed lookup leaves the length untouched.
  length = 77;
  EXPECT_EQ(file.GetSection("tokens", &length), nullptr);
  EXPECT_EQ(length, 77);
}

TEST(DictionaryFileCodecTest, EmptyListAndDuplicateNames) {
  DictionaryFileCodec codec;
  DictionaryFile file(&codec);
  // The smallest valid image is 8 bytes: the magic followed directly by the terminator.
  const std::string empty = Int(20110701) + Int(0);
  ASSERT_TRUE(file.OpenFromImage(empty.data(), static_cast<int>(empty.size())));
  int length = 0;
  EXPECT_EQ(file.GetSection("key", &length), nullptr);

  const std::string image = Write({{"first", 5, "key"}, {"second", 6, "key"}});
  ASSERT_TRUE(file.OpenFromImage(image.data(), static_cast<int>(image.size())));
  // Both sections are stored under one name, and the lookup must return the one written first.
  const char* section = file.GetSection("key", &length);
  ASSERT_NE(section, nullptr);
  EXPECT_EQ(std::string(section, static_cast<size_t>(length)), "first");
}

TEST(DictionaryFileCodecTest, RefusesWrongMagicAndImagesThatEndEarly) {
  DictionaryFileCodec codec;
  DictionaryFile file(&codec);
  {
    ScopedLogCapture log;
    // The image is well formed apart from its magic, so the magic check alone can refuse it.
    const std::string bad = Int(20110702) + Int(0);
    EXPECT_FALSE(file.OpenFromImage(bad.data(), static_cast<int>(bad.size())));
    EXPECT_THAT(log.messages(),
                Contains(HasSubstr("invalid dictionary file magic (recompile dictionary?)")));
  }
  const std::string image = Write({{"12345", 5, "key"}, {"abcd", 4, "value"}});
  // Every cut, including the one that drops only the terminator, is refused.
  ScopedLogCapture log;
  // The full image has 40 bytes. Cuts below 4 lack the magic, cuts inside a section leave the walk
  // short, and cut 36 removes exactly the terminator.
  for (size_t cut = 0; cut < image.size(); ++cut) {
    SCOPED_TRACE(cut);
    const std::string truncated = image.substr(0, cut);
    EXPECT_FALSE(file.OpenFromImage(truncated.data(), static_cast<int>(truncated.size())));
  }
  // A section longer than what follows it.
  std::string too_long = image;
  // Offset 4 holds the first section's length word. Its contents start at offset 12, where 28
  // bytes remain, far fewer than 1000.
  too_long.replace(4, 4, Int(1000));
  EXPECT_FALSE(file.OpenFromImage(too_long.data(), static_cast<int>(too_long.size())));
  // A name without its zero byte before the end.
  const std::string no_zero = Int(20110701) + Int(1) + "key";
  // The length word is 1 because a 0 would end the walk successfully before the name was looked
  // at.
  EXPECT_FALSE(file.OpenFromImage(no_zero.data(), static_cast<int>(no_zero.size())));
}

TEST(DictionaryFileCodecTest, OpensAMappedFile) {
  TempDir dir;
  const std::string path = dir.WriteFile("dict.bin", Write({{"12345", 5, "key"}}));
  DictionaryFileCodec codec;
  DictionaryFile file(&codec);
  ASSERT_TRUE(file.OpenFromFile(path));
  int length = 0;
  ASSERT_NE(file.GetSection("key", &length), nullptr);
  EXPECT_EQ(length, 5);

  ScopedLogCapture log;
  // The log is expected to carry the text of the failed open condition, which tells a missing file
  // from a bad image.
  EXPECT_FALSE(file.OpenFromFile(dir.Path("missing")));
  EXPECT_THAT(log.messages(), Contains(HasSubstr("mapping_->Open(file)")));
}

}  // namespace
}  // namespace i18n_kestrun::tokenizer
