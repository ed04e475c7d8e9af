/*
 * Implements the slow path of the status macros: a StatusBuilder holds an error and streamed text,
 * and Build merges them into a new absl::Status. A status cannot have its code or message edited
 * in place, so changes go through WithCodeAndMessage, which carries the payloads over. Source
 * locations travel in such a payload and grow by one line per builder.
 */
#include "base/status.h"

#include <cstring>

#include "absl/strings/cord.h"
#include "absl/strings/str_cat.h"
#include "base/strings.h"

namespace lexora {
namespace {

// SetPayload replaces the old value, so the earlier lines are read first and the new one goes
// last: "a.cc:10" passed on at b.cc:20 becomes "a.cc:10\nb.cc:20".
void AddSourceLocation(absl::Status& status, const char* file, int line) {
  std::string locations;
  if (auto existing = status.GetPayload(kSourceLocationPayload)) {
    locations = std::string(*existing);
    locations += "\n";
  }
  absl::StrAppend(&locations, file, ":", line);
  status.SetPayload(kSourceLocationPayload, absl::Cord(locations));
}

// Rebuilds a status with a new code or message, keeping its payloads.
absl::Status WithCodeAndMessage(const absl::Status& from, absl::StatusCode code,
                                std::string_view message) {
  absl::Status to(code, AsAbsl(message));
  from.ForEachPayload([&to](absl::string_view key, const absl::Cord& value) {
    to.SetPayload(key, value);
  });
  return to;
}

}  // namespace

StatusBuilder::StatusBuilder(absl::Status status, const char* file, int line, Join join)
    : status_(std::move(status)), file_(file), line_(line), join_(join) {}

// The message starts empty, so streamed text becomes the whole message, without a separator.
StatusBuilder::StatusBuilder(absl::StatusCode code, const char* file, int line)
    : status_(code, ""), file_(file), line_(line), join_(Join::kSemicolon) {}

StatusBuilder& StatusBuilder::SetCode(absl::StatusCode code) & {
  if (!status_.ok()) status_ = WithCodeAndMessage(status_, code, AsStd(status_.message()));
  return *this;
}

absl::Status StatusBuilder::Build() const {
  // An OK status returns early, with neither text nor location.
  if (status_.ok()) return status_;
  absl::Status result = status_;
  const std::string text = stream_.str();
  if (!text.empty()) {
    std::string message(status_.message());
    // With message "bad" and text "at 5", the result is "bad; at 5", or "bad at 5" for kSpace.
    if (!message.empty()) message += join_ == Join::kSpace ? " " : "; ";
    message += text;
    result = WithCodeAndMessage(status_, status_.code(), message);
  }
  AddSourceLocation(result, file_, line_);
  return result;
}

absl::Status ErrnoToStatus(int error_number, std::string_view message) {
  // Error number 0 maps to the OK code, and an OK status drops the message.
  return absl::Status(absl::ErrnoToStatusCode(error_number),
                      absl::StrCat(AsAbsl(message), ": ",
                                   std::strerror(error_number)));
}

// Empty when no builder has handled the status.
std::string SourceLocations(const absl::Status& status) {
  auto payload = status.GetPayload(kSourceLocationPayload);
  return payload ? std::string(*payload) : std::string();
}

namespace status_internal {

// The location is part of the message here, as in "RET_CHECK failure (f.cc:12) a == b", besides
// the payload added by the builder around it.
absl::Status RetCheckFailure(const char* file, int line, std::string_view condition) {
  return absl::InternalError(absl::StrCat("RET_CHECK failure (", file, ":", line, ") ",
                                          AsAbsl(condition)));
}

}  // namespace status_internal
}  // namespace lexora
