/*
 * Tests the trie with long values end to end, with DATrie as the inner trie. BuildVvlt turns a map
 * into a trie through the registered builder, and ExpectAllValues compares a trie with such a map
 * by key and by node id. The tests use these helpers to check a round trip through a mapped file,
 * edits on a live trie, and the builds and images that must be refused.
 */
#include "i18n/input/engine/hmm/internal/storage/variable_value_length_trie.h"

#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/testing/temp_dir.h"
#include "i18n/input/engine/hmm/internal/storage/storage_utils.h"
#include "i18n/input/engine/lib/memory_chunk_test_util.h"
#include "i18n/input/engine/lib/storage_persister.h"
#include "i18n/input/engine/lib/storage_utils.h"

namespace z18a_vuvir::engine::hmm {
namespace {

using ::z18a_vuvir::engine::testing::ChunkBytes;
using ::z18a_vuvir::engine::testing::ChunkOf;

// Six-byte values: longer than a trie cell holds.
const std::map<std::string, std::string>& VvltValues() {
  // The third value begins with a zero byte, so its length is given explicitly; from a plain
  // literal the string would come out empty. The map is allocated once and never freed, which
  // avoids destruction at program exit.
  static const auto* values = new std::map<std::string, std::string>{
      {"a", "value1"}, {"ab", "value2"}, {"abc", std::string("\x00\x01\x02\x03\x04\x05", 6)},
      {"ba", "zzzzzz"}, {"c", "cccccc"}};
  return *values;
}

// Returns null when the build is refused, so the refusal tests can compare the result directly.
// Entries come out in key order because the map is sorted.
std::unique_ptr<TrieInterface> BuildVvlt(const std::map<std::string, std::string>& values,
                                         int value_size, const std::string& nested) {
  std::vector<TrieBuilderInterface::Entry> entries;
  for (const auto& [key, value] : values) {
    TrieBuilderInterface::Entry entry;
    entry.key = key;
    entry.values.push_back(ChunkOf(value));
    entries.push_back(std::move(entry));
  }
  TrieBuilderInterface::Options options;
  options.alphabet = {'a', 'b', 'c'};
  options.wildcard = '?';
  options.nested_trie_type = nested;
  options.value_size = value_size;
  std::unique_ptr<TrieBuilderInterface> builder =
      TrieBuilderFactory::CreateBuilderByTrieName(kVariableValueLengthTrieTypeName);
  if (builder == nullptr) return nullptr;
  std::unique_ptr<TrieInterface> trie(builder->Build(options, &entries));
  if (trie != nullptr) {
    // The ids are filled in by the nested builder on its own copy of the entries, so nonzero ids
    // here show that they were copied back to the caller.
    for (const auto& entry : entries) EXPECT_NE(entry.id, 0u) << entry.key;
  }
  return trie;
}

std::string ExactValue(const TrieInterface& trie, const std::string& key) {
  scoped_destroyable_ptr<TrieInterface::Iterator> it(trie.GetKeyIterator(EXACT_MATCH));
  MemoryChunk value;
  if (!it || !it->Push(key) || it->Done() || !it->GetValue(&value)) return "<none>";
  return ChunkBytes(value);
}

// Checks each value by two routes, the exact-match iterator and the node id, as each has its own
// path to the phrase. The size comparison catches extra keys that the loop would not visit.
void ExpectAllValues(const TrieInterface& trie,
                     const std::map<std::string, std::string>& values) {
  EXPECT_EQ(trie.Size(), values.size());
  for (const auto& [key, value] : values) {
    EXPECT_EQ(ExactValue(trie, key), value) << key;
    uint32_t id = 0;
    // A failed ASSERT leaves only this helper, not the test that called it.
    ASSERT_TRUE(trie.GetNodeId(key, &id)) << key;
    MemoryChunk by_id;
    ASSERT_TRUE(trie.GetValue(id, 0, &by_id));
    EXPECT_EQ(ChunkBytes(by_id), value);
  }
}

TEST(VariableValueLengthTrieTest, PersistedToAFileAndMappedBack) {
  const std::unique_ptr<TrieInterface> built = BuildVvlt(VvltValues(), 6, "DATrie");
  ASSERT_NE(built, nullptr);
  ExpectAllValues(*built, VvltValues());

  lexora::testing::TempDir dir;
  const std::string path = dir.Path("vvlt.bin");
  {
    // The scope ends the persister's life before the file is mapped, and Close is checked so that
    // a failed write is reported here and not as a load error later.
    FileStoragePersister file;
    ASSERT_TRUE(file.Initialize(path));
    ASSERT_TRUE(storage_utils::PersistModelWithNameHeader8BytesAligned(*built, &file));
    ASSERT_TRUE(file.Close());
  }
  MemoryChunk mapped;
  ASSERT_TRUE(storage_utils::CreateMemoryChunkFromReadonlyFileMMap(path, &mapped));
  size_t cursor = 0;
  std::unique_ptr<TrieInterface> trie =
      storage_utils::CreateModelWithNameHeaderAligned<TrieInterface, TrieFactory>(mapped, 8,
                                                                                  &cursor);
  ASSERT_NE(trie, nullptr);
  // The cursor must land on the end of the file: the name header, both models and their padding
  // account for every byte.
  EXPECT_EQ(cursor, mapped.GetSize());
  EXPECT_EQ(trie->GetClassName(), "VariableValueLengthTrie");
  ExpectAllValues(*trie, VvltValues());

  // The loaded trie alone: Load consumes exactly its serialized size.
  VariableValueLengthTrie again;
  MemoryChunk image;
  MemoryChunkStoragePersister sink(&image);
  // Persist on the trie itself writes no outer type-name header, unlike the helper used for the
  // file above, so this image can go straight to Load.
  ASSERT_TRUE(trie->Persist(&sink));
  EXPECT_EQ(again.Load(image), trie->GetSerializedSizeInBytes());
  EXPECT_EQ(image.GetSize(), trie->GetSerializedSizeInBytes());

  // Prefix iteration and the breadth-first search translate values too.
  scoped_destroyable_ptr<TrieInterface::Iterator> prefix(trie->GetKeyIterator(PREFIX_MATCH));
  std::vector<std::string> seen;
  // Pushing "a" as a prefix query visits "a", "ab" and "abc" and skips "ba" and "c".
  ASSERT_TRUE(prefix->Push("a"));
  for (; !prefix->Done(); prefix->Next()) {
    MemoryChunk value;
    ASSERT_TRUE(prefix->GetValue(&value));
    seen.push_back(ChunkBytes(value));
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"value1", "value2",
                                            std::string("\x00\x01\x02\x03\x04\x05", 6)}));
  scoped_destroyable_ptr<TrieInterface::BFSIterator> bfs(trie->GetBFSIterator({}));
  ASSERT_TRUE(bfs);
  BFSIteratorInput input;
  // A single edge labelled "ba" ends at vertex 1, and it may both start and continue a match.
  // PrepareEntries is then asked for that same vertex, where the complete key "ba" should be
  // found.
  input.to = 1;
  input.label = "ba";
  input.can_start = input.can_continue = true;
  input.extensible = 1;
  ASSERT_TRUE(bfs->Add(input));
  bfs->PrepareEntries(1);
  ASSERT_FALSE(bfs->Done());
  MemoryChunk value;
  ASSERT_TRUE(bfs->GetValue(&value));
  EXPECT_EQ(ChunkBytes(value), "zzzzzz");
}

