/*
 * Builds a small blacklist from word lists, persists it to memory and checks what comes back.
 * PersistedBlacklist supplies the image for the round trip and for both damage tests, so its word
 * lists fix the expected flags and sizes. The round trip loads the image from disk through the
 * data manager, while the damage tests edit or cut copies of it at fixed offsets and load them
 * directly. Those offsets follow the layout: magic at 0, version at 8, then filter0's hash count
 * at 16, bit count at 24 and array size at 32.
 */
#include "i18n/input/engine/hmm/internal/storage/bloom_filter_blacklist.h"

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "absl/strings/str_cat.h"
#include "base/testing/hex_bytes.h"
#include "base/testing/status_matchers.h"
#include "base/testing/temp_dir.h"
#include "gtest/gtest.h"
#include "i18n/input/engine/hmm/internal/storage/data_manager.h"
#include "i18n/input/engine/hmm/internal/storage/registerer_model_factory.h"
#include "i18n/input/engine/lib/memory_chunk_test_util.h"
#include "util/hash/fingerprint2011.h"

namespace z18a_vuvir::engine::hmm {
namespace {

using ::lexora::testing::Hex;
using ::lexora::testing::StatusIs;
using testing::ChunkBytes;
using testing::ExactChunkOf;
using testing::U32;
using testing::U64;

// The filters and the values expected of them share this rate, so the header comparison and the
// false-positive bound follow when it changes.
constexpr double kRate = 0.01;

// Sizes the filter for exactly the words given. Words go in as Fingerprint2011 of their bytes; the
// blacklist has to look them up by the same fingerprint, or the flags expected below would not
// come out.
std::unique_ptr<ExistenceFilter> FilterOf(const std::vector<std::string>& words) {
  auto filter = std::make_unique<ExistenceFilter>();
  EXPECT_TRUE(filter->InitializeWithOptimalParameters(static_cast<int>(words.size()), kRate));
  for (const std::string& word : words) filter->Insert(Fingerprint2011(word.data(), word.size()));
  return filter;
}

// filter0 holds every listed word; filter1 the context-sensitive ones and "both" (also in
// filter2, so flag 2 wins); filter2 the sensitive ones; filter3 the endings.
std::string PersistedBlacklist() {
  BloomFilterBlacklist blacklist;
  // "stop-alone" sits in filter0, filter2 and filter3 and so collects flags 2 and 4, which makes
  // 6. "stop" is missing from filter1 and filter2 and gets 4 alone.
  blacklist.InitializeWithFilters(
      FilterOf({"after", "alone", "both", "stop", "stop-alone"}), FilterOf({"after", "both"}),
      FilterOf({"alone", "both", "stop-alone"}), FilterOf({"stop", "stop-alone"}));
  MemoryChunk image;
  MemoryChunkStoragePersister sink(&image);
  EXPECT_TRUE(blacklist.Persist(&sink));
  // The computed size has to agree with the bytes really written, padding included.
  EXPECT_EQ(image.GetSize(), blacklist.GetSerializedSizeInBytes());
  return ChunkBytes(image);
}

// Returns null both for an unknown name and for a model of another class. Ownership moves only
// after the cast succeeds: release() keeps the two pointers from deleting the same object, and
// after a failed cast the first one still frees the model.
std::unique_ptr<BloomFilterBlacklist> CreateByName(const std::string& name) {
  std::unique_ptr<DataModelInterface> model(
      storage_utils::DataModelFactory::CreateByTypeName(name));
  auto* blacklist = dynamic_cast<BloomFilterBlacklist*>(model.get());
  if (blacklist != nullptr) model.release();
  return std::unique_ptr<BloomFilterBlacklist>(blacklist);
}

TEST(BloomFilterBlacklistTest, PersistedBlacklistLoadsThroughTheDataManagerByItsStoredName) {
  const std::string image = PersistedBlacklist();
  // Magic and version, each padded to 8, then the head of filter0 as the optimal
  // parameters of five words give it.
  ExistenceFilter expected;
  // Five is the number of words PersistedBlacklist puts in filter0; a longer list there needs the
  // new count here and in the damage test.
  ASSERT_TRUE(expected.InitializeWithOptimalParameters(5, kRate));
  // The 40 bytes are 8 for the magic, 8 for the version and three u64 fields of filter0. The zero
  // padding is built with std::string(4, '\0') because a literal converted to a string would end
  // at its first zero byte.
  EXPECT_EQ(Hex(image.substr(0, 40)), Hex("\x4A\x6A\xE2\xA9" + std::string(4, '\0') + U32(1) +
                                          std::string(4, '\0') + U64(expected.num_hashes()) +
                                          U64(expected.num_bits()) + U64(expected.num_bits() / 8)));

  // Declared before the manager, so the directory is destroyed after the manager and the model
  // handle.
  const ::lexora::testing::TempDir dir;
  DataManager manager;
  ASSERT_TRUE(manager.EnrollData(
      "blacklist", DataInfo(std::string("PostprocesseTable"), dir.WriteFile("b.bin", image))));
  DataModelHandle model(manager.RefAndGetDataModel("blacklist"));
  const auto* blacklist = dynamic_cast<const BloomFilterBlacklist*>(model ? model->get() : nullptr);
  ASSERT_NE(blacklist, nullptr);
  struct Case {
    const char* word;
    int32_t flags;
  };
  // The expectations are exact although the filters are probabilistic: the fingerprints are fixed,
  // so each run gives the same answer. A new word could still hit a false positive in a filter
  // that does not list it.
  const Case cases[] = {
      {"after", 1}, {"alone", 2}, {"both", 2}, {"stop", 4}, {"stop-alone", 6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.word);
    EXPECT_EQ(blacklist->GetSensitiveFlag(c.word), c.flags);
  }

  // Words never inserted: flagged only through false positives of filter0 and another.
  int flagged = 0;
  // A flag needs a hit in filter0 and in at least one more filter. At the nominal rate about 100
  // of the 10000 words pass filter0, and fewer pass a second one.
  for (int i = 0; i < 10000; ++i) {
    if (blacklist->GetSensitiveFlag(absl::StrCat("absent", i)) != 0) ++flagged;
  }
  // The bound is 2 * 0.01 * 10000 = 200, well above the expected count.
  EXPECT_LT(flagged, 2 * kRate * 10000);
}

TEST(BloomFilterBlacklistTest, TypeNames) {
  EXPECT_NE(CreateByName("BloomFilterBlacklist"), nullptr);
  EXPECT_NE(CreateByName("PostprocesseTable"), nullptr);
  // A missing letter, lower case and a trailing space: type names have to match exactly.
  for (const char* name : {"PostprocessTable", "postprocessetable", "PostprocesseTable "}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(storage_utils::DataModelFactory::CreateByTypeName(name), nullptr);
  }
}

TEST(BloomFilterBlacklistTest, WithoutFiltersNothingIsFlagged) {
  // A default-constructed blacklist holds four null filters, which the look-up must not
  // dereference.
  EXPECT_EQ(BloomFilterBlacklist().GetSensitiveFlag("anything"), 0);
}

TEST(BloomFilterBlacklistTest, RefusesDamagedImages) {
  const std::string good = PersistedBlacklist();
  constexpr char kMagic[] = "Failed to read and verify magic number from given memory chunk.";
  constexpr char kFilter[] = "Failed to load bloom filter.";
  std::string flipped_magic = good;
  // Byte 3 is the high byte of the little-endian magic, so the first three bytes still match and
  // all four have to be compared.
  flipped_magic[3] = '\xA8';
  std::string version2 = good;
  version2[8] = 2;
  // filter0's bit count, one bit more than its array holds.
  ExistenceFilter filter0;
  ASSERT_TRUE(filter0.InitializeWithOptimalParameters(5, kRate));
  std::string too_many_bits = good;
  // filter0 starts at 16 with its 8-byte hash count, which puts the bit count at 24.
  too_many_bits.replace(24, 8, U64(filter0.num_bits() + 1));
  std::string too_many_hashes = good;
  // Changes the low byte of the hash count; the higher bytes are zero for a filter this small, so
  // the count becomes 65.
  too_many_hashes[16] = 65;
  struct Case {
    const char* name;
    std::string image;
    absl::StatusCode code;
    std::string message;
  };
  // The prefixes end at section borders: 8 bytes hold the magic alone, and the missing version is
  // reported as 0; 16 bytes hold magic and version, so the failure moves on to filter0.
  const Case cases[] = {
      {"empty", "", absl::StatusCode::kInvalidArgument, kMagic},
      {"magic cut short", good.substr(0, 3), absl::StatusCode::kInvalidArgument, kMagic},
      {"wrong magic", flipped_magic, absl::StatusCode::kInvalidArgument, kMagic},
      {"version 2", version2, absl::StatusCode::kInvalidArgument, "Unsupported file version: 2."},
      {"no version", good.substr(0, 8), absl::StatusCode::kInvalidArgument,
       "Unsupported file version: 0."},
      {"no filters", good.substr(0, 16), absl::StatusCode::kInvalidArgument, kFilter},
      {"last filter cut short", good.substr(0, good.size() - 8), absl::StatusCode::kInvalidArgument,
       kFilter},
      {"more bits than bytes", too_many_bits, absl::StatusCode::kInvalidArgument, kFilter},
      {"65 probes", too_many_hashes, absl::StatusCode::kInvalidArgument, kFilter},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh object for each case, since a failed load keeps the filters it had already read.
    BloomFilterBlacklist blacklist;
    EXPECT_THAT(blacklist.LoadFromMemoryChunk(ExactChunkOf(c.image), ""),
                StatusIs(c.code, c.message));
  }
}

TEST(BloomFilterBlacklistTest, DamagedBytesNeverReadOutside) {
  const std::string good = PersistedBlacklist();
  const std::vector<std::string> words = {"after", "alone", "both", "stop", "x", ""};
  for (size_t i = 0; i < good.size(); ++i) {
    // The masks flip the lowest bit, the highest bit and the whole byte, which turns counts and
    // sizes slightly wrong or hugely wrong.
    for (const char mask : {'\x01', '\x80', '\xFF'}) {
      std::string image = good;
      image[i] ^= mask;
      BloomFilterBlacklist blacklist;
      // Damage inside a filter's bit array can still load. The look-ups then only have to stay in
      // bounds; their results are not checked, because flipped bits may change the flags.
      if (!blacklist.LoadFromMemoryChunk(ExactChunkOf(image), "").ok()) continue;
      for (const std::string& word : words) blacklist.GetSensitiveFlag(word);
    }
  }
  // Every proper prefix has to be refused, from the empty one to the one that lacks only the last
  // byte.
  for (size_t n = 0; n < good.size(); ++n) {
    BloomFilterBlacklist blacklist;
    EXPECT_FALSE(blacklist.LoadFromMemoryChunk(ExactChunkOf(good.substr(0, n)), "").ok()) << n;
  }
}

}  // namespace
}  // namespace z18a_vuvir::engine::hmm
