#include "tflite/error_reporter.h"

#include <cstdio>
#include <string>

#include "base/logging.h"

namespace tflite {
namespace {

class LogErrorReporter : public ErrorReporter {
 public:
  int Report(const char* format, va_list args) override {
    char buffer[1024];
    const int n = std::vsnprintf(buffer, sizeof(buffer), format, args);
    LX_LOG(ERROR) << buffer;
    return n;
  }
};

}  // namespace

int ErrorReporter::Report(const char* format, ...) {
  va_list args;
  va_start(args, format);
  const int n = Report(format, args);
  va_end(args);
  return n;
}

int ErrorReporter::ReportError(void*, const char* format, ...) {
  va_list args;
  va_start(args, format);
  const int n = Report(format, args);
  va_end(args);
  return n;
}

ErrorReporter* DefaultErrorReporter() {
  static ErrorReporter* const reporter = new LogErrorReporter;
  return reporter;
}

}  // namespace tflite
