/*
 * Exercises the image reader, data store, model registry and text parsers on images built by the
 * project's writer, plus the registered-bytes and file helpers. Most failure tests share one
 * pattern: damage one thing in an otherwise usable input, capture the log, then check both the
 * returned value and the message. The message matters because many different faults end in the
 * same empty view or false, and it shows which check stopped the input. Images are held in named
 * strings or case tables, since readers and models point into them.
 */
#include "nlp/pelk/components/common/mobile/memory_image.h"

#include <fcntl.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "base/testing/log_capture.h"
#include "base/testing/temp_dir.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "nlp/pelk/components/common/mobile/file_utils.h"
#include "nlp/pelk/components/common/mobile/registered_model_bytes.h"
#include "tools/memory_image_writer/memory_image_writer.h"

namespace nlp_pelk::mobile {
namespace {

namespace writer = ::lexora::memory_image_writer;
using ::lexora::testing::ScopedLogCapture;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Matches a substring in a captured line. A capture collects lines for its whole scope, so table
// loops create a new one per row; otherwise a message from an earlier row could satisfy a later
// one.
bool Logged(const ScopedLogCapture& logs, const std::string& text) {
  for (const auto& line : logs.lines()) {
    if (line.message.find(text) != std::string::npos) return true;
  }
  return false;
}

// Sets the sizes the header declares, separately from the blob bytes given to WriteRawImage, so a
// test must keep the two in agreement.
MemoryImageHeader HeaderWithBlobs(int alignment, std::vector<uint64_t> sizes) {
  MemoryImageHeader header;
  header.set_alignment(alignment);
  for (uint64_t size : sizes) header.add_blob_info()->set_num_bytes(size);
  return header;
}

// The rows follow the order of the checks in the reader. 24 bytes is one short of the signature. A
// cut at 30 leaves the signature (25), the length (4) and a single header byte, so the length is
// read but the header it announces is not there.
TEST(MemoryImageTest, SignatureHeaderAndEndiannessFailuresLeaveTheReaderInvalid) {
  const std::string good = writer::WriteDataStoreImage({{"a", "xyz"}});
  // The undamaged image has to be accepted first; otherwise the rows derived from it could fail
  // for an unrelated reason.
  ASSERT_TRUE(GeneralMemoryImageReader(good.data(), good.size()).success_status());
  ASSERT_EQ(good.substr(0, 25), "Memory image $5%1#o3-1x32");

  MemoryImageHeader big_endian = HeaderWithBlobs(16, {3});
  big_endian.set_little_endian(false);
  MemoryImageHeader zero_alignment = HeaderWithBlobs(0, {3});
  std::string other_signature = good;
  // Changes one letter's case and keeps the length, so the image gets past the length check and
  // fails on the comparison.
  other_signature[0] = 'm';
  struct Case {
    const char* name;
    std::string image;
    const char* message;
  };
  const Case kCases[] = {
      {"24 bytes", good.substr(0, 24), "Not enough bytes to check signature"},
      {"signature", other_signature, "Different signature: actual \"memory image"},
      {"header cut", good.substr(0, 30), "Unable to read header_proto_str"},
      {"big endian", writer::WriteRawImage(big_endian, "", {"abc"}), " endian. Local system"},
      {"alignment 0", writer::WriteRawImage(zero_alignment, "", {"abc"}),
       "Invalid memory image alignment 0"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    ScopedLogCapture logs;
    GeneralMemoryImageReader reader(c.image.data(), c.image.size());
    EXPECT_FALSE(reader.success_status());
    EXPECT_TRUE(Logged(logs, c.message));
  }
}

TEST(MemoryImageTest, BlobsStartAtMultiplesOfTheAlignmentFromTheImageStart) {
  // Header (alignment 16, one blob of 3 bytes) takes 6 bytes; with a 6-byte index the index
  // ends at offset 29 + 6 + 4 + 6 = 45, so 3 padding bytes put the blob at 48.
  const MemoryImageHeader header = HeaderWithBlobs(16, {3});
  // Pins the size the offsets rest on: 2 bytes for the alignment field and 4 for the nested blob
  // entry. If the encoding changes, this line fails and not the less obvious offset check below.
  ASSERT_EQ(header.SerializeAsString().size(), 6u);
  const std::string image = writer::WriteRawImage(header, "123456", {"abc"});
  GeneralMemoryImageReader reader(image.data(), image.size());
  ASSERT_TRUE(reader.success_status());
  // Measured from the image's start, because the string's own address need not be a multiple of
  // 16.
  EXPECT_EQ(reader.data_blob_view(0).data - image.data(), 48);
  EXPECT_EQ(reader.data_blob_view(0).ToStringView(), "abc");

  ScopedLogCapture logs;
  // Index 1 is the first one past the end, the boundary of the range check.
  EXPECT_EQ(reader.data_blob_view(1).data, nullptr);
  EXPECT_TRUE(Logged(logs, "Blob index 1 outside range [0, 1); will return empty data chunk"));
}

// With alignment 8, the 5-byte blob is followed by 3 bytes of padding and the 4-byte blob.
// Dropping 1 byte leaves 3 of the last blob's 4 bytes; dropping 6 removes that blob and 2 padding
// bytes, so the skip of 3 finds 1 byte.
TEST(MemoryImageTest, ShortBlobsAreRefused) {
  const std::string image = writer::WriteRawImage(HeaderWithBlobs(8, {5, 4}), "", {"12345", "abcd"});
  ASSERT_TRUE(GeneralMemoryImageReader(image.data(), image.size()).success_status());
  ScopedLogCapture logs;
  GeneralMemoryImageReader cut(image.data(), image.size() - 1);
  EXPECT_FALSE(cut.success_status());
  EXPECT_TRUE(Logged(logs, "Not enough bytes for blob #i1"));
  // Cut inside the padding before the second blob.
  GeneralMemoryImageReader in_padding(image.data(), image.size() - 6);
  EXPECT_FALSE(in_padding.success_status());
  EXPECT_TRUE(Logged(logs, "Unable to align for blob #i1"));
}

// Covers the ways a name can fail to give a blob: an entry with inline bytes, no entry, and an
// index beyond the single blob. The store stays valid throughout, since a bad entry affects its
// own lookup and not the image.
TEST(DataStoreTest, EntriesResolveToTheirBlobsOnly) {
  memory_image::DataStoreProto index;
  (*index.mutable_entries())["blob"].set_blob_index(0);
  (*index.mutable_entries())["inline"].set_inline_bytes("never served");
  (*index.mutable_entries())["past"].set_blob_index(7);
  const std::string image =
      writer::WriteRawImage(HeaderWithBlobs(16, {4}), index.SerializeAsString(), {"data"});
  memory_image::DataStore store(image);
  ASSERT_TRUE(store.success_status());
  EXPECT_EQ(store.GetData("blob").ToStringView(), "data");
  struct Case {
    const char* name;
    const char* message;
  };
  const Case kCases[] = {
      {"inline", "DataStoreEntryBytes with no blob_index; will return empty data chunk."},
      {"missing", "Unknown key: missing; will return empty data chunk"},
      {"past", "Blob index 7 outside range [0, 1)"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    ScopedLogCapture logs;
    EXPECT_EQ(store.GetData(c.name).data, nullptr);
    EXPECT_TRUE(Logged(logs, c.message));
  }

  // Both bytes have the varint continuation bit set, so the index ends in the middle of a tag. The
  // surrounding layout is intact, which means the general reader succeeds and the index parse is
  // what invalidates the store.
  const std::string bad_index =
      writer::WriteRawImage(HeaderWithBlobs(16, {4}), "\xFF\xFF", {"data"});
  ScopedLogCapture logs;
  memory_image::DataStore invalid(bad_index);
  EXPECT_FALSE(invalid.success_status());
  EXPECT_EQ(invalid.GetData("blob").data, nullptr);
  EXPECT_TRUE(Logged(logs, "DataStore::GetData(blob) called on invalid DataStore"));
}

// The extra parameter lets a test see that parameters reach the context along with the input path.
TaskSpec SpecWithInput(const std::string& input, const std::string& file) {
  TaskSpec spec;
  writer::AddTaskInput(&spec, input, file);
  writer::AddTaskParameter(&spec, "p", "v");
  return spec;
}

// Follows one key through its life: the first model takes the bare name, the second gets "_1", and
// once the first is gone the third takes the bare name again while "_1" is still in use.
TEST(ScopedInMemoryModelTest, RegistersUnderFreeKeysAndResolvesInputs) {
  const std::string image =
      writer::WriteModelImage(SpecWithInput("tag-map", "tags.txt"), {{"tags.txt", "1\nNN 4\n"}});
  // Held by pointer so that it can be destroyed in the middle of the test, which frees its key.
  auto first = std::make_unique<ScopedInMemoryModel>("sort-reordering", image);
  ScopedInMemoryModel second("sort-reordering", image);
  EXPECT_EQ(first->model_key(), "sort-reordering");
  EXPECT_EQ(second.model_key(), "sort-reordering_1");
  EXPECT_EQ(second.Get("p", ""), "v");
  EXPECT_EQ(GetBytesForInput(&second, "tag-map"), "1\nNN 4\n");
  first.reset();
  ScopedInMemoryModel third("sort-reordering", image);
  EXPECT_EQ(third.model_key(), "sort-reordering");

  // The misses below come in the order GetBytesForInput looks things up: file name, model key,
  // registry entry. The keyless context gains one piece at a time to reach the next check.
  ScopedLogCapture logs;
  EXPECT_EQ(GetBytesForInput(&third, "network").data(), nullptr);
  EXPECT_TRUE(Logged(logs, "No file name for TaskInput network"));
  TaskContext keyless;
  keyless.SetInputPath("tag-map", "tags.txt");
  EXPECT_EQ(GetBytesForInput(&keyless, "tag-map").data(), nullptr);
  EXPECT_TRUE(Logged(logs, "No model key among TaskContext parameters"));
  keyless.SetParameter(ScopedInMemoryModel::kModelKeyParameterName, "gone");
  EXPECT_EQ(GetBytesForInput(&keyless, "tag-map").data(), nullptr);
  EXPECT_TRUE(Logged(logs, "No model registered under key gone"));
}

// The rows fail at different depths: filling the context, finding the specification entry, and
// reading the signature, for which "garbage" has 7 of 25 bytes. In each case the model must have
// neither a key nor inputs.
TEST(ScopedInMemoryModelTest, UnusableSpecificationsLeaveTheModelUnregistered) {
  TaskSpec two_parts = SpecWithInput("tag-map", "a");
  two_parts.mutable_input(0)->add_part()->set_file_name("b");
  struct Case {
    const char* name;
    std::string image;
    const char* message;
  };
  const Case kCases[] = {
      {"two parts", writer::WriteModelImage(two_parts, {}),
       "Unsupported: TaskInput tag-map has 2 > 1 files"},
      {"no task spec", writer::WriteDataStoreImage({{"a", "b"}}),
       "Can't find data blob for TaskSpec, i.e., entry TASK-SPEC-#@"},
      {"not an image", "garbage", "Not enough bytes to check signature"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    ScopedLogCapture logs;
    ScopedInMemoryModel model("m", c.image);
    EXPECT_EQ(model.model_key(), "");
    EXPECT_TRUE(model.input_paths().empty());
    EXPECT_TRUE(Logged(logs, c.message));
  }
}

// Runs both parsers over the same texts, since they differ on failure: the pair version keeps what
// it read before the bad line, the terms version adds nothing.
TEST(TermFrequencyMapTest, Table) {
  struct Case {
    const char* text;
    bool ok;
    std::vector<std::string> terms;  // appended, also on failure
    const char* message;
  };
  // The first row has equal counts (5, 5), which are allowed. The second announces 2 terms, so its
  // third line is not read even though 7 after 1 would break the order. In the third, "a" and "b"
  // are appended before 4 after 3 is refused.
  const Case kCases[] = {
      {"3\nNN 5\nVB 5\nJJ 1\n", true, {"NN", "VB", "JJ"}, ""},
      {"2\nnew york 9\nx 1\nignored 7\n", true, {"new york", "x"}, ""},
      {"3\na 5\nb 3\nc 4\n", false, {"a", "b"},
       "Terms not listed in decreasing order of frequency: 3 < 4"},
      {"1\na 0\n", false, {}, "Line #0 does not have the form <something> <positive_integer>: \"a 0\""},
      {"1\nnoblank\n", false, {}, "does not have the form"},
      {"2\na 1\n", false, {"a"}, "Unable to read line for term #1"},
      {"x\n", false, {}, "Problem parsing num terms from line \"x\""},
      {"-1\n", false, {}, "Number of terms should be >= 0, not -1"},
      {"", false, {}, "Unable to read line with num terms"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.text);
    ScopedLogCapture logs;
    std::vector<std::pair<std::string, int64_t>> pairs;
    EXPECT_EQ(ReadTermFrequencyMap(c.text, &pairs), c.ok);
    std::vector<std::string> read;
    for (const auto& [term, count] : pairs) read.push_back(term);
    EXPECT_EQ(read, c.terms);
    if (!c.ok) {
      EXPECT_TRUE(Logged(logs, c.message));
    }
    // Starts non-empty to show that a failed parse neither clears the vector nor appends to it.
    std::vector<std::string> terms = {"kept"};
    EXPECT_EQ(ReadTermsFromTermFrequencyMap(c.text, &terms), c.ok);
    if (!c.ok) {
      EXPECT_THAT(terms, ElementsAre("kept"));
    }
  }
}

// Three lines come out: "a\r" with its carriage return, an empty one between the two feeds, and
// "last", which has no feed. The empty line must not end the loop, because ReadLine returns true
// for it.
TEST(StringInputBufferTest, LinesKeepCarriageReturnsAndMayLackTheLastFeed) {
  StringInputBuffer buffer("a\r\n\nlast");
  std::vector<std::string> lines;
  std::string line;
  while (buffer.ReadLine(&line)) lines.push_back(line);
  EXPECT_THAT(lines, ElementsAre("a\r", "", "last"));
}

// Serial 0 stands for a range that is not registered. The lookup needs the exact start and length:
// 15 bytes from the same start, or 15 from one byte further, lie inside the registered range and
// still give 0.
TEST(RegisteredModelBytesTest, SerialsIdentifyRegistrationsOfExactRanges) {
  static const char kBytes[16] = {};
  EXPECT_EQ(RegisteredModelBytesSerial(kBytes, 16), 0u);
  uint64_t serial = 0;
  {
    RegisteredModelBytes registered(kBytes, 16);
    serial = RegisteredModelBytesSerial(kBytes, 16);
    EXPECT_NE(serial, 0u);
    EXPECT_EQ(RegisteredModelBytesSerial(kBytes, 15), 0u);
    EXPECT_EQ(RegisteredModelBytesSerial(kBytes + 1, 15), 0u);
    {
      // A second registration of the same range shares the serial, and its end must not remove the
      // entry while the outer one is alive.
      RegisteredModelBytes again(kBytes, 16);
      EXPECT_EQ(RegisteredModelBytesSerial(kBytes, 16), serial);
    }
    EXPECT_EQ(RegisteredModelBytesSerial(kBytes, 16), serial);  // one owner left
  }
  EXPECT_EQ(RegisteredModelBytesSerial(kBytes, 16), 0u);
  // Same address and size, but a new serial, so an old serial does not match a later registration
  // of the same memory.
  RegisteredModelBytes renewed(kBytes, 16);
  EXPECT_NE(RegisteredModelBytesSerial(kBytes, 16), serial);
}

TEST(FileUtilsTest, ReadsAndMapsFiles) {
  lexora::testing::TempDir tmp;
  // 5000 bytes go past a 4096-byte page, which the mapping below needs in order to start inside
  // the second one.
  std::string content(5000, 'x');
  content += "tail";
  tmp.WriteFile("f", content);
  const std::string path = tmp.Path("f");
  std::string read;
  ASSERT_TRUE(file_utils::GetFileContent(path, &read));
  EXPECT_EQ(read, content);
  EXPECT_TRUE(file_utils::FileExists(path));
  EXPECT_FALSE(file_utils::DirectoryExists(path));
  EXPECT_TRUE(file_utils::DirectoryExists(tmp.Path("")));
  {
    ScopedLogCapture logs;
    EXPECT_FALSE(file_utils::GetFileContent(tmp.Path("missing"), &read));
    EXPECT_TRUE(Logged(logs, "Error opening " + tmp.Path("missing")));
  }
  const int fd = open(path.c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  // Offset 4998 is not a multiple of the page size, which mmap itself requires of its offset. The
  // 6 bytes are the last two of the 5000 x's and the four of "tail".
  const MmapHandle piece = MmapFile(fd, 4998, 6);  // from inside the second page
  // A mapping outlives the descriptor it was made from, so the contents are checked after the
  // close.
  close(fd);
  ASSERT_TRUE(piece.ok());
  EXPECT_EQ(piece.to_stringview(), "xxtail");
  EXPECT_TRUE(Unmap(piece));
  // A default handle maps nothing, and unmapping it is expected to succeed.
  EXPECT_TRUE(Unmap(MmapHandle()));
}

}  // namespace
}  // namespace nlp_pelk::mobile
