// GoogleTest matchers for absl::Status and absl::StatusOr (the project's Abseil has none).
//
//   EXPECT_THAT(DoThing(), lexora::testing::StatusIs(absl::StatusCode::kNotFound));
//   EXPECT_THAT(Parse(x), StatusIs(absl::StatusCode::kInvalidArgument, HasSubstr("bad")));
//   EXPECT_THAT(Compute(), IsOkAndHolds(42));
//   LX_ASSERT_OK_AND_ASSIGN(auto value, Compute());
#ifndef LEXORA_BASE_TESTING_STATUS_MATCHERS_H_
#define LEXORA_BASE_TESTING_STATUS_MATCHERS_H_

#include <ostream>
#include <utility>

#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"

namespace lexora::testing {
namespace internal {

// The two overloads let one matcher body take either a Status or a StatusOr. Both return a
// reference into their argument, so the argument must outlive the result.
inline const absl::Status& GetStatus(const absl::Status& status) { return status; }
template <typename T>
const absl::Status& GetStatus(const absl::StatusOr<T>& status_or) {
  return status_or.status();
}

}  // namespace internal

MATCHER(IsOk, "is OK") {
  const absl::Status& status = internal::GetStatus(arg);
  if (!status.ok()) *result_listener << "status is " << status;
  return status.ok();
}

// The status goes to the listener before the codes are compared, so a failure message shows it on
// a match too, as when the matcher stands inside Not().
MATCHER_P(StatusIs, code, "has code " + ::testing::PrintToString(code)) {
  const absl::Status& status = internal::GetStatus(arg);
  *result_listener << "status is " << status;
  return status.code() == code;
}

MATCHER_P2(StatusIs, code, message_matcher,
           "has code " + ::testing::PrintToString(code) + " and a matching message") {
  const absl::Status& status = internal::GetStatus(arg);
  *result_listener << "status is " << status;
  // The code is compared first: when it differs, && skips the message matcher, and the listener
  // gets only the status.
  return status.code() == code &&
         ::testing::ExplainMatchResult(message_matcher, std::string(status.message()),
                                       result_listener);
}

MATCHER_P(IsOkAndHolds, value_matcher, "is OK and holds a matching value") {
  // Must return before *arg below, because a StatusOr without a value may not be dereferenced.
  if (!arg.ok()) {
    *result_listener << "status is " << arg.status();
    return false;
  }
  return ::testing::ExplainMatchResult(value_matcher, *arg, result_listener);
}

}  // namespace lexora::testing

#define LX_EXPECT_OK(expr) EXPECT_THAT((expr), ::lexora::testing::IsOk())
#define LX_ASSERT_OK(expr) ASSERT_THAT((expr), ::lexora::testing::IsOk())

#define LX_TESTING_CONCAT2(a, b) a##b
#define LX_TESTING_CONCAT(a, b) LX_TESTING_CONCAT2(a, b)
// Expands to several statements in the caller's scope, so that a variable declared in `lhs` stays
// visible afterwards. It therefore cannot be the unbraced body of an `if`, and two uses on one
// source line of the same scope would declare the same name twice. ASSERT_TRUE returns from the
// enclosing function on failure, which must therefore return void.
#define LX_ASSERT_OK_AND_ASSIGN(lhs, expr)                                          \
  auto LX_TESTING_CONCAT(lx_statusor_, __LINE__) = (expr);                          \
  ASSERT_TRUE(LX_TESTING_CONCAT(lx_statusor_, __LINE__).ok())                       \
      << LX_TESTING_CONCAT(lx_statusor_, __LINE__).status();                        \
  lhs = *std::move(LX_TESTING_CONCAT(lx_statusor_, __LINE__))

#endif  // LEXORA_BASE_TESTING_STATUS_MATCHERS_H_
