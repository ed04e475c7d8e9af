// Runs the writer command on a word list, and writes word and phrase files, and reads them
// with the engine's reader.
#include <cstdlib>
#include <string>
#include <vector>

#include "absl/strings/str_cat.h"
#include "absl/strings/str_join.h"
#include "gmock/gmock.h"
#include "base/file.h"
#include "base/testing/environment.h"
#include "base/testing/temp_dir.h"
#include "gtest/gtest.h"
#include "translating/native_app/dictionary/format/merged_dict_encoding.h"
#include "translating/native_app/dictionary/format/merged_dict_format.h"
#include "translating/native_app/dictionary/format/merged_dict_image.h"
#include "translating/native_app/dictionary/format/merged_dict_lookup.h"
#include "tools/merged_dict_writer/word_pairs.h"

namespace translating::native_app::mergeddict {
namespace {

// The path comes from the environment, so the test run has to set LEXORA_MERGED_DICT_WRITER to the
// built command; both command tests splice it into a shell line.
std::string Writer() { return lexora::testing::PathFromEnvironment("LEXORA_MERGED_DICT_WRITER"); }

TEST(MergedDictWriterCommandTest, WritesAFileTheReaderAccepts) {
  lexora::testing::TempDir dir;
  // The accented source covers two-byte UTF-8 input, and the two lines without a third field take
  // the default cost of 0.
  const std::string words =
      dir.WriteFile("w.tsv", "haus\thouse\nr\xC3\xA9sum\xC3\xA9\tresume\t16\nja\tyes\n");
  const std::string out = dir.Path("merged_dict_de_en_25_both.bin");
  ASSERT_EQ(std::system(absl::StrCat(Writer(), " de en ", words, " ", out).c_str()), 0);
  auto bytes = lexora::file::GetContents(out);
  ASSERT_TRUE(bytes.ok());
  MergedDictImage state;  // de, the source, is side A
  // The area points into the bytes that were read rather than owning them, so they have to stay
  // alive as long as state is used.
  state.memory_areas = {MemoryArea{reinterpret_cast<const uint8_t*>(bytes->data()),
                                   static_cast<uint32_t>(bytes->size())}};
  // The order matters: extraction fills state.segments, which the two segment checks and the
  // binding then work on. A failure ends the test here because the lookups below need a bound
  // image.
  ASSERT_TRUE(SanityCheckFiles(state.memory_areas));
  ASSERT_TRUE(ExtractSegments(state.memory_areas, &state.segments));
  ASSERT_TRUE(SanityCheckSegments(state.segments));
  ASSERT_TRUE(SanityCrossCheckSegments(state.segments));
  ASSERT_TRUE(BindSegments(&state));

  std::vector<std::string> tokens;
  std::vector<uint32_t> ids;
  // Two of the words are capitalised although the list holds them in lower case, so they are found
  // only if the reader folds case. The third is not in the list at all.
  ConvertSourceToInternal(state, std::vector<std::string>{"R\xC3\xA9sum\xC3\xA9", "Haus", "nein"},
                          &tokens, &ids);
  ASSERT_NE(ids[0], 0u);
  ASSERT_NE(ids[1], 0u);
  // Word numbers start at 2 in files from this writer, which leaves 0 free to mean an unknown
  // word.
  EXPECT_EQ(ids[2], 0u);
  EXPECT_EQ(tokens[0], "r\xC3\xA9sum\xC3\xA9");
  // A translation value packs the target's number in the low bits and the cost divided by 8 above
  // it, hence the mask here and the shift below; cost 16 is stored as 2.
  const uint32_t value = GetTransTarget(state, ids[0]);
  EXPECT_EQ(TargNumToUTF8(state, value & kTargetNumberMask), "resume");
  EXPECT_EQ(value >> kTargetCostShift, 2u);  // cost 16
  EXPECT_EQ(TargNumToUTF8(state, GetTransTarget(state, ids[1]) & kTargetNumberMask), "house");
}

TEST(MergedDictWriterCommandTest, RefusesBadInput) {
  lexora::testing::TempDir dir;
  // The line has a source but no tab and target, so the command reports it and exits with 1 before
  // writing any output.
  const std::string words = dir.WriteFile("w.tsv", "haus\n");
  EXPECT_NE(
      std::system(
          absl::StrCat(Writer(), " de en ", words, " ", dir.Path("o.bin"), " 2>/dev/null").c_str()),
      0);
  // With no arguments at all the command stops at its usage error.
  EXPECT_NE(std::system(absl::StrCat(Writer(), " 2>/dev/null").c_str()), 0);
}


// The candidates the engine's reader finds for a sentence of source words: "start+length
// target cost" each, the cost as the phrase segment's cost map reads it.
std::vector<std::string> Candidates(const std::string& file, int src_side,
                                    const std::vector<std::string>& words) {
  MergedDictImage state;
  state.src_side = src_side;
  state.memory_areas = {MemoryArea{reinterpret_cast<const uint8_t*>(file.data()),
                                   static_cast<uint32_t>(file.size())}};
  // These are EXPECTs because ASSERT macros return without a value and so cannot be used in a
  // function that returns a vector.
  EXPECT_TRUE(SanityCheckFiles(state.memory_areas));
  EXPECT_TRUE(ExtractSegments(state.memory_areas, &state.segments));
  EXPECT_TRUE(SanityCheckSegments(state.segments));
  EXPECT_TRUE(SanityCrossCheckSegments(state.segments));
  EXPECT_TRUE(BindSegments(&state));
  std::vector<std::string> tokens;
  std::vector<uint32_t> ids;
  ConvertSourceToInternal(state, words, &tokens, &ids);
  std::vector<uint32_t> records;
  DoTranslateSrcnumVec(state, ids, &records);
  // The writer adds a phrase segment, and with it a cost map, only when a direction has a source
  // with several options or an ordinary cost other than 0; otherwise the default map applies.
  const CostMap map =
      state.phrase_cost_map != nullptr ? ReadCostMap(state.phrase_cost_map) : CostMap();
  std::vector<std::string> out;
  // Each record is three words followed by its targets: start and length packed into one word
  // (start in the high 16 bits), the raw cost, and the target count. The step of 3 + count
  // therefore lands on the next record.
  for (size_t at = 0; at + 3 <= records.size();) {
    const uint32_t count = records[at + 2];
    std::string target;
    for (uint32_t k = 0; k < count; ++k) {
      absl::StrAppend(&target, k > 0 ? " " : "", TargNumToUTF8(state, records[at + 3 + k]));
    }
    out.push_back(absl::StrCat(records[at] >> 16, "+", records[at] & 0xFFFF, " ", target, " ",
                               CostFloat(map, records[at + 1])));
    at += 3 + count;
  }
  return out;
}

TEST(WordPairFileTest, SeveralWordSourcesAndSeveralTranslationsReachTheReader) {
  namespace dw = ::lexora::dict_writer;
  // Costs read back divided by 100, so 80 shows as -0.8. For "guten", "good" keeps 80 over 120,
  // and "fine" is stored as a step of 80 from it, giving 160 and -1.6. The double space in "auf
  // wieder  sehen" is skipped when the source is split.
  const std::vector<dw::WordPair> de_en = {
      {"guten", "good", 80},
      {"guten", "fine", 160},
      {"guten", "good", 120},  // the same target again keeps its lower cost
      {"tag", "day", 40},
      {"guten tag", "good day", 16},
      {"guten tag herr", "good day sir", 8},
      {"auf wieder  sehen", "goodbye", 0},  // its first words translate nothing alone
      {"haus", "house", dw::kWholeInputCost},
      {"haus", "home", 24},
      {"ja", "yes", dw::kWholeInputCost},
      {"ja", "yeah", dw::kWholeInputCost},  // a whole-input translation keeps the last
  };
  // The opposite direction shares the file and is read with side 1. "thank" only begins a phrase,
  // so it points at an n-gram node without a default and yields no candidate of its own, not even
  // the identity.
  const std::vector<dw::WordPair> en_de = {{"thank you", "danke", 8}, {"you", "du", 800}};
  const std::string file = dw::WriteWordPairFile("de", "en", de_en, en_de);
  struct Case {
    int side;
    std::vector<std::string> words;
    std::vector<std::string> candidates;
  };
  // A whole-input translation shows as -999999 and appears only when its source is the entire
  // sentence: "haus" alone offers "house", but "haus ja" drops both "house" and "yeah".
  const Case cases[] = {
      {0, {"guten"}, {"0+1 good -0.8", "0+1 fine -1.6"}},
      {0,
       {"Guten", "Tag"},
       {"0+1 good -0.8", "0+1 fine -1.6", "0+2 good day -0.16", "1+1 day -0.4"}},
      {0,
       {"guten", "tag", "herr"},
       {"0+1 good -0.8", "0+1 fine -1.6", "0+2 good day -0.16", "0+3 good day sir -0.08",
        "1+1 day -0.4", "2+1 -IDENTITY- 0"}},
      {0, {"tag", "guten"}, {"0+1 day -0.4", "1+1 good -0.8", "1+1 fine -1.6"}},
      // A word without a translation of its own passes through unchanged.
      {0, {"auf", "wieder", "sehen"}, {"0+3 goodbye 0", "1+1 -IDENTITY- 0", "2+1 -IDENTITY- 0"}},
      {0, {"auf", "wieder"}, {"1+1 -IDENTITY- 0"}},
      {0, {"haus"}, {"0+1 home -0.24", "0+1 house -999999"}},
      {0, {"haus", "ja"}, {"0+1 home -0.24"}},
      {0, {"ja"}, {"0+1 yeah -999999"}},
      {1, {"thank", "you"}, {"0+2 danke -0.08", "1+1 du -8"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(absl::StrJoin(c.words, " "));
    EXPECT_EQ(Candidates(file, c.side, c.words), c.candidates);
  }
}

TEST(WordPairFileTest, LaterOptionsCostWhatTheReaderAddsUp) {
  namespace dw = ::lexora::dict_writer;
  // Steps above 128 are multiples of 4 up to 632 and equal costs still step by 1, so later
  // costs come out a little off; a sum that would read as the whole-input cost is stepped
  // over rather than lost.
  std::vector<dw::WordPair> pairs = {
      {"a", "one", 0}, {"a", "two", 0}, {"a", "three", 200}, {"a", "four", 3000}};
  for (const char* t : {"b1", "b2", "b3", "b4", "b5", "b6", "b7", "b8", "b9"}) {
    pairs.push_back({"b", t, 4080});
  }
  const std::string file = dw::WriteWordPairFile("de", "en", pairs);
  // The second 0 becomes 1. The step from 1 to 200 is 199, stored as 196, which gives 197; the
  // step to 3000 is capped at 632, which gives 829.
  EXPECT_EQ(Candidates(file, 0, {"a"}),
            (std::vector<std::string>{"0+1 one 0", "0+1 two -0.01", "0+1 three -1.97",
                                      "0+1 four -8.29"}));
  // All nine cost 4080, the highest ordinary cost, so steps of 1 carry b2 to b8 through 4081 to
  // 4087. The next step would land on 4088, so b9 takes a step of 2 and ends at 4089.
  const std::vector<std::string> b = Candidates(file, 0, {"b"});
  // The count shows that no option was lost, and it keeps the loop below from passing on an empty
  // list.
  ASSERT_EQ(b.size(), 9u);
  for (const std::string& c : b) EXPECT_THAT(c, ::testing::Not(::testing::HasSubstr("-999999")));
}

}  // namespace
}  // namespace translating::native_app::mergeddict
