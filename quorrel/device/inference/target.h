// Where an executable can run: device type (a driver name), device arch and inference type.
#ifndef QUORREL_DEVICE_INFERENCE_TARGET_H_
#define QUORREL_DEVICE_INFERENCE_TARGET_H_

#include <string>
#include <string_view>

#include "absl/status/statusor.h"
#include "quorrel/device/inference/data_type.h"

namespace quorrel::device::inference {

struct TargetDef;

struct Target {
  static absl::StatusOr<Target> FromParts(std::string device_type, std::string device_arch,
                                          InferenceType inference_type);
  // "device_type:device_arch:inference_type"; empty pieces are dropped before counting.
  static absl::StatusOr<Target> FromString(std::string_view text);
  // Absent strings read as empty and an absent inference type as float; the byte is
  // taken as it is. A null table fails with "No target specified".
  static absl::StatusOr<Target> FromDef(const TargetDef* def);

  // Byte-exact strings and equal inference types; no wildcards.
  static bool Equal(const Target& a, const Target& b);
  // False for a null table.
  static bool Equal(const Target& a, const TargetDef* b);

  // "tflite:a1:float".
  std::string ToString() const;

  std::string device_type;
  std::string device_arch;
  InferenceType inference_type = InferenceType::kFloat;
};

}  // namespace quorrel::device::inference

#endif  // QUORREL_DEVICE_INFERENCE_TARGET_H_
