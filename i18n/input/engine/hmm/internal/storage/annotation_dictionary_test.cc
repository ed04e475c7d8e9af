/*
 * Checks the dictionary against images spelled out by hand, so that the byte layout itself is
 * pinned and not just a round trip. The cases go from one intact pair through every possible cut,
 * empty and repeated pairs, to creation by registered name through the data manager. All of them
 * build on the same 24-byte image.
 */
#include "i18n/input/engine/hmm/internal/storage/annotation_dictionary.h"

#include <string>

#include "base/testing/hex_bytes.h"
#include "base/testing/status_matchers.h"
#include "base/testing/temp_dir.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "i18n/input/engine/hmm/internal/storage/data_manager.h"
#include "i18n/input/engine/lib/memory_chunk_test_util.h"

namespace z18a_vuvir::engine::hmm {
namespace {

using ::lexora::testing::Hex;
using ::lexora::testing::IsOkAndHolds;
using ::lexora::testing::StatusIs;
using ::testing::HasSubstr;
using ::testing::Optional;
using testing::ChunkBytes;
using testing::ExactChunkOf;
using testing::U32;

// "abcd" → "hello": a 4-byte key framed in 8 bytes, a 5-byte annotation in 16.
const std::string kOnePair = U32(4) + "abcd" + U32(5) + "hello" + std::string(7, '\0');

// One pair makes a byte comparison possible: with more, the map's unspecified order could change
// the output. The failed lookup of "abc" shows that a prefix of a key does not match.
TEST(AnnotationDictionaryTest, OnePairLoadsLooksUpAndStoresAgainByteForByte) {
  ASSERT_EQ(kOnePair.size(), 24u);
  AnnotationDictionary dictionary;
  EXPECT_THAT(dictionary.LoadFromMemoryChunk(ExactChunkOf(kOnePair), ""), IsOkAndHolds(24u));
  EXPECT_THAT(dictionary.LookUp("abcd"), Optional(std::string_view("hello")));
  EXPECT_EQ(dictionary.LookUp("abc"), std::nullopt);
  EXPECT_EQ(dictionary.LookUp(""), std::nullopt);

  MemoryChunk image;
  MemoryChunkStoragePersister sink(&image);
  ASSERT_TRUE(dictionary.Persist(&sink));
  EXPECT_EQ(Hex(ChunkBytes(image)), Hex(kOnePair));
  EXPECT_EQ(dictionary.GetSerializedSizeInBytes(), 24u);
}

TEST(AnnotationDictionaryTest, EveryCutOfTheImageIsRefusedAndLeavesNothing) {
  // Starts at 1 because a cut to 0 bytes is a valid empty image.
  for (size_t length = 1; length < kOnePair.size(); ++length) {
    SCOPED_TRACE(length);
    AnnotationDictionary dictionary;
    // Loads the intact image first, so the empty dictionary below proves that the failed load
    // cleared it.
    ASSERT_THAT(dictionary.LoadFromMemoryChunk(ExactChunkOf(kOnePair), ""), IsOkAndHolds(24u));
    EXPECT_THAT(dictionary.LoadFromMemoryChunk(ExactChunkOf(kOnePair.substr(0, length)), ""),
                StatusIs(absl::StatusCode::kInvalidArgument, HasSubstr("offset 0")));
    EXPECT_EQ(dictionary.LookUp("abcd"), std::nullopt);
    EXPECT_EQ(dictionary.GetSerializedSizeInBytes(), 0u);
  }
  // A second pair cut inside its padding names its own offset.
  AnnotationDictionary dictionary;
  // The second pair's text ends after 17 of its bytes, so 20 bytes keep 3 of the 7 padding bytes.
  // The error names 24, where that pair starts.
  EXPECT_THAT(dictionary.LoadFromMemoryChunk(ExactChunkOf(kOnePair + kOnePair.substr(0, 20)), ""),
              StatusIs(absl::StatusCode::kInvalidArgument, HasSubstr("offset 24")));
}

TEST(AnnotationDictionaryTest, EmptyImageHoldsNoPairsAndLaterLoadsReplaceEarlierOnes) {
  AnnotationDictionary dictionary;
  // A default chunk has no bytes, so the read loop never runs.
  EXPECT_THAT(dictionary.LoadFromMemoryChunk(MemoryChunk(), ""), IsOkAndHolds(0u));
  EXPECT_EQ(dictionary.GetSerializedSizeInBytes(), 0u);

  // The later of two pairs with one key wins; an empty key and annotation are a pair too.
  const std::string twice = U32(1) + "k" + std::string(3, '\0') + U32(1) + "1" +
                            std::string(3, '\0') + U32(1) + "k" + std::string(3, '\0') + U32(1) +
                            "2" + std::string(3, '\0') + U32(0) + std::string(4, '\0') + U32(0) +
                            std::string(4, '\0');
  // Three pairs of two 8-byte frames each: 3 * 16 = 48.
  EXPECT_THAT(dictionary.LoadFromMemoryChunk(ExactChunkOf(twice), ""), IsOkAndHolds(48u));
  EXPECT_THAT(dictionary.LookUp("k"), Optional(std::string_view("2")));
  EXPECT_THAT(dictionary.LookUp(""), Optional(std::string_view("")));
  // Two distinct keys remain, "k" and the empty one: 2 * 16 = 32.
  EXPECT_EQ(dictionary.GetSerializedSizeInBytes(), 32u);

  EXPECT_THAT(dictionary.LoadFromMemoryChunk(ExactChunkOf(kOnePair), ""), IsOkAndHolds(24u));
  EXPECT_EQ(dictionary.LookUp("k"), std::nullopt);
  EXPECT_THAT(dictionary.LookUp("abcd"), Optional(std::string_view("hello")));
}

TEST(AnnotationDictionaryTest, DataManagerCreatesItByNameAndRefusesACutFile) {
  const ::lexora::testing::TempDir dir;
  DataManager manager;
  ASSERT_TRUE(manager.EnrollData(
      "annotations",
      DataInfo(std::string("AnnotationDictionary"), dir.WriteFile("a.bin", kOnePair))));
  // Only the last padding byte is missing. Enrolling still succeeds; the damage shows when the
  // model is requested below.
  ASSERT_TRUE(manager.EnrollData(
      "cut", DataInfo(std::string("AnnotationDictionary"),
                      dir.WriteFile("cut.bin", kOnePair.substr(0, 23)))));

  DataModelHandle model(manager.RefAndGetDataModel("annotations"));
  // A missing handle becomes a null pointer here, so the assertion below reports it instead of a
  // crash.
  const auto* dictionary =
      dynamic_cast<const AnnotationDictionary*>(model ? model->get() : nullptr);
  ASSERT_NE(dictionary, nullptr);
  EXPECT_THAT(dictionary->LookUp("abcd"), Optional(std::string_view("hello")));
  EXPECT_EQ(manager.RefAndGetDataModel("cut"), nullptr);
}

}  // namespace
}  // namespace z18a_vuvir::engine::hmm
