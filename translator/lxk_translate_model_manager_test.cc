/*
 * Drives the translate model manager through its public download, listing and delete calls,
 * against a temporary data root. The fixture collects the download outcome notifications, and the
 * tests pump the main queue until the progress completes before they look at what was collected.
 */
#include "translator/lxk_translate_model_manager.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/testing/temp_dir.h"
#include "gtest/gtest.h"
#include "model_download/lxk_model_downloader.h"
#include "model_download/lxk_model_manager.h"
#include "platform/dispatch.h"
#include "platform/files.h"
#include "platform/notification_center.h"
#include "translator/lxk_translate_rapid_response.h"

namespace lexora {
namespace {

class LXKTranslateModelManagerTest : public ::testing::Test {
 protected:
  LXKTranslateModelManagerTest() {
    // The data root has to point at the temporary directory before the context and its manager are
    // created, so that both start from an empty install.
    platform::files::SetDataRootForTesting(data_.path());
    LXKModelManager::clearModelManagerInstances();
    context_ = LXKContext::init();
    manager_ = LXKModelManager::modelManagerForContext(context_);
    auto& center = platform::NotificationCenter::Default();
    observation_ = platform::ScopedObservation(
        &center, center.AddObserver("", nullptr, [this](const platform::Notification& n) {
          // The callback picks out the two download outcomes by name, so a size of 1 in a test
          // means exactly one outcome was posted.
          if (n.name == LXKModelDownloadDidSucceedNotification ||
              n.name == LXKModelDownloadDidFailNotification) {
            notifications_.push_back(n);
          }
        }));
  }
  ~LXKTranslateModelManagerTest() override {
    // The callback captures this and appends to notifications_, so observing ends before the rest
    // is taken down.
    observation_.Reset();
    LXKModelManager::clearModelManagerInstances();
    platform::files::SetDataRootForTesting(std::nullopt);
  }

  lexora::testing::TempDir data_;
  std::shared_ptr<LXKContext> context_;
  std::shared_ptr<LXKModelManager> manager_;
  std::vector<platform::Notification> notifications_;  // main thread only
  platform::ScopedObservation observation_;
};

TEST_F(LXKTranslateModelManagerTest, EnglishDownloadSucceedsAtOnce) {
  auto english = LXKTranslateRemoteModel::translateRemoteModelWithLanguage("en");
  EXPECT_TRUE(manager_->isModelDownloaded(english));
  auto progress =
      manager_->downloadModel(english, std::make_shared<LXKModelDownloadConditions>());
  ASSERT_NE(progress, nullptr);
  // English counts as downloaded from the start, yet a download request still reports 1 of 1 units
  // and posts a success.
  ASSERT_TRUE(platform::RunMainQueueUntil([&] { return progress->completed_unit_count() == 1; }));
  EXPECT_EQ(progress->total_unit_count(), 1);
  EXPECT_FALSE(progress->cancellable());
  ASSERT_EQ(notifications_.size(), 1u);
  EXPECT_EQ(notifications_[0].name, LXKModelDownloadDidSucceedNotification);
  auto model =
      notifications_[0].Get<std::shared_ptr<LXKRemoteModel>>(LXKModelDownloadUserInfoKeyRemoteModel);
  ASSERT_TRUE(model.has_value());
  // Compares addresses: the notification must carry the very model object that was passed in, not
  // an equal one.
  EXPECT_EQ(model->get(), english.get());
}

TEST_F(LXKTranslateModelManagerTest, UnsupportedModelPostsTheFailure) {
  auto unsupported = LXKTranslateRemoteModel::translateRemoteModelWithLanguage("xx");
  EXPECT_FALSE(manager_->isModelDownloaded(unsupported));
  auto progress =
      manager_->downloadModel(unsupported, std::make_shared<LXKModelDownloadConditions>());
  // A failed download completes its progress too, so a caller waiting on the count is not left
  // hanging.
  ASSERT_TRUE(platform::RunMainQueueUntil([&] { return progress->completed_unit_count() == 1; }));
  ASSERT_EQ(notifications_.size(), 1u);
  EXPECT_EQ(notifications_[0].name, LXKModelDownloadDidFailNotification);
  auto error = notifications_[0].Get<LXKError>(LXKModelDownloadUserInfoKeyError);
  ASSERT_TRUE(error.has_value());
  EXPECT_EQ((*error)->localized_description, "Asked to download an unsupported language.");
}

TEST_F(LXKTranslateModelManagerTest, FreshInstallListsOnlyEnglishAndDeletesEnglishAsNoOp) {
  auto models = downloadedTranslateModels(*manager_);
  ASSERT_EQ(models.size(), 1u);
  EXPECT_EQ(models[0]->language(), "en");
  bool deleted = false;
  manager_->deleteDownloadedModel(models[0], [&](LXKError e) {
    deleted = true;
    EXPECT_EQ(e, nullptr);
  });
  // Checked without pumping the main queue, so the completion must run before
  // deleteDownloadedModel returns.
  EXPECT_TRUE(deleted);
}

}  // namespace
}  // namespace lexora
