/*
 * Rewrites a block in place so that later stages have fewer commands to handle. The passes keep no
 * state between runs; a command that does not fit a rewrite stays as it is and the pass still
 * succeeds, while a failed block edit or a bad gather index is returned as an error. Readers are
 * moved to the new value before the old command goes. Several rewrites leave commands behind that
 * nobody reads, such as the load and the indices of a resolved gather or a rejoined split, so
 * dead-command elimination has to run after them to collect the gain.
 */
#include "quorrel/device/inference/optimizer/simplifying_passes.h"

#include <cstdint>
#include <memory>
#include <vector>

#include "absl/container/flat_hash_map.h"
#include "absl/strings/str_cat.h"
#include "base/logging.h"
#include "base/status.h"
#include "quorrel/device/inference/buffer.h"
#include "quorrel/device/inference/ir/bitcast_command.h"
#include "quorrel/device/inference/ir/cast_command.h"
#include "quorrel/device/inference/ir/command_util.h"
#include "quorrel/device/inference/ir/concat_command.h"
#include "quorrel/device/inference/ir/discard_command.h"
#include "quorrel/device/inference/ir/gather_command.h"
#include "quorrel/device/inference/ir/identity_command.h"
#include "quorrel/device/inference/ir/load_command.h"
#include "quorrel/device/inference/ir/reshape_command.h"
#include "quorrel/device/inference/ir/split_command.h"
#include "quorrel/device/inference/ir/store_command.h"

