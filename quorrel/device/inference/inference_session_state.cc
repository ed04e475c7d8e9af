/*
 * Holds one pipeline's input and output tensors and copies data into and out of them at once.
 * Initialize must run first: it stores the executable set, settles on an allocator, then has
 * PopulateTensors call AllocateTensor for each input and output edge. The lookups search those
 * tensors by name, and WriteFeedTensor and ReadFetchTensor go through the lookups, so an unknown
 * name comes back from them as NotFound.
 */
#include "quorrel/device/inference/inference_session_state.h"

#include <utility>

#include "absl/strings/str_cat.h"
#include "base/logging.h"
#include "base/status.h"
#include "base/strings.h"
#include "quorrel/device/inference/scalar_value.h"

namespace quorrel::device::inference {
namespace {

constexpr MemoryType kSessionMemoryType = MemoryType::kHostLocal | MemoryType::kDeviceVisible;

}  // namespace

InferenceSessionState::InferenceSessionState(std::shared_ptr<DeviceManager> device_manager,
                                             std::string name,
                                             absl::Span<const DevicePlacement> placements)
    : device_manager_(std::move(device_manager)),
      name_(std::move(name)),
      placements_(placements.begin(), placements.end()) {}

InferenceSessionState::~InferenceSessionState() {
  fetches_.clear();
  feeds_.clear();
  executable_set_.reset();
}

absl::Status InferenceSessionState::Initialize(
    std::shared_ptr<DeviceExecutableSet> executable_set) {
  executable_set_ = std::move(executable_set);
  // A failed search is not an error: its status is dropped and the host allocator takes over, so
  // Initialize fails only when a tensor cannot be allocated.
  absl::StatusOr<Allocator*> allocator =
      device_manager_->FindCompatibleAllocator(kSessionMemoryType, BufferUsage::kAll, placements_);
  if (allocator.ok()) {
    allocator_ = *allocator;
  } else {
    LX_VLOG(2) << "Unable to find compatible allocator for device-visible buffers; using "
                  "host-only memory";
    allocator_ = Allocator::host_local();
  }
  return PopulateTensors(&feeds_, &fetches_);
}

absl::Status InferenceSessionState::PopulateTensors(
    std::vector<std::unique_ptr<Tensor>>* feeds,
    std::vector<std::unique_ptr<Tensor>>* fetches) const {
  auto populate = [this](const std::vector<ExecutableEdge>& edges,
                         std::vector<std::unique_ptr<Tensor>>* tensors) -> absl::Status {
    // Tensors are appended in edge order, so feed i belongs to inputs()[i]. A failed allocation
    // returns early and leaves the tensors already made in the vector.
    for (const ExecutableEdge& edge : edges) {
      LX_ASSIGN_OR_RETURN(std::unique_ptr<Tensor> tensor, AllocateTensor(edge.attr));
      // A flatbuffers string field is null when the file leaves it out, so it is tested before
      // use.
      const flatbuffers::String* name = edge.def->name();
      tensor->set_name(name == nullptr ? std::string_view() : name->string_view());
      tensors->push_back(std::move(tensor));
    }
    return absl::OkStatus();
  };
  LX_RETURN_IF_ERROR(populate(executable_set_->inputs(), feeds));
  return populate(executable_set_->outputs(), fetches);
}

absl::StatusOr<std::unique_ptr<Tensor>> InferenceSessionState::AllocateTensor(
    const TensorAttr& attr) const {
  // Widened before the multiplication, so the product is formed in 64 bits. Four float32 elements
  // give 4 * 4 = 16 bytes.
  const uint64_t size = static_cast<uint64_t>(attr.shape.element_count()) *
                        DataTypeSize(attr.data_type);
  MemoryType memory_type = kSessionMemoryType;
  // Decided per tensor: one that cannot be device-visible at this size falls back to host memory
  // while the others keep the wider type.
  if (!allocator_->CanAllocate(memory_type, BufferUsage::kAll, size)) {
    memory_type = MemoryType::kHostLocal;
  }
  LX_ASSIGN_OR_RETURN(std::shared_ptr<Buffer> buffer,
                      allocator_->Allocate(memory_type, BufferUsage::kAll, size));
  return Tensor::Wrap(attr, std::move(buffer));
}

// Linear scan; of several tensors with the same name the first wins.
std::optional<size_t> InferenceSessionState::FindTensorIndex(
    absl::Span<const std::unique_ptr<Tensor>> tensors, std::string_view name) {
  for (size_t i = 0; i < tensors.size(); ++i) {
    if (tensors[i]->name() == name) return i;
  }
  return std::nullopt;
}

Tensor* InferenceSessionState::FindTensor(absl::Span<const std::unique_ptr<Tensor>> tensors,
                                          std::string_view name) {
  const std::optional<size_t> index = FindTensorIndex(tensors, name);
  return index.has_value() ? tensors[*index].get() : nullptr;
}

absl::StatusOr<Tensor*> InferenceSessionState::LookupFeed(std::string_view name) {
  Tensor* tensor = FindTensor(feeds_, name);
  if (tensor == nullptr) {
    return absl::NotFoundError(absl::StrCat("Feed tensor '", lexora::AsAbsl(name),
                                            "' not found on pipeline ", name_));
  }
  return tensor;
}

absl::StatusOr<const Tensor*> InferenceSessionState::LookupFeed(std::string_view name) const {
  // The cast picks the non-const overload, which changes nothing; without it this call would
  // resolve to itself and recurse without end.
  return const_cast<InferenceSessionState*>(this)->LookupFeed(name);
}

absl::StatusOr<Tensor*> InferenceSessionState::LookupFetch(std::string_view name) {
  Tensor* tensor = FindTensor(fetches_, name);
  if (tensor == nullptr) {
    return absl::NotFoundError(absl::StrCat("Fetch tensor '", lexora::AsAbsl(name),
                                            "' not found on pipeline ", name_));
  }
  return tensor;
}

absl::StatusOr<const Tensor*> InferenceSessionState::LookupFetch(std::string_view name) const {
  return const_cast<InferenceSessionState*>(this)->LookupFetch(name);
}

bool InferenceSessionState::HasFeed(std::string_view name) const {
  return FindTensorIndex(feeds_, name).has_value();
}

bool InferenceSessionState::HasFetch(std::string_view name) const {
  return FindTensorIndex(fetches_, name).has_value();
}

absl::Status InferenceSessionState::WriteFeedTensor(std::string_view name, const Tensor& source) {
  LX_ASSIGN_OR_RETURN(Tensor * feed, LookupFeed(name));
  const uint64_t count = source.element_count();
  LX_RETURN_IF_ERROR(feed->WriteTensorRange(source, 0, 0, count));
  if (count < feed->element_count()) {
    // With one element written to a feed of four, elements 1 to 3 are filled. The zero carries the
    // feed's type and quantization, because a raw zero need not mean 0.0 in a quantized type.
    LX_RETURN_IF_ERROR(
        feed->Fill(count, kWholeBuffer, ScalarValue(feed->data_type(), feed->qparams(), 0.0f)));
  }
  return absl::OkStatus();
}

absl::Status InferenceSessionState::ReadFetchTensor(std::string_view name, Tensor* target) const {
  LX_ASSIGN_OR_RETURN(const Tensor* fetch, LookupFetch(name));
  // The count is the fetch's, so a longer target gets no fill here, unlike a feed in
  // WriteFeedTensor.
  return target->WriteTensorRange(*fetch, 0, 0, fetch->element_count());
}

}  // namespace quorrel::device::inference