TEST(VariableValueLengthTrieTest, EditsKeepPhraseLengths) {
  std::unique_ptr<TrieInterface> trie = BuildVvlt(VvltValues(), 6, "DATrie");
  ASSERT_NE(trie, nullptr);
  // Taken before the edits as the baseline for the size check at the end.
  const size_t size_before = trie->GetSerializedSizeInBytes();
  scoped_destroyable_ptr<TrieInterface::Editor> editor(trie->Edit());
  ASSERT_TRUE(editor);
  // "VALUE2" has the same 6 bytes as "value2", so the phrase is overwritten where it stands.
  EXPECT_TRUE(editor->Update("ab", ChunkOf("VALUE2")));
  // Update does not insert: "bb" is not in the trie, so the call fails even though the value has
  // the right length. "short" fails on the next line because it has 5 bytes where 6 are stored.
  EXPECT_FALSE(editor->Update("bb", ChunkOf("absent")));
  EXPECT_FALSE(editor->Update("ab", ChunkOf("short")));
  // Another length: the in-place update fails, and so does the new phrase.
  EXPECT_FALSE(editor->Add("ab", ChunkOf("toolongvalue"), nullptr, nullptr));
  uint32_t leaf = 0;
  // "cab" is new, so the attempt to update fails inside Add and the value goes in as a new phrase
  // with a new leaf.
  EXPECT_TRUE(editor->Add("cab", ChunkOf("newval"), &leaf, nullptr));
  EXPECT_NE(leaf, 0u);
  EXPECT_TRUE(editor->Remove("ba"));
  uint32_t id = 0;
  EXPECT_FALSE(trie->GetNodeId("ba", &id));
  // The expected map starts from the original data and repeats only the edits that succeeded. One
  // key is added and one removed, so the size is again five.
  std::map<std::string, std::string> now = VvltValues();
  now["ab"] = "VALUE2";
  now["cab"] = "newval";
  now.erase("ba");
  ExpectAllValues(*trie, now);
  EXPECT_GE(trie->GetSerializedSizeInBytes(), size_before);  // removed phrases stay
}

