/*
 * Builds error values and turns them into text. Make fills a mutable object and hands it out as a
 * pointer to const, so holders can share it without changing it.
 */
#include "platform/error.h"

#include <cerrno>
#include <cstring>

#include "absl/strings/str_cat.h"

namespace lexora::platform {

ErrorPtr Error::Make(std::string domain, int64_t code, std::string description,
                     ErrorPtr underlying, UserInfo user_info) {
  auto error = std::make_shared<Error>();
  error->domain = std::move(domain);
  error->code = code;
  error->localized_description = std::move(description);
  error->underlying = std::move(underlying);
  error->user_info = std::move(user_info);
  return error;
}

std::string Error::DebugString() const {
  std::string text = absl::StrCat("Error Domain=", domain, " Code=", code, " \"",
                                  localized_description, "\"");
  if (underlying != nullptr) {
    // Recurses, so a whole chain is printed, nested in braces, until an error has no underlying
    // one.
    absl::StrAppend(&text, " UnderlyingError={", underlying->DebugString(), "}");
  }
  return text;
}

std::string Describe(const ErrorPtr& error) {
  return error == nullptr ? "(null)" : error->DebugString();
}

ErrorPtr PosixError(int errnum, std::string_view context) {
  std::string description(context);
  // An empty context leaves the system text alone, without a leading ": ".
  if (!description.empty()) description += ": ";
  description += std::strerror(errnum);
  return Error::Make(kPosixErrorDomain, errnum, std::move(description));
}

bool IsNoSuchFileError(const ErrorPtr& error) {
  // Looks at this error alone; an ENOENT held as an underlying error does not count.
  return error != nullptr && error->domain == kPosixErrorDomain && error->code == ENOENT;
}

}  // namespace lexora::platform
