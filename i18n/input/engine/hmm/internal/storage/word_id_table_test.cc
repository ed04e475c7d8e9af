/*
 * Checks that a WordIDTable answers the same after being stored and loaded as before, and that
 * refused or damaged input gives false or an error status and leaves no trie. A test usually sets
 * the special ids first, since paired word ids are checked against them, and then fills in the
 * words. TablePersisted turns the table into bytes, which are read back through a mapped file by
 * ThroughFile or directly from a chunk. Several checks use fixed byte offsets, so a change to the
 * stored layout has to be carried over here.
 */
#include "i18n/input/engine/hmm/internal/storage/word_id_table.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/testing/temp_dir.h"
#include "i18n/input/engine/lib/memory_chunk_test_util.h"
#include "i18n/input/engine/lib/mmap.h"

namespace z18a_vuvir::engine::hmm {
namespace {

using ::testing::HasSubstr;

using testing::ChunkBytes;
using testing::U32;

// Persist is checked with EXPECT, so a failure marks the test failed but still returns whatever
// reached the chunk.
std::string TablePersisted(const WordIDTable& table) {
  MemoryChunk out;
  MemoryChunkStoragePersister sink(&out);
  EXPECT_TRUE(table.Persist(&sink));
  return ChunkBytes(out);
}

// 7919 and 1000 share no factor, so the numbers repeat only after 1000 words: i = 0, 1, 2, 3 give
// "w0ation", "w919", "w838", "w757ation". The ending on every third word mixes long and short keys
// in the trie.
std::vector<std::string> GeneratedWords(int n) {
  std::vector<std::string> words;
  for (int i = 0; i < n; ++i) {
    words.push_back("w" + std::to_string(i * 7919 % 1000) + (i % 3 == 0 ? "ation" : ""));
  }
  return words;
}

// Leaves the two word-class ids untouched, so a table built with classes still holds -1 there.
// UnkID 3 is the answer the tests expect for unknown words.
void SetIds(WordIDTable* table) {
  table->SetSpecialWordID(WordIDTable::MaxTermID, 5000);
  table->SetSpecialWordID(WordIDTable::SentenceStartID, 1);
  table->SetSpecialWordID(WordIDTable::SentenceEndID, 2);
  table->SetSpecialWordID(WordIDTable::UnkID, 3);
  table->SetSpecialWordID(WordIDTable::NoneID, 4);
  table->SetSpecialWordID(WordIDTable::UnkNotInTestvocID, 5);
}

// Writes the table to a file, maps it back and creates a table by its registered name.
std::unique_ptr<DataModelInterface> ThroughFile(const WordIDTable& table,
                                                const lexora::testing::TempDir& dir,
                                                size_t* used) {
  const std::string path = dir.WriteFile("table.bin", TablePersisted(table));
  auto map = std::make_unique<FileMMap>(path);
  EXPECT_EQ(map->Initialize(MMap::kReadOnly), FileMMapFactory::kOpened);
  // The chunk is local and ends with this function, while the caller goes on reading through the
  // returned model. The loaded table must therefore keep the mapped bytes it uses alive by itself.
  const MemoryChunk chunk(map.release());
  std::unique_ptr<DataModelInterface> model =
      DataModelInterfaceRegisterer::Global().Create("WordIDTable");
  EXPECT_NE(model, nullptr);
  absl::StatusOr<size_t> loaded = model->LoadFromMemoryChunk(chunk, "");
  EXPECT_TRUE(loaded.ok()) << loaded.status();
  *used = loaded.ok() ? *loaded : 0;
  return model;
}

TEST(WordIDTableTest, PolicyZeroAndOneThroughAMappedFile) {
  lexora::testing::TempDir dir;
  const std::vector<std::string> words = GeneratedWords(400);
  // A repeated word would break the one-id-per-word checks below, so duplicates are dropped. With
  // 400 generated words there are none, but a count above 1000 could bring some.
  std::vector<std::string> unique;
  for (const std::string& w : words) {
    if (std::find(unique.begin(), unique.end(), w) == unique.end()) unique.push_back(w);
  }

  WordIDTable by_start;
  SetIds(&by_start);
  ASSERT_TRUE(by_start.SetWords(100, unique));
  std::vector<std::pair<std::string, uint32_t>> pairs;
  // Ids run down from 7000 to 5803 in steps of 3. The gaps give ids without a word, the falling
  // order cannot match any start-plus-key-id scheme, and the range stays clear of the special ids,
  // 5000 included.
  for (size_t i = 0; i < unique.size(); ++i) pairs.emplace_back(unique[i], 7000 - 3 * i);
  WordIDTable by_pair;
  SetIds(&by_pair);
  ASSERT_TRUE(by_pair.SetWordsWithID(pairs));

  for (const WordIDTable* table : {&by_start, &by_pair}) {
    size_t used = 0;
    std::unique_ptr<DataModelInterface> model = ThroughFile(*table, dir, &used);
    // The cast is valid only because ThroughFile creates the model under the name "WordIDTable".
    auto* read = static_cast<WordIDTable*>(model.get());
    EXPECT_EQ(used, table->GetSerializedSizeInBytes());
    EXPECT_EQ(read->word_id_policy(), table->word_id_policy());
    std::set<uint32_t> ids;
    for (size_t i = 0; i < unique.size(); ++i) {
      const uint32_t id = read->GetWordId(unique[i]);
      EXPECT_EQ(id, table->GetWordId(unique[i]));
      // Only paired ids are known in advance. Under policy 0 the trie decides the key ids, so the
      // check below can ask only for an id of at least the start, 100.
      if (table == &by_pair) {
        EXPECT_EQ(id, pairs[i].second);
      }
      if (table == &by_start) {
        EXPECT_GE(id, 100u);
      }
      // The insert fails on an id already seen, so this proves that no two words share one. The
      // set also tells the loop below which of its probe ids do have a word.
      EXPECT_TRUE(ids.insert(id).second);
      std::string word;
      ASSERT_TRUE(read->GetWordString(id, &word));
      EXPECT_EQ(word, unique[i]);
    }
    // Ids without a word, including those between listed ones and past the end.
    for (uint32_t id : {0u, 99u, 6999u, 7001u, 7002u, 100000u}) {
      std::string word;
      EXPECT_EQ(read->GetWordString(id, &word), ids.count(id) == 1) << id;
    }
    EXPECT_EQ(read->GetWordId("not a word"), 3u);
    // Storing the loaded table again must give identical bytes, which also covers parts the
    // lookups above do not reach, such as the other special ids.
    EXPECT_EQ(TablePersisted(*read), TablePersisted(*table));
  }
}

TEST(WordIDTableTest, SetWordsGivesStartPlusKeyId) {
  WordIDTable table;
  // The two words take ids 100 and 101, in whichever order the trie numbers them. That is why the
  // test asks the trie for the key id of "a", and why 99 has no word while 101 has one.
  ASSERT_TRUE(table.SetWords(100, std::vector<std::string>{"a", "b"}));
  uint32_t key_id = 0;
  ASSERT_TRUE(table.word_trie()->GetNodeId("a", &key_id));
  EXPECT_EQ(table.GetWordId("a"), 100 + key_id);
  std::string word;
  EXPECT_FALSE(table.GetWordString(99, &word));
  EXPECT_TRUE(table.GetWordString(101, &word));
  // No out-of-vocabulary id set: -1.
  EXPECT_EQ(table.GetWordId("c"), WordIDTable::kNoId);
  // A table built without word classes has only six slots, so setting a class id is refused.
  EXPECT_FALSE(table.SetSpecialWordID(WordIDTable::FirstWordClassID, 9));
}

TEST(WordIDTableTest, WordClassesAndSpecialIds) {
  WordIDTable table(true);
  SetIds(&table);
  // First id 500 and last id 510 cover class numbers 0 to 10. A class word gets 500 plus its
  // number, so 3 gives 503 and 10 gives 510, while 11 would give 511 and is looked up in the trie
  // instead.
  ASSERT_TRUE(table.SetSpecialWordID(WordIDTable::FirstWordClassID, 500));
  ASSERT_TRUE(table.SetSpecialWordID(WordIDTable::LastWordClassID, 510));
  const std::string prefix = kWordClassPrefix;
  ASSERT_TRUE(table.SetWords(1000, std::vector<std::string>{prefix + "11", "x"}));
  EXPECT_EQ(table.GetWordId(prefix + "3"), 503u);
  EXPECT_EQ(table.GetWordId(prefix + "10"), 510u);
  EXPECT_EQ(table.GetWordId(prefix + "11"), table.GetWordId(prefix + "11"));
  EXPECT_GE(table.GetWordId(prefix + "11"), 1000u);  // past the last class: a trie word
  // The rest after the prefix must be a plain number in full: a sign, nothing at all or trailing
  // letters make it an ordinary word, which this trie lacks.
  EXPECT_EQ(table.GetWordId(prefix + "-1"), 3u);
  EXPECT_EQ(table.GetWordId(prefix), 3u);
  EXPECT_EQ(table.GetWordId(prefix + "3x"), 3u);
  std::string word;
  // The way back subtracts the first class id: 505 - 500 = 5. No trie entry is needed for it.
  ASSERT_TRUE(table.GetWordString(505, &word));
  EXPECT_EQ(word, prefix + "5");
  EXPECT_TRUE(table.IsSpecialWordID(2));
  EXPECT_TRUE(table.IsSpecialWordID(510));
  EXPECT_FALSE(table.IsSpecialWordID(WordIDTable::kNoId));

  // The special-ids-only form a language model embeds: 32 bytes, the flag and the policy.
  WordIDTable ids_only(true);
  SetIds(&ids_only);
  const std::string bytes = TablePersisted(ids_only);
  ASSERT_EQ(bytes.size(), 40u);
  EXPECT_EQ(bytes.substr(0, 8), U32(5000) + U32(1));
  // Bytes 24 to 31 are the two class ids, still -1, followed by the flag and the policy, both 0.
  EXPECT_EQ(bytes.substr(24), U32(~0u) + U32(~0u) + U32(0) + U32(0));
  // The reader must be built with word classes too. One expecting six ids would take the class ids
  // at bytes 24 to 31 for the flag and the policy.
  WordIDTable read(true);
  absl::StatusOr<size_t> used = read.LoadFromMemoryChunk(testing::ExactChunkOf(bytes), "");
  ASSERT_TRUE(used.ok());
  EXPECT_EQ(*used, 40u);
  EXPECT_FALSE(read.has_word_trie());
  EXPECT_EQ(read.GetWordId("x"), 3u);
  EXPECT_FALSE(read.GetWordString(7, &word));
}

TEST(WordIDTableTest, SetWordsWithIdRefusesSpecialIds) {
  WordIDTable table;
  SetIds(&table);
  using Pairs = std::vector<std::pair<std::string, uint32_t>>;
  // Id 1 is the sentence start. One bad pair refuses the whole list, the good "a" included, and
  // the table stays usable for the valid call further down.
  EXPECT_FALSE(table.SetWordsWithID(Pairs{{"a", 10}, {"b", 1}}));
  EXPECT_FALSE(table.SetWordsWithID(Pairs{{"a", WordIDTable::kNoId}}));
  EXPECT_FALSE(table.has_word_trie());
  ASSERT_TRUE(table.SetWordsWithID(Pairs{{"a", 10}, {"b", 12}}));
  EXPECT_EQ(table.GetWordId("b"), 12u);
}

TEST(WordIDTableTest, DamagedTablesFailWithTheirPart) {
  WordIDTable source;
  SetIds(&source);
  ASSERT_TRUE(source.SetWordsWithID(
      std::vector<std::pair<std::string, uint32_t>>{{"ab", 10}, {"abc", 12}, {"b", 30}}));
  const std::string bytes = TablePersisted(source);

  struct Case {
    std::string bytes;
    std::string message;
  };
  std::string policy = bytes;
  // Six ids take bytes 0 to 23 and the flag 24 to 27, so the policy sits at byte 28.
  policy.replace(28, 4, U32(2));
  std::string no_ids = bytes;
  // The word-id-to-key-id table is stored last. Its padding is shorter than 8 bytes, so cutting 16
  // removes real entries while the parts before it still load.
  no_ids.resize(bytes.size() - 16);
  // The cuts follow the layout: 20 ends inside the special ids, 26 inside the flag, 30 inside the
  // policy, 36 inside the starting word id at bytes 32 to 39, and 80 inside the trie, which begins
  // at 40.
  const std::vector<Case> cases = {
      {bytes.substr(0, 20), "[WordIDTable] chunk doesn't have enough data."},
      {bytes.substr(0, 26), "[WordIDTable] Failed to read in the has_word_trie flag."},
      {bytes.substr(0, 30), "[WordIDTable] Failed to read in the word_id_policy."},
      {bytes.substr(0, 36), "[WordIDTable] Failed to read in the starting_word_id."},
      {bytes.substr(0, 80), "[WordIDTable] Failed to load the word string trie."},
      {policy, "[WordIDTable] Unknown word_id_policy 2."},
      {no_ids, "[WordIDTable] Failed to load trie id table."},
  };
  for (const Case& c : cases) {
    WordIDTable table;
    absl::StatusOr<size_t> used = table.LoadFromMemoryChunk(testing::ExactChunkOf(c.bytes), "");
    ASSERT_FALSE(used.ok());
    EXPECT_EQ(used.status().code(), absl::StatusCode::kInternal);
    EXPECT_EQ(used.status().message(), c.message);
    EXPECT_FALSE(table.has_word_trie());
  }
  // Cut anywhere: a status, never a crash.
  for (size_t cut = 0; cut < bytes.size(); ++cut) {
    // Covers each proper prefix, from the empty chunk to one byte short of the full table.
    WordIDTable table;
    const std::string part = bytes.substr(0, cut);
    EXPECT_FALSE(table.LoadFromMemoryChunk(testing::ExactChunkOf(part), "").ok()) << cut;
  }
}

}  // namespace
}  // namespace z18a_vuvir::engine::hmm
