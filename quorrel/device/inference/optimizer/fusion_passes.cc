/*
 * Shrinks a block in two separate ways. Coalescing groups unpredicated, strided dispatches by
 * executable set name, chains those whose queue, plain inputs and state line up, and cuts each
 * chain into runs of the largest supported stride; a run of two or more becomes one dispatch
 * standing where its last member stood. Matching ends for a whole group before merging starts,
 * because merging erases the dispatches that matching compares. Fusion is one forward walk over
 * the commands that builds flattened splits and concats next to the old ones and turns repeated
 * unary commands into identities. Both hand existing values to a new producer or redirect their
 * uses, so readers need no change of their own.
 */
#include "quorrel/device/inference/optimizer/fusion_passes.h"

#include <string>
#include <vector>

#include "absl/container/flat_hash_map.h"
#include "absl/strings/str_cat.h"
#include "absl/strings/str_join.h"
#include "base/logging.h"
#include "base/status.h"
#include "quorrel/device/inference/device_executable_set.h"
#include "quorrel/device/inference/ir/concat_command.h"
#include "quorrel/device/inference/ir/constant_command.h"
#include "quorrel/device/inference/ir/dispatch_command.h"
#include "quorrel/device/inference/ir/identity_command.h"
#include "quorrel/device/inference/ir/split_command.h"

