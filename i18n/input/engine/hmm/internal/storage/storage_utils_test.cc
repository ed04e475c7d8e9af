/*
 * Checks the layout and failure behaviour of name-headed model sections, using a toy model and a
 * factory that counts what it creates. NamedImage and ReadNamed are the write and read halves for
 * a single model. WriteImage and ReadImage do the same for an image of mixed items, which is
 * compared with the bytes spelled out in Expected, read back from a mapped file, and then cut at
 * each possible length. Items carry no index, so reading must follow the order of writing.
 */
#include "i18n/input/engine/hmm/internal/storage/storage_utils.h"

#include <cstdint>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "base/file.h"
#include "base/testing/guarded_image.h"
#include "base/testing/temp_dir.h"
#include "i18n/input/engine/lib/buffer_utils.h"
#include "i18n/input/engine/lib/memory_chunk.h"
#include "i18n/input/engine/lib/memory_chunk_test_util.h"
#include "i18n/input/engine/lib/mmap.h"
#include "i18n/input/engine/lib/storage_persister.h"
#include "i18n/input/engine/lib/storage_utils.h"

namespace z18a_vuvir::engine {
namespace {

using testing::ChunkBytes;
using testing::ChunkOf;
using testing::U32;
using testing::U64;

// A small model family: the image is a u32 count and that many bytes, which the model
// keeps as a sub-chunk of what it was loaded from.
class TestModel {
 public:
  explicit TestModel(std::string class_name) : class_name_(std::move(class_name)) {}
  virtual ~TestModel() = default;

  void Set(const std::string& payload) {
    MemoryChunkStoragePersister sink(&payload_);
    sink.Append(payload.data(), payload.size());
  }
  std::string GetClassName() const { return class_name_; }
  // This must equal what Persist appends, because the padding of the section is computed from it:
  // "model" gives 9, hence 7 zero bytes.
  size_t GetSerializedSizeInBytes() const { return 4 + payload_.GetSize(); }
  bool Persist(StoragePersisterInterface* persister) const {
    const std::string count = U32(static_cast<uint32_t>(payload_.GetSize()));
    return persister->Append(count.data(), 4) &&
           persister->Append(payload_.GetConstBasePointer(), payload_.GetSize());
  }
  // Returns 4 plus the count and ignores what follows, as the caller passes everything up to the
  // end of the chunk. A zero count is a failure, so a run of zero bytes does not load as a model.
  size_t Load(const MemoryChunk& chunk) {
    uint32_t count = 0;
    size_t cursor = 0;
    if (!buffer_utils::ReadFromPtr(chunk.GetConstBasePointer(), chunk.GetSize(), 4, &cursor,
                                   &count)) {
      return 0;
    }
    // On success the cursor stands behind the payload, so it doubles as the number of bytes used.
    if (count == 0 || !buffer_utils::GetSubMemoryChunk(chunk, count, &cursor, &payload_)) return 0;
    return cursor;
  }
  const MemoryChunk& payload() const { return payload_; }

