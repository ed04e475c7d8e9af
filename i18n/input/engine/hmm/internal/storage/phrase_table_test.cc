/*
 * Checks the fixed-size table through its public calls: offsets and refusals, creation by name, a
 * long random run against a plain vector, and images whose header contradicts their length. The
 * random run also swaps the table for its reloaded copy from time to time, so later operations
 * work on loaded data as well as on data built in memory.
 */
#include "i18n/input/engine/hmm/internal/storage/phrase_table.h"

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "i18n/input/engine/lib/memory_chunk_test_util.h"

namespace z18a_vuvir::engine {
namespace {

using z18a_vuvir::engine::testing::ChunkBytes;
using z18a_vuvir::engine::testing::ChunkOf;

// Turns a refused offset into a marker string, so one comparison covers both the refusal and the
// contents.
std::string PhraseAt(const PhraseTableInterface& table, size_t offset) {
  const void* data = nullptr;
  size_t size = 0;
  if (!table.GetPhrase(offset, &data, &size)) return "<none>";
  return std::string(static_cast<const char*>(data), size);
}

TEST(FixedPhraseTableTest, OffsetsAreMultiplesOfThePhraseSize) {
  FixedPhraseTable table(6);
  ASSERT_TRUE(table.Initialize());
  // Starts at a value no append here returns, which proves that offset 0 was really written.
  size_t offset = 99;
  ASSERT_TRUE(table.AddPhrase("first!", 6, &offset));
  EXPECT_EQ(offset, 0u);
  ASSERT_TRUE(table.AddPhrase("second", 6, &offset));
  EXPECT_EQ(offset, 6u);
  // Offset 3 lies inside a phrase, and 12 is the end of the two stored phrases.
  EXPECT_EQ(PhraseAt(table, 3), "<none>");
  EXPECT_EQ(PhraseAt(table, 6), "second");
  EXPECT_EQ(PhraseAt(table, 12), "<none>");
  EXPECT_FALSE(table.AddPhrase("short", 5, &offset));
  EXPECT_FALSE(table.AddPhrase(nullptr, 6, &offset));
  EXPECT_EQ(table.Size(), 2u);
  // An 8-byte header, then 12 phrase bytes padded to 16.
  EXPECT_EQ(table.GetSerializedSizeInBytes(), 8u + 16u);
  FixedPhraseTable unsized;
  EXPECT_FALSE(unsized.Initialize());
  // Size 0 equals the phrase size here, so it is the missing initialization that refuses this
  // append.
  EXPECT_FALSE(unsized.AddPhrase("x", 0, &offset));
  EXPECT_EQ(unsized.GetSerializedSizeInBytes(), 0u);
}

TEST(FixedPhraseTableTest, FactoryKnowsExactlyItsName) {
  std::unique_ptr<PhraseTableInterface> table =
      PhraseTableFactory::CreateByTypeName("FixedPhraseTable");
  ASSERT_NE(table, nullptr);
  EXPECT_EQ(table->GetClassName(), "FixedPhraseTable");
  EXPECT_FALSE(table->IsValid());
  EXPECT_EQ(PhraseTableFactory::CreateByTypeName("fixedphrasetable"), nullptr);
}

// Random appends and in-place writes against a vector of phrases, persisted and loaded
// again now and then; a loaded table copies its bytes before the first write.
TEST(FixedPhraseTableTest, RandomOperationsMatchAReferenceModel) {
  // The fixed seed makes a failing run repeatable.
  std::mt19937 rng(4);
  FixedPhraseTable table(5);
  ASSERT_TRUE(table.Initialize());
  std::vector<std::string> model;
  for (int step = 0; step < 600; ++step) {
    // Of ten values, six append, three overwrite a byte and one reloads. An empty model forces an
    // append, since the other branches need at least one phrase.
    const int op = static_cast<int>(rng() % 10);
    if (op < 6 || model.empty()) {
      std::string phrase(5, '\0');
      for (char& c : phrase) c = static_cast<char>(rng());
      size_t offset = 0;
      ASSERT_TRUE(table.AddPhrase(phrase.data(), 5, &offset));
      ASSERT_EQ(offset, 5 * model.size());
      model.push_back(phrase);
    } else if (op < 9) {
      const size_t k = rng() % model.size();
      void* data = nullptr;
      size_t size = 0;
      ASSERT_TRUE(table.GetMutablePhrase(5 * k, &data, &size));
      ASSERT_EQ(size, 5u);
      static_cast<char*>(data)[rng() % 5] = 'z';
      // Copies the whole phrase back from the table, so the model follows without recording which
      // byte was hit.
      std::memcpy(model[k].data(), data, 5);
    } else {
      MemoryChunk image;
      MemoryChunkStoragePersister sink(&image);
      ASSERT_TRUE(table.Persist(&sink));
      ASSERT_EQ(image.GetSize(), table.GetSerializedSizeInBytes());
      const std::string stored = ChunkBytes(image);
      FixedPhraseTable loaded;
      ASSERT_EQ(loaded.Load(image), stored.size());
      void* data = nullptr;
      ASSERT_TRUE(loaded.GetMutablePhrase(0, &data, nullptr));
      // Flipping a bit guarantees a changed byte, so a write that reached the image would show in
      // the next comparison.
      static_cast<char*>(data)[0] = static_cast<char>(model[0][0] ^ 1);
      EXPECT_EQ(ChunkBytes(image), stored);  // the stored bytes were copied, not written
      // Puts the byte back before this table takes over, or the model would no longer match.
      static_cast<char*>(data)[0] = model[0][0];
      table = std::move(loaded);
    }
    ASSERT_TRUE(table.IsValid());
    ASSERT_EQ(table.Size(), model.size());
  }
  for (size_t k = 0; k < model.size(); ++k) EXPECT_EQ(PhraseAt(table, 5 * k), model[k]);
}

TEST(FixedPhraseTableTest, LoadRefusesImpossibleSizes) {
  // The payload length is independent of count and size, which lets the cases below contradict
  // each other.
  auto image = [](uint32_t count, uint32_t size, size_t bytes) {
    std::string out(8 + bytes, '\0');
    std::memcpy(out.data(), &count, 4);
    std::memcpy(out.data() + 4, &size, 4);
    return out;
  };
  FixedPhraseTable table;
  // Two phrases of 4 bytes after the 8-byte header: all 16 bytes are used.
  EXPECT_EQ(table.Load(ChunkOf(image(2, 4, 8))), 16u);
  EXPECT_EQ(table.Load(ChunkOf(image(3, 4, 8))), 0u);           // phrases cut short
  EXPECT_EQ(table.Load(ChunkOf(image(1, 0, 0))), 0u);           // phrase size 0
  EXPECT_EQ(table.Load(ChunkOf(image(0x10000, 0x10000, 8))), 0u);  // 4 GiB of phrases
  // Four bytes cannot hold the 8-byte header.
  EXPECT_EQ(table.Load(ChunkOf(std::string(4, '\0'))), 0u);
  EXPECT_EQ(table.Size(), 2u);  // the first load stays
}

}  // namespace
}  // namespace z18a_vuvir::engine
