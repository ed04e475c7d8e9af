// Logging and check failures for the engine.
//
// The macros carry an `LX_` prefix because OpenFst defines `LOG`, `VLOG` and `CHECK`
// as global macros; ours must never collide with them.
//
//   LX_LOG(INFO) << "text";            severities INFO, WARNING, ERROR, FATAL
//   LX_VLOG(1) << "diagnostic";        shown when the file's verbose level is >= 1
//   LX_LOG_FIRST_N(WARNING, 3) << ...  only the first 3 times this line runs
//   LX_CHECK(cond) << "context";       prints "Check failed: cond context" and aborts
//   LX_CHECK_EQ(a, b), _NE, _LT, _LE, _GT, _GE  add " (a vs. b)"
//   LX_CHECK_OK(status)
//
// Check failures are for this program's own broken invariants, never for bad input.
// Thread safety: every function here may be called from any thread.
#ifndef LEXORA_BASE_LOGGING_H_
#define LEXORA_BASE_LOGGING_H_

#include <atomic>
#include <sstream>
#include <string>
#include <string_view>

#include "absl/base/optimization.h"
#include "absl/status/status.h"

namespace lexora {

enum class LogSeverity : int { kInfo = 0, kWarning = 1, kError = 2, kFatal = 3 };

// One line handed to the sinks.
struct LogEntry {
  LogSeverity severity;
  std::string_view file;  // as given by __FILE__ (relative to the source tree)
  int line;
  int verbose_level;      // 0 for LX_LOG lines, n for LX_VLOG(n)
  std::string_view message;
};

// Receives every log line that passes the filters. Sinks must be thread-safe.
class LogSink {
 public:
  virtual ~LogSink() = default;
  virtual void Send(const LogEntry& entry) = 0;
};

// The sink stays registered until removed; the caller keeps ownership.
void AddLogSink(LogSink* sink);
void RemoveLogSink(LogSink* sink);

// Whether lines are also written to standard error (default true).
void SetLogToStderr(bool enabled);

// The lowest severity written to standard error (default kInfo, so every line). Sinks
// still receive every line; a fatal line always reaches standard error. Programs that
// should stay quiet on success raise it to kWarning.
void SetStderrThreshold(LogSeverity severity);

// Verbose levels: a global level, and per-module levels that win over it. A module is a
// source file's base name without extension ("merged_dictionary" for
// "translating/native_app/dictionary/merged_dictionary.cc"); "*" and "?" are wildcards,
// and of several matching patterns the one set last wins.
// SetVModule parses "module=N,module2=M" (the --vmodule flag form).
void SetGlobalVLogLevel(int level);
void SetVLogLevel(std::string_view module_pattern, int level);
void SetVModule(std::string_view spec);
bool VLogIsOn(int level, const char* file);

namespace log_internal {

// Collects one message; the destructor hands it to the sinks (and aborts for FATAL).
class LogMessage {
 public:
  LogMessage(const char* file, int line, LogSeverity severity, int verbose_level = 0);
  LogMessage(const LogMessage&) = delete;
  LogMessage& operator=(const LogMessage&) = delete;
  ~LogMessage();
  std::ostream& stream() { return stream_; }

 protected:
  void Flush(const std::string& message);

  const char* file_;
  int line_;
  LogSeverity severity_;
  int verbose_level_;
  std::ostringstream stream_;
};

// A check failure: logs "Check failed: <text>" plus whatever is streamed, then aborts.
class CheckFailure : public LogMessage {
 public:
  CheckFailure(const char* file, int line, std::string_view failure_text);
  [[noreturn]] ~CheckFailure();

 private:
  std::string failure_text_;
};

// Swallows the stream of a disabled log statement.
struct Voidify {
  void operator&(std::ostream&) {}
};

template <typename A, typename B>
std::string* MakeCheckOpString(const A& a, const B& b, const char* text) {
  std::ostringstream out;
  out << text << " (" << a << " vs. " << b << ")";
  return new std::string(out.str());
}

#define LX_INTERNAL_DEFINE_CHECK_OP(name, op)                                     \
  template <typename A, typename B>                                               \
  inline std::string* name(const A& a, const B& b, const char* text) {            \
    if (ABSL_PREDICT_TRUE(a op b)) return nullptr;                                \
    return ::lexora::log_internal::MakeCheckOpString(a, b, text);                 \
  }
LX_INTERNAL_DEFINE_CHECK_OP(CheckEq, ==)
LX_INTERNAL_DEFINE_CHECK_OP(CheckNe, !=)
LX_INTERNAL_DEFINE_CHECK_OP(CheckLt, <)
LX_INTERNAL_DEFINE_CHECK_OP(CheckLe, <=)
LX_INTERNAL_DEFINE_CHECK_OP(CheckGt, >)
LX_INTERNAL_DEFINE_CHECK_OP(CheckGe, >=)
#undef LX_INTERNAL_DEFINE_CHECK_OP

// Owns the text built by a failed comparison.
class CheckOpResult {
 public:
  explicit CheckOpResult(std::string* text) : text_(text) {}
  ~CheckOpResult() { delete text_; }
  explicit operator bool() const { return text_ != nullptr; }
  const std::string& text() const { return *text_; }

