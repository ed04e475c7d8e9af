/*
 * Tests the shared helpers beneath the model download code: logging, string formatting, error
 * construction, file operations, progress and comparison utilities, main-thread dispatch and the
 * default context. Log output is checked by capturing system log records, and file operations run
 * on real files in a temporary directory. Most failures are read through an error out parameter,
 * so the tests look at the returned value and at the code or text of the error. The free-space
 * test replaces a platform hook for a while and puts it back before its last check.
 */
#include <string>
#include <thread>

#include "base/testing/temp_dir.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "model_download/lxk_context.h"
#include "model_download/lxk_error.h"
#include "model_download/lxk_file_manager.h"
#include "model_download/lxk_format.h"
#include "model_download/lxk_log.h"
#include "model_download/lxk_utilities.h"
#include "platform/dispatch.h"
#include "platform/files.h"
#include "platform/testing/system_log_capture.h"

namespace lexora {
namespace {

using ::testing::ElementsAre;

TEST(LXKLogTest, WritesTheMessageCodeLevelAndCategory) {
  platform::testing::ScopedSystemLogCapture capture;
  // The numeric code is padded with zeros to six digits behind the prefix, so 4020 becomes
  // I-LXK004020 and 22003 becomes I-LXK022003.
  LXKLog(LXKLogLevelWarning, 4020, "Failed: %@ (%d)", std::string("x"), 7);
  LXKLog(LXKLogLevelInfo, 22003, "Downloaded translate model moved to URL: %@", "/m");
  auto records = capture.records();
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].message_code, "I-LXK004020");
  EXPECT_EQ(records[0].level, platform::SystemLogLevel::kWarning);
  EXPECT_EQ(records[0].category, "[Lexora]");
  EXPECT_FALSE(records[0].force);
  EXPECT_EQ(records[0].message, "Failed: x (7)");
  EXPECT_EQ(records[1].message_code, "I-LXK022003");
  EXPECT_EQ(records[1].level, platform::SystemLogLevel::kInfo);
}

TEST(LXKFormatTest, FillsSpecifiersInOrder) {
  std::optional<std::string> absent;
  EXPECT_EQ(LXKStringWithFormat("%@_%@", "de", std::string("en")), "de_en");
  // %@ accepts values of different kinds: an empty optional prints as (null) and an integer as its
  // decimal digits.
  EXPECT_EQ(LXKStringWithFormat("%@|%@", absent, 3), "(null)|3");
  EXPECT_EQ(LXKStringWithFormat("code: %d, size %lu, %f, 100%%", 5, size_t{9}, 1.5),
            "code: 5, size 9, 1.500000, 100%");
  // With fewer arguments than specifiers, the surplus specifier stays in the output as written.
  EXPECT_EQ(LXKStringWithFormat("%@ and %@", "one"), "one and %@");
  EXPECT_EQ(LXKStringWithFormat("e: %@", lxk_unknownMLErrorWithDescription("bad")),
            "e: Error Domain=com.corvane.lexora Code=2 \"bad\"");
  EXPECT_EQ(LXKStringWithFormat("e: %@", platform::ErrorPtr()), "e: (null)");
}

TEST(LXKErrorTest, HttpStatusMapping) {
  // Pairs of HTTP status and expected error code. The statuses 402, 418 and 200 have no code of
  // their own and fall back to 2, the same code as 500.
  const std::pair<int64_t, int64_t> kTable[] = {
      {400, 3}, {401, 16}, {403, 7}, {404, 5},  {409, 10}, {429, 8}, {499, 1},
      {501, 12}, {503, 14}, {504, 4}, {500, 2}, {402, 2}, {418, 2}, {200, 2},
  };
  for (const auto& [status, code] : kTable) {
    SCOPED_TRACE(status);
    LXKError error = lxk_mlErrorWithHttpStatusCode(status, "Failed to fetch configs.");
    EXPECT_EQ(error->domain, "com.corvane.lexora");
    EXPECT_EQ(error->code, code);
    EXPECT_EQ(error->localized_description, "Failed to fetch configs.");
    // The original status stays available in the user info, which matters because several statuses
    // share code 2.
    EXPECT_EQ(error->Get<int64_t>("LXKErrorUserInfoKeyHttpStatusCode"), status);
  }
}

