/*
 * Builds a small dictionary image by hand, loads it and checks the scores it gives for a
 * character's reading in a context of three ids. Fixture holds the raw pieces, Image() joins them,
 * LoadOrDie loads the result and ExpectFixtureScores queries it. The same scores are expected
 * after a plain load, after persisting and reloading, and after each refused load, so a change to
 * Fixture needs matching changes in the expected scores, sizes and cut offsets.
 */
#include "i18n/input/engine/hmm/internal/storage/polyphone_word_dictionary.h"

#include <cmath>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/testing/hex_bytes.h"
#include "base/testing/status_matchers.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "i18n/input/engine/hmm/internal/storage/registerer_model_factory.h"
#include "i18n/input/engine/lib/memory_chunk_test_util.h"

namespace z18a_vuvir::engine::hmm {
namespace {

using ::lexora::testing::Hex;
using ::lexora::testing::IsOkAndHolds;
using ::lexora::testing::StatusIs;
using testing::ExactChunkOf;
using ::testing::FloatEq;
using ::testing::Optional;
using testing::U32;
using testing::U64;

constexpr float kGs = -2.5f;  // the caller's context-free generation score

std::string I32(int32_t v) { return U32(static_cast<uint32_t>(v)); }

// A 12-byte record. `first` is the index of the character's first word record; the next
// character's `first` ends the run.
std::string Character(int32_t id, int32_t first, uint32_t token_offset) {
  return I32(id) + I32(first) + U32(token_offset);
}

// A 20-byte record. token_index counts 8-byte readings from the character's own token offset, and
// p is in ten-thousandths: 7500 scores log(0.75).
std::string Word(int32_t token_index, int32_t c0, int32_t c1, int32_t c2, uint32_t p) {
  return I32(token_index) + I32(c0) + I32(c1) + I32(c2) + U32(p);
}

// Readings longer than 8 bytes would make the unsigned subtraction wrap.
std::string Token(const std::string& reading) {
  return reading + std::string(8 - reading.size(), '\0');
}

// The size in front leaves out the padding: 79 bytes are followed by one zero, 80 by none.
std::string Section(const std::string& bytes) {
  return U64(bytes.size()) + bytes + std::string((8 - bytes.size() % 8) % 8, '\0');
}

// Character 100 reads "a" or "b"; character 200 reads "zhong".
struct Fixture {
  std::string metadata = "\x08\x02\x10\x04";  // character_count 2, word_count 4
  // Character 100 owns records 0 to 2. Offset 16 is the third reading, so token index 0 of
  // character 200 is "zhong".
  std::string characters = Character(100, 0, 0) + Character(200, 3, 16);
  std::string words = Word(0, 7, 8, 9, 10000) +  // "a" after 7 8 9: certain
                      Word(0, 1, 2, 3, 7500) +   // "a" or "b" after 1 2 3
                      Word(1, 1, 2, 3, 2500) +   //
                      Word(0, 1, 1, 1, 5000);    // character 200
  std::string tokens = Token("a") + Token("b") + Token("zhong");

