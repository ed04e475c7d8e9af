/*
 * Checks the scheme tables through their public functions, using expected values written out by
 * hand instead of taken from the tables. The model-name tests cover the source and name of data
 * types, then the resolution of whole entries. The setting tests pin the walk order and the
 * numbering, then parse small hand-made schemes to show that each row's accessor reads the field
 * its number promises, which the compile-time check cannot see.
 */
#include "i18n/input/engine/formats/scheme_tables.h"

#include <string>
#include <vector>

#include "base/testing/hex_bytes.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"

namespace z18a_vuvir::engine::hmm {
namespace {

using ::lexora::testing::Bytes;
using ::testing::ElementsAreArray;
using Source = ModelTypeNameSource;

// Samples each kind of name source by hand, then sweeps all types to check the rule that a name is
// present exactly when the source is kFixed.
TEST(ModelTypeNameTest, DataTypesNameTheirModels) {
  struct Case {
    int data_type;
    Source source;
    const char* name;
  };
  // The last two rows lie just outside the valid range of 0 to 43, one on each side.
  const Case cases[] = {
      {proto::UNKNOWN_DATA_TYPE, Source::kNone, ""},
      {proto::STATIC_DICTIONARY_DATA, Source::kFixed, "StaticDictionary"},
      {proto::USER_DICTIONARY_DATA, Source::kFixed, "DoubleTrieUserDictionary"},
      {proto::OPTIONAL_DICTIONARY_DATA, Source::kFixed, "DoubleTrieUserDictionary"},
      {proto::TOKEN_DICTIONARY_DATA, Source::kTypeNameHeader, ""},
      {proto::TOKEN_EXPANDER_DICTIONARY_DATA, Source::kTypeNameHeader, ""},
      {proto::DEPRECATED_BINARY_SEARCH_BIGRAM_MODEL_DATA, Source::kNone, ""},
      {proto::COMPOSED_NGRAM_MODEL_DATA, Source::kFixed, "ComposedNGramModelReader"},
      {proto::RAIL_TWIDDLER_DATA, Source::kFixed, "rail"},
      {proto::CONTEXT_ID_DICTIONARY_DATA, Source::kFixed, "StaticDictionary"},
      {proto::SINGLE_TRIE_OPTIONAL_DICTIONARY_DATA, Source::kFixed, "SingleTrieUserDictionary"},
      {proto::WORD_ID_TABLE_DATA, Source::kFixed, "WordIDTable"},
      {proto::SIMPLE_BINARY_SEARCH_BIGRAM_MODEL_DATA, Source::kFixed, "SimpleBigramModel"},
      {proto::LOUDS_8_NGRAM_MODEL_DATA, Source::kFixed, "Louds8NgramModel"},
      {proto::AUTOMATIC_DATA_TYPE, Source::kTypeNameHeader, ""},
      {proto::SPECIFIED_TYPE_NAME, Source::kTypeNameField, ""},
      {proto::LSTM_LANGUAGE_MODEL_DATA_PIE, Source::kFixed, "TFPieLstmLM"},
      {proto::COMPACT_LOUDS_REVERSE_NGRAM_MODEL_DATA, Source::kFixed,
       "CompactLoudsReverseNgramModel"},
      {proto::POLYPHONE_DICTIONARY_DATA, Source::kTypeNameHeader, ""},
      {proto::CHAR_ID_TABLE_DATA, Source::kFixed, "CharIDTable"},
      {-1, Source::kNone, ""},
      {44, Source::kNone, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.data_type);
    const ModelTypeName name = ModelTypeNameOfDataType(c.data_type);
    EXPECT_EQ(name.source, c.source);
    // A string_view compares by content here, so the empty view of a type without a fixed name
    // equals "".
    EXPECT_EQ(name.name, c.name);
  }
  int fixed = 0;
  for (int type = 0; type < proto::DataType_ARRAYSIZE; ++type) {
    const ModelTypeName name = ModelTypeNameOfDataType(type);
    // Catches a kFixed row with an empty name as well as a stray name on a row of another source.
    EXPECT_EQ(name.source == Source::kFixed, !name.name.empty()) << type;
    fixed += name.source == Source::kFixed;
  }
  // 44 types: two make no model, four are named by their bytes, one by its entry.
  EXPECT_EQ(fixed, 37);
}

TEST(ModelTypeNameTest, EntriesOfSpecifiedTypeUseTheirTypeName) {
  proto::DataInfo info;
  info.set_type_name("CharIDTable");
  // The same `type_name` stays set through the next three expectations, so the changing results
  // come from the data type alone.
  info.set_data_type(proto::SPECIFIED_TYPE_NAME);
  EXPECT_EQ(ModelTypeNameOf(info), "CharIDTable");
  info.set_data_type(proto::CLASS_NGRAM_MODEL);  // type_name only counts for type 35
  EXPECT_EQ(ModelTypeNameOf(info), "ClassNGramModel");
  info.set_data_type(proto::TOKEN_DICTIONARY_DATA);
  EXPECT_EQ(ModelTypeNameOf(info), "");
  // A type this build does not know reads as UNKNOWN_DATA_TYPE.
  ASSERT_TRUE(info.ParseFromString(Bytes("08 2C 3A 01 78")));
  // Parsing clears the message first, so the type set above does not carry over, and the name in
  // the parsed entry is not used either.
  EXPECT_EQ(ModelTypeNameOf(info), "");
}

TEST(SettingTableTest, WalkOrderAndFieldNumbers) {
  const std::vector<int> expected_order = {20, 21, 22, 34, 45, 23, 24, 35, 44, 25, 26, 27, 28, 29,
                                           46, 43, 30, 31, 32, 33, 37, 38, 36, 39, 40, 41, 42};
  std::vector<int> order;
  for (const SchemeSetting& setting : SettingWalkOrder()) {
    order.push_back(setting.type);
    EXPECT_EQ(setting.field_number + 18, setting.type);
    // Comparing addresses, not contents, shows that the search returns the very row being walked
    // and that no earlier row has the same type.
    EXPECT_EQ(FindSchemeSetting(setting.type), &setting);
    EXPECT_EQ(SettingTypeOfSchemeField(setting.field_number), setting.type);
  }
  EXPECT_THAT(order, ElementsAreArray(expected_order));
  // 19 and 47 are the neighbours of the valid range 20 to 46.
  for (int type : {0, 1, 19, 47, -1}) {
    EXPECT_EQ(FindSchemeSetting(type), nullptr) << type;
  }
  // 46 is a valid setting type but not a field number, so it guards against mixing up the two
  // numberings.
  for (int field : {0, 1, 29, 46}) {
    EXPECT_EQ(SettingTypeOfSchemeField(field), proto::UNKNOWN_SETTING_TYPE) << field;
  }
}

// The tag of a length-delimited field, as a varint.
std::string LengthDelimitedTag(int field_number) {
  std::string out;
  // The low three bits hold wire type 2, length-delimited. Field 2 gives 2 << 3 | 2 = 18, a single
  // byte 0x12. Field 16 gives 130, which needs two bytes: 0x82, then 130 >> 7 = 1. The loop has no
  // condition because the shifts always bring the tag below 0x80.
  for (unsigned tag = field_number << 3 | 2;; tag >>= 7) {
    if (tag < 0x80) {
      out.push_back(static_cast<char>(tag));
      return out;
    }
    // The high bit tells the parser that another byte follows.
    out.push_back(static_cast<char>((tag & 0x7F) | 0x80));
  }
}

// Schemes written byte by byte: each holds one field, present and empty, and only the type
// that field number + 18 gives is found, with an empty value.
TEST(SettingTableTest, EachSchemeFieldIsFoundUnderItsType) {
  for (int field = 2; field <= 28; ++field) {
    SCOPED_TRACE(field);
    proto::SettingScheme scheme;
    // The zero byte is the field's length. It is added as a char because a "\0" literal would end
    // at once and append nothing.
    ASSERT_TRUE(scheme.ParseFromString(LengthDelimitedTag(field) + '\0'));
    std::vector<int> found;
    for (const SchemeSetting& setting : SettingWalkOrder()) {
      // A field that is present but empty must still give a non-null pointer.
      if (const auto* message = setting.find(scheme)) {
        found.push_back(setting.type);
        EXPECT_EQ(message->SerializeAsString(), "");
      }
    }
    // The whole list is compared, so a second row that reads the same field would fail too.
    EXPECT_THAT(found, ElementsAreArray({field + 18}));
  }
  proto::SettingScheme engine_id_only;
  ASSERT_TRUE(engine_id_only.ParseFromString(Bytes("0A 05 6B 6F 2D 65 6E")));
  // With only field 1 set, no row may report a message, which also shows that absent fields give
  // null instead of a default instance.
  for (const SchemeSetting& setting : SettingWalkOrder()) {
    EXPECT_EQ(setting.find(engine_id_only), nullptr) << setting.type;
  }
}

}  // namespace
}  // namespace z18a_vuvir::engine::hmm
