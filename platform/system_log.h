// The system-log writer of the front end. Each record carries a level, a subsystem, a
// category, a message code and the message; records go to the registered sinks and to
// the engine's log (standard error). Texts registered as secrets (keys, tokens) are
// replaced by "<redacted>" before any sink sees the message. Thread-safe.
#ifndef LEXORA_PLATFORM_SYSTEM_LOG_H_
#define LEXORA_PLATFORM_SYSTEM_LOG_H_

#include <string>
#include <string_view>

namespace lexora::platform {

// Levels of the system log.
enum class SystemLogLevel : int {
  kError = 3,
  kWarning = 4,
  kNotice = 5,
  kInfo = 6,
  kDebug = 7,
};

struct SystemLogRecord {
  SystemLogLevel level;
  std::string subsystem;
  std::string category;
  bool force;
  std::string message_code;
  std::string message;
};

class SystemLogSink {
 public:
  virtual ~SystemLogSink() = default;
  virtual void Write(const SystemLogRecord& record) = 0;
};

void AddSystemLogSink(SystemLogSink* sink);
void RemoveSystemLogSink(SystemLogSink* sink);

void WriteSystemLog(SystemLogLevel level, std::string_view subsystem,
                    std::string_view category, bool force, std::string_view message_code,
                    std::string_view message);

// Texts never to appear in the log. Empty texts are ignored.
void RegisterSecret(std::string_view secret);
// The text with every registered secret replaced.
std::string RedactSecrets(std::string_view text);

}  // namespace lexora::platform

#endif  // LEXORA_PLATFORM_SYSTEM_LOG_H_
