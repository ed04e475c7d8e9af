// The front end's error value: a domain, a code, a localized description, an optional
// underlying error and free-form user information. Errors are immutable once made and
// travel as shared pointers; a null pointer means "no error".
#ifndef LEXORA_PLATFORM_ERROR_H_
#define LEXORA_PLATFORM_ERROR_H_

#include <any>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace lexora::platform {

struct Error;
using ErrorPtr = std::shared_ptr<const Error>;

// User information of errors and notifications: keys to values of any type.
using UserInfo = std::map<std::string, std::any>;

// Domain of errors made from an errno value (file operations).
inline constexpr char kPosixErrorDomain[] = "lexora.platform.posix";

struct Error {
  std::string domain;
  int64_t code = 0;
  std::string localized_description;
  ErrorPtr underlying;
  UserInfo user_info;

  static ErrorPtr Make(std::string domain, int64_t code, std::string description,
                       ErrorPtr underlying = nullptr, UserInfo user_info = {});

  // The value stored under `key` when it has type T.
  template <typename T>
  std::optional<T> Get(const std::string& key) const {
    auto it = user_info.find(key);
    if (it == user_info.end()) return std::nullopt;
    if (const T* value = std::any_cast<T>(&it->second)) return *value;
    return std::nullopt;
  }

  // "Error Domain=<domain> Code=<code> \"<description>\"", with the underlying error's
  // text appended when there is one.
  std::string DebugString() const;
};

// DebugString() of the error, or "(null)" when there is none (the text that fills a
// "%@" of a log message).
std::string Describe(const ErrorPtr& error);

// An error of kPosixErrorDomain whose description is `context` followed by the system's
// text for `errnum`.
ErrorPtr PosixError(int errnum, std::string_view context);

// Whether the error says that the item does not exist.
bool IsNoSuchFileError(const ErrorPtr& error);

// Stores `error` through `out` when `out` is given; returns `error`.
inline ErrorPtr SaveError(ErrorPtr* out, ErrorPtr error) {
  if (out != nullptr) *out = error;
  return error;
}

}  // namespace lexora::platform

#endif  // LEXORA_PLATFORM_ERROR_H_
