// Writes a trace of a value to the standard error stream when it is evaluated, and passes
// the value through unchanged: later commands read the print's output in place of the
// value, which keeps the print ordered among them.
#ifndef QUORREL_DEVICE_INFERENCE_IR_PRINT_COMMAND_H_
#define QUORREL_DEVICE_INFERENCE_IR_PRINT_COMMAND_H_

#include <cstdint>
#include <ostream>
#include <string>

#include "absl/status/statusor.h"
#include "quorrel/device/inference/ir/block.h"
#include "quorrel/device/inference/ir/command.h"

namespace quorrel::device::inference {

// Read as bits: 1 the message, 2 the value's type, shape and quantization; both together
// also the dequantised values, and 4 on top of them the raw values of a quantized value.
// The callers use 1, 3 and 7.
enum PrintDisplayMode : int32_t {
  kPrintMessage = 1,
  kPrintValue = 2,
  kPrintRawValues = 4,
};

// Inputs: the printed value. Outputs: the same value passed through.
class PrintCommand : public Command {
 public:
  static constexpr Type kType = kPrint;
  using Command::Command;

  // The largest number of elements a print summarises.
  static constexpr uint64_t kMaxSummarizedElements = 1048576;

  static absl::StatusOr<PrintCommand*> Append(Block* block, PrintDisplayMode mode,
                                              std::string message, Value* value);

  PrintDisplayMode display_mode() const { return display_mode_; }
  const std::string& message() const { return message_; }

  BufferUsage buffer_usage() const override {
    return BufferUsage::kTransfer | BufferUsage::kMapping;
  }
  void SerializeDebugJsonFields(std::ostream& stream) const override;
  // Writes to standard error.
  absl::Status Evaluate(DeviceQueue* queue) const override;
  // The same, writing to `stream`.
  absl::Status EvaluateTo(DeviceQueue* queue, std::ostream& stream) const;
  absl::Status EvaluateWithValue(DeviceQueue* queue, std::ostream& stream) const;
  absl::Status EvaluateMessageOnly(DeviceQueue* queue, std::ostream& stream) const;

 private:
  // Copies the input into the output unless they share their bytes.
  absl::Status PassThrough(DeviceQueue* queue) const;

  PrintDisplayMode display_mode_ = static_cast<PrintDisplayMode>(3);
  std::string message_;
};

}  // namespace quorrel::device::inference

#endif  // QUORREL_DEVICE_INFERENCE_IR_PRINT_COMMAND_H_
