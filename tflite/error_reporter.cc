/*
 * Formats printf-style reports and sends each either to the innermost capture on the calling
 * thread or to the log.
 */
#include "tflite/error_reporter.h"

#include <cstdio>
#include <string>

#include "base/logging.h"

namespace tflite {
namespace {

thread_local ScopedErrorCapture* current_capture = nullptr;

class LogErrorReporter : public ErrorReporter {
 public:
  int Report(const char* format, va_list args) override {
    char buffer[1024];
    // A longer text is cut to 1023 characters, yet n is its full length.
    const int n = std::vsnprintf(buffer, sizeof(buffer), format, args);
    if (current_capture != nullptr) {
      current_capture->Add(buffer);
    } else {
      LX_LOG(ERROR) << buffer;
    }
    return n;
  }
};

}  // namespace

// The previous capture is saved before being replaced, so captures must end in reverse order on
// the thread that began them.
ScopedErrorCapture::ScopedErrorCapture() : outer_(current_capture) { current_capture = this; }

ScopedErrorCapture::~ScopedErrorCapture() { current_capture = outer_; }

void ScopedErrorCapture::Add(const char* report) {
  if (!reports_.empty()) reports_ += "; ";
  reports_ += report;
}

int ErrorReporter::Report(const char* format, ...) {
  va_list args;
  va_start(args, format);
  // Picks the va_list overload, as an ellipsis match ranks lower.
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
