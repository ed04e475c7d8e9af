/*
 * Keeps the tracing calls available in a build without tracing: initialization reads the flag only
 * to decide whether to warn, and no trace is recorded or written.
 */
#include "quorrel/device/base/tracing_disabled.h"

#include "absl/flags/flag.h"
#include "base/logging.h"

ABSL_FLAG(std::string, quorrel_save_pulse, "",
          "Where to save a runtime trace; tracing is not part of this build.");

namespace quorrel::device {

void InitializeTracing() {
  if (absl::GetFlag(FLAGS_quorrel_save_pulse).empty()) return;
  LX_LOG(WARNING) << "Pulse trace save requested but Pulse is not compiled in. "
                  << "Enable by building with --define=GLOBAL_PULSE_ENABLE=1.";
}

void FlushTrace() {}

}  // namespace quorrel::device
