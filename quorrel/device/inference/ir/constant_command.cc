/*
 * Places constants in a block so that later commands can use them as inputs. The two overloads
 * that take data get a value from the allocator and go through DefineOnce, which uses the value's
 * definition link to tell whether a command for it exists. Evaluation does no work.
 */
#include "quorrel/device/inference/ir/constant_command.h"

#include "base/logging.h"
#include "base/status.h"
#include "quorrel/device/inference/ir/value_allocator.h"
#include "quorrel/device/inference/tensor.h"

namespace quorrel::device::inference {
namespace {

absl::StatusOr<ConstantCommand*> DefineOnce(Block* block, Value* constant_value) {
  // The link is cleared when the defining command is destroyed, so a later request then appends a
  // new command. The type check guards the downcast below.
  if (Command* definition = constant_value->definition()) {
    LX_CHECK(definition->type() == Command::Type::kConstant)
        << "constant_value->definition()->type() == Type::kConstant";
    return static_cast<ConstantCommand*>(definition);
  }
  return ConstantCommand::Append(block, constant_value);
}

}  // namespace

absl::StatusOr<ConstantCommand*> ConstantCommand::Append(Block* block, TensorAttr attr,
                                                         ScalarValue scalar) {
  LX_ASSIGN_OR_RETURN(Value * value, block->value_allocator()->AllocateConstant(attr, scalar));
  return DefineOnce(block, value);
}

absl::StatusOr<ConstantCommand*> ConstantCommand::Append(Block* block, TensorAttr attr,
                                                         const ArrayValue& array) {
  LX_ASSIGN_OR_RETURN(Value * value, block->value_allocator()->AllocateConstant(attr, array));
  return DefineOnce(block, value);
}

absl::StatusOr<ConstantCommand*> ConstantCommand::Append(Block* block, Value* constant_value) {
  LX_ASSIGN_OR_RETURN(ConstantCommand * command, block->AppendCommand<ConstantCommand>(0, 1));
  // Sets the definition link that DefineOnce finds on the next request for the same value.
  command->set_output(0, constant_value);
  return command;
}

void ConstantCommand::AppendDebugStringInputs(std::ostream& stream) const {
  const Value* value = output(0);
  // A value without a buffer prints as empty parentheses.
  if (value && value->buffer()) {
    stream << SummarizeBuffer(value->data_type(), value->attr().shape, value->buffer().get(), 32);
  }
}

absl::Status ConstantCommand::Evaluate(DeviceQueue*) const { return absl::OkStatus(); }

}  // namespace quorrel::device::inference
