/*
 * Prints a value, or just a message, while a block is evaluated and hands the value on as its
 * output. Evaluate goes through EvaluateTo, which picks one of two paths by the value bit of the
 * display mode. Both paths synchronize the queue before they write and end in PassThrough, so the
 * output is filled whatever the mode prints.
 */
#include "quorrel/device/inference/ir/print_command.h"

#include <iostream>

#include "base/status.h"
#include "quorrel/device/inference/data_type.h"
#include "quorrel/device/inference/ir/command_util.h"
#include "quorrel/device/inference/ir/value_allocator.h"
#include "quorrel/device/inference/tensor.h"

namespace quorrel::device::inference {
namespace {

// True only if the mode has all the given bits: mode 2 against mask 3 gives 2, not 3, and so
// fails.
bool HasBits(PrintDisplayMode mode, int32_t bits) { return (mode & bits) == bits; }

void EndLine(std::ostream& stream) { stream << "\n" << std::flush; }

}  // namespace

absl::StatusOr<PrintCommand*> PrintCommand::Append(Block* block, PrintDisplayMode mode,
                                                   std::string message, Value* value) {
  // The output takes the value's own attributes, so that PassThrough can copy the value whole.
  LX_ASSIGN_OR_RETURN(Value * output, block->value_allocator()->Allocate(value->attr()));
  LX_ASSIGN_OR_RETURN(PrintCommand * command, block->AppendCommand<PrintCommand>(1, 1));
  command->set_input(0, value);
  command->set_output(0, output);
  command->display_mode_ = mode;
  command->message_ = std::move(message);
  return command;
}

void PrintCommand::SerializeDebugJsonFields(std::ostream& stream) const {
  Command::SerializeDebugJsonFields(stream);
  stream << "\"printDisplayMode\": " << static_cast<int32_t>(display_mode_) << ", ";
  stream << "\"message\": \"";
  for (char c : message_) {
    if (c == '\\' || c == '"') stream << '\\';
    stream << c;
  }
  stream << "\", ";
}

absl::Status PrintCommand::Evaluate(DeviceQueue* queue) const {
  return EvaluateTo(queue, std::cerr);
}

absl::Status PrintCommand::EvaluateTo(DeviceQueue* queue, std::ostream& stream) const {
  // Without the value bit the message path runs, even for mode 4, which then prints nothing and
  // only passes the value through.
  if (HasBits(display_mode_, kPrintValue)) return EvaluateWithValue(queue, stream);
  return EvaluateMessageOnly(queue, stream);
}

absl::Status PrintCommand::EvaluateMessageOnly(DeviceQueue* queue, std::ostream& stream) const {
  LX_RETURN_IF_ERROR(queue->Synchronize("PrintCommand"));
  // An empty message writes no line at all, not even a line end.
  if (HasBits(display_mode_, kPrintMessage) && !message_.empty()) {
    stream << message_;
    EndLine(stream);
  }
  return PassThrough(queue);
}

absl::Status PrintCommand::EvaluateWithValue(DeviceQueue* queue, std::ostream& stream) const {
  LX_RETURN_IF_ERROR(queue->Synchronize("PrintCommand"));
  const Value* value = input(0);
  const TensorAttr& attr = value->attr();
  // The message shares its line with the type, shape and quantization, hence the space instead of
  // a line end.
  if (HasBits(display_mode_, kPrintMessage) && !message_.empty()) stream << message_ << " ";
  stream << DataTypeString(attr.data_type) << " " << attr.shape.DebugString() << " "
         << attr.qparams.DebugString();
  EndLine(stream);
  LX_ASSIGN_OR_RETURN(Buffer * buffer, command_internal::BufferOf(value));
  // Mode 2 stops after the line above; the dequantized values need both the message and the value
  // bit, as in modes 3 and 7.
  if (HasBits(display_mode_, kPrintMessage | kPrintValue)) {
    stream << SummarizeDequantizedBuffer(attr, buffer, kMaxSummarizedElements);
    EndLine(stream);
  }
  // Raw values need all three bits, so mode 7, and a nonzero scale; with a scale of 0 mode 7
  // prints the same as mode 3.
  if (HasBits(display_mode_, kPrintMessage | kPrintValue | kPrintRawValues) &&
      attr.qparams.scale != 0.0) {
    stream << SummarizeBuffer(attr.data_type, attr.shape, buffer, kMaxSummarizedElements);
    EndLine(stream);
  }
  return PassThrough(queue);
}

absl::Status PrintCommand::PassThrough(DeviceQueue* queue) const {
  if (Value::AreBuffersIdentical(input(0), output(0))) return absl::OkStatus();
  return command_internal::CopyWhole(queue, input(0), output(0));
}

}  // namespace quorrel::device::inference
