/*
 * Sets up fake drivers and loads built pipelines for tests, keeping what the loaded sets point
 * into.
 */
#include "quorrel/device/inference/testing/fake_devices.h"

#include "base/logging.h"
#include "base/status.h"
#include "quorrel/device/inference/pipeline_file.h"

namespace quorrel::device::inference::testing {

FakeDriver* FakeDevices::AddDriver(std::string name, FakeDriverOptions options) {
  auto driver = std::make_unique<FakeDriver>(std::move(name), options);
  // Taken before the move, since the manager receives the ownership and the caller and the
  // resolver still need the pointer.
  FakeDriver* raw = driver.get();
  LX_CHECK_OK(manager_.RegisterDevice(std::move(driver)));
  resolver_.Register(raw);
  return raw;
}

absl::StatusOr<std::shared_ptr<DeviceExecutableSet>> FakeDevices::Load(const PipelineSpec& spec,
                                                                       std::string_view placement) {
  // Each string sits behind its own unique_ptr, so growing bytes_ does not move the bytes the file
  // refers to.
  bytes_.push_back(std::make_unique<std::string>(BuildPipeline(spec)));
  LX_ASSIGN_OR_RETURN(auto file, WrapPipelineBuffer(AsBytes(*bytes_.back())));
  const DevicePlacement placements[] = {DevicePlacement::FromString(placement)};
  return manager_.LoadPipeline(std::move(file), placements, nullptr);
}

}  // namespace quorrel::device::inference::testing
