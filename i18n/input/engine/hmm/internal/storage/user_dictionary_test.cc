/*
 * Runs one set of behaviour tests against both user dictionary classes: edits and their counters,
 * scores, iteration, versions, persistence, legacy blobs and compaction. The fixture supplies a
 * settable clock and helpers that return pairs and blobs as plain values, so a test edits a
 * dictionary, then compares what lookups, traversal or the persisted bytes show. Blob tests take
 * bytes from a real Persist call and cut or rebuild them at the 16-byte header and the 8-byte
 * aligned records that follow. A last test creates both classes by name through the registry.
 */
#include "i18n/input/engine/hmm/internal/storage/user_dictionary.h"

#include <cstdint>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/testing/log_capture.h"
#include "i18n/input/engine/lib/memory_chunk_test_util.h"
#include "i18n/input/engine/lib/storage_persister.h"

namespace z18a_vuvir::engine::hmm {
namespace {

using ::testing::HasSubstr;
using ::z18a_vuvir::engine::testing::ChunkBytes;
using ::z18a_vuvir::engine::testing::ExactChunkOf;

constexpr int64_t kDay = 86400;
constexpr int64_t kToday = 20000;  // days since 1970

// Copies the bytes in the host's order, as does U64, with no conversion.
std::string U32(uint32_t n) { return std::string(reinterpret_cast<const char*>(&n), 4); }
std::string U64(uint64_t n) { return std::string(reinterpret_cast<const char*>(&n), 8); }
// Builds the 16-byte header: checksum in bytes 0-7, then major and minor. The checksum is computed
// for the given numbers, so a header with another major still carries a matching one.
std::string Header(uint32_t major, uint32_t minor) {
  const DataVersionHeader h = DataVersionHeader::Of(major, minor);
  return U64(h.checksum) + U32(major) + U32(minor);
}
// The outer modulo keeps a length that is already a multiple of 8 from gaining 8 more zeros:
// "prop" gets 4, an empty string none.
std::string Pad8(std::string s) { return s.append((8 - s.size() % 8) % 8, '\0'); }

template <typename Dictionary>
class UserDictionaryTest : public ::testing::Test {
 protected:
  std::unique_ptr<Dictionary> NewDictionary() {
    auto dictionary = std::make_unique<Dictionary>();
    // The lambda holds the fixture and reads now_ at each call, so a test moves time by changing
    // now_ even after the dictionary exists. The dictionary must not outlive the fixture.
    dictionary->set_clock([this] { return now_; });
    return dictionary;
  }
  std::unique_ptr<Dictionary> NewEmpty() {
    auto dictionary = NewDictionary();
    proto::LoadOption option;
    // A category other than 0 lets tests tell that it was stored and that it survives Clear.
    option.set_token_category(3);
    EXPECT_TRUE(dictionary->Initialize(option));
    return dictionary;
  }
  static std::string Persisted(const UserDictionary& dictionary) {
    MemoryChunk chunk;
    MemoryChunkStoragePersister persister(&chunk);
    EXPECT_TRUE(dictionary.Persist(&persister));
    return ChunkBytes(chunk);
  }
  // The tuple holds count, modified, unexpanded, target_key, day and key type, in that order. A
  // failed lookup is reported and leaves -1 in the count and key type.
  static std::tuple<int, bool, bool, bool, uint16_t, int> Data(const UserDictionary& d,
                                                                const std::string& key,
                                                                const std::string& value) {
    int count = -1, key_type = -1;
    bool modified = false, unexpanded = false, target_key = false;
    uint16_t day = 0;
    EXPECT_TRUE(d.GetUserDictionaryData(key, value, &count, &modified, &unexpanded, &target_key,
                                        &day, &key_type));
    return {count, modified, unexpanded, target_key, day, key_type};
  }
  // The pairs the key iterator shows, as "key/value".
  static std::set<std::string> Visible(const UserDictionary& d) {
    std::set<std::string> seen;
    DictionaryInterface::Iterator* it = d.GetKeyIterator(PREFIX_MATCH);
    EXPECT_NE(it, nullptr);
    // An empty prefix matches each key, so the loop walks all that lookups can reach. The set
    // makes the result independent of the iteration order, which may differ between the two
    // classes.
    for (it->Push(""); !it->Done(); it->Next()) {
      std::string key, value;
      EXPECT_TRUE(it->GetKey(&key) && it->GetValue(&value));
      seen.insert(key + "/" + value);
    }
    // The iterator is released through Destroy, not delete, after the last read from it.
    it->Destroy();
    return seen;
  }
  // Walks the stored pairs directly, so comparing it with Visible separates pairs that are merely
  // hidden from those that are gone.
  static std::set<std::string> Traversed(const UserDictionary& d) {
    std::set<std::string> seen;
    for (auto it = d.Traverse(); !it->Done(); it->Next()) {
      UserDictionary::Entry e;
      EXPECT_TRUE(it->GetEntry(&e));
      seen.insert(e.key + "/" + e.value);
    }
    return seen;
  }