  // Section sizes follow the current strings, while the counts in the metadata stay as written, so
  // a test can make the two disagree. The default pieces give 8 + 32 + 88 + 32 = 160 bytes.
  std::string Image() const {
    return U32(metadata.size()) + metadata +
           std::string((8 - (4 + metadata.size()) % 8) % 8, '\0') + Section(characters) +
           Section(words) + Section(tokens);
  }
};

// A failed expectation is recorded without stopping, so the caller gets a dictionary object either
// way.
std::unique_ptr<BasePolyphoneWordDictionary> LoadOrDie(const std::string& image) {
  auto dictionary = std::make_unique<BasePolyphoneWordDictionary>();
  EXPECT_THAT(dictionary->LoadFromMemoryChunk(ExactChunkOf(image), ""), IsOkAndHolds(image.size()));
  return dictionary;
}

void ExpectFixtureScores(const BasePolyphoneWordDictionary& dictionary) {
  const std::vector<int32_t> certain = {7, 8, 9, 42};
  const std::vector<int32_t> shared = {1, 2, 3};
  const std::vector<int32_t> unknown = {4, 5, 6};
  // The fourth id, 42, is in no record and must not matter. A p of 10000 gives log(1), exactly 0.
  EXPECT_EQ(dictionary.GetGenerationScore(100, "a", 0, kGs, certain), 0.0f);
  EXPECT_THAT(dictionary.GetGenerationScore(100, "a", 1, kGs, shared),
              Optional(FloatEq(std::log(0.75f))));
  // The second record of the shared context holds "b".
  EXPECT_THAT(dictionary.GetGenerationScore(100, "b", 1, kGs, shared),
              Optional(FloatEq(std::log(0.25f))));
  // A reading the context does not list falls back.
  EXPECT_THAT(dictionary.GetGenerationScore(100, "c", 1, kGs, shared),
              Optional(FloatEq(std::log(0.3f) + kGs)));
  // "b" is a reading of character 100, but not in this context: log(0.3) - 2.5, about -3.70.
  EXPECT_THAT(dictionary.GetGenerationScore(100, "b", 0, kGs, certain),
              Optional(FloatEq(std::log(0.3f) + kGs)));
  // No score: a context no record has, another character's context, an unknown character,
  // and a window too short to hold a context.
  EXPECT_EQ(dictionary.GetGenerationScore(100, "a", 0, kGs, unknown), std::nullopt);
  // 1 1 1 is record 3, just past character 100's run; a search that went too far would find it.
  EXPECT_EQ(dictionary.GetGenerationScore(100, "a", 0, kGs, std::vector<int32_t>{1, 1, 1}),
            std::nullopt);
  EXPECT_EQ(dictionary.GetGenerationScore(300, "a", 0, kGs, shared), std::nullopt);
  EXPECT_EQ(dictionary.GetGenerationScore(100, "a", 0, kGs, std::vector<int32_t>{1, 2}),
            std::nullopt);
  // The last character's records run to word_count; its 5-byte reading is NUL-padded.
  EXPECT_THAT(dictionary.GetGenerationScore(200, "zhong", 0, kGs, std::vector<int32_t>{1, 1, 1}),
              Optional(FloatEq(std::log(0.5f))));
  EXPECT_TRUE(dictionary.IsPolyphoneCharacter(200));
  EXPECT_FALSE(dictionary.IsPolyphoneCharacter(300));
  EXPECT_EQ(dictionary.GetPolyphoneCharacterIndex(200), 1);
}

TEST(PolyphoneWordDictionaryTest, LoadsHandWrittenImage) {
  const Fixture fixture;
  std::unique_ptr<BasePolyphoneWordDictionary> dictionary = LoadOrDie(fixture.Image());
  ExpectFixtureScores(*dictionary);
  EXPECT_EQ(dictionary->GetClassName(), "BasePolyphoneWordDictionary");
  EXPECT_EQ(dictionary->GetNgramOrder(), 3);
  EXPECT_EQ(dictionary->BeginOfSentence(), 1);

  // Takes effect on the next lookup without a reload: log(0.5) - 2.5 is about -3.19.
  dictionary->SetFallbackFactor(0.5f);
  EXPECT_THAT(dictionary->GetGenerationScore(100, "c", 1, kGs, std::vector<int32_t>{1, 2, 3}),
              Optional(FloatEq(std::log(0.5f) + kGs)));
}

TEST(PolyphoneWordDictionaryTest, PersistWritesTheImageThatLoadsBack) {
  const Fixture fixture;
  proto::PolyphoneWordDictionaryMetaData metadata;
  metadata.set_character_count(2);
  metadata.set_word_count(4);
  const BasePolyphoneWordDictionary written(metadata, testing::ChunkOf(fixture.characters),
                                            testing::ChunkOf(fixture.words),
                                            testing::ChunkOf(fixture.tokens));
  MemoryChunk image;
  MemoryChunkStoragePersister sink(&image);
  ASSERT_TRUE(written.Persist(&sink));
  // Comparing bytes pins the format; the reload below would also pass if writer and reader had
  // changed together.
  EXPECT_EQ(Hex(testing::ChunkBytes(image)), Hex(fixture.Image()));
  EXPECT_EQ(written.GetSerializedSizeInBytes(), image.GetSize());
  EXPECT_EQ(image.GetSize(), 160u);
  ExpectFixtureScores(*LoadOrDie(testing::ChunkBytes(image)));
}

TEST(PolyphoneWordDictionaryTest, CreatedByItsTypeName) {
  std::unique_ptr<DataModelInterface> model(
      storage_utils::DataModelFactory::CreateByTypeName("BasePolyphoneWordDictionary"));
  // Null if the factory made another type. `model` keeps ownership.
  auto* dictionary = dynamic_cast<BasePolyphoneWordDictionary*>(model.get());
  ASSERT_NE(dictionary, nullptr);
  EXPECT_THAT(dictionary->LoadFromMemoryChunk(ExactChunkOf(Fixture().Image()), ""),
              IsOkAndHolds(160u));
  EXPECT_THAT(dictionary->LoadFromFile("/nonexistent", ""),
              StatusIs(absl::StatusCode::kUnimplemented));
}

TEST(PolyphoneWordDictionaryTest, RefusesDamagedImagesAndKeepsWhatItHad) {
  constexpr char kMeta[] = "[BasePolyphoneWordDictionary] Failed to load the meta data.";
  constexpr char kCharacters[] =
      "[BasePolyphoneWordDictionary] Failed to load the characters chunk.";
  constexpr char kWords[] = "[BasePolyphoneWordDictionary] Failed to load the Words chunk.";
  constexpr char kTokens[] = "[BasePolyphoneWordDictionary] Failed to load the token chunk.";
  struct Case {
    const char* name;
    std::string image;
    const char* message;
  };
  std::vector<Case> cases;
  // Each case starts from a fresh fixture, so damage does not carry over from one to the next.
  const auto damaged = [&cases](const char* name, const char* message, auto&& damage) {
    Fixture fixture;
    damage(fixture);
    cases.push_back({name, fixture.Image(), message});
  };
  cases.push_back({"empty", "", kMeta});
  cases.push_back({"metadata cut short", Fixture().Image().substr(0, 6), kMeta});
  damaged("metadata does not parse", kMeta, [](Fixture& f) { f.metadata = "\x08"; });
  // The metadata part ends at 8, so this leaves half of the 8-byte section size.
  cases.push_back({"characters header cut short", Fixture().Image().substr(0, 12), kCharacters});
  // The words section starts at 40: its size and 12 of its 80 bytes remain.
  cases.push_back({"words chunk cut short", Fixture().Image().substr(0, 60), kWords});
  // The tokens section starts at 128: its size and 14 of its 24 bytes remain.
  cases.push_back({"tokens chunk cut short", Fixture().Image().substr(0, 150), kTokens});
  // Counts the chunks cannot hold.
  damaged("three characters in two records", kCharacters,
          [](Fixture& f) { f.metadata = "\x08\x03\x10\x04"; });
  // ff ff ff ff 0f is a varint of 32 set bits, -1 as an int32.
  damaged("negative character count", kCharacters,
          [](Fixture& f) { f.metadata = "\x08\xff\xff\xff\xff\x0f\x10\x04"; });
  damaged("five words in four records", kWords,
          [](Fixture& f) { f.metadata = "\x08\x02\x10\x05"; });
  // The section size now says 79 where four records need 80; padding keeps the image length
  // unchanged.
  damaged("a record one byte short", kWords, [](Fixture& f) { f.words.pop_back(); });
  // First records out of order or past the records.
  damaged("first records decrease", kCharacters,
          [](Fixture& f) { f.characters = Character(100, 3, 0) + Character(200, 1, 16); });
  damaged("first record past word_count", kCharacters,
          [](Fixture& f) { f.characters = Character(100, 0, 0) + Character(200, 5, 16); });
  damaged("negative first record", kCharacters,
          [](Fixture& f) { f.characters = Character(100, -1, 0) + Character(200, 3, 16); });
  // Token offsets outside the tokens chunk.
  damaged("token offset at the end", kTokens,
          [](Fixture& f) { f.characters = Character(100, 0, 0) + Character(200, 3, 24); });
  // 0xfffffff8 plus an 8-byte reading wraps to 0 in 32 bits, so a check that adds in 32 bits would
  // accept it.
  damaged("token offset far out", kTokens, [](Fixture& f) {
    f.characters = Character(100, 0, 0xfffffff8u) + Character(200, 3, 16);
  });

  const Fixture good;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Starting from a loaded dictionary lets the scores below show that the refused load replaced
    // nothing.
    std::unique_ptr<BasePolyphoneWordDictionary> dictionary = LoadOrDie(good.Image());
    EXPECT_THAT(dictionary->LoadFromMemoryChunk(ExactChunkOf(c.image), ""),
                StatusIs(absl::StatusCode::kInternal, c.message));
    ExpectFixtureScores(*dictionary);
  }
}

// The load accepts such a token index, so the lookup has to catch it: offset 0 plus 3 * 8 is 24,
// the end of the chunk.
TEST(PolyphoneWordDictionaryTest, ReadingOutsideTheTokensChunkHasNoScore) {
  Fixture fixture;
  // Token index 3 of character 100 lies past the 24 bytes of readings.
  fixture.words = Word(0, 7, 8, 9, 10000) + Word(3, 1, 2, 3, 7500) + Word(1, 1, 2, 3, 2500) +
                  Word(0, 1, 1, 1, 5000);
  std::unique_ptr<BasePolyphoneWordDictionary> dictionary = LoadOrDie(fixture.Image());
  // The next record lists "b", but the unreadable one comes first in this context, and the result
  // is neither log(0.25) nor the fallback.
  EXPECT_EQ(dictionary->GetGenerationScore(100, "b", 0, kGs, std::vector<int32_t>{1, 2, 3}),
            std::nullopt);
  EXPECT_EQ(dictionary->GetGenerationScore(100, "a", 0, kGs, std::vector<int32_t>{7, 8, 9}), 0.0f);
}

}  // namespace
}  // namespace z18a_vuvir::engine::hmm
