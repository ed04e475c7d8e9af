#include "quorrel/device/inference/testing/fake_driver.h"

#include <utility>

#include "absl/strings/str_cat.h"
#include "base/status.h"

namespace quorrel::device::inference::testing {

FakeExecutable::FakeExecutable(FakeDriver* driver,
                               std::unique_ptr<FlatBufferFile<ExecutableDef>> file,
                               std::vector<DevicePlacement> placements)
    : DeviceExecutable(driver, std::move(file)), placements_(std::move(placements)) {}

FakeQueue::FakeQueue(FakeDriver* driver, std::string name)
    : HostLocalDeviceQueue(driver, std::move(name),
                           DeviceQueueCaps::kTransfer | DeviceQueueCaps::kDispatch),
      fake_driver_(driver) {}

absl::Status FakeQueue::Dispatch(const DispatchRequest& request) {
  LX_RETURN_IF_ERROR(ValidateDispatch(request));
  LX_ASSIGN_OR_RETURN(const bool run, CheckPredicationResult(request.predication));
  if (!run) return absl::OkStatus();
  return fake_driver_->HandleDispatch(request);
}

FakeDriver::FakeDriver(std::string name, int dispatch_queue_count)
    : DeviceDriver(name), allocator_(std::make_unique<HostLocalAllocator>()) {
  for (int i = 0; i < dispatch_queue_count; ++i) {
    queues_.push_back(std::make_unique<FakeQueue>(this, absl::StrCat(name, i)));
  }
}

std::vector<DeviceQueue*> FakeDriver::dispatch_queues() const {
  std::vector<DeviceQueue*> queues;
  for (const auto& queue : queues_) queues.push_back(queue.get());
  return queues;
}

DeviceQueue* FakeDriver::transfer_queue() const {
  return queues_.empty() ? nullptr : queues_.front().get();
}

absl::StatusOr<std::unique_ptr<DeviceExecutable>> FakeDriver::LoadExecutable(
    std::unique_ptr<FlatBufferFile<ExecutableDef>> file,
    absl::Span<const DevicePlacement> placements) {
  {
    absl::MutexLock lock(&mutex_);
    if (!load_status_.ok()) return load_status_;
    ++load_count_;
  }
  return std::unique_ptr<DeviceExecutable>(std::make_unique<FakeExecutable>(
      this, std::move(file), std::vector<DevicePlacement>(placements.begin(), placements.end())));
}

void FakeDriver::set_dispatch_handler(DispatchHandler handler) {
  absl::MutexLock lock(&mutex_);
  handler_ = std::move(handler);
}

void FakeDriver::set_load_status(absl::Status status) {
  absl::MutexLock lock(&mutex_);
  load_status_ = std::move(status);
}

int FakeDriver::dispatch_count() const {
  absl::MutexLock lock(&mutex_);
  return dispatch_count_;
}

int FakeDriver::load_count() const {
  absl::MutexLock lock(&mutex_);
  return load_count_;
}

absl::Status FakeDriver::HandleDispatch(const DeviceQueue::DispatchRequest& request) {
  DispatchHandler handler;
  {
    absl::MutexLock lock(&mutex_);
    ++dispatch_count_;
    handler = handler_;
  }
  return handler ? handler(request) : absl::OkStatus();
}

absl::Status RegisterFakeDriver(DeviceDriverRegistry* registry, const std::string& name) {
  return registry->Register(name, [name]() -> absl::StatusOr<std::unique_ptr<DeviceDriver>> {
    return std::unique_ptr<DeviceDriver>(std::make_unique<FakeDriver>(name));
  });
}

}  // namespace quorrel::device::inference::testing
