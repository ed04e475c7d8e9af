// The runtime's root object for one scheduler: owns the drivers, resolves placements,
// picks allocators that several placements share, and loads executables.
#ifndef QUORREL_DEVICE_INFERENCE_DEVICE_MANAGER_H_
#define QUORREL_DEVICE_INFERENCE_DEVICE_MANAGER_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>
#include <vector>

#include "absl/base/thread_annotations.h"
#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "absl/synchronization/mutex.h"
#include "absl/types/span.h"
#include "quorrel/device/base/flatbuffer_util.h"
#include "quorrel/device/inference/device_driver.h"
#include "quorrel/device/inference/device_executable_set.h"
#include "quorrel/device/inference/device_placement_resolver.h"

namespace quorrel::device::inference {

// Drivers are only added and live until the manager is destroyed; executable sets do not
// keep the manager alive, so callers release them first. Held by shared ownership.
//
// Thread safety: registration is serialised; resolution takes the resolver's mutex;
// loading and allocation take no manager lock.
class DeviceManager {
 public:
  // May reorder and shorten the candidate executables; the order is the preference.
  using ExecutableFilter = std::function<void(std::vector<const ExecutableDef*>*)>;

  DeviceManager() = default;
  DeviceManager(const DeviceManager&) = delete;
  DeviceManager& operator=(const DeviceManager&) = delete;
  ~DeviceManager();

  // Creates a driver of that type from the process-wide registry unless one already
  // serves it.
  absl::Status RegisterDeviceType(std::string_view device_type);
  absl::Status RegisterDevice(std::unique_ptr<DeviceDriver> driver);

  absl::StatusOr<DeviceQueue*> ResolvePlacement(const DevicePlacement& placement) const;
  DevicePlacementResolver* placement_resolver() { return &resolver_; }
  // The first placement's allocator, when every other placement's allocator accepts its
  // buffers and the other way round.
  absl::StatusOr<Allocator*> FindCompatibleAllocator(
      MemoryType memory_type, BufferUsage buffer_usage,
      absl::Span<const DevicePlacement> placements) const;
  // Host-local memory (kHostVisible or kHostCoherent) that every placement's device sees.
  absl::StatusOr<std::shared_ptr<Buffer>> AllocateDeviceVisibleBuffer(
      MemoryType memory_type, BufferUsage buffer_usage, uint64_t allocation_size,
      absl::Span<const DevicePlacement> placements) const;
  // The same, falling back to plain host memory when no allocator is shared.
  absl::StatusOr<std::shared_ptr<Buffer>> TryAllocateDeviceVisibleBuffer(
      MemoryType memory_type, BufferUsage buffer_usage, uint64_t allocation_size,
      absl::Span<const DevicePlacement> placements) const;
  absl::StatusOr<std::shared_ptr<Buffer>> AllocateDeviceLocalBuffer(
      MemoryType memory_type, BufferUsage buffer_usage, uint64_t allocation_size,
      absl::Span<const DevicePlacement> placements) const;

  // One executable per driver that serves the placements, chosen among the pipeline's
  // executables (after `filter`, when given). The file is validated first.
  absl::StatusOr<std::shared_ptr<DeviceExecutableSet>> LoadPipeline(
      std::unique_ptr<FlatBufferFile<PipelineDef>> file,
      absl::Span<const DevicePlacement> placements, const ExecutableFilter& filter);
  absl::StatusOr<std::shared_ptr<DeviceExecutableSet>> LoadExecutable(
      std::unique_ptr<FlatBufferFile<ExecutableDef>> file,
      absl::Span<const DevicePlacement> placements);

 private:
  struct ResolvedDriver {
    DeviceDriver* driver;
    std::vector<DevicePlacement> placements;
  };

  absl::StatusOr<std::vector<ResolvedDriver>> ResolveDevicePlacements(
      absl::Span<const DevicePlacement> placements, absl::Span<const Target> targets) const;

  mutable absl::Mutex registration_mutex_;
  std::vector<std::unique_ptr<DeviceDriver>> drivers_ ABSL_GUARDED_BY(registration_mutex_);
  // Declared after the drivers so that it is destroyed first.
  DevicePlacementResolver resolver_;
};

}  // namespace quorrel::device::inference

#endif  // QUORREL_DEVICE_INFERENCE_DEVICE_MANAGER_H_
