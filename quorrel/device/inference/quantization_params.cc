/*
 * Converts between a real range and the scale and zero point that represent it. Both directions
 * take the integer limits from one table, so they support the same three types. Zero is kept
 * exactly representable: ranges without it are refused and the zero point is rounded to an
 * integer.
 */
#include "quorrel/device/inference/quantization_params.h"

#include <cmath>
#include <sstream>

#include "absl/strings/str_cat.h"
#include "absl/strings/str_format.h"
#include "base/strings.h"
#include "quorrel/device/inference/pipeline_generated.h"

namespace quorrel::device::inference {
namespace {

// Limits are doubles so that qmax - qmin, 4294967295 for int32, does not overflow.
struct QuantizedRange {
  double qmin;
  double qmin_narrow;
  double qmax;
};

bool GetRange(DataType type, QuantizedRange* range) {
  switch (type) {
    case DataType::kUint8:
      *range = {0, 1, 255};
      return true;
    case DataType::kInt16:
      *range = {-32768, -32767, 32767};
      return true;
    case DataType::kInt32:
      *range = {-2147483648.0, -2147483647.0, 2147483647.0};
      return true;
    default:
      return false;
  }
}

// Doubles as a default output stream writes them (six significant digits).
std::string StreamText(double value) {
  std::ostringstream stream;
  stream << value;
  return stream.str();
}

}  // namespace

QuantizationParams::QuantizationParams(const QuantizationParamsDef* def) {
  if (def == nullptr) return;
  zero_point = def->zero_point();
  scale = def->scale();
}

absl::StatusOr<QuantizationParams> QuantizationParams::FromRange(DataType type, double rmin,
                                                                 double rmax,
                                                                 bool narrow_range) {
  QuantizedRange range;
  if (!GetRange(type, &range)) {
    return absl::InvalidArgumentError(absl::StrCat(
        "Unsupported data type for quantization: ", lexora::AsAbsl(DataTypeString(type))));
  }
  if (rmin > 0 || rmax < 0) {
    return absl::InvalidArgumentError(
        absl::StrCat("0 should always be representable but is not with rmin=", StreamText(rmin),
                     ", rmax=", StreamText(rmax)));
  }
  // After the check above, equal ends can only both be 0. Returning here avoids dividing by a zero
  // scale.
  if (rmin == rmax) return QuantizationParams();
  const double qmin = narrow_range ? range.qmin_narrow : range.qmin;
  const double qmax = range.qmax;
  const double scale = (rmax - rmin) / (qmax - qmin);
  // Both ends give the same zero point in exact arithmetic. The one computed from smaller
  // magnitudes is used, as it loses less to rounding. For uint8 and [-1, 3] the scale is 4/255,
  // the error terms are 63.75 and 446.25, and the minimum's 63.75 rounds to 64.
  const double zero_point_from_min = qmin - rmin / scale;
  const double zero_point_from_max = qmax - rmax / scale;
  const double error_min = std::abs(qmin) + std::abs(rmin / scale);
  const double error_max = std::abs(qmax) + std::abs(rmax / scale);
  const double zero_point = error_min < error_max ? zero_point_from_min : zero_point_from_max;
  double nudged;
  if (zero_point < qmin) {
    nudged = qmin;
  } else if (zero_point > qmax || std::isnan(zero_point)) {
    // NaN, as from an infinite rmax, fails both comparisons and needs its own test; casting it to
    // int32_t would be undefined.
    nudged = qmax;
  } else {
    nudged = std::round(zero_point);
  }
  return QuantizationParams(static_cast<int32_t>(nudged), scale);
}

// The tolerance is absolute, not relative to the size of the scales.
bool QuantizationParams::Equal(const QuantizationParams& a, const QuantizationParams& b) {
  return a.zero_point == b.zero_point && std::abs(a.scale - b.scale) < 1.1920928955078125e-07;
}

std::string QuantizationParams::DebugString() const {
  if (scale == 0.0) return "(unquant)";
  return absl::StrFormat("zero=%d, scale=%g", zero_point, scale);
}

// Uses the full minimum even for parameters made with `narrow_range`, so rmin then lies one step
// lower than the range they came from. Unquantized parameters give 0 for both ends and still
// return true.
bool GetQuantizationRange(DataType type, const QuantizationParams& qparams, double* rmin,
                          double* rmax) {
  QuantizedRange range;
  if (!GetRange(type, &range)) return false;
  *rmin = qparams.scale * (range.qmin - qparams.zero_point);
  *rmax = qparams.scale * (range.qmax - qparams.zero_point);
  return true;
}

}  // namespace quorrel::device::inference
