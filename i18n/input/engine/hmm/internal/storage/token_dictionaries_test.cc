/*
 * Exercises three token dictionaries, one backed by a trie, one by code point ranges and one by a
 * character-to-code map, through the interface they share. Small builders make each dictionary in
 * memory. Lookup then turns text into a TokenValue through an iterator, and TokenOf turns the
 * value back into text, so most checks are round trips. Other tests write images section by
 * section, damage or cut them, and compare the load status with the section at fault. The last
 * ones go through DataManager enrolment and stored fuzz inputs. The expected numbers depend on the
 * order and contents of the builders' tables.
 */
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/file.h"
#include "base/testing/environment.h"
#include "base/testing/guarded_image.h"
#include "base/testing/hex_bytes.h"
#include "base/testing/log_capture.h"
#include "base/testing/temp_dir.h"
#include "i18n/input/engine/formats/data_scheme.pb.h"
#include "i18n/input/engine/hmm/internal/storage/data_manager.h"
#include "i18n/input/engine/hmm/internal/storage/direct_token_dictionary.h"
#include "i18n/input/engine/hmm/internal/storage/simple_mapping_token_dictionary.h"
#include "i18n/input/engine/hmm/internal/storage/storage_utils.h"
#include "i18n/input/engine/hmm/internal/storage/token_dictionary.h"
#include "i18n/input/engine/lib/string_utils.h"
#include "i18n/input/engine/lib/memory_chunk_test_util.h"
#include "tools/input_model_writer/input_model_writer.h"

