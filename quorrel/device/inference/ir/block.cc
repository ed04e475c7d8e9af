/*
 * Edits, orders and checks an intrusive list of commands whose list position is their evaluation
 * order. Each command also carries an ordinal, a cached position that makes order comparisons
 * cheap; plain moves only mark the ordinals dirty, and the next order query or Validate numbers
 * them again. The AndDirty variants leave the flag alone, so their callers have to restore the
 * numbering themselves. Erasing leaves gaps, which is harmless because ordinals need only
 * increase. Commands are destroyed through the arena of the block that holds them at that time.
 */
#include "quorrel/device/inference/ir/block.h"

#include "absl/strings/str_cat.h"
#include "base/logging.h"
#include "base/string_stream.h"

namespace quorrel::device::inference {

Block::~Block() {
  while (Command* command = commands_.front()) DestroyCommand(command);
  deferred_buffers_.clear();
}

void Block::DestroyCommand(Command* command) {
  commands_.erase(command);
  arena_->Delete(command);
}

// Both commands must belong to this block, since ordinals of different blocks say nothing about
// each other.
int Block::CompareCommandOrder(Command* a, Command* b) const {
  if (a == b) return 0;
  RenumberCommands();
  return a->ordinal() < b->ordinal() ? -1 : 1;
}

void Block::RenumberCommands() const {
  if (!ordinals_dirty_) return;
  int ordinal = 0;
  for (Command* command : commands_) command->set_ordinal(ordinal++);
  next_ordinal_ = ordinal;
  ordinals_dirty_ = false;
}

// Goes past last only if the follower's ordinal is not already higher. From 0, 1, 2, 3 with start
// 10 over the first two, the follower's 2 is below 11, so all four become 10 to 13. A last that is
// never met means numbering to the end.
void Block::RenumberCommandsInRange(int start, Command* first, Command* last) {
  if (!first && last) first = commands_.front();
  if (first == last) return;
  int ordinal = start;
  Command* command = first;
  bool reached_last = false;
  for (; command; command = commands_.next(command)) {
    command->set_ordinal(ordinal++);
    if (command == last) {
      reached_last = true;
      command = commands_.next(command);
      break;
    }
  }
  if (reached_last && command && command->ordinal() > ordinal - 1) return;
  // The numbers given ran into the commands that follow: number through to the end.
  for (; command; command = commands_.next(command)) command->set_ordinal(ordinal++);
  // Never lowered, so an append still gets an ordinal above those given here.
  next_ordinal_ = ordinal > next_ordinal_ ? ordinal : next_ordinal_;
}

absl::Status Block::MoveCommandBeforeAndDirty(Command* position, Command* command) {
  if (position == command) {
    return absl::InvalidArgumentError("Attempting to insert a command before itself");
  }
  if (position && position->block() != this) {
    return absl::InvalidArgumentError("position is not within the block");
  }
  // Unlink through the old owner before set_block, or the wrong list would be asked to remove the
  // command.
  command->block()->commands_.remove(command);
  command->set_block(this);
  commands_.insert(position, command);
  return absl::OkStatus();
}

absl::Status Block::MoveCommandBefore(Command* position, Command* command) {
  LX_RETURN_IF_ERROR(MoveCommandBeforeAndDirty(position, command));
  ordinals_dirty_ = true;
  return absl::OkStatus();
}

absl::Status Block::MoveCommandAfter(Command* position, Command* command) {
  Command* target = position ? commands_.next(position) : nullptr;
  // Already in place; without this the command would be asked to go before itself and fail.
  if (target == command) return absl::OkStatus();
  return MoveCommandBefore(target, command);
}

// Taking over the ordinal keeps the numbering increasing without a renumbering. Users of the old
// outputs are not rebound here; that is ReplaceValueUsage's work.
absl::Status Block::ReplaceCommand(Command* old_command, Command* new_command) {
  new_command->set_ordinal(old_command->ordinal());
  LX_RETURN_IF_ERROR(MoveCommandBeforeAndDirty(old_command, new_command));
  return EraseCommand(old_command);
}

absl::Status Block::EraseCommand(Command* command) {
  LX_CHECK(command->block() == this) << "Command is not within the block";
  DestroyCommand(command);
  return absl::OkStatus();
}

absl::Status Block::EraseCommandIfUnused(Command* command) {
  if (command->type() == Command::kStore) return absl::OkStatus();
  // A command with no outputs falls through this loop and is erased unless it is a store.
  for (int i = 0; i < command->num_outputs(); ++i) {
    Value* output = command->output(i);
    if (output && !output->uses().empty()) return absl::OkStatus();
  }
  return EraseCommand(command);
}

absl::Status Block::MoveUsageTreeAfterAndDirty(Command* position, Value* value) {
  // The ordinals compared below are those from before the moves, as moving here does not set the
  // dirty flag.
  RenumberCommands();
  for (Value::Use* use : value->uses()) {
    Command* user = use->owner;
    if (user == position || user->ordinal() > position->ordinal()) return absl::OkStatus();
    for (int i = 0; i < user->num_outputs(); ++i) {
      if (user->output(i)) {
        // Deeper users go first, so that user, inserted directly behind position afterwards, ends
        // up ahead of them.
        LX_RETURN_IF_ERROR(MoveUsageTreeAfterAndDirty(position, user->output(i)));
      }
    }
    LX_RETURN_IF_ERROR(MoveCommandBeforeAndDirty(commands_.next(position), user));
  }
  return absl::OkStatus();
}

absl::Status Block::MoveUsageTreeAfter(Command* position, Value* value) {
  LX_RETURN_IF_ERROR(MoveUsageTreeAfterAndDirty(position, value));
  // When the definition lies ahead of position, the walk never meets it and numbering runs to the
  // end of the block.
  RenumberCommandsInRange(position->ordinal(), position, value->definition());
  return absl::OkStatus();
}

bool Block::AreValuesConnected(Value* source, Value* value) const {
  while (value != source) {
    Command* definition = value ? value->definition() : nullptr;
    if (!definition || definition->type() != Command::kIdentity || definition->num_inputs() < 1) {
      return false;
    }
    value = definition->input(0);
  }
  return true;
}

bool Block::AreValuesConnected(Value* source, Value* value, bool require_single_use) const {
  if (require_single_use && source->uses().size() != 1) return false;
  return AreValuesConnected(source, value);
}

bool Block::HasDependency(Value* value, Command* command) const {
  Command* definition = value->definition();
  if (command == definition) return false;
  // A command ahead of the definition cannot read the value in a valid block, which also cuts the
  // recursion short.
  if (definition && CompareCommandOrder(command, definition) < 0) return false;
  for (int i = 0; i < command->num_inputs(); ++i) {
    Value* input = command->input(i);
    if (input == value) return true;
    if (input && input->definition() && HasDependency(value, input->definition())) return true;
  }
  return false;
}

absl::Status Block::ReplaceValueUsage(Value* old_value, Value* new_value) {
  // Needed for the loop to end: binding a value to itself would leave its use list unchanged.
  if (old_value == new_value) return absl::OkStatus();
  // Each round rebinds at least the first use, so the list shrinks to empty.
  while (Value::Use* use = old_value->uses().front()) {
    Command* owner = use->owner;
    for (int i = 0; i < owner->num_inputs(); ++i) {
      if (owner->input(i) == old_value) owner->set_input(i, new_value);
    }
  }
  return absl::OkStatus();
}

absl::Status Block::MergeFrom(Block* other) {
  // Owners are changed while other still lists the commands, because the merge empties that list.
  for (Command* command : other->commands_) command->set_block(this);
  commands_.merge_from(&other->commands_);
  // Both blocks number from 0, so the joined list can repeat ordinals.
  ordinals_dirty_ = true;
  LX_RETURN_IF_ERROR(AttachDeferredBuffers(std::move(other->deferred_buffers_)));
  other->deferred_buffers_.clear();
  return absl::OkStatus();
}

absl::Status Block::AttachDeferredBuffers(std::vector<std::shared_ptr<DeferredBuffer>> buffers) {
  if (deferred_buffers_.empty()) {
    deferred_buffers_ = std::move(buffers);
  } else {
    for (auto& buffer : buffers) deferred_buffers_.push_back(std::move(buffer));
  }
  return absl::OkStatus();
}

absl::Status Block::Validate() const {
  // Does nothing when the flag is clear, so stale ordinals left by an AndDirty move are reported
  // below.
  RenumberCommands();
  int last_ordinal = -1;
  for (Command* command : commands_) {
    if (command->ordinal() < last_ordinal) {
      return absl::FailedPreconditionError(absl::StrCat(
          "Command is out of order; last_ordinal=", last_ordinal, " but command has ",
          command->ordinal(), ":\n", command->DebugStringLong()));
    }
    for (int i = 0; i < command->num_inputs(); ++i) {
      Value* input = command->input(i);
      if (!input) continue;
      // An input without a definition is reported like one defined too late.
      Command* definition = input->definition();
      if (!definition || definition->block() != this ||
          definition->ordinal() >= command->ordinal()) {
        return absl::FailedPreconditionError(
            absl::StrCat("Command input is used before it is defined; input: ",
                         input->DebugStringShort(), ", command:\n", command->DebugStringLong()));
      }
    }
    last_ordinal = command->ordinal();
  }
  return absl::OkStatus();
}

std::string Block::DebugString() const {
  std::string text = absl::StrCat("block", id_, ":\n");
  for (Command* command : commands_) text += command->DebugString();
  return text;
}

std::string Block::DebugStringShort() const {
  std::string text = absl::StrCat("block", id_, ":");
  for (Command* command : commands_) {
    if (command->HasSideEffects()) {
      absl::StrAppend(&text, "\n  ", command->DebugStringShort());
    } else {
      text += ".";
    }
  }
  return text;
}

void Block::SerializeDebugJson(std::ostream& stream) const {
  stream << "{\"commands\": [\n";
  bool first = true;
  for (Command* command : commands_) {
    if (!first) stream << ",\n";
    first = false;
    command->SerializeDebugJson(stream);
  }
  stream << "]}";
}

}  // namespace quorrel::device::inference
