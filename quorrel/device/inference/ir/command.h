// The base of every command of the command-buffer form: fixed input and output slot
// arrays in the block's arena, a position key (ordinal) within the block, the placement
// asked for and the queue chosen, and the debug text and JSON every command shares.
//
// Commands are made only through `Block::AppendCommand` and end through the block.
// Thread safety: none; a command belongs to one encoder at a time.
#ifndef QUORREL_DEVICE_INFERENCE_IR_COMMAND_H_
#define QUORREL_DEVICE_INFERENCE_IR_COMMAND_H_

#include <cstdint>
#include <ostream>
#include <string>

#include "absl/status/status.h"
#include "base/arena.h"
#include "quorrel/device/base/intrusive_list.h"
#include "quorrel/device/inference/device_driver.h"
#include "quorrel/device/inference/device_queue.h"
#include "quorrel/device/inference/ir/value.h"

namespace quorrel::device::inference {

class Block;
class ResourceSet;

// What the evaluation of one block shares with its commands: the set that keeps every
// resource they use alive until the block's fence signals.
struct EvaluationContext {
  ResourceSet* resources = nullptr;
};

// Link tags: the block's command list and the passes' work lists.
struct CommandListTag {};
struct CommandWorkListTag {};

class Command : public IntrusiveLinkBase<CommandListTag>,
                public IntrusiveLinkBase<CommandWorkListTag> {
 public:
  enum Type : int32_t {
    kLoad = 0,
    kStore = 1,
    kDiscard = 2,
    kConstant = 3,
    kIdentity = 4,
    kBitcast = 5,
    kCast = 6,
    kReshape = 7,
    kGather = 8,
    kScatterUpdate = 9,
    kConcat = 10,
    kSplit = 11,
    kStack = 12,
    kUnstack = 13,
    kDispatch = 14,
    kPrint = 15,
    kSignalEvents = 16,
    kWaitEvents = 17,
  };

  struct InputList {
    int32_t size = 0;
    Value::Use* uses = nullptr;
  };
  struct OutputList {
    int32_t size = 0;
    Value** values = nullptr;
  };

  Command(Block* block, int ordinal, Type type, int num_inputs, int num_outputs);
  Command(const Command&) = delete;
  Command& operator=(const Command&) = delete;
  // Unbinds every input slot and clears the definition of every output value.
  virtual ~Command();

  virtual BufferUsage buffer_usage() const { return BufferUsage::kTransfer; }
  virtual bool HasSideEffects() const { return true; }
  virtual void AppendDebugStringAttribs(std::ostream& stream) const { (void)stream; }
  virtual void AppendDebugStringInputs(std::ostream& stream) const;
  virtual void AppendDebugStringInputName(int index, std::ostream& stream) const;
  virtual void AppendDebugStringOutputName(int index, std::ostream& stream) const;
  virtual void AppendDebugStringDetails(std::ostream& stream) const;
  virtual void SerializeDebugJsonFields(std::ostream& stream) const;
  // Keeps the buffers of the inputs and outputs alive with the resource set.
  virtual absl::Status AddUsedResources(ResourceSet* resources) const;
  virtual absl::Status Evaluate(DeviceQueue* queue) const = 0;
  // Runs the command on its placed queue, unless it has no side effects; adds what it
  // uses to the context's resources first.
  absl::Status Evaluate(EvaluationContext* context) const;

  Block* block() const { return block_; }
  void set_block(Block* block) { block_ = block; }
  int ordinal() const { return ordinal_; }
  void set_ordinal(int ordinal) { ordinal_ = ordinal; }
  Type type() const { return type_; }
  lexora::Arena* arena() const;

  int num_inputs() const { return inputs_.size; }
  int num_outputs() const { return outputs_.size; }
  Value* input(int index) const { return inputs_.uses[index].value; }
  Value* output(int index) const { return outputs_.values[index]; }
  // REQUIRES: `value` is not null.
  void set_input(int index, Value* value);
  // Null clears the slot.
  void set_output(int index, Value* value);

  const DevicePlacement& placement() const { return placement_; }
  void set_placement(DevicePlacement placement) { placement_ = std::move(placement); }
  DeviceQueue* device_queue() const { return device_queue_; }
  void set_device_queue(DeviceQueue* queue) { device_queue_ = queue; }

  void CaptureStackTrace() {}

  std::string DebugStringShort() const;
  std::string DebugString() const;
  std::string DebugStringLong() const { return DebugString(); }
  void SerializeDebugJson(std::ostream& stream) const;

  // "load" for every value outside 1 to 17.
  static const char* TypeToString(Type type);

 private:
  Block* block_;
  int32_t ordinal_;
  Type type_;
  InputList inputs_;
  OutputList outputs_;
  DevicePlacement placement_;
  DeviceQueue* device_queue_ = nullptr;
};

}  // namespace quorrel::device::inference

#endif  // QUORREL_DEVICE_INFERENCE_IR_COMMAND_H_
