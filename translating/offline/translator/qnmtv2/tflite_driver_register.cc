#include "translating/offline/translator/qnmtv2/tflite_driver_register.h"

#include <mutex>

#include "base/logging.h"

namespace translating::offline::translator::qnmtv2 {

void RegisterTfliteDriver(int tflite_kernel_threads) {
  static std::once_flag once;
  std::call_once(once, [tflite_kernel_threads] {
    // The driver itself is not part of this build yet: nothing can run on it, so there is
    // nothing to register.
    LX_VLOG(1) << "The tflite inference driver (" << tflite_kernel_threads
               << " kernel threads) is not available in this build.";
  });
}

}  // namespace translating::offline::translator::qnmtv2
