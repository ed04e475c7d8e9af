// The bigram, class-bigram, array-bigram, class n-gram, double-level and composed readers:
// over blobs worked out by hand byte by byte, and over blobs the model writer makes from
// an ARPA list, scored against the back-off rules applied to the list.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "absl/strings/str_cat.h"
#include "absl/strings/str_join.h"
#include "base/testing/log_capture.h"
#include "base/testing/temp_dir.h"
#include "i18n/input/engine/hmm/internal/storage/array_bigram_model_reader.h"
#include "i18n/input/engine/hmm/internal/storage/bigram_model_reader.h"
#include "i18n/input/engine/hmm/internal/storage/class_ngram_model_reader.h"
#include "i18n/input/engine/hmm/internal/storage/composed_ngram_model_reader.h"
#include "i18n/input/engine/hmm/internal/storage/double_level_language_model_reader.h"
#include "i18n/input/engine/lib/memory_chunk_test_util.h"
#include "i18n/input/engine/lib/storage_utils.h"
#include "tools/input_lm_writer/bigram_lm_writer.h"
#include "tools/input_lm_writer/testing/arpa_reference.h"

namespace z18a_vuvir::engine::hmm {
namespace {

namespace writer = lexora::input_lm_writer;
using LMBase = nlp::lm::LMBase;
using WordId = LMBase::WordId;
using writer::testing::kStep;
using writer::testing::Reference;
using writer::testing::TestArpa;
using writer::testing::Write;
using writer::testing::Written;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// The all-ones id fills a special-id slot of the word id table that no word takes. It is also what
// the bigram reader returns as its null history.
constexpr uint32_t kNo = 0xFFFFFFFFu;

// value(c) of the readers' quantizer: (20 / 255) * c in single precision.
float V(int code) { return (20.0f / 255) * static_cast<float>(code); }

// Little-endian byte builders for blobs worked out by hand.
struct Bytes {
  // Everything appended so far. Its size doubles as the current offset in the blob, which Pad8
  // relies on.
  std::string s;
  // Keeps the low byte of v, and returns the builder so that a section reads as one chain of
  // calls.
  Bytes& U8(int v) {
    s.push_back(static_cast<char>(v));
    return *this;
  }
  // The shift binds tighter than the mask, so this is (v >> 8) & 0xFF: U16(0x1234) appends 34 and
  // then 12.
  Bytes& U16(uint32_t v) { return U8(v & 0xFF).U8(v >> 8 & 0xFF); }
  // Low half first, so U32(3) appends 03 00 00 00 whatever the byte order of the machine that runs
  // the test.
  Bytes& U32(uint32_t v) { return U16(v & 0xFFFF).U16(v >> 16); }
  Bytes& Raw(const std::string& raw) {
    s += raw;
    return *this;
  }
  // Aligns to the start of the whole string, not of the current section, so a section must itself
  // begin at a multiple of eight for its padding to come out right. Nothing is added when the size
  // is already a multiple of eight.
  Bytes& Pad8() {
    while (s.size() % 8 != 0) U8(0);
    return *this;
  }
  // The word id table without a word trie: the special ids, has_word_trie 0, policy 0.
  Bytes& Table(std::vector<uint32_t> ids) {
    // Four bytes for each id and eight for the two closing zeros: six ids make a 32-byte table.
    // The class models pass eight ids, the last two being the first and last class id, and get 40
    // bytes.
    for (uint32_t id : ids) U32(id);
    return U32(0).U32(0);
  }
  // The length is given because the magic ends in two NUL bytes. Built from the bare literal, the
  // string would stop at the first of them and hold six bytes.
  Bytes& Magic() { return Raw(std::string("margib\0\0", 8)); }
};

using testing::ChunkBytes;
using testing::ExactChunkOf;

// Goes through the global registry, as a caller that knows a model only by its type name does. An
// unregistered name gives null; the caller owns the reader otherwise.
std::unique_ptr<LanguageModelReaderBase> Create(const std::string& name) {
  std::unique_ptr<DataModelInterface> model = DataModelInterfaceRegisterer::Global().Create(name);
  return std::unique_ptr<LanguageModelReaderBase>(
      dynamic_cast<LanguageModelReaderBase*>(model.release()));
}

// Returns a value, so it cannot use ASSERT macros: a writer error is recorded as a test failure,
// and the empty string sent back makes the load that follows fail too.
std::string BlobOfKind(const std::string& kind, const Written& w,
                       const writer::WriterOptions& options = {}) {
  absl::StatusOr<std::string> blob = writer::WriteBlobOfKind(kind, w.numbered, options);
  EXPECT_TRUE(blob.ok()) << blob.status();
  return blob.ok() ? *blob : "";
}

// Loading from every prefix of the blob that ends at one of `cuts` fails with an internal
// error that begins with `prefix` and holds the cut's message.
void ExpectCutsFail(const std::string& name, const std::string& blob,
                    const std::vector<std::pair<size_t, std::string>>& cuts) {
  // A cut equal to the blob's size passes the blob whole. That is how the callers hand in blobs
  // that are complete but have a corrupted byte.
  for (const auto& [cut, message] : cuts) {
    SCOPED_TRACE(cut);
    // A new reader for each cut, so that nothing kept from an earlier load can change the outcome.
    std::unique_ptr<LanguageModelReaderBase> lm = Create(name);
    absl::StatusOr<size_t> used = lm->LoadFromMemoryChunk(ExactChunkOf(blob.substr(0, cut)), "");
    // A load that succeeds ends this helper and skips the remaining cuts, but the calling test
    // goes on with its next statement.
    ASSERT_FALSE(used.ok());
    EXPECT_EQ(used.status().code(), absl::StatusCode::kInternal);
    EXPECT_THAT(std::string(used.status().message()), HasSubstr(message));
  }
}

// ---------------------------------------------------------------------------------------
// Registration

TEST(LmReaderRegistrationTest, EveryNameAndAliasCreatesItsReader) {
  // Both names of a reader must report one LMType. The class n-gram reader registers with "NGram"
  // in its name but reports "Ngram" in its type, so the two spellings have to be kept apart here.
  const struct {
    const char* name;
    const char* type;
  } kCases[] = {
      {"ArrayBigramModelReader", "z18a_vuvir.engine.hmm.ArrayBigramModelReader"},
      {"ArrayBigramModel", "z18a_vuvir.engine.hmm.ArrayBigramModelReader"},
      {"DoubleLevelLanguageModelReader", "z18a_vuvir.engine.hmm.DoubleLevelLanguageModelReader"},
      {"DoubleLevelLanguageModel", "z18a_vuvir.engine.hmm.DoubleLevelLanguageModelReader"},
      {"ComposedNGramModelReader", "z18a_vuvir.engine.hmm.ComposedNGramModelReader"},
      {"ClassNGramModelReader", "z18a_vuvir.engine.hmm.ClassNgramModelReader"},
      {"ClassNGramModel", "z18a_vuvir.engine.hmm.ClassNgramModelReader"},
      {"BigramModelReader", "z18a_vuvir.engine.hmm.BigramModelReader"},
      {"BigramModel", "z18a_vuvir.engine.hmm.BigramModelReader"},
      {"SimpleBigramModel", "z18a_vuvir.engine.hmm.BigramModelReader"},
      {"ClassBigramModelReader", "z18a_vuvir.engine.hmm.BigramModelReader"},
      {"ClassBigramModel", "z18a_vuvir.engine.hmm.BigramModelReader"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<LanguageModelReaderBase> lm = Create(c.name);
    ASSERT_NE(lm, nullptr);
    EXPECT_EQ(lm->LMType(), c.type);
  }
  // The plain and the class bigram reader report the same LMType, so the C++ type is what tells
  // them apart. They do differ in use: the class reader expects two more ids in the word id table.
  EXPECT_NE(dynamic_cast<ClassBigramModelReader*>(Create("ClassBigramModel").get()), nullptr);
  EXPECT_EQ(dynamic_cast<ClassBigramModelReader*>(Create("SimpleBigramModel").get()), nullptr);
  EXPECT_EQ(Create("NoSuchModel"), nullptr);
}

// ---------------------------------------------------------------------------------------
// Bigram reader

// Words 0 to 2 (sentence start 0, unknown 2, sentence end 7: past the tables); bigrams
// (0 1) of code 0 and (2 0) of code 40.
std::string HandBigram() {
  // The blob has three stretches: the table at bytes 0 to 31, the model data at 32 to 61 padded to
  // 64, and the magic at 64 to 71. The cut and corruption tests below count on these offsets.
  Bytes b;
  b.Table({2, 0, 7, 2, kNo, kNo});  // 32 bytes
  // Each end closes the list of its word, and the previous end opens it. With ends 1, 1, 2, word 0
  // owns entry 0, word 1 owns nothing, and word 2 owns entry 1.
  b.U32(3).U32(1).U32(1).U32(2);    // N, ends
  // These two stand in for the tables when a word id is 3 or more.
  b.U8(200).U8(10);                 // default unigram and backoff codes
  b.U8(10).U8(20).U8(30);           // unigrams
  b.U8(5).U8(6).U8(7);              // backoffs
  // Second words are stored in 16 bits, so an id above 65535 cannot be the second word of a stored
  // bigram.
  b.U16(1).U16(0);                  // second words
  b.U8(0).U8(40);                   // bigram codes: 30 bytes of data
  return b.Pad8().Magic().s;        // 32 + 32 + 8
}

// Checks each path through the hand-written model with exact results, then the history calls,
// which must agree with the n-gram lookup.
TEST(BigramModelReaderTest, ScoresTheHandWrittenModel) {
  BigramModelReader lm;
  const std::string blob = HandBigram();
  ASSERT_EQ(blob.size(), 72u);
  absl::StatusOr<size_t> used = lm.LoadFromMemoryChunk(ExactChunkOf(blob), "");
  ASSERT_TRUE(used.ok()) << used.status();
  // The count of bytes used takes in the padding and the magic, so a container can find what
  // follows the model.
  EXPECT_EQ(*used, 72u);
  EXPECT_EQ(lm.VocSize(), 3);
  EXPECT_EQ(lm.NullHistory(), 0xFFFFFFFFu);
  EXPECT_EQ(lm.SentenceStartHistory(), 0u);
  // The order is the length of the n-gram that gave the score: 2 for a stored bigram, 1 for a
  // unigram with or without backoff, 0 when the last word is past the tables. For (2 0) the stored
  // code 40 is passed over, and the score is the backoff 7 of word 2 plus the unigram 10 of word
  // 0, so V(17).
  const struct {
    std::vector<WordId> words;
    float score;
    int order;
  } kCases[] = {
      {{0, 1}, -0.0f, 2},            // code 0 is a bigram, found as one
      {{2, 0}, -V(7 + 10), 1},       // the unknown word has no bigrams: backoff
      {{1, 2}, -V(6 + 30), 1},       // no list after word 1
      {{0, 7}, -V(5 + 10), 1},       // the uncovered sentence end scores as the start
      {{5, 9}, -V(10 + 200), 0},     // past the tables: the default codes
      {{0, 70000}, -V(5 + 200), 1},  // no 16-bit id: never a bigram
      {{1}, -V(20), 1},
      {{9}, -V(200), 0},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(absl::StrJoin(c.words, " "));
    int order = -1;
    LMBase::History next = 0;
    // Exact comparison holds because the codes are added as integers and scaled once. Scaling 7
    // and 10 apart and adding the floats could differ in the last bit.
    EXPECT_EQ(lm.LookupNGram(c.words.data(), static_cast<int>(c.words.size()), &next, &order),
              c.score);
    EXPECT_EQ(order, c.order);
    // The next history is the last word's id as given, even for ids such as 9 or 70000 that the
    // tables do not cover.
    EXPECT_EQ(next, c.words.back());
  }
  LMBase::History next = 0;
  // With the null history there is no word to back off from, so the bare unigram code 20 is
  // scored.
  EXPECT_EQ(lm.Lookup(lm.NullHistory(), 1, &next, nullptr), -V(20));
  EXPECT_EQ(next, 1u);
  // A history is just the id of the previous word, so history 2 and word 0 repeat the (2 0) case
  // above.
  EXPECT_EQ(lm.Lookup(2, 0, &next, nullptr), -V(17));
  EXPECT_EQ(next, 0u);
  WordId history[2] = {9, 9};
  int count = -1;
  // The null history is valid and stands for zero words, which differs from the false returned for
  // history 3, the first id past the tables.
  EXPECT_TRUE(lm.FindHistory(lm.NullHistory(), history, &count));
  EXPECT_EQ(count, 0);
  EXPECT_TRUE(lm.FindHistory(2, history, &count));
  EXPECT_EQ(count, 1);
  EXPECT_EQ(history[0], 2u);
  EXPECT_FALSE(lm.FindHistory(3, history, &count));
  // A bigram of code 0 is told from "no bigram" by the order, not the score.
  const WordId pair[] = {1, 0};
  // Starts at -1 so that the 0 checked below must have been written by the call.
  int order = -1;
  EXPECT_EQ(lm.GetScaledConnectScoreNoBackoff(pair, 2, nullptr, &order), 0.0f);
  EXPECT_EQ(order, 0);
}

// Each cut stops one section short: 20 of the 32 table bytes, 3 of the 4 bytes of N, 21 of the 24
// bytes that end with the backoffs, 29 of the 30 bytes that end with the bigram codes, and 7 of
// the 8 bytes of the magic. The message shows which check caught it.
TEST(BigramModelReaderTest, HandWrittenBlobCutAtEverySectionFails) {
  const std::string blob = HandBigram();
  ExpectCutsFail("BigramModel", blob,
                 {{0, "[BigramModelReader] Empty chunk."},
                  {20, "[BigramModelReader] Failed to load the word id table: [WordIDTable]"},
                  {35, "[BigramModelReader] Insufficient data to load bigram num limit."},
                  {32 + 21, "Insufficient data to load offset, unigram and backoff tables."},
                  {32 + 29, "Insufficient data to load w2 index and conditional prob table."},
                  {32 + 32 + 7, "[BigramModelReader] Insufficient data to load magic number."}});
  std::string bad_magic = blob;
  // The magic starts at byte 64, so byte 70 is the first of its two trailing NULs: the comparison
  // must cover all eight bytes, not just the letters.
  bad_magic[70] = 'x';
  ExpectCutsFail("BigramModel", bad_magic,
                 {{72, "[BigramModelReader] Unexpected bigram model magic string."}});
  std::string descending = blob;
  // The ends start right after the four bytes of N. Without this check word 0 would claim entries
  // 0 to 4 of a list that holds two.
  descending[32 + 4] = 5;  // end[0] = 5 > end[1] = 1
  ExpectCutsFail("BigramModel", descending, {{72, "The bigram end offsets do not ascend."}});
  // 36 bytes are enough for the 32-byte table of the plain reader but not for the 40-byte one with
  // the two class ids, so the class reader stops in the table and puts its own name in the
  // message.
  ExpectCutsFail("ClassBigramModel", blob.substr(0, 36),
                 {{36, "[ClassBigramModelReader] Failed to load the word id table"}});
}

TEST(BigramModelReaderTest, NoWordsMeansDefaultCodesAndNoNextWords) {
  Bytes b;
  // With N = 0 the ends, unigrams, backoffs and bigrams take no space: the data is the four bytes
  // of N and the two default codes, padded from 38 to 40.
  b.Table({kNo, kNo, kNo, kNo, kNo, kNo}).U32(0).U8(100).U8(3).Pad8().Magic();
  BigramModelReader lm;
  ASSERT_TRUE(lm.LoadFromMemoryChunk(ExactChunkOf(b.s), "").ok());
  const WordId pair[] = {0, 1};
  // Both words fall past the empty tables, so the default backoff 3 and the default unigram 100
  // add up to 103.
  EXPECT_EQ(lm.LookupNGram(pair, 2, nullptr, nullptr), -V(103));
  // Filled beforehand to show that a lookup that finds nothing neither clears the list nor adds to
  // it.
  std::vector<WordId> ids = {4};
  std::vector<float> scores;
  int found = -1;
  lm.LookupNGramNextWordsContinuedBackoff(pair, 1, 0, &found, &ids, &scores, nullptr);
  EXPECT_EQ(found, 0);
  EXPECT_EQ(ids, std::vector<WordId>{4});  // left as they were
}

// ---------------------------------------------------------------------------------------
// Array bigram

// V = 3 (unknown word 2) after a 32-byte table: bigram (2, 1) at byte 32 + 2 * 3 + 1 = 39,
// the unigram of word 1 at 32 + 9 + 1 = 42, the backoff of word 2 at 32 + 12 + 2 = 46.
std::string HandArray() {
  // The table is followed by V * V = 9 bigram codes in rows by first word, then 3 unigram codes
  // and 3 backoff codes, 15 bytes in all. There is no padding and no magic.
  std::string s = Bytes().Table({2, 0, 1, 2, kNo, kNo}).s;
  // Code 255 marks an entry that does not exist. Filling with it first leaves the unigram of word
  // 2, the backoff of word 1 and seven of the nine bigrams absent.
  s.append(15, '\xFF');
  s[32 + 0 * 3 + 1] = 4;   // (0 1)
  s[39] = 9;               // (2 1)
  s[32 + 9 + 0] = 11;      // unigram 0
  s[42] = 12;              // unigram 1
  s[32 + 12 + 0] = 6;      // backoff 0
  s[46] = 8;               // backoff 2
  return s;
}

// Covers a bigram hit, backoff and missing entries, with -100 as the score where no unigram
// exists.
TEST(ArrayBigramModelReaderTest, ScoresTheHandWrittenModel) {
  ArrayBigramModelReader lm;
  absl::StatusOr<size_t> used = lm.LoadFromMemoryChunk(ExactChunkOf(HandArray()), "");
  ASSERT_TRUE(used.ok()) << used.status();
  EXPECT_EQ(*used, 47u);
  EXPECT_EQ(lm.StoredMaxOrder(), 2);
  EXPECT_EQ(lm.UsedMaxOrder(), -1);
  // Here `found` is the count of words matched. (2 1) takes its score from the bigram cell, code
  // 9, yet counts as 1 because its history is the unknown word. For (2 2) the backoff 8 is still
  // charged before the -100 of the missing unigram.
  const struct {
    std::vector<WordId> words;
    float score;
    int found;
  } kCases[] = {
      {{0, 1}, -V(4), 2},
      {{2, 1}, -V(9), 1},         // after the unknown word
      {{7, 1}, -V(9), 1},         // an id past V is the unknown word
      {{0, 0}, -V(6) - V(11), 1}, // backoff + unigram
      {{1, 0}, -V(11), 1},        // backoff 255 adds nothing
      {{1, 2}, -100.0f, 0},       // nothing at all
      {{2, 2}, -V(8) - 100.0f, 0},
      {{1}, -V(12), 1},
      {{2}, -100.0f, 0},
      {{}, -100.0f, 0},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(absl::StrJoin(c.words, " "));
    int found = -1;
    // Backoff and unigram are scaled separately and then added, so the last bits may differ from
    // the expected sum.
    EXPECT_FLOAT_EQ(lm.LookupNGram(c.words.data(), static_cast<int>(c.words.size()), nullptr,
                                   &found),
                    c.score);
    EXPECT_EQ(found, c.found);
  }
  // 46 bytes are one short of the 47 the model needs.
  ExpectCutsFail("ArrayBigramModel", HandArray(),
                 {{20, "[ArrayBigramModelReader] Failed to load word id table."},
                  {46, "[ArrayBigramModelReader] Insufficient chunk to load language model. "}});
  // A vocabulary near 2^32 does not wrap the size check.
  ExpectCutsFail("ArrayBigramModel", Bytes().Table({0xFFFFFFFEu, 0, 1, 2, kNo, kNo}).s + "x",
                 {{33, "Insufficient chunk"}});
}

// With no unknown word to map to, an id outside the vocabulary cannot borrow a row or a unigram:
// (0 5) is charged the backoff of word 0 and then the missing-unigram score.
TEST(ArrayBigramModelReaderTest, WithoutAnUnknownWordOutsideIdsAreAbsent) {
  std::string s = Bytes().Table({1, 0, 1, kNo, kNo, kNo}).s;
  // V = 2 needs 4 bigram, 2 unigram and 2 backoff codes. All are 3, so a lookup that read any cell
  // for word 5 would show up as V(3) in place of the 100.
  s.append(8, '\x03');
  ArrayBigramModelReader lm;
  ASSERT_TRUE(lm.LoadFromMemoryChunk(ExactChunkOf(s), "").ok());
  const WordId words[] = {0, 5};
  int found = -1;
  EXPECT_FLOAT_EQ(lm.LookupNGram(words, 2, nullptr, &found), -V(3) - 100.0f);
  EXPECT_EQ(found, 0);
}

// ---------------------------------------------------------------------------------------
// Class n-gram

// Words 0 to 2 (unknown 2), classes 3 and 4. Word 0 is in class 3 (in-class code 40),
// words 1 and 2 in class 4 (60, 70). Bigrams after word 0: word 1 at code 0, class 3 at
// 30, class 4 at 50.
std::string HandClassModel(uint32_t covered = 2, const std::string& type = "ClassBigramModel") {
  // Four sections, each padded to eight bytes: metadata (24), word to class map (24), word id
  // table (40) and bigram data with its magic (56). The map and the table both speak of the
  // vocabulary, and `covered` lets a test make them disagree.
  Bytes b;
  // A hand-made protobuf message: tag 0x0A is field 1 with a length, then one length byte, then
  // the name. One byte holds the length only up to 127, which is plenty for type names.
  const std::string metadata = absl::StrCat("\x0A", std::string(1, static_cast<char>(type.size())), type);
  b.U32(static_cast<uint32_t>(metadata.size())).Raw(metadata).Pad8();
  b.U32(covered).U32(3).U32(2);
  for (uint32_t w = 0; w <= covered; ++w) b.U16(w == 0 ? 0 : 0xFFFF);  // d = 0, -1, -1
  // Gives the in-class codes 40, 60 and 70; the last is 40 + 40 - 10.
  for (uint32_t w = 0; w <= covered; ++w) b.U8(40 + 20 * w + (w == 2 ? -10 : 0));
  b.Pad8();
  // Words and classes share one run of ids: the words end at 2 and the classes go from 3 to 4.
  b.Table({2, 0, kNo, 2, kNo, kNo, 3, 4});  // 40 bytes
  // N counts words and classes together, hence 5. All five ends are 3, so the three bigrams belong
  // to word 0 and the other lists are empty.
  b.U32(5).U32(3).U32(3).U32(3).U32(3).U32(3).U8(100).U8(0);
  b.U8(10).U8(20).U8(30).U8(40).U8(50).U8(1).U8(2).U8(3).U8(4).U8(5);
  // The second words 3 and 4 are classes. The reader can use them for scoring but must not offer
  // them as words.
  b.U16(1).U16(3).U16(4).U8(0).U8(30).U8(50);
  return b.Pad8().Magic().s;
}

// The lookup tries the word's own bigram, then the bigram of its class plus the word's cost within
// it, then backoff. Word 0 as history has a case for each of the first two, and word 1, which has
// no bigrams, gives the third.
TEST(ClassNGramModelReaderTest, ScoresWordsThroughTheirClasses) {
  ClassNGramModelReader lm;
  const std::string blob = HandClassModel();
  ASSERT_EQ(blob.size(), 24u + 24 + 40 + 56);
  absl::StatusOr<size_t> used = lm.LoadFromMemoryChunk(ExactChunkOf(blob), "");
  ASSERT_TRUE(used.ok()) << used.status();
  EXPECT_EQ(*used, blob.size());
  EXPECT_EQ(lm.MaxTermID(), 2u);
  EXPECT_EQ(lm.GetWordClassId(1), 4u);
  // In an encoded word, bit 23 says that a cost is present, the low eight bits are its code, and
  // the class index sits above them: 0x800000 | 1 << 8 | 40 is class 3 + 1 with code 40, so V(50)
  // + V(40). The unknown word is charged a flat 20 within its class in place of its stored code
  // 70.
  const struct {
    WordId history;
    WordId word;
    float score;
  } kCases[] = {
      {0, 1, 0.0f},                  // its own bigram of code 0 counts
      {0, 0, -V(30) - V(40)},        // through class 3
      {0, 2, -V(50) - 20.0f},        // the unknown word through class 4
      {0, 0x800000 | 1 << 8 | 40, -V(50) - V(40)},  // encoded: class 3 + 1, code 40
      {0, 0x800000, -V(30)},         // encoded: class 3, code 0
      {0, 0x7FFFFF, -V(30)},         // bit 23 clear: class 3, cost 0 whatever the bits
      {0, 3, -V(30)},                // the class id itself, read as an encoded word
      {1, 0, -V(2 + 10)},            // no bigram of either: backoff
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(absl::StrCat(c.history, " ", c.word));
    const WordId words[] = {c.history, c.word};
    EXPECT_FLOAT_EQ(lm.LookupNGram(words, 2, nullptr, nullptr), c.score);
  }
  const WordId one = 1;
  // A single word is scored by its own unigram, code 20 for word 1; its class plays no part.
  EXPECT_FLOAT_EQ(lm.LookupNGram(&one, 1, nullptr, nullptr), -V(20));
  EXPECT_EQ(lm.LookupNGram(&one, 0, nullptr, nullptr), -100.0f);
  std::vector<WordId> ids = {9};
  std::vector<float> scores = {1.0f};
  int found = -1;
  const WordId zero = 0;
  // A limit of 0 means no limit, so the single result is due to the filter on class ids and not to
  // a cut-off.
  lm.LookupNGramNextWordsContinuedBackoff(&zero, 1, 0, &found, &ids, &scores, nullptr);
  EXPECT_EQ(found, 1);                                // the class ids are left out
  EXPECT_EQ(ids, (std::vector<WordId>{9, 1}));        // appended to
  EXPECT_EQ(scores, (std::vector<float>{1.0f, 0.0f}));
}

// The cuts at 35 and 44 fall in the 12-byte head of the map and just before the last of its 21
// bytes. From byte 48 on the errors carry the name of the inner class bigram reader, since the
// failure is passed up from there.
TEST(ClassNGramModelReaderTest, RefusesBadMetadataAndClassMaps) {
  const std::string blob = HandClassModel();
  ExpectCutsFail("ClassNGramModel", blob,
                 {{0, "[ClassNGramModelReader] Can't read meta data string."},
                  {24 + 11, "[ClassNGramModelReader] Load word to class map failed."},
                  {24 + 20, "[ClassNGramModelReader] Load word to class map failed."},
                  {48, "[ClassBigramModelReader] Empty chunk."},
                  {48 + 40 + 3, "[ClassBigramModelReader] Insufficient data to load bigram num limit."}});
  // The inner type has to match in full: an empty name, a longer one and a prefix are all refused,
  // though the bigram data behind them is intact.
  for (const std::string type : {"", "ClassBigramModelX", "ClassBigram"}) {
    ExpectCutsFail("ClassNGramModel", HandClassModel(2, type),
                   {{HandClassModel(2, type).size(),
                     "[ClassNGramModelReader] Incorrect internal model type."}});
  }
  // A map that stops before the last vocabulary word.
  ExpectCutsFail("ClassNGramModel", HandClassModel(1),
                 {{HandClassModel(1).size(), "The word to class map does not cover the vocabulary."}});
  // Tag 0x0B is still field 1 but with wire type 3, the start of a group that is not properly
  // closed, so the protobuf parser gives up.
  std::string bad = blob;
  bad[4] = '\x0B';  // field 1 as a wrong wire type
  ExpectCutsFail("ClassNGramModel", bad, {{bad.size(), "Can't parse meta data."}});
}

TEST(ClassNGramModelReaderTest, OneWordMapTakesSixteenBytes) {
  // V = 0: 12 + 3 bytes and one of padding, then an internal model of no bigrams.
  Bytes b;
  // The literal is split in two because a hex escape takes as many hex digits as follow: written
  // in one piece, \x10 would swallow the C of the name. The 18 counts the tag, the length byte and
  // the 16 letters.
  b.U32(18).Raw("\x0A\x10" "ClassBigramModel").Pad8();
  // 12 bytes of head, 2 for the one word's class entry and 1 for its cost code make 15, so a
  // single byte of padding follows.
  b.U32(0).U32(1).U32(1).U16(0).U8(7).Pad8();
  // Word 0 is the whole vocabulary and class 1 the only class. With N = 0 the scores come from the
  // default codes 9 and 3.
  b.Table({0, kNo, kNo, kNo, kNo, kNo, 1, 1}).U32(0).U8(9).U8(3).Pad8().Magic();
  ClassNGramModelReader lm;
  absl::StatusOr<size_t> used = lm.LoadFromMemoryChunk(ExactChunkOf(b.s), "");
  ASSERT_TRUE(used.ok()) << used.status();
  EXPECT_EQ(*used, 24u + 16 + 40 + 16);
  const WordId words[] = {0, 0};
  EXPECT_FLOAT_EQ(lm.LookupNGram(words, 2, nullptr, nullptr), -V(3 + 9));
}

// ---------------------------------------------------------------------------------------
// Writer blobs against the list

// The list's rules; `drop` leaves out the bigrams of the unknown word, which the bigram
// reader never finds (they back off).
Reference WithoutUnknownBigrams(const Written& w, bool drop) {
  // Erasing a pair makes the reference back off for it. Unigrams of the unknown word stay, since
  // the back-off needs them, and with `drop` false the loop does not run and the list stays whole.
  Reference reference(w.numbered);
  const WordId unk = w.numbered.table.GetSpecialWordID(WordIDTable::UnkID);
  for (auto it = reference.costs.begin(); drop && it != reference.costs.end();) {
    const bool unknown = it->first.size() == 2 && (it->first[0] == unk || it->first[1] == unk);
    // erase returns the iterator after the removed entry, which keeps the loop valid while the map
    // shrinks.
    it = unknown ? reference.costs.erase(it) : std::next(it);
  }
  return reference;
}

// `kind` is the writer's name for the format, and also yields the reader's full type name. `alias`
// is a second name the same reader is registered under.
struct BigramKind {
  std::string kind;
  std::string alias;
};

class WrittenBigramTest : public ::testing::TestWithParam<BigramKind> {};

// Writes one list in each bigram format, maps it back from a file, and checks scores under both
// registered names. The bigram and class bigram formats go on to have their next-word lists
// compared with a search of the list.
TEST_P(WrittenBigramTest, ScoresAsTheBackoffRulesOfTheList) {
  const BigramKind& k = GetParam();
  writer::WriterOptions options;
  options.word_classes = k.kind == "class_bigram";
  std::unique_ptr<Written> w = Write(TestArpa(47, 2, 13), options);
  const std::string blob = BlobOfKind(k.kind, *w, options);
  lexora::testing::TempDir dir;
  const std::string path = dir.WriteFile("model.bin", blob);
  MemoryChunk mapped;
  // The readers get the mapped file itself, so they work on read-only memory. `dir` is declared
  // before the mapping and therefore outlives it.
  ASSERT_TRUE(storage_utils::CreateMemoryChunkFromReadonlyFileMMap(path, &mapped));
  for (const std::string& name : {writer::TypeNameOfKind(k.kind), k.alias}) {
    std::unique_ptr<LanguageModelReaderBase> lm = Create(name);
    ASSERT_NE(lm, nullptr) << name;
    absl::StatusOr<size_t> used = lm->LoadFromMemoryChunk(mapped, "");
    ASSERT_TRUE(used.ok()) << used.status();
    EXPECT_EQ(lm->MaxTermID(), w->numbered.vocabulary - 1);
    EXPECT_EQ(lm->WordID2String(lm->StringPiece2WordID("w7")), "w7");
    // The array format does store and use pairs with the unknown word, so there the list is kept
    // as it is.
    const Reference reference = WithoutUnknownBigrams(*w, k.kind != "array_bigram");
    size_t checked = 0;
    for (const auto& [gram, costs] : reference.costs) {
      // Each n-gram, and each word after every third word (mostly unseen pairs).
      for (WordId h = 0; h < (gram.size() == 1 ? w->numbered.vocabulary : 1); h += 3) {
        std::vector<WordId> words = gram;
        // h = 0 leaves the word alone and checks its unigram; 3, 6 and so on put a history in
        // front. A listed bigram already has its history and goes through the loop once.
        if (gram.size() == 1 && h > 0) words.insert(words.begin(), h);
        int codes = 0;
        const float expected = reference.Score(
            std::vector<WordId>(words.begin(), words.end() - 1), words.back(), &codes);
        const float got = lm->LookupNGram(words.data(), static_cast<int>(words.size()), nullptr,
                                          nullptr);
        // Rounding a cost to a code moves it by up to half a step, and `codes` is how many codes
        // the score adds up. A listed bigram may be off by half a step, and a backed-off pair,
        // which sums a backoff and a unigram, by a whole one.
        ASSERT_NEAR(got, expected, codes * kStep / 2 + 1e-4) << absl::StrJoin(words, " ");
        ++checked;
      }
    }
    // Guards against a test that passes because the loops covered next to nothing.
    EXPECT_GT(checked, 500u);
  }
  if (k.kind == "array_bigram") return;
  std::unique_ptr<LanguageModelReaderBase> bigram = Create(k.alias);
  // The other way in: the reader opens the file by itself.
  ASSERT_TRUE(bigram->LoadFromFile(path, "").ok());
  const LanguageModelReaderBase& lm = *bigram;
  // Next words: the listed successors, best first, as a brute force over the list.
  const Reference reference(w->numbered);
  for (WordId first = 0; first < w->numbered.vocabulary; ++first) {
    std::vector<std::pair<float, WordId>> all;
    for (const auto& [gram, costs] : reference.costs) {
      if (gram.size() == 2 && gram[0] == first) all.emplace_back(costs.first, gram[1]);
    }
    // Costs are positive and a low one is good, so ascending cost is the descending score order
    // the reader promises.
    std::sort(all.begin(), all.end());
    for (int limit : {0, 1, 3, 1000}) {
      std::vector<WordId> ids;
      std::vector<float> scores;
      std::vector<int> orders;
      int found = -1;
      lm.LookupNGramNextWordsContinuedBackoff(&first, 1, limit, &found, &ids, &scores, &orders);
      // 0 asks for all successors, and a limit above their number, such as 1000, gives what there
      // is.
      const size_t n = limit == 0 ? all.size() : std::min<size_t>(limit, all.size());
      // As a first word the unknown word has no successors in the reader, even where the list has
      // some.
      if (first == lm.UnkID()) {
        EXPECT_EQ(found, 0);
        continue;
      }
      ASSERT_EQ(found, static_cast<int>(n)) << first;
      ASSERT_EQ(orders, std::vector<int>(n, 2));
      for (size_t i = 0; i < n; ++i) {
        // Compared by rank and not by id: two nearby costs can round to one code and then come in
        // either order, but rounding does not swap costs that stay apart, so the i-th best score
        // still matches.
        ASSERT_NEAR(scores[i], -all[i].first, kStep / 2 + 1e-4) << first << " " << i;
        if (i > 0) {
          ASSERT_GE(scores[i - 1], scores[i]);
        }
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Kinds, WrittenBigramTest,
                         ::testing::Values(BigramKind{"bigram", "SimpleBigramModel"},
                                           BigramKind{"class_bigram", "ClassBigramModel"},
                                           BigramKind{"array_bigram", "ArrayBigramModel"}));

// Adds three classes to a generated list as text, so the classes pass through the same ARPA
// parsing as the words, and then checks every pair of words against the own bigram, class bigram,
// backoff order.
TEST(WrittenClassModelTest, ScoresWordsOrTheirClasses) {
  // The list's words in three classes; class bigrams after every word, word bigrams for
  // some; the class map gives each word its class and its share of it.
  std::string arpa = TestArpa(47, 2, 17);
  // For each word, its class and its log10 share of that class.
  std::map<std::string, std::pair<int, float>> classes;
  std::string class_unigrams;
  std::string class_bigrams;
  for (int c = 0; c < 3; ++c) class_unigrams += absl::StrCat("-2\t!!!CLSTR_-0-", c, "\t-0.5\n");
  for (int i = 0; i < 47; ++i) {
    // Shares run from 0 to -0.6. Word w5, for example, is in class 2 with share -0.5, and the next
    // line gives it a bigram to class 0 at -0.35.
    classes[absl::StrCat("w", i)] = {i % 3, -0.1f * static_cast<float>(i % 7)};
    class_bigrams += absl::StrCat(-0.3 - 0.01 * i, "\tw", i, " !!!CLSTR_-0-", (i + 1) % 3, "\n");
  }
  // Both positions are taken before anything is inserted. The later one is used first, because
  // inserting at the unigrams would shift the end of the bigrams.
  const size_t unigrams_end = arpa.find("\n\n\\2-grams:\n");
  const size_t bigrams_end = arpa.find("\n\n\\end\\");
  // The text at this point goes on with its own line break, so the last one of the added lines is
  // dropped; a doubled break would leave an extra blank line inside the section.
  arpa.insert(bigrams_end, "\n" + class_bigrams.substr(0, class_bigrams.size() - 1));
  arpa.insert(unigrams_end, "\n" + class_unigrams.substr(0, class_unigrams.size() - 1));
  // The counts of the head no longer match: rewrite them.
  writer::ArpaModel counted;
  {
    const size_t ngram1 = arpa.find("ngram 1=");
    const size_t ngram2 = arpa.find("ngram 2=");
    const size_t head_end = arpa.find("\n\n", ngram2);
    // stoi stops at the end of the number. Three class unigrams and 47 class bigrams, one for each
    // word, were added.
    const int n1 = std::stoi(arpa.substr(ngram1 + 8)) + 3;
    const int n2 = std::stoi(arpa.substr(ngram2 + 8)) + 47;
    arpa.replace(ngram1, head_end - ngram1, absl::StrCat("ngram 1=", n1, "\nngram 2=", n2));
  }
  writer::WriterOptions options;
  options.word_classes = true;
  std::unique_ptr<Written> w = Write(arpa, options);
  ASSERT_EQ(w->numbered.class_count, 3u);
  std::vector<writer::WordClass> map;
  for (const auto& [word, c] : classes) map.push_back({word, static_cast<uint32_t>(c.first), c.second});
  MemoryChunk out;
  MemoryChunkStoragePersister sink(&out);
  ASSERT_TRUE(writer::WriteClassNGramModel(w->numbered, map, &sink).ok());
  for (const char* name : {"ClassNGramModelReader", "ClassNGramModel"}) {
    std::unique_ptr<LanguageModelReaderBase> lm = Create(name);
    ASSERT_TRUE(lm->LoadFromMemoryChunk(out, "").ok());
    const Reference reference = WithoutUnknownBigrams(*w, true);
    // The writer numbers the classes right after the words, so class c has id vocabulary + c.
    const WordId first_class = w->numbered.vocabulary;
    const WordIDTable& table = w->numbered.table;
    size_t through_class = 0;
    for (WordId h = 0; h < w->numbered.vocabulary; ++h) {
      for (WordId word = 0; word < w->numbered.vocabulary; ++word) {
        const std::string spelt = lm->WordID2String(word);
        auto c = classes.find(spelt);
        auto own = reference.costs.find({h, word});
        // Words that the map does not name, such as the special ones, fall into the first class.
        const WordId class_id = first_class + (c == classes.end() ? 0 : c->second.first);
        auto by_class = reference.costs.find({h, class_id});
        float expected = 0;
        int codes = 1;
        // The word's own bigram wins even when the class path would score better.
        if (own != reference.costs.end()) {
          expected = -own->second.first;
        } else if (by_class != reference.costs.end()) {
          // The unknown word costs a flat 20 within its class. Other words missing from the map
          // get the largest code, 255, which comes to about the same, and mapped words pay their
          // share.
          const float in_class = word == table.GetSpecialWordID(WordIDTable::UnkID) ? 20.0f
                                 : c == classes.end() ? V(255)
                                                      : writer::CostOfLog10(c->second.second);
          expected = -by_class->second.first - in_class;
          // The class bigram and the in-class cost are rounded separately, so the tolerance
          // doubles.
          codes = 2;
          ++through_class;
        } else {
          expected = reference.Score({h}, word, &codes);
        }
        const WordId words[] = {h, word};
        ASSERT_NEAR(lm->LookupNGram(words, 2, nullptr, nullptr), expected, codes * kStep / 2 + 1e-4)
            << h << " " << word;
      }
    }
    // Shows that the class path was really taken, and not just own bigrams and backoff.
    EXPECT_GT(through_class, 500u);
  }
}

std::string ComposedBlob(const writer::ComposedPart& main,
                         const std::vector<writer::ComposedPart>& ancillary) {
  // Serializes to memory and returns the bytes as a string, so that a caller can cut or alter
  // them.
  MemoryChunk out;
  MemoryChunkStoragePersister sink(&out);
  EXPECT_TRUE(writer::WriteComposedModel(main, ancillary, &sink).ok());
  return ChunkBytes(out);
}

// The models that hold others, each over the list's bigram model alone (a class model
// without classes, words over themselves, a main model without ranges), mapped back from
// a file and created by name and alias, score as the list's rules.
TEST(WrittenNestingModelsTest, ScoreAsTheListsRules) {
  writer::WriterOptions options;
  // The class bigram format is needed because the class model and both levels of the double-level
  // model read their inner blob with the class bigram reader.
  options.word_classes = true;
  std::unique_ptr<Written> w = Write(TestArpa(47, 2, 19), options);
  const std::string bigram = BlobOfKind("class_bigram", *w, options);
  MemoryChunk class_out;
  MemoryChunkStoragePersister class_sink(&class_out);
  // The map is empty, so no word has a class with bigrams and the lookup comes down to the inner
  // bigram model.
  ASSERT_TRUE(writer::WriteClassNGramModel(w->numbered, {}, &class_sink).ok());
  proto::DoubleLevelLanguageModelParams params;
  params.set_high_level_model_type("ClassBigramModel");
  params.set_low_level_model_type("ClassBigramModel");
  MemoryChunk double_out;
  MemoryChunkStoragePersister double_sink(&double_out);
  ASSERT_TRUE(writer::WriteDoubleLevelModel(params, bigram, bigram, &double_sink).ok());
  const writer::ComposedPart main{"ClassBigramModelReader", bigram, 0, 0, 0};
  const struct {
    std::string name;
    std::string alias;
    std::string blob;
    // True where a word's id is 2 * id + 1, as the double-level reader numbers its words to set
    // them apart from syllables.
    bool odd_ids;
  } kModels[] = {
      {"ClassNGramModelReader", "ClassNGramModel", ChunkBytes(class_out), false},
      {"DoubleLevelLanguageModelReader", "DoubleLevelLanguageModel", ChunkBytes(double_out), true},
      {"ComposedNGramModelReader", "ComposedNGramModelReader", ComposedBlob(main, {}), false},
  };
  const Reference reference = WithoutUnknownBigrams(*w, true);
  lexora::testing::TempDir dir;
  for (const auto& m : kModels) {
    SCOPED_TRACE(m.name);
    MemoryChunk mapped;
    ASSERT_TRUE(storage_utils::CreateMemoryChunkFromReadonlyFileMMap(
        dir.WriteFile(m.name + ".bin", m.blob), &mapped));
    for (const std::string& name : {m.name, m.alias}) {
      std::unique_ptr<LanguageModelReaderBase> lm = Create(name);
      ASSERT_TRUE(lm->LoadFromMemoryChunk(mapped, "").ok()) << name;
      for (const auto& [gram, costs] : reference.costs) {
        std::vector<WordId> words = gram;
        // Id 5, say, is asked for as 11. The expected score below still uses the ids of the list,
        // taken from `gram`.
        for (WordId& id : words) id = m.odd_ids ? 2 * id + 1 : id;
        int codes = 0;
        const float expected = reference.Score(
            std::vector<WordId>(gram.begin(), gram.end() - 1), gram.back(), &codes);
        ASSERT_NEAR(lm->LookupNGram(words.data(), static_cast<int>(words.size()), nullptr,
                                    nullptr),
                    expected, codes * kStep / 2 + 1e-4)
            << absl::StrJoin(gram, " ");
      }
    }
  }
}

// ---------------------------------------------------------------------------------------
// Double-level

// Words a, b, c over syllables (with <s> and </s> opening and closing a spelled word).
struct DoubleLevel {
  // The list behind the high-level model, with an unknown word that spelled-out words are scored
  // as.
  std::unique_ptr<Written> words;
  // The list behind the low-level model, whose sentence start and end open and close one spelled
  // word.
  std::unique_ptr<Written> syllables;
  // The serialized double-level model over both lists.
  std::string blob;
};

// `high_kind` lets a test put in a format that loads by itself but cannot serve as a high level,
// such as the array bigram.
DoubleLevel MakeDoubleLevel(bool use_sentence_start_history, const std::string& high_kind = "bigram") {
  DoubleLevel d;
  d.words = Write(
      "\\data\\\nngram 1=5\nngram 2=3\n\n\\1-grams:\n-1\t<s>\t-0.5\n-1.5\ta\t-0.25\n-2\tb\t-0.75\n"
      "-1.2\tc\t-0.1\n-3\t<unk>\t-0.2\n\n\\2-grams:\n-0.5\t<s> a\n-0.3\ta b\n-0.4\t<unk> c\n"
      "\n\\end\\\n");
  d.syllables = Write(
      "\\data\\\nngram 1=4\nngram 2=3\n\n\\1-grams:\n-1\t<s>\t-0.3\n-1.1\t</s>\t-0.1\n"
      "-0.9\tka\t-0.2\n-1.3\tto\t-0.4\n\n\\2-grams:\n-0.2\t<s> ka\n-0.6\tka to\n-0.1\tto </s>\n"
      "\n\\end\\\n");
  proto::DoubleLevelLanguageModelParams params;
  params.set_high_level_model_type(writer::TypeNameOfKind(high_kind));
  params.set_low_level_model_type("BigramModel");
  // Decides whether a sentence begins in the high model's sentence start history or in its null
  // history.
  params.mutable_common_params()->set_use_sentence_start_history(use_sentence_start_history);
  MemoryChunk out;
  MemoryChunkStoragePersister sink(&out);
  EXPECT_TRUE(writer::WriteDoubleLevelModel(params, BlobOfKind(high_kind, *d.words),
                                            BlobOfKind("bigram", *d.syllables), &sink)
                  .ok());
  d.blob = ChunkBytes(out);
  return d;
}

// Follows one sentence through the combined history. A word moves the high half and resets the low
// half; a syllable moves the low half while the high half waits. Each score is compared with that
// of the inner model that should have given it.
TEST(DoubleLevelLanguageModelReaderTest, RoutesWordsAndSyllables) {
  DoubleLevel d = MakeDoubleLevel(true);
  for (const char* name : {"DoubleLevelLanguageModelReader", "DoubleLevelLanguageModel"}) {
    ASSERT_TRUE(Create(name)->LoadFromMemoryChunk(ExactChunkOf(d.blob), "").ok()) << name;
  }
  DoubleLevelLanguageModelReader lm;
  absl::StatusOr<size_t> used = lm.LoadFromMemoryChunk(ExactChunkOf(d.blob), "");
  ASSERT_TRUE(used.ok()) << used.status();
  EXPECT_EQ(*used, d.blob.size());
  // These refer to the models inside `lm`, so they hold as long as it does and is not loaded
  // again.
  const LanguageModelReaderBase& high = *lm.high();
  const LanguageModelReaderBase& low = *lm.low();
  const WordId a = high.StringPiece2WordID("a");
  const WordId b = high.StringPiece2WordID("b");
  const WordId ka = low.StringPiece2WordID("ka");
  // The lowest bit picks the level: odd ids are words, even ids syllables. Text that neither level
  // knows becomes the unknown word, not a syllable.
  EXPECT_EQ(lm.StringPiece2WordID("a"), 2 * a + 1);
  EXPECT_EQ(lm.StringPiece2WordID("ka"), 2 * ka);
  EXPECT_EQ(lm.StringPiece2WordID("zzz"), 2 * high.UnkID() + 1);
  EXPECT_EQ(lm.UnkID(), 2 * high.UnkID() + 1);
  EXPECT_EQ(lm.WordID2String(2 * a + 1), "a");
  EXPECT_EQ(lm.WordID2String(2 * ka), "ka");
  EXPECT_EQ(lm.StoredMaxOrder(), 2);
  const LMBase::History low_null = low.NullHistory();
  // The high history takes the upper 32 bits and the low one the lower 32. The shift is done
  // before the `|`.
  EXPECT_EQ(lm.NullHistory(), high.NullHistory() << 32 | low_null);
  // Starting a sentence concerns the word level alone; no spelled word is open yet.
  EXPECT_EQ(lm.SentenceStartHistory(), high.SentenceStartHistory() << 32 | low_null);

  // <s> a b, then an unknown word spelled ka to, then c.
  LMBase::History h = lm.SentenceStartHistory();
  LMBase::History next = 0;
  LMBase::History high_next = 0;
  EXPECT_EQ(lm.Lookup(h, 2 * a + 1, &next, nullptr),
            high.Lookup(high.SentenceStartHistory(), a, &high_next, nullptr));
  EXPECT_EQ(next, high_next << 32 | low_null);
  h = next;
  // The inner bigram model's history is the previous word's id, so `a` itself can be passed as the
  // history.
  EXPECT_EQ(lm.Lookup(h, 2 * b + 1, &next, nullptr), high.Lookup(a, b, nullptr, nullptr));
  h = next;
  // Opening a spelled word is where the word level pays: it scores the unknown word after b and
  // moves on, and the low half enters its sentence start. The syllables that follow then add how
  // the word is spelled.
  EXPECT_EQ(lm.Lookup(h, 2 * low.SentenceStartID(), &next, nullptr),
            high.Lookup(b, high.UnkID(), &high_next, nullptr));
  EXPECT_EQ(next, high_next << 32 | low.SentenceStartHistory());
  h = next;
  float spelled = 0;
  for (const char* syllable : {"ka", "to", "</s>"}) {
    const WordId s = low.StringPiece2WordID(syllable);
    LMBase::History low_next = 0;
    const float expected = low.Lookup(h & 0xFFFFFFFFu, s, &low_next, nullptr);
    EXPECT_EQ(lm.Lookup(h, 2 * s, &next, nullptr), expected) << syllable;
    spelled += expected;
    EXPECT_EQ(next >> 32, high_next);  // the word-level history waits
    // The end symbol closes the spelled word, so the low half returns to null and not to the
    // history the low model gives back.
    EXPECT_EQ(next & 0xFFFFFFFFu, s == low.SentenceEndID() ? low_null : low_next);
    h = next;
  }
  EXPECT_LT(spelled, 0.0f);
  const WordId c = high.StringPiece2WordID("c");
  // After the spelled word the high model sees the unknown word as the history of c, whatever the
  // syllables were.
  EXPECT_EQ(lm.Lookup(h, 2 * c + 1, nullptr, nullptr), high.Lookup(high.UnkID(), c, nullptr, nullptr));

  const WordId high_words[] = {2 * a + 1, 2 * b + 1};
  // Halving drops the level bit: 2 * a + 1 becomes a.
  const WordId halved[] = {a, b};
  EXPECT_EQ(lm.LookupNGram(high_words, 2, nullptr, nullptr),
            high.LookupNGram(halved, 2, nullptr, nullptr));
  const WordId mixed[] = {2 * a + 1, 2 * ka};
  std::vector<WordId> ids;
  std::vector<float> scores;
  int found = -1;
  // The list has one successor of a, namely b, and it comes back in the doubled numbering.
  lm.LookupNGramNextWordsContinuedBackoff(high_words, 1, 5, &found, &ids, &scores, nullptr);
  EXPECT_EQ(found, 1);
  EXPECT_EQ(ids, std::vector<WordId>{2 * b + 1});
  // From mixed + 1 the context is the syllable ka alone, for which no next words are offered.
  lm.LookupNGramNextWordsContinuedBackoff(mixed + 1, 1, 5, &found, &ids, &scores, nullptr);
  EXPECT_EQ(found, 0);

  DoubleLevel without = MakeDoubleLevel(false);
  DoubleLevelLanguageModelReader plain;
  ASSERT_TRUE(plain.LoadFromMemoryChunk(ExactChunkOf(without.blob), "").ok());
  EXPECT_EQ(plain.SentenceStartHistory(), plain.NullHistory());
  // After loading, a single reference to the high model remains, so dropping the reader's handle
  // would release it.
  EXPECT_EQ(plain.high_handle()->ref_count(), 1);
}

// A sequence a reader has no n-gram for scores 0, not the floor of an unknown word: the
// bigram reader beyond two words, the double-level reader over any syllable.
TEST(LanguageModelReaderTest, LookupNGramOutsideTheModelScoresZero) {
  // This zero is the contrary of the array and class readers, which return -100 for an empty
  // sequence.
  BigramModelReader bigram;
  const std::string bigram_blob = HandBigram();
  ASSERT_TRUE(bigram.LoadFromMemoryChunk(ExactChunkOf(bigram_blob), "").ok());
  DoubleLevel d = MakeDoubleLevel(true);
  DoubleLevelLanguageModelReader double_level;
  ASSERT_TRUE(double_level.LoadFromMemoryChunk(ExactChunkOf(d.blob), "").ok());
  const WordId a = 2 * double_level.high()->StringPiece2WordID("a") + 1;
  const WordId ka = 2 * double_level.low()->StringPiece2WordID("ka");
  const WordId bow = 2 * double_level.low()->SentenceStartID();
  // The double-level cases have a syllable last, first and alone, and the opening symbol alone:
  // one even id anywhere is enough for the sequence to be refused.
  const struct {
    const LanguageModelReaderBase* lm;
    std::vector<WordId> words;
  } kCases[] = {
      {&bigram, {0, 1, 2}},
      {&bigram, {0, 1, 2, 0}},
      {&bigram, {}},
      {&double_level, {a, ka}},
      {&double_level, {ka, a}},
      {&double_level, {ka}},
      {&double_level, {bow}},
  };
  ::lexora::testing::ScopedLogCapture log;
  for (const auto& c : kCases) {
    SCOPED_TRACE(absl::StrCat(c.lm == &bigram ? "bigram " : "double level ",
                              absl::StrJoin(c.words, " ")));
    int order = -1;
    EXPECT_EQ(c.lm->LookupNGram(c.words.data(), static_cast<int>(c.words.size()), nullptr,
                                &order),
              0.0f);
    // The order is checked for the bigram reader alone; the double-level cases pin down just the
    // score.
    if (c.lm == &bigram) {
      EXPECT_EQ(order, 0);
    }
  }
  // Each refused double-level sequence is warned about, naming its ids.
  EXPECT_THAT(log.lines(),
              ::testing::Contains(::testing::Field(&::lexora::testing::CapturedLine::message,
                                                   ::testing::StrEq(absl::StrCat("DoubleLevelLanguageModelReader::LookupNGram "
                                                "only supports lookup for a sequence high "
                                                "level words: ",
                                                a, ",", ka)))));
  for (const auto& line : log.lines()) EXPECT_EQ(line.severity, ::lexora::LogSeverity::kWarning);
}

// Finds the section borders by reading the lengths stored in the blob, then cuts or alters one
// section at a time, so that each message can be tied to the step that gives it.
TEST(DoubleLevelLanguageModelReaderTest, RefusesWhatItCannotLoad) {
  DoubleLevel d = MakeDoubleLevel(true);
  const std::string prefix = "[DoubleLevelLanguageModelReader] ";
  size_t params = 0;
  std::memcpy(&params, d.blob.data(), 4);
  // Turns the length of the params into the offset just after them: 4 bytes of length, the
  // message, and padding to eight. A length of 21 gives 25, padded to 32. The right-hand side
  // still uses the bare length.
  params += 4 + (8 - (4 + params) % 8) % 8;
  uint64_t high = 0;
  std::memcpy(&high, d.blob.data() + params, 8);
  // Skips the 8-byte length, the high blob and its padding; the outer modulo makes the padding 0
  // and not 8 when the blob already ends on a multiple of eight.
  const size_t low_at = params + 8 + high + (8 - high % 8) % 8;
  ExpectCutsFail("DoubleLevelLanguageModel", d.blob,
                 {{0, prefix + "Can't read meta data string."},
                  {params + 4, prefix + "Failed to load high level model chunk."},
                  {low_at, prefix + "Failed to load low level model."},
                  {low_at + 16, prefix + "Failed to load low level model."}});
  std::string bad = d.blob;
  // Byte 5 is the second byte of the serialized params, after the four bytes of their length.
  bad[5] = '\x0F';
  ExpectCutsFail("DoubleLevelLanguageModel", bad, {{bad.size(), prefix + "Can't parse meta data."}});
  // The high model's type cut short inside its blob.
  std::string cut_high = d.blob.substr(0, params + 8 + 40);
  const uint64_t forty = 40;  // 40 bytes of the high blob
  // The stored length is lowered to match, so the outer format stays consistent and it is the
  // inner bigram reader that runs out of data. Its message must come through below the outer one.
  std::memcpy(cut_high.data() + params, &forty, 8);
  // Bytes for the low model's place. The high model fails first, and 40 needs no padding.
  cut_high += std::string(8, '\0');
  ExpectCutsFail("DoubleLevelLanguageModel", cut_high,
                 {{cut_high.size(), prefix + "Failed to load high level model:\n[BigramModelReader]"}});
  // A model without histories would stop the process at the first lookup.
  DoubleLevel array = MakeDoubleLevel(true, "array_bigram");
  ExpectCutsFail("DoubleLevelLanguageModel", array.blob,
                 {{array.blob.size(), "high level model ArrayBigramModelReader is not a language "
                                      "model that keeps histories."}});
  proto::DoubleLevelLanguageModelParams params_message;
  // The type is looked up before its blob is read, so the contents "x" and "y" do not matter.
  params_message.set_high_level_model_type("NoSuchModel");
  MemoryChunk out;
  MemoryChunkStoragePersister sink(&out);
  ASSERT_TRUE(writer::WriteDoubleLevelModel(params_message, "x", "y", &sink).ok());
  const std::string unknown = ChunkBytes(out);
  ExpectCutsFail("DoubleLevelLanguageModel", unknown,
                 {{unknown.size(), prefix + "Failed to create high level model NoSuchModel"}});
}

// Looks at the bit arithmetic alone, with empty handles in place of models.
TEST(DoubleLevelLanguageModelReaderTest, HistoryWidthsSplitTheSixtyFourBits) {
  proto::DoubleLevelLanguageModelParams params;
  const DoubleLevelLanguageModelReader defaults(params, DataModelHandle(), DataModelHandle());
  EXPECT_EQ(defaults.Combine(5, 9), (uint64_t{5} << 32) | 9);
  EXPECT_EQ(defaults.HighPart(defaults.Combine(5, 9)), 5u);
  EXPECT_EQ(defaults.LowPart(defaults.Combine(5, 9)), 9u);
  params.set_high_level_history_bits(64);
  params.set_low_level_history_bits(64);
  const DoubleLevelLanguageModelReader wide(params, DataModelHandle(), DataModelHandle());
  // Shifting a 64-bit value by 64 is undefined in C++, so the full width is a case of its own: the
  // low part fills the result and the high part is dropped.
  EXPECT_EQ(wide.Combine(5, 9), 9u);  // no shift by 64 bits
  EXPECT_EQ(wide.HighPart(7), 7u);
  EXPECT_EQ(wide.LowPart(7), 7u);
  params.set_high_level_history_bits(0);
  // A width of zero or less keeps no bits, and both parts read as 0.
  params.set_low_level_history_bits(-3);
  const DoubleLevelLanguageModelReader none(params, DataModelHandle(), DataModelHandle());
  EXPECT_EQ(none.HighPart(7), 0u);
  EXPECT_EQ(none.LowPart(7), 0u);
  // The params name no model types, so there is nothing to create.
  EXPECT_EQ(DoubleLevelLanguageModelReader::CreateModelWithParams(params), nullptr);
}

// ---------------------------------------------------------------------------------------
// Composed

// A main bigram model whose word "<city>" stands for a range of three cities after it.
struct Composed {
  // Holds "<city>" as an ordinary word; its id serves as the token of the range.
  std::unique_ptr<Written> main;
  std::unique_ptr<Written> cities;
  // The cities once more, with a class they all belong to.
  std::unique_ptr<Written> class_cities;
  writer::ComposedPart main_part;
  writer::ComposedPart city_part;   // a bigram model
  writer::ComposedPart class_part;  // the same cities in a class model
};

// Builds the main model first, because the ids of the cities begin where its vocabulary ends.
Composed MakeComposed() {
  Composed c;
  c.main = Write(
      "\\data\\\nngram 1=5\nngram 2=4\n\n\\1-grams:\n-1\t<s>\t-0.5\n-1.5\tto\t-0.25\n-2\t<city>\t-0.75\n"
      "-1.2\tgo\t-0.1\n-3\t<unk>\t-0.2\n\n\\2-grams:\n-0.5\t<s> go\n-0.3\tgo to\n-0.2\tto <city>\n"
      "-0.4\tto go\n\n\\end\\\n");
  writer::WriterOptions options;
  // Keeps the ids of the two models apart, so an id alone tells which model it belongs to.
  options.first_word_id = c.main->numbered.vocabulary;
  c.cities = Write(
      "\\data\\\nngram 1=3\nngram 2=2\n\n\\1-grams:\n-0.4\tparis\t-0.3\n-0.6\trome\t-0.2\n"
      "-0.9\toslo\t-0.1\n\n\\2-grams:\n-0.2\tparis rome\n-0.3\trome oslo\n\n\\end\\\n",
      options);
  c.main_part.type_name = "BigramModelReader";
  c.main_part.blob = BlobOfKind("bigram", *c.main);
  c.city_part.type_name = "SimpleBigramModel";
  c.city_part.blob = BlobOfKind("bigram", *c.cities);
  c.city_part.first_word_id = options.first_word_id;
  // The last id is part of the range: three cities, hence + 2.
  c.city_part.last_word_id = options.first_word_id + 2;
  c.city_part.class_token = c.main->numbered.table.GetWordId("<city>");
  options.word_classes = true;
  c.class_cities = Write(
      "\\data\\\nngram 1=4\nngram 2=3\n\n\\1-grams:\n-0.4\tparis\t-0.3\n-0.6\trome\t-0.2\n"
      "-0.9\toslo\t-0.1\n-0.5\t!!!CLSTR_-0-0\t-0.2\n\n\\2-grams:\n-0.2\tparis rome\n"
      "-0.3\trome oslo\n-0.1\toslo !!!CLSTR_-0-0\n\n\\end\\\n",
      options);
  const std::vector<writer::WordClass> map = {
      {"paris", 0, -0.5f}, {"rome", 0, -0.6f}, {"oslo", 0, -0.4f}};
  MemoryChunk out;
  MemoryChunkStoragePersister sink(&out);
  EXPECT_TRUE(writer::WriteClassNGramModel(c.class_cities->numbered, map, &sink).ok());
  // Range and token stay the same; just the reader type and the blob change, so one set of checks
  // can run over both.
  c.class_part = c.city_part;
  c.class_part.type_name = "ClassNGramModel";
  c.class_part.blob = ChunkBytes(out);
  return c;
}


uint32_t HeaderWord(const std::string& blob, size_t i) {
  uint32_t v = 0;
  // Copied out byte by byte since the string gives no alignment for a 32-bit read. Word i has to
  // lie inside the blob, and the value comes out right on little-endian machines.
  std::memcpy(&v, blob.data() + 4 * i, 4);
  return v;
}

// Runs the same checks with the cities in a bigram model and in a class model, since the composed
// reader should not depend on the kind of model behind a range.
TEST(ComposedNGramModelReaderTest, ScoresRangeWordsThroughTheirToken) {
  Composed c = MakeComposed();
  for (const writer::ComposedPart* cities_part : {&c.city_part, &c.class_part}) {
  SCOPED_TRACE(cities_part->type_name);
  const std::string blob = ComposedBlob(c.main_part, {*cities_part});
  ComposedNGramModelReader lm;
  absl::StatusOr<size_t> used = lm.LoadFromMemoryChunk(ExactChunkOf(blob), "");
  ASSERT_TRUE(used.ok()) << used.status();
  EXPECT_EQ(*used, blob.size());
  const LanguageModelReaderBase& main = lm.main_model();
  const LanguageModelReaderBase& cities = *lm.ancillary_models()[0];
  const WordId to = lm.StringPiece2WordID("to");
  const WordId go = lm.StringPiece2WordID("go");
  const WordId city = main.StringPiece2WordID("<city>");
  const WordId paris = lm.StringPiece2WordID("paris");
  const WordId rome = lm.StringPiece2WordID("rome");
  // The offsets cancel: the cities' table already numbers from the first id of the range, so the
  // composed reader passes its ids on unchanged.
  EXPECT_EQ(paris, c.city_part.first_word_id + c.cities->numbered.table.GetWordId("paris") -
                       c.city_part.first_word_id);
  EXPECT_EQ(lm.WordID2String(rome), "rome");
  EXPECT_EQ(lm.WordID2String(to), "to");
  EXPECT_EQ(lm.StringPiece2WordID("nowhere"), lm.UnkID());
  // Both ends belong to the range, and the id after the last one belongs to the main model.
  EXPECT_EQ(lm.GetAncillaryModelId(c.city_part.first_word_id), 0);
  EXPECT_EQ(lm.GetAncillaryModelId(c.city_part.last_word_id), 0);
  EXPECT_EQ(lm.GetAncillaryModelId(c.city_part.last_word_id + 1), -1);
  EXPECT_FALSE(lm.IsHistorySupported());

  const WordId to_paris[] = {to, paris};
  const WordId to_city[] = {to, city};
  // Two parts add up: how likely a city is after "to", from the main model, and which city it is,
  // from the range's model. The latter gets the words as they are, with "to" as a history outside
  // its tables.
  EXPECT_FLOAT_EQ(lm.LookupNGram(to_paris, 2, nullptr, nullptr),
                  main.LookupNGram(to_city, 2, nullptr, nullptr) +
                      cities.LookupNGram(to_paris, 2, nullptr, nullptr));
  // A range word in the history sends the whole n-gram to its model.
  const WordId paris_rome[] = {paris, rome};
  const WordId paris_go[] = {paris, go};
  EXPECT_EQ(lm.LookupNGram(paris_rome, 2, nullptr, nullptr),
            cities.LookupNGram(paris_rome, 2, nullptr, nullptr));
  // "go" is a word of the main model, yet the history decides: paris is in the range, so the
  // cities' model scores it.
  EXPECT_EQ(lm.LookupNGram(paris_go, 2, nullptr, nullptr),
            cities.LookupNGram(paris_go, 2, nullptr, nullptr));
  const WordId go_to[] = {go, to};
  EXPECT_EQ(lm.LookupNGram(go_to, 2, nullptr, nullptr), main.LookupNGram(go_to, 2, nullptr, nullptr));

  // The main model's next words after "to" are <city> and go: the token is left out.
  std::vector<WordId> ids;
  std::vector<float> scores;
  std::vector<int> orders;
  int found = -1;
  lm.LookupNGramNextWordsContinuedBackoff(&to, 1, 5, &found, &ids, &scores, &orders);
  // The filter runs on what the main model returned, and the count, ids, scores and orders all
  // have to shrink together.
  EXPECT_EQ(found, 1);
  EXPECT_EQ(ids, std::vector<WordId>{go});
  EXPECT_EQ(scores.size(), 1u);
  EXPECT_EQ(orders, std::vector<int>{2});
  ids.clear();  // the class model appends to them
  scores.clear();
  lm.LookupNGramNextWordsContinuedBackoff(&paris, 1, 5, &found, &ids, &scores, nullptr);
  EXPECT_EQ(ids, std::vector<WordId>{rome});

  // Loaded twice, it holds its ancillary model once.
  ASSERT_TRUE(lm.LoadFromMemoryChunk(ExactChunkOf(blob), "").ok());
  EXPECT_EQ(lm.ancillary_models().size(), 1u);
  EXPECT_EQ(lm.definitions().size(), 1u);
  EXPECT_EQ(lm.class_tokens(), std::set<WordId>{city});
  }
  // Through the class model, a city without a bigram of its own scores its class's.
  ComposedNGramModelReader lm;
  ASSERT_TRUE(lm.LoadFromMemoryChunk(ExactChunkOf(ComposedBlob(c.main_part, {c.class_part})), "")
                  .ok());
  const WordId oslo = lm.StringPiece2WordID("oslo");
  // The list has no "oslo oslo", but it does have oslo followed by the class, at -0.1, and oslo's
  // share of the class is -0.4. These are two rounded costs, so the tolerance is a full step.
  const WordId twice[] = {oslo, oslo};
  const float oslo_class = writer::CostOfLog10(-0.1f);
  EXPECT_NEAR(lm.LookupNGram(twice, 2, nullptr, nullptr),
              -oslo_class - writer::CostOfLog10(-0.4f), kStep + 1e-4);
}

TEST(ComposedNGramModelReaderTest, HeaderRangesAndFallbacks) {
  Composed c = MakeComposed();
  // Two ranges over the same ids: the earlier one wins. Entry 1 is header words 8 to 12.
  writer::ComposedPart second = c.city_part;
  // Starts one id into the first range and runs five past its end, so the two overlap on two ids
  // and the second has five of its own.
  second.first_word_id = c.city_part.first_word_id + 1;
  second.last_word_id = c.city_part.last_word_id + 5;
  second.class_token = 77;
  second.type_name.clear();  // headerless: read as a bigram model
  const std::string blob = ComposedBlob(c.main_part, {c.city_part, second});
  // The header is one word for N, two for the main model and five for each range: 13 words or 52
  // bytes for two ranges. A range's words are offset, size, first id, last id and token.
  EXPECT_EQ(HeaderWord(blob, 0), 2u);
  EXPECT_EQ(HeaderWord(blob, 1), 56u);  // the 52-byte header padded, then the main blob
  EXPECT_EQ(HeaderWord(blob, 10), second.first_word_id);
  EXPECT_EQ(HeaderWord(blob, 11), second.last_word_id);
  EXPECT_EQ(HeaderWord(blob, 12), 77u);
  EXPECT_EQ(HeaderWord(blob, 9), second.blob.size());
  ComposedNGramModelReader lm;
  ASSERT_TRUE(lm.LoadFromMemoryChunk(ExactChunkOf(blob), "").ok());
  ASSERT_EQ(lm.ancillary_models().size(), 2u);
  // The id lies in both ranges and goes to model 0; the last id is in the second range alone.
  EXPECT_EQ(lm.GetAncillaryModelId(second.first_word_id), 0);
  EXPECT_EQ(lm.GetAncillaryModelId(second.last_word_id), 1);
  EXPECT_EQ(lm.class_tokens().size(), 2u);

  // N = 0: the main model alone, headerless.
  writer::ComposedPart headerless = c.main_part;
  headerless.type_name.clear();
  const std::string alone = ComposedBlob(headerless, {});
  ComposedNGramModelReader main_only;
  ASSERT_TRUE(main_only.LoadFromMemoryChunk(ExactChunkOf(alone), "").ok());
  const WordId to = main_only.StringPiece2WordID("to");
  std::vector<WordId> ids;
  std::vector<float> scores;
  int found = -1;
  main_only.LookupNGramNextWordsContinuedBackoff(&to, 1, 5, &found, &ids, &scores, nullptr);
  // The same query gave one word in the test above. With no ranges "<city>" is not a token, so it
  // is returned beside "go".
  EXPECT_EQ(found, 2);  // nothing to filter

  const std::string prefix = "[ComposedNGramModelReader] ";
  std::string far = blob;
  far[4 * 8] = '\x7F';  // ancillary 1's offset past the chunk: an empty sub-chunk
  writer::ComposedPart unknown = c.main_part;
  // An unregistered type is not reported as such: the blob goes to the bigram reader, whose own
  // error shows up below.
  unknown.type_name = "NoSuchModel";
  const std::string unknown_blob = ComposedBlob(unknown, {});
  std::string huge = blob;
  // Sets the top byte of N. The header would take 20 * N + 12 = 5 * 2^30 + 52 bytes, more than 32
  // bits can hold, so the size has to be worked out in a wider type.
  huge[3] = '\x10';  // N = 2^28 + 2 entries do not fit
  writer::ComposedPart table = c.main_part;
  // A registered type that can be created and loaded, but is no language model.
  table.type_name = "WordIDTable";
  const std::string not_lm = ComposedBlob(table, {});
  // Twelve zero bytes fail on alignment before the header is looked at. Eight pass that check, but
  // even N = 0 needs a 12-byte header.
  for (const auto& [bytes, message] : std::vector<std::pair<std::string, std::string>>{
           {"", prefix + "Empty chunk."},
           {std::string(12, '\0'), prefix + "Chunk size is not aligned by 8 bytes."},
           {std::string(8, '\0'), prefix + "The header does not fit in the chunk."},
           {huge, prefix + "The header does not fit in the chunk."},
           {far, "[BigramModelReader] Empty chunk."},
           {unknown_blob, "[BigramModelReader] Failed to load the word id table"},
           {not_lm, prefix + "The main model is not a language model."}}) {
    ExpectCutsFail("ComposedNGramModelReader", bytes, {{bytes.size(), message}});
  }
  // Refused without opening anything, so no file named "x" is needed.
  EXPECT_EQ(Create("ComposedNGramModelReader")->LoadFromFile("x", "").code(),
            absl::StatusCode::kUnimplemented);
}

TEST(ComposedNGramModelReaderTest, NestingIsBounded) {
  // Each level's main model and every ancillary model is the level below, whole: five
  // loads of the level below per level, 5^levels in all without a bound.
  Composed c = MakeComposed();
  std::string blob = c.main_part.blob;
  std::string type = "BigramModelReader";
  // Level 1 holds five bigram models, level 2 holds 5 + 25 = 30 sub-models and level 3 holds 155,
  // which still load. Level 4 would bring 155 + 625 = 780.
  for (int level = 1; level <= 6; ++level) {
    writer::ComposedPart part;
    part.type_name = type;
    part.blob = blob;
    // Four copies beside the main model make five. The blob grows about fivefold per level, so a
    // small number of levels is enough to pass the bound.
    blob = ComposedBlob(part, std::vector<writer::ComposedPart>(4, part));
    // Set after the first wrapping, so from level 2 on the parts are themselves composed models.
    type = "ComposedNGramModelReader";
    // A new reader at each level, so the count of sub-models begins from zero.
    ComposedNGramModelReader lm;
    // 5 + 25 + 125 sub-models load; 780 do not.
    EXPECT_EQ(lm.LoadFromMemoryChunk(ExactChunkOf(blob), "").ok(), level <= 3) << level;
  }
}

}  // namespace
}  // namespace z18a_vuvir::engine::hmm
