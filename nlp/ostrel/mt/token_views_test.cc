/*
 * Checks the segment views and the packed alignments on small hand-made inputs. The view tests
 * build segments with AddToken and Annotate, often adding annotations between expectations to see
 * how the same segment's views change. The annotation tests compare pointers rather than contents,
 * which shows exactly which annotation a word received. The alignment tests use literal bit
 * values, so they fix the bit layout itself and not just a round trip.
 */
#include "nlp/ostrel/mt/token_views.h"

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"

namespace ostrel_mt {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Adds a label even without a value, so std::nullopt gives a label that has no integer. The
// returned pointer stays valid while more annotations are added, because protobuf keeps repeated
// messages in place; the pointer comparisons below depend on that.
nlp::TokenAnnotation* Annotate(nlp::Token* token, nlp::TokenAnnotation_AnnotationTypes type,
                               std::optional<int> value) {
  nlp::TokenAnnotation* annotation = token->add_annotations();
  annotation->set_type(type);
  nlp::TokenAnnotation_Label* label = annotation->add_labels();
  if (value.has_value()) label->set_int_value(*value);
  return annotation;
}

// The prefix makes raw and surface text differ, so a view reading the wrong field fails.
nlp::Token* AddToken(nlp::Segment* segment, const std::string& surface) {
  nlp::Token* token = segment->add_tokens();
  token->set_raw("raw:" + surface);
  token->set_surface(surface);
  return token;
}

TEST(TokenViewsTest, SurfaceWordsFollowReordering) {
  nlp::Segment segment;
  nlp::Token* ab = AddToken(&segment, "a b");
  nlp::Token* c = AddToken(&segment, "c");
  EXPECT_THAT(GetRawTokens(segment), ElementsAre("raw:a b", "raw:c"));
  EXPECT_THAT(GetSurfaceTokens(segment, true), ElementsAre("a", "b", "c"));
  // Token 0 goes to slot 1 and token 1 to slot 0; the two words of "a b" move together.
  Annotate(ab, nlp::TokenAnnotation::REORDERING, 1);
  Annotate(c, nlp::TokenAnnotation::REORDERING, 0);
  EXPECT_THAT(GetSurfaceTokens(segment, true), ElementsAre("c", "a", "b"));
  EXPECT_THAT(GetSurfaceTokens(segment, false), ElementsAre("a", "b", "c"));
  // Empty surfaces and doubled spaces give empty words.
  AddToken(&segment, "");
  AddToken(&segment, "d  e");
  // The last token has no annotation and claims its own index 3, so the positions 1, 0, 2, 3 still
  // form a permutation.
  Annotate(segment.mutable_tokens(2), nlp::TokenAnnotation::REORDERING, 2);
  EXPECT_THAT(GetSurfaceTokens(segment, true), ElementsAre("c", "a", "b", "", "d", "", "e"));
}

TEST(TokenViewsTest, Position) {
  nlp::Token token;
  token.set_raw("x");
  token.set_surface("x");
  EXPECT_EQ(GetPosition(4, token), 4);
  // An annotation of another type is skipped, so its 9 is not taken as a position.
  Annotate(&token, nlp::TokenAnnotation::RIFT_GROUPS, 9);
  EXPECT_EQ(GetPosition(4, token), 4);
  // The first REORDERING annotation decides, even without an integer.
  Annotate(&token, nlp::TokenAnnotation::REORDERING, std::nullopt);
  Annotate(&token, nlp::TokenAnnotation::REORDERING, 2);
  EXPECT_EQ(GetPosition(4, token), 4);
  // Annotation 0 is the RIFT_GROUPS one, so index 1 is the first REORDERING annotation. Its 7 wins
  // over the 2 of the later one.
  token.mutable_annotations(1)->mutable_labels(0)->set_int_value(7);
  EXPECT_EQ(GetPosition(4, token), 7);
  // Having no label at all also falls back to the index, and the second REORDERING annotation is
  // still not consulted.
  token.mutable_annotations(1)->clear_labels();
  EXPECT_EQ(GetPosition(4, token), 4);
}

// Positions written by the word reorderer that are not a permutation leave the segment
// in its own order instead of stopping the process or losing words.
TEST(TokenViewsTest, BadPositionsAreIgnored) {
  struct Case {
    const char* name;
    // An empty entry leaves the token without a REORDERING annotation, so it stands for its own
    // index.
    std::vector<std::optional<int>> positions;
  };
  // With three tokens the valid positions are 0 .. 2. The cases fail at different tokens:
  // "negative" at the first, before any slot is filled, the others at the second, after one slot
  // is taken.
  const Case cases[] = {
      {"past the end", {1, 3, 0}},
      {"negative", {-1, 0, 1}},
      {"repeated", {1, 1, 0}},
      {"unannotated token on a taken slot", {std::nullopt, 0, 2}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    nlp::Segment segment;
    for (size_t i = 0; i < c.positions.size(); ++i) {
      nlp::Token* token = AddToken(&segment, std::string(1, static_cast<char>('a' + i)));
      if (c.positions[i].has_value()) {
        Annotate(token, nlp::TokenAnnotation::REORDERING, *c.positions[i]);
      }
      // The value is the token's segment index, so the groups read 0, 1, 2 only if the annotation
      // view falls back to segment order as the word view does.
      Annotate(token, nlp::TokenAnnotation::RIFT_GROUPS, static_cast<int>(i));
    }
    EXPECT_THAT(GetSurfaceTokens(segment, true), ElementsAre("a", "b", "c"));
    const std::vector<const nlp::TokenAnnotation*> groups =
        GetTokenAnnotations(segment, nlp::TokenAnnotation::RIFT_GROUPS, true, true);
    // Stops the test here on a wrong size, since the loop below indexes three entries.
    ASSERT_EQ(groups.size(), 3u);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(groups[i]->labels(0).int_value(), i);
  }
}

TEST(TokenViewsTest, AnnotationsPerWord) {
  nlp::Segment segment;
  nlp::Token* first = AddToken(&segment, "a");
  AddToken(&segment, "b");
  nlp::Token* third = AddToken(&segment, "c");
  const nlp::TokenAnnotation* one = Annotate(first, nlp::TokenAnnotation::RIFT_GROUPS, 1);
  // Captures the segment by reference, so each call sees the annotations added since the last one.
  const auto groups = [&segment] {
    return GetTokenAnnotations(segment, nlp::TokenAnnotation::RIFT_GROUPS, true, true);
  };
  EXPECT_THAT(groups(), ElementsAre(one, nullptr, nullptr));
  const nlp::TokenAnnotation* three = Annotate(third, nlp::TokenAnnotation::RIFT_GROUPS, 3);
  // The unannotated middle word takes the next token's annotation.
  EXPECT_THAT(groups(), ElementsAre(one, three, three));
  // The token's first matching annotation; other types do not count.
  Annotate(first, nlp::TokenAnnotation::RIFT_GROUPS, 5);
  // Position 1 is this token's own index, so the order stays the same and only the annotation's
  // type is put to the test.
  Annotate(segment.mutable_tokens(1), nlp::TokenAnnotation::REORDERING, 1);
  EXPECT_THAT(groups(), ElementsAre(one, three, three));

  // A two-word token gives both words its annotation; split at tabs, it is one word.
  nlp::Segment pair;
  nlp::Token* xy = AddToken(&pair, "x y");
  const nlp::TokenAnnotation* a = Annotate(xy, nlp::TokenAnnotation::RIFT_GROUPS, 0);
  AddToken(&pair, "");
  EXPECT_THAT(GetTokenAnnotations(pair, nlp::TokenAnnotation::RIFT_GROUPS, false, true),
              ElementsAre(a, a, nullptr));
  // At tabs "x y" counts as one word and the empty surface as another, hence two entries instead
  // of three.
  EXPECT_THAT(GetTokenAnnotations(pair, nlp::TokenAnnotation::RIFT_GROUPS, false, false),
              ElementsAre(a, nullptr));
}

TEST(PhraseAlignmentTest, PackAndUnpack) {
  EXPECT_THAT(PhraseAlignment(uint64_t{0}), IsEmpty());
  const std::vector<std::vector<uint16_t>> rows = {{0}, {}, {1, 2}};
  // Row 0, column 0 is bit 0; row 2 with columns 1 and 2 gives bits 8 * 2 + 1 = 17 and 18.
  const uint64_t packed = (uint64_t{1} << 0) | (uint64_t{1} << 17) | (uint64_t{1} << 18);
  EXPECT_EQ(PhraseAlignment(rows), packed);
  // The empty row 1 has no key here, so the map form does not keep the number of rows.
  const std::map<int, std::set<int>> expected = {{0, {0}}, {2, {1, 2}}};
  EXPECT_EQ(PhraseAlignment(packed), expected);
  EXPECT_EQ(PhraseAlignment(expected), packed);
  // The corner bit: row 7, column 7.
  EXPECT_EQ(PhraseAlignment(std::map<int, std::set<int>>{{7, {7}}}), uint64_t{1} << 63);

  // Out of the 8 x 8 square.
  EXPECT_EQ(PhraseAlignment(std::vector<std::vector<uint16_t>>(9, {0})), 0u);
  // The limit counts entries, not distinct columns: nine entries are refused although each column
  // is below 8.
  EXPECT_EQ(PhraseAlignment(std::vector<std::vector<uint16_t>>{{0, 1, 2, 3, 4, 5, 6, 7, 7}}), 0u);
  EXPECT_EQ(PhraseAlignment(std::vector<std::vector<uint16_t>>{}), 0u);
  // Column 8 is dropped and column 1 remains as bit 1, value 2.
  EXPECT_EQ(PhraseAlignment(std::vector<std::vector<uint16_t>>{{1, 8}}), 2u);
  // Row 0 is valid, yet the bad key 8 makes the whole result 0.
  EXPECT_EQ(PhraseAlignment(std::map<int, std::set<int>>{{0, {0}}, {8, {0}}}), 0u);
  EXPECT_EQ(PhraseAlignment(std::map<int, std::set<int>>{{-1, {0}}}), 0u);
  // Only column 0 of row 1 is kept, bit 8 or 256. Column 8 would otherwise land on bit 16, in row
  // 2.
  EXPECT_EQ(PhraseAlignment(std::map<int, std::set<int>>{{1, {0, 8, -1}}}), 256u);
}

TEST(PhraseAlignmentTest, Transpose) {
  EXPECT_EQ(TransposeAlignment(2), 256u);  // row 0 column 1 -> row 1 column 0
  // The value is not symmetric: row 0 has column 1 but row 1 lacks column 0. One transposition
  // therefore changes it, and the second has to restore it.
  const uint64_t x = 0x8040201008040201ull ^ 0x00ff00000000f00full;
  EXPECT_EQ(TransposeAlignment(TransposeAlignment(x)), x);
  // A full row 0 becomes column 0 of every row, the lowest bit of each byte.
  EXPECT_EQ(TransposeAlignment(0x00000000000000ffull), 0x0101010101010101ull);
}

TEST(PhraseAlignmentTest, RowsOfCandidate) {
  TrgPhrase trg;
  // Two source and three target words, so the number of rows shows which side a view lists.
  trg.src_tokens = {"a", "b"};
  trg.tokens = {"x", "y", "z"};
  trg.alignment_s2t = PhraseAlignment(std::vector<std::vector<uint16_t>>{{2}, {0, 1}});
  trg.alignment_t2s = TransposeAlignment(trg.alignment_s2t);
  using Rows = std::vector<std::vector<uint16_t>>;
  EXPECT_EQ(PhraseAlignmentS2T(trg), (Rows{{2}, {0, 1}}));
  // Target words 0 and 1 both align to source word 1, and target word 2 to source word 0.
  EXPECT_EQ(PhraseAlignmentT2S(trg), (Rows{{1}, {1}, {0}}));
  // Nine target words empty both views, though the source side still has two words and the packed
  // numbers are unchanged.
  trg.tokens.resize(9, "w");
  EXPECT_THAT(PhraseAlignmentS2T(trg), IsEmpty());
  EXPECT_THAT(PhraseAlignmentT2S(trg), IsEmpty());
}

}  // namespace
}  // namespace ostrel_mt
