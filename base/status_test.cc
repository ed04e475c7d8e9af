/*
 * Drives the status macros through small functions, since a macro that returns early needs a
 * function to return from, then matches the code and message that come out. Fails and Value
 * produce errors, PassesOn and Doubles hand them on, and the two RetCheck functions raise theirs
 * from a condition. LX_STATUS_BUILDER and ErrnoToStatus are used in the test bodies directly.
 */
#include "base/status.h"

#include <cerrno>

#include "base/testing/status_matchers.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"

namespace lexora {
namespace {

using ::testing::HasSubstr;
using testing::IsOkAndHolds;
using testing::StatusIs;

absl::Status Fails() { return absl::NotFoundError("missing"); }
absl::StatusOr<int> Value(bool ok) {
  if (!ok) return absl::DataLossError("truncated");
  return 7;
}

absl::Status PassesOn() {
  LX_RETURN_IF_ERROR(Fails()) << "while loading";
  return absl::OkStatus();
}

absl::StatusOr<int> Doubles(bool ok) {
  // Value(true) gives 7, so the result is 14; with false the error is returned before v is used.
  LX_ASSIGN_OR_RETURN(int v, Value(ok));
  return 2 * v;
}

absl::Status RetChecks(int size) {
  LX_RET_CHECK(size > 0);
  LX_RET_CHECK_LE(size, 10) << "too big";
  return absl::OkStatus();
}

// RetChecks returns a Status and this a StatusOr<int>, so what LX_RET_CHECK returns must convert
// to both.
absl::StatusOr<int> RetCheckInStatusOr(int size) {
  LX_RET_CHECK(size != 0) << "zero";
  return size;
}

TEST(StatusBuilderTest, AppendsTextAndKeepsCode) {
  EXPECT_THAT(PassesOn(), StatusIs(absl::StatusCode::kNotFound, "missing; while loading"));
  absl::Status built = LX_STATUS_BUILDER(absl::InvalidArgumentError("bad")) << " at " << 4;
  // The first streamed piece is set off by "; " and later ones follow as they are, so " at "
  // leaves two spaces after the semicolon.
  EXPECT_THAT(built, StatusIs(absl::StatusCode::kInvalidArgument, "bad;  at 4"));
  absl::Status ok = LX_STATUS_BUILDER(absl::OkStatus()) << "ignored";
  EXPECT_TRUE(ok.ok());
}

TEST(StatusBuilderTest, PassedOnStatusKeepsMessageAndRecordsLocations) {
  absl::Status status = Doubles(false).status();
  EXPECT_THAT(status, StatusIs(absl::StatusCode::kDataLoss, "truncated"));
  // The text is matched up to the colon only, so code can move within the file without breaking
  // the test.
  EXPECT_THAT(SourceLocations(status), HasSubstr("base/status_test.cc:"));
  EXPECT_THAT(Doubles(true), IsOkAndHolds(14));
}

TEST(StatusBuilderTest, SetCodeReplacesTheCode) {
  absl::Status status =
      LX_STATUS_BUILDER(absl::NotFoundError("gone")).SetCode(absl::StatusCode::kInternal);
  EXPECT_THAT(status, StatusIs(absl::StatusCode::kInternal, "gone"));
}

TEST(RetCheckTest, FailureTexts) {
  EXPECT_THAT(RetChecks(0), StatusIs(absl::StatusCode::kInternal,
                                     ::testing::MatchesRegex(
                                         R"(RET_CHECK failure \(base/status_test\.cc:[0-9]+\) size > 0)")));
  // 11 passes the first check; the comparison form puts both values ahead of the streamed text.
  EXPECT_THAT(RetChecks(11),
              StatusIs(absl::StatusCode::kInternal,
                       ::testing::MatchesRegex(R"(RET_CHECK failure \(base/status_test\.cc:[0-9]+\) )"
                                               R"(size <= 10 \(11 vs\. 10\) too big)")));
  EXPECT_TRUE(RetChecks(5).ok());
  EXPECT_THAT(RetCheckInStatusOr(0),
              StatusIs(absl::StatusCode::kInternal, HasSubstr("size != 0 zero")));
}

TEST(ErrnoToStatusTest, MapsToCanonicalCodes) {
  struct Case {
    int error_number;
    absl::StatusCode code;
  } cases[] = {
      {ENOENT, absl::StatusCode::kNotFound},
      {EACCES, absl::StatusCode::kPermissionDenied},
      {EEXIST, absl::StatusCode::kAlreadyExists},
      {ENOSPC, absl::StatusCode::kResourceExhausted},
      {EINVAL, absl::StatusCode::kInvalidArgument},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error_number);
    EXPECT_THAT(ErrnoToStatus(c.error_number, "open x"), StatusIs(c.code, HasSubstr("open x: ")));
  }
}

}  // namespace
}  // namespace lexora
