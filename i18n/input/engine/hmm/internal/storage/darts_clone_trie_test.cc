/*
 * Checks the double-array reader on units worked out by hand, then the trie that keeps such an
 * array beside a hash and fixed-width records. The trie tests write an image from a key list, load
 * it, and compare lookups, iterator output and re-persisted bytes with that list; altered images
 * must be refused. DartsUnits lays out raw units, LayoutOf finds the sections of an image so that
 * single fields can be changed, and LoadDartsTrie hands later tests a loaded trie.
 */
#include "i18n/input/engine/hmm/internal/storage/darts_clone_trie.h"

#include <cstdint>
#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/testing/log_capture.h"
#include "i18n/input/engine/hmm/internal/storage/darts_double_array.h"
#include "i18n/input/engine/hmm/internal/storage/storage_utils.h"
#include "i18n/input/engine/hmm/internal/storage/testing/darts_clone_image_writer.h"
#include "i18n/input/engine/lib/memory_chunk_test_util.h"

namespace z18a_vuvir::engine::hmm {
namespace {

using ::z18a_vuvir::engine::testing::ChunkBytes;
using ::z18a_vuvir::engine::testing::ChunkOf;
using ::z18a_vuvir::engine::testing::DartsCloneKey;
using ::z18a_vuvir::engine::testing::U32;
using ::z18a_vuvir::engine::testing::U64;
using ::z18a_vuvir::engine::testing::WriteDartsCloneTrieImage;

// Builds count units of 4 bytes, writing each listed unit at byte 4 × its index, so indexes must
// be below count. Unlisted units stay zero: label 0 and offset 0, which makes their base their own
// index and keeps IsValid satisfied.
std::string DartsUnits(const std::vector<std::pair<uint32_t, uint32_t>>& set, size_t count) {
  std::string units(4 * count, '\0');
  for (const auto& [at, unit] : set) units.replace(4 * at, 4, U32(unit));
  return units;
}

// Keys {"a" (value 0), "ab" (value 7)} worked out by hand: the root's base is 1, so "a"
// is unit 1 ^ 0x61 = 96; its base 96 ^ 99 = 3 holds its leaf, and "ab" is 3 ^ 0x62 = 97,
// with base 97 ^ 101 = 4.
std::string HandWorkedUnits() {
  // The root lacks the has_leaf bit 0x100, so the empty key has no value. The count 98 is one more
  // than the highest index in use, 97, which lets nearby failed steps run off the end.
  return DartsUnits({{0, 1u << 10},
                     {96, (99u << 10) | 0x100 | 'a'},
                     {3, 0x80000000u},
                     {97, (101u << 10) | 0x100 | 'b'},
                     {4, 0x80000007u}},
                    98);
}

// Keeps two failures apart: kNoPath when a byte has no child, kNoValue when the walk succeeds but
// the node reached ends no key.
int32_t DartsValueOf(const Darts::DoubleArrayImpl& array, std::string_view key) {
  uint64_t node = 0;
  return array.Walk(key, &node) ? array.Value(node) : Darts::DoubleArrayImpl::kNoPath;
}

TEST(DartsDoubleArrayTest, ReadsHandWorkedUnits) {
  const std::string units = HandWorkedUnits();
  const Darts::DoubleArrayImpl array(reinterpret_cast<const uint8_t*>(units.data()), 98);
  EXPECT_TRUE(array.IsValid());
  EXPECT_EQ(DartsValueOf(array, "a"), 0);
  EXPECT_EQ(DartsValueOf(array, "ab"), 7);
  EXPECT_EQ(DartsValueOf(array, ""), Darts::DoubleArrayImpl::kNoValue);
  // "b" and "aa" lead past the last unit; byte 0 would reach the unused unit 1, label 0.
  for (const char* key : {"b", "aa", "abc"}) {
    // "abc" fails after its second byte: the base of "ab" is 4, and 4 ^ 0x63 = 103 is not below
    // 98.
    EXPECT_EQ(DartsValueOf(array, key), Darts::DoubleArrayImpl::kNoPath) << key;
  }
  EXPECT_EQ(DartsValueOf(array, std::string_view("\0", 1)), Darts::DoubleArrayImpl::kNoPath);

  // An offset with bit 9 set is 8 bits wider: the root's offset 1 reads as 256.
  const std::string shifted =
      DartsUnits({{0, (1u << 10) | 0x200}, {353, (3u << 10) | 0x100 | 'a'}, {354, 0x80000000u}},
                 355);
  // The step goes to 256 ^ 0x61 = 353, whose offset 3 puts its leaf at 353 ^ 3 = 354, so 355 units
  // are just enough.
  const Darts::DoubleArrayImpl wide(reinterpret_cast<const uint8_t*>(shifted.data()), 355);
  EXPECT_TRUE(wide.IsValid());
  EXPECT_EQ(DartsValueOf(wide, "a"), 0);

  // A unit whose base lies outside the array makes it invalid, as does having no root.
  std::string outside = units;
  // Offset 200 in unit 97 gives base 97 ^ 200 = 169, beyond the 98 units.
  outside.replace(4 * 97, 4, U32((200u << 10) | 'b'));
  EXPECT_FALSE(Darts::DoubleArrayImpl(reinterpret_cast<const uint8_t*>(outside.data()), 98)
                   .IsValid());
  // With a count of 0 the check returns before it reads a unit, so the null pointer is not
  // dereferenced.
  EXPECT_FALSE(Darts::DoubleArrayImpl(nullptr, 0).IsValid());
}

TEST(DartsDoubleArrayTest, WildcardTraversalListsChildrenInTheRange) {
  const std::string units = HandWorkedUnits();
  const Darts::DoubleArrayImpl array(reinterpret_cast<const uint8_t*>(units.data()), 98);
  struct Case {
    std::string key;
    // Both ends are inclusive. The last case passes bounds outside 1 to 255, which the traversal
    // clamps.
    int begin, end;
    std::vector<std::pair<int, int>> found;  // (label, result)
  };
  const Case cases[] = {
      {"?", 'a', 'z', {{'a', 0}}},
      {"a?", 0, 255, {{'b', 7}}},
      {"a?", 'c', 'z', {}},
      {"b?", 0, 255, {}},  // the walk before the wildcard fails
      {"?", -5, 1000, {{'a', 0}}},
  };
  for (const Case& c : cases) {
    // A new state per case matters: traverse_status 0 is what makes the first call walk the bytes
    // before the wildcard instead of resuming an earlier expansion.
    Darts::StateData state;
    state.wildcard_char = '?';
    state.label_begin = c.begin;
    state.label_end = c.end;
    uint64_t node = 0;
    uint64_t key_pos = 0;
    int label = 0;
    std::vector<std::pair<int, int>> found;
    // The loop stops on kNoPath alone, because a child that ends no key is still reported, with
    // kNoValue.
    for (int r = array.traverseWithWildcard(&state, c.key.data(), &node, &key_pos, c.key.size(),
                                            &label);
         r != Darts::DoubleArrayImpl::kNoPath;
         r = array.traverseNextKey(&state, &node, &key_pos, &label)) {
      // The saved position is that of the wildcard, and each reported child adds one: for "a?" it
      // is 1 + 1 = 2, the whole key.
      EXPECT_EQ(key_pos, c.key.size());
      found.emplace_back(label, r);
    }
    EXPECT_EQ(found, c.found) << c.key << " " << c.begin;
  }
}

// All records are 5 bytes long, the width passed to the writer. One contains NUL bytes and one
// stops inside a UTF-8 sequence, so a comparison that treats them as C strings or text would go
// wrong. The vector is never freed, which avoids any destruction order problem at exit.
const std::vector<DartsCloneKey>& TenKeys() {
  static const auto* keys = new std::vector<DartsCloneKey>{
      {"a", 0, "rec-a"},     {"ab", 0, "recab"},    {"abc", 0, "r-abc"},
      {"b", 0, "rec-b"},     {"ba", 0, "recba"},    {"hanja", 0, "hanja"},
      {"x", 0, "rec-x"},     {"yz", 0, "rQ-yz"},    {"q", 0, std::string("\0\0\0\0q", 5)},
      {"\xea\xb0\x80", 0, "kor\xea\xb0"}};
  return *keys;
}

// Load returns the number of bytes it consumed, so a full load equals the image size. The check is
// an EXPECT because ASSERT macros cannot be used in a function that returns a value.
std::unique_ptr<DartsCloneTrie> LoadDartsTrie(const std::string& image) {
  auto trie = std::make_unique<DartsCloneTrie>();
  EXPECT_EQ(trie->Load(ChunkOf(image)), image.size());
  return trie;
}

TEST(DartsCloneTrieTest, TenKeyImageLoadsByNameAndFindsEveryKeyAndNoOther) {
  // Both settings of the writer's flag must give the same answers, so the whole body runs twice.
  for (const bool shifted : {false, true}) {
    SCOPED_TRACE(shifted);
    const std::string block = WriteDartsCloneTrieImage(TenKeys(), 5, shifted);
    // The header is a 4-byte length, the 14-byte name and 6 bytes of padding: 24 in all, so the
    // block starts on the 8-byte boundary requested below.
    const std::string image = U32(14) + "DartsCloneTrie" + std::string(6, '\0') + block;
    size_t cursor = 0;
    std::unique_ptr<TrieInterface> loaded =
        storage_utils::CreateModelWithNameHeaderAligned<TrieInterface, TrieFactory>(
            ChunkOf(image), 8, &cursor);
    ASSERT_NE(loaded, nullptr);
    // The cursor must pass the header and the block, leaving nothing unread.
    EXPECT_EQ(cursor, image.size());
    EXPECT_EQ(loaded->GetClassName(), "DartsCloneTrie");
    auto* trie = dynamic_cast<DartsCloneTrie*>(loaded.get());
    ASSERT_NE(trie, nullptr);
    EXPECT_EQ(trie->Size(), 10u);
    std::set<uint32_t> ids;
    for (const DartsCloneKey& k : TenKeys()) {
      EXPECT_TRUE(trie->ContainsKey(k.key)) << k.key;
      // Starts outside 0 to 9, so an id that was never written would spoil the set compared below.
      uint32_t id = 99;
      ASSERT_TRUE(trie->GetNodeId(k.key, &id)) << k.key;
      ids.insert(id);
      MemoryChunk value;
      // The second argument is 3 here and 0 further down; the record expected is that of the id
      // either way.
      ASSERT_TRUE(trie->GetValue(id, 3, &value));
      EXPECT_EQ(ChunkBytes(value), k.record);
    }
    // Ten keys giving exactly the ids 0 to 9 means that none collide and none are skipped, so an
    // id can select a record directly.
    EXPECT_EQ(ids, (std::set<uint32_t>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
    // The absent keys cover the empty key, branches that leave the trie ("aa", "c"), extensions of
    // stored keys ("abcd", "hanjas") and proper prefixes ("hanj", "y", and two bytes of a
    // three-byte character).
    for (const char* absent : {"", "aa", "abcd", "c", "hanj", "hanjas", "y", "\xea\xb0"}) {
      uint32_t id = 0;
      EXPECT_FALSE(trie->ContainsKey(absent)) << absent;
      EXPECT_FALSE(trie->GetNodeId(absent, &id)) << absent;
    }
    MemoryChunk value;
    EXPECT_TRUE(trie->GetValue(9, 0, &value));
    EXPECT_EQ(value.GetSize(), 5u);
    // Ids run from 0 to 9, so 10 is the first one out of range.
    EXPECT_FALSE(trie->GetValue(10, 0, &value));

    MemoryChunk written;
    MemoryChunkStoragePersister sink(&written);
    ASSERT_TRUE(trie->Persist(&sink));
    // Persist writes the block alone, without the name header, and must reproduce it byte for
    // byte.
    EXPECT_EQ(ChunkBytes(written), block);
    EXPECT_EQ(trie->GetSerializedSizeInBytes(), block.size());
    EXPECT_FALSE(trie->Persist(nullptr));
  }
}

TEST(DartsCloneTrieTest, OffersOnlyReadsItSupports) {
  const std::unique_ptr<DartsCloneTrie> trie =
      LoadDartsTrie(WriteDartsCloneTrieImage({{"ab", 0, ""}}, 0));
  // A width of 0 gives empty values.
  uint32_t id = 1;
  MemoryChunk value;
  ASSERT_TRUE(trie->GetNodeId("ab", &id));
  // The id was set to 1 beforehand, so 0 shows that the lookup wrote it.
  EXPECT_EQ(id, 0u);
  EXPECT_TRUE(trie->GetValue(0, 0, &value));
  EXPECT_EQ(value.GetSize(), 0u);

  // The capture has to exist before GetKey is called, or its message would not be recorded.
  lexora::testing::ScopedLogCapture logs;
  std::string key;
  EXPECT_FALSE(trie->GetKey(0, &key));
  ASSERT_FALSE(logs.messages().empty());
  EXPECT_EQ(logs.messages().back(), "GetKey is not supported.");
  // Unsupported requests are answered with null, so callers must test the pointer before using it.
  EXPECT_EQ(trie->Edit(), nullptr);
  EXPECT_EQ(trie->GetKeyIterator(PREFIX_MATCH), nullptr);
  BFSIteratorOptions prefix;
  prefix.lookup_type = PREFIX_MATCH;
  EXPECT_EQ(trie->GetBFSIterator(prefix), nullptr);
  EXPECT_TRUE(trie->IsValidKey("ab"));
  // Byte 0 terminates keys in the double array and never leads to a child, so a key containing it
  // cannot be stored. The explicit length 3 keeps the string from ending at the NUL.
  EXPECT_FALSE(trie->IsValidKey(std::string("a\0b", 3)));
  EXPECT_FALSE(trie->IsValidWildCardKey(std::string("\0", 1)));
  uint32_t root = 0;
  EXPECT_FALSE(trie->GetRootTraversableNodeId(&root));

  // A trie that has loaded nothing must answer every call here with a failure, null or 0, even
  // EXACT_MATCH, which a loaded trie supports.
  DartsCloneTrie unloaded;
  EXPECT_FALSE(unloaded.ContainsKey(""));
  EXPECT_EQ(unloaded.GetKeyIterator(EXACT_MATCH), nullptr);
  EXPECT_EQ(unloaded.GetBFSIterator(BFSIteratorOptions{}), nullptr);
  EXPECT_EQ(unloaded.GetSerializedSizeInBytes(), 0u);
  EXPECT_FALSE(unloaded.GetValue(0, 0, &value));
}

// Offsets of the sections of a writer's image.
struct DartsLayout {
  size_t array;  // first unit
  size_t hash;   // the hash's length field
  size_t values;
};

// An image opens with three u64 fields: key count at 0, record width at 8 and the unit array's
// length in bytes at 16. The units follow at 24, then the hash with its own length field, then the
// records.
DartsLayout LayoutOf(const std::string& image) {
  uint64_t a = 0, h = 0;
  std::memcpy(&a, image.data() + 16, 8);
  DartsLayout layout;
  layout.array = 24;
  // Sections are padded to 8 bytes: an array of 20 bytes takes (20 + 7) / 8 * 8 = 24, which puts
  // the hash's length field at 48.
  layout.hash = 24 + (a + 7) / 8 * 8;
  std::memcpy(&h, image.data() + layout.hash, 8);
  // The extra 8 skips the length field itself, which h does not count.
  layout.values = layout.hash + 8 + (h + 7) / 8 * 8;
  return layout;
}

TEST(DartsCloneTrieTest, DamagedImagesFailToLoadAndLeaveTheTrieAsItWas) {
  const std::vector<DartsCloneKey> keys = {{"ab", 0, "x1"}, {"b", 0, "x2"}, {"abc", 0, "x3"}};
  const std::string image = WriteDartsCloneTrieImage(keys, 2);
  const DartsLayout at = LayoutOf(image);
  std::unique_ptr<DartsCloneTrie> trie = LoadDartsTrie(image);

  // Every cut, down to the last padding byte, fails.
  for (size_t cut = 0; cut < image.size(); ++cut) {
    // Load reports failure as 0. The cuts go to the trie that is already loaded, so the checks at
    // the end also show that failed loads did not disturb it.
    EXPECT_EQ(trie->Load(ChunkOf(image.substr(0, cut))), 0u) << cut;
  }
  // The edit is a std::function because some of the lambdas capture the layout.
  struct Damage {
    const char* what;
    std::function<void(std::string*)> apply;
  };
  // Each entry changes one field and leaves the rest intact, so one check at a time is exercised.
  // With three keys, a width of 2^63 gives a product too large for 64 bits, and a width of 3 needs
  // 9 bytes where only 8 remain.
  const Damage damages[] = {
      {"key count below the hash's", [](std::string* s) { s->replace(0, 8, U64(2)); }},
      {"key count above the hash's", [](std::string* s) { s->replace(0, 8, U64(4)); }},
      {"records overflow", [](std::string* s) { s->replace(8, 8, U64(uint64_t{1} << 63)); }},
      {"records beyond the block", [](std::string* s) { s->replace(8, 8, U64(3)); }},
      {"no unit", [](std::string* s) { s->replace(16, 8, U64(0)); }},
      {"unit array cut mid-unit", [](std::string* s) {
         // The length is a multiple of 4, so taking off 2 still rounds up to the same padded size.
         // The hash is found where it was, and only the broken unit size can give the damage away.
         uint64_t a = 0;
         std::memcpy(&a, s->data() + 16, 8);
         s->replace(16, 8, U64(a - 2));
       }},
      {"unit array longer than the block",
       [](std::string* s) { s->replace(16, 8, U64(1u << 20)); }},
      {"root's base outside the array",
       [&](std::string* s) { s->replace(at.array, 4, U32(0x1FFFFFu << 10)); }},
      {"bucket count 0 with keys", [&](std::string* s) { s->replace(at.hash + 16, 4, U32(0)); }},
      {"bit vectors shorter than 2n", [&](std::string* s) {
         // This count lies 8 bytes into the hash body, after the 8-byte length field. One more
         // than the true value asks for more bits than the stored vectors provide.
         uint32_t n = 0;
         std::memcpy(&n, s->data() + at.hash + 16, 4);
         s->replace(at.hash + 16, 4, U32(n + 1));
       }},
      {"vertex bit vector's length", [&](std::string* s) {
         uint64_t g = 0;
         std::memcpy(&g, s->data() + at.hash + 24, 8);
         s->replace(at.hash + 24, 8, U64(g + 8));
       }},
      {"hash longer than the block",
       [&](std::string* s) { s->replace(at.hash, 8, U64(1u << 20)); }},
  };
  for (const Damage& d : damages) {
    // Each damage starts from a new copy, so edits do not pile up.
    std::string damaged = image;
    d.apply(&damaged);
    EXPECT_EQ(trie->Load(ChunkOf(damaged)), 0u) << d.what;
    // A new trie shows that the refusal does not depend on earlier contents, and that a failed
    // load leaves it unloaded.
    DartsCloneTrie fresh;
    EXPECT_EQ(fresh.Load(ChunkOf(damaged)), 0u) << d.what;
    EXPECT_FALSE(fresh.loaded());
  }
  // The trie that loaded first still answers from its own image.
  EXPECT_TRUE(trie->ContainsKey("abc"));
  EXPECT_EQ(trie->GetSerializedSizeInBytes(), image.size());
  // Three records of 2 bytes make 6, padded to 8, and nothing follows them.
  EXPECT_EQ(at.values + 8, image.size());
}

TEST(DartsCloneTrieTest, BuiltFromItsParts) {
  const std::vector<DartsCloneKey> keys = {{"ab", 0, "x1"}, {"b", 0, "x2"}};
  const std::string image = WriteDartsCloneTrieImage(keys, 2);
  const DartsLayout at = LayoutOf(image);
  uint64_t a = 0, h = 0;
  std::memcpy(&a, image.data() + 16, 8);
  std::memcpy(&h, image.data() + at.hash, 8);
  // The parts are cut to their exact lengths, without length fields or padding; Persist has to put
  // both back for the result to equal the image.
  const MemoryChunk array = ChunkOf(image.substr(24, a));
  const MemoryChunk hash = ChunkOf(image.substr(at.hash + 8, h));
  // Two keys of width 2 need exactly 4 record bytes, so the padding after them is left out.
  DartsCloneTrie trie(2, 2, array, hash, ChunkOf(image.substr(at.values, 4)));
  ASSERT_TRUE(trie.loaded());
  EXPECT_TRUE(trie.ContainsKey("b"));
  MemoryChunk written;
  MemoryChunkStoragePersister sink(&written);
  ASSERT_TRUE(trie.Persist(&sink));
  EXPECT_EQ(ChunkBytes(written), image);
  // Records that do not fill key count × width leave it unloaded.
  EXPECT_FALSE(DartsCloneTrie(2, 2, array, hash, ChunkOf("abc")).loaded());
  EXPECT_FALSE(DartsCloneTrie(2, 3, array, hash, ChunkOf("abcdef")).loaded());
}

// Keys of the iterator tests; "ba" is stored with value 7, so only the breadth-first
// search sees it.
const std::vector<DartsCloneKey>& IteratorKeys() {
  static const auto* keys = new std::vector<DartsCloneKey>{
      {"a", 0, "va"}, {"aa", 0, "vA"}, {"ab", 0, "vb"}, {"abc", 0, "vc"},
      {"b", 0, "vB"}, {"ba", 7, "v7"}, {"hanja", 0, "vh"}};
  return *keys;
}

TEST(DartsCloneTrieTest, ExactIteratorFollowsPushedSegments) {
  const std::unique_ptr<DartsCloneTrie> trie =
      LoadDartsTrie(WriteDartsCloneTrieImage(IteratorKeys(), 2));
  scoped_destroyable_ptr<TrieInterface::Iterator> it(trie->GetKeyIterator(EXACT_MATCH));
  ASSERT_TRUE(it);
  std::string key;
  uint32_t id = 0, expected = 0;
  MemoryChunk value;
  // Starts at 9 so that the 0 expected below proves it was written.
  size_t index = 9;
  // A push walks on from where the previous one ended, and a match is looked for only at the end
  // of the segment.
  ASSERT_TRUE(it->Push("a"));
  EXPECT_FALSE(it->Done());
  ASSERT_TRUE(it->GetNodeId(&id));
  ASSERT_TRUE(trie->GetNodeId("a", &expected));
  EXPECT_EQ(id, expected);
  ASSERT_TRUE(it->GetValue(&value));
  EXPECT_EQ(ChunkBytes(value), "va");
  EXPECT_TRUE(it->GetValueIndex(&index));
  EXPECT_EQ(index, 0u);
  // The walk passes through "ab", a stored key, without reporting it, since the segment ends at
  // "abc".
  ASSERT_TRUE(it->Push("bc"));
  EXPECT_TRUE(it->GetKey(&key));
  EXPECT_EQ(key, "abc");
  ASSERT_TRUE(it->GetValue(&value));
  EXPECT_EQ(ChunkBytes(value), "vc");
  EXPECT_FALSE(it->Push("x"));  // no path: nothing recorded, no match
  EXPECT_TRUE(it->Done());
  // The refused "x" is not counted, so the pop below removes "bc" and returns to "a".
  EXPECT_EQ(it->GetNumQuerySegments(), 2u);
  EXPECT_FALSE(it->GetNodeId(&id));
  ASSERT_TRUE(it->Pop());
  EXPECT_TRUE(it->Done());  // a pop ends the match until the next push
  EXPECT_TRUE(it->GetKey(&key));
  EXPECT_EQ(key, "a");
  // Pushing an empty segment looks at the current node again, which brings back the match on "a"
  // that the pop ended.
  ASSERT_TRUE(it->Push(""));  // the empty segment stays where it is
  EXPECT_FALSE(it->Done());
  // An exact iterator has at most one match per push, so a single Next finishes it.
  it->Next();
  EXPECT_TRUE(it->Done());
  it->Reset();
  EXPECT_EQ(it->GetNumQuerySegments(), 0u);
  EXPECT_FALSE(it->Pop());

  // A proper prefix of keys, and a key whose stored value is not 0: walked, not matched.
  for (const char* text : {"han", "ba", ""}) {
    // Without the reset each text would be appended to the previous one, as in "hanba".
    it->Reset();
    EXPECT_TRUE(it->Push(text)) << text;
    EXPECT_TRUE(it->Done()) << text;
  }
  // Exact lookups accept only keys whose stored value is 0, so "ba" with 7 counts as absent
  // although its path exists.
  EXPECT_FALSE(trie->ContainsKey("ba"));
  EXPECT_FALSE(trie->GetNodeId("ba", &id));
}

TEST(DartsCloneTrieTest, WildcardIteratorExpandsTheMarkedSegment) {
  struct Case {
    std::vector<std::string> keys;
    std::vector<std::string> replacements;
    std::vector<std::string> pushes;
    // Per push: whether it walked anywhere, then the keys listed, in delivery order.
    std::vector<std::pair<bool, std::vector<std::string>>> listed;
  };
  // In the first case "?" stands for "a" or "b", and the following "b" keeps only "ab" because
  // "bb" is not stored. An empty list with true means the walk reached a node that ends no key;
  // false means there was no path at all. With no replacements the wildcard has nowhere to go.
  const Case cases[] = {
      {{"a", "ab", "b"}, {"a", "b"}, {"?", "b"}, {{true, {"a", "b"}}, {true, {"ab"}}}},
      {{"aa", "ab", "abc", "b"},
       {"a", "b"},
       {"a", "?", "c"},
       {{true, {}}, {true, {"aa", "ab"}}, {true, {"abc"}}}},
      // A replacement's text stands where the wildcard segment was pushed.
      {{"aa", "ab", "abc", "b"}, {"ab", "x"}, {"?", "c"}, {{true, {"ab"}}, {true, {"abc"}}}},
      {{"aa", "ab"}, {}, {"?"}, {{false, {}}}},
      {{"aa", "ab"}, {"a"}, {"a", "c"}, {{true, {}}, {false, {}}}},
  };
  for (const Case& c : cases) {
    std::vector<DartsCloneKey> keys;
    // Records are empty and the width is 0, since only keys and ids are compared here.
    for (const std::string& k : c.keys) keys.push_back({k, 0, ""});
    const std::unique_ptr<DartsCloneTrie> trie = LoadDartsTrie(WriteDartsCloneTrieImage(keys, 0));
    IteratorOptions options;
    options.lookup_type = WILDCARD_MATCH;
    options.wildcard_segment = "?";
    options.wildcard_replacements = c.replacements;
    scoped_destroyable_ptr<TrieInterface::Iterator> it(trie->GetKeyIteratorWithOptions(options));
    ASSERT_TRUE(it);
    for (size_t p = 0; p < c.pushes.size(); ++p) {
      const bool pushed = it->Push(c.pushes[p]);
      std::vector<std::string> listed;
      // Going through the matches does not use up the layer: after "aa" and "ab" have been listed,
      // pushing "c" still continues from both and finds "abc".
      for (; !it->Done(); it->Next()) {
        std::string key;
        // The two ids start out different, so outputs left unwritten could not compare equal.
        uint32_t id = 0, expected = 1;
        ASSERT_TRUE(it->GetKey(&key));
        ASSERT_TRUE(it->GetNodeId(&id));
        ASSERT_TRUE(trie->GetNodeId(key, &expected)) << key;
        EXPECT_EQ(id, expected);
        listed.push_back(key);
      }
      EXPECT_EQ(std::make_pair(pushed, listed), c.listed[p]) << c.pushes[p];
    }
  }
}

TEST(DartsCloneTrieTest, WildcardIteratorPopsLayers) {
  const std::unique_ptr<DartsCloneTrie> trie =
      LoadDartsTrie(WriteDartsCloneTrieImage(IteratorKeys(), 2));
  IteratorOptions options;
  options.lookup_type = WILDCARD_MATCH;
  options.wildcard_segment = "*";
  options.wildcard_replacements = {"a", "b"};
  scoped_destroyable_ptr<TrieInterface::Iterator> it(trie->GetKeyIteratorWithOptions(options));
  ASSERT_TRUE(it->Push("a"));
  ASSERT_TRUE(it->Push("*"));
  EXPECT_EQ(it->GetNumQuerySegments(), 2u);
  MemoryChunk value;
  ASSERT_TRUE(it->GetValue(&value));
  EXPECT_EQ(ChunkBytes(value), "vA");  // "aa", found last, comes first
  // Removes the wildcard layer and leaves "a" in place, so that pushing "*" again expands the same
  // children.
  ASSERT_TRUE(it->Pop());
  EXPECT_TRUE(it->Done());
  std::string key;
  // Unlike the exact iterator, this one gives no key after a pop until something is pushed.
  EXPECT_FALSE(it->GetKey(&key));
  ASSERT_TRUE(it->Push("*"));
  EXPECT_FALSE(it->Done());
  it->Reset();
  EXPECT_EQ(it->GetNumQuerySegments(), 0u);
  EXPECT_FALSE(it->Pop());
  options.lookup_type = PREFIX_MATCH;
  EXPECT_EQ(trie->GetKeyIteratorWithOptions(options), nullptr);
}

// One edge of the input lattice. With can_start set, a key may begin at any edge's start vertex,
// not just at vertex 0.
BFSIteratorInput DartsBfsInput(uint32_t from, int32_t to, std::string_view label) {
  BFSIteratorInput input;
  input.from = from;
  input.to = to;
  input.label = label;
  input.can_start = input.can_continue = true;
  input.extensible = 1;
  return input;
}

// (key, value) of the entries listed at the vertex.
std::vector<std::pair<std::string, std::string>> DartsBfsEntries(TrieInterface::BFSIterator* it,
                                                                 int vertex) {
  std::vector<std::pair<std::string, std::string>> out;
  // PrepareEntries selects the vertex and has to come before Done, Next and the getters.
  for (it->PrepareEntries(vertex); !it->Done(); it->Next()) {
    std::string key;
    MemoryChunk value;
    EXPECT_TRUE(it->GetKey(&key));
    EXPECT_TRUE(it->IsKeyExactMatch());
    EXPECT_TRUE(it->GetValue(&value));
    out.emplace_back(key, ChunkBytes(value));
  }
  return out;
}

TEST(DartsCloneTrieTest, BreadthFirstSearchExpandsWildcardsInLabels) {
  const std::unique_ptr<DartsCloneTrie> trie =
      LoadDartsTrie(WriteDartsCloneTrieImage(IteratorKeys(), 2));
  using Entries = std::vector<std::pair<std::string, std::string>>;
  struct Case {
    int wildcard;
    std::vector<std::string> labels;  // one edge each, vertex to vertex + 1
    Entries last;                     // listed at the last vertex
  };
  const Case cases[] = {
      {-1, {"b", "a"}, {{"a", "va"}, {"ba", "v7"}}},  // stored value 7: listed all the same
      {-1, {"a?"}, {}},                  // no wildcard: '?' is a byte
      {0x13f, {"a?"}, {}},               // above 255: no wildcard
      {'?', {"a?"}, {{"aa", "vA"}, {"ab", "vb"}}},
      {'?', {"a?c"}, {{"abc", "vc"}}},   // each child of "a" that continues with 'c'
      {'?', {"?", "?"}, {{"a", "va"}, {"aa", "vA"}, {"ab", "vb"}, {"b", "vB"}, {"ba", "v7"}}},
      {'?', {"??", "c"}, {{"abc", "vc"}}},
      {'?', {"", "h?nj?"}, {{"hanja", "vh"}, {"hanja", "vh"}}},  // from vertices 0 and 1
  };
  for (const Case& c : cases) {
    BFSIteratorOptions options;
    options.wildcard = c.wildcard;
    options.wildcard_min = 'a';
    options.wildcard_max = 'z';
    // Needed by the case with an empty label, whose first edge consumes no bytes.
    options.allow_epsilon = true;
    scoped_destroyable_ptr<TrieInterface::BFSIterator> it(trie->GetBFSIterator(options));
    ASSERT_TRUE(it);
    for (size_t i = 0; i < c.labels.size(); ++i) {
      // Edges are added in vertex order, so the paths reaching a vertex exist before an edge
      // leaves it.
      it->Add(DartsBfsInput(static_cast<uint32_t>(i), static_cast<int32_t>(i + 1), c.labels[i]));
    }
    Entries last = DartsBfsEntries(it.get(), static_cast<int>(c.labels.size()));
    // Sorting makes the comparison independent of listing order while keeping duplicates, which
    // the "hanja" case relies on.
    std::sort(last.begin(), last.end());
    EXPECT_EQ(last, c.last) << c.wildcard << " " << c.labels.back();
  }
}

}  // namespace
}  // namespace z18a_vuvir::engine::hmm