namespace z18a_vuvir::engine::hmm {
namespace {

namespace writer = ::lexora::tools::input_model_writer;
using ::lexora::testing::GuardedImage;
using ::lexora::testing::Hex;
using ::lexora::testing::ScopedLogCapture;
using ::testing::Contains;
using ::testing::ElementsAre;
using engine::testing::ChunkOf;

// Each builder below stores this category, so the ids the tests expect from the dictionaries carry
// it.
constexpr int kCategory = 1;
constexpr int kChinese = 16;
// The category sits above the code in a token id, from bit 29 up. Expected ids are written as code
// | kCategoryBits, so "zhong" with code 30 is 30 | 0x20000000.
constexpr uint64_t kCategoryBits = uint64_t{kCategory} << 29;

// A few dozen pinyin syllables with codes 1, 2, ... in this order, and the empty token.
const std::vector<std::string>& Syllables() {
  // Position decides the code, and tests spell codes out as numbers: "guo" is 10, "zhe" 29,
  // "zhong" 30. Insert new syllables only along with those numbers, and keep "%" last, because the
  // source test leaves out the last entry and expects its code to equal the list's size. The list
  // is allocated once and not freed, so references to it stay valid until exit.
  static const auto* syllables = new std::vector<std::string>{
      "a",   "ai",   "an",   "ba",   "bei",  "ben",  "bu",    "da",   "de",   "guo",
      "hao", "he",   "ji",   "jia",  "le",   "ma",   "men",   "min",  "ni",   "ren",
      "shi", "shui", "ta",   "wo",   "xue",  "yi",   "you",   "zai",  "zhe",  "zhong",
      "zi",  "%"};
  return *syllables;
}

// Codes start at 1 because Lookup uses a token code of 0 to report that nothing was found.
std::unique_ptr<TokenDictionary> SyllableDictionary(bool case_sensitive = false) {
  std::vector<writer::SourceToken> tokens;
  for (size_t i = 0; i < Syllables().size(); ++i) {
    tokens.push_back({Syllables()[i], static_cast<uint32_t>(i + 1)});
  }
  return writer::BuildTrieTokenDictionary(tokens, kCategory, kChinese, case_sensitive);
}

// The defaults describe a case-sensitive dictionary that stores its strings reversed. AbDictionary
// overrides the case flag alone, so it keeps the reversed flag.
CodepointDictionaryMetaData Meta(int category = kCategory, int language = kChinese,
                                 int case_sensitive = 1, int reversed = 1) {
  return {category, language, case_sensitive, reversed};
}

// The pair is a start and a length, not a start and an end: 0x4E00 + 0x5200 = 0xA000, so 0x9FFF is
// the last valid character.
std::unique_ptr<DirectTokenDictionary> CjkDictionary() {
  return writer::BuildDirectTokenDictionary(Meta(), {{0x4E00, 0x5200}});
}

// Pushes the source text and returns the first token value, or an id of 0.
TokenValue Lookup(const TokenDictionaryInterface& dictionary, const std::string& text,
                  int category = -1, int language = 26) {
  // The code is zeroed before anything can fail, so a missing iterator, a refused push and an
  // exhausted iterator all come back as 0. The default category -1 and language 26 match a
  // dictionary of any category or language, as the table in VarintsAndMatching shows.
  TokenValue value;
  value.token_code = 0;
  TokenDictionaryIterator* it = dictionary.GetIterator();
  if (it == nullptr) return value;
  // A push can succeed on a mere prefix, as "ZH" does in SourcesIdsAndStrings, so Done is asked
  // before a value is read.
  if (it->PushSource(category, language, text) && !it->Done()) it->GetTokenValue(&value);
  // The iterator is released with Destroy, not delete. Each path that obtained one must reach this
  // call.
  it->Destroy();
  return value;
}

// The marker keeps a failed conversion apart from a token whose string is empty.
std::string TokenOf(const TokenDictionaryInterface& dictionary, const TokenValue& value) {
  std::string token;
  return dictionary.GetToken(value, &token) ? token : "<none>";
}

// Fixes the byte form of ids and the wildcard rules that the other tests build on.
TEST(TokenDictionaryInterfaceTest, VarintsAndMatching) {
  std::string encoded;
  // The encoded number is twice the code plus one for a literal: 2 * 100 + 1 = 201 = 0xC9. It
  // needs a second byte because seven bits are stored per byte: 0x49 with the continuation bit
  // gives C9, and the remaining 1 gives 01.
  token_id::AppendVarint(100 | token_id::kLiteralBit, &encoded);
  EXPECT_EQ(Hex(encoded), "C9 01");
  encoded.clear();
  // Without the literal bit the number is 2 * 5 = 10, or 0A. The category leaves no trace in the
  // bytes, which is why IdOfVarintValue has to be given one to rebuild an id.
  token_id::AppendVarint(5 | kCategoryBits, &encoded);
  EXPECT_EQ(Hex(encoded), "0A");
  EXPECT_EQ(token_id::IdOfVarintValue(201, 3), 100 | token_id::kLiteralBit | (uint64_t{3} << 29));

  struct Case {
    int dictionary_category, dictionary_language, category, language;
    bool matches;
  };
  // Category -1 and language 26 act as wildcards on either side, the dictionary's or the
  // request's. Otherwise both numbers must be equal: the fourth row fails on category alone and
  // the fifth on language alone.
  for (const Case& c : std::vector<Case>{{1, 16, -1, 26, true},
                                         {-1, 26, 3, 9, true},
                                         {1, 16, 1, 16, true},
                                         {1, 16, 2, 16, false},
                                         {1, 16, 1, 9, false},
                                         {1, 26, 1, 9, true}}) {
    EXPECT_EQ(TokenRequestMatches(c.dictionary_category, c.dictionary_language, c.category,
                                  c.language),
              c.matches);
  }
  EXPECT_EQ(DictionaryIteratorOptions::Defaults().accept_empty_input, 1);
  EXPECT_EQ(DictionaryIteratorOptions::Defaults().accept_duplicate_input, 0);
}

// Covers the trie dictionary in both directions: text to id, id to text, and encoded bytes to a
// list of tokens.
TEST(TokenDictionaryTest, SourcesIdsAndStrings) {
  const std::unique_ptr<TokenDictionary> dictionary = SyllableDictionary();
  ASSERT_NE(dictionary, nullptr);
  EXPECT_EQ(dictionary->GetCategory(), kCategory);
  EXPECT_EQ(dictionary->GetLanguage(), kChinese);
  EXPECT_EQ(dictionary->GetBFSIterator(), nullptr);
  // The bound leaves out "%", whose encoded string is empty and which is checked separately below.
  for (size_t i = 0; i + 1 < Syllables().size(); ++i) {
    const TokenValue value = Lookup(*dictionary, Syllables()[i]);
    EXPECT_EQ(value.token_code, (i + 1) | kCategoryBits) << Syllables()[i];
    EXPECT_EQ(value.language, kChinese);
    EXPECT_EQ(TokenOf(*dictionary, value), Syllables()[i]);
  }
  // The empty token has an empty encoded string.
  EXPECT_EQ(dictionary->empty_token_id(), Syllables().size() | kCategoryBits);
  EXPECT_EQ(Lookup(*dictionary, "%").text, "");
  // The text of a value is its varint: code 30 is stored as 2 * 30 = 60 = 0x3C.
  EXPECT_EQ(Hex(Lookup(*dictionary, "zhong").text), "3C");
  // Not case sensitive: upper-case source text is lowered first.
  EXPECT_EQ(Lookup(*dictionary, "ZHONG").token_code, 30 | kCategoryBits);
  EXPECT_EQ(Lookup(*dictionary, "zhONg").token_code, 30 | kCategoryBits);
  // With case sensitivity on, the source text is not lowered, so upper case finds no entry and
  // Lookup's 0 remains.
  EXPECT_EQ(Lookup(*SyllableDictionary(true), "ZHONG").token_code, 0u);
  {
    // Each lowered segment is its own query, whatever the iterator lowered before it.
    TokenDictionaryIterator* it = dictionary->GetIterator();
    ASSERT_NE(it, nullptr);
    TokenValue value;
    // Segments join into one query, "zh" + "ong", and match as "zhong". Pop then removes just the
    // last segment, so pushing "e" onto the remaining "zh" gives "zhe".
    EXPECT_TRUE(it->PushSource(-1, 26, "ZH"));
    EXPECT_TRUE(it->PushSource(-1, 26, "ONG"));
    ASSERT_FALSE(it->Done());
    ASSERT_TRUE(it->GetTokenValue(&value));
    EXPECT_EQ(value.token_code, 30 | kCategoryBits);
    it->Pop();
    EXPECT_TRUE(it->PushSource(-1, 26, "e"));
    ASSERT_TRUE(it->GetTokenValue(&value));
    EXPECT_EQ(value.token_code, 29 | kCategoryBits);  // "zhe"
    it->Destroy();
  }
  // One character beyond a known token is enough to fail; the match on "zhong" is not returned in
  // its place.
  EXPECT_EQ(Lookup(*dictionary, "zhongx").token_code, 0u);
  EXPECT_EQ(Lookup(*dictionary, "zhong", 2).token_code, 0u);  // another category

  TokenValue unknown;
  // An id with the unknown bit carries a code point in place of a table code, so 0x41 turns into
  // "A" although no such token is in the trie.
  unknown.token_code = token_id::kUnknownBit | 0x41;
  EXPECT_EQ(TokenOf(*dictionary, unknown), "A");
  // A second token that is not in the tables stops the decoding after the first.
  std::string encoded;
  // Code 30 takes one byte (60), while code 77 takes two, since 2 * 77 = 154 does not fit in seven
  // bits. The position therefore stops at 1, the start of the token that could not be decoded, and
  // the token before it stays in the vectors despite the false result.
  token_id::AppendVarint(30, &encoded);
  token_id::AppendVarint(77, &encoded);
  int position = 0;
  std::vector<std::string> tokens;
  std::vector<int> languages;
  EXPECT_FALSE(dictionary->GetTokenStringsFromEncodedString(0, encoded, &position, &tokens,
                                                            &languages));
  EXPECT_EQ(position, 1);
  EXPECT_THAT(tokens, ElementsAre("zhong"));
  EXPECT_THAT(languages, ElementsAre(kChinese));
}

// Target text bypasses the trie: one character becomes a literal id made from its code point.
TEST(TokenDictionaryTest, TargetTokens) {
  const std::unique_ptr<TokenDictionary> dictionary = SyllableDictionary();
  TokenDictionaryIterator* it = dictionary->GetIterator();
  // A target must be a single character. The refused push leaves no segment behind, so the
  // iterator can be used again without a Pop.
  EXPECT_FALSE(it->PushTarget(-1, 26, "ab"));
  EXPECT_EQ(it->GetNumQuerySegments(), 0);
  ASSERT_TRUE(it->PushTarget(-1, 26, "가"));
  TokenValue value;
  ASSERT_TRUE(it->GetTokenValue(&value));
  EXPECT_EQ(value.token_code, 0xAC00 | token_id::kLiteralBit | kCategoryBits);
  // The value carries the language of the request, 26, and not the dictionary's 16 that source
  // tokens report.
  EXPECT_EQ(value.language, 26);
  std::string encoded;
  token_id::AppendVarint(value.token_code, &encoded);
  EXPECT_EQ(value.text, encoded);
  EXPECT_EQ(TokenOf(*dictionary, value), "가");
  // A target yields exactly one value, so a single Next exhausts the iterator.
  it->Next();
  EXPECT_TRUE(it->Done());
  EXPECT_TRUE(it->Pop());
  // The Pop above has emptied the query, so this source push starts a new one. Once a source
  // segment is in place, a target is refused even though the same character was accepted on its
  // own.
  ASSERT_TRUE(it->PushSource(-1, 26, "zh"));
  EXPECT_FALSE(it->PushTarget(-1, 26, "가"));
  it->Destroy();
}

// A trie dictionary file written piece by piece: the dictionary's trie, the codes given
// and node ids 0, 1, ...
std::string TableImage(const TokenDictionary& dictionary, const std::vector<uint64_t>& codes) {
  // The caller controls the codes while the node table is sized from the trie, so a codes vector
  // of another length produces a file whose tables disagree.
  MemoryChunk chunk;
  MemoryChunkStoragePersister sink(&chunk);
  std::vector<uint32_t> nodes;
  for (size_t i = 0; i < dictionary.trie()->Size(); ++i) nodes.push_back(static_cast<uint32_t>(i));
  const int32_t fields[3] = {kCategory, kChinese, 0};
  // The && chain writes the sections in the order the loader reads them: trie, codes, node ids,
  // then category, language and case flag. Reordering the operands changes the file format.
  EXPECT_TRUE(storage_utils::PersistModelAligned(*dictionary.trie(), 8, &sink) &&
              FlatVector<64>(codes).Persist(&sink) && FlatVector<32>(nodes).Persist(&sink) &&
              sink.Append(fields, sizeof(fields)));
  return engine::testing::ChunkBytes(chunk);
}

// With one token id too few.
std::string ShortTableImage(const TokenDictionary& dictionary) {
  // Codes stop one entry before the trie's size while TableImage still writes a node id for each
  // entry, which gives the "Unmatched trie and tables" case.
  std::vector<uint64_t> codes;
  for (size_t i = 0; i + 1 < dictionary.trie()->Size(); ++i) codes.push_back(i + 1);
  return TableImage(dictionary, codes);
}

// A code's position is the lower bound's in the stored table, whether it is looked up in
// an index of the codes (a table that ascends, of dense and small codes) or searched.
TEST(TokenDictionaryTest, CodePositionsAreTheTablesLowerBounds) {
  const std::unique_ptr<TokenDictionary> syllables = SyllableDictionary();
  const size_t size = syllables->trie()->Size();
  // Builds one code per trie entry, so each table has the length the loader demands and differs in
  // its values alone.
  const auto table = [size](auto code_of) {
    std::vector<uint64_t> codes;
    for (size_t i = 0; i < size; ++i) codes.push_back(code_of(i));
    return codes;
  };
  const std::vector<std::vector<uint64_t>> tables = {
      table([](size_t i) { return i + 1; }),
      table([](size_t i) { return 2 * i + 2; }),                          // gaps
      table([](size_t i) { return i / 2 + 1; }),                          // repeats
      table([size](size_t i) { return i + 1 == size ? 70000 : i + 1; }),  // one large code
      table([](size_t i) { return 100 * (i + 1); }),                      // sparse
      table([size](size_t i) { return size - i; }),                       // descending
  };
  for (size_t t = 0; t < tables.size(); ++t) {
    const std::vector<uint64_t>& codes = tables[t];
    TokenDictionary loaded;
    ASSERT_TRUE(loaded.LoadFromMemoryChunk(ChunkOf(TableImage(*syllables, codes)), "").ok());
    // Probes both neighbours of the single large code and the highest code an id can hold, where
    // an index sized for small codes must not be overrun.
    std::vector<uint64_t> asked = {69999, 70000, 70001, token_id::kCodeMask};
    // The dense run reaches past the sparse table's 100, 200, ... for a trie of fewer than 33
    // entries, so hits and the gaps between them are both asked for.
    for (uint64_t code = 0; code <= 3300; ++code) asked.push_back(code);
    for (const uint64_t code : asked) {
      // The lower bound as a binary search finds it, also in a table that does not ascend.
      size_t low = 0;
      size_t high = codes.size();
      // With repeats the first position wins: in 1, 1, 2, 2, ... code 2 is expected at 2, not 3.
      while (low < high) {
        const size_t mid = low + (high - low) / 2;
        if (codes[mid] < code) {
          low = mid + 1;
        } else {
          high = mid;
        }
      }
      // A code can be present and still give -1. In the descending table the largest code is at
      // position 0, but the search moves right at each step and ends past the table. The
      // dictionary has to reproduce that answer, not find the code by other means.
      const int expected = low < codes.size() && codes[low] == code ? static_cast<int>(low) : -1;
      EXPECT_EQ(loaded.GetPosByTokenId(code | kCategoryBits), expected)
          << "table " << t << ", code " << code;
    }
  }
}

// Each cut removes one more trailing field, and the message must name the first section that could
// not be read.
TEST(TokenDictionaryTest, DamagedFilesFailWithTheirSection) {
  const std::unique_ptr<TokenDictionary> dictionary = SyllableDictionary();
  const std::string image = writer::DictionaryImage(*dictionary);
  EXPECT_EQ(image.size(), dictionary->GetSerializedSizeInBytes());
  struct Case {
    std::string bytes;
    std::string message;
  };
  // The file ends in 4-byte integers, language then case flag. Losing 1 or 4 bytes spoils the flag
  // alone; losing 8 takes the language too, and that is reported because it is read first.
  const std::vector<Case> cases = {
      {image.substr(0, image.size() - 1),
       "[TokenDictionary] Failed to read in the case_sensitive."},
      {image.substr(0, image.size() - 4),
       "[TokenDictionary] Failed to read in the case_sensitive."},
      {image.substr(0, image.size() - 8), "[TokenDictionary] Failed to read in the language id."},
      {ShortTableImage(*dictionary), "[TokenDictionary] Unmatched trie and tables."},
      {"", "[TokenDictionary] Failed to load the underlying trie."},
  };
  for (const Case& c : cases) {
    TokenDictionary loaded;
    const absl::StatusOr<size_t> used = loaded.LoadFromMemoryChunk(ChunkOf(c.bytes), "");
    EXPECT_TRUE(absl::IsInternal(used.status()));
    EXPECT_EQ(used.status().message(), c.message);
    // After a failed first load the dictionary must look unloaded: no category of its own and no
    // iterator, which is the null that Lookup guards against.
    EXPECT_EQ(loaded.GetCategory(), TokenDictionaryInterface::kUnloadedCategory);
    EXPECT_EQ(loaded.GetIterator(), nullptr);
  }
  TokenDictionary loaded;
  const absl::StatusOr<size_t> used = loaded.LoadFromMemoryChunk(ChunkOf(image), "");
  ASSERT_TRUE(used.ok()) << used.status();
  // The load returns the number of bytes it consumed, here the whole image, and writing the loaded
  // dictionary out again gives identical bytes.
  EXPECT_EQ(*used, image.size());
  EXPECT_EQ(writer::DictionaryImage(loaded), image);
  EXPECT_EQ(Lookup(loaded, "guo").token_code, 10 | kCategoryBits);
}

// The texts are spelt from the trie at each load: a second load into the same dictionary
// answers its own tokens, and a load that fails keeps the texts of the one before.
TEST(TokenDictionaryTest, EveryLoadSpellsItsOwnTokens) {
  const std::string first = writer::DictionaryImage(*SyllableDictionary());
  // None of these is in Syllables(), so a text left over from the other load shows up as a
  // mismatch.
  const std::vector<std::string> others = {"zhuang", "e", "nv", "lve", "chuang"};
  std::vector<writer::SourceToken> tokens;
  for (size_t i = 0; i < others.size(); ++i) {
    tokens.push_back({others[i], static_cast<uint32_t>(i + 1)});
  }
  const std::string second = writer::DictionaryImage(
      *writer::BuildTrieTokenDictionary(tokens, kCategory, kChinese, false));
  struct Step {
    std::string image;
    const std::vector<std::string>* texts;  // of codes 1, 2, ...; the rest have none
  };
  // The third image lacks its last byte and fails to load, so the texts expected after it are
  // still those of the second step.
  const std::vector<Step> steps = {{first, &Syllables()},
                                   {second, &others},
                                   {first.substr(0, first.size() - 1), &others},
                                   {first, &Syllables()}};
  // One object takes all four loads in turn; a fresh one per step would not show what a reload
  // keeps or replaces. Load results are ignored because one step is meant to fail.
  TokenDictionary loaded;
  for (size_t s = 0; s < steps.size(); ++s) {
    (void)loaded.LoadFromMemoryChunk(ChunkOf(steps[s].image), "");
    for (uint64_t code = 1; code <= Syllables().size() + 1; ++code) {
      TokenValue value;
      value.token_code = code | kCategoryBits;
      const std::vector<std::string>& texts = *steps[s].texts;
      EXPECT_EQ(TokenOf(loaded, value), code <= texts.size() ? texts[code - 1] : "<none>")
          << "step " << s << ", code " << code;
      // The trie's own reverse look-up agrees.
      uint32_t node = 0;
      std::string key;
      if (loaded.GetNodeIdByTokenId(value.token_code, &node)) {
        ASSERT_TRUE(loaded.trie()->GetKey(node, &key));
        EXPECT_EQ(TokenOf(loaded, value), key);
      }
    }
  }
}

// In this dictionary a single character is its own code, and longer strings get codes handed out
// on request.
TEST(DirectTokenDictionaryTest, RangesIdsAndStrings) {
  const std::unique_ptr<DirectTokenDictionary> dictionary = CjkDictionary();
  // Tests both ends of the range and the code points just outside them.
  for (const auto& [c, valid] : std::vector<std::pair<char32_t, bool>>{
           {0x4E00, true}, {0x9FFF, true}, {0xA000, false}, {0x4DFF, false}}) {
    EXPECT_EQ(dictionary->IsValidCodepoint(c), valid) << static_cast<uint32_t>(c);
  }
  uint64_t first = 0;
  uint64_t second = 0;
  // The same string asked for twice gets two codes, 0xF0000 and then 0xF0001. Such ids depend on
  // the calls made before, so an earlier request on this dictionary would shift the expected
  // values.
  ASSERT_TRUE(dictionary->GetTokenIdByString("中国", false, &first));
  ASSERT_TRUE(dictionary->GetTokenIdByString("中国", false, &second));
  EXPECT_EQ(first & token_id::kCodeMask, 0xF0000u);
  EXPECT_EQ(second & token_id::kCodeMask, 0xF0001u);

  // One id per character, and back.
  for (const std::string& character : {std::string("中"), std::string("国")}) {
    const TokenValue value = Lookup(*dictionary, character);
    EXPECT_EQ(value.token_code & ~token_id::kCodeMask, token_id::kSourceTextBit | kCategoryBits);
    EXPECT_EQ(string_utils::Char32ToUtf8String(
                  static_cast<char32_t>(value.token_code & token_id::kCodeMask)),
              character);
    EXPECT_EQ(TokenOf(*dictionary, value), character);
  }
  // A source with a character outside the ranges fails; as a one-character target it works.
  TokenDictionaryIterator* it = dictionary->GetIterator();
  // One character outside the ranges rejects the whole segment, even after a valid first one. The
  // later target push works because the refused ones left nothing in the query.
  EXPECT_FALSE(it->PushSource(-1, 26, "中a"));
  EXPECT_FALSE(it->PushSource(-1, 26, "a"));
  ASSERT_TRUE(it->PushTarget(-1, kChinese, "a"));
  TokenValue target;
  ASSERT_TRUE(it->GetTokenValue(&target));
  EXPECT_EQ(target.token_code, 'a' | token_id::kLiteralBit | kCategoryBits);
  EXPECT_EQ(target.language, kChinese);
  it->Destroy();

  int position = 0;
  std::vector<std::string> tokens;
  std::vector<int> languages;
  EXPECT_TRUE(dictionary->GetTokenStringsFromEncodedString(0, "中国人", &position, &tokens,
                                                           &languages));
  // Encoded strings here are plain UTF-8, not varints: three characters of three bytes each move
  // the position to 9.
  EXPECT_EQ(position, 9);
  EXPECT_THAT(tokens, ElementsAre("中", "国", "人"));
  // Reversed token strings come back in reverse.
  TokenValue pair;
  pair.token_code = first;
  pair.text = "中国";
  EXPECT_EQ(TokenOf(*dictionary, pair), "国中");
}

using Input = TokenDictionaryBFSIterator::TokenDictBFSIteratorInput;

// The input type keeps its default, which the iterators treat as source text; a test that wants
// target input sets the field afterwards.
Input InputOf(int from, int to, float score, std::string_view text, int edge = 0) {
  Input input;
  input.from = from;
  input.to = to;
  input.score = score;
  input.text = text;
  input.input_edge_index = edge;
  return input;
}

// An edge with empty text adds its score to the paths that reach its start vertex and passes their
// tokens on.
TEST(DirectTokenDictionaryTest, BreadthFirstEpsilonEdgesTakeTheirPriors) {
  const std::unique_ptr<DirectTokenDictionary> dictionary = CjkDictionary();
  TokenDictionaryBFSIterator* it = dictionary->GetBFSIterator();
  ASSERT_NE(it, nullptr);
  // Two tokens lead from vertex 1 to 2, and the empty edge from 2 to 3 extends both. At vertex 3
  // the weights are -1 - 0.5 = -1.5 and -2 - 0.5 = -2.5.
  it->Add(InputOf(1, 2, -1, "中", 0));
  it->Add(InputOf(1, 2, -2, "国", 1));
  it->Add(InputOf(2, 3, -0.5f, "", 2));
  it->Add(InputOf(0, 3, -9, "", 3));  // from the start: no prior edge
  it->Add(InputOf(0, 3, -9, "x", 4));  // outside the ranges
  // Entries are prepared for one end vertex at a time, after the edges leading to it have been
  // added. The tokens of vertex 2 appear at vertex 3 through the empty edge.
  it->PrepareEntries(3);
  std::vector<std::string> texts;
  std::vector<float> weights;
  for (; !it->Done(); it->Next()) {
    TokenValue value;
    uint64_t status = 0;
    float weight = 0;
    // The status id is the key to everything else about the entry: weight, range and edge path are
    // all asked for with it.
    ASSERT_TRUE(it->GetTokenValue(&value) && it->GetStatusId(&status) &&
                it->GetPathWeight(status, &weight));
    texts.push_back(value.text);
    weights.push_back(weight);
    lib::lattice::Range range;
    ASSERT_TRUE(it->GetPathRange(status, &range));
    EXPECT_EQ(range.begin, 1);
    std::vector<lib::lattice::EdgeStub> path;
    ASSERT_TRUE(it->GetReversedLatticeEdgePath(status, &path));
    // The path holds the token's own edge and the empty one, and the range begins at 1, where the
    // token began, not at the empty edge's start.
    EXPECT_EQ(path.size(), 2u);
  }
  EXPECT_THAT(texts, ElementsAre("中", "国"));
  EXPECT_THAT(weights, ElementsAre(-1.5f, -2.5f));

  // Status ids hold 9-bit indices: a 513th input at one vertex is refused.
  const std::string text = "中";
  // Nine bits give indices 0 to 511, so these 512 inputs fill the vertex exactly.
  for (int i = 0; i < 512; ++i) it->Add(InputOf(4, 5, 0, text, i));
  // Capture starts after the accepted inputs, so the count covers just the two bad ones, which
  // together log one message.
  ScopedLogCapture log;
  it->Add(InputOf(4, 5, 0, text, 512));
  it->Add(InputOf(6, 5, 0, text, 513));  // backward
  EXPECT_EQ(log.messages().size(), 1u);
  it->PrepareEntries(5);
  int count = 0;
  for (; !it->Done(); it->Next()) ++count;
  // Neither the extra input nor the backward one, which also names vertex 5 as its end, has become
  // an entry.
  EXPECT_EQ(count, 512);
  it->Destroy();
}

// Separates tables that cannot be read or paired from tables that are readable but describe
// impossible ranges; each group has its own message.
TEST(DirectTokenDictionaryTest, RangeTablesMustAgree) {
  const std::string good = writer::DictionaryImage(*CjkDictionary());
  // Writes valid metadata followed by the given starts and lengths, so any failure comes from the
  // two range tables.
  const auto image = [](std::vector<uint32_t> starts, std::vector<uint32_t> lengths) {
    MemoryChunk chunk;
    MemoryChunkStoragePersister sink(&chunk);
    EXPECT_TRUE(Meta().Persist(&sink) && FlatVector<32>(starts).Persist(&sink) &&
                FlatVector<32>(lengths).Persist(&sink));
    return engine::testing::ChunkBytes(chunk);
  };
  // Two starts with one length, no ranges at all, and a cut after the metadata but inside the
  // range tables.
  for (const std::string& bytes :
       {image({0x4E00, 0xA000}, {5}), image({}, {}), good.substr(0, 30)}) {
    DirectTokenDictionary dictionary;
    const absl::StatusOr<size_t> used = dictionary.LoadFromMemoryChunk(ChunkOf(bytes), "");
    EXPECT_EQ(used.status().message(),
              "[DirectTokenDictionary] Failed to load the valid codepoint ranges table.");
    EXPECT_EQ(dictionary.GetIterator(), nullptr);
  }
  // Ranges out of order, overlapping, or past the code space, as a changed byte makes them.
  for (const std::string& bytes : {image({0xA000, 0x4E00}, {5, 5}), image({0x4E00, 0x4E02}, {5, 5}),
                                   image({0x10FFFF}, {2})}) {
    DirectTokenDictionary dictionary;
    EXPECT_THAT(dictionary.LoadFromMemoryChunk(ChunkOf(bytes), "").status().message(),
                ::testing::HasSubstr("The code point ranges do not ascend apart within Unicode"));
  }
  DirectTokenDictionary dictionary;
  EXPECT_EQ(dictionary.LoadFromMemoryChunk(ChunkOf(good.substr(0, 15)), "").status().message(),
            "[DirectTokenDictionary] Failed to load the meta data table.");
  // The object that has just failed to load accepts a good image, so a failure does not spoil it
  // for later use.
  ASSERT_TRUE(dictionary.LoadFromMemoryChunk(ChunkOf(good), "").ok());
  EXPECT_TRUE(dictionary.IsValidCodepoint(0x9FFF));
}

// The case flag is 0, so iterator lookups lower their source text. The codes 10 and 11 encode to
// the bytes 14 and 16 that the tests expect.
std::unique_ptr<SimpleMappingTokenDictionary> AbDictionary() {
  return writer::BuildMappingTokenDictionary(
      Meta(kCategory, kChinese, 0), {{'a', 10 | kCategoryBits}, {'b', 11 | kCategoryBits}});
}

TEST(SimpleMappingTokenDictionaryTest, CharactersAndStrings) {
  const std::unique_ptr<SimpleMappingTokenDictionary> dictionary = AbDictionary();
  // A string of several mapped characters gets a code from 0xF0000 up, marked as source text, and
  // its text holds the characters' varints: 2 * 10 = 0x14 and 2 * 11 = 0x16. A single character,
  // as below, returns its mapped id unchanged.
  const TokenValue ab = Lookup(*dictionary, "AB");
  EXPECT_EQ(ab.token_code, 0xF0000 | token_id::kSourceTextBit | kCategoryBits);
  EXPECT_EQ(Hex(ab.text), "14 16");
  EXPECT_EQ(TokenOf(*dictionary, ab), "ab");
  const TokenValue a = Lookup(*dictionary, "a");
  EXPECT_EQ(a.token_code, 10 | kCategoryBits);
  EXPECT_EQ(TokenOf(*dictionary, a), "a");
  // The unmapped "c" fails the whole string; the mapped "a" before it is not returned alone.
  EXPECT_EQ(Lookup(*dictionary, "ac").token_code, 0u);

  TokenDictionaryIterator* it = dictionary->GetIterator();
  ASSERT_TRUE(it->PushTarget(-1, 26, "가"));
  TokenValue target;
  ASSERT_TRUE(it->GetTokenValue(&target));
  it->Destroy();
  EXPECT_EQ(target.token_code, 0xAC00 | token_id::kLiteralBit | kCategoryBits);
  int position = 0;
  std::vector<std::string> tokens;
  std::vector<int> languages;
  // The literal bit is kept in the varint, so the character decodes from its code point although
  // the map has no entry for it.
  EXPECT_TRUE(
      dictionary->GetTokenStringsFromEncodedString(0, target.text, &position, &tokens, &languages));
  EXPECT_THAT(tokens, ElementsAre("가"));

  TokenDictionaryBFSIterator* bfs = dictionary->GetBFSIterator();
  ScopedLogCapture log;
  Input target_input = InputOf(0, 1, 0, "가");
  // Target input is logged and dropped by the breadth-first iterator, while the ordinary iterator
  // above accepts the same character.
  target_input.input_type = TokenDictionaryBFSIterator::kTargetInput;
  bfs->Add(target_input);
  bfs->Add(InputOf(0, 1, -1, "ab"));
  bfs->Add(InputOf(0, 1, -1, "A"));  // not lower-cased when added
  EXPECT_THAT(log.messages(), Contains("TargetToken is not supported in BFS iterator by now."));
  bfs->PrepareEntries(1);
  // Of the three inputs just "ab" becomes an entry. The caller has to lower-case text before Add,
  // since this iterator does not apply the case flag as PushSource does.
  ASSERT_FALSE(bfs->Done());
  TokenValue value;
  ASSERT_TRUE(bfs->GetTokenValue(&value));
  EXPECT_EQ(Hex(value.text), "14 16");
  EXPECT_EQ(bfs->GetScore(), -1);
  bfs->Next();
  EXPECT_TRUE(bfs->Done());
  bfs->Destroy();
}

// Keys and values are stored as separate tables, so the loader must check that they pair up and
// that their claimed sizes are plausible.
TEST(SimpleMappingTokenDictionaryTest, TablesMustAgree) {
  MemoryChunk differing;
  MemoryChunkStoragePersister sink(&differing);
  ASSERT_TRUE(Meta().Persist(&sink) &&
              FlatVector<32>(std::vector<uint32_t>{'a', 'b'}).Persist(&sink) &&
              FlatVector<64>(std::vector<uint64_t>{10}).Persist(&sink));
  // Tables of 2^31 zero-width values: more entries than code points, in no bytes at all.
  MemoryChunk endless;
  MemoryChunkStoragePersister endless_sink(&endless);
  // The explicit length is needed because the bytes contain zeros; without it the string would end
  // at the first one and be empty.
  const std::string zero_width_table("\x00\x00\x00\x80\x00\x00\x00\x00", 8);
  // The same header serves as keys and as values, so the two counts agree and a comparison of
  // lengths alone would let the file through.
  ASSERT_TRUE(Meta().Persist(&endless_sink) &&
              endless_sink.Append(zero_width_table.data(), 8) &&
              endless_sink.Append(zero_width_table.data(), 8));
  // Shared by both failures and the good load that follows, which shows that a refused image
  // leaves nothing behind that blocks a later one.
  SimpleMappingTokenDictionary dictionary;
  for (const MemoryChunk* chunk : {&differing, &endless}) {
    EXPECT_EQ(dictionary.LoadFromMemoryChunk(*chunk, "").status().message(),
              "[SimpleMappingTokenDictionary] Failed to load token data table.");
  }
  const std::string good = writer::DictionaryImage(*AbDictionary());
  ASSERT_TRUE(dictionary.LoadFromMemoryChunk(ChunkOf(good), "").ok());
  EXPECT_EQ(Lookup(dictionary, "b").token_code, 11 | kCategoryBits);
}

// Cuts each kind of image at each possible length. Apart from the status, the guard page turns a
// read past the end into a crash.
TEST(TokenDictionariesTest, EveryTruncationFailsCleanly) {
  const std::vector<std::pair<std::string, std::string>> images = {
      {"TokenDictionary", writer::DictionaryImage(*SyllableDictionary())},
      {"DirectTokenDictionary", writer::DictionaryImage(*CjkDictionary())},
      {"SimpleMappingTokenDictionary", writer::DictionaryImage(*AbDictionary())},
  };
  for (const auto& [name, image] : images) {
    ASSERT_FALSE(image.empty()) << name;
    // The bound includes the full length, so the last round checks that the uncut image still
    // loads.
    for (size_t length = 0; length <= image.size(); ++length) {
      // Mapped files start page-aligned, and the trie needs 8-aligned bytes: one copy keeps
      // the start aligned (zero bytes after the cut, outside the chunk), the other ends the
      // cut at an inaccessible page.
      std::string padded = image.substr(0, length);
      // Rounds up to a multiple of 8: a cut at 13 is padded to 16, and one at 16 stays as it is.
      padded.resize((length + 7) / 8 * 8, '\0');
      for (const bool at_guard : {false, true}) {
        // Declared before the chunk and the model, so it is destroyed after them and the bytes
        // stay mapped for as long as either exists.
        const GuardedImage guarded(at_guard ? std::string_view(image).substr(0, length)
                                            : std::string_view(padded));
        // The chunk is given the cut length, not the padded one, so the loader is not told about
        // the zero bytes after the cut.
        const MemoryChunk chunk(new PointerWrapperMMap(guarded.data(), length));
        std::unique_ptr<DataModelInterface> model =
            DataModelInterfaceRegisterer::Global().Create(name);
        ASSERT_NE(model, nullptr);
        const absl::StatusOr<size_t> used = model->LoadFromMemoryChunk(chunk, "");
        if (length < image.size()) {
          EXPECT_FALSE(used.ok()) << name << " cut at " << length;
        } else if (!at_guard) {
          // The full image is required to load from the aligned copy alone. Placed against the
          // guard page, its start may not be 8-aligned, and the trie depends on that.
          EXPECT_TRUE(used.ok()) << name << used.status();
        }
      }
    }
  }
}

// Follows the path of packaged data: files on disk, a scheme that names them, and models fetched
// from the manager by id.
TEST(TokenDictionariesTest, SchemeEnrolsWrittenDictionaries) {
  const ::lexora::testing::TempDir root;
  // These images begin with a name, unlike the bare ones used elsewhere. Both scheme entries have
  // the same data type, so the files themselves have to tell the two classes apart.
  root.WriteFile("syllables.bin", writer::NameHeadedDictionaryImage(*SyllableDictionary()));
  root.WriteFile("cjk.bin", writer::NameHeadedDictionaryImage(*CjkDictionary()));
  proto::DataScheme scheme;
  scheme.set_data_directory(root.path());
  for (const char* name : {"syllables", "cjk"}) {
    proto::DataInfo* entry = scheme.add_data_info();
    entry->set_data_id(name);
    entry->set_data_type(proto::TOKEN_DICTIONARY_DATA);
    // The path is relative to the scheme's data directory, which is the same root that is
    // registered with the manager before the scheme is enrolled.
    entry->set_location_type(proto::RELATIVE_PATH_LOCATION);
    entry->set_data_path(std::string(name) + ".bin");
  }
  DataManager manager;
  ASSERT_TRUE(manager.RegisterDataRoot(root.path()));
  ASSERT_TRUE(manager.EnrollDataScheme(scheme.SerializeAsString()));
  // The raw dictionary pointers below are taken from these handles, so the handles must stay in
  // scope for the rest of the test.
  DataModelHandle syllables(manager.RefAndGetDataModel("syllables"));
  DataModelHandle cjk(manager.RefAndGetDataModel("cjk"));
  ASSERT_TRUE(syllables && cjk);
  const auto* trie = dynamic_cast<const TokenDictionaryInterface*>(syllables->get());
  const auto* direct = dynamic_cast<const TokenDictionaryInterface*>(cjk->get());
  ASSERT_TRUE(trie != nullptr && direct != nullptr);
  // This differs from "TokenDictionary", the name EveryTruncationFailsCleanly passes to the
  // registry, so the two are not interchangeable.
  EXPECT_EQ(trie->GetClassName(), "TrieTokenDictionary");
  for (const char* syllable : {"zhong", "guo"}) {
    const TokenValue value = Lookup(*trie, syllable);
    EXPECT_NE(value.token_code, 0u);
    EXPECT_EQ(TokenOf(*trie, value), syllable);
  }
  std::vector<std::string> characters;
  string_utils::SplitToUTF8Chars("中国", &characters);
  for (const std::string& character : characters) {
    const TokenValue value = Lookup(*direct, character);
    // A single character's code is its code point, so the expected value comes from the character
    // itself and not from a table.
    EXPECT_EQ(value.token_code & token_id::kCodeMask,
              static_cast<uint64_t>(string_utils::Utf8StringToChar32(character)));
    EXPECT_EQ(TokenOf(*direct, value), character);
  }
}

// Inputs that took the fuzz target seconds: range tables of bit width 0 that claim
// hundreds of millions of ranges in no bytes, refused before any walk visits them.
TEST(DirectTokenDictionaryTest, FuzzRegressionsFailAtOnce) {
  const std::string directory =
      lexora::testing::PathFromEnvironment("LEXORA_FUZZ_INPUTS") + "/token_dictionary";
  // Each stored input is a case of its own, so adding a file adds a check. A directory that does
  // not exist makes the iterator throw, which fails the test.
  for (const auto& entry : std::filesystem::directory_iterator(directory)) {
    SCOPED_TRACE(entry.path().string());
    const absl::StatusOr<std::string> bytes = lexora::file::GetContents(entry.path().string());
    ASSERT_TRUE(bytes.ok() && !bytes->empty());
    // The first byte selects the class under test and is not part of the image, so it is checked
    // here and stripped before the load. An input for another class would not give the message
    // expected below.
    ASSERT_EQ(static_cast<uint8_t>((*bytes)[0]) % 6, 1);  // the fuzz target's direct class
    DirectTokenDictionary dictionary;
    EXPECT_THAT(dictionary.LoadFromMemoryChunk(ChunkOf(bytes->substr(1)), "").status().message(),
                ::testing::HasSubstr("The code point ranges do not ascend apart within Unicode"));
  }
}

}  // namespace
}  // namespace z18a_vuvir::engine::hmm