TEST(VariableValueLengthTrieTest, RefusedBuildsAndImages) {
  // A size of 0 is refused when the table is initialized, and -1 by the check at the top of Build.
  // The empty nested name fails later, after the values have been stored.
  EXPECT_EQ(BuildVvlt(VvltValues(), 0, "DATrie"), nullptr);
  EXPECT_EQ(BuildVvlt(VvltValues(), -1, "DATrie"), nullptr);
  EXPECT_EQ(BuildVvlt(VvltValues(), 6, ""), nullptr);
  EXPECT_EQ(BuildVvlt(VvltValues(), 5, "DATrie"), nullptr);  // values of another length
  EXPECT_EQ(BuildVvlt(VvltValues(), 6, "DartsCloneTrie"), nullptr);

  const std::unique_ptr<TrieInterface> built = BuildVvlt(VvltValues(), 6, "DATrie");
  ASSERT_NE(built, nullptr);
  MemoryChunk image;
  MemoryChunkStoragePersister sink(&image);
  ASSERT_TRUE(built->Persist(&sink));
  const std::string bytes = ChunkBytes(image);
  VariableValueLengthTrie trie;
  // A default-constructed trie has no models yet, so it gives no iterator and reports size 0.
  // Persist fails before it writes, which keeps `image` intact for the last line of this test.
  EXPECT_EQ(trie.GetKeyIterator(EXACT_MATCH), nullptr);
  EXPECT_EQ(trie.GetSerializedSizeInBytes(), 0u);
  EXPECT_FALSE(trie.Persist(&sink));
  // Cuts at 0 and 7 end inside the inner trie's name header, which takes 4 + 6 bytes for "DATrie".
  // The cut at 20 ends just after the padded 16-byte header, and the last two drop bytes from the
  // tail.
  for (size_t cut : {size_t{0}, size_t{7}, size_t{20}, bytes.size() - 8, bytes.size() - 1}) {
    EXPECT_EQ(trie.Load(ChunkOf(bytes.substr(0, cut))), 0u) << cut;
  }
  // An inner trie of this same type is refused rather than loaded recursively.
  std::string nested;
  // One header is 4 length bytes, 23 name bytes (0x17) and 5 bytes of padding, 32 in all and so a
  // multiple of 8.
  nested += std::string("\x17\0\0\0", 4) + "VariableValueLengthTrie" + std::string(5, '\0');
  // The right side is evaluated first, so the result is three headers, 96 bytes, followed by a
  // complete image. With valid data at the end, the refusal cannot be put down to a truncated
  // image.
  nested += nested + nested + bytes;
  EXPECT_EQ(trie.Load(ChunkOf(nested)), 0u);
  EXPECT_EQ(trie.Size(), 0u);
  // The same object still loads a good image after the refusals, so a failed Load does not spoil
  // it.
  EXPECT_EQ(trie.Load(image), bytes.size());
}

}  // namespace
}  // namespace z18a_vuvir::engine::hmm
