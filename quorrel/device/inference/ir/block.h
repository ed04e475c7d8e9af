// A block of the command-buffer form: commands in evaluation order over values, with the
// editing operations the passes rely on (moving, replacing and erasing commands, moving
// the tree of a value's users) and the order check `Validate`.
//
//   Block block(&arena, &values, 0);
//   LX_ASSIGN_OR_RETURN(auto* command, block.AppendCommand<MyCommand>(1, 1));
//
// Thread safety: none; a block belongs to one encoder at a time.
#ifndef QUORREL_DEVICE_INFERENCE_IR_BLOCK_H_
#define QUORREL_DEVICE_INFERENCE_IR_BLOCK_H_

#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "base/arena.h"
#include "quorrel/device/base/intrusive_list.h"
#include "quorrel/device/inference/deferred_buffer.h"
#include "quorrel/device/inference/ir/command.h"
#include "quorrel/device/inference/ir/value.h"

namespace quorrel::device::inference {

class ValueAllocator;

using CommandList = IntrusiveListUnrefBase<Command, CommandListTag>;

class Block {
 public:
  Block(lexora::Arena* arena, ValueAllocator* values, int id)
      : arena_(arena), values_(values), id_(id) {}
  Block(const Block&) = delete;
  Block& operator=(const Block&) = delete;
  // Destroys the commands first to last, then drops the deferred buffers.
  ~Block();

  lexora::Arena* arena() const { return arena_; }
  ValueAllocator* value_allocator() const { return values_; }
  int id() const { return id_; }
  const CommandList& commands() const { return commands_; }
  bool ordinals_dirty() const { return ordinals_dirty_; }
  const std::vector<std::shared_ptr<DeferredBuffer>>& deferred_buffers() const {
    return deferred_buffers_;
  }

  // Makes a T (whose constructor is Command's) with the next ordinal and appends it.
  template <typename T>
  absl::StatusOr<T*> AppendCommand(int num_inputs, int num_outputs) {
    T* command = arena_->New<T>(this, next_ordinal_++, T::kType, num_inputs, num_outputs);
    commands_.push_back(command);
    return command;
  }

  // 0 for the same command, else -1 when `a` comes first and 1 otherwise.
  int CompareCommandOrder(Command* a, Command* b) const;
  void RenumberCommands() const;
  void RenumberCommandsInRange(int start, Command* first, Command* last);

  absl::Status MoveCommandBefore(Command* position, Command* command);
  // As MoveCommandBefore, leaving ordinals and the dirty flag as they are.
  absl::Status MoveCommandBeforeAndDirty(Command* position, Command* command);
  absl::Status MoveCommandAfter(Command* position, Command* command);
  absl::Status ReplaceCommand(Command* old_command, Command* new_command);
  // Check failure when `command` is not in this block.
  absl::Status EraseCommand(Command* command);
  // Keeps stores and commands with a used output.
  absl::Status EraseCommandIfUnused(Command* command);
  absl::Status MoveUsageTreeAfter(Command* position, Value* value);
  absl::Status MoveUsageTreeAfterAndDirty(Command* position, Value* value);

  // `value` is `source` or reached from it through identity commands only.
  bool AreValuesConnected(Value* source, Value* value) const;
  bool AreValuesConnected(Value* source, Value* value, bool require_single_use) const;
  bool AreValuesTriviallyConnected(Value* source, Value* value) const {
    return AreValuesConnected(source, value, true);
  }
  // Whether `command` reads `value` directly or through the commands it depends on.
  bool HasDependency(Value* value, Command* command) const;

  absl::Status ReplaceValueUsage(Value* old_value, Value* new_value);
  absl::Status MergeFrom(Block* other);
  absl::Status AttachDeferredBuffers(std::vector<std::shared_ptr<DeferredBuffer>> buffers);

  absl::Status Validate() const;
  // Binds every deferred buffer to new storage from its root's allocator, then evaluates
  // the commands in block order; the first failure ends it.
  absl::Status Evaluate(EvaluationContext* context) const;

  std::string DebugString() const;
  std::string DebugStringShort() const;
  void SerializeDebugJson(std::ostream& stream) const;

 private:
  void DestroyCommand(Command* command);

  lexora::Arena* arena_;
  ValueAllocator* values_;
  int32_t id_;
  mutable int32_t next_ordinal_ = 0;
  mutable bool ordinals_dirty_ = false;
  // Mutable so that order queries can renumber lazily.
  mutable CommandList commands_;
  std::vector<std::shared_ptr<DeferredBuffer>> deferred_buffers_;
};

// `status` with `text` added to the end of its message; code and payloads stay.
absl::Status AppendToStatusMessage(const absl::Status& status, absl::string_view text);

// The base of the passes that rewrite one block in place.
class BlockPass {
 public:
  virtual ~BlockPass() = default;
  virtual absl::Status Run(Block* block) = 0;

  template <typename T>
  static absl::Status Apply(Block* block) {
    T pass;
    return pass.Run(block);
  }
};

}  // namespace quorrel::device::inference

#endif  // QUORREL_DEVICE_INFERENCE_IR_BLOCK_H_
