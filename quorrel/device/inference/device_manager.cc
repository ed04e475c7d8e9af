/*
 * Turns device placements into queues, shared allocators, buffers and sets of loaded executables.
 * The work goes through resolver_, which maps a placement to a queue, and that queue's driver
 * supplies the allocator or loads the executable. Both load paths group the placements by driver,
 * load one executable per group and pass the results to DeviceExecutableSet::Create. Drivers have
 * to be registered before a placement can reach them; registration gives resolver_ raw pointers to
 * the drivers that drivers_ owns. Failures travel back as statuses, and a load that fails midway
 * returns no set.
 */
#include "quorrel/device/inference/device_manager.h"

#include <string>
#include <utility>

#include "absl/strings/str_cat.h"
#include "absl/strings/str_join.h"
#include "base/logging.h"
#include "base/status.h"
#include "base/strings.h"
#include "quorrel/device/inference/device_driver_registry.h"
#include "quorrel/device/inference/pipeline_file.h"

namespace quorrel::device::inference {
namespace {

// FlatBuffers returns null for a string field that was not written; that becomes an empty view
// here. The view points into the file's buffer, so LoadPipeline and LoadExecutable copy the name
// into a std::string before they give the file away.
std::string_view StringOrEmpty(const flatbuffers::String* text) {
  return text ? std::string_view(text->data(), text->size()) : std::string_view();
}

std::string JoinPlacements(absl::Span<const DevicePlacement> placements,
                           std::string_view separator) {
  return absl::StrJoin(placements, lexora::AsAbsl(separator),
                       [](std::string* out, const DevicePlacement& placement) {
                         out->append(placement.ToString());
                       });
}

std::string JoinTargets(absl::Span<const Target> targets) {
  return absl::StrJoin(targets, ", ", [](std::string* out, const Target& target) {
    out->append(target.ToString());
  });
}

// One bit of the mask is enough: kHostVisible alone passes, while kTransient is refused. Both
// callers run this before they look at the placements, so a bad memory type is the error reported
// even if the placements are bad too.
absl::Status CheckHostLocalBit(MemoryType memory_type) {
  if (!AnyBitSet(memory_type, MemoryType::kHostVisible | MemoryType::kHostCoherent)) {
    return absl::InvalidArgumentError(absl::StrCat(
        "Host-local buffers require the kHostLocal bit: ", MemoryTypeString(memory_type)));
  }
  return absl::OkStatus();
}

}  // namespace

DeviceManager::~DeviceManager() = default;

absl::Status DeviceManager::RegisterDeviceType(std::string_view device_type) {
  // Held across the lookup and the registration, so two threads asking for the same type cannot
  // both find it absent and create two drivers.
  absl::MutexLock lock(&registration_mutex_);
  if (resolver_.Resolve(DevicePlacement::FromString(device_type)).ok()) return absl::OkStatus();
  LX_VLOG(1) << "DeviceManager registering new driver for device type " << device_type;
  // When the registry has no factory for the type, its error returns from here and neither
  // resolver_ nor drivers_ has changed.
  LX_ASSIGN_OR_RETURN(std::unique_ptr<DeviceDriver> driver,
                      DeviceDriverRegistry::Get()->Create(device_type));
  // get() has to come before the move empties the pointer. Moving the unique_ptr does not relocate
  // the driver, so the address held by resolver_ stays valid even when the vector grows.
  resolver_.Register(driver.get());
  drivers_.push_back(std::move(driver));
  return absl::OkStatus();
}

// Takes ownership of a driver the caller has built. No lookup by name comes first, unlike in
// RegisterDeviceType.
absl::Status DeviceManager::RegisterDevice(std::unique_ptr<DeviceDriver> driver) {
  absl::MutexLock lock(&registration_mutex_);
  resolver_.Register(driver.get());
  drivers_.push_back(std::move(driver));
  return absl::OkStatus();
}

// For placements looked up without an executable at hand. The load paths use ResolveForTargets
// instead, which also takes the targets that are available.
absl::StatusOr<DeviceQueue*> DeviceManager::ResolvePlacement(
    const DevicePlacement& placement) const {
  return resolver_.Resolve(placement);
}

// Compares the first placement's allocator with that of each later one, not every pair: for a, b
// and c it checks a with b and a with c. The order of the placements therefore decides which
// allocator is returned. A placement that does not resolve ends the search with the resolver's
// error.
absl::StatusOr<Allocator*> DeviceManager::FindCompatibleAllocator(
    MemoryType memory_type, BufferUsage buffer_usage,
    absl::Span<const DevicePlacement> placements) const {
  if (placements.empty()) return absl::InvalidArgumentError("No placements provided");
  Allocator* candidate = nullptr;
  for (const DevicePlacement& placement : placements) {
    LX_ASSIGN_OR_RETURN(DeviceQueue * queue, resolver_.Resolve(placement));
    Allocator* allocator = queue->driver()->allocator();
    if (candidate == nullptr) {
      candidate = allocator;
      continue;
    }
    // Both directions are asked because one allocator accepting the other's buffers does not imply
    // the reverse. The same usage is passed as what the buffer has and what it is wanted for.
    if (!candidate->CanUseBufferLike(allocator, memory_type, buffer_usage, buffer_usage) ||
        !allocator->CanUseBufferLike(candidate, memory_type, buffer_usage, buffer_usage)) {
      return absl::NotFoundError("No single allocator found that is compatible with all placements");
    }
  }
  return candidate;
}

absl::StatusOr<std::shared_ptr<Buffer>> DeviceManager::AllocateDeviceVisibleBuffer(
    MemoryType memory_type, BufferUsage buffer_usage, uint64_t allocation_size,
    absl::Span<const DevicePlacement> placements) const {
  LX_RETURN_IF_ERROR(CheckHostLocalBit(memory_type));
  // Added before the search so that compatibility is judged on the bits the buffer will really
  // have. This can change the answer: two drivers may share device-visible memory but not purely
  // host-local memory.
  memory_type |= MemoryType::kDeviceVisible;
  LX_ASSIGN_OR_RETURN(Allocator * allocator,
                      FindCompatibleAllocator(memory_type, buffer_usage, placements));
  return allocator->Allocate(memory_type, buffer_usage, allocation_size);
}

absl::StatusOr<std::shared_ptr<Buffer>> DeviceManager::TryAllocateDeviceVisibleBuffer(
    MemoryType memory_type, BufferUsage buffer_usage, uint64_t allocation_size,
    absl::Span<const DevicePlacement> placements) const {
  LX_RETURN_IF_ERROR(CheckHostLocalBit(memory_type));
  const MemoryType device_visible = memory_type | MemoryType::kDeviceVisible;
  absl::StatusOr<Allocator*> allocator =
      FindCompatibleAllocator(device_visible, buffer_usage, placements);
  // Every failure of the search leads here, including an empty placement list or an unknown
  // driver, not just incompatible allocators. The kDeviceVisible bit is taken off again because
  // host memory makes no such promise. A failed Allocate on the shared allocator below is returned
  // as it is, without a fallback.
  if (!allocator.ok()) {
    return Allocator::host_local()->Allocate(device_visible & ~MemoryType::kDeviceVisible,
                                             buffer_usage, allocation_size);
  }
  return (*allocator)->Allocate(device_visible, buffer_usage, allocation_size);
}

absl::StatusOr<std::shared_ptr<Buffer>> DeviceManager::AllocateDeviceLocalBuffer(
    MemoryType memory_type, BufferUsage buffer_usage, uint64_t allocation_size,
    absl::Span<const DevicePlacement> placements) const {
  // Any one bit of the kDeviceLocal mask is enough, so kDeviceVisible alone passes. Unlike the
  // device-visible variants, this adds no bits to the caller's memory type.
  if (!AnyBitSet(memory_type, MemoryType::kDeviceLocal)) {
    return absl::InvalidArgumentError(absl::StrCat(
        "Device-local buffers require the kDeviceLocal bit: ", MemoryTypeString(memory_type)));
  }
  LX_ASSIGN_OR_RETURN(Allocator * allocator,
                      FindCompatibleAllocator(memory_type, buffer_usage, placements));
  return allocator->Allocate(memory_type, buffer_usage, allocation_size);
}

// Groups the placements by the driver that serves them. Drivers appear in the order in which they
// are first met, and each group keeps the order of the request: fake:0 and fake:1 on one driver
// give a single entry with two placements. One unresolved placement fails the whole call.
absl::StatusOr<std::vector<DeviceManager::ResolvedDriver>> DeviceManager::ResolveDevicePlacements(
    absl::Span<const DevicePlacement> placements, absl::Span<const Target> targets) const {
  LX_VLOG(1) << "Resolving placements [" << JoinPlacements(placements, ", ")
             << "] to drivers with available targets [" << JoinTargets(targets) << "]...";
  std::vector<ResolvedDriver> resolved;
  for (const DevicePlacement& placement : placements) {
    LX_ASSIGN_OR_RETURN(DeviceQueue * queue, resolver_.ResolveForTargets(placement, targets));
    DeviceDriver* driver = queue->driver();
    // The copy names the concrete driver, so a default placement reaches LoadExecutable with its
    // driver filled in.
    DevicePlacement rewritten = placement;
    rewritten.driver_name = driver->name();
    LX_VLOG(1) << " - resolved placement '" << placement << "' to driver " << driver->name()
               << " as '" << rewritten << "'";
    auto entry = std::find_if(resolved.begin(), resolved.end(),
                              [driver](const ResolvedDriver& r) { return r.driver == driver; });
    if (entry != resolved.end()) {
      entry->placements.push_back(std::move(rewritten));
    } else {
      resolved.push_back({driver, {std::move(rewritten)}});
    }
  }
  return resolved;
}

// Narrows the pipeline's executables in steps: those whose device type matches a resolved driver,
// then what the filter leaves, then the first match for each driver. Nothing is loaded until every
// driver has its choice.
absl::StatusOr<std::shared_ptr<DeviceExecutableSet>> DeviceManager::LoadPipeline(
    std::unique_ptr<FlatBufferFile<PipelineDef>> file,
    absl::Span<const DevicePlacement> placements, const ExecutableFilter& filter) {
  const PipelineDef* pipeline = file->root();
  const std::string name(StringOrEmpty(pipeline->name()));
  if (placements.empty()) {
    return absl::InvalidArgumentError(
        "At least one device placement is required to load a pipeline; even if it's {}");
  }
  LX_RETURN_IF_ERROR(ValidatePipelineDef(*pipeline));
  LX_VLOG(1) << "Loading pipeline '" << name << "' for placements ["
             << JoinPlacements(placements, ", ") << "]...";

  // Parallel lists: targets[i] is the parsed target of all_executables[i], and the candidate loop
  // below relies on that.
  std::vector<Target> targets;
  std::vector<const ExecutableDef*> all_executables;
  if (const auto* executables = pipeline->executables()) {
    for (const ExecutableDef* executable : *executables) {
      LX_ASSIGN_OR_RETURN(Target target, Target::FromDef(executable->target()));
      targets.push_back(std::move(target));
      all_executables.push_back(executable);
    }
  }
  LX_ASSIGN_OR_RETURN(std::vector<ResolvedDriver> resolved,
                      ResolveDevicePlacements(placements, targets));

  std::vector<const ExecutableDef*> candidates;
  for (size_t i = 0; i < all_executables.size(); ++i) {
    for (const ResolvedDriver& entry : resolved) {
      if (targets[i].device_type == entry.driver->name()) {
        candidates.push_back(all_executables[i]);
        // Stops at the first matching driver so that an executable is listed once.
        break;
      }
    }
  }
  // An empty std::function, which is what passing nullptr gives, skips this step. The filter may
  // leave nothing, so the emptiness check has to come after it.
  if (filter && !candidates.empty()) filter(&candidates);
  const auto describe = [](std::string* out, const ExecutableDef* executable) {
    absl::StrAppend(out, lexora::AsAbsl(StringOrEmpty(executable->name())), " ");
    absl::StatusOr<Target> target = Target::FromDef(executable->target());
    absl::StrAppend(out, target.ok() ? target->ToString() : std::string());
  };
  if (candidates.empty()) {
    return absl::NotFoundError(absl::StrCat(
        "Pipeline '", name, "' has no matching executable for the requested placements: [",
        JoinPlacements(placements, ", "), "]; available executables: ",
        absl::StrJoin(candidates, ", ", describe)));
  }
  LX_VLOG(1) << "Available executables in pipeline '" << name
             << "' (post-rank/filter): " << absl::StrJoin(candidates, ", ", describe);

  std::vector<const ExecutableDef*> selected;
  for (const ResolvedDriver& entry : resolved) {
    const ExecutableDef* choice = nullptr;
    for (const ExecutableDef* candidate : candidates) {
      if (StringOrEmpty(candidate->target() ? candidate->target()->device_type() : nullptr) ==
          entry.driver->name()) {
        // The first match wins, which is how the order left by the filter becomes a preference.
        choice = candidate;
        break;
      }
    }
    if (choice == nullptr) {
      return absl::NotFoundError(absl::StrCat("Pipeline ", name,
                                              " has no available executable for driver ",
                                              entry.driver->name(), " handling placements ",
                                              JoinPlacements(entry.placements, ",")));
    }
    // Keeps selected parallel to resolved; the loading loop uses one index for both.
    selected.push_back(choice);
  }

  // Splits ownership of the file into one member per driver. The pointers in selected refer to the
  // pipeline's buffer, which has to outlive this call because the loaded executables go on reading
  // it.
  LX_ASSIGN_OR_RETURN(auto group, FlatBufferFile<PipelineDef>::CreateShareGroup(
                                      std::move(file), static_cast<int>(selected.size())));
  std::vector<std::unique_ptr<DeviceExecutable>> loaded;
  for (size_t i = 0; i < resolved.size(); ++i) {
    const ResolvedDriver& entry = resolved[i];
    const ExecutableDef* executable = selected[i];
    LX_ASSIGN_OR_RETURN(Target target, Target::FromDef(executable->target()));
    LX_VLOG(1) << " - loading executable '" << StringOrEmpty(executable->name())
               << "' with target '" << target.ToString() << "' for driver "
               << entry.driver->name() << " using placements ["
               << JoinPlacements(entry.placements, ",") << "]";
    // A shared_ptr makes the lambda below copyable, which capturing a unique_ptr would not.
    std::shared_ptr<FlatBufferFile<PipelineDef>> member(std::move(group[i]));
    // The release callback does nothing when run; its capture is what matters. It ties this member
    // of the group to the lifetime of the executable's file.
    LX_ASSIGN_OR_RETURN(auto executable_file,
                        FlatBufferFile<ExecutableDef>::Create(executable, [member] {}));
    LX_ASSIGN_OR_RETURN(std::unique_ptr<DeviceExecutable> device_executable,
                        entry.driver->LoadExecutable(std::move(executable_file), entry.placements));
    // If a later driver fails, the early return destroys the executables loaded so far along with
    // this vector.
    loaded.push_back(std::move(device_executable));
  }
  LX_VLOG(1) << "Pipeline '" << name << "' loaded as " << loaded.size() << " executables";
  return DeviceExecutableSet::Create(std::move(loaded));
}

// The single-executable counterpart of LoadPipeline: with just one candidate there is no filter
// and no selection, and every resolved driver loads the same definition. Empty placements are not
// refused up front; they yield no drivers, and DeviceExecutableSet::Create then reports that an
// executable is required.
absl::StatusOr<std::shared_ptr<DeviceExecutableSet>> DeviceManager::LoadExecutable(
    std::unique_ptr<FlatBufferFile<ExecutableDef>> file,
    absl::Span<const DevicePlacement> placements) {
  const ExecutableDef* executable = file->root();
  const std::string name(StringOrEmpty(executable->name()));
  LX_ASSIGN_OR_RETURN(Target target, Target::FromDef(executable->target()));
  LX_RETURN_IF_ERROR(ValidateExecutableDef(*executable));
  const Target targets[] = {target};
  LX_ASSIGN_OR_RETURN(std::vector<ResolvedDriver> resolved,
                      ResolveDevicePlacements(placements, targets));
  LX_VLOG(1) << "Loading executable '" << name << "' for placements ["
             << JoinPlacements(placements, ", ") << "]...";
  LX_ASSIGN_OR_RETURN(auto group, FlatBufferFile<ExecutableDef>::CreateShareGroup(
                                      std::move(file), static_cast<int>(resolved.size())));
  std::vector<std::unique_ptr<DeviceExecutable>> loaded;
  for (size_t i = 0; i < resolved.size(); ++i) {
    LX_VLOG(1) << " - loading " << name << " for driver " << resolved[i].driver->name()
               << " using placements [" << JoinPlacements(resolved[i].placements, ",") << "]";
    // Each driver receives its own member of the share group, so no wrapper with a capturing
    // callback is needed here.
    LX_ASSIGN_OR_RETURN(std::unique_ptr<DeviceExecutable> device_executable,
                        resolved[i].driver->LoadExecutable(std::move(group[i]),
                                                           resolved[i].placements));
    loaded.push_back(std::move(device_executable));
  }
  LX_VLOG(1) << "Executable '" << name << "' loaded as " << loaded.size() << " executables";
  return DeviceExecutableSet::Create(std::move(loaded));
}

}  // namespace quorrel::device::inference
