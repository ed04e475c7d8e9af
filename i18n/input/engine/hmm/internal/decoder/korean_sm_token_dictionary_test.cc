/*
 * Checks the dictionary by building it from derived combination rules, writing it to memory and
 * reading it back, whole, cut short or with changed bytes. The iterator tests feed it inputs whose
 * score and edge index follow from their start vertex, so expected paths, ranges and weights can
 * be worked out by hand. One helper walks a vertex and collects status ids with their token text,
 * which joins the iterator's ids to GetToken. The last test puts altered blobs through the same
 * load and compose sequence.
 */
#include "i18n/input/engine/hmm/internal/decoder/korean_sm_token_dictionary.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/testing/log_capture.h"
#include "i18n/input/engine/hmm/internal/decoder/korean_token_data.h"
#include "i18n/input/engine/hmm/internal/decoder/testing/korean_combination_rules.h"
#include "i18n/input/engine/hmm/internal/storage/model_creation.h"
#include "i18n/input/engine/lib/memory_chunk_test_util.h"

namespace z18a_vuvir::engine::hmm {
namespace {

using ::z18a_vuvir::engine::testing::ChunkBytes;
using ::z18a_vuvir::engine::testing::ChunkOf;
using ::z18a_vuvir::engine::testing::U32;
using Input = TokenDictionaryBFSIterator::TokenDictBFSIteratorInput;

constexpr int kKoreanLanguage = 9;

// Category 3 and language 9 reappear in the expected metadata bytes and token codes, so changing
// them here breaks those. Mode 1 reads back as ROMAJA and mode 0 as GENERAL.
KoreanSMTokenDictionary DerivedDictionary(unsigned input_mode = 1) {
  return KoreanSMTokenDictionary(3, kKoreanLanguage, input_mode,
                                 testing::DeriveKoreanCombinationRules());
}

std::string SmBlob(const KoreanSMTokenDictionary& dictionary) {
  MemoryChunk image;
  MemoryChunkStoragePersister sink(&image);
  EXPECT_TRUE(dictionary.Persist(&sink));
  return ChunkBytes(image);
}

// Persists one combiner alone, so a whole blob can be compared with its parts laid end to end.
std::string SmCombinerBlock(const KoreanJamoCombiner& combiner) {
  MemoryChunk image;
  MemoryChunkStoragePersister sink(&image);
  EXPECT_TRUE(combiner.Persist(&sink));
  return ChunkBytes(image);
}

TEST(KoreanSMTokenDictionaryTest, PersistedFromTheDerivedRulesAndLoadedByName) {
  const KoreanSMTokenDictionary written = DerivedDictionary();
  const std::string blob = SmBlob(written);
  // Three combiner blocks, then the metadata {type 1, {input mode 1}, category 3,
  // language 9} as an aligned string.
  const std::string metadata("\x08\x01\x12\x02\x08\x01\x18\x03\x20\x09", 10);
  // The metadata string is 4 + 10 = 14 bytes, hence the two zero bytes that bring it to 16.
  EXPECT_EQ(blob, SmCombinerBlock(written.lead_combiner()) +
                      SmCombinerBlock(written.vowel_combiner()) +
                      SmCombinerBlock(written.tail_combiner()) + U32(10) + metadata +
                      std::string(2, '\0'));
  // 176 bytes in total, with the sections starting at 0, 32, 80 and 160. The tests on damaged
  // blobs below rely on these offsets.
  EXPECT_EQ(blob.size(), 32u + 48 + 80 + 16);
  EXPECT_EQ(written.GetSerializedSizeInBytes(), blob.size());

  // The name header is aligned as well: 4 + 23 + 5 = 32 bytes, so the blob behind it starts on a
  // multiple of 8.
  const std::string named = U32(23) + "KoreanSMTokenDictionary" + std::string(5, '\0') + blob;
  size_t used = 0;
  std::unique_ptr<DataModelInterface> model(
      storage_utils::CreateModelWithNameHeader(ChunkOf(named), "", &used));
  ASSERT_NE(model, nullptr);
  // The count covers header and blob, 32 + 176 = 208 bytes, so a reader could continue right
  // behind the model.
  EXPECT_EQ(used, named.size());
  auto* loaded = dynamic_cast<KoreanSMTokenDictionary*>(model.get());
  ASSERT_NE(loaded, nullptr);
  EXPECT_EQ(loaded->GetCategory(), 3);
  EXPECT_EQ(loaded->GetLanguage(), kKoreanLanguage);
  EXPECT_EQ(loaded->GetTokenDictionaryMetaData()->korean_sm_token_dictionary_meta_data()
                .input_mode(),
            proto::KoreanSMTokenDictionaryMetaData::ROMAJA);
  EXPECT_EQ(loaded->lead_combiner().size(), 5u);
  EXPECT_EQ(loaded->vowel_combiner().size(), 7u);
  EXPECT_EQ(loaded->tail_combiner().size(), 13u);
  // Writing the loaded dictionary again gives the same bytes, so neither direction loses or
  // reorders anything.
  EXPECT_EQ(SmBlob(*loaded), blob);
  EXPECT_EQ(loaded->GetIterator(), nullptr);
  EXPECT_EQ(loaded->GetBFSIterator(DictionaryIteratorOptions::Defaults()), nullptr);
  EXPECT_FALSE(loaded->IsTokenStringReversed());
  EXPECT_EQ(loaded->GetClassName(), "KoreanSMTokenDictionary");
}

TEST(KoreanSMTokenDictionaryTest, BlobsCutShortOrOutOfTableFailNamingTheirSection) {
  const std::string blob = SmBlob(DerivedDictionary());
  // Mode 0 differs from the blob's mode 1 on purpose: if a failed load let the metadata through,
  // the GENERAL check near the end would notice.
  KoreanSMTokenDictionary dictionary = DerivedDictionary(0);
  // The same dictionary takes each load in turn, so state leaking from one failure would carry
  // into the next.
  auto message_at = [&](const std::string& bytes) {
    const absl::StatusOr<size_t> loaded = dictionary.LoadFromMemoryChunk(ChunkOf(bytes), "");
    return loaded.ok() ? std::string("ok") : std::string(loaded.status().message());
  };
  const std::string kLead = "[KoreanSMTokenDictionary] Failed to load the lead jamo combiner.";
  const std::string kVowel = "[KoreanSMTokenDictionary] Failed to load the vowel jamo combiner.";
  const std::string kTail = "[KoreanSMTokenDictionary] Failed to load the tail jamo combiner.";
  const std::string kMeta = "[KoreanSMTokenDictionary] Failed to load the meta data.";
  for (size_t cut = 0; cut < blob.size(); ++cut) {
    // The error names the first section that is incomplete: 31 bytes fail on the lead block, 32 on
    // the vowel block. Cuts at 174 and 175 lose just padding and must still fail as metadata.
    const std::string& want = cut < 32 ? kLead : cut < 80 ? kVowel : cut < 160 ? kTail : kMeta;
    ASSERT_EQ(message_at(blob.substr(0, cut)), want) << cut;
  }
  std::string wide_vowel = blob;
  // Composed Hangul syllables use 21 vowels, so 22 is one past the last. The lead block before it
  // is intact, which is why the vowel is blamed.
  wide_vowel.replace(32 + 6, 2, std::string("\x16\x00", 2));  // combined vowel 22
  EXPECT_EQ(message_at(wide_vowel), kVowel);
  std::string bad_metadata = blob;
  // Offset 164 is the first metadata byte, after the 4-byte length at 160. The low three bits of a
  // protobuf tag are the wire type, and 7 is not a valid one.
  bad_metadata[164] = '\x07';  // a field of wire type 7
  EXPECT_EQ(message_at(bad_metadata), kMeta);
  // Failed loads leave the dictionary as it was.
  EXPECT_EQ(dictionary.GetTokenDictionaryMetaData()->korean_sm_token_dictionary_meta_data()
                .input_mode(),
            proto::KoreanSMTokenDictionaryMetaData::GENERAL);
  // The full blob goes last, showing that the earlier failures did not spoil the object for a good
  // load.
  EXPECT_EQ(message_at(blob), "ok");
}

// Input n runs from n to n + 1 with score -1 - n and edge index 20 + n, so input 3 has score -4
// and edge 23. The text is only viewed, so the caller's string must live through the Add call.
// Category and language keep their defaults, which the dictionary accepts.
Input SmInput(int from, std::string_view text, int input_type = 0) {
  Input input;
  input.from = from;
  input.to = from + 1;
  input.score = -1.0f - static_cast<float>(from);
  input.text = text;
  input.input_edge_index = 20 + from;
  input.input_type = input_type;
  return input;
}

struct SmEntry {
  // Two entries can show the same text, so the id is compared too.
  uint64_t status_id;
  std::string shown;
  friend bool operator==(const SmEntry&, const SmEntry&) = default;
};

std::vector<SmEntry> SmEntriesAt(TokenDictionaryBFSIterator* it,
                                 const KoreanSMTokenDictionary& dictionary, int vertex) {
  std::vector<SmEntry> out;
  // This moves the iterator's cursors and leaves it done, so a test that wants a current entry
  // afterwards has to prepare the vertex again.
  for (it->PrepareEntries(vertex); !it->Done(); it->Next()) {
    SmEntry entry;
    TokenValue value;
    EXPECT_TRUE(it->GetStatusId(&entry.status_id));
    // A refused value is not a test failure here: the entry is kept with empty text, which is how
    // the two-character target shows up in the expected lists.
    if (it->GetTokenValue(&value)) {
      EXPECT_TRUE(dictionary.GetToken(value, &entry.shown));
    }
    out.push_back(entry);
  }
  return out;
}

TEST(KoreanSMTokenDictionaryTest, ComposesOneSyllablePerVertex) {
  const KoreanSMTokenDictionary dictionary = DerivedDictionary(0);
  scoped_destroyable_ptr<TokenDictionaryBFSIterator> it(dictionary.GetBFSIterator());
  ASSERT_TRUE(it);
  const std::vector<std::string> jamo = {"\u314E", "\u314F", "\u3134", "\u3131", "\u3161",
                                         "\u3139"};
  // The six jamo spell two syllables, ㅎㅏㄴ and ㄱㅡㄹ, ending at vertices 3 and 6.
  for (int v = 0; v < 6; ++v) it->Add(SmInput(v, jamo[v]));
  // Vertex 3 is read after the later inputs went in, so this also checks that they left its data
  // alone.
  EXPECT_EQ(SmEntriesAt(it.get(), dictionary, 3), (std::vector<SmEntry>{{3, "\uD55C"}}));
  EXPECT_EQ(SmEntriesAt(it.get(), dictionary, 6), (std::vector<SmEntry>{{6, "\uAE00"}}));
  // 글's path is its three inputs, last first.
  std::vector<lib::lattice::EdgeStub> path;
  ASSERT_TRUE(it->GetReversedLatticeEdgePath(6, &path));
  // Each stub pairs an input's end vertex with its edge index: the input from 5 to 6 has edge 20 +
  // 5 = 25.
  EXPECT_EQ(path, (std::vector<lib::lattice::EdgeStub>{{6, 25}, {5, 24}, {4, 23}}));
  lib::lattice::Range range;
  ASSERT_TRUE(it->GetPathRange(6, &range));
  EXPECT_EQ(std::make_pair(range.begin, range.end), std::make_pair(3, 6));
  float weight = 0;
  ASSERT_TRUE(it->GetPathWeight(6, &weight));
  // The inputs from 3, 4 and 5 score -4, -5 and -6, so the path weighs -15.
  EXPECT_EQ(weight, -4.0f - 5 - 6);
  // The second token at vertex 6 starts with ㄹ.
  ASSERT_TRUE(it->GetPathRange(6 | 1 << 16, &range));
  EXPECT_EQ(std::make_pair(range.begin, range.end), std::make_pair(5, 6));
  // Source ids know indexes 0 and 1, so 2 is refused. The next line asks for vertex 7, one past
  // the last of the seven live data.
  EXPECT_FALSE(it->GetPathRange(6 | 2 << 16, &range));
  EXPECT_FALSE(it->GetPathRange(7, &range));
  EXPECT_TRUE(SmEntriesAt(it.get(), dictionary, 7).empty());

  // Cutting back to vertex 4 and going on another way: ㄱ ㅏ gives 가 at vertex 5.
  it->ResetFrom(4);
  // Vertices 0 to 3 survived the reset, so this ㄱ lands at vertex 4 and the ㅏ at 5. The old data
  // for vertices 5 and 6 must not show through.
  it->Add(SmInput(3, "\u3131"));
  it->Add(SmInput(4, "\u314F"));
  EXPECT_EQ(SmEntriesAt(it.get(), dictionary, 5), (std::vector<SmEntry>{{5, "\uAC00"}}));
  // ResetFrom(0) keeps the initial empty syllable.
  it->ResetFrom(0);
  // The lone ㄱ shows that the empty data is still there to build on; leftovers of the earlier
  // syllables would have changed the result.
  it->Add(SmInput(0, "\u3131"));
  EXPECT_EQ(SmEntriesAt(it.get(), dictionary, 1), (std::vector<SmEntry>{{1, "\u3131"}}));
}

TEST(KoreanSMTokenDictionaryTest, TargetsComeFirstAndForeignInputsAreIgnored) {
  const KoreanSMTokenDictionary dictionary = DerivedDictionary(0);
  scoped_destroyable_ptr<TokenDictionaryBFSIterator> it(dictionary.GetBFSIterator());
  // The capture has to exist before the first Add, because the unsupported type is reported during
  // that call.
  lexora::testing::ScopedLogCapture logs;
  it->Add(SmInput(0, "\u3131"));
  it->Add(SmInput(0, "\u4E00", 2));
  it->Add(SmInput(0, "ab", 2));  // listed, but yields no value
  // Type 2 is the target type. The text is a single character, so nothing but the category can
  // keep it out of the list.
  Input foreign = SmInput(0, "x", 2);
  foreign.category = 5;  // the dictionary's category is 3
  it->Add(foreign);
  Input other_language = SmInput(0, "y", 2);
  other_language.language = 1;
  it->Add(other_language);
  Input any = SmInput(0, "z", 2);
  // Category -1 matches any dictionary, unlike the 5 above.
  any.category = -1;
  it->Add(any);
  it->Add(SmInput(0, "?", 1));
  const uint64_t target = uint64_t{1} << 32;
  // The dropped inputs take no index, so "z" follows "ab" directly as index 2. The syllable comes
  // last although its input was added first.
  EXPECT_EQ(SmEntriesAt(it.get(), dictionary, 1),
            (std::vector<SmEntry>{{1 | target, "\u4E00"},
                                  {1 | 1 << 16 | target, ""},
                                  {1 | 2 << 16 | target, "z"},
                                  {1, "\u3131"}}));
  // The two foreign inputs leave no message. The second message comes from the walk just above,
  // when the value of "ab" is asked for, so the order of the two is fixed.
  EXPECT_EQ(logs.messages(), (std::vector<std::string>{"1 is not supported in BFS iterator by now.",
                                                       "Only support target token of 1 character"}));
  it->PrepareEntries(1);
  TokenValue value;
  ASSERT_TRUE(it->GetTokenValue(&value));
  // The code point sits in the low bits, the literal bit is bit 24 and category 3 starts at bit
  // 29, giving 0x61004E00.
  EXPECT_EQ(value.token_code, 0x4E00 | uint64_t{1} << 24 | uint64_t{3} << 29);
  EXPECT_EQ(value.text, "\u4E00");
  EXPECT_EQ(value.language, kKoreanLanguage);
  std::vector<lib::lattice::EdgeStub> path;
  ASSERT_TRUE(it->GetReversedLatticeEdgePath(1 | target, &path));
  EXPECT_EQ(path, (std::vector<lib::lattice::EdgeStub>{{1, 20}}));
  float weight = 7;
  ASSERT_TRUE(it->GetPathWeight(1 | target, &weight));
  EXPECT_EQ(weight, -1.0f);
  // Three targets were kept at vertex 1, at indexes 0 to 2, so index 3 is the first invalid one.
  EXPECT_FALSE(it->GetPathWeight(1 | 3 << 16 | target, &weight));
  // This removes both kinds of entry at vertex 1: the targets and the composed data.
  it->ResetFrom(1);
  EXPECT_TRUE(SmEntriesAt(it.get(), dictionary, 1).empty());
  // An input that reaches the prepared vertex is an entry there at once, and a reset past
  // the vertex takes it away again.
  it->PrepareEntries(1);
  // Preparing a vertex without data is allowed and leaves the iterator done, but the cursor waits
  // there for the Add that follows.
  EXPECT_TRUE(it->Done());
  it->Add(SmInput(0, "\u4E00", 2));
  ASSERT_FALSE(it->Done());
  uint64_t status = 0;
  ASSERT_TRUE(it->GetStatusId(&status));
  EXPECT_EQ(status, 1 | target);
  it->ResetFrom(1);
  EXPECT_TRUE(it->Done());
  EXPECT_FALSE(it->GetStatusId(&status));
}

TEST(KoreanSMTokenDictionaryTest, TokenStringsOfIds) {
  const KoreanSMTokenDictionary dictionary = DerivedDictionary(0);
  std::string token;
  TokenValue unknown;
  // Bit 28 is the unknown flag; the low bits are the code point of the letter.
  unknown.token_code = 0x41 | uint64_t{1} << 28;
  ASSERT_TRUE(dictionary.GetToken(unknown, &token));
  EXPECT_EQ(token, "A");
  TokenValue syllable;
  syllable.token_code = 1 << 11 | 1 << 6 | 1 << 1 | 1 << 23;
  ASSERT_TRUE(dictionary.UpdateEncodedString(&syllable));
  // The encoded form spells the syllable in conjoining jamo, while the token below is the single
  // composed character: 0xAC00 for the first lead and vowel, plus 1 for the first tail.
  EXPECT_EQ(syllable.text, " \u1100\u1161\u11A8");
  ASSERT_TRUE(dictionary.GetToken(syllable, &token));
  EXPECT_EQ(token, "\uAC01");
  TokenValue literal;
  literal.token_code = 0xAC00 | uint64_t{1} << 24;
  ASSERT_TRUE(dictionary.UpdateEncodedString(&literal));
  EXPECT_EQ(literal.text, "\uAC00");
  EXPECT_FALSE(dictionary.GetToken(literal, nullptr));

  std::vector<std::string> tokens;
  std::vector<int> languages;
  int position = 0;
  EXPECT_TRUE(dictionary.GetTokenStringsFromEncodedString(0, " \u1100\u1173", &position, &tokens,
                                                          &languages));
  EXPECT_EQ(tokens, (std::vector<std::string>{" ", "\u1100", "\u1173"}));
  EXPECT_EQ(languages, (std::vector<int>{kKoreanLanguage, kKoreanLanguage, kKoreanLanguage}));
  // One byte for the space and three for each jamo.
  EXPECT_EQ(position, 7);
  position = 99;
  // The start is pulled back from 99 to 2, so nothing is split and the call still succeeds. It
  // also shows that the language list may be left out.
  EXPECT_TRUE(dictionary.GetTokenStringsFromEncodedString(0, "ab", &position, &tokens, nullptr));
  EXPECT_EQ(position, 2);
  EXPECT_FALSE(dictionary.GetTokenStringsFromEncodedString(0, "ab", nullptr, &tokens, nullptr));
}

// Every byte of the blob changed: each load fails with a status or loads something whose
// iterator still composes without fault.
TEST(KoreanSMTokenDictionaryTest, ByteFlipsOfABlobRunClean) {
  const std::string blob = SmBlob(DerivedDictionary());
  for (size_t at = 0; at < blob.size(); ++at) {
    // The masks change the lowest bit, the highest bit and the whole byte, so counts and lengths
    // get small as well as large errors.
    for (const uint8_t mask : {uint8_t{0x01}, uint8_t{0x80}, uint8_t{0xFF}}) {
      std::string bad = blob;
      bad[at] = static_cast<char>(bad[at] ^ mask);
      // A fresh dictionary each time keeps one altered blob from affecting the next.
      KoreanSMTokenDictionary dictionary;
      if (!dictionary.LoadFromMemoryChunk(ChunkOf(bad), "").ok()) continue;
      scoped_destroyable_ptr<TokenDictionaryBFSIterator> it(dictionary.GetBFSIterator());
      // The sequence holds doubled consonants, a vowel pair and a conjoining tail, so lookups with
      // various neighbours reach the altered tables.
      const std::vector<std::string> jamo = {"\u3131", "\u3131", "\u3157", "\u314F", "\u3139",
                                             "\u3139", "\u3131", "\u11AF"};
      for (int v = 0; v < static_cast<int>(jamo.size()); ++v) {
        Input input = SmInput(v, jamo[v]);
        // The changed byte may be the stored category; without the wildcard the inputs could be
        // ignored and the composing code would not run.
        input.category = -1;
        it->Add(input);
        // Walking right after each input covers the state at every step, not just the final one.
        for (it->PrepareEntries(v + 1); !it->Done(); it->Next()) {
          TokenValue value;
          std::string token;
          if (it->GetTokenValue(&value)) dictionary.GetToken(value, &token);
        }
      }
    }
  }
}

}  // namespace
}  // namespace z18a_vuvir::engine::hmm