 private:
  std::string class_name_;
  MemoryChunk payload_;
};

struct TestModelFactory {
  // The counter runs on across tests in the same process, so tests compare its change and not its
  // value.
  static inline int created = 0;
  static TestModel* CreateByTypeName(const std::string& name) {
    // The name of 128 letters is here to test the longest type name the reader accepts.
    if (name != "TestModel" && name != "Abcd" && name != "Abcde" && name != std::string(128, 'N')) {
      return nullptr;
    }
    ++created;
    // Ownership passes to the caller; CreateModelByTypeNameAligned puts the pointer into a
    // unique_ptr, which also deletes the model when its load fails.
    return new TestModel(name);
  }
};

std::unique_ptr<TestModel> ReadNamed(const MemoryChunk& chunk, size_t* cursor) {
  return storage_utils::CreateModelWithNameHeaderAligned<TestModel, TestModelFactory>(chunk, 8,
                                                                                      cursor);
}

std::string NamedImage(const std::string& name, const std::string& payload) {
  TestModel model(name);
  model.Set(payload);
  MemoryChunk out;
  MemoryChunkStoragePersister sink(&out);
  // ASSERT_TRUE cannot be used in a function that returns a value, so a failed write is recorded
  // and the bytes are returned anyway.
  EXPECT_TRUE(storage_utils::PersistModelWithNameHeader8BytesAligned(model, &sink));
  return ChunkBytes(out);
}

TEST(NameHeadedModelTest, LayoutAndPadding) {
  // A name of 4 bytes needs no padding; one of 5 is followed by 7 zero bytes.
  EXPECT_EQ(NamedImage("Abcd", "xyz"), U32(4) + "Abcd" + U32(3) + "xyz" + std::string(1, '\0'));
  // The header's 4 + 5 = 9 bytes are padded to 16, while the section's 4 + 4 = 8 bytes need
  // nothing.
  EXPECT_EQ(NamedImage("Abcde", "wxyz"),
            U32(5) + "Abcde" + std::string(7, '\0') + U32(4) + "wxyz");
  // A section whose image is a multiple of 8 is followed directly by the next one.
  const std::string two = NamedImage("Abcd", "wxyz") + NamedImage("TestModel", "a");
  const MemoryChunk chunk = ChunkOf(two);
  size_t cursor = 0;
  auto first = ReadNamed(chunk, &cursor);
  ASSERT_NE(first, nullptr);
  // 8 bytes of header and 8 of section. The second model then takes 16 + 8, which brings the
  // cursor to 40, the end of the chunk.
  EXPECT_EQ(cursor, 16u);
  auto second = ReadNamed(chunk, &cursor);
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(second->GetClassName(), "TestModel");
  EXPECT_EQ(ChunkBytes(second->payload()), "a");
  EXPECT_EQ(cursor, two.size());
}

TEST(NameHeadedModelTest, FailuresCreateNothingOrLeaveTheCursorAtTheHeader) {
  size_t start = 0;
  // A name of 128 bytes still reads, which together with the 129-byte case below pins the limit
  // from both sides.
  EXPECT_NE(ReadNamed(ChunkOf(NamedImage(std::string(128, 'N'), "p")), &start), nullptr);
  // The factory runs after the name is read and before the section is loaded, so only the two cut
  // images create a model. "payload" cut at 14 has a count of 7 with 2 bytes behind it. "pay" cut
  // at 15 loads its 7 bytes, but the section needs 8 with its padding.
  const struct {
    const char* what;
    std::string image;
    bool creates;  // the factory is asked and makes a model
  } kCases[] = {
      {"name of 129 bytes", U32(129) + std::string(132, 'N') + U32(1) + "p", false},
      {"name with 0xC3", U32(4) + "Ab\xc3" "d" + U32(1) + "p" + std::string(3, '\0'), false},
      {"unknown name", NamedImage("Unknown", "p"), false},
      {"payload cut short", NamedImage("Abcd", "payload").substr(0, 14), true},
      {"padding cut off", NamedImage("Abcd", "pay").substr(0, 15), true},
      {"empty", "", false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    // Eight bytes in front let the test tell a cursor left at the header from one reset to 0, and
    // keep the header aligned.
    const MemoryChunk chunk = ChunkOf(std::string(8, '\0') + c.image);
    size_t cursor = 8;
    const int created = TestModelFactory::created;
    EXPECT_EQ(ReadNamed(chunk, &cursor), nullptr);
    EXPECT_EQ(cursor, 8u);
    EXPECT_EQ(TestModelFactory::created - created, c.creates ? 1 : 0);
  }
  // Cursors beyond the chunk load nothing.
  const MemoryChunk chunk = ChunkOf(NamedImage("Abcd", "pay"));
  // The chunk has 16 bytes. The cursor must be checked before it is subtracted from the size,
  // since the unsigned difference would wrap to a huge remainder.
  size_t cursor = 100;
  TestModel model("Abcd");
  EXPECT_EQ(storage_utils::LoadModelFromMemoryChunkAligned(chunk, 8, &cursor, &model), 0u);
  EXPECT_EQ(cursor, 100u);
}

// Writes the image item by item; every item's bytes are spelled out in Expected().
bool WriteImage(StoragePersisterInterface* sink) {
  TestModel model("TestModel");
  model.Set("model");
  return buffer_utils::PersistStringAligned("hello", 8, sink) &&
         buffer_utils::PersistStringAligned("WordIDTable", 8, sink) &&
         buffer_utils::PersistMemoryChunkWith8BytesLengthHeaderAligned(ChunkOf("thirteen byte"), 8,
                                                                       sink) &&
         storage_utils::PersistModelWithNameHeader8BytesAligned(model, sink) &&
         buffer_utils::PersistAligned("8 bytes!", 8, 8, sink);
}

std::string Expected() {
  // The items start at 0, 16, 32, 56 and 88, and the whole is 96 bytes. The third has an 8-byte
  // length, so its payload starts at 32 + 8 = 40, the offset the mapping test expects.
  return U32(5) + "hello" + std::string(7, '\0') +              // string
         U32(11) + "WordIDTable" + std::string(1, '\0') +       // type-name header
         U64(13) + "thirteen byte" + std::string(3, '\0') +     // length-prefixed chunk
         U32(9) + "TestModel" + std::string(3, '\0') +          // name-headed model
         U32(5) + "model" + std::string(7, '\0') +
         "8 bytes!";                                            // raw block
}

struct ReadBack {
  std::string text, type_name;
  MemoryChunk chunk;
  std::unique_ptr<TestModel> model;
  std::string tail;
};

// Reads the image item by item; false at the first item that does not read, or when
// bytes are left over.
bool ReadImage(const MemoryChunk& image, ReadBack* out) {
  const uint8_t* base = image.GetConstBasePointer();
  const size_t size = image.GetSize();
  size_t cursor = 0;
  char tail[8];
  // A single cursor passes through all the reads, and the short-circuit stops at the first
  // failure, before a later item could be read from the wrong place.
  if (!buffer_utils::ReadStringFromPtrWithLengthHeaderAligned(base, size, 8, &cursor, &out->text) ||
      !buffer_utils::ReadTypeNameFromPtrWithLengthHeaderAligned(base, size, 8, &cursor,
                                                                &out->type_name) ||
      !buffer_utils::GetSubMemoryChunkWithLengthHeaderAligned(image, 8, &cursor, &out->chunk)) {
    return false;
  }
  out->model = ReadNamed(image, &cursor);
  if (out->model == nullptr || !buffer_utils::ReadFromPtrAligned(base, size, 8, 8, &cursor, tail)) {
    return false;
  }
  out->tail.assign(tail, 8);
  // Reading all items is not enough: the cursor must also have reached the end.
  return cursor == size;
}

TEST(ModelImageTest, WrittenThroughBothSinksAndMappedBack) {
  lexora::testing::TempDir dir;
  MemoryChunk in_memory;
  MemoryChunkStoragePersister memory_sink(&in_memory);
  ASSERT_TRUE(WriteImage(&memory_sink));
  ASSERT_TRUE(memory_sink.Close());
  EXPECT_EQ(ChunkBytes(in_memory), Expected());

  const std::string path = dir.Path("model.bin");
  FileStoragePersister file_sink;
  ASSERT_TRUE(file_sink.Initialize(path));
  ASSERT_TRUE(WriteImage(&file_sink));
  // The file is closed before it is mapped, so that the mapping covers the finished image.
  ASSERT_TRUE(file_sink.Close());

  MemoryChunk mapped;
  ASSERT_TRUE(storage_utils::CreateMemoryChunkFromReadonlyFileMMap(path, &mapped));
  EXPECT_EQ(ChunkBytes(mapped), Expected());
  ReadBack read;
  ASSERT_TRUE(ReadImage(mapped, &read));
  // Sections are views of the mapped file, and outlive the handle on all of it.
  EXPECT_EQ(read.chunk.GetConstBasePointer(), mapped.GetConstBasePointer() + 40);
  // The checks below run after this handle is gone, so the payload views have to keep the mapping
  // alive themselves.
  mapped.Free();
  EXPECT_EQ(read.text, "hello");
  EXPECT_EQ(read.type_name, "WordIDTable");
  EXPECT_EQ(ChunkBytes(read.chunk), "thirteen byte");
  EXPECT_EQ(read.model->GetClassName(), "TestModel");
  EXPECT_EQ(ChunkBytes(read.model->payload()), "model");
  EXPECT_EQ(read.tail, "8 bytes!");
}

// Bytes of memory that another owner keeps (here, an image before a guard page).
class BorrowedMMap : public MMapBase {
 public:
  // Only the pointer and the size are set and nothing here frees the bytes, so their owner must
  // outlive each chunk made from them.
  BorrowedMMap(const uint8_t* bytes, size_t size) {
    base_pointer_ = bytes;
    size_ = size;
  }
};

TEST(ModelImageTest, EveryTruncationFailsWithoutReadingPastTheEnd) {
  const std::string image = Expected();
  // Cuts run from 0 to 95 of the 96 bytes. The last item has no padding, so losing even one byte
  // leaves it incomplete.
  for (size_t cut = 0; cut < image.size(); ++cut) {
    SCOPED_TRACE(cut);
    // The guarded copy is declared before the chunk and the results, and so is destroyed after
    // both.
    const lexora::testing::GuardedImage guarded(image.substr(0, cut));
    const MemoryChunk chunk(new BorrowedMMap(guarded.data(), guarded.size()));
    ReadBack read;
    EXPECT_FALSE(ReadImage(chunk, &read));
  }
  const lexora::testing::GuardedImage whole(image);
  ReadBack read;
  // The uncut image reads successfully under the same guard, which shows that the failures above
  // come from the cut.
  EXPECT_TRUE(ReadImage(MemoryChunk(new BorrowedMMap(whole.data(), whole.size())), &read));
}

}  // namespace
}  // namespace z18a_vuvir::engine
