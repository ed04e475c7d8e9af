// The analysis framework's own logger and checks.
//
// Lines look like "[ERROR] pelkm : feature_extractor.cc:42: text". They are handed to the
// engine's one logging facility (base/logging.h), so its sinks, log capture and standard-
// error switch apply to them like to any other line.
//
//   PELKM_LOG(ERROR) << "text";     severities FATAL, ERROR, WARNING, INFO, ERROR_NONFATAL
//   PELKM_CHECK(cond) << "why";     logs '<file>:<line>: check failed: "cond" why' at FATAL
//   PELKM_CHECK_EQ(a, b), _GE, _LT, _LE
//
// FATAL ends the process with exit status 1 after the line is written. Checks guard the
// framework's own invariants only; model data never reaches one (it is validated at set-up).
// Thread safety: every function here may be called from any thread.
#ifndef LEXORA_NLP_PELK_COMPONENTS_COMMON_MOBILE_LITE_LOGGING_H_
#define LEXORA_NLP_PELK_COMPONENTS_COMMON_MOBILE_LITE_LOGGING_H_

#include <sstream>
#include <string>
#include <string_view>

#include "absl/base/optimization.h"

namespace nlp_pelk::mobile {
namespace internal_logging {

enum LogSeverity : int {
  FATAL = 0,
  ERROR = 1,
  WARNING = 2,
  INFO = 3,
  // An error that must not stop the process, whatever the build; printed as "ERROR".
  ERROR_NONFATAL = 4,
};

// "FATAL", "ERROR", "WARNING", "INFO"; "ERROR" for 4; "UNKNOWN" for any other value.
const char* SeverityName(int severity);

// Writes one line "[<severity name>] <tag> : <message>" through the engine's logging.
// Severity 4 is not mapped here: the name of 4 is already "ERROR". Never stops the process.
void LowLevelLogging(int severity, std::string_view tag, std::string_view message);

// Collects one message, prefixed with "<base name of file>:<line>: "; the destructor
// writes it with the tag "pelkm" and, for FATAL, ends the process with exit status 1.
class LogMessage {
 public:
  LogMessage(int severity, const char* file, int line);
  LogMessage(const LogMessage&) = delete;
  LogMessage& operator=(const LogMessage&) = delete;
  ~LogMessage();
  std::ostream& stream() { return stream_; }

 private:
  int severity_;
  const char* file_;
  int line_;
  std::ostringstream stream_;
};

// A failed check: '<location>: check failed: "<condition>"' plus the streamed explanation.
class CheckFailure {
 public:
  CheckFailure(const char* file, int line, std::string_view condition);
  CheckFailure(const CheckFailure&) = delete;
  CheckFailure& operator=(const CheckFailure&) = delete;
  [[noreturn]] ~CheckFailure();
  std::ostream& stream() { return stream_; }

 private:
  const char* file_;
  int line_;
  std::string condition_;
  std::ostringstream stream_;
};

}  // namespace internal_logging
}  // namespace nlp_pelk::mobile

#define PELKM_LOG(severity)                                                              \
  ::nlp_pelk::mobile::internal_logging::LogMessage(                                      \
      ::nlp_pelk::mobile::internal_logging::severity, __FILE__, __LINE__)                \
      .stream()

#define PELKM_CHECK(condition)                     \
  while (ABSL_PREDICT_FALSE(!(condition)))         \
  ::nlp_pelk::mobile::internal_logging::CheckFailure(__FILE__, __LINE__, #condition).stream()

#define PELKM_INTERNAL_CHECK_OP(a, op, b)                                              \
  while (ABSL_PREDICT_FALSE(!((a)op(b))))                                              \
  ::nlp_pelk::mobile::internal_logging::CheckFailure(__FILE__, __LINE__,               \
                                                     "(" #a ") " #op " (" #b ")")      \
      .stream()

#define PELKM_CHECK_EQ(a, b) PELKM_INTERNAL_CHECK_OP(a, ==, b)
#define PELKM_CHECK_GE(a, b) PELKM_INTERNAL_CHECK_OP(a, >=, b)
#define PELKM_CHECK_LT(a, b) PELKM_INTERNAL_CHECK_OP(a, <, b)
#define PELKM_CHECK_LE(a, b) PELKM_INTERNAL_CHECK_OP(a, <=, b)

#endif  // LEXORA_NLP_PELK_COMPONENTS_COMMON_MOBILE_LITE_LOGGING_H_
