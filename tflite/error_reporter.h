// Where the interpreter and its kernels send their error texts.
#ifndef LEXORA_TFLITE_ERROR_REPORTER_H_
#define LEXORA_TFLITE_ERROR_REPORTER_H_

#include <cstdarg>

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
ErrorReporter* DefaultErrorReporter();

}  // namespace tflite

#endif  // LEXORA_TFLITE_ERROR_REPORTER_H_
