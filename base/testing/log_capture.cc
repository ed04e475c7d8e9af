/*
 * Stores a copy of each log entry sent to it between construction and destruction, with one mutex
 * guarding the list against writes during a read.
 */
#include "base/testing/log_capture.h"

namespace lexora::testing {

// Registered in the constructor body, when the mutex and list already exist, and removed before
// they are destroyed.
ScopedLogCapture::ScopedLogCapture() { AddLogSink(this); }
ScopedLogCapture::~ScopedLogCapture() { RemoveLogSink(this); }

void ScopedLogCapture::Send(const LogEntry& entry) {
  std::lock_guard<std::mutex> lock(mu_);
  lines_.push_back({entry.severity, entry.verbose_level, std::string(entry.message)});
}

std::vector<CapturedLine> ScopedLogCapture::lines() const {
  std::lock_guard<std::mutex> lock(mu_);
  return lines_;
}

std::vector<std::string> ScopedLogCapture::messages() const {
  std::lock_guard<std::mutex> lock(mu_);
  std::vector<std::string> out;
  for (const CapturedLine& line : lines_) out.push_back(line.message);
  return out;
}

}  // namespace lexora::testing
