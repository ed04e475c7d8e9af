/*
 * Pins down the compound-splitting protobuf messages from the outside: defaults, exact wire bytes,
 * required-field checks and enum helpers. Each test builds its own messages, so no state passes
 * between them and their order is free. The byte strings are written by hand, so renumbering a
 * field or changing its type fails here even when a round trip through the same schema would still
 * succeed.
 */
#include <string>

#include "gtest/gtest.h"
#include "nlp/morphology/compound_splitting/compound_vocabularies.pb.h"

namespace nlp {
namespace {

// Two weights are set before Clear, one with a non-zero default and one with a zero default, to
// show that Clear brings back the declared default and not plain zero.
TEST(CompoundVocabulariesTest, WeightsHaveTheirDefaultsAndClearRestoresThem) {
  CompoundWeights weights;
  EXPECT_FLOAT_EQ(weights.word_cost(), 20.0f);
  EXPECT_FLOAT_EQ(weights.substitution_cost(), 1.0f);
  weights.set_word_cost(3);
  weights.set_end_morpheme_cost(-1);
  weights.Clear();
  EXPECT_FLOAT_EQ(weights.word_cost(), 20.0f);
  EXPECT_FLOAT_EQ(weights.reserved_cost(), 0.0f);
  EXPECT_FLOAT_EQ(weights.joint_morpheme_cost(), 0.0f);
  EXPECT_FLOAT_EQ(weights.end_morpheme_cost(), 0.0f);
}

// The expected inner message is 24 bytes, which the outer length byte 0x18 repeats. Both repeated
// integer fields are packed: tag 0x12 is field 2 with a length, then the values. The explicit
// lengths given to std::string matter because the float's zero bytes would otherwise end the
// literal early.
TEST(CompoundVocabulariesTest, WireFormMatchesTheFieldNumbers) {
  CompoundVocabularies model;
  CompoundVocabulary* v = model.add_vocabularies();
  v->set_language(7);
  v->add_hashed_words(1);
  v->set_minimal_word_length(3);
  v->set_maximal_word_length(4);
  v->mutable_weights()->set_end_morpheme_cost(1.0f);
  v->mutable_morphemes()->add_separable_suffixes("x");
  v->add_exception_fingerprints(2);
  // 0a len | 08 07 | 12 01 01 | 18 03 | 20 04 | 2a 05 2d 00 00 80 3f | 32 03 3a 01 78 | 52 01 02
  const std::string inner(
      "\x08\x07\x12\x01\x01\x18\x03\x20\x04\x2a\x05\x2d\x00\x00\x80\x3f\x32\x03\x3a\x01\x78"
      "\x52\x01\x02",
      24);
  EXPECT_EQ(model.SerializeAsString(), std::string("\x0a\x18", 2) + inner);
}

TEST(CompoundVocabulariesTest, AVocabularyWithoutARequiredFieldDoesNotParse) {
  CompoundVocabulary partial;
  partial.set_language(1);
  partial.set_minimal_word_length(3);  // no maximal_word_length
  // The wrapper is built by hand so that the incomplete message can be embedded. Its four bytes,
  // 08 01 18 03, give the length byte 04; the cast to one char holds only for sizes below 128.
  const std::string bytes = std::string("\x0a", 1) +
                            static_cast<char>(partial.ByteSizeLong()) +
                            partial.SerializePartialAsString();
  CompoundVocabularies model;
  EXPECT_FALSE(model.ParseFromString(bytes));
  EXPECT_TRUE(model.ParseFromString(""));  // no vocabularies at all
}

TEST(CompoundVocabulariesTest, PhaseTypeFunctions) {
  EXPECT_TRUE(CompoundPhaseSpec_CSPhaseTypes_IsValid(2));
  EXPECT_FALSE(CompoundPhaseSpec_CSPhaseTypes_IsValid(3));
  EXPECT_EQ(CompoundPhaseSpec_CSPhaseTypes_Name(CompoundPhaseSpec::CS_PARTS), "CS_PARTS");
  EXPECT_EQ(CompoundPhaseSpec_CSPhaseTypes_Name(static_cast<CompoundPhaseSpec_CSPhaseTypes>(9)),
            "");
  CompoundPhaseSpec_CSPhaseTypes value = CompoundPhaseSpec::CS_VOCAB;
  EXPECT_TRUE(CompoundPhaseSpec_CSPhaseTypes_Parse("CS_MERGE", &value));
  EXPECT_EQ(value, CompoundPhaseSpec::CS_MERGE);
  // A failed parse must leave the output alone, so value still holds CS_MERGE from the successful
  // call.
  EXPECT_FALSE(CompoundPhaseSpec_CSPhaseTypes_Parse("CS_OTHER", &value));
  EXPECT_EQ(value, CompoundPhaseSpec::CS_MERGE);
}

TEST(CompoundVocabulariesTest, ConfigurationMessagesAndTheirGroups) {
  CompoundParameterSpec spec;
  // Defaults are visible through the getters but are not written out, which is why the serialized
  // bytes below hold only the text and the group.
  EXPECT_EQ(spec.first_number(), 4);
  EXPECT_EQ(spec.fourth_number(), 500);
  EXPECT_TRUE(spec.first_switch());
  EXPECT_TRUE(spec.third_switch());
  EXPECT_FALSE(spec.IsInitialized());
  spec.set_first_text("a");
  CompoundParameterSpec_Dictionaries* dictionary = spec.add_dictionaries();
  dictionary->set_dictionary_first("x");
  // Initialization is checked recursively: one incomplete group makes the whole spec incomplete,
  // although its own required text is already set.
  EXPECT_FALSE(spec.IsInitialized());
  dictionary->set_dictionary_second("y");
  EXPECT_TRUE(spec.IsInitialized());
  // Field 20 as a group: start tag 0xa3 0x01, end tag 0xa4 0x01.
  EXPECT_EQ(spec.SerializeAsString(),
            std::string("\x0a\x01" "a" "\xa3\x01\xaa\x01\x01x\xb2\x01\x01y\xa4\x01", 15));

  CompoundFinalizeParameterSpec finalize;
  CompoundFinalizeParameterSpec_Filters* filter = finalize.add_filters();
  EXPECT_EQ(filter->filter_number(), 2);
  EXPECT_FALSE(finalize.IsInitialized());
  filter->set_filter_text("f");
  EXPECT_TRUE(finalize.IsInitialized());
  CompoundPhaseSpec phase;
  EXPECT_FALSE(phase.IsInitialized());
}

}  // namespace
}  // namespace nlp
