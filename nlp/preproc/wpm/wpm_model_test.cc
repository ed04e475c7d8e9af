/*
 * Checks which adjacent pair of symbols merges first, how exceptions and delimiters change the
 * result, and which models are refused. Each model test builds a small model with MakeModel, loads
 * it directly or from its serialized form, and compares exact output. The last test covers the
 * free UTF-8 helpers, which need no model. Expected ids follow from the tables beside each case,
 * so changing a table means retracing the merges.
 */
#include "nlp/preproc/wpm/wpm_model.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/testing/log_capture.h"
#include "nlp/preproc/wpm/wpm_test_model.h"

namespace nlp {
namespace {

using ::nlp::testing::MakeModel;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

const std::vector<std::pair<std::string, int>> kUnits = {{"a", 1}, {"b", 2}, {"c", 3}, {"d", 4}};

std::vector<int> Ids(const WordPieceModel& model, const std::string& word, int max_symbols = 0) {
  std::vector<int> ids;
  EXPECT_TRUE(model.EncodeSingle(word, &ids, max_symbols)) << word;
  return ids;
}

TEST(WordPieceModelTest, LowestMergedIdFirstThenLeftmost) {
  struct Case {
    const char* name;
    std::vector<std::tuple<int, int, int>> rules;
    const char* word;
    int max_symbols;
    std::vector<int> ids;
  };
  // In the first case b and c merge to 5 before a and b can merge to 10, and no rule covers (1,
  // 5). In "aaa" the left pair becomes 8, and (8, 1) has no rule. A max_symbols of 6 bars the
  // merge to 7 but not to 5; 0 sets no limit.
  const Case cases[] = {
      {"lower id wins though further right", {{1, 2, 10}, {2, 3, 5}}, "abc", 0, {1, 5}},
      {"equal ids: leftmost first", {{1, 2, 7}, {3, 4, 7}}, "abcd", 0, {7, 7}},
      {"merges chain", {{1, 2, 5}, {5, 3, 6}}, "abc", 0, {6}},
      {"limit keeps the pair", {{1, 2, 7}}, "ab", 6, {1, 2}},
      {"limit admits lower ids", {{1, 2, 5}}, "ab", 6, {5}},
      {"single unit needs no rule", {{1, 2, 5}}, "c", 0, {3}},
      {"a run of one pair", {{1, 1, 8}}, "aaa", 0, {8, 1}},
  };
  for (const Case& c : cases) {
    WordPieceModel model;
    ASSERT_TRUE(model.InitFromPb(MakeModel(kUnits, {{"m5", 5}, {"m6", 6}, {"m7", 7}, {"m8", 8},
                                                    {"m10", 10}},
                                           c.rules)))
        << c.name;
    EXPECT_EQ(Ids(model, c.word, c.max_symbols), c.ids) << c.name;
  }
}

TEST(WordPieceModelTest, SymbolTextsAndExceptions) {
  WordPieceModelPB pb = MakeModel(kUnits, {{"ab", 5}}, {{1, 2, 5}});
  pb.add_exceptions("dcba");
  pb.add_regex_exceptions("c+");
  // An invalid pattern must neither fail the load nor disable the "c+" beside it.
  pb.add_regex_exceptions("(unclosed");
  WordPieceModel model;
  ASSERT_TRUE(model.LoadFromPbStr(pb.SerializeAsString()));
  std::vector<std::string> pieces;
  ASSERT_TRUE(model.EncodeSingle("abc", &pieces, 0));
  EXPECT_THAT(pieces, ElementsAre("ab", "c"));
  // pieces still holds the previous result, so the exact match also shows that EncodeSingle
  // replaces the contents.
  ASSERT_TRUE(model.EncodeSingle("dcba", &pieces, 0));
  EXPECT_THAT(pieces, ElementsAre("dcba"));
  ASSERT_TRUE(model.EncodeSingle("ccc", &pieces, 0));
  EXPECT_THAT(pieces, ElementsAre("ccc"));
  // A pattern must match the whole word.
  EXPECT_FALSE(model.IsMatchingAnyExceptions("cca"));
  std::vector<int> ids;
  // As ids, an excepted word is a single -1 instead of its units 4, 3, 2, 1.
  ASSERT_TRUE(model.EncodeSingleBasic("dcba", &ids));
  EXPECT_THAT(ids, ElementsAre(-1));
}

TEST(WordPieceModelTest, DelimitedBasicUnits) {
  WordPieceModelPB pb = MakeModel({{"ab", 1}, {"c", 2}}, {{"abc", 3}}, {{1, 2, 3}});
  // Units may be longer than one character here: "ab-+c" splits into ab and c, ids 1 and 2, which
  // merge to 3. Empty fields are dropped, so "-+-" encodes successfully to nothing.
  pb.set_basic_delimiters("-+");
  WordPieceModel model;
  ASSERT_TRUE(model.InitFromPb(pb));
  EXPECT_THAT(Ids(model, "ab-+c"), ElementsAre(3));
  EXPECT_THAT(Ids(model, "-+-"), IsEmpty());
}

TEST(WordPieceModelTest, MissingUnitFailsNamingItsCodePointOnly) {
  WordPieceModel model;
  ASSERT_TRUE(model.InitFromPb(MakeModel(kUnits, {}, {})));
  lexora::testing::ScopedLogCapture logs;
  std::vector<int> ids;
  EXPECT_FALSE(model.EncodeSingle("ab\xC3\xA9", &ids, 0));
  std::vector<std::string> errors;
  for (const auto& line : logs.lines()) {
    if (line.severity == lexora::LogSeverity::kError) errors.push_back(line.message);
  }
  ASSERT_FALSE(errors.empty());
  EXPECT_THAT(errors[0], ::testing::HasSubstr("U+00E9"));
  for (const std::string& error : errors) EXPECT_THAT(error, ::testing::Not(::testing::HasSubstr("ab")));
}

TEST(WordPieceModelTest, LoadingChecks) {
  const WordPieceModelPB good = MakeModel(kUnits, {}, {});
  WordPieceModel model;
  WordPieceModelPB with_vecs = good;
  with_vecs.add_str_vecs()->add_strs("ignored");
  EXPECT_TRUE(model.LoadFromPbStr(with_vecs.SerializeAsString()));

  WordPieceModelPB no_number = good;
  // SerializePartialAsString skips the check for required fields, so the incomplete message still
  // reaches the loader.
  no_number.clear_model_number();
  EXPECT_FALSE(model.LoadFromPbStr(no_number.SerializePartialAsString()));
  WordPieceModelPB no_delimiters = good;
  no_delimiters.clear_basic_delimiters();
  EXPECT_FALSE(model.LoadFromPbStr(no_delimiters.SerializePartialAsString()));
  WordPieceModelPB half_rule = good;
  half_rule.add_symbolpairset()->set_i32(9);
  EXPECT_FALSE(model.LoadFromPbStr(half_rule.SerializePartialAsString()));
  EXPECT_FALSE(model.LoadFromPbStr("\xff\xff"));
  // A failed parse leaves the model as it was.
  EXPECT_THAT(Ids(model, "ab"), ElementsAre(1, 2));

  // Duplicates are refused: two rules for the pair (1, 2), or one exception listed twice.
  EXPECT_FALSE(model.InitFromPb(MakeModel(kUnits, {}, {{1, 2, 5}, {1, 2, 6}})));
  WordPieceModelPB twice = good;
  twice.add_exceptions("x");
  twice.add_exceptions("x");
  EXPECT_FALSE(model.InitFromPb(twice));
}

TEST(WordPieceModelTest, SymbolVectors) {
  WordPieceModel model;
  std::vector<std::string> texts;
  EXPECT_FALSE(model.GetSymbolVec(&texts));
  ASSERT_TRUE(model.InitFromPb(MakeModel({{"a", 1}}, {}, {})));
  // MakeModel stores ten times the id with a unit, hence 10 for id 1.
  std::vector<std::pair<std::string, long long>> pairs;
  ASSERT_TRUE(model.GetSymbolVec(&pairs));
  EXPECT_THAT(pairs, ElementsAre(std::make_pair(std::string("a"), 10LL)));
}

TEST(Utf8Test, DecodeReplacesInvalidBytesAndEncodeRoundTrips) {
  EXPECT_THAT(DecodeUtf8("a\xC3\xA9\xE2\x96\x81\xF0\x9F\x98\x80"),
              ElementsAre(U'a', 0xE9, 0x2581, 0x1F600));
  // Each byte of a malformed sequence yields its own U+FFFD: two for the overlong C0 AF, three for
  // the encoded surrogate ED A0 80. The literal is split because b would otherwise extend the hex
  // escape.
  EXPECT_THAT(DecodeUtf8("\xC0\xAF" "b\xED\xA0\x80"),
              ElementsAre(0xFFFD, 0xFFFD, U'b', 0xFFFD, 0xFFFD, 0xFFFD));
  for (const int cp : {0x41, 0xE9, 0x2581, 0x1F600}) {
    EXPECT_THAT(DecodeUtf8(UnicodeCharToUTF8(cp)), ElementsAre(static_cast<char32_t>(cp)));
  }
}

}  // namespace
}  // namespace nlp
