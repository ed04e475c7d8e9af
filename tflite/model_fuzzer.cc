// libFuzzer target: model bytes from outside must never crash loading, building,
// allocating or invoking. Build with -DLEXORA_BUILD_FUZZERS=ON and clang.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "tflite/error_reporter.h"
#include "tflite/interpreter.h"
#include "tflite/interpreter_builder.h"
#include "tflite/kernels/register.h"
#include "tflite/model_builder.h"

namespace {

class SilentReporter : public tflite::ErrorReporter {
 public:
  int Report(const char*, va_list) override { return 0; }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1 << 20)) return 0;
  static SilentReporter reporter;
  static const auto* resolver = new tflite::ops::builtin::BuiltinOpResolver;
  auto model = tflite::FlatBufferModel::VerifyAndBuildFromBuffer(
      reinterpret_cast<const char*>(data), size, nullptr, &reporter);
  if (model == nullptr) return 0;
  std::unique_ptr<tflite::Interpreter> interpreter;
  if (tflite::InterpreterBuilder(*model, *resolver)(&interpreter) != kTfLiteOk) return 0;
  // Bound the work a hostile shape can ask for.
  for (size_t i = 0; i < interpreter->tensors_size(); ++i) {
    if (interpreter->tensor(static_cast<int>(i))->bytes > (64 << 20)) return 0;
  }
  if (interpreter->AllocateTensors() != kTfLiteOk) return 0;
  // The second run finds the shapes the first left, or what it left half done.
  interpreter->Invoke();
  interpreter->Invoke();
  return 0;
}
