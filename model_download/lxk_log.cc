/*
 * Builds the padded message code and passes the finished record on to the platform's system log.
 */
#include "model_download/lxk_log.h"

#include "absl/strings/str_format.h"
#include "platform/system_log.h"

namespace lexora {

// Code 4002 gives "I-LXK004002"; longer codes keep all their digits.
std::string LXKLogMessageCode(long code) { return absl::StrFormat("I-LXK%06ld", code); }

void LXKLogMessage(LXKLogLevel level, long code, std::string_view message) {
  platform::WriteSystemLog(static_cast<platform::SystemLogLevel>(level), kLXKLogSubsystem,
                           kLXKLogCategory, /*force=*/false, LXKLogMessageCode(code), message);
}

}  // namespace lexora
