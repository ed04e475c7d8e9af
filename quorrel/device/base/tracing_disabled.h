// The runtime's tracing switches. Tracing is compiled out of this build: traced scopes do
// nothing and these calls only report that a trace was asked for.
#ifndef QUORREL_DEVICE_BASE_TRACING_DISABLED_H_
#define QUORREL_DEVICE_BASE_TRACING_DISABLED_H_

#include <string>

#include "absl/flags/declare.h"

ABSL_DECLARE_FLAG(std::string, quorrel_save_pulse);

namespace quorrel::device {

// Logs a warning when --quorrel_save_pulse is set; otherwise does nothing.
void InitializeTracing();
// Does nothing.
void FlushTrace();

}  // namespace quorrel::device

#endif  // QUORREL_DEVICE_BASE_TRACING_DISABLED_H_
