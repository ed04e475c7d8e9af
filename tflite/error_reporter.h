// Where the interpreter and its kernels send their error texts.
#ifndef LEXORA_TFLITE_ERROR_REPORTER_H_
#define LEXORA_TFLITE_ERROR_REPORTER_H_

#include <cstdarg>
#include <string>

namespace tflite {

// Receives printf-style error reports. Implementations must be safe to call from the
// thread that runs the interpreter.
class ErrorReporter {
 public:
  virtual ~ErrorReporter() = default;
  virtual int Report(const char* format, va_list args) = 0;
  int Report(const char* format, ...) __attribute__((format(printf, 2, 3)));
  int ReportError(void* unused, const char* format, ...) __attribute__((format(printf, 3, 4)));
};

// Writes each report as one error line of the project's log. Process-wide, never destroyed.
// Reports made on a thread while a ScopedErrorCapture lives there go to the capture instead.
ErrorReporter* DefaultErrorReporter();

// Collects the reports DefaultErrorReporter() receives on this thread while it lives, so
// that a loader can return them with its failure rather than log them apart from it.
// Captures nest; the innermost collects.
class ScopedErrorCapture {
 public:
  ScopedErrorCapture();
  ~ScopedErrorCapture();
  ScopedErrorCapture(const ScopedErrorCapture&) = delete;
  ScopedErrorCapture& operator=(const ScopedErrorCapture&) = delete;

  // The reports so far, joined by "; "; empty when there were none.
  const std::string& reports() const { return reports_; }
  void Add(const char* report);

 private:
  ScopedErrorCapture* outer_;
  std::string reports_;
};

}  // namespace tflite

#endif  // LEXORA_TFLITE_ERROR_REPORTER_H_
