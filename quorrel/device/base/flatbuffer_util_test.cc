/*
 * Fills FlatBufferFile holders from real TestTable buffers and from damaged ones, then checks the
 * root's contents or the exact error. Most failure cases differ from valid input in one respect,
 * so that each reaches a particular check: size, identifier, verifier or a file operation.
 * Lifetime is tested by reading through a holder after the source objects are gone, and by
 * counting runs of a release action. Buffers that are only wrapped stay in local strings that
 * outlive their holders.
 */
#include "quorrel/device/base/flatbuffer_util.h"

#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "base/file.h"
#include "base/testing/status_matchers.h"
#include "base/testing/temp_dir.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "quorrel/device/base/testdata/test_table_generated.h"

namespace quorrel::device {
namespace {

using ::lexora::testing::IsOk;
using ::lexora::testing::StatusIs;
using ::quorrel::device::testing::TestTable;
using ::testing::HasSubstr;

// Finish stores the identifier in bytes 4-7. The bytes are copied into the string because the
// builder frees its memory on return.
std::string TestTableBytes(const char* name, const char* identifier = "TEST") {
  flatbuffers::FlatBufferBuilder builder;
  auto table = testing::CreateTestTableDirect(builder, name, nullptr);
  builder.Finish(table, identifier);
  return std::string(reinterpret_cast<const char*>(builder.GetBufferPointer()), builder.GetSize());
}

// Borrows the string's memory, so the string must outlive the span and any holder that wraps it.
absl::Span<const uint8_t> AsBytes(const std::string& text) {
  return absl::Span<const uint8_t>(reinterpret_cast<const uint8_t*>(text.data()), text.size());
}

TEST(FlatBufferFileTest, ChecksSizeIdentifierAndVerifier) {
  const std::string valid = TestTableBytes("pipeline");
  LX_ASSERT_OK_AND_ASSIGN(auto file, FlatBufferFile<TestTable>::WrapBuffer("TEST", AsBytes(valid)));
  EXPECT_EQ(file->root()->name()->str(), "pipeline");

  // All zeros, so the identifier is wrong as well; the size error shows that the length is checked
  // first.
  const std::string fifteen(15, '\0');
  EXPECT_THAT(FlatBufferFile<TestTable>::WrapBuffer("TEST", AsBytes(fifteen)),
              StatusIs(absl::StatusCode::kInvalidArgument,
                       "Provided serialized flatbuffer buffer is too small to be legit at size=15"));
  // 16 bytes pass the size test and reach the identifier, then the verifier.
  std::string sixteen(16, '\0');
  EXPECT_THAT(FlatBufferFile<TestTable>::WrapBuffer("TEST", AsBytes(sixteen)),
              StatusIs(absl::StatusCode::kInvalidArgument,
                       "Provided serialized buffer does not contain the expected type; magic "
                       "bytes mismatch (expected TEST)"));
  // The identifier now matches, but the root offset in bytes 0-3 is still zero, so the verifier is
  // what refuses the buffer.
  sixteen.replace(4, 4, "TEST");
  EXPECT_THAT(FlatBufferFile<TestTable>::WrapBuffer("TEST", AsBytes(sixteen)),
              StatusIs(absl::StatusCode::kInvalidArgument,
                       "FlatBuffer failed to verify as expected type; possibly corrupt input"));

  // Without an identifier only the verifier decides.
  const std::string other = TestTableBytes("other", "OTHR");
  EXPECT_THAT(FlatBufferFile<TestTable>::WrapBuffer("TEST", AsBytes(other)),
              StatusIs(absl::StatusCode::kInvalidArgument, HasSubstr("(expected TEST)")));
  // The same bytes that were refused above pass here, because a null identifier skips the
  // comparison both in FromBuffer and in the verifier.
  LX_EXPECT_OK(FlatBufferFile<TestTable>::WrapBuffer(nullptr, AsBytes(other)));

  std::string corrupt = valid;
  // The offset is little-endian, so this makes it at least 127. Bytes 4-7 are untouched, so the
  // identifier still matches and the failure comes from the verifier.
  corrupt[0] = '\x7f';  // root offset far past the end
  EXPECT_THAT(FlatBufferFile<TestTable>::WrapBuffer("TEST", AsBytes(corrupt)),
              StatusIs(absl::StatusCode::kInvalidArgument, HasSubstr("failed to verify")));
}

TEST(FlatBufferFileTest, OwnsStringsAndDetachedBuffers) {
  LX_ASSERT_OK_AND_ASSIGN(auto from_string,
                          FlatBufferFile<TestTable>::FromString("TEST", TestTableBytes("owned")));
  EXPECT_EQ(from_string->root()->name()->str(), "owned");

  // Built directly rather than through a static factory, because CreateWithBackingBuffer exists
  // only on the base class and fills an existing holder.
  FlatBufferFile<TestTable> detached;
  {
    flatbuffers::FlatBufferBuilder builder;
    builder.Finish(testing::CreateTestTableDirect(builder, "detached", nullptr), "TEST");
    flatbuffers::DetachedBuffer buffer = builder.Release();
    // The root is taken before the buffer is moved from, since afterwards `buffer` no longer
    // points to the data. The builder and `buffer` both end with this block, leaving the holder as
    // the only owner.
    const void* root = flatbuffers::GetRoot<TestTable>(buffer.data());
    LX_ASSERT_OK(detached.CreateWithBackingBuffer(root, std::move(buffer)));
  }
  EXPECT_EQ(detached.root()->name()->str(), "detached");
}

TEST(FlatBufferFileTest, LoadFileMapsAndReportsEachStep) {
  lexora::testing::TempDir dir;
  const std::string path = dir.WriteFile("table.bin", TestTableBytes("mapped"));
  LX_ASSERT_OK_AND_ASSIGN(auto file, FlatBufferFile<TestTable>::LoadFile("TEST", path));
  EXPECT_EQ(file->root()->name()->str(), "mapped");

  const std::string missing = dir.Path("missing.bin");
  EXPECT_THAT(FlatBufferFile<TestTable>::LoadFile("TEST", missing),
              StatusIs(absl::StatusCode::kNotFound,
                       "Unable to stat file " + missing + ": No such file or directory"));
  // stat and open succeed on an empty file; mapping zero bytes is the step that fails.
  const std::string empty = dir.WriteFile("empty.bin", "");
  EXPECT_THAT(FlatBufferFile<TestTable>::LoadFile("TEST", empty),
              StatusIs(absl::StatusCode::kUnavailable,
                       "Mapping failed on file (ensure uncompressed): " + empty));
  // Ten bytes map without trouble, so the error comes from the size check in FromBuffer and not
  // from a file operation.
  const std::string short_file = dir.WriteFile("short.bin", "0123456789");
  EXPECT_THAT(FlatBufferFile<TestTable>::LoadFile("TEST", short_file),
              StatusIs(absl::StatusCode::kInvalidArgument, HasSubstr("size=10")));

  if (::geteuid() != 0) {  // root reads files whatever their mode
    const std::string locked = dir.WriteFile("locked.bin", TestTableBytes("x"));
    // With mode 0 the file can still be found by stat, so the failure moves on to open.
    ASSERT_EQ(::chmod(locked.c_str(), 0), 0);
    EXPECT_THAT(FlatBufferFile<TestTable>::LoadFile("TEST", locked),
                StatusIs(absl::StatusCode::kUnavailable,
                         HasSubstr("Unable to open file " + locked + ": ")));
  }
}

// Counts releases to show that the original holder's action runs once, after the last member is
// gone, and not once per member.
TEST(FlatBufferFileTest, ShareGroupReleasesWithItsLastMember) {
  const std::string bytes = TestTableBytes("shared");
  // The root points into `bytes`, which the counting action does not own, so the string has to
  // stay alive for the whole test.
  const auto* root = flatbuffers::GetRoot<TestTable>(bytes.data());
  int released = 0;
  LX_ASSERT_OK_AND_ASSIGN(auto holder,
                          FlatBufferFile<TestTable>::Create(root, [&released] { ++released; }));
  LX_ASSERT_OK_AND_ASSIGN(auto group,
                          FlatBufferFile<TestTable>::CreateShareGroup(std::move(holder), 3));
  ASSERT_EQ(group.size(), 3u);
  // Members point to the very same table; nothing is copied per member.
  EXPECT_EQ(group[2]->root(), root);
  group[0].reset();
  group[1].reset();
  // Two of three members are gone, but the third still holds a reference to the original holder.
  EXPECT_EQ(released, 0);
  group[2].reset();
  EXPECT_EQ(released, 1);

  LX_ASSERT_OK_AND_ASSIGN(auto alone,
                          FlatBufferFile<TestTable>::Create(root, [&released] { ++released; }));
  // With a count of 0 no member takes a reference, so the original holder is destroyed inside
  // CreateShareGroup and the counter goes from 1 to 2.
  LX_ASSERT_OK_AND_ASSIGN(auto none,
                          FlatBufferFile<TestTable>::CreateShareGroup(std::move(alone), 0));
  EXPECT_TRUE(none.empty());
  EXPECT_EQ(released, 2);
}

}  // namespace
}  // namespace quorrel::device
