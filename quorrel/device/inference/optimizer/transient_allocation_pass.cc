/*
 * Walks a placed block once, front to back, and decides for each command where its inputs and
 * results live. It first tries to share a buffer by command type, then copies inputs the queue's
 * allocator cannot use, then gives outputs still without a buffer a later store's target or a
 * reserved range, and last releases transient inputs that die there. Releasing earlier would let
 * an arena hand an input's bytes to a result of the same command. Reservations collect in one
 * transient allocator, which is finalized after the walk.
 */
#include "quorrel/device/inference/optimizer/transient_allocation_pass.h"

#include <memory>
#include <vector>

#include "absl/strings/str_cat.h"
#include "base/logging.h"
#include "base/status.h"
#include "quorrel/device/inference/data_type.h"
#include "quorrel/device/inference/ir/identity_command.h"
#include "quorrel/device/inference/ir/load_command.h"
#include "quorrel/device/inference/ir/store_command.h"
#include "quorrel/device/inference/optimizer/transient_buffer_allocator.h"

namespace quorrel::device::inference {
namespace {

// Placements for transient data: device memory for a value that stays on one queue, the same with
// host visibility for a value another queue reads, and device-visible host memory for when the
// allocator refuses the device placement.
constexpr MemoryType kDeviceTransient = MemoryType::kTransient | MemoryType::kDeviceLocal;
constexpr MemoryType kDeviceTransientHostVisible = kDeviceTransient | MemoryType::kHostVisible;
constexpr MemoryType kHostTransient =
    MemoryType::kTransient | MemoryType::kHostLocal | MemoryType::kDeviceVisible;

// Compares the full extents of both buffers. Null counts as no overlap, so callers can pass the
// buffer of a value that has none yet, or of a command that accesses none.
bool Overlaps(Buffer* a, Buffer* b) {
  return a && b && Buffer::DoesOverlap(a, 0, kWholeBuffer, b, 0, kWholeBuffer);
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

// A 2x3 shape of 4-byte elements gives 6 * 4 = 24. The count is widened before the multiplication
// so that the product is formed in 64 bits. A count of zero or less, or an invalid type, gives 0.
uint64_t ValueByteSize(const Value& value) {
  const int32_t count = value.attr().shape.element_count();
  if (count <= 0 || !IsValidDataType(value.data_type())) return 0;
  return static_cast<uint64_t>(count) * DataTypeSize(value.data_type());
}

// Whether a value defined before `producer` shares bytes with `target` and is still read
// after it. Writing the producer's result straight into `target` would clobber such a
// value (for example a load of the same tensor aliased to its source and read later).
bool SharedByLiveValue(const Block& block, Command* producer, Buffer* target) {
  for (Command* command : block.commands()) {
    // Reaching the producer ends the search, so its own outputs and those of later commands are
    // not examined.
    if (command == producer) return false;
    for (int j = 0; j < command->num_outputs(); ++j) {
      Value* value = command->output(j);
      if (value && Overlaps(value->buffer().get(), target) && !value->IsLastUse(producer)) {
        return true;
      }
    }
  }
  return false;
}

// Whether a store after `command` writes bytes of `buffer` while `value` is still to be
// read: the value cannot then live in that buffer (a load aliased to its source, or a
// pass-through aliased to such a load's bytes, would read the stored data instead).
bool WrittenWhileLive(const Block& block, Command* command, Value* value, Buffer* buffer) {
  for (Command* later = block.commands().next(command); later;
       later = block.commands().next(later)) {
    // A store that is itself the last use of the value does not count: it reads the value, and
    // nothing reads it afterwards.
    if (later->type() == Command::kStore &&
        Overlaps(static_cast<StoreCommand*>(later)->target().get(), buffer) &&
        !value->IsLastUse(later)) {
      return true;
    }
  }
  return false;
}

}  // namespace

// Both allocators sit behind one interface, so the walk is the same with and without arenas. Any
// error returns before Finalize, and then no deferred buffers are attached to the block.
absl::Status TransientAllocationPass::Run(Block* block) {
  std::unique_ptr<TransientBufferAllocator> transients;
  if (options_ & kUseArena) {
    transients = std::make_unique<ArenaBufferAllocator>();
  } else {
    transients = std::make_unique<IndividualBufferAllocator>();
  }
  const bool alias = (options_ & kAliasBuffers) != 0;

  for (Command* command = block->commands().front(); command;
       command = block->commands().next(command)) {
    DeviceQueue* queue = command->device_queue();
    if (queue == nullptr) {
      return absl::FailedPreconditionError(absl::StrCat(
          "TransientAllocationPass requires that all commands have been placed prior to "
          "running; command is missing placement: ",
          command->DebugStringShort()));
    }
    // The allocator belongs to the queue's driver, so two different queues can share one. The
    // cross-queue check further down relies on this.
    Allocator* allocator = queue->driver()->allocator();

    // Result aliasing by command type.
    bool alias_handled = false;
    switch (command->type()) {
      case Command::kIdentity:
      case Command::kBitcast:
      case Command::kReshape:
      case Command::kPrint: {
        LX_CHECK(command->num_inputs() == 1) << "command->inputs().size() == 1";
        LX_CHECK(command->num_outputs() == 1) << "command->outputs().size() == 1";
        // Set even if the conditions below reject the alias. It records that this command type has
        // its own input rule, and the store step later skips its input overlap test because of it.
        alias_handled = true;
        Value* input = command->input(0);
        Value* output = command->output(0);
        // The input must die here so that one value at a time is responsible for the bytes: if
        // both lived on, the input's last use would release a range the output still needs. The
        // usage asked for is the output's, since its later users now access the input's buffer.
        if (alias && input->buffer() && !output->buffer() && input->IsLastUse(command) &&
            allocator->CanUseBuffer(input->buffer().get(), output->ComputeBufferUsage()) &&
            !WrittenWhileLive(*block, command, output, input->buffer().get())) {
          LX_VLOG(2) << "Aliasing pass-through command " << command->DebugStringShort()
                     << " output to input buffer " << input->buffer()->DebugString();
          LX_RETURN_IF_ERROR(output->MakeBuffer(input->buffer()));
        }
        break;
      }
      case Command::kScatterUpdate: {
        alias_handled = true;
        Value* input = command->input(0);
        Value* output = command->output(0);
        // The update lands in the input's own bytes, so a later reader of the input would see the
        // updated contents. Hence the last-use condition.
        if (alias && input->buffer() && !output->buffer() && input->IsLastUse(command) &&
            !WrittenWhileLive(*block, command, output, input->buffer().get())) {
          LX_VLOG(2) << "Aliasing scatter command " << command->DebugStringShort()
                     << " output to input buffer " << input->buffer()->DebugString();
          LX_RETURN_IF_ERROR(output->MakeBuffer(input->buffer()));
        }
        break;
      }
      case Command::kLoad: {
        alias_handled = true;
        auto* load = static_cast<LoadCommand*>(command);
        Value* output = load->output(0);
        Buffer* source = load->source().get();
        // The source belongs to the load and is not an input value, so there is no last use to
        // test; only a later store can spoil the alias. For x = load V, store y to V, use x, the
        // alias is refused and x gets its own buffer in the output step.
        if (alias && source && !output->buffer() &&
            allocator->CanUseBuffer(source, output->ComputeBufferUsage()) &&
            !WrittenWhileLive(*block, load, output, source)) {
          LX_VLOG(2) << "Aliasing load command " << command->DebugStringShort()
                     << " output to input buffer " << source->DebugString();
          LX_RETURN_IF_ERROR(output->MakeBuffer(load->source()));
        }
        break;
      }
      default:
        break;
    }

    // Inputs the queue cannot use are copied into a buffer it can; later users on the
    // same queue read the copy too.
    BufferUsage usage = command->buffer_usage();
    // Inputs are checked against what this command alone does with them. The output step below
    // widens usage with the needs of the users.
    const BufferUsage command_usage = usage;
    for (int i = 0; i < command->num_inputs(); ++i) {
      Value* value = command->input(i);
      if (value == nullptr || value->buffer() == nullptr) continue;
      if (allocator->CanUseBuffer(value->buffer().get(), command_usage)) continue;
      // The copy has the size of the existing buffer, not one computed from the shape.
      LX_ASSIGN_OR_RETURN(std::shared_ptr<Buffer> reserved,
                          transients->Reserve(allocator, kDeviceTransient, command_usage,
                                              MemoryAccess::kAll, value->buffer()->byte_length()));
      LX_VLOG(2) << "Reserved transient buffer for input allocation requiring cross-queue copy: "
                 << value->DebugStringShort() << " => " << reserved->DebugString();
      LX_ASSIGN_OR_RETURN(IdentityCommand * copy, IdentityCommand::Append(block, value));
      // The copy ends up before the current command, so the forward walk does not visit it. Its
      // queue and its output buffer therefore have to be set here.
      copy->set_device_queue(queue);
      Value* copied = copy->output(0);
      LX_RETURN_IF_ERROR(copied->MakeBuffer(std::move(reserved)));
      LX_RETURN_IF_ERROR(block->MoveCommandBefore(command, copy));
      command->set_input(i, copied);
      // The users are collected first because set_input changes which uses the value has, and that
      // list should not be walked while it changes.
      std::vector<Command*> users;
      for (const Value::Use* use : value->uses()) users.push_back(use->owner);
      for (Command* user : users) {
        // The copy must keep reading the original value. Users on other queues keep it too, and
        // users ordered before the copy would read it before it was filled.
        if (user == copy || user->device_queue() != queue ||
            block->CompareCommandOrder(user, copy) <= 0) {
          continue;
        }
        // One user can take the value at several indices, so each matching input is replaced. This
        // also covers the current command when it uses the value twice.
        for (int k = 0; k < user->num_inputs(); ++k) {
          if (user->input(k) != value) continue;
          LX_VLOG(2) << "Also replacing future use of " << value->DebugStringShort() << " by "
                     << user->DebugStringShort() << " at index " << k << " with "
                     << copied->DebugStringShort();
          user->set_input(k, copied);
        }
      }
    }

    // Output buffers.
    for (int j = 0; j < command->num_outputs(); ++j) {
      Value* value = command->output(j);
      if (value == nullptr || value->buffer() != nullptr) continue;
      bool same_queue = true;
      StoreCommand* candidate = nullptr;
      // Gathers in one pass what the placement must satisfy: the combined usage of the users,
      // whether they all share this queue, and a store whose target could hold the value directly.
      for (const Value::Use* use : value->uses()) {
        Command* user = use->owner;
        usage |= user->buffer_usage();
        if (user->device_queue() != queue) same_queue = false;
        if (user->type() != Command::kStore) continue;
        auto* store = static_cast<StoreCommand*>(user);
        // Each store replaces the candidate of an earlier one, so the last store in use order
        // decides, and it leaves none if its target is accessed in between.
        candidate = store;
        for (Command* between = block->commands().next(command); between && between != store;
             between = block->commands().next(between)) {
          // Writing the result into the target moves the write forward to this command. A load in
          // between would then see the new data too early, and a store in between would overwrite
          // the result before its own store is reached.
          if (Overlaps(AccessedBuffer(*between), store->target().get())) {
            LX_VLOG(2) << "Unable to alias output buffer " << value->DebugStringShort()
                       << " through store to " << store->DebugStringShort()
                       << " as there exists an intervening load";
            candidate = nullptr;
            break;
          }
        }
      }

      if (alias && candidate != nullptr) {
        Buffer* target = candidate->target().get();
        bool blocked = false;
        if (!alias_handled) {
          // If an input shares bytes with the target, the command would overwrite data it is still
          // reading.
          for (int i = 0; i < command->num_inputs() && !blocked; ++i) {
            Value* input = command->input(i);
            blocked = input && Overlaps(input->buffer().get(), target);
          }
        }
        if (!blocked && SharedByLiveValue(*block, command, target)) {
          LX_VLOG(2) << "Unable to alias output buffer " << value->DebugStringShort()
                     << " through store to " << candidate->DebugStringShort()
                     << " as a live value shares its target";
          blocked = true;
        }
        // A broadcast store covers more bytes than the value has.
        if (!blocked && target->byte_length() == ValueByteSize(*value) &&
            allocator->CanUseBuffer(target, usage)) {
          // With users on one queue the check of this allocator is enough. Otherwise each user
          // behind a different allocator must also accept the target.
          bool usable = same_queue;
          if (!same_queue) {
            usable = true;
            for (const Value::Use* use : value->uses()) {
              Command* user = use->owner;
              // The candidate store already works on its own target. A user without a queue has no
              // allocator to ask, and the walk reports it on reaching it.
              if (user == candidate || user->device_queue() == nullptr) continue;
              Allocator* other = user->device_queue()->driver()->allocator();
              if (other != allocator && !other->CanUseBuffer(target, usage)) usable = false;
            }
          }
          if (usable) {
            LX_VLOG(2) << "Aliasing output buffer " << value->DebugStringShort() << " from "
                       << command->DebugStringShort()
                       << (same_queue ? " to same-queue store " : " to eventual cross-queue store ")
                       << candidate->DebugStringShort() << " target buffer "
                       << target->DebugString();
            LX_RETURN_IF_ERROR(value->MakeBuffer(candidate->target()));
          }
        }
      }

      // Reached with a null buffer when no store target was taken, whether aliasing is off, no
      // candidate was left or a check failed.
      if (value->buffer() == nullptr) {
        const uint64_t size = ValueByteSize(*value);
        MemoryType type =
            same_queue || value->uses().empty() ? kDeviceTransient : kDeviceTransientHostVisible;
        // The device placement is only a preference. If the allocator refuses this type, usage and
        // size together, the same request goes to host memory, and an error arises only if that
        // reservation fails too.
        if (!allocator->CanAllocate(type, usage, size)) {
          LX_VLOG(1) << "Unable to allocate transient buffer on the device, falling back to "
                        "host memory";
          type = kHostTransient;
        }
        LX_ASSIGN_OR_RETURN(std::shared_ptr<Buffer> buffer,
                            transients->Reserve(allocator, type, usage, MemoryAccess::kAll, size));
        LX_VLOG(2) << "Reserved transient buffer for allocation: " << value->DebugStringShort()
                   << " => " << buffer->DebugString();
        LX_RETURN_IF_ERROR(value->MakeBuffer(std::move(buffer)));
      }
    }

    // Transient inputs whose last use this is give their bytes back.
    for (int i = 0; i < command->num_inputs(); ++i) {
      Value* value = command->input(i);
      Buffer* buffer = value ? value->buffer().get() : nullptr;
      // Only transient buffers may reach Discard: the arena allocator aborts on a buffer whose
      // root is not one of its arenas. Constants are kept, and a value with later uses still needs
      // its bytes.
      if (buffer == nullptr || !AnyBitSet(buffer->memory_type(), MemoryType::kTransient) ||
          AnyBitSet(buffer->usage(), BufferUsage::kConstant) || !value->IsLastUse(command)) {
        continue;
      }
      bool seen = false;
      // A value passed twice, as in add(x, x), is released at its first index only, since a second
      // release would subtract its size from the arena's count again.
      for (int k = 0; k < i && !seen; ++k) seen = command->input(k) == value;
      for (int j = 0; j < command->num_outputs() && !seen; ++j) {
        // An output that took over this buffer keeps the range in use. It is released at that
        // output's last use instead.
        seen = command->output(j) &&
               Value::AreBuffersIdentical(command->output(j)->buffer().get(), buffer);
      }
      if (seen) continue;
      LX_VLOG(2) << "Discarded transient buffer after last use " << value->DebugStringShort()
                 << ": " << buffer->DebugString();
      transients->Discard(buffer);
    }
  }

  // Arena lengths are settled only now, because any command up to the last one could still raise
  // the highest offset in use.
  LX_ASSIGN_OR_RETURN(std::vector<std::shared_ptr<DeferredBuffer>> deferred,
                      transients->Finalize());
  return block->AttachDeferredBuffers(std::move(deferred));
}

}  // namespace quorrel::device::inference
