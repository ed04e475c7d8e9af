/*
 * Turns a touch point into key characters with scores. A changed layout or parameter setting only
 * replaces stored values; AfterSettingsChanged then rebuilds from them the list of near keys and
 * the Gaussian estimator of each key. GetNearestInputs finds the key whose code point the touch
 * carries, scores it and its near keys, prunes by the score margin and, when nothing is left,
 * falls back to the two nearest decodable keys. The tables refer to keys by their index in the
 * layout, so they fit only the layout they were built from. Nearness is compared in squared
 * pixels, while scores are log densities over millimetres.
 */
#include "i18n/input/engine/hmm/internal/decoder/touch_spatial_decoder.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include "base/logging.h"
#include "i18n/input/engine/lib/string_utils.h"

namespace z18a_vuvir::engine::hmm {
namespace {

using keyboard::decoder::Key;
using keyboard::decoder::KeyboardLayout;

constexpr proto::SettingType kSettingTypes[] = {proto::KEYBOARD_LAYOUT_SETTING,
                                                proto::TOUCH_SPATIAL_DECODER_SETTING};
constexpr double kMillimetresPerInch = 25.4;
// A key counts as near another when its centre is within 1.2 near-key distances.
constexpr double kNearbyKeyFactor = 1.44;
constexpr double kTwoPi = 6.28318530717958;

bool IsDecodable(int32_t code) { return code >= 32 && code != 127; }

// Squared distance from the point to the key's rectangle; 0 inside it.
double SquaredDistance(double px, double py, const Key& key) {
  // A key's x and y are its centre. For a key 100 wide centred at 50, a point at x = 130 is
  // clamped to 100, so dx is 30 and adds 900.
  const double left = key.x() - key.width() / 2;
  const double top = key.y() - key.height() / 2;
  // max-of-min rather than std::clamp: a negative size must not break its precondition.
  const double dx = px - std::max(left, std::min(px, left + key.width()));
  const double dy = py - std::max(top, std::min(py, top + key.height()));
  return dx * dx + dy * dy;
}

// The result is squared despite the name: enough to rank keys, with no root needed.
double CentreDistance(double px, double py, const Key& key) {
  const double dx = px - key.x();
  const double dy = py - key.y();
  return dx * dx + dy * dy;
}

// Everything the scores are computed from; a layout that fails this would give infinite
// or NaN scores.
bool HasUsableGeometry(const KeyboardLayout& layout) {
  if (!(std::isfinite(layout.x_dpi()) && layout.x_dpi() > 0 && std::isfinite(layout.y_dpi()) &&
        layout.y_dpi() > 0 && std::isfinite(layout.default_key_width()) &&
        std::isfinite(layout.default_key_height()))) {
    return false;
  }
  for (const Key& key : layout.keys()) {
    if (!(std::isfinite(key.x()) && std::isfinite(key.y()) && std::isfinite(key.width()) &&
          std::isfinite(key.height()))) {
      return false;
    }
  }
  return true;
}

}  // namespace

double TouchSpatialDecoder::GaussianEstimator::LogDensity(double a, double b) const {
  const double dx = a - mean_x;
  const double dy = b - mean_y;
  // Logs keep far touches comparable where the density itself would underflow to 0; at the mean
  // the result is log_norm.
  return log_norm - 0.5 * (dx * dx * inv_var_x + dy * dy * inv_var_y);
}

TouchSpatialDecoder::TouchSpatialDecoder(const std::string& engine_id, const std::string& user_id,
                                         SettingManagerInterface* setting_manager)
    : setting_client_(setting_manager, engine_id, user_id, kSettingTypes,
                      static_cast<int>(std::size(kSettingTypes)), this) {
  setting_client_.RefreshSetting();
}

void TouchSpatialDecoder::RefreshData() { setting_client_.RefreshSetting(); }

void TouchSpatialDecoder::OnSettingChanged(proto::SettingType type, const std::string& setting) {
  if (type == proto::KEYBOARD_LAYOUT_SETTING) {
    OnKeyboardLayoutChanged(setting);
  } else if (type == proto::TOUCH_SPATIAL_DECODER_SETTING) {
    OnParameterChanged(setting);
  }
}

void TouchSpatialDecoder::OnKeyboardLayoutChanged(const std::string& setting) {
  if (setting.empty()) return;
  proto::KeyboardLayoutSetting parsed;
  if (!parsed.ParseFromString(setting)) {
    LX_LOG(ERROR) << "Parse keyboard layout setting failed.";
    return;
  }
  KeyboardLayout* layout = parsed.mutable_keyboard_layout();
  auto* keys = layout->mutable_keys();
  // Excluded keys go first, so that they neither fail the geometry check nor take up an index in
  // the tables built later.
  keys->erase(
      std::remove_if(keys->begin(), keys->end(), [](const Key& key) { return key.excluded(); }),
      keys->end());
  for (Key& key : *keys) {
    if (!key.has_width()) key.set_width(layout->default_key_width());
    if (!key.has_height()) key.set_height(layout->default_key_height());
  }
  if (!HasUsableGeometry(*layout)) {
    LX_LOG(ERROR) << "Parse keyboard layout setting failed.";
    return;
  }
  // Nothing is stored until the layout has passed, so a bad setting leaves the earlier layout and
  // scales in use. At 254 dpi a pixel is 0.1 mm.
  keyboard_layout_setting_ = std::move(parsed);
  mm_per_pixel_x_ = kMillimetresPerInch / layout->x_dpi();
  mm_per_pixel_y_ = kMillimetresPerInch / layout->y_dpi();
  // Rounded down before squaring: default keys of 40.7 by 60 give 40, stored as 1600.
  const double near_key_distance =
      std::trunc(std::min<double>(layout->default_key_height(), layout->default_key_width()));
  // Saturated: the square of a finite float need not fit the field.
  near_key_distance_sq_ = static_cast<int32_t>(
      std::min<double>(near_key_distance * near_key_distance, std::numeric_limits<int32_t>::max()));
}

void TouchSpatialDecoder::OnParameterChanged(const std::string& setting) {
  proto::TouchSpatialDecoderSetting parsed;
  if (!parsed.ParseFromString(setting)) {
    LX_LOG(ERROR) << "Parse touch spatial decoder setting failed.";
    return;
  }
  score_margin_ = parsed.pruning_score_margin();
  disable_spatial_model_ = parsed.disable_spatial_model();
}

void TouchSpatialDecoder::AfterSettingsChanged() {
  const auto& keys = layout().keys();
  const int count = keys.size();
  nearby_keys_.assign(count, {});
  for (int i = 0; i < count; ++i) {
    for (int j = 0; j < count; ++j) {
      // Measured from the centre of key j to the rectangle of key i, so with keys of different
      // sizes i may list j while j does not list i.
      const double d = SquaredDistance(keys[j].x(), keys[j].y(), keys[i]);
      // With 1600 stored the limit is 2304, a distance of 48 or 1.2 * 40. Without the spatial
      // model, only keys centred within key i's rectangle count as near.
      const bool near =
          disable_spatial_model_ ? d == 0 : near_key_distance_sq_ * kNearbyKeyFactor > d;
      // The key itself is listed even when the near distance is 0, where the strict comparison
      // would drop it.
      if (j == i || near) nearby_keys_[i].push_back(j);
    }
  }
  if (disable_spatial_model_) return;
  gaussian_estimators_.resize(count);
  for (int i = 0; i < count; ++i) {
    const Key& key = keys[i];
    const double cx = 1.5 * key.width() * mm_per_pixel_x_;
    const double cy = 1.5 * key.height() * mm_per_pixel_y_;
    // A key 100 pixels wide at 0.1 mm each has cx = 15, so var_x is 1.68 + 1.6875 = 3.3675. The
    // constant terms keep both variances above zero for a key of size 0, which the divisions below
    // need.
    const double var_x = 1.68 + 0.0075 * cx * cx;
    const double var_y = 1.33 + 0.0108 * cy * cy;
    auto estimator = std::make_unique<GaussianEstimator>();
    estimator->mean_x = key.x() * mm_per_pixel_x_;
    estimator->mean_y = key.y() * mm_per_pixel_y_;
    estimator->inv_var_x = 1 / var_x;
    estimator->inv_var_y = 1 / var_y;
    estimator->norm = 1 / (std::sqrt(var_x * var_y) * kTwoPi);
    estimator->log_norm = std::log(estimator->norm);
    gaussian_estimators_[i] = std::move(estimator);
  }
}

// Needs an estimator at this index, which is why GetNearestInputs calls it only when `scored`
// holds; a and b are in millimetres.
double TouchSpatialDecoder::KeyScore(int key, double a, double b) const {
  return gaussian_estimators_[key]->LogDensity(a, b);
}

std::vector<ScoredInput> TouchSpatialDecoder::ToInputs(
    const std::vector<Candidate>& candidates) const {
  std::vector<ScoredInput> inputs;
  inputs.reserve(candidates.size());
  for (const Candidate& candidate : candidates) {
    // A touch far off a small key can lie below the float range.
    const float score =
        static_cast<float>(std::max<double>(candidate.score, std::numeric_limits<float>::lowest()));
    inputs.emplace_back(string_utils::Char32ToUtf8String(layout().keys(candidate.key).code_point()),
                        score);
  }
  return inputs;
}

std::vector<ScoredInput> TouchSpatialDecoder::GetNearestInputs(
    const keyboard::decoder::TouchPoint& point) const {
  const double px = point.x();
  const double py = point.y();
  if (!std::isfinite(px) || !std::isfinite(py)) return {};
  const double a = px * mm_per_pixel_x_;
  const double b = py * mm_per_pixel_y_;
  const auto& keys = layout().keys();
  // The tables may lag behind the layout until AfterSettingsChanged has run.
  const bool scored =
      !disable_spatial_model_ && gaussian_estimators_.size() == static_cast<size_t>(keys.size());
  if (nearby_keys_.size() != static_cast<size_t>(keys.size())) return {};

  std::vector<Candidate> candidates;
  int k = -1;
  for (int i = 0; i < keys.size(); ++i) {
    if (keys[i].code_point() == point.code_point()) {
      k = i;
      break;
    }
  }
  if (k != -1) {
    for (int j : nearby_keys_[k]) {
      const int32_t code = keys[j].code_point();
      if (!IsDecodable(code)) {
        LX_VLOG(1) << "Ignore non-decodable key: " << code;
        continue;
      }
      if (disable_spatial_model_) {
        candidates.push_back({j, 0});
      } else if (scored && (j == k || SquaredDistance(px, py, keys[j]) < near_key_distance_sq_)) {
        // The matched key is scored however far away the touch is; a neighbour must also be close
        // to the touch itself. With 1600 stored, 39 pixels away passes and 40 does not.
        candidates.push_back({j, KeyScore(j, a, b)});
      }
    }
  }
  if (score_margin_ != 0 && !candidates.empty()) {
    double best = -1e10;
    for (const Candidate& candidate : candidates) best = std::max(best, candidate.score);
    for (size_t i = 0; i < candidates.size();) {
      // With a margin of 5 and a best score of -3, -8 stays and -9 goes. The last candidate fills
      // the gap and i stays put so that it is checked too; the order is not kept.
      if (candidates[i].score + score_margin_ < best) {
        candidates[i] = candidates.back();
        candidates.pop_back();
      } else {
        ++i;
      }
    }
  }
  if (!candidates.empty()) return ToInputs(candidates);
  // Without the spatial model, a touch whose code point matches no key gives nothing.
  if (!scored) return {};

  // The two decodable keys whose centres are nearest.
  std::vector<Candidate> nearest;
  for (int i = 0; i < keys.size(); ++i) {
    if (IsDecodable(keys[i].code_point())) {
      // The score field holds a squared distance for now, smaller being better. Log densities
      // replace it once the two are picked, so the result stays ordered by distance and not by
      // score.
      nearest.push_back({i, CentreDistance(px, py, keys[i])});
    }
  }
  const size_t keep = std::min<size_t>(2, nearest.size());
  std::partial_sort(nearest.begin(), nearest.begin() + keep, nearest.end(),
                    [](const Candidate& x, const Candidate& y) { return x.score < y.score; });
  nearest.resize(keep);
  for (Candidate& candidate : nearest) candidate.score = KeyScore(candidate.key, a, b);
  return ToInputs(nearest);
}

}  // namespace z18a_vuvir::engine::hmm
