// Collects the log lines written while it lives, for tests that assert fixed log texts.
#ifndef LEXORA_BASE_TESTING_LOG_CAPTURE_H_
#define LEXORA_BASE_TESTING_LOG_CAPTURE_H_

#include <mutex>
#include <string>
#include <vector>

#include "base/logging.h"

namespace lexora::testing {

struct CapturedLine {
  LogSeverity severity;
  int verbose_level;
  std::string message;
};

class ScopedLogCapture : public LogSink {
 public:
  ScopedLogCapture();
  ~ScopedLogCapture() override;

  void Send(const LogEntry& entry) override;

  std::vector<CapturedLine> lines() const;
  // Messages only, in order.
  std::vector<std::string> messages() const;

 private:
  mutable std::mutex mu_;
  std::vector<CapturedLine> lines_;
};

}  // namespace lexora::testing

#endif  // LEXORA_BASE_TESTING_LOG_CAPTURE_H_
