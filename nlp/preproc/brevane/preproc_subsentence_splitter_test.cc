/*
 * Runs the sub-sentence splitter through the component factory: an option string becomes a
 * component, Split cuts a SplittableSegment in place, and the tests read the sub-segments back. A
 * toy tokenizer makes each character one piece, or two for "#", so expected cuts can be counted by
 * hand. Blanks cost nothing and stay in front of the word that follows a cut. Later tests cover a
 * thread pool, an inner list taken from the call, and refused options.
 */
#include "nlp/preproc/brevane/preproc_subsentence_splitter.h"

#include <string>
#include <vector>

#include "absl/flags/flag.h"
#include "absl/flags/declare.h"
#include "base/testing/status_matchers.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"

ABSL_DECLARE_FLAG(int32_t, preproc_subsentence_splitter_thread_pool_size);

namespace nlp {
namespace {

using ::lexora::testing::StatusIs;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// A sub-word tokenizer for tests: every character of a word is one piece.
class PreprocTestCharPieces : public PreprocComponent {
 public:
  PreprocTestCharPieces() { mode_ = PREPROC_TOKENIZE; }
  absl::Status Tokenize(const ExtendedPreprocOptions&,
                        const std::vector<TokenizableSegment*>& segments) const override {
    for (TokenizableSegment* segment : segments) {
      for (int i = 0; i < segment->tokens_size(); ++i) {
        std::string pieces;
        for (char c : segment->surface(i)) {
          // UTF-8 continuation bytes (10xxxxxx) join the byte before them, so a two-byte character
          // such as C3 A4 counts as one piece.
          if ((static_cast<unsigned char>(c) & 0xC0) == 0x80) {
            pieces += c;
            continue;
          }
          if (!pieces.empty()) pieces += ' ';
          pieces += c == '#' ? std::string("# #") : std::string(1, c);
        }
        segment->SetTokenText(i, pieces);
      }
    }
    return absl::OkStatus();
  }
};

// The sub-segments of `text` under the splitter made from `options`.
std::vector<std::string> Cut(const std::string& options, const std::string& text,
                             const ExtendedPreprocOptions& call = ExtendedPreprocOptions()) {
  PreprocComponentFactory factory;
  absl::StatusOr<PreprocComponent*> splitter = factory.CreateComponent(
      "PreprocSubSentenceSplitter/subsplit_de_en:epp_components=\"PreprocTestCharPieces/tok\""
      ":todo=tok:" + options);
  EXPECT_TRUE(splitter.ok()) << splitter.status();
  // ASSERT macros need a void function, so a failed creation is reported by EXPECT and must return
  // before the dereference.
  if (!splitter.ok()) return {};
  SplittableSegment segment(text);
  EXPECT_TRUE((*splitter)->Split(call, &segment).ok());
  std::vector<std::string> out;
  for (auto it = segment.begin(); it != segment.end(); ++it) out.push_back(segment.GetText(it));
  return out;
}

// With budget 5, "aa bb" has 4 pieces and "cc" would make 6, so the cut falls before "cc". In the
// offset case "dd" (2) and "eeeeee" (6) stay apart although they total 8: the sub-segment starting
// at "dd" has only 10 - 2 - 3 = 5, while the one starting at the last word has 10 - 2 = 8.
TEST(PreprocSubSentenceSplitterTest, CutsBetweenWordsWithinTheBudget) {
  EXPECT_THAT(Cut("max_length=5", "aa bb cc"), ElementsAre("aa bb", " cc"));
  EXPECT_THAT(Cut("max_length=4", "aaa bb cc"), ElementsAre("aaa", " bb cc"));
  EXPECT_THAT(Cut("max_length=6", "aa bb cc"), ElementsAre("aa bb cc"));  // equal: whole
  EXPECT_THAT(Cut("max_length=5", "   "), ElementsAre("   "));
  EXPECT_THAT(Cut("max_length=-1", "aaaaaaaaaa"), ElementsAre("aaaaaaaaaa"));
  // Offsets 2 + 3 below 10: the first sub-segment has 7, the one of the last word 8, the
  // others 5.
  EXPECT_THAT(Cut("max_length=10:predecessor_cost_offset=2:successor_cost_offset=3",
                  "aaaa aaa bbbb ccccc dd eeeeee"),
              ElementsAre("aaaa aaa", " bbbb", " ccccc", " dd", " eeeeee"));
}

// In the second case "x" ends its sub-segment before the long word, whose four two-byte characters
// are halved 2 + 2 by character, not by byte. Afterwards the call's budget of 1 prevails over
// max_length=3.
TEST(PreprocSubSentenceSplitterTest, HalvesAWordThatAloneIsTooLong) {
  // 9 characters under a budget of 3: 4 + 5, then 2 + 2 and 2 + 3.
  EXPECT_THAT(Cut("max_length=3", "abcdefghi"), ElementsAre("ab", "cd", "ef", "ghi"));
  EXPECT_THAT(Cut("max_length=3", "x \xC3\xA4\xC3\xB6\xC3\xBC\xC3\x9F"),
              ElementsAre("x", " \xC3\xA4\xC3\xB6", "\xC3\xBC\xC3\x9F"));
  ExtendedPreprocOptions call;
  call.option_map["budget"] = "1";
  EXPECT_THAT(Cut("max_length=3", "abc", call), ElementsAre("a", "b", "c"));
  // "#" gives two pieces: a single character over budget is a part of its own instead of
  // being halved forever.
  EXPECT_THAT(Cut("max_length=3", "a#", call), ElementsAre("a", "#"));
  call.option_map["hopscot_offset"] = "1";  // nothing left of the budget
  PreprocComponentFactory factory;
  absl::StatusOr<PreprocComponent*> splitter = factory.CreateComponent(
      "PreprocSubSentenceSplitter/s:epp_components=\"PreprocTestCharPieces/tok\":todo=tok");
  ASSERT_TRUE(splitter.ok());
  SplittableSegment segment("abc");
  EXPECT_THAT((*splitter)->Split(call, &segment),
              StatusIs(absl::StatusCode::kInvalidArgument, HasSubstr("budget")));
}

// A budget of 127 holds 42 words of 3 pieces (126; a 43rd makes 129), so 100 words give 42 + 42 +
// 16.
TEST(PreprocSubSentenceSplitterTest, TheTranslatorsSpecificationCutsALongSentence) {
  std::string sentence;
  for (int i = 0; i < 100; ++i) sentence += (i == 0 ? "" : " ") + std::string("abc");
  PreprocComponentFactory factory;
  absl::StatusOr<PreprocComponent*> splitter = factory.CreateComponent(
      "PreprocSubSentenceSplitter/subsplit_de_en:epp_components=\""
      "PreprocTestCharPieces/subsentence_splitter_tokenizer:mode=annotate\""
      ":max_length=127:split_hierarchically=true:todo=\":subsentence_splitter_tokenizer\"");
  ASSERT_TRUE(splitter.ok()) << splitter.status();
  SplittableSegment segment(sentence);
  ASSERT_TRUE((*splitter)->Split(ExtendedPreprocOptions(), &segment).ok());
  int pieces = 0;
  for (auto it = segment.begin(); it != segment.end(); ++it) {
    // A word and its blank take 4 bytes. The first sub-segment has no leading blank, so 167 + 1
    // gives 42 words; the second has 168 bytes, and 169 / 4 still rounds down to 42.
    const int n = static_cast<int>(segment.GetText(it).size() + 1) / 4 * 3;
    EXPECT_LE(n, 127);
    pieces += n;
  }
  EXPECT_EQ(pieces, 300);
  EXPECT_EQ(segment.NumSegments(), 3);
}

TEST(PreprocSubSentenceSplitterTest, APoolGivesTheSameCuts) {
  absl::SetFlag(&FLAGS_preproc_subsentence_splitter_thread_pool_size, 3);
  PreprocComponentFactory factory;
  absl::StatusOr<PreprocComponent*> splitter = factory.CreateComponent(
      "PreprocSubSentenceSplitter/s:epp_components=\"PreprocTestCharPieces/tok\":todo=tok"
      ":max_length=5");
  // Set to 1 before the ASSERT, whose early return on failure would otherwise leave 3 for later
  // tests.
  absl::SetFlag(&FLAGS_preproc_subsentence_splitter_thread_pool_size, 1);
  ASSERT_TRUE(splitter.ok());
  SplittableSegment segment("aa bb cc\tdd ee ff");
  // Byte 8 is the tab, giving two pieces of 6 tokens. Each is cut separately under the budget of
  // 5, and the results must keep text order.
  ASSERT_TRUE(segment.Split(segment.begin(), {8}).ok());
  ASSERT_TRUE((*splitter)->Split(ExtendedPreprocOptions(), &segment).ok());
  std::vector<std::string> out;
  for (auto it = segment.begin(); it != segment.end(); ++it) out.push_back(segment.GetText(it));
  EXPECT_THAT(out, ElementsAre("aa bb", " cc", "\tdd ee", " ff"));
}

TEST(PreprocSubSentenceSplitterTest, TakesTheInnerListFromTheCallWithoutATodo) {
  auto factory = std::make_shared<PreprocComponentFactory>();
  ASSERT_TRUE(factory->CreateComponent("PreprocTestCharPieces/tok").ok());
  absl::StatusOr<PreprocComponent*> splitter =
      factory->CreateComponent("PreprocSubSentenceSplitter/subsplit_en_de:max_length=5");
  ASSERT_TRUE(splitter.ok()) << splitter.status();
  const auto* component = static_cast<const PreprocSubSentenceSplitter*>(*splitter);
  // The inner list is what follows the splitter's own name, up to its next occurrence. Without
  // that name the whole list counts; with the name last, nothing is left.
  const struct {
    const char* todo;
    const char* inner;
  } cases[] = {{"subsplit_en_de:upp:spm", "upp:spm"}, {"upp:spm", "upp:spm"},
               {"upp:subsplit_en_de", ""}, {"subsplit_en_de:tok:subsplit_en_de", "tok"}};
  for (const auto& c : cases) {
    ExtendedPreprocOptions call;
    call.option_map["preproc_todo"] = c.todo;
    EXPECT_THAT(component->GetToDo(call), lexora::testing::IsOkAndHolds(std::string(c.inner)));
  }
  ExtendedPreprocOptions call;
  call.option_map["preproc_todo"] = "subsplit_en_de:tok";
  // component_factory is a weak_ptr, so the local shared_ptr must keep the factory that knows
  // "tok" alive through Split.
  call.component_factory = factory;
  SplittableSegment segment("aa bb cc");
  ASSERT_TRUE((*splitter)->Split(call, &segment).ok());
  EXPECT_EQ(segment.NumSegments(), 2);
}

TEST(PreprocSubSentenceSplitterTest, RefusesBadSpecifications) {
  // Two rows leave no budget: 5 - 5 = 0, and 5 - 2 - 3 = 0 for a sub-segment with neighbours on
  // both sides.
  const struct {
    const char* options;
    const char* message;
  } cases[] = {
      {"max_length=x", "Could not parse integer 'x'"},
      {"speed=1", "Unknown option 'speed'"},
      {"max_length=5:max_length_offset=5", "budget is less than or equal to"},
      {"max_length=5:predecessor_cost_offset=2:successor_cost_offset=3", "budget is lower"},
      {"wpm_model=m.pb", "PreprocWordPieceModel"},
      {"spm_model=", "PreprocUpp2Light"},
      {"serialized_spm_model=!!", "Could not decode serialized_model from base32"},
      {"strict=1:todo=x", "You must define a sentence piece model or word piece model"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.options);
    PreprocComponentFactory factory;
    EXPECT_THAT(factory.CreateComponent(std::string("PreprocSubSentenceSplitter/s:") + c.options),
                StatusIs(absl::StatusCode::kInvalidArgument, HasSubstr(c.message)));
  }
}

}  // namespace
}  // namespace nlp

namespace nlp {
// Registration lets the factory create the toy tokenizer from the class name in the option strings
// above.
REGISTER_NLP_COMPONENT(nlp::PreprocComponent, PreprocTestCharPieces);
}  // namespace nlp
