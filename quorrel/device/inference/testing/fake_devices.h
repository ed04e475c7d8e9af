// Test fixture part: fake drivers registered with a device manager and with a placement
// resolver of their own (the passes take a resolver), and the bytes of every pipeline
// loaded through it, kept alive for the executable sets.
//
//   FakeDevices devices;
//   FakeDriver* fake = devices.AddDriver("fake", {.dispatch_queue_count = 2});
//   auto set = devices.Load(PipelineSpec("p", {Add1Executable("fake", attr)}), "fake:1");
//
// Executable sets must be released before the FakeDevices that loaded them.
#ifndef QUORREL_DEVICE_INFERENCE_TESTING_FAKE_DEVICES_H_
#define QUORREL_DEVICE_INFERENCE_TESTING_FAKE_DEVICES_H_

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "absl/status/statusor.h"
#include "quorrel/device/inference/device_manager.h"
#include "quorrel/device/inference/device_placement_resolver.h"
#include "quorrel/device/inference/testing/fake_driver.h"
#include "quorrel/device/inference/testing/pipeline_builder.h"

namespace quorrel::device::inference::testing {

class FakeDevices {
 public:
  FakeDriver* AddDriver(std::string name, FakeDriverOptions options = {});
  // Loads the pipeline for one placement ("fake", "fake:1").
  absl::StatusOr<std::shared_ptr<DeviceExecutableSet>> Load(const PipelineSpec& spec,
                                                            std::string_view placement);

  DeviceManager* manager() { return &manager_; }
  DevicePlacementResolver* resolver() { return &resolver_; }

 private:
  std::vector<std::unique_ptr<std::string>> bytes_;
  DeviceManager manager_;
  DevicePlacementResolver resolver_;
};

}  // namespace quorrel::device::inference::testing

#endif  // QUORREL_DEVICE_INFERENCE_TESTING_FAKE_DEVICES_H_
