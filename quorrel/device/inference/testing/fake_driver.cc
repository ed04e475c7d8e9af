/*
 * Implements an inference driver for tests that works in host memory and records what it is asked
 * to do. FakeQueue passes transfers to the host-local queue and logs those that succeed, while a
 * dispatch goes through validation and predication to FakeDriver::HandleDispatch. There it is
 * counted, logged and run by the handler a test has set, or else by a small built-in function
 * named in the executable's binary data. FakeAllocator creates host buffers and lets a test decide
 * which buffers count as usable. The driver's mutex guards its log, counters, handler and load
 * status, and the allocator's mutex guards its rule.
 */
#include "quorrel/device/inference/testing/fake_driver.h"

#include <cstring>
#include <string_view>
#include <utility>
#include <vector>

#include "absl/strings/str_cat.h"
#include "base/status.h"
#include "quorrel/device/inference/host_buffer.h"
#include "quorrel/device/inference/testing/pipeline_builder.h"

namespace quorrel::device::inference::testing {
namespace {

const char* KindText(FakeOperation::Kind kind) {
  switch (kind) {
    case FakeOperation::Kind::kFill: return "fill";
    case FakeOperation::Kind::kCopy: return "copy";
    case FakeOperation::Kind::kRead: return "read";
    case FakeOperation::Kind::kWrite: return "write";
    case FakeOperation::Kind::kDispatch: return "dispatch";
  }
  // Reached only by a value outside the enumerators. Without a default label, compilers can warn
  // when a new kind is not handled above.
  return "?";
}

// Size in bytes of a dense tensor, so float32 [4] gives 16. Invalid types and element counts of
// zero or less give 0; testing the count before the cast keeps a negative one from wrapping to a
// huge unsigned size.
uint64_t ByteSize(const TensorAttr& attr) {
  if (!IsValidDataType(attr.data_type) || attr.shape.element_count() <= 0) return 0;
  return static_cast<uint64_t>(attr.shape.element_count()) * DataTypeSize(attr.data_type);
}

// The elements of a binding as doubles (float32 and int32 only).
absl::StatusOr<std::vector<double>> ReadElements(const BufferBinding& binding) {
  const DataType type = binding.attr.data_type;
  if (type != DataType::kFloat32 && type != DataType::kInt32) {
    return absl::InvalidArgumentError(
        absl::StrCat("Built-in executables take float32 or int32, not ", std::string(DataTypeString(type))));
  }
  // Both accepted types are 4 bytes wide. The length comes from the attribute, not from the
  // buffer, and reading starts at offset 0. A double holds each float32 and int32 value exactly,
  // so one representation serves both.
  const uint64_t count = ByteSize(binding.attr) / 4;
  std::vector<uint8_t> bytes(count * 4);
  LX_RETURN_IF_ERROR(binding.buffer->ReadData(0, bytes.data(), bytes.size()));
  std::vector<double> values(count);
  for (uint64_t i = 0; i < count; ++i) {
    if (type == DataType::kFloat32) {
      float v;
      std::memcpy(&v, &bytes[i * 4], 4);
      values[i] = v;
    } else {
      int32_t v;
      std::memcpy(&v, &bytes[i * 4], 4);
      values[i] = v;
    }
  }
  return values;
}

// The output's own type decides the encoding, independently of the input's: float32 is stored as
// such and other types as int32, which truncates, so 2.5 is written as 2. Callers compare byte
// sizes first, because the length written follows from values alone.
absl::Status WriteElements(const BufferBinding& binding, const std::vector<double>& values) {
  std::vector<uint8_t> bytes(values.size() * 4);
  for (size_t i = 0; i < values.size(); ++i) {
    if (binding.attr.data_type == DataType::kFloat32) {
      const float v = static_cast<float>(values[i]);
      std::memcpy(&bytes[i * 4], &v, 4);
    } else {
      const int32_t v = static_cast<int32_t>(values[i]);
      std::memcpy(&bytes[i * 4], &v, 4);
    }
  }
  return binding.buffer->WriteData(0, bytes.data(), bytes.size());
}

// output i = input i + 1.
absl::Status RunAdd1(const DeviceQueue::DispatchRequest& request) {
  if (request.inputs.size() != request.outputs.size()) {
    return absl::InvalidArgumentError("add1 needs as many outputs as inputs");
  }
  // Pairs are handled one after another, so when a later pair fails, the outputs of the earlier
  // ones have already been written.
  for (size_t i = 0; i < request.inputs.size(); ++i) {
    LX_ASSIGN_OR_RETURN(std::vector<double> values, ReadElements(request.inputs[i]));
    for (double& v : values) v += 1;
    if (ByteSize(request.outputs[i].attr) != values.size() * 4) {
      return absl::InvalidArgumentError("add1 output differs in size from its input");
    }
    LX_RETURN_IF_ERROR(WriteElements(request.outputs[i], values));
  }
  return absl::OkStatus();
}

// Inputs (x, state), output state + x.
absl::Status RunAccumulate(const DeviceQueue::DispatchRequest& request) {
  if (request.inputs.size() != 2 || request.outputs.size() != 1) {
    return absl::InvalidArgumentError("accumulate takes (x, state) and gives one output");
  }
  // Both inputs are read completely before the output is written, so the output may share its
  // buffer with the state.
  LX_ASSIGN_OR_RETURN(std::vector<double> x, ReadElements(request.inputs[0]));
  LX_ASSIGN_OR_RETURN(std::vector<double> state, ReadElements(request.inputs[1]));
  if (x.size() != state.size() || ByteSize(request.outputs[0].attr) != x.size() * 4) {
    return absl::InvalidArgumentError("accumulate edges differ in size");
  }
  for (size_t i = 0; i < x.size(); ++i) state[i] += x[i];
  return WriteElements(request.outputs[0], state);
}

// The built-in function the dispatched variant's binary data names, or none.
absl::Status RunBuiltin(const DeviceQueue::DispatchRequest& request) {
  // A request without an executable, with a variant index out of range, without binary data or
  // with an unknown name succeeds and leaves the outputs untouched. Tests can thus dispatch
  // executables that compute nothing.
  if (request.executable == nullptr) return absl::OkStatus();
  const auto& variants = request.executable->variants();
  if (request.variant_index < 0 ||
      static_cast<size_t>(request.variant_index) >= variants.size()) {
    return absl::OkStatus();
  }
  const ExecutableVariantDef* definition = variants[request.variant_index].definition;
  if (definition == nullptr || definition->binary() == nullptr ||
      definition->binary()->data() == nullptr) {
    return absl::OkStatus();
  }
  const auto* data = definition->binary()->data();
  // The length comes from the vector, so the data needs no terminator, and the whole of it must
  // equal a built-in name. The view borrows from the executable and is not kept.
  const std::string_view name(reinterpret_cast<const char*>(data->data()), data->size());
  if (name == kAdd1Binary) return RunAdd1(request);
  if (name == kAccumulateBinary) return RunAccumulate(request);
  return absl::OkStatus();
}

}  // namespace

// Replaces the rule for later calls of CanUseBufferLike; an empty rule brings back the host
// allocator's answer.
void FakeAllocator::set_can_use_buffer_like(CanUseBufferLikeRule rule) {
  absl::MutexLock lock(&mutex_);
  rule_ = std::move(rule);
}

void FakeAllocator::RefuseForeignBuffers() {
  // Asks host_ directly, because the allocator's own CanUseBufferLike would call this rule again
  // without end. The captured pointer is stored inside the same allocator.
  set_can_use_buffer_like([this](Allocator* source, MemoryType memory_type,
                                 BufferUsage buffer_usage, BufferUsage intended_usage) {
    return source == this &&
           host_.CanUseBufferLike(source, memory_type, buffer_usage, intended_usage);
  });
}

bool FakeAllocator::CanUseBufferLike(Allocator* source_allocator, MemoryType memory_type,
                                     BufferUsage buffer_usage,
                                     BufferUsage intended_usage) const {
  // The rule is copied under the lock and called outside it, so it may take its time or set
  // another rule without deadlocking on the mutex, which is not reentrant.
  CanUseBufferLikeRule rule;
  {
    absl::MutexLock lock(&mutex_);
    rule = rule_;
  }
  if (rule) return rule(source_allocator, memory_type, buffer_usage, intended_usage);
  return host_.CanUseBufferLike(source_allocator, memory_type, buffer_usage, intended_usage);
}

bool FakeAllocator::CanAllocate(MemoryType memory_type, BufferUsage buffer_usage,
                                size_t allocation_size) const {
  return host_.CanAllocate(memory_type, buffer_usage, allocation_size);
}

absl::Status FakeAllocator::MakeCompatible(MemoryType* memory_type,
                                           BufferUsage* buffer_usage) const {
  return host_.MakeCompatible(memory_type, buffer_usage);
}

absl::StatusOr<std::shared_ptr<Buffer>> FakeAllocator::Allocate(MemoryType memory_type,
                                                                BufferUsage buffer_usage,
                                                                size_t allocation_size) {
  // Checked before MakeCompatible, which may change both values in place, so that the error
  // reports what the caller asked for.
  if (!CanAllocate(memory_type, buffer_usage, allocation_size)) {
    return AllocationNotSupportedError(memory_type, buffer_usage, allocation_size);
  }
  LX_RETURN_IF_ERROR(MakeCompatible(&memory_type, &buffer_usage));
  // Passes this allocator rather than host_ as the buffer's allocator; the comparison with the
  // source in RefuseForeignBuffers depends on that.
  return HostBuffer::CreateZeroed(this, memory_type, buffer_usage, allocation_size);
}

// Gives one line per operation, such as "copy fake0 A@0 -> B@4 +8" for 8 bytes from offset 0 of A
// to offset 4 of B, or "dispatch fake0 variant 1". Reads and writes show only their buffer side,
// since the other side is plain memory.
std::string FakeOperation::DebugString() const {
  std::string text = absl::StrCat(KindText(kind), " ", queue);
  switch (kind) {
    case Kind::kFill:
    case Kind::kWrite:
      absl::StrAppend(&text, " ", target, "@", target_offset, " +", length);
      break;
    case Kind::kRead:
      absl::StrAppend(&text, " ", source, "@", source_offset, " +", length);
      break;
    case Kind::kCopy:
      absl::StrAppend(&text, " ", source, "@", source_offset, " -> ", target, "@",
                      target_offset, " +", length);
      break;
    case Kind::kDispatch:
      absl::StrAppend(&text, " variant ", variant_index);
      break;
  }
  return text;
}

FakeExecutable::FakeExecutable(FakeDriver* driver,
                               std::unique_ptr<FlatBufferFile<ExecutableDef>> file,
                               std::vector<DevicePlacement> placements)
    : DeviceExecutable(driver, std::move(file)), placements_(std::move(placements)) {}

// The driver is also kept under its concrete type, through which the queue reaches LogOperation
// and HandleDispatch.
FakeQueue::FakeQueue(FakeDriver* driver, std::string name, DeviceQueueCaps caps)
    : HostLocalDeviceQueue(driver, std::move(name), caps), fake_driver_(driver) {}

// The work is done first and logged only on success, so a failed fill leaves no entry; the other
// transfers below keep the same order. Buffers are logged by their text and not by pointer, so the
// log stays readable after they are gone.
absl::Status FakeQueue::FillBuffer(Buffer* target, uint64_t offset, uint64_t length,
                                   ScalarValue value) {
  LX_RETURN_IF_ERROR(HostLocalDeviceQueue::FillBuffer(target, offset, length, value));
  FakeOperation operation(FakeOperation::Kind::kFill, name());
  operation.target = target->DebugStringShort();
  operation.target_offset = offset;
  operation.length = length;
  fake_driver_->LogOperation(std::move(operation));
  return absl::OkStatus();
}

// The target is plain memory without a text of its own, so only its offset is recorded.
absl::Status FakeQueue::ReadBuffer(Buffer* source, uint64_t source_offset, void* target,
                                   uint64_t target_offset, uint64_t length) {
  LX_RETURN_IF_ERROR(
      HostLocalDeviceQueue::ReadBuffer(source, source_offset, target, target_offset, length));
  FakeOperation operation(FakeOperation::Kind::kRead, name());
  operation.source = source->DebugStringShort();
  operation.source_offset = source_offset;
  operation.target_offset = target_offset;
  operation.length = length;
  fake_driver_->LogOperation(std::move(operation));
  return absl::OkStatus();
}

absl::Status FakeQueue::WriteBuffer(const void* source, uint64_t source_offset, Buffer* target,
                                    uint64_t target_offset, uint64_t length) {
  LX_RETURN_IF_ERROR(
      HostLocalDeviceQueue::WriteBuffer(source, source_offset, target, target_offset, length));
  FakeOperation operation(FakeOperation::Kind::kWrite, name());
  operation.source_offset = source_offset;
  operation.target = target->DebugStringShort();
  operation.target_offset = target_offset;
  operation.length = length;
  fake_driver_->LogOperation(std::move(operation));
  return absl::OkStatus();
}

// Logged as a single copy entry that names both buffers, as both have a text.
absl::Status FakeQueue::CopyBuffer(Buffer* source, uint64_t source_offset, Buffer* target,
                                   uint64_t target_offset, uint64_t length) {
  LX_RETURN_IF_ERROR(
      HostLocalDeviceQueue::CopyBuffer(source, source_offset, target, target_offset, length));
  FakeOperation operation(FakeOperation::Kind::kCopy, name());
  operation.source = source->DebugStringShort();
  operation.source_offset = source_offset;
  operation.target = target->DebugStringShort();
  operation.target_offset = target_offset;
  operation.length = length;
  fake_driver_->LogOperation(std::move(operation));
  return absl::OkStatus();
}

// Validation comes before predication, so a malformed request fails even if it would have been
// skipped. A request that is predicated off returns OK without being counted or logged.
absl::Status FakeQueue::Dispatch(const DispatchRequest& request) {
  LX_RETURN_IF_ERROR(ValidateDispatch(request));
  LX_ASSIGN_OR_RETURN(const bool run, CheckPredicationResult(request.predication));
  if (!run) return absl::OkStatus();
  return fake_driver_->HandleDispatch(this, request);
}

// Shorthand for a driver without a separate transfer queue.
FakeDriver::FakeDriver(std::string name, int dispatch_queue_count)
    : FakeDriver(std::move(name), FakeDriverOptions{dispatch_queue_count, false}) {}

// The name is copied into the base and not moved, because the body still builds queue names from
// it: "fake" with two dispatch queues gives "fake0" and "fake1", and its separate transfer queue
// is "faket".
FakeDriver::FakeDriver(std::string name, FakeDriverOptions options)
    : DeviceDriver(name), allocator_(std::make_unique<FakeAllocator>()) {
  for (int i = 0; i < options.dispatch_queue_count; ++i) {
    // Dispatch queues can transfer as well, since the first of them stands in when there is no
    // separate transfer queue.
    queues_.push_back(std::make_unique<FakeQueue>(
        this, absl::StrCat(name, i), DeviceQueueCaps::kTransfer | DeviceQueueCaps::kDispatch));
  }
  if (options.separate_transfer_queue) {
    transfer_queue_ =
        std::make_unique<FakeQueue>(this, absl::StrCat(name, "t"), DeviceQueueCaps::kTransfer);
  }
}

// Returns the queues in index order, without the separate transfer queue. The driver keeps
// ownership, so the pointers are valid only while it lives.
std::vector<DeviceQueue*> FakeDriver::dispatch_queues() const {
  std::vector<DeviceQueue*> queues;
  for (const auto& queue : queues_) queues.push_back(queue.get());
  return queues;
}

// Prefers the separate queue, then the first dispatch queue; a driver with neither gives nullptr.
DeviceQueue* FakeDriver::transfer_queue() const {
  if (transfer_queue_) return transfer_queue_.get();
  return queues_.empty() ? nullptr : queues_.front().get();
}

absl::StatusOr<std::unique_ptr<DeviceExecutable>> FakeDriver::LoadExecutable(
    std::unique_ptr<FlatBufferFile<ExecutableDef>> file,
    absl::Span<const DevicePlacement> placements) {
  {
    absl::MutexLock lock(&mutex_);
    // A load refused by the set status is not counted, so load_count() gives only the loads that
    // went on to create an executable.
    if (!load_status_.ok()) return load_status_;
    ++load_count_;
  }
  // The placements are copied because the span only borrows them from the caller.
  return std::unique_ptr<DeviceExecutable>(std::make_unique<FakeExecutable>(
      this, std::move(file), std::vector<DevicePlacement>(placements.begin(), placements.end())));
}

// Affects dispatches that start afterwards; one already running keeps its own copy. An empty
// handler brings back the built-in functions.
void FakeDriver::set_dispatch_handler(DispatchHandler handler) {
  absl::MutexLock lock(&mutex_);
  handler_ = std::move(handler);
}

// Stays in force for later loads until it is set again, and an OK status lets them through.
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

// Returns a copy taken under the lock, so operations logged later do not show up in it.
std::vector<FakeOperation> FakeDriver::operations() const {
  absl::MutexLock lock(&mutex_);
  return operations_;
}

// Empties the log only; the dispatch and load counters keep running.
void FakeDriver::ClearOperations() {
  absl::MutexLock lock(&mutex_);
  operations_.clear();
}

void FakeDriver::LogOperation(FakeOperation operation) {
  absl::MutexLock lock(&mutex_);
  operations_.push_back(std::move(operation));
}

absl::Status FakeDriver::HandleDispatch(FakeQueue* queue,
                                        const DeviceQueue::DispatchRequest& request) {
  DispatchHandler handler;
  {
    // Counting, logging and fetching the handler share one critical section, so the counter and
    // the log agree for observers. The entry is made before the work runs, so unlike a failed
    // transfer, a failed dispatch is still logged.
    absl::MutexLock lock(&mutex_);
    ++dispatch_count_;
    handler = handler_;
    FakeOperation operation(FakeOperation::Kind::kDispatch, queue->name());
    operation.variant_index = request.variant_index;
    operations_.push_back(std::move(operation));
  }
  // Runs without the lock, so a handler may call dispatch_count() or operations() on this driver.
  // Its status becomes the result of the dispatch.
  return handler ? handler(request) : RunBuiltin(request);
}

absl::Status RegisterFakeDriver(DeviceDriverRegistry* registry, const std::string& name,
                                FakeDriverOptions options) {
  // The factory captures name and options by value, as it may be called after this function has
  // returned. Each call builds a new driver, and the registered name also becomes the prefix of
  // its queue names.
  return registry->Register(
      name, [name, options]() -> absl::StatusOr<std::unique_ptr<DeviceDriver>> {
        return std::unique_ptr<DeviceDriver>(std::make_unique<FakeDriver>(name, options));
      });
}

// Registers the fake under the name of the TFLite driver, for code that looks a driver up by that
// name.
absl::Status RegisterFakeDriver(DeviceDriverRegistry* registry, FakeDriverOptions options) {
  return RegisterFakeDriver(registry, kTfliteDriverName, options);
}

}  // namespace quorrel::device::inference::testing
