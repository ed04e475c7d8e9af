/*
 * Pins the wire format and defaults of the token, sentence and task-specification messages, and
 * the text-to-type conversions of TaskContext. The message tests parse hand-written bytes and,
 * where nothing may be lost, serialise the result again and compare it with the input. One test
 * checks that an extension survives the trip through bytes, and the last one drives TaskContext
 * through tables of values. The tests share only Bytes and a constant minimal token, so they can
 * run in any order.
 */
#include <string>

#include "gtest/gtest.h"
#include "nlp/pelk/components/common/mobile/reordering_for_sentence.pb.h"
#include "nlp/pelk/components/common/mobile/sentence.pb.h"
#include "nlp/pelk/components/common/mobile/task_context.h"
#include "nlp/pelk/components/common/mobile/task_spec.pb.h"

namespace nlp_pelk::mobile {
namespace {

// Takes ints so that bytes of 0x80 and above can be listed without a narrowing error, and appends
// them one at a time so that a zero byte does not end the string.
std::string Bytes(std::initializer_list<int> bytes) {
  std::string out;
  for (int b : bytes) out.push_back(static_cast<char>(b));
  return out;
}

// word "a", start 5, end 5.
const std::string kMinimalToken = Bytes({0x0A, 0x01, 'a', 0x10, 0x05, 0x18, 0x05});

TEST(TokenTest, DefaultsAndRequiredFields) {
  Token token;
  ASSERT_TRUE(token.ParseFromString(kMinimalToken));
  EXPECT_EQ(token.start(), 5);
  EXPECT_EQ(token.end(), 5);
  EXPECT_EQ(token.head(), -1);
  EXPECT_EQ(token.break_level(), Token::SPACE_BREAK);

  // Without `end` the token is incomplete, and so is a sentence holding it.
  const std::string no_end = Bytes({0x0A, 0x01, 'a', 0x10, 0x05});
  // ParseFromString clears the message first, so the `end` of the previous parse cannot satisfy
  // the required field here.
  EXPECT_FALSE(token.ParseFromString(no_end));
  Sentence sentence;
  // Tag 0x1A is field 3, length-delimited, and the next byte is the token's length: 5 bytes
  // without `end`, 7 with it.
  EXPECT_FALSE(sentence.ParseFromString(Bytes({0x1A, 0x05}) + no_end));
  EXPECT_TRUE(sentence.ParseFromString(Bytes({0x1A, 0x07}) + kMinimalToken));
}

TEST(TokenTest, BreakLevelIsClosed) {
  Token token;
  // Tag 0x40 is field 8 as a varint (8 << 3 | 0). The enum has no value 7, so the field stays
  // unset and the getter returns the default.
  ASSERT_TRUE(token.ParseFromString(kMinimalToken + Bytes({0x40, 0x07})));
  EXPECT_FALSE(token.has_break_level());
  EXPECT_EQ(token.break_level(), Token::SPACE_BREAK);
  // The out-of-range value survives among the unrecognised fields.
  EXPECT_EQ(token.SerializeAsString(), kMinimalToken + Bytes({0x40, 0x07}));

  // Parsing afresh drops the unrecognised 7, and 2 is a declared value.
  ASSERT_TRUE(token.ParseFromString(kMinimalToken + Bytes({0x40, 0x02})));
  EXPECT_EQ(token.break_level(), Token::LINE_BREAK);

  EXPECT_EQ(Token_BreakLevel_Name(Token::SENTENCE_BREAK), "SENTENCE_BREAK");
  EXPECT_TRUE(Token_BreakLevel_IsValid(3));
  EXPECT_FALSE(Token_BreakLevel_IsValid(4));
  Token::BreakLevel level = Token::LINE_BREAK;
  EXPECT_TRUE(Token_BreakLevel_Parse("NO_BREAK", &level));
  EXPECT_EQ(level, Token::NO_BREAK);
  // Names are matched by case, and a failed parse leaves `level` as the previous call set it.
  EXPECT_FALSE(Token_BreakLevel_Parse("no_break", &level));
  EXPECT_EQ(level, Token::NO_BREAK);
}

TEST(TaskSpecTest, ParametersAndPartsAreGroups) {
  // Parameter {name "n" value "v"} as group 3; input {name "i" part {file_name "f"}} with
  // the part as group 6.
  const std::string bytes = Bytes({0x1B, 0x22, 0x01, 'n', 0x2A, 0x01, 'v', 0x1C,  //
                                   0x32, 0x08, 0x0A, 0x01, 'i', 0x33, 0x3A, 0x01, 'f', 0x34});
  TaskSpec spec;
  // Tag 0x1B opens group 3 (3 << 3 | 3) and 0x1C closes it (3 << 3 | 4). The input is a
  // length-delimited field 6 of 8 bytes, in which 0x33 and 0x34 enclose the part.
  ASSERT_TRUE(spec.ParseFromString(bytes));
  ASSERT_EQ(spec.parameter_size(), 1);
  EXPECT_EQ(spec.parameter(0).name(), "n");
  EXPECT_EQ(spec.parameter(0).value(), "v");
  ASSERT_EQ(spec.input_size(), 1);
  EXPECT_EQ(spec.input(0).name(), "i");
  ASSERT_EQ(spec.input(0).part_size(), 1);
  EXPECT_EQ(spec.input(0).part(0).file_name(), "f");
  // Equal bytes show that groups are also written back as groups, not as length-delimited
  // submessages.
  EXPECT_EQ(spec.SerializeAsString(), bytes);

  // A length-delimited field 3 is not a parameter.
  spec.ParseFromString(Bytes({0x1A, 0x03, 0x22, 0x01, 'n'}));
  // 0x1A is field 3 with wire type 2, where a group needs type 3, so the parser treats it as an
  // unknown field.
  EXPECT_EQ(spec.parameter_size(), 0);
  // A parameter without a name is incomplete.
  EXPECT_FALSE(spec.ParseFromString(Bytes({0x1B, 0x2A, 0x01, 'v', 0x1C})));
}

TEST(SentenceTest, ReorderingResultIsARegisteredExtension) {
  Sentence sentence;
  sentence.set_text("b a");
  // The sentence owns the extension; the pointer serves to fill it in place.
  ReorderingForSentence* result =
      sentence.MutableExtension(ReorderingForSentence::reordering_for_sentence);
  result->add_predicted_order(1);
  result->add_predicted_order(0);
  result->add_predicted_reordered_text("a b");

  Sentence parsed;
  ASSERT_TRUE(parsed.ParseFromString(sentence.SerializeAsString()));
  // If the extension were not registered, its bytes would be kept as an unknown field and this
  // would be false.
  ASSERT_TRUE(parsed.HasExtension(ReorderingForSentence::reordering_for_sentence));
  const ReorderingForSentence& read =
      parsed.GetExtension(ReorderingForSentence::reordering_for_sentence);
  ASSERT_EQ(read.predicted_order_size(), 2);
  EXPECT_EQ(read.predicted_order(0), 1);
  EXPECT_EQ(read.predicted_reordered_text(0), "a b");
}

TEST(TaskContextTest, TypedGetters) {
  TaskContext context;
  struct IntCase {
    const char* value;  // null: absent
    int expected;
  };
  // The base follows the prefix, so "0x10" is 16 and "010" is octal 8. Surrounding spaces are
  // accepted, but trailing letters, empty text and 4294967296 (2^32, too large for an int) give
  // the default 5.
  const IntCase kIntCases[] = {
      {nullptr, 5}, {"", 5}, {"0x10", 16}, {"010", 8}, {" 12 ", 12}, {"12a", 5},
      {"4294967296", 5},
  };
  for (const IntCase& c : kIntCases) {
    SCOPED_TRACE(c.value == nullptr ? "(absent)" : c.value);
    // Each row gets a new context, so an absent value does not pick up the "p" of the row before.
    TaskContext ctx;
    if (c.value != nullptr) ctx.SetParameter("p", c.value);
    EXPECT_EQ(ctx.Get("p", 5), c.expected);
  }

  struct BoolCase {
    const char* value;
    bool expected;  // default true
  };
  // Non-empty text other than the exact "true" reads as false instead of falling back. With a
  // default of true, the absent and empty rows show the fallback.
  const BoolCase kBoolCases[] = {
      {nullptr, true}, {"", true}, {"true", true}, {"TRUE", false},
      {"True", false},  {"1", false}, {"false", false},
  };
  for (const BoolCase& c : kBoolCases) {
    SCOPED_TRACE(c.value == nullptr ? "(absent)" : c.value);
    TaskContext ctx;
    if (c.value != nullptr) ctx.SetParameter("p", c.value);
    EXPECT_EQ(ctx.Get("p", true), c.expected);
  }

  context.SetParameter("empty", "");
  // For strings an empty value counts as present, unlike for the int and bool getters above.
  EXPECT_EQ(context.Get("empty", "default"), "");
  EXPECT_EQ(context.Get("absent", "default"), "default");
  context.SetParameter("f", "1.5 ");
  EXPECT_EQ(context.Get("f", 2.0f), 1.5f);
  context.SetParameter("f", "x");
  EXPECT_EQ(context.Get("f", 2.0f), 2.0f);

  EXPECT_EQ(context.GetInputPath("net"), "");
  context.SetInputPath("net", "a");
  // A second path under the same name replaces the first.
  context.SetInputPath("net", "b");
  EXPECT_EQ(context.GetInputPath("net"), "b");
}

}  // namespace
}  // namespace nlp_pelk::mobile
