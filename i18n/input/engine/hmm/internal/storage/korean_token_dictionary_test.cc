/*
 * Runs the Korean dictionary on small files built in memory from one list of six keys, with the
 * trie keys stored forwards or reversed. KoreanImage has the model writer turn the keys into file
 * bytes, KoreanDictionary loads them, and the tests query the result through the depth-first
 * iterator (Lookup) or the breadth-first one (EntriesAt). Codes follow the order of the key list,
 * so moving a key changes the codes the tests expect. Jamo conversion is tested without a
 * dictionary, and the last test loads cut and altered files.
 */
#include "i18n/input/engine/hmm/internal/storage/korean_token_dictionary.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/testing/log_capture.h"
#include "i18n/input/engine/hmm/internal/storage/data_model_interface.h"
#include "i18n/input/engine/lib/memory_chunk_test_util.h"
#include "i18n/input/engine/lib/string_utils.h"
#include "tools/input_model_writer/input_model_writer.h"

namespace z18a_vuvir::engine::hmm {
namespace {

namespace writer = ::lexora::tools::input_model_writer;
using ::lexora::testing::ScopedLogCapture;
using ::testing::ElementsAre;
using engine::testing::ChunkOf;

constexpr int kCategory = 2;
constexpr int kKorean = 9;
// 2 << 29 is 0x40000000. Codes come back from the dictionary with these bits set, so the first key
// is expected as 1 | 0x40000000.
constexpr uint64_t kCategoryBits = uint64_t{kCategory} << 29;

// Keys in jamo (one Latin key), codes 1, 2, ... in this order.
const std::vector<std::string>& Keys() {
  // Never deleted, so the returned reference holds until the program ends and no destructor runs
  // at exit.
  static const auto* keys = new std::vector<std::string>{
      "ㅎㅏㄴ", "ㄱㅜㄱ", "ㅎㅏㄴㄱㅜㄱ", "ㄱㅗㅏ", "ㄱㅏㅂㅅ", "abc"};
  return *keys;
}

// The file of a Korean dictionary of Keys(), its trie keys stored reversed when asked.
std::string KoreanImage(bool reversed) {
  std::vector<writer::SourceToken> tokens;
  for (size_t i = 0; i < Keys().size(); ++i) {
    // Reversal goes by character, not by byte: ㅎㅏㄴ is stored as ㄴㅏㅎ. Codes start at 1, which
    // leaves 0 for Lookup to report that nothing was found.
    tokens.push_back({reversed ? string_utils::ReverseUTF8String(Keys()[i]) : Keys()[i],
                      static_cast<uint32_t>(i + 1)});
  }
  // The sixth field, case sensitivity in the trie token dictionary, holds the flags.
  const auto dictionary = writer::BuildTrieTokenDictionary(tokens, kCategory, kKorean, reversed);
  return dictionary == nullptr ? std::string() : writer::DictionaryImage(*dictionary);
}

// ASSERT macros need a void function, so a failed load is only recorded by EXPECT and the caller
// still gets the object.
std::unique_ptr<KoreanTokenDictionary> KoreanDictionary(bool reversed) {
  auto dictionary = std::make_unique<KoreanTokenDictionary>();
  const std::string image = KoreanImage(reversed);
  const absl::StatusOr<size_t> used = dictionary->LoadFromMemoryChunk(ChunkOf(image), "");
  EXPECT_TRUE(used.ok()) << used.status();
  return dictionary;
}

// The first token value of the source text, or one with id 0.
TokenValue Lookup(const TokenDictionaryInterface& dictionary, const std::string& text,
                  int category = -1) {
  // The code is cleared first because each failing path below returns this value as it stands,
  // without category bits.
  TokenValue value;
  value.token_code = 0;
  TokenDictionaryIterator* it = dictionary.GetIterator();
  // A dictionary with nothing loaded gives no iterator.
  if (it == nullptr) return value;
  // Done is asked only after an accepted push. The default category -1 matches the dictionary's
  // category 2, while a different one such as 3 finds nothing.
  if (it->PushSource(category, TokenValue::kUnknownLanguage, text) && !it->Done()) {
    it->GetTokenValue(&value);
  }
  // The iterator is a raw pointer ended through Destroy, so no return may be added between the
  // null check and this call.
  it->Destroy();
  return value;
}

TEST(KoreanTokenDictionaryTest, SyllablesBecomeCompatibilityJamo) {
  struct Case {
    std::string text;
    bool ok;
    std::string jamo;
  };
  // Unicode numbers a syllable as 588 * initial + 28 * vowel + final from U+AC00. 한 is U+D55C,
  // offset 10588, which gives initial 18 (ㅎ), vowel 0 (ㅏ) and final 4 (ㄴ).
  const std::vector<Case> cases = {
      {"한", true, "ㅎㅏㄴ"},
      {"과", true, "ㄱㅗㅏ"},      // compound vowel split
      {"값", true, "ㄱㅏㅂㅅ"},    // compound final split
      {"까", true, "ㄲㅏ"},        // double initial kept
      {"가힣", true, "ㄱㅏㅎㅣㅎ"},  // the first and last syllables
      {"", true, ""},
      {"A", false, ""},
      {"한A과", false, "ㅎㅏㄴ"},
      {"\xED\x9E\xA4", false, ""},  // U+D7A4, past the syllables
      {"ㄱ", false, ""},            // a jamo is no syllable
      {"\xEA\xB0", false, ""},      // a cut syllable
  };
  for (const Case& c : cases) {
    // The old text shows that the output is replaced, not appended to, even when the first
    // character already fails.
    std::string out = "stale";
    EXPECT_EQ(KoreanTokenDictionary::GetJamoFromHangul(c.text, &out), c.ok) << c.text;
    EXPECT_EQ(out, c.jamo) << c.text;
  }
  // Unicode counts 19 initials and 21 vowels, so these two tables have one entry more than there
  // are letters. The 28 finals include index 0 for no final, which puts ㄱㅅ at 3.
  EXPECT_EQ(std::size(KoreanTokenDictionary::kInitialConsonants), 20u);
  EXPECT_EQ(std::size(KoreanTokenDictionary::kVowels), 22u);
  EXPECT_EQ(std::size(KoreanTokenDictionary::kFinalConsonants), 28u);
  EXPECT_EQ(std::string(KoreanTokenDictionary::kVowels[20]), "ㅡㅣ");
  EXPECT_EQ(std::string(KoreanTokenDictionary::kFinalConsonants[3]), "ㄱㅅ");
}

TEST(KoreanTokenDictionaryTest, DepthFirstLookupInPlainAndReversedTries) {
  for (const bool reversed : {false, true}) {
    SCOPED_TRACE(reversed ? "reversed" : "plain");
    const std::unique_ptr<KoreanTokenDictionary> dictionary = KoreanDictionary(reversed);
    EXPECT_EQ(dictionary->reversed(), reversed);
    EXPECT_EQ(dictionary->GetCategory(), kCategory);
    EXPECT_EQ(dictionary->GetLanguage(), kKorean);
    EXPECT_FALSE(dictionary->IsTokenStringReversed());

    const TokenValue han = Lookup(*dictionary, "한");
    EXPECT_EQ(han.token_code, 1 | kCategoryBits);
    EXPECT_EQ(han.language, kKorean);
    EXPECT_EQ(han.text, " ㅎㅏㄴ");  // reversed back from the stored key
    // The stored key as it is, and the encoded string rebuilt from it.
    std::string token;
    ASSERT_TRUE(dictionary->GetToken(han, &token));
    EXPECT_EQ(token, reversed ? "ㄴㅏㅎ" : "ㅎㅏㄴ");
    // The iterator reverses the stored key back, but this call puts the space before the key as
    // stored: with reversed keys han.text is \" ㅎㅏㄴ\" and rebuilt.text is \" ㄴㅏㅎ\".
    TokenValue rebuilt = han;
    ASSERT_TRUE(dictionary->UpdateEncodedString(&rebuilt));
    EXPECT_EQ(rebuilt.text, " " + token);

    EXPECT_EQ(Lookup(*dictionary, "한국").token_code, 3 | kCategoryBits);
    EXPECT_EQ(Lookup(*dictionary, "값").text, " ㄱㅏㅂㅅ");
    // Text that is not all syllables is looked up as it is, never lower-cased.
    EXPECT_EQ(Lookup(*dictionary, reversed ? "cba" : "abc").token_code, 6 | kCategoryBits);
    EXPECT_EQ(Lookup(*dictionary, reversed ? "CBA" : "ABC").token_code, 0u);
    // ㅎㅏ begins two of the keys but is not a key itself, and a prefix alone is no match.
    EXPECT_EQ(Lookup(*dictionary, "하").token_code, 0u);
    EXPECT_EQ(Lookup(*dictionary, "한", kCategory + 1).token_code, 0u);
    TokenValue unknown;
    // Only codes 1 to 6 exist, so 77 has no key to build a string from.
    unknown.token_code = 77 | kCategoryBits;
    EXPECT_FALSE(dictionary->UpdateEncodedString(&unknown));
  }
}

TEST(KoreanTokenDictionaryTest, TargetCharactersAndEncodedStrings) {
  const std::unique_ptr<KoreanTokenDictionary> dictionary = KoreanDictionary(false);
  TokenDictionaryIterator* it = dictionary->GetIterator();
  ASSERT_NE(it, nullptr);
  // A target must be a single character. The refused push leaves the iterator usable for the next
  // one.
  EXPECT_FALSE(it->PushTarget(-1, 26, "가나"));
  ASSERT_TRUE(it->PushTarget(-1, 26, "가"));
  TokenValue value;
  ASSERT_TRUE(it->GetTokenValue(&value));
  // A target's code is its code point with the literal bit and the category. It needs no trie
  // entry: ㄱㅏ is not among the keys.
  EXPECT_EQ(value.token_code, 0xAC00 | token_id::kLiteralBit | kCategoryBits);
  EXPECT_EQ(value.text, "가");
  it->Next();
  EXPECT_TRUE(it->Done());
  it->Destroy();

  // A literal's encoded string is its character, a code's a space and its token.
  TokenValue literal;
  literal.token_code = 0x41 | token_id::kLiteralBit;
  // The code stands for the letter A but the text becomes ㄱ, so the string comes from the token
  // argument and not from the code.
  KoreanTokenDictionary::UpdateEncodedStringFromToken("ㄱ", &literal);
  EXPECT_EQ(literal.text, "ㄱ");
  TokenValue code;
  code.token_code = 5;
  code.text = "stale";
  KoreanTokenDictionary::UpdateEncodedStringFromToken("ㄱ", &code);
  EXPECT_EQ(code.text, " ㄱ");

  // Position 3 lies inside the first jamo, yet both tokens come back: parsing starts at the
  // beginning and position is only an output. The double space yields no empty token, and the old
  // contents of both vectors are dropped.
  const std::string encoded = " ㄱㅏ  ㄴ";
  int position = 3;
  std::vector<std::string> tokens = {"stale"};
  std::vector<int> languages = {1, 2, 3};
  ASSERT_TRUE(
      dictionary->GetTokenStringsFromEncodedString(0, encoded, &position, &tokens, &languages));
  EXPECT_THAT(tokens, ElementsAre("ㄱㅏ", "ㄴ"));
  EXPECT_THAT(languages, ElementsAre(kKorean, kKorean));
  EXPECT_EQ(position, static_cast<int>(encoded.size()));
  // The language list may be null, and empty input moves position back to 0.
  ASSERT_TRUE(dictionary->GetTokenStringsFromEncodedString(0, "", &position, &tokens, nullptr));
  EXPECT_TRUE(tokens.empty());
  EXPECT_EQ(position, 0);
}

using Input = TokenDictionaryBFSIterator::TokenDictBFSIteratorInput;

// An edge of the default type is matched against the trie as source text; a kTargetInput edge
// becomes a literal entry instead.
Input EdgeOf(int from, int to, float score, std::string_view text, int edge, int type = 0) {
  Input input;
  input.from = from;
  input.to = to;
  input.score = score;
  input.text = text;
  input.prefix_length = 1;
  input.input_edge_index = edge;
  input.reachable = true;
  input.separator_flags[0] = true;  // may continue a word
  input.separator_flags[1] = true;  // may be continued
  input.input_type = type;
  return input;
}

// What one breadth-first entry reports: its encoded text or a refusal mark, its code, the summed
// score of its path and the vertex where the path starts.
struct Entry {
  std::string text;
  uint64_t code;
  float weight;
  int begin;
};

std::vector<Entry> EntriesAt(TokenDictionaryBFSIterator* it, int vertex) {
  std::vector<Entry> entries;
  // Selects the entries that end at this vertex, so it has to come before the first Done.
  it->PrepareEntries(vertex);
  for (; !it->Done(); it->Next()) {
    TokenValue value;
    uint64_t status = 0;
    float weight = 0;
    lib::lattice::Range range;
    if (!it->GetStatusId(&status) || !it->GetPathWeight(status, &weight) ||
        !it->GetPathRange(status, &range)) {
      ADD_FAILURE() << "entry without a path";
      continue;
    }
    // A braced list is evaluated left to right, so GetTokenValue has filled value before its
    // token_code is copied.
    entries.push_back(
        {it->GetTokenValue(&value) ? value.text : "<refused>", value.token_code, weight,
         range.begin});
  }
  return entries;
}

TEST(KoreanTokenDictionaryTest, BreadthFirstTargetsThenTrieEntries) {
  const std::unique_ptr<KoreanTokenDictionary> dictionary = KoreanDictionary(false);
  EXPECT_EQ(dictionary->GetBFSIterator(DictionaryIteratorOptions::Defaults()), nullptr);
  TokenDictionaryBFSIterator* it = dictionary->GetBFSIterator();
  ASSERT_NE(it, nullptr);
  it->Add(EdgeOf(0, 1, -1, "한", 0));
  it->Add(EdgeOf(1, 2, -2, "국", 1));
  it->Add(EdgeOf(1, 2, -3, "國", 2, TokenDictionaryBFSIterator::kTargetInput));
  it->Add(EdgeOf(1, 2, -4, "國家", 3, TokenDictionaryBFSIterator::kTargetInput));
  Input other = EdgeOf(1, 2, -5, "國", 4, TokenDictionaryBFSIterator::kTargetInput);
  other.category = kCategory + 1;  // dropped
  it->Add(other);

  it->PrepareEntries(2);
  uint64_t status = 0;
  ASSERT_TRUE(it->GetStatusId(&status));
  EXPECT_EQ(status, uint64_t{2} | uint64_t{1} << 32);
  std::vector<lib::lattice::EdgeStub> path;
  ASSERT_TRUE(it->GetReversedLatticeEdgePath(status, &path));
  // A target's path is one edge, identified by the input_edge_index it was added with, here 2 for
  // 國.
  ASSERT_EQ(path.size(), 1u);
  EXPECT_EQ(path[0].vertex, 2);
  EXPECT_EQ(path[0].edge_index, 2u);

  ScopedLogCapture log;
  const std::vector<Entry> entries = EntriesAt(it, 2);
  // Two targets and two trie entries. The two-character target still counts as an entry with a
  // path; it is refused, with a log message, only when its value is asked for.
  ASSERT_EQ(entries.size(), 4u);
  EXPECT_EQ(entries[0].text, "國");
  EXPECT_EQ(entries[0].code, 0x570B | token_id::kLiteralBit | kCategoryBits);
  EXPECT_EQ(entries[0].weight, -3);
  EXPECT_EQ(entries[0].begin, 1);
  EXPECT_EQ(entries[1].text, "<refused>");
  EXPECT_THAT(log.messages(), ElementsAre("Only support target token of 1 character"));
  // The trie's entries: 국 alone, and 한국 over both edges.
  using TextAndWeight = std::pair<std::string, float>;
  std::vector<TextAndWeight> trie_entries;
  for (size_t i = 2; i < entries.size(); ++i) {
    trie_entries.emplace_back(entries[i].text, entries[i].weight);
  }
  // Scores add up along the path: 한국 takes -1 from the first edge and -2 from the second, giving
  // -3. The order of trie entries is left open.
  EXPECT_THAT(trie_entries, ::testing::UnorderedElementsAre(TextAndWeight{" ㄱㅜㄱ", -2},
                                                            TextAndWeight{" ㅎㅏㄴㄱㅜㄱ", -3}));

  // Resetting drops the targets of the vertex with the trie's statuses.
  it->ResetFrom(2);
  EXPECT_TRUE(EntriesAt(it, 2).empty());
  // Vertex 1 lies before the reset point and keeps its entry for 한.
  EXPECT_EQ(EntriesAt(it, 1).size(), 1u);
  it->Destroy();
}

TEST(KoreanTokenDictionaryTest, BreadthFirstKeysOfAReversedTrieReadBack) {
  // Breadth-first input goes to the trie unreversed: the stored key is found by its own
  // jamo, and the entry's encoded string is reversed back.
  const std::unique_ptr<KoreanTokenDictionary> dictionary = KoreanDictionary(true);
  TokenDictionaryBFSIterator* it = dictionary->GetBFSIterator();
  ASSERT_NE(it, nullptr);
  it->Add(EdgeOf(0, 1, -1, "ㄴㅏㅎ", 0));
  // 한 becomes ㅎㅏㄴ, which is no key while the trie holds ㄴㅏㅎ, so only the first edge yields an
  // entry.
  it->Add(EdgeOf(0, 1, -1, "한", 1));
  const std::vector<Entry> entries = EntriesAt(it, 1);
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].text, " ㅎㅏㄴ");
  EXPECT_EQ(entries[0].code, 1 | kCategoryBits);
  it->Destroy();
}

