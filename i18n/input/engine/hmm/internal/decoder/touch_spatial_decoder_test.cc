#include "i18n/input/engine/hmm/internal/decoder/touch_spatial_decoder.h"

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "base/testing/log_capture.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "i18n/input/engine/hmm/internal/storage/setting_manager.h"

namespace z18a_vuvir::engine::hmm {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::Field;
using ::testing::FloatNear;
using ::testing::IsEmpty;
using ::testing::UnorderedElementsAre;

constexpr char kEngine[] = "ko-en";
constexpr char kUser[] = "user";
constexpr char kLayoutError[] = "Parse keyboard layout setting failed.";

// Keys of 40 x 50.5 pixels at 254 dpi, so 4 x 5.05 mm: the variances are
// 1.68 + 0.0075 * 6^2 = 1.95 and 1.33 + 0.0108 * 7.575^2 = 1.94971075, and the log
// density at a key's centre is -ln(2 pi sqrt(1.95 * 1.94971075)).
constexpr double kVarX = 1.95;
constexpr double kLogNormAtCentre = -2.505632266817095;

// The log density of a touch dx millimetres left or right of a key's centre.
float ScoreAt(double dx_mm) {
  return static_cast<float>(kLogNormAtCentre - 0.5 * dx_mm * dx_mm / kVarX);
}

struct KeySpec {
  int code;
  float x;
  float y = 25;
  bool excluded = false;
};

std::string Layout(const std::vector<KeySpec>& keys, float x_dpi = 254, float y_dpi = 254) {
  proto::KeyboardLayoutSetting setting;
  keyboard::decoder::KeyboardLayout* layout = setting.mutable_keyboard_layout();
  layout->set_default_key_width(40);
  layout->set_default_key_height(50.5);
  layout->set_x_dpi(x_dpi);
  layout->set_y_dpi(y_dpi);
  for (const KeySpec& spec : keys) {
    keyboard::decoder::Key* key = layout->add_keys();
    key->set_code_point(spec.code);
    key->set_x(spec.x);
    key->set_y(spec.y);
    if (spec.excluded) key->set_excluded(true);
  }
  return setting.SerializeAsString();
}

std::string Parameters(double margin, bool disable = false) {
  proto::TouchSpatialDecoderSetting setting;
  setting.set_pruning_score_margin(margin);
  setting.set_disable_spatial_model(disable);
  return setting.SerializeAsString();
}

keyboard::decoder::TouchPoint Touch(float x, int code, float y = 25) {
  keyboard::decoder::TouchPoint point;
  point.set_x(x);
  point.set_y(y);
  point.set_code_point(code);
  return point;
}

MATCHER_P2(Input, text, score, "") {
  return arg.text == text && std::abs(arg.score - score) < 1e-5 && arg.second_score == arg.score;
}

class TouchSpatialDecoderTest : public ::testing::Test {
 protected:
  void Enroll(const std::string& layout, const std::string& parameters = Parameters(0)) {
    ASSERT_TRUE(manager_.EnrollSetting(kEngine, kUser, proto::KEYBOARD_LAYOUT_SETTING, layout));
    ASSERT_TRUE(
        manager_.EnrollSetting(kEngine, kUser, proto::TOUCH_SPATIAL_DECODER_SETTING, parameters));
  }
  TouchSpatialDecoder& Decoder() {
    if (decoder_ == nullptr) {
      decoder_ = std::make_unique<TouchSpatialDecoder>(kEngine, kUser, &manager_);
    } else {
      decoder_->RefreshData();
    }
    return *decoder_;
  }

