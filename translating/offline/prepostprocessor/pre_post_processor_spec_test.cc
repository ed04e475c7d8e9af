/*
 * Pins the wire format of the two configuration messages, so that a changed field number or
 * presence rule in the schema shows up as a byte difference.
 */
#include <string>

#include "gtest/gtest.h"
#include "translating/offline/prepostprocessor/pre_post_processor_spec.pb.h"
#include "translating/offline/prepostprocessor/sentence_piece_model_params.pb.h"

namespace translating::offline::prepostprocessor {
namespace {

// Takes ints so that values above 0x7F and character literals can share one list without narrowing
// errors.
std::string Bytes(std::initializer_list<int> bytes) {
  std::string out;
  for (int b : bytes) out.push_back(static_cast<char>(b));
  return out;
}

TEST(PrePostProcessorSpecTest, WireBytes) {
  PrePostProcessorSpec spec;
  spec.add_preproc_components("c");
  PrePostProcessorSpec::Config* config = spec.add_configs();
  config->set_target_language("de");
  config->add_preproc_source_todos("t");
  spec.add_source_languages("en");
  // Output follows field numbers, not the order of the setters. The nested configuration is 7
  // bytes long: 4 for 12 02 "de" and 3 for 1A 01 "t".
  EXPECT_EQ(spec.SerializeAsString(),
            Bytes({0x0A, 0x02, 'e', 'n',                               // 1
                   0x1A, 0x07, 0x12, 0x02, 'd', 'e', 0x1A, 0x01, 't',  // 3
                   0x22, 0x01, 'c'}));                                 // 4
}

TEST(PrePostProcessorSpecTest, ConfigStringsHaveNoPresence) {
  PrePostProcessorSpec_Config config;
  config.set_source_language("");
  config.set_target_language("");
  EXPECT_EQ(config.SerializeAsString(), "");
  PrePostProcessorSpec_Config parsed;
  // The input spells out an empty source language (0A 00). It parses, but is not written again.
  ASSERT_TRUE(parsed.ParseFromString(Bytes({0x0A, 0x00, 0x22, 0x01, 'p'})));
  EXPECT_EQ(parsed.source_language(), "");
  EXPECT_EQ(parsed.postproc_todos(0), "p");
  EXPECT_EQ(parsed.SerializeAsString(), Bytes({0x22, 0x01, 'p'}));
}

TEST(SentencePieceModelParamsTest, PresentEmptyStringIsWritten) {
  SentencePieceModelParams params;
  EXPECT_EQ(params.SerializeAsString(), "");
  // Unlike the configuration's strings, this field records that it was set, so even an empty value
  // takes two bytes.
  params.set_aux_name("");
  EXPECT_EQ(params.SerializeAsString(), Bytes({0x12, 0x00}));
}

}  // namespace
}  // namespace translating::offline::prepostprocessor
