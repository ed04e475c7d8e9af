/*
 * Formats the framework's log lines and failed checks and passes them to the engine's log.
 * LogMessage and CheckFailure collect streamed text and send it through Emit from their
 * destructors, that is, once the whole streaming statement has run. Fatal messages and failed
 * checks then end the process, while LowLevelLogging goes straight to Emit and returns.
 */
#include "nlp/pelk/components/common/mobile/lite_logging.h"

#include <cstdio>
#include <cstdlib>
#include <string>

#include "base/logging.h"

namespace nlp_pelk::mobile {
namespace internal_logging {
namespace {

constexpr char kTag[] = "pelkm";

std::string_view BaseName(std::string_view file) {
  const size_t slash = file.find_last_of('/');
  return slash == std::string_view::npos ? file : file.substr(slash + 1);
}

::lexora::LogSeverity EngineSeverity(int severity) {
  switch (severity) {
    case INFO:
      return ::lexora::LogSeverity::kInfo;
    case WARNING:
      return ::lexora::LogSeverity::kWarning;
    // Numbers outside the enum land here as well: 7 is logged as an engine error under the name
    // UNKNOWN.
    default:
      // FATAL too: the engine's fatal level aborts, but this logger ends with status 1.
      return ::lexora::LogSeverity::kError;
  }
}

void Emit(int severity, const char* file, int line, std::string_view tag,
          std::string_view message) {
  ::lexora::log_internal::LogMessage(file, line, EngineSeverity(severity)).stream()
      << '[' << SeverityName(severity) << "] " << tag << " : " << message;
}

// _Exit runs no atexit handlers or static destructors and need not flush stdio, hence the explicit
// flush.
[[noreturn]] void EndProcess() {
  std::fflush(stderr);
  std::_Exit(1);
}

}  // namespace

const char* SeverityName(int severity) {
  switch (severity) {
    case FATAL:
      return "FATAL";
    case ERROR:
    case ERROR_NONFATAL:
      return "ERROR";
    case WARNING:
      return "WARNING";
    case INFO:
      return "INFO";
    default:
      return "UNKNOWN";
  }
}

// Returns even for FATAL, since ending the process is left to the two message classes.
void LowLevelLogging(int severity, std::string_view tag, std::string_view message) {
  Emit(severity, __FILE__, __LINE__, tag, message);
}

LogMessage::LogMessage(int severity, const char* file, int line)
    : severity_(severity), file_(file), line_(line) {
  stream_ << BaseName(file) << ':' << line << ": ";
}

LogMessage::~LogMessage() {
  const int severity = severity_ == ERROR_NONFATAL ? ERROR : severity_;
  Emit(severity, file_, line_, kTag, stream_.str());
  if (severity == FATAL) EndProcess();
}

CheckFailure::CheckFailure(const char* file, int line, std::string_view condition)
    : file_(file), line_(line), condition_(condition) {}

// Only the condition's source text is known here, so operand values appear only if the caller
// streams them. Without an explanation the line ends at the closing quote.
CheckFailure::~CheckFailure() {
  std::string text = std::string(BaseName(file_)) + ":" + std::to_string(line_) +
                     ": check failed: \"" + condition_ + "\"";
  const std::string explanation = stream_.str();
  if (!explanation.empty()) text += " " + explanation;
  Emit(FATAL, file_, line_, kTag, text);
  EndProcess();
}

}  // namespace internal_logging
}  // namespace nlp_pelk::mobile