namespace quorrel::device::inference {
namespace {

// Used for log text; a null edge, definition or name gives an empty string instead of a null
// dereference.
std::string EdgeName(const ExecutableEdge* edge) {
  return edge && edge->def && edge->def->name() ? edge->def->name()->str() : std::string();
}

// Lets absl::StrJoin print a list of commands by their short debug strings.
struct CommandFormatter {
  void operator()(std::string* out, Command* command) const {
    out->append(command->DebugStringShort());
  }
};

// The merged dispatch has a single slot for each plain input and fills it from the first dispatch,
// so two steps may join only if those inputs carry the same value.
bool AreGeneralInputsShared(DispatchCommand* last, DispatchCommand* next) {
  const DeviceExecutableSet& set = *last->executable_set();
  for (int input : set.edge_map().plain_inputs) {
    if (!last->block()->AreValuesConnected(last->input(input), next->input(input))) {
      LX_VLOG(2) << "Shared input edge " << EdgeName(&set.inputs()[input])
                 << " differs: " << last->DebugStringShort() << " !!-> "
                 << next->DebugStringShort();
      return false;
    }
  }
  return true;
}

// The merged dispatch receives just the first step's incoming state and carries it through the
// later steps itself. That equals the separate steps only if every state output of `last` is what
// `next` reads; a `next` that starts from a fresh state must stay apart.
bool DoStateEdgesConnect(DispatchCommand* last, DispatchCommand* next) {
  for (const ExecutableStateEdge& edge : last->executable_set()->state_edges()) {
    Value* written = last->output(edge.output_index);
    Value* read = next->input(edge.input_index);
    if (!last->block()->AreValuesTriviallyConnected(written, read)) {
      LX_VLOG(2) << "State edge does not flow: " << EdgeName(edge.input) << "("
                 << written->DebugStringShort() << ") !!-> " << EdgeName(edge.output) << "("
                 << read->DebugStringShort() << ") " << last->DebugStringShort() << " !!-> "
                 << next->DebugStringShort();
      return false;
    }
    LX_VLOG(2) << "State edge flows through: " << EdgeName(edge.input) << " -> "
               << EdgeName(edge.output) << " " << last->DebugStringShort() << " -> "
               << next->DebugStringShort();
  }
  return true;
}

// After a merge the strided outputs of all steps appear together, once the merged dispatch has
// run. If `next` needed one of them as input, the merged dispatch would have to wait for its own
// result.
bool HasNoDataDependency(DispatchCommand* last, DispatchCommand* next) {
  const ExecutableEdgeMap& edge_map = last->executable_set()->edge_map();
  // State outputs are left out of this list on purpose: `next` is expected to depend on `last`
  // through them, and DoStateEdgesConnect covers that link.
  std::vector<int> outputs(edge_map.plain_outputs.begin(), edge_map.plain_outputs.end());
  for (const auto& [output, axis] : edge_map.output_dispatch_stride_axes) outputs.push_back(output);
  for (int output : outputs) {
    if (last->block()->HasDependency(last->output(output), next)) {
      LX_VLOG(2) << "Unable to coalesce dispatches as a data dependency exists: \nLHS: "
                 << last->DebugString() << "\nRHS: " << next->DebugString();
      return false;
    }
  }
  return true;
}

// The largest supported stride from 1 to `limit`, or 0.
int LargestSupportedStride(const std::vector<bool>& strides, int limit) {
  // Strides past the end of the table count as unsupported, and a limit of 0 or less skips the
  // loop and gives 0.
  for (int k = limit; k >= 1; --k) {
    if (k < static_cast<int>(strides.size()) && strides[k]) return k;
  }
  return 0;
}

// The position of a digit is the stride it describes: support for 1, 2 and 4 in a table of five
// entries prints as 01101.
std::string StridesText(const std::vector<bool>& strides) {
  std::string text;
  for (bool bit : strides) text.push_back(bit ? '1' : '0');
  return text;
}

}  // namespace

// Collects the candidates of the whole block first and rewrites afterwards, so the command list is
// not changed while it is being walked. Within a group the dispatches keep block order, which the
// chain search relies on.
absl::Status DispatchCoalescingPass::Run(Block* block) {
  absl::flat_hash_map<std::string, std::vector<DispatchCommand*>> groups;
  std::vector<std::string> order;  // groups in order of first appearance, for stable logs
  for (Command* command : block->commands()) {
    if (command->type() != Command::kDispatch) continue;
    auto* dispatch = static_cast<DispatchCommand*>(command);
    if (dispatch->is_predicated()) {
      LX_VLOG(2) << "Predicated dispatches cannot be coalesced";
      continue;
    }
    const ExecutableEdgeMap& edge_map = dispatch->executable_set()->edge_map();
    // Without a strided edge there is nothing to concatenate or split, so several steps could not
    // be expressed as one dispatch.
    if (edge_map.input_dispatch_stride_axes.empty() &&
        edge_map.output_dispatch_stride_axes.empty()) {
      continue;
    }
    // A plain output has no axis along which a merged result could be divided among the steps.
    // MergeDispatches checks for this again and aborts if such a set gets through.
    if (!edge_map.plain_outputs.empty()) continue;
    auto [it, inserted] = groups.try_emplace(dispatch->executable_set()->name());
    if (inserted) order.push_back(it->first);
    it->second.push_back(dispatch);
  }
  for (const std::string& name : order) {
    // Each name is in `order` once, so its group is moved out once. A merge erases dispatches of
    // its own group alone, which keeps the pointers held by the other groups valid.
    LX_RETURN_IF_ERROR(TryCoalesce(std::move(groups[name])));
  }
  return absl::OkStatus();
}

// Builds the chains greedily, then merges them. Every dispatch lands in at most one batch, so
// erasing the members of one batch leaves the others intact.
absl::Status DispatchCoalescingPass::TryCoalesce(std::vector<DispatchCommand*> group) {
  if (group.size() < 2) return absl::OkStatus();
  std::vector<bool> taken(group.size(), false);
  std::vector<std::vector<DispatchCommand*>> batches;
  for (size_t d = 0; d < group.size(); ++d) {
    if (taken[d]) continue;
    taken[d] = true;
    std::vector<DispatchCommand*> batch = {group[d]};
    for (size_t e = d + 1; e < group.size(); ++e) {
      if (taken[e]) continue;
      // The candidate is compared with the newest member, since that is the one whose state it has
      // to continue.
      DispatchCommand* last = batch.back();
      DispatchCommand* next = group[e];
      // A mismatch skips the candidate but does not end the search. Two interleaved chains A0 B0
      // A1 B1 with separate states give the batch A0 A1, and B0 then starts its own batch with B1.
      if (next->device_queue() != last->device_queue()) continue;
      if (!AreGeneralInputsShared(last, next) || !DoStateEdgesConnect(last, next) ||
          !HasNoDataDependency(last, next)) {
        continue;
      }
      taken[e] = true;
      batch.push_back(next);
    }
    if (batch.size() >= 2) batches.push_back(std::move(batch));
  }

  for (const std::vector<DispatchCommand*>& batch : batches) {
    const DeviceExecutableSet& set = *batch.front()->executable_set();
    const std::vector<bool>& strides = set.supported_dispatch_strides();
    absl::Span<DispatchCommand* const> left(batch);
    // A single leftover dispatch stays as recorded and needs no stride lookup. With strides 2 and
    // 4 and three dispatches, the first two merge and the third is left alone although stride 1 is
    // unsupported.
    while (left.size() >= 2) {
      const int n = static_cast<int>(left.size());
      // Entry k of the table says whether k dispatches can run as one, so the search is capped by
      // both the dispatches left and the last index. For strides 1 and 3 and five dispatches, the
      // first round takes 3; with two left, stride 2 is missing, so k is 1 and one is passed over;
      // the last ends the loop.
      const int c = std::min(n, static_cast<int>(strides.size()) - 1);
      const int k = LargestSupportedStride(strides, c);
      if (k == 0) {
        LX_LOG(ERROR) << "No dispatch stride from 1 to " << c << " for " << n
                      << " dispatches; supported: " << StridesText(strides);
        return absl::FailedPreconditionError(absl::StrCat(
            "Executable ", set.name(), " does not support minimum dispatch stride of 1"));
      }
      // A run of one is already in its final form, so it is stepped over without being rewritten.
      if (k >= 2) {
        LX_RETURN_IF_ERROR(MergeDispatches(left.subspan(0, k)));
      }
      left.remove_prefix(k);
    }
  }
  return absl::OkStatus();
}

// Replaces a run of k chained dispatches with concat, merged dispatch and split. The work goes at
// the position of the last dispatch, the first point where the inputs of every step exist; users
// of the earlier steps' outputs must therefore move behind it.
absl::Status DispatchCoalescingPass::MergeDispatches(
    absl::Span<DispatchCommand* const> dispatches) {
  const int k = static_cast<int>(dispatches.size());
  DispatchCommand* first = dispatches.front();
  DispatchCommand* last = dispatches.back();
  Block* block = first->block();
  const std::shared_ptr<DeviceExecutableSet> set = first->executable_set();
  const ExecutableEdgeMap& edge_map = set->edge_map();
  LX_VLOG(2) << "Merging " << k << " dispatches:  \n"
             << absl::StrJoin(dispatches, "   \n", CommandFormatter());

  // Starting from the first dispatch's inputs gives the merged one the state from before the run
  // and the shared plain inputs. The strided slots are overwritten below.
  std::vector<Value*> inputs(first->num_inputs());
  for (int i = 0; i < first->num_inputs(); ++i) inputs[i] = first->input(i);
  for (const auto& [input, axis] : edge_map.input_dispatch_stride_axes) {
    std::vector<Value*> parts;
    parts.reserve(k);
    // Parts are added in step order, so four steps with an x of 2 elements give an x of 8 whose
    // first 2 elements belong to the first step.
    for (DispatchCommand* dispatch : dispatches) parts.push_back(dispatch->input(input));
    LX_ASSIGN_OR_RETURN(ConcatCommand * concat, ConcatCommand::Append(block, parts, axis));
    LX_RETURN_IF_ERROR(block->MoveCommandBefore(last, concat));
    inputs[input] = concat->output(0);
  }
  LX_CHECK(edge_map.plain_outputs.empty()) << "edge_map.general_outputs.empty()";
  for (const auto& [output, axis] : edge_map.output_dispatch_stride_axes) {
    // The last dispatch is left out because the users of its outputs already come after it.
    for (int j = 0; j + 1 < k; ++j) {
      LX_RETURN_IF_ERROR(block->MoveUsageTreeAfter(last, dispatches[j]->output(output)));
    }
  }

  // Run lets in unpredicated dispatches only, so the merged one gets a constant true as its
  // predicate.
  ScalarValue true_value;
  true_value.type = DataType::kBool;
  true_value.value[0] = 1;
  LX_ASSIGN_OR_RETURN(ConstantCommand * predicate,
                      ConstantCommand::Append(block, TensorAttr(DataType::kBool, Shape{}),
                                              true_value));
  LX_ASSIGN_OR_RETURN(DispatchCommand * merged,
                      DispatchCommand::Append(block, set, predicate->output(0), inputs,
                                              last->placement()));
  merged->set_device_queue(last->device_queue());
  LX_RETURN_IF_ERROR(block->MoveCommandBefore(last, merged));

  LX_CHECK(edge_map.plain_outputs.empty()) << "edge_map.general_outputs.empty()";
  // The state after the run is the one the last dispatch wrote. Its value is detached from the old
  // producer and attached to the merged dispatch, so later readers keep using the same object.
  for (int output : edge_map.state_outputs) {
    Value* state = last->output(output);
    last->set_output(output, nullptr);
    merged->set_output(output, state);
  }
  // Tracks where the next split goes, so the splits follow the merged dispatch in edge order and
  // still come before the moved users.
  Command* position = merged;
  for (const auto& [output, axis] : edge_map.output_dispatch_stride_axes) {
    Value* whole = merged->output(output);
    // Every step owns an equal share: a merged output of 8 elements with k = 4 is cut into 2, 2,
    // 2, 2. The check below aborts if a share does not match the attributes of the step's original
    // output.
    std::vector<int> sizes(k, whole->attr().shape[axis] / k);
    LX_ASSIGN_OR_RETURN(SplitCommand * split, SplitCommand::Append(block, whole, sizes, axis));
    LX_RETURN_IF_ERROR(block->MoveCommandAfter(position, split));
    position = split;
    for (int j = 0; j < k; ++j) {
      Value* original = dispatches[j]->output(output);
      Value* part = split->output(j);
      LX_CHECK(TensorAttr::Equal(original->attr(), part->attr()))
          << "TensorAttr::Equal(original_output->attr(), "
             "split_command->output(dispatch_index)->attr()) "
          << original->attr().DebugStringShort() << " != " << part->attr().DebugStringShort();
      // The original value changes producer, from the step's dispatch to the split, so whatever
      // reads it needs no rewrite.
      dispatches[j]->set_output(output, nullptr);
      split->set_output(j, original);
      // The split's own value has no users and is left behind.
      (void)part;
    }
  }
  // Erasing comes last, after the strided outputs and the final state have been moved to their new
  // producers.
  for (DispatchCommand* dispatch : dispatches) LX_RETURN_IF_ERROR(block->EraseCommand(dispatch));
  return absl::OkStatus();
}

// ---------------------------------------------------------------------------------------
// Command fusion.

namespace {

// Keeps `command` and turns later commands of the same type, input and output attributes into
// identities of its result. Comparing the attributes keeps casts to different types and reshapes
// to different shapes apart.
absl::Status TryDedupeUnaryCommand(Block* block, Command* command) {
  Value* input = command->input(0);
  Value* output = command->output(0);
  if (input == nullptr || output == nullptr) return absl::OkStatus();
  // Matches are collected first because replacing a command changes the use list being iterated.
  std::vector<Command*> redundant;
  for (const Value::Use* use : input->uses()) {
    Command* user = use->owner;
    if (user == command || user->type() != command->type() || user->num_outputs() < 1 ||
        user->output(0) == nullptr ||
        !TensorAttr::Equal(user->output(0)->attr(), output->attr())) {
      continue;
    }
    // A later duplicate only: an earlier one would be read before this result exists.
    if (block->CompareCommandOrder(user, command) < 0) continue;
    if (std::find(redundant.begin(), redundant.end(), user) == redundant.end()) {
      redundant.push_back(user);
    }
  }
  for (Command* user : redundant) {
    LX_VLOG(2) << "Replacing redundant " << user->DebugStringShort() << " with first found "
               << command->DebugStringShort();
    // The duplicate's output value is kept and becomes the output of the identity, so its readers
    // stay untouched until identities are simplified away.
    Value* value = user->output(0);
    user->set_output(0, nullptr);
    LX_ASSIGN_OR_RETURN(IdentityCommand * identity, IdentityCommand::Append(block, output, value));
    LX_RETURN_IF_ERROR(block->ReplaceCommand(user, identity));
  }
  return absl::OkStatus();
}

// Returns the new split, or null when nothing was fused.
absl::StatusOr<Command*> FuseSplits(Block* block, SplitCommand* split) {
  for (int j = 0; j < split->num_outputs(); ++j) {
    Value* part = split->output(j);
    if (part == nullptr) continue;
    for (const Value::Use* use : part->uses()) {
      if (use->owner->type() != Command::kSplit) continue;
      auto* child = static_cast<SplitCommand*>(use->owner);
      if (child->axis() != split->axis()) continue;
      // The child's sizes replace size j only when they cover exactly that output;
      // otherwise every later output would shift.
      int64_t child_sum = 0;
      for (int size : child->split_sizes()) child_sum += size;
      // With split sizes 2, 6 and a child 3, 3 on output 1, the sum 6 matches and the fused sizes
      // are 2, 3, 3.
      if (child_sum != split->split_sizes()[j]) continue;
      std::vector<int> sizes(split->split_sizes().begin(), split->split_sizes().begin() + j);
      sizes.insert(sizes.end(), child->split_sizes().begin(), child->split_sizes().end());
      sizes.insert(sizes.end(), split->split_sizes().begin() + j + 1, split->split_sizes().end());
      LX_ASSIGN_OR_RETURN(SplitCommand * fused,
                          SplitCommand::Append(block, split->input(0), sizes, split->axis()));
      LX_RETURN_IF_ERROR(block->MoveCommandAfter(split, fused));
      const int child_count = child->num_outputs();
      // Outputs before j keep their index, the child's outputs start at j, and those after j shift
      // by the child's count minus one: with sizes 2, 6, 4 and the same child, old output 2
      // becomes 2 - 1 + 2 = 3. Output j itself is not redirected, so another reader of it still
      // finds it on the old split.
      for (int i = 0; i < j; ++i) {
        LX_RETURN_IF_ERROR(block->ReplaceValueUsage(split->output(i), fused->output(i)));
      }
      for (int i = 0; i < child_count; ++i) {
        LX_RETURN_IF_ERROR(block->ReplaceValueUsage(child->output(i), fused->output(j + i)));
      }
      for (int i = j + 1; i < split->num_outputs(); ++i) {
        LX_RETURN_IF_ERROR(
            block->ReplaceValueUsage(split->output(i), fused->output(i - 1 + child_count)));
      }
      LX_VLOG(2) << "Fused " << split->DebugStringShort() << " and " << child->DebugStringShort()
                 << " into " << fused->DebugStringShort();
      // Returning at once matters, since the use lists being walked have just been changed.
      return fused;
    }
  }
  return nullptr;
}

// Rebuilds each same-axis concat that reads this one, with this one's inputs in place of its
// result.
absl::Status FuseConcats(Block* block, ConcatCommand* concat) {
  Value* output = concat->output(0);
  if (output == nullptr) return absl::OkStatus();
  // Gathered up front because a fused concat can itself become a user of `output`. A user that
  // reads it twice is listed once, so it is rebuilt once.
  std::vector<ConcatCommand*> users;
  for (const Value::Use* use : output->uses()) {
    if (use->owner->type() != Command::kConcat) continue;
    auto* user = static_cast<ConcatCommand*>(use->owner);
    if (user->axis() != concat->axis()) continue;
    if (std::find(users.begin(), users.end(), user) == users.end()) users.push_back(user);
  }
  for (ConcatCommand* user : users) {
    std::vector<Value*> inputs;
    bool spliced = false;
    for (int i = 0; i < user->num_inputs(); ++i) {
      // The first occurrence is expanded and any further one keeps reading the inner concat, so
      // Concat(ab, ab) becomes Concat(a, b, ab).
      if (!spliced && user->input(i) == output) {
        for (int c = 0; c < concat->num_inputs(); ++c) inputs.push_back(concat->input(c));
        spliced = true;
      } else {
        inputs.push_back(user->input(i));
      }
    }
    LX_ASSIGN_OR_RETURN(ConcatCommand * fused,
                        ConcatCommand::Append(block, inputs, concat->axis()));
    // Placed after the user, the fused concat is still ahead in the walk of Run, so a longer chain
    // keeps collapsing as the walk reaches it.
    LX_RETURN_IF_ERROR(block->MoveCommandAfter(user, fused));
    LX_RETURN_IF_ERROR(block->ReplaceValueUsage(user->output(0), fused->output(0)));
    LX_VLOG(2) << "Fused " << concat->DebugStringShort() << " and " << user->DebugStringShort()
               << " into " << fused->DebugStringShort();
  }
  return absl::OkStatus();
}

}  // namespace

// Steps through the live list by hand, since the handlers insert and replace commands during the
// walk.
absl::Status CommandFusionPass::Run(Block* block) {
  const CommandList& commands = block->commands();
  for (Command* command = commands.front(); command != nullptr;) {
    Command* next = commands.next(command);
    switch (command->type()) {
      case Command::kBitcast:
      case Command::kCast:
      case Command::kReshape:
        LX_RETURN_IF_ERROR(TryDedupeUnaryCommand(block, command));
        // The successor is fetched again because the one read before the call may be a duplicate
        // that has just been replaced.
        next = commands.next(command);
        break;
      case Command::kSplit: {
        LX_ASSIGN_OR_RETURN(Command * fused,
                            FuseSplits(block, static_cast<SplitCommand*>(command)));
        // Continues at the fused split, so that another split fed by one of its outputs is folded
        // in as well.
        next = fused != nullptr ? fused : commands.next(command);
        break;
      }
      case Command::kConcat:
        LX_RETURN_IF_ERROR(FuseConcats(block, static_cast<ConcatCommand*>(command)));
        next = commands.next(command);
        break;
      default:
        break;
    }
    command = next;
  }
  return absl::OkStatus();
}

}  // namespace quorrel::device::inference
