/*
 * Checks the serialized form, the defaults and the enum names of the transliterator config
 * messages. Expected bytes are spelled out in hex, so a change of field number, wire type or
 * default in the schema shows up as a failed comparison.
 */
#include "i18n/input/transliteration/proto/transliterator_config.pb.h"

#include <string>

#include "base/testing/hex_bytes.h"
#include "gtest/gtest.h"

namespace z18a_vuvir::transliteration::proto {
namespace {

using ::lexora::testing::Hex;

TEST(TransliteratorConfigTest, UnsetHmmOptionsWriteNothingYetReadTheirDefaults) {
  HmmDecoderOptions options;
  EXPECT_EQ(options.SerializeAsString(), "");
  EXPECT_EQ(options.data_scheme_file_format(), "binary");
  EXPECT_EQ(options.setting_scheme_file_format(), "binary");
  EXPECT_EQ(options.reserved_count(), 4);

  // Presence is explicit: a field set to its empty value is written.
  options.set_data_scheme_file_format("");
  options.set_reserved_count(0);
  // 1A is field 3 with a length, here 0, and 30 is field 6 as a varint, here 0.
  EXPECT_EQ(Hex(options.SerializeAsString()), "1A 00 30 00");
  options.Clear();
  EXPECT_EQ(options.data_scheme_file_format(), "binary");
  EXPECT_EQ(options.reserved_count(), 4);
}

TEST(TransliteratorConfigTest, ConfigFieldsAreWrittenInNumberOrderAndUnknownOnesKept) {
  TransliteratorConfig config;
  config.mutable_hmm_decoder_options()->set_model_dir("d");
  config.set_transliterator_type(HMM_DECODER);
  config.set_target_language("en");
  config.set_source_language("ko");
  const std::string bytes = config.SerializeAsString();
  // The setters ran from field 4 down to field 1, yet the bytes run upwards: "ko", "en", type 1,
  // then three bytes of nested options holding "d" as their field 1.
  EXPECT_EQ(Hex(bytes), "0A 02 6B 6F 12 02 65 6E 18 01 22 03 0A 01 64");

  // Field 9 is unknown: it survives a round trip, after the known fields.
  TransliteratorConfig read;
  // 48 is field 9 as a varint (9 * 8 + 0) with the value 7. It is put in front here so that the
  // next check can see it move to the end.
  ASSERT_TRUE(read.ParseFromString("\x48\x07" + bytes));
  EXPECT_EQ(Hex(read.SerializeAsString()), Hex(bytes + "\x48\x07"));
}

TEST(TransliteratorConfigTest, TypeNamesConvertBothWays) {
  EXPECT_EQ(TransliteratorType_Name(HMM_DECODER), "HMM_DECODER");
  EXPECT_EQ(TransliteratorType_Name(static_cast<TransliteratorType>(4)), "");
  EXPECT_FALSE(TransliteratorType_IsValid(4));
  TransliteratorType type = UNKNOWN;
  ASSERT_TRUE(TransliteratorType_Parse("DUAL_DECODER", &type));
  EXPECT_EQ(type, DUAL_DECODER);
}

}  // namespace
}  // namespace z18a_vuvir::transliteration::proto