TEST(KoreanTokenDictionaryTest, DamagedFilesFailWithTheirSection) {
  const std::string image = KoreanImage(true);
  ASSERT_FALSE(image.empty());
  // Every cut fails with the message of the section it falls in, the sections in order.
  const std::unique_ptr<KoreanTokenDictionary> dictionary = KoreanDictionary(true);
  std::vector<std::string> messages;
  for (size_t length = 0; length < image.size(); ++length) {
    const absl::StatusOr<size_t> used =
        dictionary->LoadFromMemoryChunk(ChunkOf(image.substr(0, length)), "");
    ASSERT_TRUE(absl::IsInternal(used.status())) << length;
    const std::string message(used.status().message());
    // Only a change of message is recorded, so a section failing out of turn would add an extra
    // element and break the comparison below.
    if (messages.empty() || messages.back() != message) messages.push_back(message);
  }
  const std::string failed = "[KoreanTokenDictionary] Failed to ";
  EXPECT_THAT(messages, ElementsAre(failed + "load the underlying trie.",
                                    failed + "load the token IDs table.",
                                    failed + "load the token node IDs table.",
                                    failed + "read in the category.",
                                    failed + "read in the language id.",
                                    failed + "read in the flags."));
  // The earlier contents stay.
  EXPECT_EQ(Lookup(*dictionary, "과").token_code, 4 | kCategoryBits);

  KoreanTokenDictionary unloaded;
  EXPECT_EQ(unloaded.GetIterator(), nullptr);
  EXPECT_EQ(unloaded.GetBFSIterator(), nullptr);
  EXPECT_EQ(unloaded.GetCategory(), TokenDictionaryInterface::kUnloadedCategory);
  EXPECT_EQ(unloaded.GetLanguage(), TokenValue::kUnknownLanguage);

  // Created by name; the written file loads back whole and persists as read.
  std::unique_ptr<DataModelInterface> model =
      DataModelInterfaceRegisterer::Global().Create("KoreanTokenDictionary");
  ASSERT_NE(model, nullptr);
  EXPECT_NE(dynamic_cast<KoreanTokenDictionary*>(model.get()), nullptr);
  EXPECT_EQ(dictionary->GetClassName(), "KoreanTokenDictionary");
  const absl::StatusOr<size_t> used = model->LoadFromMemoryChunk(ChunkOf(image), "");
  ASSERT_TRUE(used.ok()) << used.status();
  EXPECT_EQ(*used, image.size());
  // This is the dictionary that went through all the failed loads above, so equal bytes also show
  // that none of them altered it.
  EXPECT_EQ(writer::DictionaryImage(*dictionary), image);

  // Flipped bytes load or fail, never fault; what loads still answers lookups.
  for (size_t i = 0; i < image.size(); ++i) {
    std::string flipped = image;
    // The mask is not zero, so the byte always changes.
    flipped[i] = static_cast<char>(flipped[i] ^ 0x5A);
    // A new object for each byte, so that contents from an earlier load cannot answer the lookups.
    KoreanTokenDictionary damaged;
    if (damaged.LoadFromMemoryChunk(ChunkOf(flipped), "").ok()) {
      for (const char* text : {"한", "한국", "abc"}) {
        TokenValue value = Lookup(damaged, text);
        damaged.UpdateEncodedString(&value);
      }
    }
  }
}

}  // namespace
}  // namespace z18a_vuvir::engine::hmm
