/*
 * Takes each message along one path: registered secrets are replaced in it, the record goes to the
 * sinks in the order they were added, and one line then goes to the engine's log. Sinks and
 * secrets share one process-wide state under one mutex. Redaction covers the message; subsystem,
 * category and code pass unchanged.
 */
#include "platform/system_log.h"

#include <algorithm>
#include <mutex>
#include <set>
#include <vector>

#include "absl/strings/str_cat.h"
#include "absl/strings/str_replace.h"
#include "base/logging.h"
#include "base/strings.h"

namespace lexora::platform {
namespace {

struct LogState {
  std::mutex mu;
  std::vector<SystemLogSink*> sinks;
  std::set<std::string> secrets;
};

// Created on first use and never deleted, so code that logs during static destruction still finds
// it.
LogState& GetLogState() {
  static LogState* state = new LogState();
  return *state;
}

}  // namespace

// Keeps the pointer without owning it. A sink added twice gets each record twice, and one removal
// drops both entries.
void AddSystemLogSink(SystemLogSink* sink) {
  LogState& state = GetLogState();
  std::lock_guard<std::mutex> lock(state.mu);
  state.sinks.push_back(sink);
}

void RemoveSystemLogSink(SystemLogSink* sink) {
  LogState& state = GetLogState();
  std::lock_guard<std::mutex> lock(state.mu);
  state.sinks.erase(std::remove(state.sinks.begin(), state.sinks.end(), sink),
                    state.sinks.end());
}

void RegisterSecret(std::string_view secret) {
  if (secret.empty()) return;
  LogState& state = GetLogState();
  std::lock_guard<std::mutex> lock(state.mu);
  state.secrets.emplace(secret);
}

std::string RedactSecrets(std::string_view text) {
  LogState& state = GetLogState();
  std::lock_guard<std::mutex> lock(state.mu);
  std::string result(text);
  for (const std::string& secret : state.secrets) {
    result = absl::StrReplaceAll(result, {{secret, "<redacted>"}});
  }
  return result;
}

void WriteSystemLog(SystemLogLevel level, std::string_view subsystem,
                    std::string_view category, bool force, std::string_view message_code,
                    std::string_view message) {
  // RedactSecrets() locks the state's mutex itself, so it must run outside the locked block below;
  // std::mutex is not recursive.
  SystemLogRecord record{level,
                         std::string(subsystem),
                         std::string(category),
                         force,
                         std::string(message_code),
                         RedactSecrets(message)};
  // The sinks are called from a copy, with the mutex released, so a Write() that calls back into
  // these functions does not deadlock.
  std::vector<SystemLogSink*> sinks;
  {
    LogState& state = GetLogState();
    std::lock_guard<std::mutex> lock(state.mu);
    sinks = state.sinks;
  }
  for (SystemLogSink* sink : sinks) sink->Write(record);

  const std::string line = absl::StrCat("<", record.subsystem, ">", record.category, "[",
                                        record.message_code, "] ", record.message);
  switch (level) {
    case SystemLogLevel::kError:
      LX_LOG(ERROR) << line;
      break;
    case SystemLogLevel::kWarning:
      LX_LOG(WARNING) << line;
      break;
    case SystemLogLevel::kDebug:
      LX_VLOG(1) << line;
      break;
    // Takes kNotice and kInfo.
    default:
      LX_LOG(INFO) << line;
      break;
  }
}

}  // namespace lexora::platform