TEST(LXKErrorTest, ConstructorsAndSaveForms) {
  LXKError underlying = lxk_unknownMLErrorWithDescription("inner");
  struct Case {
    LXKError error;
    const char* domain;
    int64_t code;
    bool has_underlying;
  };
  const Case cases[] = {
      {lxk_mlErrorWithCodeDescription(14, "a"), LXKErrorDomain, 14, false},
      {lxk_mlErrorWithCodeDescriptionUnderlyingError(10, "a", underlying), LXKErrorDomain, 10,
       true},
      {lxk_invalidArgumentMLErrorWithDescription("a"), LXKErrorDomain, 3, false},
      {lxk_unknownMLErrorWithDescription("a"), LXKErrorDomain, 2, false},
      {lxk_internalMLErrorWithDescription("a"), LXKErrorDomain, 13, false},
      {lxk_internalMLErrorWithDescriptionUnderlyingError("a", underlying), LXKErrorDomain, 13,
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    EXPECT_EQ(c.error->domain, c.domain);
    EXPECT_EQ(c.error->code, c.code);
    EXPECT_EQ(c.error->localized_description, "a");
    EXPECT_EQ(c.error->underlying != nullptr, c.has_underlying);
  }

  // One variable takes the result of every save call below. No two neighbouring calls expect the
  // same code, so a call that left the old error in place would fail its check.
  LXKError saved;
  lxk_saveDownloadErrorWithCode(1, "The SHA-256 of the downloaded model is invalid.", &saved);
  // Download errors have a domain of their own, so code 1 here must not be read as code 1 of the
  // general domain.
  EXPECT_EQ(saved->domain, "com.corvane.lexora.download");
  EXPECT_EQ(saved->code, 1);
  lxk_saveInternalMLErrorWithDescriptionUnderlyingErrorError("b", underlying, &saved);
  EXPECT_EQ(saved->code, 13);
  EXPECT_EQ(saved->underlying, underlying);
  lxk_saveMLErrorDescriptionError(8, "c", &saved);
  EXPECT_EQ(saved->code, 8);
  lxk_saveMLErrorDescriptionUnderlyingErrorError(4, "c", underlying, &saved);
  EXPECT_EQ(saved->code, 4);
  lxk_saveInvalidArgumentMLErrorWithDescription("d", &saved);
  EXPECT_EQ(saved->code, 3);
  lxk_saveUnknownMLErrorWithDescription("d", &saved);
  EXPECT_EQ(saved->code, 2);
  lxk_saveInternalMLErrorWithDescriptionError("d", &saved);
  EXPECT_EQ(saved->code, 13);
  // Without an out pointer nothing happens.
  lxk_saveInternalMLErrorWithDescriptionError("d", nullptr);
  lxk_saveDownloadErrorWithCode(0, "d", nullptr);
}

TEST(LXKFileManagerTest, RemovalMoveAndSizes) {
  lexora::testing::TempDir dir;
  // Starts with an old error to show that success resets the out parameter to null. Removing
  // something that does not exist counts as success.
  LXKError error = lxk_unknownMLErrorWithDescription("stale");
  EXPECT_TRUE(LXKFileManager::removeItemIfExistsAtURL(dir.Path("missing"), &error));
  EXPECT_EQ(error, nullptr);

  dir.WriteFile("full/one.txt", "1");
  EXPECT_FALSE(LXKFileManager::removeEmptyDirectoryAtURL(dir.Path("full"), &error));
  ASSERT_NE(error, nullptr);
  EXPECT_EQ(error->code, 13);
  EXPECT_EQ(error->localized_description, "Directory " + dir.Path("full") + " is not empty");
  // The refused removal must leave the contents of the directory untouched.
  EXPECT_TRUE(LXKFileManager::isFileReachableAtURL(dir.Path("full/one.txt")));
  EXPECT_FALSE(LXKFileManager::removeEmptyDirectoryAtURL(dir.Path("absent"), &error));
  EXPECT_NE(error, nullptr);
  ASSERT_EQ(platform::files::CreateDirectory(dir.Path("empty"), false), nullptr);
  EXPECT_TRUE(LXKFileManager::removeEmptyDirectoryAtURL(dir.Path("empty"), &error));
  EXPECT_FALSE(LXKFileManager::isFileReachableAtURL(dir.Path("empty")));

  // None of a, b or c exists yet, so the move has to create the missing parent directories before
  // it renames.
  EXPECT_TRUE(LXKFileManager::moveItemFromURL(dir.Path("full"), dir.Path("a/b/c/moved"), &error));
  EXPECT_TRUE(LXKFileManager::isFileReachableAtURL(dir.Path("a/b/c/moved/one.txt")));
  // The source went away with the first move, so repeating it from the same path must fail.
  EXPECT_FALSE(LXKFileManager::moveItemFromURL(dir.Path("full"), dir.Path("x"), &error));
  EXPECT_NE(error, nullptr);

  EXPECT_TRUE(LXKFileManager::addSkipBackupAttributeToDirectoryAtURL(dir.Path("a"), &error));
  // The second call finds the attribute already set and must still succeed.
  EXPECT_TRUE(LXKFileManager::addSkipBackupAttributeToDirectoryAtURL(dir.Path("a"), &error));

  EXPECT_EQ(LXKFileManager::fileSizeAtURL(dir.Path("a/b/c/moved/one.txt")), 1);
  platform::testing::ScopedSystemLogCapture capture;
  // A missing file gives -1, which cannot be confused with the size 0 of an empty file. This
  // function has no error parameter, so the reason appears only in the log.
  EXPECT_EQ(LXKFileManager::fileSizeAtURL(dir.Path("nothing")), -1);
  ASSERT_EQ(capture.records().size(), 1u);
  EXPECT_EQ(capture.records()[0].message_code, "I-LXK016000");
  EXPECT_THAT(capture.records()[0].message,
              ::testing::StartsWith("Failed to get file size at URL: " + dir.Path("nothing")));

  // value_or(0) turns a missing result into 0, which then fails the comparison.
  EXPECT_GT(LXKFileManager::freeSpaceSizeForDirectoryAtPath(dir.path(), &error).value_or(0), 0);
  // Makes the platform query fail with an error of its own. The checks below expect code 2 and the
  // file manager's own text, so the platform error is not passed on as it is.
  platform::files::SetFreeSpaceForTesting([](std::string_view, platform::ErrorPtr* e) {
    platform::SaveError(e, platform::Error::Make("x", 1, ""));
    return std::optional<int64_t>();
  });
  EXPECT_EQ(LXKFileManager::freeSpaceSizeForDirectoryAtPath(dir.path(), &error), std::nullopt);
  ASSERT_NE(error, nullptr);
  EXPECT_EQ(error->code, 2);
  EXPECT_EQ(error->localized_description,
            "Error retrieving the file system free size attribute.");
  // Restores the real query, which the next check needs: its "No such file" text has to come from
  // looking up a directory that does not exist.
  platform::files::SetFreeSpaceForTesting(nullptr);
  EXPECT_EQ(LXKFileManager::freeSpaceSizeForDirectoryAtPath(dir.Path("none"), &error),
            std::nullopt);
  EXPECT_THAT(error->localized_description, ::testing::HasSubstr("No such file"));
}

TEST(LXKUtilitiesTest, ProgressEqualityAndDispatch) {
  platform::Progress empty(0);
  // A total of zero does not count as completed, although 0 of 0 units are outstanding. Completing
  // it therefore has to raise the total to 1 as well as the completed count.
  EXPECT_FALSE(lxk_isCompleted(empty));
  lxk_complete(empty);
  EXPECT_EQ(empty.total_unit_count(), 1);
  EXPECT_EQ(empty.completed_unit_count(), 1);
  EXPECT_TRUE(lxk_isCompleted(empty));
  platform::Progress bytes(100);
  bytes.set_completed_unit_count(40);
  EXPECT_FALSE(lxk_isCompleted(bytes));
  // A total that is already positive is kept, and the completed count jumps from 40 to 100.
  lxk_complete(bytes);
  EXPECT_EQ(bytes.completed_unit_count(), 100);

  const std::optional<std::string> nil;
  // The string comparison treats nil and "" as equal, whereas the general one below tells them
  // apart.
  EXPECT_TRUE(LXKAreStringsEqualOrBothEmpty(nil, std::string()));
  EXPECT_FALSE(LXKAreStringsEqualOrBothEmpty(std::string("a"), nil));
  EXPECT_TRUE(LXKAreStringsEqualOrBothEmpty(std::string("a"), std::string("a")));
  EXPECT_TRUE(LXKAreEqualOrBothNil(nil, nil));
  EXPECT_FALSE(LXKAreEqualOrBothNil(nil, std::optional<std::string>("")));
  // Two separate objects with equal text, so the comparison must look at the values pointed to and
  // not at the pointers.
  auto a = std::make_shared<std::string>("x");
  auto b = std::make_shared<std::string>("x");
  EXPECT_TRUE(LXKAreEqualOrBothNil(a, b));
  EXPECT_FALSE(LXKAreEqualOrBothNil(a, std::shared_ptr<std::string>()));
  // These two checks bracket the tolerance: a difference of about 0.000009 passes and one of
  // 0.0001 does not.
  EXPECT_TRUE(LXKAreFloatsEqual(0.5f, 0.500009f));
  EXPECT_FALSE(LXKAreFloatsEqual(0.5f, 0.5001f));
  EXPECT_TRUE(LXKIsConfidenceValid(0.0f));
  EXPECT_TRUE(LXKIsConfidenceValid(1.0f));
  EXPECT_FALSE(LXKIsConfidenceValid(1.01f));
  EXPECT_FALSE(LXKIs32BitApp());
  EXPECT_FALSE(LXKFeatureFlags::isFeature1Enabled());
  EXPECT_TRUE(LXKFeatureFlags::isFeatureODMLEnabled());

  bool ran = false;
  // The test runs on the main thread, where the block must run before the call returns.
  LXKSafeDispatchOnMain([&] { ran = true; });
  EXPECT_TRUE(ran);
  std::atomic<bool> queued{false};
  // From another thread the block is only queued. Joining first makes the check below dependable:
  // the call has returned, yet nothing has run the main queue. The block refers to a local
  // variable, so the queue must be drained before this test returns.
  std::thread([&] { LXKSafeDispatchOnMain([&] { queued = true; }); }).join();
  EXPECT_FALSE(queued);
  platform::RunMainQueueUntilIdle();
  EXPECT_TRUE(queued);
}

TEST(LXKContextTest, DefaultContextIsNamedAndReplacedAfterDelete) {
  auto context = LXKContext::defaultContext();
  EXPECT_EQ(LXKContext::defaultContext(), context);
  EXPECT_EQ(context->name(), "__LEXORA_DEFAULT");
  // The container must refer back to the context that owns it.
  EXPECT_EQ(context->container()->context(), context);
  // After deletion the next request must create a different context under the same reserved name.
  context->delete_();
  auto next = LXKContext::defaultContext();
  EXPECT_NE(next, context);
  EXPECT_EQ(next->name(), "__LEXORA_DEFAULT");
}

}  // namespace
}  // namespace lexora
