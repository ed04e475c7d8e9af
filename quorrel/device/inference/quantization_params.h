// Affine quantization parameters: real = scale * (stored - zero_point).
#ifndef QUORREL_DEVICE_INFERENCE_QUANTIZATION_PARAMS_H_
#define QUORREL_DEVICE_INFERENCE_QUANTIZATION_PARAMS_H_

#include <cstdint>
#include <string>

#include "absl/status/statusor.h"
#include "quorrel/device/inference/data_type.h"

namespace quorrel::device::inference {

struct QuantizationParamsDef;

// "Quantized" means scale != 0 everywhere in the runtime, whatever the data type: a
// float32 tensor may carry a scale. The default (0, 0) is not quantized.
struct QuantizationParams {
  QuantizationParams() = default;
  QuantizationParams(int32_t zero_point, double scale) : zero_point(zero_point), scale(scale) {}
  // Null gives the default; absent fields read as 0.
  explicit QuantizationParams(const QuantizationParamsDef* def);

  // Parameters that map [rmin, rmax] onto the quantized range of `type` (uint8, int16 or
  // int32; `narrow_range` raises the minimum by one). rmin == rmax gives "not quantized".
  static absl::StatusOr<QuantizationParams> FromRange(DataType type, double rmin, double rmax,
                                                      bool narrow_range);

  // Equal zero points and scales closer than 2^-23.
  static bool Equal(const QuantizationParams& a, const QuantizationParams& b);

  bool is_quantized() const { return scale != 0.0; }

  // "(unquant)", or "zero=128, scale=0.00392157".
  std::string DebugString() const;

  int32_t zero_point = 0;
  double scale = 0.0;
};

// The real range that `qparams` can represent in `type`: true with rmin and rmax written
// for uint8, int16 and int32; false (nothing written) for other types.
bool GetQuantizationRange(DataType type, const QuantizationParams& qparams, double* rmin,
                          double* rmax);

}  // namespace quorrel::device::inference

#endif  // QUORREL_DEVICE_INFERENCE_QUANTIZATION_PARAMS_H_
