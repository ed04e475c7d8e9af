// The data half of an inference session: the loaded executables of one pipeline, the
// placements they run on, and one tensor per pipeline input (a feed) and per output (a
// fetch), allocated once when the session is created and reused by every run.
#ifndef QUORREL_DEVICE_INFERENCE_INFERENCE_SESSION_STATE_H_
#define QUORREL_DEVICE_INFERENCE_INFERENCE_SESSION_STATE_H_

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "absl/types/span.h"
#include "quorrel/device/inference/allocator.h"
#include "quorrel/device/inference/device_driver.h"
#include "quorrel/device/inference/device_executable_set.h"
#include "quorrel/device/inference/device_manager.h"
#include "quorrel/device/inference/tensor.h"

namespace quorrel::device::inference {

// Each feed and fetch is named after its edge, has the edge's attribute and owns a buffer
// of exactly its byte size. After Initialize the set of tensors never changes; only their
// contents do, through recorded commands or the two immediate operations.
//
// Thread safety: none; initialised on the loading thread, then used by one thread at a time.
class InferenceSessionState {
 public:
  InferenceSessionState(std::shared_ptr<DeviceManager> device_manager, std::string name,
                        absl::Span<const DevicePlacement> placements);
  InferenceSessionState(const InferenceSessionState&) = delete;
  InferenceSessionState& operator=(const InferenceSessionState&) = delete;
  virtual ~InferenceSessionState();

  // Keeps the set, picks the allocator (device-visible memory shared by every placement,
  // else host memory) and allocates the feeds and fetches. Called once.
  absl::Status Initialize(std::shared_ptr<DeviceExecutableSet> executable_set);

  // A tensor in the session's memory, device-visible when the allocator can give it.
  absl::StatusOr<std::unique_ptr<Tensor>> AllocateTensor(const TensorAttr& attr) const;

  static std::optional<size_t> FindTensorIndex(absl::Span<const std::unique_ptr<Tensor>> tensors,
                                               std::string_view name);
  static Tensor* FindTensor(absl::Span<const std::unique_ptr<Tensor>> tensors,
                            std::string_view name);

  // NotFound "Feed tensor '<name>' not found on pipeline <session>" (or "Fetch tensor").
  absl::StatusOr<const Tensor*> LookupFeed(std::string_view name) const;
  absl::StatusOr<Tensor*> LookupFeed(std::string_view name);
  absl::StatusOr<const Tensor*> LookupFetch(std::string_view name) const;
  absl::StatusOr<Tensor*> LookupFetch(std::string_view name);
  bool HasFeed(std::string_view name) const;
  bool HasFetch(std::string_view name) const;

  // Writes the source's elements into the feed from element 0 at once, converting type and
  // quantization; elements past the source's are zeroed, so nothing of an earlier request
  // stays behind. A source with more elements than the feed fails. Only while no recorded
  // command that touches the feed is pending.
  absl::Status WriteFeedTensor(std::string_view name, const Tensor& source);
  // Writes all of the fetch's elements into the target at once, converting.
  absl::Status ReadFetchTensor(std::string_view name, Tensor* target) const;

  DeviceManager* device_manager() const { return device_manager_.get(); }
  const std::shared_ptr<DeviceManager>& shared_device_manager() const { return device_manager_; }
  const std::string& name() const { return name_; }
  const std::vector<DevicePlacement>& placements() const { return placements_; }
  Allocator* allocator() const { return allocator_; }
  const std::shared_ptr<DeviceExecutableSet>& executable_set() const { return executable_set_; }
  const std::vector<std::unique_ptr<Tensor>>& feeds() const { return feeds_; }
  const std::vector<std::unique_ptr<Tensor>>& fetches() const { return fetches_; }

 protected:
  absl::Status PopulateTensors(std::vector<std::unique_ptr<Tensor>>* feeds,
                               std::vector<std::unique_ptr<Tensor>>* fetches) const;

  std::shared_ptr<DeviceManager> device_manager_;
  std::string name_;
  std::vector<DevicePlacement> placements_;
  Allocator* allocator_ = nullptr;  // not owned
  std::shared_ptr<DeviceExecutableSet> executable_set_;
  std::vector<std::unique_ptr<Tensor>> feeds_;
  std::vector<std::unique_ptr<Tensor>> fetches_;
};

}  // namespace quorrel::device::inference

#endif  // QUORREL_DEVICE_INFERENCE_INFERENCE_SESSION_STATE_H_