  SettingManager manager_;
  std::unique_ptr<TouchSpatialDecoder> decoder_;
};

TEST_F(TouchSpatialDecoderTest, TouchBetweenTwoKeysScoresBothNearerFirst) {
  Enroll(Layout({{'a', 20}, {'s', 60}}));
  // 15 pixels (1.5 mm at 254 dpi) right of a's centre, 25 left of s's.
  EXPECT_THAT(Decoder().GetNearestInputs(Touch(35, 'a')),
              ElementsAre(Input("a", ScoreAt(1.5)), Input("s", ScoreAt(2.5))));
  // A touch on a key's centre scores the estimator's peak.
  EXPECT_THAT(Decoder().GetNearestInputs(Touch(20, 'a', 25)),
              Contains(Input("a", static_cast<float>(kLogNormAtCentre))));
}

TEST_F(TouchSpatialDecoderTest, NearKeysFollowTheSmallerDefaultKeySize) {
  // min(40, 50.5) = 40 pixels: a key is near when its centre lies closer than
  // 1.44 x 1600 = 2304 squared pixels to the other key, and a touch counts for it when it
  // lies closer than 1600 squared pixels to its rectangle.
  Enroll(Layout({{'l', -48}, {'a', 20}, {'s', 87.5}}));
  // l's centre is 48 pixels left of a's rectangle (2304: not near), s's 47.5 right of it
  // (2256.25: near).
  EXPECT_THAT(Decoder().GetNearestInputs(Touch(0.5, 'a')),
              ElementsAre(Field(&ScoredInput::text, "a")));
  EXPECT_THAT(Decoder().GetNearestInputs(Touch(27.75, 'a')),
              ElementsAre(Field(&ScoredInput::text, "a"), Field(&ScoredInput::text, "s")));
  // 40 pixels from s's left edge: 1600, not below it.
  EXPECT_THAT(Decoder().GetNearestInputs(Touch(27.5, 'a')),
              ElementsAre(Field(&ScoredInput::text, "a")));
}

TEST_F(TouchSpatialDecoderTest, ScoreMargin) {
  const std::string layout = Layout({{'a', 20}, {'s', 60}, {'d', 100}});
  // Reported on s at 79: a (5.9 mm off) scores far below s and d, which lie within 2.
  Enroll(layout, Parameters(0));
  EXPECT_THAT(
      Decoder().GetNearestInputs(Touch(79, 's')),
      ElementsAre(Input("a", ScoreAt(5.9)), Input("s", ScoreAt(1.9)), Input("d", ScoreAt(2.1))));
  // The dropped first candidate's place goes to the last one.
  Enroll(layout, Parameters(2.0));
  EXPECT_THAT(Decoder().GetNearestInputs(Touch(79, 's')),
              ElementsAre(Input("d", ScoreAt(2.1)), Input("s", ScoreAt(1.9))));
}

TEST_F(TouchSpatialDecoderTest, NonDecodableKeysAreNeverProposed) {
  Enroll(Layout({{'\n', 20}, {' ', 60}, {127, 100}}));
  ::lexora::SetVLogLevel("touch_spatial_decoder", 1);
  {
    ::lexora::testing::ScopedLogCapture log;
    EXPECT_THAT(Decoder().GetNearestInputs(Touch(60, ' ')),
                ElementsAre(Field(&ScoredInput::text, " ")));
    EXPECT_THAT(log.messages(),
                ElementsAre("Ignore non-decodable key: 10", "Ignore non-decodable key: 127"));
  }
  ::lexora::SetVLogLevel("touch_spatial_decoder", 0);
  // A touch reported on line feed or delete gives the decodable key beside it.
  EXPECT_THAT(Decoder().GetNearestInputs(Touch(20, '\n')),
              ElementsAre(Field(&ScoredInput::text, " ")));
  EXPECT_THAT(Decoder().GetNearestInputs(Touch(100, 127)),
              ElementsAre(Field(&ScoredInput::text, " ")));
}

TEST_F(TouchSpatialDecoderTest, UnknownKeyCodeFallsBackToTheTwoNearestKeys) {
  Enroll(Layout({{'a', 20}, {'s', 60}, {'\n', 95}, {'d', 100}, {'f', 140}}));
  // At 96 the line feed is nearest, but only decodable keys count: d, then s.
  EXPECT_THAT(Decoder().GetNearestInputs(Touch(96, -1)),
              UnorderedElementsAre(Input("d", ScoreAt(0.4)), Input("s", ScoreAt(3.6))));
}

TEST_F(TouchSpatialDecoderTest, ExcludedKeysAreGone) {
  Enroll(Layout({{'a', 20}, {'s', 60, 25, /*excluded=*/true}, {'d', 100}}));
  // Reported on the excluded s: no key has its code, so the nearest two answer.
  EXPECT_THAT(Decoder().GetNearestInputs(Touch(60, 's')),
              UnorderedElementsAre(Field(&ScoredInput::text, "a"), Field(&ScoredInput::text, "d")));
  EXPECT_THAT(Decoder().GetNearestInputs(Touch(55, 'a')),
              ElementsAre(Field(&ScoredInput::text, "a")));
}

TEST_F(TouchSpatialDecoderTest, WithoutTheSpatialModelEveryScoreIsZeroAndNothingFallsBack) {
  // s's centre lies on a's right edge: only such keys are near without the model.
  Enroll(Layout({{'a', 20}, {'s', 40}, {'d', 80}}), Parameters(2.0, /*disable=*/true));
  EXPECT_THAT(Decoder().GetNearestInputs(Touch(35, 'a')),
              ElementsAre(Input("a", 0.0f), Input("s", 0.0f)));
  EXPECT_THAT(Decoder().GetNearestInputs(Touch(80, 'd')), ElementsAre(Input("d", 0.0f)));
  EXPECT_THAT(Decoder().GetNearestInputs(Touch(80, -1)), IsEmpty());
}

TEST_F(TouchSpatialDecoderTest, NoLayoutNoInput) {
  EXPECT_THAT(Decoder().GetNearestInputs(Touch(20, 'a')), IsEmpty());
}

TEST_F(TouchSpatialDecoderTest, RefusedLayoutsKeepThePreviousOne) {
  Enroll(Layout({{'a', 20}, {'s', 60}}));
  const std::vector<ScoredInput> before = Decoder().GetNearestInputs(Touch(35, 'a'));
  ASSERT_EQ(before.size(), 2u);
  constexpr float kInf = std::numeric_limits<float>::infinity();
  constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    const char* name;
    std::string layout;
  };
  const Case cases[] = {
      {"does not parse", "\x0a\x05\x0d"},
      {"dpi_x 0", Layout({{'a', 20}, {'s', 60}}, 0, 254)},
      {"dpi_y 0", Layout({{'a', 20}, {'s', 60}}, 254, 0)},
      {"negative dpi", Layout({{'a', 20}, {'s', 60}}, -254, 254)},
      {"infinite dpi", Layout({{'a', 20}, {'s', 60}}, kInf, 254)},
      {"NaN dpi", Layout({{'a', 20}, {'s', 60}}, 254, kNaN)},
      {"NaN key position", Layout({{'a', kNaN}, {'s', 60}})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ::lexora::testing::ScopedLogCapture log;
    ASSERT_TRUE(manager_.EnrollSetting(kEngine, kUser, proto::KEYBOARD_LAYOUT_SETTING, c.layout));
    EXPECT_EQ(Decoder().GetNearestInputs(Touch(35, 'a')), before);
    EXPECT_THAT(log.messages(), Contains(kLayoutError));
  }
  // Unparsable parameters keep theirs too; a touch at no finite place gives nothing.
  ::lexora::testing::ScopedLogCapture log;
  ASSERT_TRUE(
      manager_.EnrollSetting(kEngine, kUser, proto::TOUCH_SPATIAL_DECODER_SETTING, "\x09\x01"));
  EXPECT_EQ(Decoder().GetNearestInputs(Touch(35, 'a')), before);
  EXPECT_THAT(log.messages(), Contains("Parse touch spatial decoder setting failed."));
  EXPECT_THAT(Decoder().GetNearestInputs(Touch(kNaN, 'a')), IsEmpty());
}

}  // namespace
}  // namespace z18a_vuvir::engine::hmm
