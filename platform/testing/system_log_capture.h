// Collects the system-log records written while it lives.
#ifndef LEXORA_PLATFORM_TESTING_SYSTEM_LOG_CAPTURE_H_
#define LEXORA_PLATFORM_TESTING_SYSTEM_LOG_CAPTURE_H_

#include <mutex>
#include <string>
#include <vector>

#include "platform/system_log.h"

namespace lexora::platform::testing {

// Registers itself on construction, unregisters on destruction and keeps a copy of each record in
// between. The mutex member makes it non-copyable, which suits an object the log knows by its
// address.
class ScopedSystemLogCapture : public SystemLogSink {
 public:
  ScopedSystemLogCapture() { AddSystemLogSink(this); }
  ~ScopedSystemLogCapture() override { RemoveSystemLogSink(this); }

  void Write(const SystemLogRecord& record) override {
    std::lock_guard<std::mutex> lock(mu_);
    records_.push_back(record);
  }
  // Returns a copy, so the caller can walk it while Write() appends more.
  std::vector<SystemLogRecord> records() const {
    std::lock_guard<std::mutex> lock(mu_);
    return records_;
  }
  // "<message code> <message>" of each record, in order.
  std::vector<std::string> lines() const {
    std::vector<std::string> result;
    // records() takes mu_ itself; locking it here as well would deadlock.
    for (const auto& record : records()) {
      result.push_back(record.message_code + " " + record.message);
    }
    return result;
  }

 private:
  mutable std::mutex mu_;
  std::vector<SystemLogRecord> records_;
};

}  // namespace lexora::platform::testing

#endif  // LEXORA_PLATFORM_TESTING_SYSTEM_LOG_CAPTURE_H_
