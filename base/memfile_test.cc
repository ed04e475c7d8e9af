/*
 * Checks a generated table of two files, first record by record and then mounted and read through
 * the file layer. Mounts last as long as the process, so the test that mounts must look for the
 * missing file first and uses separate directories for its two mounts.
 */
#include "base/memfile.h"

#include <openssl/evp.h>

#include "base/file.h"
#include "base/testing/status_matchers.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"

namespace lexora::testing {
const FileToc* base_test_embed_create();
size_t base_test_embed_size();
}  // namespace lexora::testing

namespace lexora {
namespace {

using testing::base_test_embed_create;
using testing::base_test_embed_size;
using testing::StatusIs;

// Returns the 16 raw digest bytes, not hexadecimal text, to match the md5 field.
std::string Md5(std::string_view bytes) {
  unsigned char digest[16];
  unsigned int length = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_md5(), nullptr);
  return std::string(reinterpret_cast<char*>(digest), length);
}

TEST(EmbeddedTableTest, RecordsHoldNamesBytesAndDigests) {
  ASSERT_EQ(base_test_embed_size(), 2u);
  const FileToc* toc = base_test_embed_create();
  EXPECT_STREQ(toc[0].name, "hello.txt");
  EXPECT_EQ(std::string_view(toc[0].data, toc[0].size), "hello, memfile\n");
  EXPECT_STREQ(toc[1].name, "nested/bytes.bin");
  // The length 7 is spelled out because the data starts with a zero byte, where a view made from a
  // plain C string would end.
  EXPECT_EQ(std::string_view(toc[1].data, toc[1].size),
            std::string_view("\x00\x01\x02\"\\?\xff", 7));
  for (size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(toc[i].md5), 16),
              Md5(std::string_view(toc[i].data, toc[i].size)));
  }
  // The terminator sits just after the two counted records; Mount relies on its null name to stop.
  EXPECT_EQ(toc[2].name, nullptr);
  EXPECT_EQ(toc[2].size, 0u);
}

TEST(MemfileTest, MountedFilesReadThroughTheFileLayer) {
  // This must precede the mount: it shows that the path becomes readable through the mount alone.
  EXPECT_FALSE(file::Exists("/memfile/test/hello.txt"));
  EXPECT_THAT(file::GetContents("/memfile/test/hello.txt"),
              StatusIs(absl::StatusCode::kNotFound));
  EXPECT_TRUE(memfile::RegisterBuiltinFiles(base_test_embed_create(), "/test"));
  EXPECT_TRUE(file::Exists("/memfile/test/hello.txt"));
  EXPECT_THAT(file::GetContents("/memfile/test/nested/bytes.bin"),
              testing::IsOkAndHolds(::testing::SizeIs(7)));
  // Mounting the same names again is refused; the first bytes stay.
  EXPECT_FALSE(memfile::RegisterBuiltinFiles(base_test_embed_create(), "/test"));

  // The same table can be mounted again elsewhere, because full paths, not record names, have to
  // be unique.
  EXPECT_TRUE(memfile::Import(base_test_embed_create(), "/memfile/imported"));
  // Refused by the prefix check, since "/elsewhere" is not below "/memfile".
  EXPECT_FALSE(memfile::Import(base_test_embed_create(), "/elsewhere"));
  // List returns paths in map order, so "hello.txt" comes before "nested/bytes.bin".
  EXPECT_THAT(memfile::List("/memfile/imported/"),
              ::testing::ElementsAre("/memfile/imported/hello.txt",
                                     "/memfile/imported/nested/bytes.bin"));
}

}  // namespace
}  // namespace lexora
