// The data and setting schemes of a Korean and a Chinese engine, written in text form and
// encoded at build time by protoc (an encoder independent of our generated code), read as a
// package's scheme files are read.
#include <fstream>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "base/file.h"
#include "base/testing/environment.h"
#include "base/testing/hex_bytes.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "i18n/input/engine/formats/data_scheme.pb.h"
#include "i18n/input/engine/formats/decoder_setting.pb.h"
#include "i18n/input/engine/formats/dictionary_setting.pb.h"
#include "i18n/input/engine/formats/language.pb.h"
#include "i18n/input/engine/formats/scheme_tables.h"
#include "i18n/input/engine/formats/setting_scheme.pb.h"

namespace z18a_vuvir::engine::hmm {
namespace {

using ::lexora::file::SerializeDeterministic;
using ::lexora::testing::Bytes;
using ::lexora::testing::Hex;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

// A file that cannot be opened is reported by a non-fatal check that prints the path, and the
// function still returns, with an empty string. The calling test carries on with that and meets
// the missing contents at its own checks.
std::string ReadScheme(const std::string& name) {
  const std::string path =
      ::lexora::testing::PathFromEnvironment("LEXORA_INPUT_SCHEMES_DIR") + "/" + name;
  // Binary mode rules out line-ending translation: the tests compare the whole file with a
  // re-serialised message, so one changed byte would fail them.
  std::ifstream in(path, std::ios::binary);
  EXPECT_TRUE(in) << path;
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

// (data id, data type, model type name) of every entry, in order.
using Entry = std::tuple<std::string, int, std::string>;

// Flattens the entries into tuples so that one ElementsAre checks their number, order and values
// together. The name is what ModelTypeNameOf works out for the entry, not a field read directly.
std::vector<Entry> Entries(const proto::DataScheme& scheme) {
  std::vector<Entry> out;
  for (const proto::DataInfo& info : scheme.data_info()) {
    out.emplace_back(info.data_id(), info.data_type(), std::string(ModelTypeNameOf(info)));
  }
  return out;
}

// The setting types a split stores, in walk order, with the bytes stored for each.
std::vector<std::pair<int, std::string>> Split(const proto::SettingScheme& scheme) {
  std::vector<std::pair<int, std::string>> out;
  // The order comes from SettingWalkOrder, not from type numbers, so a change to that order shows
  // up in the type lists the tests expect.
  for (const SchemeSetting& setting : SettingWalkOrder()) {
    // A setting the scheme does not have gives a null pointer and is left out. One that is present
    // without any field set still gets a pair, with an empty value.
    if (const auto* message = setting.find(scheme)) {
      out.emplace_back(setting.type, SerializeDeterministic(*message));
    }
  }
  return out;
}

std::vector<int> Types(const std::vector<std::pair<int, std::string>>& split) {
  std::vector<int> out;
  for (const auto& [type, value] : split) out.push_back(type);
  return out;
}

// Takes the first pair of that type. When there is none it records a failure and returns an empty
// string, which is also what a present but empty setting yields; the recorded failure tells the
// two apart.
std::string ValueOf(const std::vector<std::pair<int, std::string>>& split, int type) {
  for (const auto& [t, value] : split) {
    if (t == type) return value;
  }
  ADD_FAILURE() << "no setting of type " << type;
  return "";
}

TEST(SchemesTest, KoreanDataScheme) {
  const std::string bytes = ReadScheme("ko-en_data_scheme.binarypb");
  proto::DataScheme scheme;
  ASSERT_TRUE(scheme.ParseFromString(bytes));
  EXPECT_EQ(scheme.format_version(), 2);
  EXPECT_EQ(scheme.data_directory(), "ko-en");
  EXPECT_FALSE(scheme.has_bundle_library_file());
  EXPECT_THAT(
      Entries(scheme),
      ElementsAre(
          Entry{"ko_token_dictionary", proto::TOKEN_DICTIONARY_DATA, ""},
          Entry{"ko_dictionary", proto::STATIC_DICTIONARY_DATA, "StaticDictionary"},
          Entry{"ko_language_model", proto::LOUDS_8_NGRAM_MODEL_DATA, "Louds8NgramModel"},
          Entry{"ko_user_dictionary", proto::USER_DICTIONARY_DATA, "DoubleTrieUserDictionary"},
          Entry{"ko_char_table", proto::SPECIFIED_TYPE_NAME, "CharIDTable"}));
  const proto::DataInfo& user = scheme.data_info(3);
  EXPECT_EQ(user.location_type(), proto::RELATIVE_PATH_LOCATION);
  EXPECT_EQ(user.data_path(), "user/ko_user_dictionary.data");
  EXPECT_EQ(user.load_option().token_category(), 3);
  EXPECT_TRUE(user.load_option().use_payload_encoder());
  // This entry names no creator type, yet the list above has "DoubleTrieUserDictionary" for it:
  // the name follows from the data type.
  EXPECT_FALSE(user.has_creator_type_name());
  EXPECT_TRUE(scheme.data_info(4).has_creator_type_name());  // set to its default, and kept
  EXPECT_EQ(scheme.data_info(0).location_type(),
            proto::CORVANEDATA_HMM_ENGINE_RELATIVE_PATH_LOCATION);
  EXPECT_EQ(Hex(scheme.SerializeAsString()), Hex(bytes));
}

TEST(SchemesTest, ChineseDataScheme) {
  const std::string bytes = ReadScheme("zh-en_data_scheme.binarypb");
  proto::DataScheme scheme;
  ASSERT_TRUE(scheme.ParseFromString(bytes));
  // Four of the six names are empty, among them that of the AUTOMATIC_DATA_TYPE entry, so an empty
  // name is an ordinary result of ModelTypeNameOf.
  EXPECT_THAT(Entries(scheme),
              ElementsAre(Entry{"pinyin_token_dictionary", proto::TOKEN_DICTIONARY_DATA, ""},
                          Entry{"pinyin_fuzzy_expander", proto::TOKEN_EXPANDER_DICTIONARY_DATA, ""},
                          Entry{"zh_dictionary", proto::ENCODED_SINGLE_TRIE_STATIC_DICTIONARY_DATA,
                                "EncodedSingleTrieStaticDictionary"},
                          Entry{"zh_polyphone_dictionary", proto::POLYPHONE_DICTIONARY_DATA, ""},
                          Entry{"zh_language_model", proto::COMPOSED_NGRAM_MODEL_DATA,
                                "ComposedNGramModelReader"},
                          Entry{"zh_blacklist", proto::AUTOMATIC_DATA_TYPE, ""}));
  // The two fields nothing reads survive, the negative one as a ten-byte varint.
  EXPECT_EQ(scheme.data_info(0).field_5(), -7);
  EXPECT_TRUE(scheme.data_info(0).field_6());
  EXPECT_EQ(Hex(scheme.SerializeAsString()), Hex(bytes));
}

TEST(SchemesTest, KoreanSettingSchemeHoldsEverySetting) {
  const std::string bytes = ReadScheme("ko-en_setting_scheme.binarypb");
  proto::SettingScheme scheme;
  ASSERT_TRUE(scheme.ParseFromString(bytes));
  EXPECT_EQ(scheme.engine_id(), "ko-en");
  const auto split = Split(scheme);
  // The 27 types cover 20 to 46 without a gap, but in walk order: 34 and 45, for example, come
  // between 22 and 23.
  EXPECT_THAT(Types(split),
              ElementsAreArray({20, 21, 22, 34, 45, 23, 24, 35, 44, 25, 26, 27, 28, 29,
                                46, 43, 30, 31, 32, 33, 37, 38, 36, 39, 40, 41, 42}));

  // Each stored value parses with the message of its type.
  proto::DecoderSetting decoder;
  ASSERT_TRUE(decoder.ParseFromString(ValueOf(split, proto::DECODER_SETTING)));
  EXPECT_EQ(decoder.max_input_length(), 64);
  EXPECT_EQ(decoder.beam_width(), 100);
  EXPECT_EQ(decoder.max_candidate_count(), 1024);
  ASSERT_EQ(decoder.sub_state_decoder_setting_size(), 3);
  EXPECT_EQ(decoder.sub_state_decoder_setting(1).decoder_type(),
            proto::SubStateDecoderSetting::CONFIDENT_STATE_DECODER);
  EXPECT_THAT(decoder.sub_state_decoder_setting(2).allowed_language(),
              ElementsAre(proto::KOREAN, proto::ENGLISH));
  EXPECT_EQ(decoder.token_decoder_setting().token_decoder_name(), "KoreanSMBFSTokenDecoder");
  EXPECT_EQ(decoder.corrector_setting().correction_model_setting().correction_characters(),
            "ㄱㄴㄷ");

  proto::DictionaryDataSetting decoding;
  ASSERT_TRUE(decoding.ParseFromString(ValueOf(split, proto::DECODING_DICTIONARY_DATA_SETTING)));
  ASSERT_EQ(decoding.item_size(), 2);
  // Two enums share this name. The USER_DICTIONARY nested in DictionaryDataSetting is compared
  // with the dictionary type, the one in the proto namespace with the data source.
  EXPECT_EQ(decoding.item(1).dictionary_type(), proto::DictionaryDataSetting::USER_DICTIONARY);
  EXPECT_EQ(decoding.item(1).data_source(), proto::USER_DICTIONARY);

  proto::KeyboardLayoutSetting layout;
  ASSERT_TRUE(layout.ParseFromString(ValueOf(split, proto::KEYBOARD_LAYOUT_SETTING)));
  ASSERT_EQ(layout.keyboard_layout().keys_size(), 2);
  EXPECT_TRUE(layout.keyboard_layout().keys(1).excluded());
  // Checks presence, not value: a plain width() could not tell an absent width from one set to the
  // default.
  EXPECT_FALSE(layout.keyboard_layout().keys(0).has_width());

  // Present but empty settings are stored as empty values; an explicit 0 margin is written.
  EXPECT_EQ(ValueOf(split, proto::TWIDDLER_DATA_SETTING), "");
  // 0x09 is the tag of field 1 with wire type 1, a fixed 64-bit value, and the eight zero bytes
  // after it are the explicit 0.
  EXPECT_EQ(Hex(ValueOf(split, proto::TOUCH_SPATIAL_DECODER_SETTING)),
            "09 00 00 00 00 00 00 00 00");
  // Field 1 holds the three bytes of "1.0" (0A 03 31 2E 30), and field 2 the varint 1 (10 01).
  EXPECT_EQ(Hex(ValueOf(split, proto::VERSION_SETTING)), "0A 03 31 2E 30 10 01");

  // A correction model setting can hold a map, whose entry order protobuf leaves unspecified
  // unless serialisation is deterministic.
  EXPECT_EQ(Hex(SerializeDeterministic(scheme)), Hex(bytes));
}

TEST(SchemesTest, ChineseSettingSchemeHoldsSomeSettings) {
  const std::string bytes = ReadScheme("zh-en_setting_scheme.binarypb");
  proto::SettingScheme scheme;
  ASSERT_TRUE(scheme.ParseFromString(bytes));
  const auto split = Split(scheme);
  // Eleven types of the Korean list in the same relative order: absent settings drop out without
  // moving the others.
  EXPECT_THAT(Types(split), ElementsAre(20, 21, 22, 45, 24, 28, 30, 31, 32, 41, 42));

  proto::DecoderSetting decoder;
  ASSERT_TRUE(decoder.ParseFromString(ValueOf(split, proto::DECODER_SETTING)));
  EXPECT_EQ(decoder.lm_score_combining_mode(), proto::DecoderSetting::FALLBACK);
  EXPECT_EQ(decoder.candidate_compare_strategy(), proto::DecoderSetting::CANGJIE_COMPARE_STRATEGY);
  EXPECT_EQ(decoder.pinyin_initial_optimization_level(),
            proto::DecoderSetting::MODERATE_OPTIMIZATION);
  // The setting refers to its data by data id; ChineseDataScheme finds an entry with this one.
  EXPECT_EQ(decoder.polyphone_dictionary_data_id(), "zh_polyphone_dictionary");
  EXPECT_EQ(decoder.max_completion_candidates(), 20);
  const auto& replacement = decoder.corrector_setting().correction_model_setting().replacement();
  EXPECT_EQ(replacement.size(), 2u);
  EXPECT_EQ(replacement.at("ign"), "ing");
  EXPECT_EQ(replacement.at("uen"), "un");

  // The forward-order token dictionaries arrive as the ids of a token dictionary setting.
  proto::TokenDictionaryDataSetting forward;
  ASSERT_TRUE(
      forward.ParseFromString(ValueOf(split, proto::FORWARD_TOKEN_DICTIONARY_DATA_SETTING)));
  EXPECT_THAT(forward.token_dictionary_id(),
              ElementsAre("pinyin_token_dictionary", "pinyin_fuzzy_expander"));
  EXPECT_EQ(forward.iterator_options_size(), 0);

  proto::VersionSetting version;
  ASSERT_TRUE(version.ParseFromString(ValueOf(split, proto::VERSION_SETTING)));
  EXPECT_EQ(version.version(), "2.1");
  EXPECT_FALSE(version.is_default());

  proto::MutableDictionaryAccessorSetting accessor;
  ASSERT_TRUE(accessor.ParseFromString(ValueOf(split, proto::MUTABLE_DICTIONARY_ACCESSOR_SETTING)));
  EXPECT_EQ(accessor.negligible_target_chars(), " '-");
  EXPECT_EQ(accessor.user_dictionary_class_name(), "DoubleTrieUserDictionary");

  // Map entries are written sorted by key, as the text form lists them.
  EXPECT_EQ(Hex(SerializeDeterministic(scheme)), Hex(bytes));
}

// A data scheme from a newer writer: an entry of a data type this build does not know, and
// a scheme field it does not know. Both are kept and written back where they were.
TEST(SchemesTest, UnknownDataTypeAndFieldSurviveARoundTrip) {
  // The order inside the entry matters: data_id (field 2) comes before data_type (field 1). A
  // value outside the enum is parsed into the unknown fields, and these are written after the
  // known ones, so this is the order that comes back unchanged. The lengths have to fit too: 6 + 2
  // + 2 bytes make the 10 that 0A announces.
  const std::string bytes = Bytes(
      "0A 0A"                // data_info, 10 bytes:
      "  12 04 6E 65 77 31"  //   data_id "new1"
      "  08 2C"              //   data_type 44
      "  60 01"              //   field 12, varint 1
      "20 02"                // format_version 2
      "2A 03 61 62 63");     // field 5, "abc"
  proto::DataScheme scheme;
  ASSERT_TRUE(scheme.ParseFromString(bytes));
  ASSERT_EQ(scheme.data_info_size(), 1);
  EXPECT_EQ(scheme.data_info(0).data_id(), "new1");
  // 0x2C is 44, which the enum does not hold, so the field reads as unset and ModelTypeNameOf has
  // no type to derive a name from.
  EXPECT_FALSE(scheme.data_info(0).has_data_type());
  EXPECT_EQ(ModelTypeNameOf(scheme.data_info(0)), "");
  EXPECT_EQ(scheme.format_version(), 2);
  EXPECT_EQ(Hex(scheme.SerializeAsString()), Hex(bytes));

  proto::DataScheme copy;
  // A copy has to carry the unknown fields as well, or type 44, field 12 and field 5 would vanish
  // from its output.
  copy.CopyFrom(scheme);
  EXPECT_EQ(Hex(copy.SerializeAsString()), Hex(bytes));
}

}  // namespace
}  // namespace z18a_vuvir::engine::hmm
