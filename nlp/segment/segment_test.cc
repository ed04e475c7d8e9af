/*
 * Pins the serialized form of the segment messages and the membership of their annotation enums.
 * The wire tests build messages through setters or hand-written bytes, then compare serialized
 * strings, parsed values or the parse result. Literal bytes are used because a round trip alone
 * would still pass if a field number or wire type changed on both sides. Each test builds its own
 * messages, so no state or order links them.
 */
#include <string>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "nlp/segment/segment.pb.h"

namespace nlp {
namespace {

// Appends byte by byte, so zero bytes stay in the string where a C-string constructor would stop
// at the first one.
std::string Bytes(std::initializer_list<int> bytes) {
  std::string out;
  for (int b : bytes) out.push_back(static_cast<char>(b));
  return out;
}

// Tags are (field << 3) | wire type as varints: 0xA8 0x01 is 168, field 21 varint; 0xCA 0x01 is
// 202, field 25 length-delimited. Setting the fields in reverse shows that the output order comes
// from the field numbers, and begin = 0 is written because it was set.
TEST(SegmentWireTest, SpanUsesTwoByteTagsInFieldOrder) {
  SegmentAnnotation_Label_Span span;
  span.set_string_value("a b");
  span.set_end(3);
  span.set_begin(0);
  EXPECT_EQ(span.SerializeAsString(),
            Bytes({0xA8, 0x01, 0x00, 0xB0, 0x01, 0x03, 0xCA, 0x01, 0x03, 'a', ' ', 'b'}));
}

TEST(SegmentWireTest, EmptyRequiredStringIsWritten) {
  Token token;
  token.set_raw("");
  token.set_surface("x");
  EXPECT_EQ(token.SerializeAsString(), Bytes({0x0A, 0x00, 0x12, 0x01, 'x'}));
}

// Tag 0x20 is field 4 as a varint, repeated for each value; 0x22 is the same field
// length-delimited, here two bytes holding both values.
TEST(SegmentWireTest, IntValuesAreUnpackedAndPackedIsAccepted) {
  SegmentAnnotation annotation;
  annotation.set_type(SegmentAnnotation::PIECE_IDS);
  annotation.add_int_values(1);
  annotation.add_int_values(2);
  EXPECT_EQ(annotation.SerializeAsString(), Bytes({0x08, 25, 0x20, 0x01, 0x20, 0x02}));

  SegmentAnnotation packed;
  ASSERT_TRUE(packed.ParseFromString(Bytes({0x08, 25, 0x22, 0x02, 0x01, 0x02})));
  EXPECT_THAT(packed.int_values(), ::testing::ElementsAre(1, 2));
}

TEST(SegmentWireTest, MissingRequiredFieldsFailTheParse) {
  struct Case {
    const char* name;
    // A whole serialized Segment, so each outer length must count the nested bytes: in the last
    // case 9 = 2 (type) + 2 + 5 (label holding the span).
    std::string bytes;
  } cases[] = {
      {"token without surface", Bytes({0x0A, 0x03, 0x0A, 0x01, 'a'})},
      {"token annotation without type", Bytes({0x0A, 0x06, 0x0A, 0x00, 0x12, 0x00, 0x1A, 0x00})},
      // A type that is not a member stays unknown and leaves the field absent.
      {"token annotation with an unknown type",
       Bytes({0x0A, 0x08, 0x0A, 0x00, 0x12, 0x00, 0x1A, 0x02, 0x08, 13})},
      {"span without end", Bytes({0x12, 0x09, 0x08, 0x09, 0x1A, 0x05, 0x12, 0x03, 0xA8, 0x01, 0x00})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Segment segment;
    EXPECT_FALSE(segment.ParseFromString(c.bytes));
  }
  // The control: raw and surface are present though empty, so only absence fails the parse.
  Segment segment;
  EXPECT_TRUE(segment.ParseFromString(Bytes({0x0A, 0x04, 0x0A, 0x00, 0x12, 0x00})));
}

TEST(SegmentWireTest, UnknownExtensionFieldSurvivesARoundTrip) {
  Segment segment;
  Token* token = segment.add_tokens();
  token->set_raw("a");
  token->set_surface("a");
  segment.add_annotations()->set_type(SegmentAnnotation::HAS_PERIOD_TRICK);
  const std::string known = segment.SerializeAsString();
  // Field 250, wire type 0: tag (250 << 3) = 0xD0 0x0F, value 7.
  const std::string extension = Bytes({0xD0, 0x0F, 0x07});

  Segment parsed;
  // The extension goes in first but comes out last, since unknown fields are written after the
  // known ones.
  ASSERT_TRUE(parsed.ParseFromString(extension + known));
  EXPECT_EQ(parsed.SerializeAsString(), known + extension);
  Segment copy;
  copy.CopyFrom(parsed);
  EXPECT_EQ(copy.SerializeAsString(), known + extension);
}

TEST(SegmentWireTest, MergeAppendsTokens) {
  Segment target;
  Segment source;
  for (const char* text : {"a", "b", "c"}) {
    Token* token = target.add_tokens();
    token->set_raw(text);
    token->set_surface(text);
  }
  for (const char* text : {"d", "e"}) {
    Token* token = source.add_tokens();
    token->set_raw(text);
    token->set_surface(text);
  }
  target.MergeFrom(source);
  ASSERT_EQ(target.tokens_size(), 5);
  EXPECT_EQ(target.tokens(3).raw(), "d");
  EXPECT_EQ(target.tokens(4).raw(), "e");
}

TEST(AnnotationTypesTest, MembershipNamesAndParsing) {
  for (int value : {13, 14, 26, 29, 31, 39, 43, 49, 56, -1}) {
    EXPECT_FALSE(TokenAnnotation_AnnotationTypes_IsValid(value)) << value;
  }
  int token_members = 0;
  for (int value = 0; value < 64; ++value) {
    token_members += TokenAnnotation_AnnotationTypes_IsValid(value);
  }
  // Counts members in 0 to 63 only; adding or removing one there changes the total.
  EXPECT_EQ(token_members, 34);
  for (int value : {3, 4, 8, 13, 14, 18, 19, 27, -1}) {
    EXPECT_FALSE(SegmentAnnotation_AnnotationTypes_IsValid(value)) << value;
  }
  int segment_members = 0;
  for (int value = 0; value < 64; ++value) {
    segment_members += SegmentAnnotation_AnnotationTypes_IsValid(value);
  }
  EXPECT_EQ(segment_members, 20);

  EXPECT_EQ(TokenAnnotation_AnnotationTypes_Name(TokenAnnotation::BEGIN_AND_END_BYTES),
            "BEGIN_AND_END_BYTES");
  EXPECT_EQ(TokenAnnotation_AnnotationTypes_Name(static_cast<TokenAnnotation_AnnotationTypes>(13)),
            "");
  SegmentAnnotation_AnnotationTypes value = SegmentAnnotation::TYPE;
  EXPECT_TRUE(SegmentAnnotation_AnnotationTypes_Parse("USER_INPUT", &value));
  EXPECT_EQ(value, 9);
  // Names match case-sensitively, and a failed parse leaves the earlier 9 in place.
  EXPECT_FALSE(SegmentAnnotation_AnnotationTypes_Parse("user_input", &value));
  EXPECT_EQ(value, 9);
  EXPECT_EQ(TokenAnnotation::META_TOKEN, 52);
  EXPECT_EQ(TokenAnnotation::SKIP, 55);
  EXPECT_EQ(SegmentAnnotation::MODES, 26);
}

}  // namespace
}  // namespace nlp
