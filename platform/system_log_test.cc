/*
 * Sends one message through the log and checks the record a sink receives: level, category and
 * code unchanged, the secret replaced inside the message.
 */
#include "platform/system_log.h"

#include "gtest/gtest.h"
#include "platform/testing/system_log_capture.h"

namespace lexora::platform {
namespace {

TEST(SystemLogTest, RecordsReachSinksWithSecretsRedacted) {
  testing::ScopedSystemLogCapture capture;
  RegisterSecret("AIzaSECRETKEY");
  // Were the empty text not ignored, the exact message comparison below could fail.
  RegisterSecret("");
  WriteSystemLog(SystemLogLevel::kWarning, "lexora", "[Lexora]", false, "I-LXK004020",
                 "request ?key=AIzaSECRETKEY failed");
  auto records = capture.records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].level, SystemLogLevel::kWarning);
  EXPECT_EQ(records[0].category, "[Lexora]");
  EXPECT_EQ(records[0].message_code, "I-LXK004020");
  EXPECT_EQ(records[0].message, "request ?key=<redacted> failed");
}

}  // namespace
}  // namespace lexora::platform
