// Process-wide flags that choose which of a pipeline's executables a session runs, and how
// much step encoding traces; the matching, filtering and ranking built on them.
//
// Flag lists are comma-separated; empty pieces are dropped and pieces are compared byte
// for byte. An empty list places no restriction. The flags are read afresh on every call.
#ifndef QUORREL_DEVICE_INFERENCE_FLAGS_H_
#define QUORREL_DEVICE_INFERENCE_FLAGS_H_

#include <cstdint>
#include <string>
#include <vector>

#include "absl/flags/declare.h"
#include "absl/status/statusor.h"
#include "absl/types/span.h"
#include "quorrel/device/inference/device_driver.h"
#include "quorrel/device/inference/device_executable_set.h"
#include "quorrel/device/inference/pipeline_generated.h"
#include "quorrel/device/inference/target.h"

// Device types (driver names) that may run executables.
ABSL_DECLARE_FLAG(std::string, inference_device);
// Consulted only while --inference_device is empty.
ABSL_DECLARE_FLAG(std::string, inference_engine);
// Device architectures, most preferred first.
ABSL_DECLARE_FLAG(std::string, inference_arch);
// Inference types in text form ("float", "fixed", "quint", "quint8", "mixed", "float16"),
// most preferred first; pieces that do not parse are ignored.
ABSL_DECLARE_FLAG(std::string, inference_type);
// Step encoding traces: above 0 one message per step, above 1 one per feed and fetch, 3
// and above with raw values of quantized tensors as well.
ABSL_DECLARE_FLAG(int32_t, trace_inference);

namespace quorrel::device::inference::flags {

// The targets of the executables the flags admit, one per admitted executable in file
// order (equal targets of different executables are all kept). An executable whose device
// type has no registered driver is never admitted. May be empty; fails only for an
// executable without target.
absl::StatusOr<std::vector<Target>> FindTargetsMatchingFlags(const PipelineDef& pipeline);

// Keeps, in order, the executables whose target equals one of `targets`.
void FilterExecutablesToTargets(std::vector<const ExecutableDef*>* executables,
                                absl::Span<const Target> targets);

// Orders by the position of the device arch in --inference_arch, or, while that is empty,
// of the inference type in --inference_type. Unchanged when both are empty.
void RankExecutablesByFlags(std::vector<const ExecutableDef*>* executables);

// The placements `set` serves, with the any-device placement replaced by the driver of
// the executable loaded for it.
std::vector<DevicePlacement> FilterPlacementsToExecutables(
    absl::Span<const DevicePlacement> placements, const DeviceExecutableSet& set);

}  // namespace quorrel::device::inference::flags

#endif  // QUORREL_DEVICE_INFERENCE_FLAGS_H_
