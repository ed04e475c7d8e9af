/*
 * Checks vocabulary parsing, word lookup with its unknown-word fallback, and the errors for
 * malformed text. The parsing and lookup tests share one sample text whose irregular spacing,
 * blank line and repeated word exercise the edge cases, while the error cases bring their own
 * short texts.
 */
#include "nlp/glossight/nmt_decoder/vocab.h"

#include <string>
#include <vector>

#include "base/testing/status_matchers.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"

namespace ostrel_nmt {
namespace {

using ::lexora::testing::StatusIs;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// ids: <unk> 0, <s> 1, </s> 2, the 3, c_<unk>_t 4, cat 5, the 6 (repeat), x 7
constexpr char kText[] = "<unk>\n<s>\t-1.5\n\n  </s>  \nthe\t0.25\nc_<unk>_t\ncat\t\nthe\nx\r\n";

// The sample has nine lines but eight ids, as the blank one is skipped. Ids 8 and -1 lie just
// outside the range on either side.
TEST(VocabTest, ParsesIdsAndSpecials) {
  LX_ASSERT_OK_AND_ASSIGN(Vocab vocab, Vocab::Create(kText));
  EXPECT_EQ(vocab.size(), 8);
  EXPECT_EQ(vocab.unk_id(), 0);
  EXPECT_EQ(vocab.bos_id(), 1);
  EXPECT_EQ(vocab.eos_id(), 2);
  EXPECT_EQ(vocab.IdToWord(2), "</s>");
  EXPECT_EQ(vocab.IdToWord(5), "cat");
  EXPECT_EQ(vocab.IdToWord(7), "x");
  EXPECT_EQ(vocab.IdToWord(8), "");
  EXPECT_EQ(vocab.IdToWord(-1), "");
  EXPECT_TRUE(vocab.IsUnkClass(4));
  EXPECT_FALSE(vocab.IsUnkClass(0));
}

// "ct" shows that a word of two bytes is enough for a class. "<unk>" finds no class of its own
// form here and so keeps id 0, as does the empty word.
TEST(VocabTest, WordsToIds) {
  LX_ASSERT_OK_AND_ASSIGN(Vocab vocab, Vocab::Create(kText));
  const std::vector<std::string> words = {"the", "cat", "coat", "dog", "<unk>", "", "x", "ct"};
  // "the" keeps its first id; "coat" and "ct" take the c_<unk>_t class, "dog" has none.
  EXPECT_THAT(vocab.WordsToIds(words), ElementsAre(3, 5, 4, 0, 0, 0, 7, 4));
}

TEST(VocabTest, ConvertToUnk) {
  EXPECT_EQ(Vocab::ConvertToUnk("cat"), "c_<unk>_t");
  EXPECT_EQ(Vocab::ConvertToUnk("a"), "a_<unk>_a");
  // Bytes, not characters: the first and last byte of "é" (C3 A9).
  EXPECT_EQ(Vocab::ConvertToUnk("\xC3\xA9"), "\xC3_<unk>_\xA9");
  EXPECT_EQ(Vocab::ConvertToUnk(""), "");
}

// The missing-word checks run in the order unk, bos, eos, so the empty text, which lacks all
// three, reports the first. The repeated words are reported while parsing, before those checks are
// reached.
TEST(VocabTest, MalformedTexts) {
  struct {
    const char* text;
    const char* rule;
  } cases[] = {
      {"<unk>\n<s>\n</s>\nw\tnot-a-number\n", "strings::safe_strtof(item.second, &prior)"},
      {"<unk>\n<s>\n</s>\n<s>\n", "-1 == bos_id_"},
      {"<unk>\n<s>\n</s>\n</s>\n", "-1 == eos_id_"},
      {"<unk>\n<s>\n</s>\n<unk>\n", "-1 == unk_id_"},
      {"<s>\n</s>\n", "-1 != unk_id_"},
      {"<unk>\n</s>\n", "-1 != bos_id_"},
      {"<unk>\n<s>\n", "-1 != eos_id_"},
      {"", "-1 != unk_id_"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_THAT(Vocab::Create(c.text), StatusIs(absl::StatusCode::kDataLoss, HasSubstr(c.rule)));
  }
}

}  // namespace
}  // namespace ostrel_nmt
