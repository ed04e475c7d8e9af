/*
 * Gives a queue to each command that lacks one, working outwards from the dispatches, which must
 * already be placed. Device-local loads and stores go to the driver that owns their memory, and
 * other commands follow a placed producer or, failing that, a placed consumer. Sweeps in both
 * directions repeat until nothing changes, and whatever is left goes to the default device.
 */
#include "quorrel/device/inference/optimizer/device_placement_pass.h"

#include "absl/strings/str_cat.h"
#include "base/logging.h"
#include "base/status.h"
#include "quorrel/device/inference/ir/load_command.h"
#include "quorrel/device/inference/ir/store_command.h"

namespace quorrel::device::inference {
namespace {

using WorkList = IntrusiveList<Command, CommandWorkListTag>;

// True if the queue has at least one of the given bits, not necessarily all of them.
bool HasCaps(const DeviceQueue* queue, DeviceQueueCaps caps) {
  return (static_cast<uint32_t>(queue->caps()) & static_cast<uint32_t>(caps)) != 0;
}

// A queue of the candidate's driver that can run the command: a dispatch queue for a
// dispatch, a transfer queue for anything else.
DeviceQueue* GetCompatibleDeviceQueue(const Command& command, DeviceQueue* candidate) {
  if (command.type() == Command::kDispatch) {
    if (HasCaps(candidate, DeviceQueueCaps::kDispatch)) return candidate;
    const auto queues = candidate->driver()->dispatch_queues();
    LX_CHECK(!queues.empty()) << "Driver " << candidate->driver()->name()
                              << " has no dispatch queue";
    return queues.front();
  }
  if (HasCaps(candidate, DeviceQueueCaps::kTransfer)) return candidate;
  // May be null when the driver has no transfer queue, so callers check the result.
  return candidate->driver()->transfer_queue();
}

// The buffer a load reads or a store writes; null for every other command.
Buffer* AccessedBuffer(const Command& command) {
  if (command.type() == Command::kLoad) {
    return static_cast<const LoadCommand&>(command).source().get();
  }
  if (command.type() == Command::kStore) {
    return static_cast<const StoreCommand&>(command).target().get();
  }
  return nullptr;
}

void LogPlacement(const char* how, DeviceQueue* queue, const Command& command) {
  LX_VLOG(2) << how << queue->driver()->name() << " queue " << queue->name() << ": "
             << command.DebugStringShort();
}

}  // namespace

// Tries memory, then producers, then consumers, and stops at the first that yields a queue. OK
// does not mean placed: the caller looks at device_queue() to find out.
absl::Status DevicePlacementPass::TryPlacement(Command* command) const {
  LX_CHECK(command->type() != Command::Type::kDispatch || command->device_queue() != nullptr)
      << "DevicePlacementPass requires that all dispatch commands have been placed; unplaced "
         "command: "
      << command->DebugStringShort();
  if (Buffer* buffer = AccessedBuffer(*command);
      buffer && AnyBitSet(buffer->memory_type(), MemoryType::kDeviceLocal)) {
    // The allocator is taken from the underlying allocation, and it identifies the driver that
    // owns the memory.
    Buffer* root = buffer->allocated_buffer();
    LX_ASSIGN_OR_RETURN(DeviceDriver * driver, resolver_->ResolveForAllocator(root->allocator()));
    DeviceQueue* queue = driver->transfer_queue();
    if (queue != nullptr) {
      command->set_device_queue(queue);
      LogPlacement("Placed device-local load/store to driver ", queue, *command);
      return absl::OkStatus();
    }
  }
  // The first input with a placed producer and a compatible queue wins; later inputs are not
  // consulted.
  for (int i = 0; i < command->num_inputs(); ++i) {
    Value* value = command->input(i);
    Command* producer = value ? value->definition() : nullptr;
    if (producer && producer->device_queue()) {
      if (DeviceQueue* queue = GetCompatibleDeviceQueue(*command, producer->device_queue())) {
        command->set_device_queue(queue);
        LogPlacement("Placed command alongside producer on driver ", queue, *command);
        return absl::OkStatus();
      }
    }
  }
  // Reached only if no producer helped, as for a command with no inputs whose result feeds a
  // placed dispatch.
  for (int j = 0; j < command->num_outputs(); ++j) {
    Value* value = command->output(j);
    if (!value) continue;
    for (const Value::Use* use : value->uses()) {
      if (!use->owner->device_queue()) continue;
      if (DeviceQueue* queue = GetCompatibleDeviceQueue(*command, use->owner->device_queue())) {
        command->set_device_queue(queue);
        LogPlacement("Placed command alongside consumer on driver ", queue, *command);
        return absl::OkStatus();
      }
    }
  }
  return absl::OkStatus();
}

absl::Status DevicePlacementPass::Run(Block* block) {
  WorkList work;
  for (Command* command : block->commands()) {
    if (!command->device_queue()) work.push_back(command);
  }
  // Each cycle but the last places at least one command: at most k + 1 cycles.
  while (!work.empty()) {
    bool placed_any = false;
    // Going forward, a placement travels down a whole chain of consumers in one sweep, because
    // each command placed here is already visible to the next.
    for (Command* command = work.front(); command;) {
      LX_RETURN_IF_ERROR(TryPlacement(command));
      if (command->device_queue()) {
        placed_any = true;
        command = work.erase(command);
      } else {
        command = work.next(command);
      }
    }
    // Going backward does the same for chains of producers. If a feeds b and b feeds a placed
    // dispatch, b is placed first and then a, in the same sweep.
    for (Command* command = work.back(); command;) {
      LX_RETURN_IF_ERROR(TryPlacement(command));
      // Read before the erase, which unlinks the command from the list.
      Command* previous = work.previous(command);
      if (command->device_queue()) {
        placed_any = true;
        work.erase(command);
      }
      command = previous;
    }
    // With no new placement, another cycle would see the same neighbours and change nothing.
    if (!placed_any) break;
  }
  // No neighbour could place these commands, so each one is resolved on its own through the
  // default placement. The loop ends because every turn either erases the front command or returns
  // an error.
  while (Command* command = work.front()) {
    command->set_placement(DevicePlacement());
    LX_ASSIGN_OR_RETURN(DeviceQueue * default_queue, resolver_->Resolve(command->placement()));
    DeviceQueue* queue = GetCompatibleDeviceQueue(*command, default_queue);
    // The default driver's dispatch queue cannot stand in here, because these commands are not
    // dispatches and need transfer capability.
    if (queue == nullptr) {
      return absl::FailedPreconditionError(
          absl::StrCat("Default driver ", default_queue->driver()->name(),
                       " has no transfer queue for command: ", command->DebugStringShort()));
    }
    command->set_device_queue(queue);
    LogPlacement("Defaulted placement of command to driver ", queue, *command);
    work.erase(command);
  }
  return absl::OkStatus();
}

}  // namespace quorrel::device::inference
