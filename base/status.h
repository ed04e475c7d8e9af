// Status helpers over absl::Status.
//
//   return LX_STATUS_BUILDER(absl::InvalidArgumentError("bad")) << " at " << offset;
//   LX_RETURN_IF_ERROR(DoThing()) << "while doing the thing";
//   LX_ASSIGN_OR_RETURN(auto value, ComputeValue());
//   LX_RET_CHECK(size <= limit) << "extra";      // INTERNAL "RET_CHECK failure (f:l) size <= limit extra"
//   LX_RET_CHECK_EQ(a, b);                        // adds " (a vs. b)"
//
// A status passed upward keeps its code and message; each builder that passes it on
// records its source location in the status's "lexora/source-location" payload, so that
// the place of the failure can be read without changing the text callers compare.
#ifndef LEXORA_BASE_STATUS_H_
#define LEXORA_BASE_STATUS_H_

#include <sstream>
#include <string>
#include <string_view>
#include <utility>

#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "base/logging.h"

namespace lexora {

// Payload key under which builders record "file:line" (one line per place, innermost first).
inline constexpr char kSourceLocationPayload[] = "lexora/source-location";

// Appends streamed text to a status's message and adds the source location. An OK
// status stays OK and ignores the text.
class StatusBuilder {
 public:
  // How streamed text joins the original message.
  enum class Join {
    kSemicolon,  // "message; text" (the default)
    kSpace,      // "message text"
  };

  StatusBuilder(absl::Status status, const char* file, int line, Join join = Join::kSemicolon);
  StatusBuilder(absl::StatusCode code, const char* file, int line);

  StatusBuilder(const StatusBuilder&) = delete;
  StatusBuilder& operator=(const StatusBuilder&) = delete;

  bool ok() const { return status_.ok(); }
  absl::StatusCode code() const { return status_.code(); }

  template <typename T>
  StatusBuilder& operator<<(const T& value) & {
    if (!status_.ok()) stream_ << value;
    return *this;
  }
  template <typename T>
  StatusBuilder&& operator<<(const T& value) && {
    return std::move(*this << value);
  }

  // Replaces the code, keeping message and payloads.
  StatusBuilder& SetCode(absl::StatusCode code) &;
  StatusBuilder&& SetCode(absl::StatusCode code) && { return std::move(SetCode(code)); }

  absl::Status Build() const;
  operator absl::Status() const { return Build(); }  // NOLINT: implicit by design
  template <typename T>
  operator absl::StatusOr<T>() const {  // NOLINT
    return absl::StatusOr<T>(Build());
  }

 private:
  absl::Status status_;
  const char* file_;
  int line_;
  Join join_;
  std::ostringstream stream_;
};

// Maps an operating-system error number to its canonical status (absl's mapping), with
// the message "<message>: <strerror>".
absl::Status ErrnoToStatus(int error_number, std::string_view message);

// The "file:line" entries recorded by builders, innermost first, one per line.
std::string SourceLocations(const absl::Status& status);

namespace status_internal {

absl::Status RetCheckFailure(const char* file, int line, std::string_view condition);

}  // namespace status_internal
}  // namespace lexora

#define LX_STATUS_BUILDER(status) ::lexora::StatusBuilder((status), __FILE__, __LINE__)

#define LX_RETURN_IF_ERROR(expr)                                             \
  if (::absl::Status lx_status = (expr); ABSL_PREDICT_TRUE(lx_status.ok())) \
    ;                                                                        \
  else                                                                       \
    return ::lexora::StatusBuilder(std::move(lx_status), __FILE__, __LINE__)

#define LX_INTERNAL_STATUS_CONCAT2(a, b) a##b
#define LX_INTERNAL_STATUS_CONCAT(a, b) LX_INTERNAL_STATUS_CONCAT2(a, b)

#define LX_INTERNAL_ASSIGN_OR_RETURN(statusor, lhs, expr)                                  \
  auto statusor = (expr);                                                                  \
  if (ABSL_PREDICT_FALSE(!statusor.ok()))                                                  \
    return ::lexora::StatusBuilder(std::move(statusor).status(), __FILE__, __LINE__).Build(); \
  lhs = *std::move(statusor)

#define LX_ASSIGN_OR_RETURN(lhs, expr) \
  LX_INTERNAL_ASSIGN_OR_RETURN(LX_INTERNAL_STATUS_CONCAT(lx_statusor_, __LINE__), lhs, expr)

#define LX_RET_CHECK(condition)                                                            \
  if (ABSL_PREDICT_TRUE(condition))                                                        \
    ;                                                                                      \
  else                                                                                     \
    return ::lexora::StatusBuilder(                                                        \
        ::lexora::status_internal::RetCheckFailure(__FILE__, __LINE__, #condition), __FILE__, \
        __LINE__, ::lexora::StatusBuilder::Join::kSpace)

#define LX_INTERNAL_RET_CHECK_OP(name, op, a, b)                                           \
  if (::lexora::log_internal::CheckOpResult lx_check_result{                               \
          ::lexora::log_internal::name((a), (b), #a " " #op " " #b)};                      \
      ABSL_PREDICT_TRUE(!lx_check_result))                                                 \
    ;                                                                                      \
  else                                                                                     \
    return ::lexora::StatusBuilder(                                                        \
        ::lexora::status_internal::RetCheckFailure(__FILE__, __LINE__,                     \
                                                   lx_check_result.text()),                \
        __FILE__, __LINE__, ::lexora::StatusBuilder::Join::kSpace)

#define LX_RET_CHECK_EQ(a, b) LX_INTERNAL_RET_CHECK_OP(CheckEq, ==, a, b)
#define LX_RET_CHECK_NE(a, b) LX_INTERNAL_RET_CHECK_OP(CheckNe, !=, a, b)
#define LX_RET_CHECK_LT(a, b) LX_INTERNAL_RET_CHECK_OP(CheckLt, <, a, b)
#define LX_RET_CHECK_LE(a, b) LX_INTERNAL_RET_CHECK_OP(CheckLe, <=, a, b)
#define LX_RET_CHECK_GT(a, b) LX_INTERNAL_RET_CHECK_OP(CheckGt, >, a, b)
#define LX_RET_CHECK_GE(a, b) LX_INTERNAL_RET_CHECK_OP(CheckGe, >=, a, b)
#define LX_RET_CHECK_OK(expr)                                                              \
  if (::absl::Status lx_status = (expr); ABSL_PREDICT_TRUE(lx_status.ok()))                \
    ;                                                                                      \
  else                                                                                     \
    return ::lexora::StatusBuilder(                                                        \
        ::lexora::status_internal::RetCheckFailure(__FILE__, __LINE__, #expr " is OK"),    \
        __FILE__, __LINE__, ::lexora::StatusBuilder::Join::kSpace)                         \
           << lx_status

#endif  // LEXORA_BASE_STATUS_H_
