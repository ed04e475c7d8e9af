/*
 * Delivers log lines to registered sinks and to stderr, and decides which verbose lines are on. A
 * LogMessage gathers its text in a stream and sends it from its destructor through Flush, which
 * gives the entry to each sink and then applies the stderr settings. Sinks, thresholds and verbose
 * levels share one state under one mutex. The highest verbose level is mirrored in an atomic,
 * which each level setter must refresh, so that disabled verbose lines skip the lock.
 */
#include "base/logging.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <vector>

#include "absl/strings/match.h"
#include "absl/strings/numbers.h"
#include "absl/strings/str_split.h"
#include "absl/time/clock.h"
#include "absl/time/time.h"
#include "base/error_lines.h"
#include "base/strings.h"

namespace lexora {
namespace {

struct VModuleEntry {
  std::string pattern;
  int level;
};

struct LogState {
  std::mutex mu;
  std::vector<LogSink*> sinks;
  bool to_stderr = true;
  LogSeverity stderr_threshold = LogSeverity::kInfo;
  int global_vlevel = 0;
  std::vector<VModuleEntry> vmodule;
};

// Never deleted, so destructors of static objects can still log while the process exits.
LogState& TheLogState() {
  static LogState* state = new LogState;
  return *state;
}

// Highest verbose level any file may log at; lets disabled LX_VLOG cost one load.
std::atomic<int> max_vlevel{0};

// Call with the mutex held, after each change of a level. With a global level of 0 and "foo" at 2,
// the result is 2.
void RecomputeMaxVLevel(const LogState& state) {
  int max_level = state.global_vlevel;
  for (const VModuleEntry& e : state.vmodule) max_level = std::max(max_level, e.level);
  max_vlevel.store(max_level, std::memory_order_release);
}

// Glob match with "*" and "?".
bool GlobMatch(std::string_view pattern, std::string_view text) {
  size_t p = 0, t = 0, star = std::string_view::npos, mark = 0;
  while (t < text.size()) {
    if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == text[t])) {
      ++p;
      ++t;
    } else if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      mark = t;
    } else if (star != std::string_view::npos) {
      // Mismatch after a star: let the star take one more character and restart the pattern just
      // behind it.
      p = star + 1;
      t = ++mark;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

// "base/file_storage.cc" gives "file_storage". The cut is at the first dot, so "x.pb.cc" gives
// "x". The result is a view into `file`, not a copy.
std::string_view ModuleName(std::string_view file) {
  size_t slash = file.find_last_of('/');
  if (slash != std::string_view::npos) file.remove_prefix(slash + 1);
  size_t dot = file.find('.');
  if (dot != std::string_view::npos) file = file.substr(0, dot);
  return file;
}

char SeverityLetter(LogSeverity severity) {
  switch (severity) {
    case LogSeverity::kInfo:
      return 'I';
    case LogSeverity::kWarning:
      return 'W';
    case LogSeverity::kError:
      return 'E';
    case LogSeverity::kFatal:
      return 'F';
  }
  return '?';
}

}  // namespace

// The state keeps the bare pointer, so the sink must be removed before it is destroyed. A sink
// added twice receives each entry twice, and one RemoveLogSink call drops both.
void AddLogSink(LogSink* sink) {
  LogState& state = TheLogState();
  std::lock_guard<std::mutex> lock(state.mu);
  state.sinks.push_back(sink);
}

void RemoveLogSink(LogSink* sink) {
  LogState& state = TheLogState();
  std::lock_guard<std::mutex> lock(state.mu);
  state.sinks.erase(std::remove(state.sinks.begin(), state.sinks.end(), sink), state.sinks.end());
}

// Fatal messages reach stderr even when this is off.
void SetLogToStderr(bool enabled) {
  LogState& state = TheLogState();
  std::lock_guard<std::mutex> lock(state.mu);
  state.to_stderr = enabled;
}

void SetStderrThreshold(LogSeverity severity) {
  LogState& state = TheLogState();
  std::lock_guard<std::mutex> lock(state.mu);
  state.stderr_threshold = severity;
}

void SetGlobalVLogLevel(int level) {
  LogState& state = TheLogState();
  std::lock_guard<std::mutex> lock(state.mu);
  state.global_vlevel = level;
  RecomputeMaxVLevel(state);
}

void SetVLogLevel(std::string_view module_pattern, int level) {
  LogState& state = TheLogState();
  std::lock_guard<std::mutex> lock(state.mu);
  // The latest setting for a module wins, so a pattern set again moves to the end.
  std::erase_if(state.vmodule, [&](const VModuleEntry& e) { return e.pattern == module_pattern; });
  state.vmodule.push_back({std::string(module_pattern), level});
  RecomputeMaxVLevel(state);
}

void SetVModule(std::string_view spec) {
  for (absl::string_view item : absl::StrSplit(AsAbsl(spec), ',', absl::SkipEmpty())) {
    size_t eq = item.find('=');
    int level = 0;
    // Items without "=" or with a level that is not a number are skipped silently:
    // "foo=2,bar,baz=x" sets only foo.
    if (eq == std::string_view::npos || !absl::SimpleAtoi(item.substr(eq + 1), &level)) continue;
    SetVLogLevel(AsStd(item.substr(0, eq)), level);
  }
}

bool VLogIsOn(int level, const char* file) {
  // With a maximum of 2, level 3 returns here without the lock. Level 1 goes on, since the maximum
  // may come from a pattern for another file.
  if (ABSL_PREDICT_TRUE(level > max_vlevel.load(std::memory_order_acquire))) return false;
  LogState& state = TheLogState();
  std::lock_guard<std::mutex> lock(state.mu);
  std::string_view module = ModuleName(file);
  // Searched from the newest entry back, and the first match decides even if it is lower than the
  // global level. A pattern can therefore quiet a file as well as open it up.
  for (auto it = state.vmodule.rbegin(); it != state.vmodule.rend(); ++it) {
    if (GlobMatch(it->pattern, module)) return level <= it->level;
  }
  return level <= state.global_vlevel;
}

namespace log_internal {

LogMessage::LogMessage(const char* file, int line, LogSeverity severity, int verbose_level)
    : file_(file), line_(line), severity_(severity), verbose_level_(verbose_level) {}

LogMessage::~LogMessage() {
  Flush(stream_.str());
  // Comes after the flush, so the message is out before the process ends.
  if (severity_ == LogSeverity::kFatal) std::abort();
}

void LogMessage::Flush(const std::string& message) {
  LogEntry entry{severity_, file_, line_, verbose_level_, message};
  // Done before the mutex is taken, and only for errors; other severities never reach the
  // collector.
  const bool collected = severity_ == LogSeverity::kError && CollectErrorLine(message);
  LogState& state = TheLogState();
  std::lock_guard<std::mutex> lock(state.mu);
  // Sinks run with the mutex held, so Send must not log or add or remove sinks: the mutex is not
  // recursive. Sinks get every entry, whatever the stderr threshold.
  for (LogSink* sink : state.sinks) sink->Send(entry);
  // A collected error is held back from stderr only when the threshold is above info; at the
  // default threshold it is still printed.
  const bool shown = severity_ >= state.stderr_threshold &&
                     !(collected && state.stderr_threshold > LogSeverity::kInfo);
  if ((state.to_stderr && shown) ||
      severity_ == LogSeverity::kFatal) {
    const std::string stamp =
        absl::FormatTime("%m%d %H:%M:%E6S", absl::Now(), absl::UTCTimeZone());
    std::fprintf(stderr, "%c%s %s:%d] %s\n", SeverityLetter(severity_), stamp.c_str(), file_,
                 line_, message.c_str());
    // Flushed at once, since the abort that follows a fatal message need not flush open streams.
    std::fflush(stderr);
  }
}

CheckFailure::CheckFailure(const char* file, int line, std::string_view failure_text)
    : LogMessage(file, line, LogSeverity::kFatal), failure_text_(failure_text) {}

CheckFailure::~CheckFailure() {
  // The failed condition comes first and the streamed context, if there is one, follows after a
  // space.
  std::string message = "Check failed: " + failure_text_;
  const std::string context = stream_.str();
  if (!context.empty()) message += " " + context;
  Flush(message);
  // Aborts here, so the base destructor never runs and the context is not logged a second time.
  std::abort();
}

}  // namespace log_internal
}  // namespace lexora
