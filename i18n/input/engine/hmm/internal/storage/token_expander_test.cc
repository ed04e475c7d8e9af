/*
 * Tests the two expander classes directly, without a manager: lookup, the rules for when an
 * expander applies, the exact bytes they persist, and how loading refuses bad blobs. Expanders are
 * built in memory, turned into an image and read back, or the image is altered or cut before
 * loading. The lookup tests share RunsExpander, whose small tables hold a run of consecutive ids
 * and a secondary list. The last tests load each possible truncation of three images and the
 * stored fuzz inputs.
 */
#include "i18n/input/engine/hmm/internal/storage/token_expander.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <tuple>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/file.h"
#include "base/testing/environment.h"
#include "base/testing/guarded_image.h"
#include "base/testing/hex_bytes.h"
#include "base/testing/log_capture.h"
#include "i18n/input/engine/hmm/internal/storage/data_manager.h"
#include "i18n/input/engine/hmm/internal/storage/testing/token_expander_fixtures.h"
#include "i18n/input/engine/lib/memory_chunk_test_util.h"

namespace z18a_vuvir::engine::hmm {
namespace {

using ::lexora::testing::Bytes;
using ::lexora::testing::GuardedImage;
using ::lexora::testing::Hex;
using ::lexora::testing::ScopedLogCapture;
using ::testing::ElementsAre;
using ::testing::Pair;
using engine::testing::ChunkOf;
using engine::testing::U32;

using Expansion = std::pair<uint64_t, float>;

// Returns the code and score of each expansion. Reset's answer goes to applies, because an empty
// result alone cannot tell an expander that does not apply from one that drops the token. The
// expander must hold data, since a default-constructed one gives a null iterator.
std::vector<Expansion> Expand(const TokenExpanderInterface& expander, const TokenValue& value,
                              bool* applies = nullptr) {
  TokenExpanderInterface::Iterator* it = expander.GetIterator();
  std::vector<Expansion> out;
  const bool reset = it->Reset(value);
  if (applies != nullptr) *applies = reset;
  for (; reset && !it->Done(); it->Next()) {
    TokenValue v;
    // Starts at 1, a score none of the tests expect, so a Get that failed to write it would show;
    // 0 would pass for a real score.
    float score = 1;
    EXPECT_TRUE(it->Get(&v, &score));
    out.emplace_back(v.token_code, score);
  }
  it->Destroy();
  return out;
}

// A token of unknown language is accepted by an expander of a specific language, so the default
// keeps language out of tests that do not concern it.
TokenValue ValueOf(uint64_t code, int16_t language = TokenValue::kUnknownLanguage) {
  TokenValue v;
  v.token_code = code;
  v.language = language;
  return v;
}

// One byte per target. The expected scores fit -20 * byte / 255: byte 0 gives 0, 51 gives -4 and
// 255 gives -20.
MemoryChunk ScoreChunk(const std::vector<uint8_t>& bytes) {
  return ChunkOf(std::string(bytes.begin(), bytes.end()));
}

// Keys {10, 20} at positions {0, 5}; position 5 is a secondary index to the three targets
// at 100 to 102.
DirectMappingTokenExpander RunsExpander(int32_t category = -1, int32_t language = 26,
                                        bool keep = false) {
  std::vector<uint64_t> targets(103);
  std::vector<uint8_t> scores(103, 0);
  std::vector<bool> secondary(103, false);
  // Each target is 1000 plus its position, so an expansion shows which position it was read from.
  for (uint64_t i = 0; i < targets.size(); ++i) targets[i] = 1000 + i;
  // At a secondary position the two tables change meaning: the target is where the list starts and
  // the score byte is its length. Here 100 and 3 select positions 100 to 102, the last three of
  // the table.
  targets[5] = 100;
  scores[5] = 3;
  secondary[5] = true;
  scores[100] = 255;
  scores[102] = 51;
  return DirectMappingTokenExpander(proto::FUZZY, language, category, keep,
                                    FlatVector<64>(std::vector<uint64_t>{10, 20}),
                                    FlatVector<32>(std::vector<uint32_t>{0, 5}),
                                    FlatVector<64>(targets), ScoreChunk(scores), secondary);
}

TEST(DirectMappingTokenExpanderTest, FindsRunsAndSecondaryLists) {
  const DirectMappingTokenExpander expander = RunsExpander();
  struct Case {
    uint64_t id;
    bool found;
    size_t position;
    uint32_t count;
  };
  // An id between two keys is reached by its distance from the key below: 12 is 2 past key 10,
  // which starts at 0, so it is at position 2. Ids 15 and 17 would land on or past position 5,
  // where key 20 starts, and are not found. 9 lies below the first key and 25 past the last. The
  // final case shows that the category bit does not disturb the lookup when the expander's
  // category is -1.
  const std::vector<Case> cases = {
      {12, true, 2, 1},  {14, true, 4, 1},   {15, false, 0, 0},
      {17, false, 0, 0}, {20, true, 100, 3}, {9, false, 0, 0},
      {25, false, 0, 0}, {10, true, 0, 1},   {(uint64_t{1} << 29) | 12, true, 2, 1},
  };
  for (const Case& c : cases) {
    size_t position = 0;
    uint32_t count = 0;
    EXPECT_EQ(expander.FindByTokenId(c.id, &position, &count), c.found) << c.id;
    // After a miss the output values are not checked, so callers should not rely on them.
    if (!c.found) continue;
    EXPECT_EQ(position, c.position) << c.id;
    EXPECT_EQ(count, c.count) << c.id;
  }
  // Targets 1100 to 1102 have score bytes 255, 0 and 51.
  EXPECT_THAT(Expand(expander, ValueOf(20)),
              ElementsAre(Pair(1100, -20.0f), Pair(1101, 0.0f), Pair(1102, -4.0f)));
  EXPECT_THAT(Expand(expander, ValueOf(13)), ElementsAre(Pair(1003, 0.0f)));
  // Without loaded tables there is nothing to walk, and callers have to handle the null.
  EXPECT_EQ(DirectMappingTokenExpander().GetIterator(), nullptr);
  EXPECT_EQ(DirectMappingTokenExpander().GetExpansionType(), proto::UNDEFINED);
}

TEST(DirectMappingTokenExpanderTest, CategoryLanguageAndUnmatchedTokens) {
  const uint64_t category1 = uint64_t{1} << 29;
  struct Case {
    const char* name;
    DirectMappingTokenExpander expander;
    TokenValue token;
    bool applies;
    std::vector<Expansion> expansions;
  };
  // A mismatch in category or language makes Reset return false. A missing id still counts as
  // applying: without the keep flag it yields nothing, and with it the token comes back at score
  // 0. The last case also shows that an expander of language 26 accepts a token of language 7,
  // while one of language 5 refuses language 6.
  const std::vector<Case> cases = {
      {"other category", RunsExpander(1), ValueOf(12), false, {}},
      {"same category", RunsExpander(1), ValueOf(category1 | 12), true, {{1002, 0.0f}}},
      {"other language", RunsExpander(-1, 5), ValueOf(12, 6), false, {}},
      {"any language token", RunsExpander(-1, 5), ValueOf(12), true, {{1002, 0.0f}}},
      {"missing, dropped", RunsExpander(), ValueOf(15), true, {}},
      {"missing, kept", RunsExpander(-1, 26, true), ValueOf(15, 7), true, {{15, 0.0f}}},
  };
  for (const Case& c : cases) {
    bool applies = false;
    EXPECT_EQ(Expand(c.expander, c.token, &applies), c.expansions) << c.name;
    EXPECT_EQ(applies, c.applies) << c.name;
  }
  // Expansions carry the expander's language; the kept token keeps its own.
  const DirectMappingTokenExpander expander = RunsExpander(-1, 5, true);
  // The Expand helper returns only codes and scores, so the iterator is driven by hand to see the
  // language.
  TokenExpanderInterface::Iterator* it = expander.GetIterator();
  TokenValue value;
  float score = 0;
  ASSERT_TRUE(it->Reset(ValueOf(12)));
  ASSERT_TRUE(it->Get(&value, &score));
  EXPECT_EQ(value.language, 5);
  it->Destroy();
}

TEST(TokenExpanderTest, BlobsMatchTheirLayout) {
  // The first four bytes give the length of the metadata, 0x11 or 17. With three bytes of padding
  // the block takes 4 + 17 + 3 = 24 bytes, so the tables after it start on a multiple of 8.
  const std::string meta = "11000000 0801 10FFFFFFFFFFFFFFFFFF01 181A 2000 000000";
  const DirectMappingTokenExpander direct(
      proto::INITIAL, 26, -1, false, FlatVector<64>(std::vector<uint64_t>{3}),
      FlatVector<32>(std::vector<uint32_t>{0}), FlatVector<64>(std::vector<uint64_t>{5}),
      ScoreChunk({255}), {false});
  const std::string direct_image = testing::ExpanderImage(direct);
  // Each packed table has a count and a bit width before its values, and the width is what the
  // largest value needs: 2 bits for 3, 3 bits for 5. A table holding only 0 needs no bits, so the
  // starts end after their eight-byte head.
  EXPECT_EQ(Hex(direct_image),
            Hex(Bytes(meta + "01000000 02000000 0300000000000000"  // keys, width 2
                      "01000000 00000000"                          // starts, width 0
                      "01000000 03000000 0500000000000000"         // targets, width 3
                      "0100000000000000 FF00000000000000"          // scores
                      "01000000 00")));
  EXPECT_EQ(direct.GetSerializedSizeInBytes(), direct_image.size());

  const InMemoryTokenExpander in_memory(proto::INITIAL, 26, -1, false, {{3, {5}, {-0.5f}}});
  const std::string in_memory_image = testing::ExpanderImage(in_memory);
  EXPECT_EQ(Hex(in_memory_image),
            Hex(Bytes(meta + "01000000 00000000"                   // key count
                      "01000000 02000000 0300000000000000"         // keys
                      "01000000 01000000 01000000 00000000"        // counts, width 1
                      "01000000 03000000 0500000000000000"         // targets
                      "000000BF")));                               // -0.5f
  // This image has 84 bytes and the reported size is 88, so the in-memory size is not the exact
  // length of the image, unlike the direct one above.
  EXPECT_EQ(in_memory.GetSerializedSizeInBytes(), in_memory_image.size() + 4);

  // A load must report the whole image as used, and persisting the loaded expander must give the
  // same bytes again. A change in the format that only one side follows fails here.
  for (const std::string* image : {&direct_image, &in_memory_image}) {
    DirectMappingTokenExpander direct_read;
    InMemoryTokenExpander in_memory_read;
    TokenExpanderInterface& read = image == &direct_image
                                       ? static_cast<TokenExpanderInterface&>(direct_read)
                                       : in_memory_read;
    const absl::StatusOr<size_t> used = read.LoadFromMemoryChunk(ChunkOf(*image), "");
    ASSERT_TRUE(used.ok()) << used.status();
    EXPECT_EQ(*used, image->size());
    EXPECT_EQ(read.GetExpansionType(), proto::INITIAL);
    EXPECT_EQ(testing::ExpanderImage(read), *image);
  }
}

// The entries are given out of order, with 7 listed twice, 8 lacking a score and 4 having no
// targets, to cover each rule of the constructor.
TEST(InMemoryTokenExpanderTest, BuildingKeepsTheFirstEntryOfASource) {
  ScopedLogCapture log;
  const InMemoryTokenExpander built(proto::FUZZY, 26, -1, false,
                                    {{7, {1, 2}, {-1, -2}},
                                     {8, {4}, {}},
                                     {7, {3}, {-3}},
                                     {5, {9}, {-9}},
                                     {4, {}, {}}});
  // Only the entry for 8 is reported; the second entry for 7 is dropped without a message.
  EXPECT_EQ(log.messages(), std::vector<std::string>{
                                "The numbers of TO IDs and conditional scores are not same."});
  FlatVector<64> keys;
  FlatVector<32> counts;
  built.GetFlatVector(&keys, &counts);
  // Keys come out sorted, without 8. The source without targets stays as a key with count 0, so
  // keys and counts remain aligned.
  ASSERT_EQ(keys.size(), 3u);
  EXPECT_EQ(std::vector<uint64_t>({keys.at(0), keys.at(1), keys.at(2)}),
            std::vector<uint64_t>({4, 5, 7}));
  EXPECT_EQ(std::vector<uint32_t>({counts.at(0), counts.at(1), counts.at(2)}),
            std::vector<uint32_t>({0, 1, 2}));

  // Read back, only the mapped targets remain, each under its own key.
  InMemoryTokenExpander read;
  ASSERT_TRUE(read.LoadFromMemoryChunk(ChunkOf(testing::ExpanderImage(built)), "").ok());
  for (const TokenExpanderInterface* expander :
       {static_cast<const TokenExpanderInterface*>(&built),
        static_cast<const TokenExpanderInterface*>(&read)}) {
    EXPECT_THAT(Expand(*expander, ValueOf(7)), ElementsAre(Pair(1, -1.0f), Pair(2, -2.0f)));
    EXPECT_THAT(Expand(*expander, ValueOf(5)), ElementsAre(Pair(9, -9.0f)));
    // 4 is a key with no targets and 8 is no key at all, yet both yield nothing, because the keep
    // flag is off.
    EXPECT_THAT(Expand(*expander, ValueOf(4)), ElementsAre());
    EXPECT_THAT(Expand(*expander, ValueOf(8)), ElementsAre());
  }
}

// Blobs whose tables do not agree, each refused with the message of the table at fault.
TEST(TokenExpanderTest, InconsistentTablesFailTheirLoad) {
  // The keys stay fixed at 10 and 20 so that each case varies only the tables checked against
  // them.
  const auto direct = [](std::vector<uint32_t> starts, std::vector<uint64_t> targets,
                         std::vector<uint8_t> scores, std::vector<bool> secondary) {
    return testing::ExpanderImage(DirectMappingTokenExpander(
        proto::INITIAL, 26, -1, false, FlatVector<64>(std::vector<uint64_t>{10, 20}),
        FlatVector<32>(starts), FlatVector<64>(targets), ScoreChunk(scores), secondary));
  };
  struct Case {
    std::string image;
    std::string message;
  };
  // In order: a start of 2 lies past the two targets; one start serves two keys; one score serves
  // two targets; one secondary flag serves two targets. In the fifth case the list at position 1
  // starts at target 1 with length 2 and would end at 3, past the table. The sixth starts at 0 and
  // ends at 2, which just fits, so it must load.
  const std::string prefix = "[DirectMappingTokenExpander] Failed to load ";
  const std::vector<Case> direct_cases = {
      {direct({0, 2}, {1, 2}, {0, 0}, {false, false}), prefix + "the start position table."},
      {direct({0}, {1, 2}, {0, 0}, {false, false}), prefix + "the start position table."},
      {direct({0, 1}, {1, 2}, {0}, {false, false}), prefix + "expansion score table."},
      {direct({0, 1}, {1, 2}, {0, 0}, {false}), prefix + "the is_secondary_index size."},
      {direct({0, 1}, {1, 1}, {0, 2}, {false, true}), prefix + "the is_secondary_index_"},
      {direct({0, 1}, {1, 0}, {0, 2}, {false, true}), ""},
  };
  for (const Case& c : direct_cases) {
    DirectMappingTokenExpander expander;
    const absl::StatusOr<size_t> used = expander.LoadFromMemoryChunk(ChunkOf(c.image), "");
    if (c.message.empty()) {
      EXPECT_TRUE(used.ok()) << used.status();
      continue;
    }
    EXPECT_TRUE(absl::IsInternal(used.status()));
    EXPECT_EQ(used.status().message(), c.message);
    // A failed load must leave no half-filled tables behind: the expander acts like one that was
    // never loaded.
    EXPECT_EQ(expander.GetIterator(), nullptr);
  }

  // In-memory blobs written piece by piece: counts that do not share out the targets.
  const auto in_memory = [](std::vector<uint64_t> keys, std::vector<uint32_t> counts,
                            std::vector<uint64_t> targets) {
    // The constructor sorts the keys and drops repeated ones, so it could not produce these blobs.
    // The pieces have to be appended in the order the loader reads them: metadata, key count,
    // keys, counts, targets, scores.
    MemoryChunk chunk;
    MemoryChunkStoragePersister sink(&chunk);
    proto::TokenExpanderMetaData meta;
    meta.set_expansion_type(proto::INITIAL);
    EXPECT_TRUE(buffer_utils::PersistStringAligned(meta.SerializeAsString(), 8, &sink));
    const std::string key_count = U32(static_cast<uint32_t>(keys.size())) + U32(0);
    EXPECT_TRUE(sink.Append(key_count.data(), key_count.size()));
    EXPECT_TRUE(FlatVector<64>(keys).Persist(&sink) && FlatVector<32>(counts).Persist(&sink) &&
                FlatVector<64>(targets).Persist(&sink));
    // Four zero bytes per target read as a float score of 0.
    const std::string scores(4 * targets.size(), '\0');
    EXPECT_TRUE(sink.Append(scores.data(), scores.size()));
    return engine::testing::ChunkBytes(chunk);
  };
  // Keys that repeat or descend (a table of width 0 claims any number of entries in no
  // bytes, all of them 0) are refused too.
  for (const std::string& image :
       {in_memory({1, 2}, {1, 2}, {5, 6}), in_memory({1}, {1, 1}, {5, 6}),
        in_memory({1, 2}, {0, 3}, {5, 6}), in_memory({1, 1}, {1, 1}, {5, 6}),
        in_memory({2, 1}, {1, 1}, {5, 6})}) {
    // The counts must add up to the number of targets: 1 + 2 and 0 + 3 both claim three where two
    // exist. The second image has two counts for a single key. The last two repeat a key or list 2
    // before 1.
    InMemoryTokenExpander expander;
    const absl::StatusOr<size_t> used = expander.LoadFromMemoryChunk(ChunkOf(image), "");
    EXPECT_TRUE(absl::IsInternal(used.status())) << Hex(image);
  }
  InMemoryTokenExpander expander;
  // A count of 0 is allowed as long as the sum fits: 0 + 2 shares out both targets, all of them to
  // key 2.
  EXPECT_TRUE(expander.LoadFromMemoryChunk(ChunkOf(in_memory({1, 2}, {0, 2}, {5, 6})), "").ok());
}

TEST(TokenExpanderTest, EveryTruncationFailsCleanly) {
  const std::vector<std::tuple<std::string, std::string, std::string>> images = {
      {testing::ExpanderImage(RunsExpander()), "DirectMappingTokenExpander",
       "[DirectMappingTokenExpander] Failed to load "},
      {testing::ExpanderImage(testing::FixtureDirectMappingExpander()),
       "DirectMappingTokenExpander", "[DirectMappingTokenExpander] Failed to load "},
      {testing::ExpanderImage(testing::FixtureInMemoryExpander()), "InMemoryTokenExpander",
       "[InMemoryTokenExpander] Failed to read in the "},
  };
  for (const auto& [image, name, prefix] : images) {
    // Runs from the empty blob up to and including the full image, which must still load;
    // otherwise a loader that refused everything would pass.
    for (size_t length = 0; length <= image.size(); ++length) {
      const GuardedImage guarded(std::string_view(image).substr(0, length));
      const MemoryChunk chunk(new PointerWrapperMMap(guarded.data(), guarded.size()));
      // Created by its registered name, so one loop can load both classes through the base
      // interface.
      std::unique_ptr<DataModelInterface> model(
          DataModelInterfaceRegisterer::Global().Create(name).release());
      ASSERT_NE(model, nullptr);
      const absl::StatusOr<size_t> used = model->LoadFromMemoryChunk(chunk, "");
      if (length == image.size()) {
        ASSERT_TRUE(used.ok()) << name << used.status();
        EXPECT_EQ(*used, length);
      } else {
        ASSERT_FALSE(used.ok()) << name << " cut at " << length;
        // Searching backwards from position 0 can only match at the start, so this tests for the
        // prefix. The rest of the message depends on which table the cut falls in.
        EXPECT_EQ(used.status().message().rfind(prefix, 0), 0u) << used.status();
      }
    }
  }
}

// Inputs that took the fuzz target seconds: tables of bit width 0 that claim hundreds of
// millions of entries in no bytes, refused before any walk visits them.
TEST(TokenExpanderTest, FuzzRegressionsFailAtOnce) {
  const std::string directory =
      lexora::testing::PathFromEnvironment("LEXORA_FUZZ_INPUTS") + "/token_expander";
  // This constructor throws if the directory does not exist, so a wrong path fails the test.
  for (const auto& entry : std::filesystem::directory_iterator(directory)) {
    SCOPED_TRACE(entry.path().string());
    const absl::StatusOr<std::string> bytes = lexora::file::GetContents(entry.path().string());
    ASSERT_TRUE(bytes.ok() && !bytes->empty());
    ASSERT_EQ(static_cast<uint8_t>((*bytes)[0]) % 2, 0);  // the fuzz target's direct expander
    DirectMappingTokenExpander expander;
    // The selector byte is removed, as the fuzz target does. Scores take a real byte per target,
    // so a target table that claims entries without storing any is caught when the scores are
    // read.
    EXPECT_EQ(expander.LoadFromMemoryChunk(ChunkOf(bytes->substr(1)), "").status().message(),
              "[DirectMappingTokenExpander] Failed to load expansion score table.");
  }
}

}  // namespace
}  // namespace z18a_vuvir::engine::hmm
