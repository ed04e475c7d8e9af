/*
 * Keeps the links between commands and values consistent and renders commands as text and JSON.
 * Binding an input puts the slot's use record on the value's use list, and binding an output makes
 * the command the value's definition; the destructor undoes both. The debug output is assembled
 * from virtual pieces, so a subclass can change its arguments or fields without touching the frame
 * around them.
 */
#include "quorrel/device/inference/ir/command.h"

#include <cstdint>
#include <iomanip>
#include <sstream>

#include "base/string_stream.h"
#include "quorrel/device/inference/fence.h"
#include "quorrel/device/inference/ir/block.h"

namespace quorrel::device::inference {

Command::Command(Block* block, int ordinal, Type type, int num_inputs, int num_outputs)
    : block_(block), ordinal_(ordinal), type_(type) {
  lexora::Arena* slots = block->arena();
  inputs_.size = num_inputs;
  inputs_.uses = slots->NewArray<Value::Use>(static_cast<size_t>(num_inputs));
  // The owner leads from an entry on a value's use list back to the command that reads the value.
  for (int i = 0; i < num_inputs; ++i) inputs_.uses[i].owner = this;
  outputs_.size = num_outputs;
  outputs_.values = slots->NewArray<Value*>(static_cast<size_t>(num_outputs));
}

Command::~Command() {
  for (int i = 0; i < inputs_.size; ++i) {
    Value::Use& use = inputs_.uses[i];
    // The value can outlive this command, and a record left on its list would dangle once the slot
    // array is gone.
    if (use.value) use.value->mutable_uses().remove(&use);
    use.value = nullptr;
  }
  for (int i = 0; i < outputs_.size; ++i) {
    // Another command may have taken the value over through set_output, so only a definition that
    // still names this command is cleared.
    if (outputs_.values[i] && outputs_.values[i]->definition() == this) {
      outputs_.values[i]->set_definition(nullptr);
    }
  }
  // The arena takes back only its most recent allocation; the rest goes with the arena.
  lexora::Arena* slots = block_->arena();
  // The constructor allocated the outputs after the inputs, so they are released first; the inputs
  // can then be the most recent allocation in their turn.
  slots->Free(outputs_.values);
  // The records were placed in arena memory, so their destructors are called by hand before that
  // memory is given back.
  for (int i = inputs_.size - 1; i >= 0; --i) inputs_.uses[i].~Use();
  slots->Free(inputs_.uses);
}

lexora::Arena* Command::arena() const { return block_->arena(); }

void Command::set_input(int index, Value* value) {
  Value::Use& use = inputs_.uses[index];
  // Rebinding the same value returns early and keeps its place in the use list. Otherwise the
  // record has to leave the old list before it joins the new one, because its link fits one list
  // at a time.
  if (use.value == value) return;
  if (use.value) use.value->mutable_uses().remove(&use);
  value->mutable_uses().push_back(&use);
  use.value = value;
}

void Command::set_output(int index, Value* value) {
  Value*& slot = outputs_.values[index];
  // The old value loses its definition only if that is still this command. Passing the slot's
  // current value again clears the definition here and restores it below.
  if (slot && slot->definition() == this) slot->set_definition(nullptr);
  if (value) value->set_definition(this);
  slot = value;
}

void Command::AppendDebugStringInputs(std::ostream& stream) const {
  for (int i = 0; i < inputs_.size; ++i) {
    if (i > 0) stream << ", ";
    Value* value = input(i);
    stream << (value ? value->DebugStringShort() : "null");
  }
}

void Command::AppendDebugStringInputName(int index, std::ostream& stream) const { stream << index; }

void Command::AppendDebugStringOutputName(int index, std::ostream& stream) const {
  stream << index;
}

void Command::AppendDebugStringDetails(std::ostream& stream) const {
  for (int i = 0; i < inputs_.size; ++i) {
    stream << "   in[";
    AppendDebugStringInputName(i, stream);
    stream << "]: " << (input(i) ? input(i)->DebugString() : "null") << "\n";
  }
  for (int i = 0; i < outputs_.size; ++i) {
    stream << "  out[";
    AppendDebugStringOutputName(i, stream);
    stream << "]: " << (output(i) ? output(i)->DebugString() : "null") << "\n";
  }
}

// Both sections end with a comma and a space because SerializeDebugJson writes the id right after
// them; an override that adds fields has to end them the same way.
void Command::SerializeDebugJsonFields(std::ostream& stream) const {
  if (inputs_.size > 0) {
    stream << "\"inputs\": [";
    for (int i = 0; i < inputs_.size; ++i) {
      if (i > 0) stream << ", ";
      // Inputs are given by ordinal alone, with -1 for an empty slot, while outputs are written
      // out in full at the command that defines them.
      stream << (input(i) ? input(i)->ordinal() : -1);
    }
    stream << "], ";
  }
  if (outputs_.size > 0) {
    stream << "\"outputs\": [";
    for (int i = 0; i < outputs_.size; ++i) {
      if (i > 0) stream << ", ";
      if (output(i)) {
        output(i)->SerializeDebugJson(stream);
      } else {
        stream << "null";
      }
    }
    stream << "], ";
  }
}

absl::Status Command::AddUsedResources(ResourceSet* resources) const {
  for (int i = 0; i < inputs_.size; ++i) {
    // Empty slots and values without a buffer are passed over and are not an error.
    if (input(i) && input(i)->buffer()) resources->Add(input(i)->buffer());
  }
  for (int i = 0; i < outputs_.size; ++i) {
    if (output(i) && output(i)->buffer()) resources->Add(output(i)->buffer());
  }
  return absl::OkStatus();
}

std::string Command::DebugStringShort() const {
  std::string text;
  lexora::StringOutputStream stream(&text);
  if (device_queue_) {
    // The width holds for the next item only and pads short names on the left: a queue named q0
    // prints as "[  q0] ". The blank form below keeps the same columns when neither queue nor
    // placement is set.
    stream << "[" << std::setw(4) << device_queue_->name() << std::setw(0) << "] ";
  } else if (!placement_.driver_name.empty()) {
    stream << "(" << std::setw(4) << placement_.DebugStringShort() << std::setw(0) << ") ";
  } else {
    stream << "(    ) ";
  }
  // Without outputs the text goes straight on to the type name; two outputs print as "(a, b) = ".
  if (outputs_.size > 0) {
    if (outputs_.size > 1) stream << "(";
    for (int i = 0; i < outputs_.size; ++i) {
      if (i > 0) stream << ", ";
      stream << (output(i) ? output(i)->DebugStringShort() : "null");
    }
    if (outputs_.size > 1) stream << ")";
    stream << " = ";
  }
  stream << TypeToString(type_);
  AppendDebugStringAttribs(stream);
  stream << "(";
  AppendDebugStringInputs(stream);
  stream << ")";
  if (!HasSideEffects()) stream << " //NO-OP//";
  stream.flush();
  return text;
}

std::string Command::DebugString() const {
  std::string text = DebugStringShort();
  text += "\n";
  lexora::StringOutputStream stream(&text);
  AppendDebugStringDetails(stream);
  stream.flush();
  return text;
}

void Command::SerializeDebugJson(std::ostream& stream) const {
  stream << "{";
  SerializeDebugJsonFields(stream);
  stream << "\"id\": \"" << reinterpret_cast<uintptr_t>(this) << "\", \"type\": \""
         << TypeToString(type_) << "\"";
  if (HasSideEffects()) stream << ", \"sideEffects\": true";
  if (device_queue_) {
    stream << ", \"devicePlacement\": \"" << device_queue_->name() << "\"";
  } else if (!placement_.driver_name.empty()) {
    stream << ", \"devicePlacement\": \"" << placement_.ToString() << "\"";
  }
  stream << "}";
}

const char* Command::TypeToString(Type type) {
  switch (type) {
    case kStore: return "store";
    case kDiscard: return "discard";
    case kConstant: return "constant";
    case kIdentity: return "identity";
    case kBitcast: return "bitcast";
    case kCast: return "cast";
    case kReshape: return "reshape";
    case kGather: return "gather";
    case kScatterUpdate: return "scatter_update";
    case kConcat: return "concat";
    case kSplit: return "split";
    case kStack: return "stack";
    case kUnstack: return "unstack";
    case kDispatch: return "dispatch";
    case kPrint: return "print";
    case kSignalEvents: return "signal_events";
    case kWaitEvents: return "wait_events";
    // kLoad arrives here, and so would a newly added type that has no case above.
    default: return "load";
  }
}

}  // namespace quorrel::device::inference
