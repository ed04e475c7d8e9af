// The front end's log function: one system-log record per call, with the category
// "[Lexora]" and the message code "I-LXK%06ld" of the caller's code.
//
// Code ranges: 3000-3001 model preferences, 4000-4020 model download, 8000-8001 remote
// configuration, 16000 file sizes, 17000-17012 model manifests, 21000-21003 translator,
// 22000-22010 translate model loader, 27000-27024 custom models.
#ifndef LEXORA_MODEL_DOWNLOAD_LXK_LOG_H_
#define LEXORA_MODEL_DOWNLOAD_LXK_LOG_H_

#include <string>
#include <string_view>

#include "model_download/lxk_format.h"

namespace lexora {

enum LXKLogLevel : int {
  LXKLogLevelError = 3,
  LXKLogLevelWarning = 4,
  LXKLogLevelNotice = 5,
  LXKLogLevelInfo = 6,
  LXKLogLevelDebug = 7,
};

inline constexpr char kLXKLogSubsystem[] = "com.corvane.lexora";
inline constexpr char kLXKLogCategory[] = "[Lexora]";

// "I-LXK" followed by the code in six digits.
std::string LXKLogMessageCode(long code);

void LXKLogMessage(LXKLogLevel level, long code, std::string_view message);

// Formats with LXKStringWithFormat and logs.
template <typename... Args>
void LXKLog(LXKLogLevel level, long code, std::string_view format, const Args&... args) {
  LXKLogMessage(level, code, LXKStringWithFormat(format, args...));
}

}  // namespace lexora

#endif  // LEXORA_MODEL_DOWNLOAD_LXK_LOG_H_