  // Five seconds past midnight, so a day taken from it has to be rounded down to give 20000.
  int64_t now_ = kToday * kDay + 5;
};

using Dictionaries = ::testing::Types<SingleTrieUserDictionary, DoubleTrieUserDictionary>;
TYPED_TEST_SUITE(UserDictionaryTest, Dictionaries);

TYPED_TEST(UserDictionaryTest, EmptyDictionaryPersistsAsVersionThreeOne) {
  auto d = this->NewEmpty();
  EXPECT_EQ(d->GetVersion(), "");
  EXPECT_EQ(d->GetSupportedTokenCategory(), 3u);
  // Saving a dictionary that was never edited still has to give a complete blob, and the promised
  // size has to match it exactly.
  const std::string blob = this->Persisted(*d);
  ASSERT_EQ(blob.size(), d->GetSerializedSizeInBytes());
  // After the header come a u32 length and the message, zero-filled to a multiple of 8: 4 + 6 = 10
  // bytes become 16. The unset property payload leaves no tag 0x1a among the message bytes.
  EXPECT_EQ(blob.substr(0, 16), Header(3, 1));
  // dictionary_count 0, last_sync_time 0, use_payload_encoder false.
  EXPECT_EQ(blob.substr(16, 16), U32(6) + std::string("\x08\x00\x10\x00\x20\x00", 6) +
                                     std::string(6, '\0'));
  auto loaded = this->NewDictionary();
  // The load returns how many bytes it consumed, here the whole blob.
  ASSERT_EQ(*loaded->TryLoadFromMemoryChunk(ExactChunkOf(blob)), blob.size());
  EXPECT_EQ(loaded->GetVersion(), "3.1");
  // Saving again gives identical bytes, so loading neither drops nor adds anything.
  EXPECT_EQ(this->Persisted(*loaded), blob);
}

TYPED_TEST(UserDictionaryTest, EditsKeepCountsAndFlags) {
  auto d = this->NewEmpty();
  const uint16_t today = kToday;
  // The arguments after the count are modified, unexpanded, target_key and key type. The day is
  // not passed: it comes from the clock.
  ASSERT_TRUE(d->InsertOrUpdate("ni", "A", 5, true, true, false, 0));
  EXPECT_EQ(this->Data(*d, "ni", "A"), std::make_tuple(5, true, true, false, today, 0));
  // Expanded keys hold count 1 and stay out of the counter.
  ASSERT_TRUE(d->InsertOrUpdate("nx", "A", 40, false, false, true, 2));
  EXPECT_EQ(this->Data(*d, "nx", "A"), std::make_tuple(1, false, false, true, today, 2));
  ASSERT_TRUE(d->InsertOrUpdate("big", "B", 200000000, false, true, false, 0));
  EXPECT_EQ(std::get<0>(this->Data(*d, "big", "B")), 134217727);
  // The counter grows by the clipped count that was stored, not by the 200000000 passed in.
  // Otherwise later removals could not bring it back to the sum of the pairs.
  EXPECT_EQ(d->GetDictionaryCount(), 5u + 134217727u);
  // A lower count or a weaker key type changes nothing.
  EXPECT_TRUE(d->InsertOrUpdate("ni", "A", 3, false, true, false, 0));
  // The count 9 is higher than the stored 5, but key type 1 ranks below 0, so the pair is kept.
  // The call still reports success.
  EXPECT_TRUE(d->InsertOrUpdate("ni", "A", 9, false, true, false, 1));
  EXPECT_EQ(std::get<0>(this->Data(*d, "ni", "A")), 5);

  // With modified set, a count of 0 is refused; a negative count is refused even without it.
  EXPECT_FALSE(d->InsertOrUpdate("ni", "A", 0, true, true, false, 0));
  EXPECT_FALSE(d->InsertOrUpdate("ni", "A", -1, false, true, false, 0));
  // An unmodified count of 0 deletes the pair outright: the lookup below fails, its 134217727
  // leaves the counter, and traversal no longer lists it.
  EXPECT_TRUE(d->InsertOrUpdate("big", "B", 0, false, true, false, 0));
  int count = 0;
  EXPECT_FALSE(d->GetUserDictionaryData("big", "B", &count, nullptr, nullptr, nullptr, nullptr,
                                        nullptr));
  EXPECT_EQ(d->GetDictionaryCount(), 5u);

  this->now_ += 3 * kDay;
  // Here the flags are modified and target_key. The count is added to the stored one, 5 + 2 = 7,
  // unexpanded stays as it was, and the day moves to 20003.
  ASSERT_TRUE(d->AddCount("ni", "A", 2, true, true, 0));
  EXPECT_EQ(this->Data(*d, "ni", "A"), std::make_tuple(7, true, true, true, today + 3, 0));
  ASSERT_TRUE(d->AddCount("new", "C", 4, false, false, 1));  // inserted
  EXPECT_EQ(std::get<0>(this->Data(*d, "new", "C")), 4);
  // The counter is 7 for ni/A plus 4 for new/C; nx/A adds nothing.
  EXPECT_EQ(d->GetDictionaryCount(), 11u);
  // The decrease stops at 0, and the counter loses the 4 that were there, not the 10 asked for: 11
  // - 4 = 7. The pair itself stays stored.
  ASSERT_TRUE(d->DecreaseCount("new", "C", 10, false, false, 1));
  EXPECT_EQ(std::get<0>(this->Data(*d, "new", "C")), 0);
  EXPECT_EQ(d->GetDictionaryCount(), 7u);
  EXPECT_FALSE(d->DecreaseCount("missing", "C", 1, false, false, 1));
  // Adding 0 is refused even for a pair that exists.
  EXPECT_FALSE(d->AddCount("ni", "A", 0, true, false, 0));

  // Soft removal: hidden from lookups, still traversed, refused a second time.
  ASSERT_TRUE(d->Remove("ni", "A"));
  EXPECT_FALSE(d->Remove("ni", "A"));
  // The removed pair takes its 7 out of the counter at once, although its entry is still stored.
  EXPECT_EQ(d->GetDictionaryCount(), 0u);
  // new/C is hidden as well, because its count has fallen to 0, yet the traversal below still
  // finds it.
  EXPECT_EQ(this->Visible(*d), (std::set<std::string>{"nx/A"}));
  EXPECT_EQ(this->Traversed(*d), (std::set<std::string>{"ni/A", "new/C", "nx/A"}));
  // Marking a removed pair unmodified removes it for good.
  EXPECT_TRUE(d->MarkAsUnmodified("ni", "A"));
  EXPECT_EQ(this->Traversed(*d), (std::set<std::string>{"new/C", "nx/A"}));
  // nx/A holds count 1 and key type 2. The call with 2 is refused and the one with 1 accepted, and
  // the day stays 20000 although the clock is three days ahead, so marking is not a change of its
  // own.
  EXPECT_FALSE(d->MarkAsUnmodified("nx", "A", 2));
  EXPECT_TRUE(d->MarkAsUnmodified("nx", "A", 1));
  EXPECT_EQ(this->Data(*d, "nx", "A"), std::make_tuple(1, false, false, true, today, 2));

  ASSERT_TRUE(d->Clear());
  EXPECT_EQ(d->Size(), 0u);
  // Clear drops the pairs but keeps the category given at initialization.
  EXPECT_EQ(d->GetSupportedTokenCategory(), 3u);
}

TYPED_TEST(UserDictionaryTest, ScoresComeFromCountsAndBaseCount) {
  auto d = this->NewEmpty();
  // The counts 1 and 9 make a total of 10, so with base count 0 key "a" has probability 0.1:
  // 2.3026 / (20/255) = 29.36, level 29 or 0x1d.
  ASSERT_TRUE(d->InsertOrUpdate("a", "X", 1, false, true, false, 0));
  ASSERT_TRUE(d->InsertOrUpdate("b", "Y", 9, false, true, false, 0));
  d->set_base_count(0);
  DictionaryInterface::Iterator* it = d->GetKeyIterator(EXACT_MATCH);
  ASSERT_TRUE(it->Push("a"));
  ASSERT_FALSE(it->Done());
  MemoryChunk score;
  ASSERT_TRUE(it->GetKeyValuePayload(&score));
  EXPECT_EQ(ChunkBytes(score), std::string(1, '\x1d'));  // -ln 0.1 at 20/255 a level
  // The id is taken while the iterator is on the entry and used after its release, so it has to
  // identify the entry without the iterator.
  uint64_t id = 0;
  ASSERT_TRUE(it->GetEntryId(&id));
  it->Destroy();
  ASSERT_TRUE(d->GetKeyValuePayload(id, &score));
  EXPECT_EQ(ChunkBytes(score), std::string(1, '\x1d'));
}

TYPED_TEST(UserDictionaryTest, ValuesSumTheirCountedPairs) {
  auto d = this->NewEmpty();
  ASSERT_TRUE(d->InsertOrUpdate("a", "X", 1, false, true, false, 0));
  ASSERT_TRUE(d->InsertOrUpdate("b", "X", 2, false, true, false, 1));
  ASSERT_TRUE(d->InsertOrUpdate("c", "X", 5, false, false, false, 2));  // not counted
  ASSERT_TRUE(d->InsertOrUpdate("d", "Y", 4, false, true, false, 0));
  ASSERT_TRUE(d->Remove("d", "Y"));
  ASSERT_TRUE(d->InsertOrUpdate("e", "Z", 3, false, true, false, 0));
  // The counter is 1 + 2 from X and 3 from Z. The key type 2 pair never entered it, and the 4 of
  // d/Y left on removal.
  ASSERT_EQ(d->GetDictionaryCount(), 6u);
  std::vector<std::string> seen;
  uint64_t z_id = 0;
  DictionaryInterface::Iterator* it = d->GetValueIterator(PREFIX_MATCH);
  ASSERT_NE(it, nullptr);
  for (it->Push(""); !it->Done(); it->Next()) {
    std::string value;
    MemoryChunk score;
    ASSERT_TRUE(it->GetValue(&value));
    ASSERT_TRUE(it->GetValuePayload(&score));
    // A value entry is not tied to one key, so it has no pair score. The refused call also leaves
    // `score` as it was, since the check below still finds the value's bytes.
    EXPECT_FALSE(it->GetKeyValuePayload(&score));
    // Both sum to 3 of 6: -ln 0.5 is level 9.
    EXPECT_EQ(ChunkBytes(score), std::string("\x09\0\0\0", 4)) << value;
    if (value == "Z") {
      ASSERT_TRUE(it->GetEntryId(&z_id));
    }
    seen.push_back(value);
  }
  it->Destroy();
  // Y is skipped because its one pair was removed. The vector also checks that the values come in
  // ascending order.
  EXPECT_EQ(seen, (std::vector<std::string>{"X", "Z"}));
  MemoryChunk score;
  // Looking the score up by id gives the same four bytes as the iterator did.
  ASSERT_TRUE(d->GetValuePayload(z_id, &score));
  EXPECT_EQ(ChunkBytes(score), std::string("\x09\0\0\0", 4));

  // Pairs of a value, removed ones hidden.
  it = d->GetTraverseByEntryValueIterator(EXACT_MATCH);
  ASSERT_NE(it, nullptr);
  int pairs = 0;
  for (it->Push("Y"); !it->Done(); it->Next()) ++pairs;
  EXPECT_EQ(pairs, 0);
  // Reset clears the previous match so that one iterator can serve a second value.
  it->Reset();
  for (it->Push("X"); !it->Done(); it->Next()) ++pairs;
  // The key type 2 pair is listed here although it adds nothing to the score of X: iteration hides
  // removed pairs, not uncounted ones.
  EXPECT_EQ(pairs, 3);
  it->Destroy();
}

TYPED_TEST(UserDictionaryTest, SetVersion) {
  auto d = this->NewEmpty();
  ::lexora::testing::ScopedLogCapture logs;
  // These cover a third part, a major that is not a number, an empty minor and a negative major.
  for (const char* bad : {"3.1.2", "x.1", "3.", "-1.2"}) {
    EXPECT_FALSE(d->SetVersion(bad)) << bad;
  }
  // The first captured message belongs to the first bad string and quotes it whole.
  EXPECT_THAT(logs.messages().front(),
              HasSubstr("Unsupported version format. Expect '[major version].[minor version]' "
                        "but get 3.1.2"));
  EXPECT_TRUE(d->SetVersion("2.7"));
  EXPECT_EQ(d->GetVersion(), "2.7");
  // An empty string is refused once a version is set, while on a dictionary that has none it
  // selects the latest, as `fresh` shows below.
  EXPECT_FALSE(d->SetVersion(""));
  // The body is written in the latest layout, so the header must say so.
  EXPECT_EQ(this->Persisted(*d).substr(0, 16), Header(3, 1));
  auto fresh = this->NewEmpty();
  EXPECT_TRUE(fresh->SetVersion(""));
  EXPECT_EQ(fresh->GetVersion(), "3.1");
}

TYPED_TEST(UserDictionaryTest, UnreadableBlobServesEmptyAndIsNeverOverwritten) {
  auto good = this->NewEmpty();
  ASSERT_TRUE(good->InsertOrUpdate("k", "v", 3, false, true, false, 0));
  const std::string blob = this->Persisted(*good);
  std::string bad_checksum = blob;
  // Flipping one bit makes the checksum disagree with a version that is otherwise supported.
  bad_checksum[0] ^= 1;
  // The checksum matches major 4 here, so it is the major itself that is refused.
  std::string major4 = Header(4, 0) + blob.substr(16);
  // The header and metadata stay whole, so the failure comes from the underlying dictionary. The
  // two shorter cuts stop earlier: 10 bytes are less than a header, and 20 hold the message length
  // but no message.
  std::string truncated = blob.substr(0, blob.size() - 8);
  struct Case {
    std::string bytes, status;
  } cases[] = {
      {bad_checksum, "Unsupported header version."},
      {major4, "Unsupported header version."},
      {truncated, "Failed to load mutable dictionary."},
      {blob.substr(0, 10), "Failed to read header."},
      {blob.substr(0, 20), "Failed to read meta_data."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    auto d = this->NewDictionary();
    // TryLoadFromMemoryChunk returns the error, whereas LoadFromMemoryChunk below turns the same
    // bytes into a working empty dictionary and reports the cause in the log and in
    // persist_status.
    EXPECT_EQ(d->TryLoadFromMemoryChunk(ExactChunkOf(c.bytes)).status().message(), c.status);
    ::lexora::testing::ScopedLogCapture logs;
    proto::LoadOption option;
    option.set_token_category(5);
    absl::StatusOr<size_t> size = d->LoadFromMemoryChunk(ExactChunkOf(c.bytes),
                                                         option.SerializeAsString());
    ASSERT_TRUE(size.ok());
    // The size returned is that of the empty dictionary now being served, not that of the bytes
    // passed in.
    EXPECT_EQ(*size, d->GetSerializedSizeInBytes());
    EXPECT_EQ(d->Size(), 0u);
    // The category comes from the load option, which applies although the blob could not be read.
    EXPECT_EQ(d->GetSupportedTokenCategory(), 5u);
    bool logged = false;
    // The cause has to appear at error severity; the same text at a lower level would not count.
    for (const auto& line : logs.lines()) {
      logged |= line.severity == ::lexora::LogSeverity::kError &&
                line.message.find(c.status) != std::string::npos;
    }
    EXPECT_TRUE(logged);
    // It serves, but what it writes never replaces the unread bytes.
    EXPECT_TRUE(d->InsertOrUpdate("k", "w", 1, true, true, false, 0));
    MemoryChunk out = ExactChunkOf(c.bytes);
    MemoryChunkStoragePersister persister(&out);
    EXPECT_FALSE(d->Persist(&persister));
    EXPECT_THAT(d->persist_status().message(), HasSubstr(c.status));
    // Clearing does not lift the block on persisting: the status stays an error afterwards.
    EXPECT_TRUE(d->Clear());
    EXPECT_FALSE(d->persist_status().ok());
  }
  auto d = this->NewDictionary();
  EXPECT_EQ(d->TryLoadFromMemoryChunk(MemoryChunk()).status().message(), "Empty chunk.");
}

// A version-1 blob: the legacy counters, then the underlying dictionary with its own
// legacy record in place of its metadata message.
TYPED_TEST(UserDictionaryTest, LoadsLegacyRecords) {
  auto source = this->NewEmpty();
  // With key type 0 the word is 0x40000003, leaving bits 27-29 clear, so V10 and V21 read the same
  // count from it. That lets one body serve both majors below.
  ASSERT_TRUE(source->InsertOrUpdate("k", "v", 3, false, true, false, 0));
  const std::string blob = this->Persisted(*source);
  uint32_t meta_length = 0;
  std::memcpy(&meta_length, blob.data() + 16, 4);
  // The length field and message are rounded up to a multiple of 8 to find the next record: for 6
  // message bytes, (4 + 6 + 7) / 8 * 8 = 16, so the body would start at byte 32.
  const std::string body = blob.substr(16 + ((4 + meta_length + 7) / 8) * 8);
  uint32_t inner_length = 0;
  std::memcpy(&inner_length, body.data(), 4);
  const std::string inner_rest = body.substr(((4 + inner_length + 7) / 8) * 8);
  // Six u32 values are 24 bytes, already a multiple of 8, so the rest of the dictionary follows
  // without padding.
  const std::string inner_record = U32(0) + U32(6) + U32(0) + U32(1) + U32(1) + U32(1);
  for (const auto& [major, minor, property] :
       {std::make_tuple(1u, 0u, std::string()), std::make_tuple(2u, 1u, std::string("prop"))}) {
    SCOPED_TRACE(major);
    // The counter says 7 although the one pair counts 3, which shows that loading takes the stored
    // number and does not sum the pairs again.
    std::string record = U64(7) + U64(99);
    // The property is stored as a u64 length and zero-filled bytes; the length is the true one, so
    // the fill does not become part of the property.
    if (!property.empty()) record += U64(property.size()) + Pad8(property);
    const std::string legacy = Header(major, minor) + record + inner_record + inner_rest;
    auto d = this->NewDictionary();
    ASSERT_TRUE(d->TryLoadFromMemoryChunk(ExactChunkOf(legacy)).ok());
    EXPECT_EQ(d->GetDictionaryCount(), 7u);
    EXPECT_EQ(d->GetLastSyncTime(), 99);
    EXPECT_EQ(d->meta_data().property_payload(), property);
    EXPECT_EQ(d->GetVersion(), std::to_string(major) + "." + std::to_string(minor));
    // Both codings read bit 30 as unexpanded (key type 0 in the old one).
    EXPECT_EQ(this->Data(*d, "k", "v"),
              std::make_tuple(3, false, true, false, uint16_t{kToday}, 0));
    // Written back whole in the latest layout.
    const std::string rewritten = this->Persisted(*d);
    // The loaded dictionary reports its old version, but saving it produces the latest header.
    EXPECT_EQ(rewritten.substr(0, 16), Header(3, 1));
    auto again = this->NewDictionary();
    ASSERT_TRUE(again->TryLoadFromMemoryChunk(ExactChunkOf(rewritten)).ok());
    // The counter 7 also survives the rewrite and second load.
    EXPECT_EQ(again->GetDictionaryCount(), 7u);
    EXPECT_EQ(std::get<0>(this->Data(*again, "k", "v")), 3);
  }
  // A property payload that runs past the blob.
  auto d = this->NewDictionary();
  // The record announces 500 property bytes and ends there, so the length has to be checked
  // against what is left of the chunk.
  EXPECT_EQ(d->TryLoadFromMemoryChunk(ExactChunkOf(Header(2, 1) + U64(1) + U64(2) + U64(500)))
                .status()
                .message(),
            "Failed to read meta_data.");
}

TYPED_TEST(UserDictionaryTest, CompactKeepsRecentBestPairs) {
  auto d = this->NewEmpty();
  // The counts run from 1 to 950, all different, so which pairs are lowest is never in doubt: k0
  // to k49 hold 1 to 50.
  for (int i = 0; i < 950; ++i) {
    ASSERT_TRUE(d->InsertOrUpdate("k" + std::to_string(i), "v" + std::to_string(i), 1 + i, false, true, false, 0));
  }
  // 950 pairs are already below the 1000 given, yet 900 remain: compaction goes down to nine
  // tenths of its argument.
  ASSERT_TRUE(d->Compact(1000));
  EXPECT_EQ(d->Size(), 900u);
  // The 50 lowest counts went.
  int count = 0;
  EXPECT_FALSE(d->GetUserDictionaryData("k49", "v49", &count, nullptr, nullptr, nullptr, nullptr,
                                        nullptr));
  EXPECT_TRUE(d->GetUserDictionaryData("k50", "v50", &count, nullptr, nullptr, nullptr, nullptr,
                                       nullptr));

  // Sixty-three days on, nothing is recent any more.
  this->now_ += 63 * kDay;
  // This pair carries day 20063 and the others 20000. Age decides before count here: 900 entries
  // with higher counts go while this one, with count 1, stays.
  ASSERT_TRUE(d->InsertOrUpdate("fresh", "u", 1, false, true, false, 0));
  ASSERT_TRUE(d->Compact(1000));
  EXPECT_EQ(this->Traversed(*d), (std::set<std::string>{"fresh/u"}));
  // The counter has to drop along with the expired pairs, down to the 1 that is left.
  EXPECT_EQ(d->GetDictionaryCount(), 1u);
}

TYPED_TEST(UserDictionaryTest, LargeCompactRebuildsAndKeepsItsCounters) {
  auto d = this->NewEmpty();
  // The requested counts cycle through 1 to 7, and each fiftieth pair has key type 2, which stores
  // 1 whatever was asked. Several thousand pairs hold 7, far more than the 100 that can stay.
  for (int i = 0; i < 40101; ++i) {
    ASSERT_TRUE(d->InsertOrUpdate("k" + std::to_string(i), "v" + std::to_string(i), 1 + i % 7, false, true, false,
                                  i % 50 == 0 ? 2 : 0));
  }
  // The sync time and version are set before compacting, because a rebuild has to carry them over
  // along with the pairs.
  d->SetLastSyncTime(1234);
  ASSERT_TRUE(d->SetVersion("3.4"));
  ASSERT_TRUE(d->Compact(112));  // keeps 100
  EXPECT_EQ(d->Size(), 100u);
  EXPECT_EQ(d->GetLastSyncTime(), 1234);
  EXPECT_EQ(d->GetVersion(), "3.4");
  int64_t expected = 0;
  for (auto it = d->Traverse(); !it->Done(); it->Next()) {
    UserDictionary::Entry e;
    ASSERT_TRUE(it->GetEntry(&e));
    // A counted pair must hold 6 + 1 = 7, and one of key type 2 would hold 6 - 5 = 1.
    EXPECT_EQ(e.count, 6 + (e.key_type == 2 ? -5 : 1));  // the highest counts
    if (e.key_type != 2) expected += e.count;
  }
  // The sum leaves out key type 2, as the counter does, so the two agree if the rebuild counted
  // the kept pairs by the same rule.
  EXPECT_EQ(d->GetDictionaryCount(), expected);
}

TEST(UserDictionaryRegistryTest, CreatesBothByName) {
  for (const char* name : {"SingleTrieUserDictionary", "DoubleTrieUserDictionary"}) {
    // The registry returns the base type, and `model` keeps ownership; the cast below borrows the
    // pointer and gives null if the name produced another kind of model.
    std::unique_ptr<DataModelInterface> model =
        DataModelInterfaceRegisterer::Global().Create(name);
    auto* dictionary = dynamic_cast<UserDictionary*>(model.get());
    ASSERT_NE(dictionary, nullptr) << name;
    EXPECT_EQ(dictionary->GetClassName(), name);
    // The size can be read before Initialize or any load has been called.
    EXPECT_EQ(dictionary->Size(), 0u);
  }
}

}  // namespace
}  // namespace z18a_vuvir::engine::hmm
