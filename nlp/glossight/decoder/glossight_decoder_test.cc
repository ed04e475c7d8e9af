#include "nlp/glossight/decoder/glossight_decoder.h"

#include <sstream>
#include <string>

#include "base/testing/log_capture.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"

namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

std::string Text(const glossight::DecoderOptions& message) {
  const std::string bytes = message.SerializeAsString();
  return std::to_string(bytes.size()) + ":" + bytes;
}

TEST(DecoderOptionsTest, RefusesMalformedText) {
  struct Case {
    std::string text;
    const char* log;
  } cases[] = {
      {"12x:abc", "Could not parse number from '12x'"},
      {"", "Could not parse number from ''"},
      {"abc", "Could not parse number from 'abc'"},
      {"5:abc", "Could not parse number from '5'"},    // more bytes than follow
      {"-1:abc", "Could not parse number from '-1'"},  // negative
      {"2:\xff\xff", "Could not parse proto buffer."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    lexora::testing::ScopedLogCapture logs;
    DecoderOptions options;
    bool ok = true;
    DecoderOptions parsed(c.text, &ok);
    EXPECT_FALSE(ok);
    EXPECT_FALSE(options.ParseFromString(c.text));
    EXPECT_TRUE(options.mode_options.empty());
    ASSERT_EQ(logs.lines().size(), 2u);
    EXPECT_EQ(logs.lines()[0].severity, lexora::LogSeverity::kInfo);
    EXPECT_EQ(logs.lines()[0].message, c.log);
  }
  EXPECT_DEATH(DecoderOptions("x:"), "ParseFromString\\(s\\)");
}

TEST(DecoderOptionsTest, EmptyMessageHasNoModes) {
  bool ok = false;
  DecoderOptions options("0:", &ok);
  EXPECT_TRUE(ok);
  EXPECT_EQ(options.src_lang, 0);
  EXPECT_EQ(options.trg_lang, 0);
  EXPECT_TRUE(options.mode_options.empty());
  EXPECT_EQ(options.lm, nullptr);
}

TEST(DecoderOptionsTest, ModeOnlyEntryTakesTheDefaults) {
  // Field 3 (length 2) holding field 1 = TEXT, written by hand; then bytes past the length.
  const std::string text = std::string("4:\x1a\x02\x08\x01", 6) + "trailing";
  bool ok = false;
  DecoderOptions options(text, &ok);
  ASSERT_TRUE(ok);
  ASSERT_EQ(options.mode_options.size(), 1u);
  const DecoderModeOptions& m = options.mode_options.at(glossight::TEXT);
  EXPECT_EQ(m.pt_weight, 1.0f);
  EXPECT_THAT(m.lm_weight, IsEmpty());
  EXPECT_EQ(m.monotone_weight, 0.0f);
  EXPECT_EQ(m.ngram_order, 3);
  EXPECT_EQ(m.jump_width, 0u);
  EXPECT_EQ(m.beamsize_cardinality, 5u);
  EXPECT_EQ(m.beamsize_coverage, 5u);
  EXPECT_EQ(m.preproc_todo, "");
  EXPECT_FALSE(m.flag_21);
}

TEST(DecoderOptionsTest, LengthMayCarryWhitespaceAndSign) {
  // Field 3 (length 2) holding field 1 = CAMERA.
  const std::string message("\x1a\x02\x08\x00", 4);
  for (const std::string head : {" 4", "+4", "4 ", " +4\t"}) {
    SCOPED_TRACE("'" + head + "'");
    bool ok = false;
    DecoderOptions options(head + ":" + message, &ok);
    EXPECT_TRUE(ok);
    EXPECT_EQ(options.mode_options.count(glossight::CAMERA), 1u);
  }
  bool ok = true;
  DecoderOptions options("4 4:" + message, &ok);
  EXPECT_FALSE(ok);
}

TEST(DecoderOptionsTest, RepeatedFloatsAreUnpacked) {
  // Field 3 of a mode entry, one tagged fixed32 (0x1d) per weight: 1.0f, then 2.0f.
  const std::string entry("\x08\x01\x1d\x00\x00\x80\x3f\x1d\x00\x00\x00\x40", 12);
  glossight::DecoderModeOptions mode;
  mode.set_mode(glossight::TEXT);
  mode.add_lm_weight(1);
  mode.add_lm_weight(2);
  EXPECT_EQ(mode.SerializeAsString(), entry);
  bool ok = false;
  DecoderOptions options("14:" + std::string("\x1a\x0c", 2) + entry, &ok);
  ASSERT_TRUE(ok);
  EXPECT_THAT(options.mode_options.at(glossight::TEXT).lm_weight, ElementsAre(1, 2));
}

TEST(DecoderOptionsTest, UnknownModeNumberFillsText) {
  // A mode entry with field 1 = 5 (no such mode) and jump_width (field 15) = 7.
  const std::string text = std::string("6:\x1a\x04\x08\x05\x78\x07", 8);
  bool ok = false;
  DecoderOptions options(text, &ok);
  ASSERT_TRUE(ok);
  ASSERT_EQ(options.mode_options.size(), 1u);
  EXPECT_EQ(options.mode_options.at(glossight::TEXT).jump_width, 7u);
}

TEST(DecoderOptionsTest, RepeatedModeOverwritesScalarsAndConcatenatesWeights) {
  glossight::DecoderOptions message;
  message.set_src_lang(8);
  message.set_trg_lang(0);
  auto* first = message.add_mode_options();
  first->set_mode(glossight::TEXT);
  first->add_lm_weight(1);
  first->add_lm_weight(2);
  first->set_jump_width(4);
  first->set_preproc_todo("upp:lc");
  auto* camera = message.add_mode_options();
  camera->set_mode(glossight::CAMERA);
  camera->set_ngram_order(5);
  auto* second = message.add_mode_options();
  second->set_mode(glossight::TEXT);
  second->add_lm_weight(3);
  second->set_pt_weight(0.5);
  bool ok = false;
  DecoderOptions options(Text(message), &ok);
  ASSERT_TRUE(ok);
  EXPECT_EQ(options.src_lang, 8);
  const DecoderModeOptions& text = options.mode_options.at(glossight::TEXT);
  EXPECT_THAT(text.lm_weight, ElementsAre(1, 2, 3));
  EXPECT_EQ(text.pt_weight, 0.5f);
  EXPECT_EQ(text.jump_width, 0u);  // the later entry's default
  EXPECT_EQ(text.preproc_todo, "");
  EXPECT_EQ(options.mode_options.at(glossight::CAMERA).ngram_order, 5);
}

TEST(DecoderOptionsTest, PrintsModesByName) {
  DecoderOptions options;
  options.src_lang = i18n::languages::Language(8);
  options.mode_options[glossight::TEXT].lm_weight = {0.5, 2};
  options.mode_options[glossight::TEXT].preproc_todo = "upp";
  options.mode_options[static_cast<glossight::ProcessMode>(7)];
  std::ostringstream out;
  out << options;
  EXPECT_EQ(out.str(),
            "src_lang: 8\ntrg_lang: 0\n"
            "Mode: TEXT\npt_weight: 0\nlm_weight: 0.5 lm_weight: 2 monotone_weight: 0\n"
            "jump_width: 0\nbeamsize_cardinality: 0\nbeamsize_coverage: 0\npreproc_todo: upp\n"
            "Mode: SPEECH\npt_weight: 0\nmonotone_weight: 0\njump_width: 0\n"
            "beamsize_cardinality: 0\nbeamsize_coverage: 0\npreproc_todo: \n");
}

TEST(GlossightDecoderTest, NeedsTheTextMode) {
  bool ok = false;
  DecoderOptions options("0:", &ok);
  ASSERT_TRUE(ok);
  EXPECT_DEATH(GlossightDecoder decoder(options), "mode_options has TEXT");
}

}  // namespace