namespace quorrel::device::inference {
namespace {

// Values of the commands' allocations, when both already have buffers: replacing `out`
// with `in` must not make a reader use a buffer its allocator cannot use.
bool CanReplace(Value* in, Value* out) {
  // A value without a buffer sets no limit yet, so before allocation every replacement is allowed.
  if (in->buffer() == nullptr || out->buffer() == nullptr) return true;
  Allocator* in_allocator = in->buffer()->allocated_buffer()->allocator();
  Allocator* out_allocator = out->buffer()->allocated_buffer()->allocator();
  if (in_allocator == out_allocator) return true;
  // Different allocators are still fine when the one behind `out` can use the buffer of `in` for
  // everything the readers of `out` need.
  return out->buffer()->allocator()->CanUseBuffer(in->buffer().get(), out->ComputeBufferUsage());
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Constant propagation.

absl::Status ConstantPropagationPass::Run(Block* block) {
  const CommandList& commands = block->commands();
  for (Command* command = commands.front(); command != nullptr;) {
    // Taken before the rewrite, which removes the gather from the list. The new loads and the
    // concat end up in the gather's place, so the walk does not visit them.
    Command* next = commands.next(command);
    if (command->type() == Command::kGather && command->input(1) != nullptr &&
        command->input(1)->is_constant()) {
      LX_RETURN_IF_ERROR(ResolveConstantGather(static_cast<GatherCommand*>(command)));
    }
    command = next;
  }
  return absl::OkStatus();
}

// Turns the gather into one load per index, joined by a concat in index order. The early OK
// returns leave the block untouched and the gather in place. It must run only when the indices are
// constant, since their values are read here and now.
absl::Status ConstantPropagationPass::ResolveConstantGather(GatherCommand* gather) {
  Block* block = gather->block();
  Value* params = gather->input(0);
  Value* indices = gather->input(1);
  // Loads of whole leading-axis slices reproduce only an axis-0 gather by a list of
  // indices; any other form keeps its Gather.
  if (gather->axis() != 0 || indices->attr().shape.size() != 1) {
    LX_VLOG(1) << "Unable to resolve constant gather " << gather->DebugString()
               << " as only axis-0 gathers by 1-D indices are rewritten";
    return absl::OkStatus();
  }
  // Params that have a buffer are sliced straight from it. Otherwise the output of a Load stands
  // for that load's source, and a value computed by any other command cannot be sliced, so its
  // gather stays.
  std::shared_ptr<Buffer> params_buffer = params->buffer();
  if (params_buffer == nullptr && params->definition() != nullptr &&
      params->definition()->type() == Command::kLoad) {
    params_buffer = static_cast<LoadCommand*>(params->definition())->source();
  }
  if (params_buffer == nullptr) {
    LX_VLOG(1) << "Unable to resolve constant gather " << gather->DebugString()
               << " as the params are non-constant";
    return absl::OkStatus();
  }
  // The indices are copied below as raw 32-bit integers, so another type would be misread; it
  // aborts instead.
  LX_CHECK(indices->data_type() == DataType::kInt32)
      << "indices_value->data_type() == DataType::kInt32";
  const int count = indices->attr().shape.element_count();
  // Each slice becomes a load that every later pass and the evaluation walk, while the
  // concat copies as many bytes as the gather would: past a few slices (a beam's rows
  // gathered by their parents at every decoder step) the rewrite only costs.
  if (count > kMaxResolvedGatherSlices) {
    LX_VLOG(1) << "Keeping constant gather " << gather->DebugString() << " of " << count
               << " slices";
    return absl::OkStatus();
  }
  std::vector<int32_t> index_values(count);
  LX_RETURN_IF_ERROR(indices->buffer()->ReadData(0, index_values.data(),
                                                 index_values.size() * sizeof(int32_t)));

  // One slice has the shape of the params with a leading dimension of 1, and its bytes lie
  // together in memory. For float32 params of shape {4, 3} a slice is {1, 3}, which is 12 bytes,
  // so index 2 loads at offset 24 and index 0 at offset 0.
  TensorAttr slice = params->attr();
  const Shape& params_shape = params->attr().shape;
  slice.shape = Shape();
  slice.shape.push_back(1);
  for (int i = 1; i < params_shape.size(); ++i) slice.shape.push_back(params_shape[i]);
  const uint64_t slice_bytes = command_internal::ByteSize(slice);

  std::vector<Value*> parts;
  parts.reserve(count);
  // A repeated index simply gets another load of the same slice.
  for (int32_t index : index_values) {
    // An index outside the axis would load another tensor's bytes.
    if (index < 0 || index >= params_shape[0]) {
      return absl::InvalidArgumentError(
          absl::StrCat("Gather index ", index, " is outside axis 0 of ",
                       params_shape.DebugString(), ": ", gather->DebugStringShort()));
    }
    LX_ASSIGN_OR_RETURN(LoadCommand * load,
                        LoadCommand::Append(block, slice, params_buffer,
                                            static_cast<uint64_t>(index) * slice_bytes));
    // The load is appended to the block and must come before the concat that reads it. Each one
    // goes directly before the gather, hence after the loads of earlier indices, which keeps them
    // in index order.
    LX_RETURN_IF_ERROR(block->MoveCommandBefore(gather, load));
    parts.push_back(load->output(0));
  }
  LX_ASSIGN_OR_RETURN(ConcatCommand * concat, ConcatCommand::Append(block, parts, 0));
  // Readers change over to the concat first; replacing the gather while they still used its output
  // would leave them without a producer. The old params load and the indices stay in the block,
  // even if unread.
  LX_RETURN_IF_ERROR(block->ReplaceValueUsage(gather->output(0), concat->output(0)));
  LX_VLOG(2) << "Resolved constant gather " << gather->DebugString()
             << " into loads+concats: " << concat->DebugString();
  return block->ReplaceCommand(gather, concat);
}

// ---------------------------------------------------------------------------------------
// Redundant access elimination.

namespace {

// One load, store or discard in block order. Entries of the same allocation form a doubly linked
// chain through table indices, which stay valid when the vector grows, unlike pointers.
struct Access {
  enum Kind : uint8_t { kRead = 0, kWrite = 1, kDiscard = 2 };
  Command* command;
  // Borrowed from the command. Null marks an entry that no longer touches memory, either a
  // forwarded read or a dropped write, and the backward walk steps over it.
  Buffer* buffer;
  uint8_t kind;
  // Table index of the nearest earlier access to the same allocation, or -1 at the start of the
  // chain.
  int32_t previous;
  int32_t next;
};

// The two ends of one allocation's chain: `first` stays fixed and `last` moves with each access
// added.
struct AllocationLink {
  int32_t first;
  int32_t last;
};

using AccessMap = absl::flat_hash_map<Buffer*, AllocationLink>;

void BuildAccessTable(Block* block, std::vector<Access>* accesses, AccessMap* map) {
  for (Command* command : block->commands()) {
    Buffer* buffer = nullptr;
    uint8_t kind = Access::kRead;
    switch (command->type()) {
      case Command::kLoad:
        buffer = static_cast<LoadCommand*>(command)->source().get();
        break;
      case Command::kStore:
        buffer = static_cast<StoreCommand*>(command)->target().get();
        kind = Access::kWrite;
        break;
      case Command::kDiscard:
        buffer = static_cast<DiscardCommand*>(command)->buffer().get();
        kind = Access::kDiscard;
        break;
      default:
        continue;
    }
    if (buffer == nullptr) continue;
    const int32_t index = static_cast<int32_t>(accesses->size());
    // Chains are keyed by the underlying allocation, not by the buffer, so that views of different
    // ranges in it meet in one chain. Accesses to allocations P, Q, P get indices 0, 1 and 2: P's
    // chain is 0, 2 and Q's is 1. Whether two ranges really overlap is tested later.
    Buffer* allocation = buffer->allocated_buffer();
    auto [it, inserted] = map->try_emplace(allocation, AllocationLink{index, index});
    int32_t previous = -1;
    if (!inserted) {
      previous = it->second.last;
      (*accesses)[previous].next = index;
      it->second.last = index;
    }
    accesses->push_back(Access{command, buffer, kind, previous, -1});
  }
}

// Used in pairs for the log, the current access first and the earlier one second: a load after a
// store prints "RW". A discard prints as "W" when it is the current access and as "A" when it is
// the earlier one.
const char* KindLetter(uint8_t kind, bool previous) {
  if (kind == Access::kRead) return "R";
  if (kind == Access::kDiscard && previous) return "A";
  return "W";
}

// Makes the existing value `output` a copy of `input`.
absl::StatusOr<Command*> AppendIdentityCommand(Block* block, Value* input, Value* output) {
  // A plain identity needs equal attributes. Otherwise a reshape gives the same bytes the type and
  // shape that the readers of `output` expect; callers have checked the sizes with CanForward.
  if (!TensorAttr::Equal(input->attr(), output->attr())) {
    return ReshapeCommand::AppendWithOutput(block, input, output);
  }
  return IdentityCommand::Append(block, input, output);
}

// Whether `source` can stand for the bytes `load` reads: the same byte size, and (when
// the attributes differ) an element size a reshape keeps.
bool CanForward(Value* source, Value* result) {
  // Float32 values of shapes {4} and {2, 2} are both 16 bytes and can stand for each other. Four
  // 4-byte elements and eight 2-byte elements are also 16 bytes, but their element sizes differ,
  // so that load is kept.
  return command_internal::ByteSize(source->attr()) == command_internal::ByteSize(result->attr()) &&
         (TensorAttr::Equal(source->attr(), result->attr()) ||
          DataTypeSize(source->data_type()) == DataTypeSize(result->data_type()));
}

absl::Status ForwardRead(Block* block, Access* access, const Access& previous, Value* source,
                         const char* label) {
  Command* load = access->command;
  Value* result = load->output(0);
  // The load's result value lives on as the output of the copy, so its readers need no change. It
  // has to be detached from the load first, or replacing the load would take the value away with
  // it.
  load->set_output(0, nullptr);
  LX_ASSIGN_OR_RETURN(Command * copy, AppendIdentityCommand(block, source, result));
  // Formatted only for the log: the pass runs at every step of a decoder.
  const std::string load_text = LX_VLOG_IS_ON(2) ? load->DebugStringShort() : std::string();
  LX_RETURN_IF_ERROR(block->ReplaceCommand(load, copy));
  access->command = copy;
  // The entry no longer counts as a memory access. With three loads of one range, the third steps
  // over the second and is forwarded from the first.
  access->buffer = nullptr;
  LX_VLOG(2) << label << " resolved: " << previous.command->DebugStringShort() << " -> "
             << load_text << "; replacing following read with " << source->DebugStringShort();
  return absl::OkStatus();
}

absl::Status NeuterWrite(Block* block, Access* previous, const Access& access, const char* label) {
  Command* store = previous->command;
  LX_VLOG(2) << label << " resolved: " << store->DebugStringShort() << " -> "
             << access.command->DebugStringShort() << "; neutering previous write of "
             << store->input(0)->DebugStringShort();
  // The entry is cleared before the store is erased, so no later walk follows a pointer to it.
  previous->command = nullptr;
  previous->buffer = nullptr;
  return block->EraseCommand(store);
}

// Walks back from one access to the nearest earlier ones in its chain and stops at the first that
// decides the matter. A read is forwarded from a load or store of the same bytes, and a write or
// discard drops a store that nothing has read since. The table does not grow here, so the
// references into it stay valid.
absl::Status ResolveAccess(Block* block, std::vector<Access>& accesses, int32_t a_index) {
  Access& a = accesses[a_index];
  for (int32_t p_index = a.previous; p_index >= 0; p_index = accesses[p_index].previous) {
    if (a.buffer == nullptr) return absl::OkStatus();
    Access& p = accesses[p_index];
    if (p.buffer == nullptr) continue;
    switch (Buffer::TestOverlap(a.buffer, 0, a.buffer->byte_length(), p.buffer, 0,
                                p.buffer->byte_length())) {
      case Buffer::Overlap::kDisjoint:
        continue;
      case Buffer::Overlap::kPartial:
        // A read may look past a partly overlapping read or discard. A discard may not:
        // a store behind a partial read would be dropped while that read still needs it.
        if (a.kind == Access::kRead && p.kind != Access::kWrite) continue;
        LX_VLOG(2) << "Unable to resolve " << KindLetter(a.kind, false)
                   << KindLetter(p.kind, true)
                   << ": partial overlap not yet implemented;\nprev_access="
                   << p.command->DebugString() << "\naccess=" << a.command->DebugString();
        return absl::OkStatus();
      case Buffer::Overlap::kComplete:
        break;
    }
    if (a.kind == Access::kRead) {
      // A discard supplies no value to forward, so the search goes on to older accesses.
      if (p.kind == Access::kDiscard) continue;
      Value* result = a.command->output(0);
      if (p.kind == Access::kRead) {
        Value* source = p.command->output(0);
        if (source == nullptr || result == nullptr || !CanForward(source, result)) {
          return absl::OkStatus();
        }
        return ForwardRead(block, &a, p, source, "RAR");
      }
      Value* stored = p.command->input(0);
      if (result == nullptr) return absl::OkStatus();
      // Such a store fills the whole range from one element, so its value lacks the load's shape.
      // Storing the scalar 9 over four floats has to be read back from memory as {9, 9, 9, 9}.
      // Returning, rather than looking further back, keeps a value older than the store from being
      // forwarded.
      if (stored->attr().shape.size() == 0 && result->attr().shape.size() != 0) {
        LX_VLOG(1) << "Unable to resolve RAW: previous access is a scalar broadcast: "
                   << p.command->DebugStringShort();
        return absl::OkStatus();
      }
      if (!CanForward(stored, result)) return absl::OkStatus();
      return ForwardRead(block, &a, p, stored, "RAW");
    }
    // A write or a discard.
    if (p.kind == Access::kDiscard) {
      // A write looks past a discard for an older store to drop; a second discard of the range
      // changes nothing.
      if (a.kind == Access::kWrite) continue;
      return absl::OkStatus();
    }
    // The earlier read still needs what was stored before it, so the search ends. A forwarded read
    // has lost its buffer and does not get here: in store, load, store the load is forwarded
    // first, and then the first store is dropped.
    if (p.kind == Access::kRead) return absl::OkStatus();
    return NeuterWrite(block, &p, a, a.kind == Access::kWrite ? "WAW" : "DAW");
  }
  return absl::OkStatus();
}

}  // namespace

absl::Status RedundantAccessEliminationPass::Run(Block* block) {
  std::vector<Access> accesses;
  AccessMap map;
  BuildAccessTable(block, &accesses, &map);
  // The chains share no table entries, so the map's unspecified order does no harm. Within a chain
  // the order matters: reads must be forwarded before a later write asks whether an older store is
  // still needed.
  for (const auto& [allocation, link] : map) {
    // Following `next` after the call works because resolving an access clears command and buffer
    // pointers but leaves the links alone.
    for (int32_t index = link.first; index >= 0; index = accesses[index].next) {
      LX_RETURN_IF_ERROR(ResolveAccess(block, accesses, index));
    }
  }
  return absl::OkStatus();
}

// ---------------------------------------------------------------------------------------
// Identity simplification.

namespace {

// Replaces every use of `out` with `in` unless that would cross allocators that cannot
// share the buffer. Erases `command` when given.
absl::Status SimplifyPassThrough(Block* block, Command* command, Value* in, Value* out) {
  // When the buffers cannot be shared, this command is what carries the data from one allocator to
  // the other, so it has to stay.
  if (!CanReplace(in, out)) {
    LX_VLOG(2) << "Cannot simplify pass-through " << command->DebugStringShort() << " as value "
               << in->DebugStringShort() << " cannot replace " << out->DebugStringShort()
               << " as the identity introduces a cross-queue copy";
    return absl::OkStatus();
  }
  LX_VLOG(2) << "Simplifying pass-through " << command->DebugStringShort()
             << " and replacing all uses of " << out->DebugStringShort() << " with "
             << in->DebugStringShort();
  LX_RETURN_IF_ERROR(block->ReplaceValueUsage(out, in));
  return block->EraseCommand(command);
}

// The Concat that puts the split's outputs back together in order, if any.
Command* FindRejoiningConcat(Block* block, Command* split) {
  // Follows the split's first output, through identities if there are any, to a Concat. The first
  // Concat met decides: if it does not fit, no other is tried.
  Value* value = split->output(0);
  while (value != nullptr) {
    Value* next = nullptr;
    for (const Value::Use* use : value->uses()) {
      Command* user = use->owner;
      if (user->type() == Command::kIdentity) {
        if (next == nullptr) next = user->output(0);
        continue;
      }
      if (user->type() != Command::kConcat) continue;
      if (user->num_inputs() != split->num_outputs()) return nullptr;
      for (int i = 0; i < user->num_inputs(); ++i) {
        // Every output must arrive at the same position; a concat that swaps two parts yields
        // different data and is refused.
        if (!block->AreValuesConnected(split->output(i), user->input(i))) return nullptr;
      }
      if (static_cast<ConcatCommand*>(user)->axis() !=
          static_cast<SplitCommand*>(split)->axis()) {
        return nullptr;
      }
      // The concat's readers will get the split's input instead, so type and shape must match
      // exactly.
      if (!TensorAttr::Equal(user->output(0)->attr(), split->input(0)->attr())) return nullptr;
      return user;
    }
    value = next;
  }
  return nullptr;
}

}  // namespace

absl::Status IdentitySimplificationPass::Run(Block* block) {
  const CommandList& commands = block->commands();
  for (Command* command = commands.front(); command != nullptr;) {
    Command* next = commands.next(command);
    // Read anew for each command, after earlier ones were simplified, so a chain collapses in one
    // walk: once a one-input concat is gone, the reshape behind it already sees the concat's
    // input.
    Value* out = command->num_outputs() > 0 ? command->output(0) : nullptr;
    Value* in = command->num_inputs() > 0 ? command->input(0) : nullptr;
    bool pass_through = false;
    switch (command->type()) {
      case Command::kIdentity:
        pass_through = in != nullptr;
        break;
      // A same-type bitcast or reshape may still change the shape (or the reshape the
      // type): only one that changes neither passes its input through.
      case Command::kBitcast:
      case Command::kCast:
      case Command::kReshape:
        pass_through = in != nullptr && out != nullptr && TensorAttr::Equal(in->attr(), out->attr());
        break;
      case Command::kConcat:
        pass_through = command->num_inputs() == 1 && out != nullptr;
        break;
      case Command::kSplit:
        if (in != nullptr) {
          // Only the readers of the concat are moved. Neither command is erased here, since `next`
          // may be that very concat and the walk would go on from a removed command.
          if (Command* concat = FindRejoiningConcat(block, command)) {
            Value* joined = concat->output(0);
            LX_VLOG(2) << "Simplifying split->concat pass-through of " << in->DebugStringShort()
                       << " -> " << joined->DebugStringShort();
            if (CanReplace(in, joined)) {
              LX_RETURN_IF_ERROR(block->ReplaceValueUsage(joined, in));
            }
          }
        }
        break;
      default:
        break;
    }
    if (pass_through && out != nullptr) {
      LX_RETURN_IF_ERROR(SimplifyPassThrough(block, command, in, out));
    }
    command = next;
  }
  return absl::OkStatus();
}

// ---------------------------------------------------------------------------------------
// Dead-command elimination.

absl::Status DeadCommandEliminationPass::Run(Block* block) {
  const CommandList& commands = block->commands();
  // Walks from the back so that readers go before their producers. In load, identity, cast with an
  // unread cast, erasing the cast frees the identity and then the load, all in one run.
  for (Command* command = commands.back(); command != nullptr;) {
    Command* previous = commands.previous(command);
    const Command::Type type = command->type();
    // These three matter for their effect and not for their outputs. Any other command without an
    // output in use is erased, including one that has no outputs.
    if (type != Command::kStore && type != Command::kSignalEvents &&
        type != Command::kWaitEvents) {
      bool used = false;
      for (int i = 0; i < command->num_outputs() && !used; ++i) {
        used = command->output(i) != nullptr && !command->output(i)->uses().empty();
      }
      if (!used) {
        LX_VLOG(2) << "Removing unused command: " << command->DebugStringShort();
        LX_RETURN_IF_ERROR(block->EraseCommand(command));
      }
    }
    command = previous;
  }
  return absl::OkStatus();
}

}  // namespace quorrel::device::inference
