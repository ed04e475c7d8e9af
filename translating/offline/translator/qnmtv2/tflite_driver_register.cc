/*
 * Sets up the process-wide TensorFlow Lite driver: an op resolver with the built-in kernels plus
 * one custom op is handed to the driver registry, under a once flag.
 */
#include "translating/offline/translator/qnmtv2/tflite_driver_register.h"

#include <memory>
#include <mutex>
#include <utility>

#include "base/logging.h"
#include "quorrel/device/inference/device_driver_registry.h"
#include "quorrel/device/inference/driver/tflite/tflite_driver.h"
#include "quorrel/device/ops/random_uniform.h"
#include "tflite/kernels/register.h"

namespace translating::offline::translator::qnmtv2 {

void RegisterTfliteDriver(int tflite_kernel_threads) {
  static std::once_flag once;
  std::call_once(once, [tflite_kernel_threads] {
    // A driver already registered under this name by other code is kept, and the thread count is
    // then ignored.
    if (quorrel::device::inference::DeviceDriverRegistry::Get()->HasDriver(
            quorrel::device::inference::driver::tflite::kTfliteDriverName)) {
      return;
    }
    auto resolver = std::make_shared<tflite::ops::builtin::BuiltinOpResolverWithXNNPACK>(
        /*enable_xnnpack_unsigned_quantized=*/false);
    // Models refer to a custom op by name and version, so both must match what the model file
    // holds.
    resolver->AddCustom("RandomUniform", quorrel::ops::Register_RANDOM_UNIFORM(), 1);
    std::shared_ptr<tflite::OpResolver> op_resolver = std::move(resolver);
    LX_CHECK_OK(quorrel::device::inference::RegisterTfliteDriver(
        std::move(op_resolver), tflite_kernel_threads));
  });
}

}  // namespace translating::offline::translator::qnmtv2