 private:
  std::string* text_;
};

}  // namespace log_internal
}  // namespace lexora

#define LX_INTERNAL_LOG_INFO \
  ::lexora::log_internal::LogMessage(__FILE__, __LINE__, ::lexora::LogSeverity::kInfo)
#define LX_INTERNAL_LOG_WARNING \
  ::lexora::log_internal::LogMessage(__FILE__, __LINE__, ::lexora::LogSeverity::kWarning)
#define LX_INTERNAL_LOG_ERROR \
  ::lexora::log_internal::LogMessage(__FILE__, __LINE__, ::lexora::LogSeverity::kError)
#define LX_INTERNAL_LOG_FATAL \
  ::lexora::log_internal::LogMessage(__FILE__, __LINE__, ::lexora::LogSeverity::kFatal)

#define LX_LOG(severity) LX_INTERNAL_LOG_##severity.stream()

#define LX_LOG_IF(severity, condition) \
  !(condition) ? (void)0 : ::lexora::log_internal::Voidify() & LX_LOG(severity)

#define LX_VLOG_IS_ON(level) ::lexora::VLogIsOn((level), __FILE__)

#define LX_VLOG(level)                                                         \
  !LX_VLOG_IS_ON(level)                                                        \
      ? (void)0                                                                \
      : ::lexora::log_internal::Voidify() &                                    \
            ::lexora::log_internal::LogMessage(__FILE__, __LINE__,             \
                                               ::lexora::LogSeverity::kInfo,   \
                                               (level))                        \
                .stream()

#define LX_LOG_FIRST_N(severity, n)                                           \
  if (static std::atomic<int> lx_log_first_n_count{0};                        \
      lx_log_first_n_count.fetch_add(1, std::memory_order_relaxed) >= (n)) {  \
  } else                                                                      \
    LX_LOG(severity)

#define LX_CHECK(condition)                                                  \
  while (ABSL_PREDICT_FALSE(!(condition)))                                   \
  ::lexora::log_internal::CheckFailure(__FILE__, __LINE__, #condition).stream()

#define LX_INTERNAL_CHECK_OP(name, op, a, b)                                      \
  while (::lexora::log_internal::CheckOpResult lx_check_result{                   \
      ::lexora::log_internal::name((a), (b), #a " " #op " " #b)})                 \
  ::lexora::log_internal::CheckFailure(__FILE__, __LINE__, lx_check_result.text()) \
      .stream()

#define LX_CHECK_EQ(a, b) LX_INTERNAL_CHECK_OP(CheckEq, ==, a, b)
#define LX_CHECK_NE(a, b) LX_INTERNAL_CHECK_OP(CheckNe, !=, a, b)
#define LX_CHECK_LT(a, b) LX_INTERNAL_CHECK_OP(CheckLt, <, a, b)
#define LX_CHECK_LE(a, b) LX_INTERNAL_CHECK_OP(CheckLe, <=, a, b)
#define LX_CHECK_GT(a, b) LX_INTERNAL_CHECK_OP(CheckGt, >, a, b)
#define LX_CHECK_GE(a, b) LX_INTERNAL_CHECK_OP(CheckGe, >=, a, b)

#define LX_CHECK_OK(expr)                                                         \
  for (::absl::Status lx_check_status = (expr); ABSL_PREDICT_FALSE(!lx_check_status.ok());) \
  ::lexora::log_internal::CheckFailure(__FILE__, __LINE__, #expr " is OK").stream() \
      << lx_check_status

#ifdef NDEBUG
#define LX_DCHECK(condition) \
  while (false && (condition)) LX_CHECK(condition)
#else
#define LX_DCHECK(condition) LX_CHECK(condition)
#endif

#endif  // LEXORA_BASE_LOGGING_H_
