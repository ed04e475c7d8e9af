// Turns one touch on an on-screen keyboard into scored key alternatives: the keys near the
// touch, each scored by a two-dimensional Gaussian model, in millimetres, of where users
// hit that key. The keyboard geometry (KEYBOARD_LAYOUT_SETTING) and the two parameters
// (TOUCH_SPATIAL_DECODER_SETTING) come from settings through the decoder's own client.
//
// Before a layout is applied there are no keys and every touch yields no input. A layout
// whose screen density is not a positive finite number, or whose sizes or positions are
// not finite, is refused like one that does not parse, and the previous layout stays: the
// scores stay finite.
//
// Thread safety: none; the decoder is used by its engine's thread.
#ifndef LEXORA_I18N_INPUT_ENGINE_HMM_INTERNAL_DECODER_TOUCH_SPATIAL_DECODER_H_
#define LEXORA_I18N_INPUT_ENGINE_HMM_INTERNAL_DECODER_TOUCH_SPATIAL_DECODER_H_

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "i18n/input/engine/formats/input_model_setting.pb.h"
#include "i18n/input/engine/formats/touch_data.pb.h"
#include "i18n/input/engine/hmm/internal/decoder/scored_input.h"
#include "i18n/input/engine/hmm/internal/storage/setting_client.h"
#include "i18n/input/engine/hmm/internal/storage/setting_manager.h"

namespace z18a_vuvir::engine::hmm {

class TouchSpatialDecoder : public SettingDelegate {
 public:
  // Subscribes to the two settings and applies what is enrolled at once. The manager is
  // not owned and must outlive the decoder.
  TouchSpatialDecoder(const std::string& engine_id, const std::string& user_id,
                      SettingManagerInterface* setting_manager);
  TouchSpatialDecoder(const TouchSpatialDecoder&) = delete;
  TouchSpatialDecoder& operator=(const TouchSpatialDecoder&) = delete;

  // Applies the settings that changed since the last refresh.
  void RefreshData();

  void OnSettingChanged(proto::SettingType type, const std::string& setting) override;
  // Rebuilds the nearby-key lists and, with the spatial model on, the estimators.
  void AfterSettingsChanged() override;

  // The keys near the touch, in key order, each with its log density at the touch (0 with
  // the spatial model off), less those scoring below the best by more than the score
  // margin. When the touch's key code is on no key, or no near key is decodable, the two
  // decodable keys nearest to it (spatial model on only). Codes below 32 and 127 are never
  // proposed; a touch at a non-finite position yields nothing.
  std::vector<ScoredInput> GetNearestInputs(const keyboard::decoder::TouchPoint& point) const;

 private:
  // A key's touch distribution, in millimetres.
  struct GaussianEstimator {
    double mean_x;
    double mean_y;
    double inv_var_x;
    double inv_var_y;
    double norm;
    double log_norm;

    double LogDensity(double a, double b) const;
  };

  struct Candidate {
    int key;
    double score;
  };

  void OnKeyboardLayoutChanged(const std::string& setting);
  void OnParameterChanged(const std::string& setting);
  const keyboard::decoder::KeyboardLayout& layout() const {
    return keyboard_layout_setting_.keyboard_layout();
  }
  // Key j's estimator's log density at the touch in millimetres.
  double KeyScore(int key, double a, double b) const;
  std::vector<ScoredInput> ToInputs(const std::vector<Candidate>& candidates) const;

  proto::KeyboardLayoutSetting keyboard_layout_setting_;
  double mm_per_pixel_x_ = 0;
  double mm_per_pixel_y_ = 0;
  int32_t near_key_distance_sq_ = 0;
  double score_margin_ = 0;
  bool disable_spatial_model_ = false;
  std::vector<std::unique_ptr<GaussianEstimator>> gaussian_estimators_;  // by key index
  std::vector<std::vector<int>> nearby_keys_;  // by key index, each key itself included
  SettingClient setting_client_;
};

}  // namespace z18a_vuvir::engine::hmm

#endif  // LEXORA_I18N_INPUT_ENGINE_HMM_INTERNAL_DECODER_TOUCH_SPATIAL_DECODER_H_
