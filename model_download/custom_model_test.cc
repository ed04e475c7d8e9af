/*
 * Tests model manifests and the manager that installs, finds and deletes downloaded custom models.
 * No network is involved: a registered retriever never answers, and the fixture hands files to the
 * manager through the callback its downloader would use. Files land in numbered version
 * directories under a temporary data root. Work finishes on several queues, so each test must run
 * the main queue or wait for the file or downloader queue before it reads results.
 */
#include <memory>
#include <string>

#include "base/testing/temp_dir.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "model_download/lxk_custom_model.h"
#include "model_download/lxk_custom_model_manager.h"
#include "model_download/lxk_model_manifest.h"
#include "platform/dispatch.h"
#include "platform/files.h"
#include "platform/testing/system_log_capture.h"

namespace lexora {
namespace {

using ::lexora::testing::TempDir;
using ::testing::Contains;
using ::testing::HasSubstr;

// Answers nothing: the tests hand the downloaded file to the manager themselves.
class NullRetriever : public platform::ComponentBase, public LXKModelInfoRetrieverInterop {
 public:
  // The completion is dropped without being called, so code that waits for model info in these
  // tests would never continue.
  void retrieveModelInfoForRemoteModel(
      const std::shared_ptr<LXKRemoteModel>&, const std::shared_ptr<platform::DispatchQueue>&,
      std::function<void(std::shared_ptr<LXKRemoteModelInfo>, LXKError)>) override {}
};

// A namespace-scope object, so registration happens during static initialisation, before a fixture
// creates its context and asks the container for the manager.
const platform::ComponentRegistrar kRetrieverRegistrar("NullRetriever", [] {
  platform::Component component;
  component.protocol = &LXKModelInfoRetrieverInteropProtocol;
  component.creation_block = [](platform::ComponentContainer&, bool* is_cacheable) {
    *is_cacheable = true;
    return std::make_shared<NullRetriever>();
  };
  return std::vector<platform::Component>{component};
});

// Returns a marker text when the file cannot be read, so a missing file shows up as a plain
// mismatch in the comparison. The error itself is discarded.
std::string Read(const std::string& path) {
  platform::ErrorPtr error;
  return platform::files::ReadFile(path, &error).value_or("<missing>");
}

TEST(LXKModelManifestTest, ReadsAndRefusesManifests) {
  TempDir dir;
  struct Case {
    const char* json;
    const char* error;  // empty: parses
  } cases[] = {
      {R"({"modelType":"IMAGE_LABELING","modelFile":"m.tflite","labelsFile":"l.txt"})", ""},
      {R"({"modelType":"IMAGE_LABELING","modelFile":"m.tflite"})",
       "Missing 'labelsFile' in model manifest file ("},
      {R"({"modelType":"OBJECT","modelFile":"m.tflite","labelsFile":"l.txt"})",
       "): OBJECT (expected 'IMAGE_LABELING')"},
      {R"({"modelFile":"m.tflite","labelsFile":"l.txt"})", "Missing 'modelType'"},
      {R"({"modelType":"IMAGE_LABELING","modelFile":"","labelsFile":"l.txt"})",
       "Missing 'modelFile'"},
      {"[1]", "Error in parsing model manifest file ("},
      {"", "Error in reading model manifest file ("},
  };
  // Each case overwrites the same manifest file. An empty file is reported as a reading error,
  // whereas "[1]", valid JSON but no object, is a parsing error. An empty modelFile counts as
  // missing, just like an absent key.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    dir.WriteFile("manifest.json", c.json);
    LXKError error;
    auto manifest = LXKModelManifest::initWithModelTypeModelDirectoryPathManifestFilename(
        LXKModelTypeImageLabeling, dir.path(), "manifest.json", &error);
    if (std::string(c.error).empty()) {
      ASSERT_NE(manifest, nullptr);
      // The manifest holds bare file names, which are resolved against the directory passed in.
      EXPECT_EQ(manifest->modelPath(), dir.Path("m.tflite"));
      EXPECT_EQ(manifest->labelsPath(), dir.Path("l.txt"));
    } else {
      EXPECT_EQ(manifest, nullptr);
      ASSERT_NE(error, nullptr);
      EXPECT_EQ(error->domain, LXKErrorDomain);
      EXPECT_EQ(error->code, LXKMLErrorCodeInvalidArgument);
      EXPECT_THAT(error->localized_description, HasSubstr(c.error));
    }
  }
}

TEST(LXKModelManifestTest, BuildsOnlyForExistingFilesAndSavesReadably) {
  TempDir dir;
  LXKError error;
  EXPECT_EQ(LXKModelManifest::initWithModelTypeModelDirectoryPathModelFilenameLabelsFilename(
                0, dir.path(), "model.tflite", "labels.txt", &error),
            nullptr);
  // Both files are absent at this point, yet the message names the model file, so that one is
  // checked first.
  EXPECT_THAT(error->localized_description, HasSubstr("Model file does not exist: "));
  dir.WriteFile("model.tflite", "m");
  dir.WriteFile("labels.txt", "a\nb");
  auto manifest = LXKModelManifest::initWithModelTypeModelDirectoryPathModelFilenameLabelsFilename(
      0, dir.path(), "model.tflite", "labels.txt", &error);
  ASSERT_NE(manifest, nullptr);
  ASSERT_TRUE(manifest->saveManifestToFileWithName("manifest.json", &error));
  // Reads the saved manifest back through the local model class, which shows that the written form
  // can be parsed and leads to the same model file.
  auto local = LXKLocalModel::initWithManifestPath(dir.Path("manifest.json"));
  ASSERT_NE(local, nullptr);
  EXPECT_EQ(local->path(), dir.Path("model.tflite"));
  EXPECT_EQ(local->description(), "manifestPath: " + dir.Path("manifest.json"));
}

class CustomModelManagerTest : public ::testing::Test {
 protected:
  CustomModelManagerTest() {
    // The data root must be redirected before the context and manager exist, so that everything
    // they store lands in this test's own directory and version numbers start afresh.
    platform::files::SetDataRootForTesting(temp_.path());
    context_ = LXKContext::init();
    manager_ = context_->container()->InstanceFor<LXKCustomModelManager>(
        &LXKCustomModelManagerInterop);
    model_ = std::make_shared<LXKCustomRemoteModel>(LXKRemoteModelSource("flowers"));
  }
  ~CustomModelManagerTest() override { platform::files::SetDataRootForTesting(std::nullopt); }

  // Hands a downloaded file to the manager as its downloader would; returns the error.
  LXKError Install(const std::string& contents, std::optional<nlohmann::json> inference_info) {
    const std::string path = temp_.WriteFile("download.tmp", contents);
    // The hash argument is 64 characters long, the length of a SHA-256 digest in hexadecimal.
    auto info = std::make_shared<LXKRemoteModelInfo>("flowers", "https://h/f", std::string(64, 'a'));
    info->setInferenceInfo(std::move(inference_info));
    bool done = false;
    LXKError result;
    auto downloader = manager_->downloaderForRemoteModel(model_);
    // The lambda writes to locals of this function, so Install must not return before it has run.
    // The result arrives through the main queue, which the test has to run itself below.
    manager_->modelDownloader(*downloader, path, info, nullptr, [&](LXKError e) {
      result = e;
      done = true;
    });
    EXPECT_TRUE(platform::RunMainQueueUntil([&] { return done; }));
    return result;
  }
  std::string Version(int v, const char* file) {
    return manager_->directoryURLForRemoteModelVersion(model_, v) + "/" + file;
  }

  // Declared first and so destroyed last: the directory outlives the manager and context that use
  // it.
  TempDir temp_;
  std::shared_ptr<LXKContext> context_;
  std::shared_ptr<LXKCustomModelManager> manager_;
  std::shared_ptr<LXKRemoteModel> model_;
};

TEST_F(CustomModelManagerTest, SecondDownloadWaitsInVersionOneUntilTheNextStart) {
  ASSERT_NE(manager_, nullptr);
  const nlohmann::json labels = {{"labels", {"rose", "tulip"}}};
  EXPECT_EQ(Install("first", labels), nullptr);
  EXPECT_EQ(Read(Version(0, "model.tflite")), "first");
  // Labels are joined with newlines, with none after the last one.
  EXPECT_EQ(Read(Version(0, "labels.txt")), "rose\ntulip");
  LXKError error;
  auto manifest = LXKCustomModelManager::modelManifestFromPath(Version(0, "manifest.json"), &error);
  ASSERT_NE(manifest, nullptr);
  EXPECT_EQ(manifest->labelsPath(), Version(0, "labels.txt"));
  EXPECT_TRUE(platform::files::IsExcludedFromBackup(LXKCustomModelManager::customRootDirectoryURL(),
                                                    &error)
                  .value_or(true));

  EXPECT_EQ(Install("second", labels), nullptr);
  // While version 0 is occupied, a new download goes to version 1 and the model already installed
  // stays as it was.
  EXPECT_EQ(Read(Version(0, "model.tflite")), "first");
  EXPECT_EQ(Read(Version(1, "model.tflite")), "second");

  // Plays the part of the next start: version 1 moves into the place of version 0 and its own
  // directory disappears.
  LXKCustomModelManager::cleanUpModelDirectories();
  EXPECT_EQ(Read(Version(0, "model.tflite")), "second");
  EXPECT_FALSE(platform::files::IsReachable(manager_->directoryURLForRemoteModelVersion(model_, 1)));
}

TEST_F(CustomModelManagerTest, LocatesRemoteThenLocalModels) {
  auto locate = [&](std::shared_ptr<LXKLocalModel> local, std::shared_ptr<LXKRemoteModel> remote) {
    std::optional<std::string> path;
    LXKError error;
    // The callback runs on the file queue, and waiting for that queue makes the captured locals
    // ready to read and keeps them alive until it has finished.
    manager_->loadLocalModelOrRemoteModelUsingBlock(
        local, remote, [&](std::optional<std::string> p, std::shared_ptr<LXKModelManifest>, LXKError e) {
          path = p;
          error = e;
        });
    LXKCustomModelManager::fileIOQueue().WaitUntilAllOperationsAreFinished();
    return std::make_pair(path, error);
  };
  // With neither a local model nor a downloaded one, the lookup must report an error that
  // describes the remote model.
  auto [none_path, none_error] = locate(nullptr, model_);
  EXPECT_FALSE(none_path.has_value());
  ASSERT_NE(none_error, nullptr);
  EXPECT_THAT(none_error->localized_description,
              HasSubstr("no valid models currently exist on the device for the given model: " +
                        model_->description()));

  auto local = LXKLocalModel::initWithPath("/bundle/flowers.tflite");
  // Nothing in this test creates that file, yet its path is expected back once no downloaded
  // version is found.
  EXPECT_EQ(locate(local, model_).first, "/bundle/flowers.tflite");

  // Without labels only the model file is installed, and it wins over the local model.
  EXPECT_EQ(Install("bytes", std::nullopt), nullptr);
  EXPECT_FALSE(platform::files::IsReachable(Version(0, "manifest.json")));
  EXPECT_EQ(locate(local, model_).first, Version(0, "model.tflite"));
  EXPECT_EQ(manager_->modelPathForRemoteModel(model_), Version(0, "model.tflite"));
}

TEST_F(CustomModelManagerTest, FilesDeletedBehindItsBackClearTheDownloadedHash) {
  EXPECT_EQ(Install("bytes", std::nullopt), nullptr);
  auto downloader = manager_->downloaderForRemoteModel(model_);
  // The downloaded hash is updated on the downloader's serial queue, so reading it before the
  // queue is idle could show the old state.
  downloader->downloaderSerialOperationQueue().WaitUntilAllOperationsAreFinished();
  ASSERT_TRUE(downloader->downloadedModelHash().has_value());

  ASSERT_EQ(platform::files::RemoveItem(manager_->directoryURLForRemoteModel(model_)), nullptr);
  // The lookup does more than return nothing: when it finds the files gone, it also has the
  // downloader forget the hash. That happens on the serial queue, hence the second wait.
  EXPECT_EQ(manager_->modelPathForRemoteModel(model_), std::nullopt);
  downloader->downloaderSerialOperationQueue().WaitUntilAllOperationsAreFinished();
  EXPECT_FALSE(downloader->downloadedModelHash().has_value());
}

TEST_F(CustomModelManagerTest, DeleteRemovesEveryVersionAndInvalidateRemovesVersionZero) {
  // Two installs without a clean-up in between fill versions 0 and 1, so the two kinds of removal
  // can be told apart.
  EXPECT_EQ(Install("first", std::nullopt), nullptr);
  EXPECT_EQ(Install("second", std::nullopt), nullptr);
  manager_->invalidateDownloadedRemoteModel(model_);
  // Invalidation only queues the removal on the file queue and has no completion to wait for.
  LXKCustomModelManager::fileIOQueue().WaitUntilAllOperationsAreFinished();
  EXPECT_FALSE(platform::files::IsReachable(manager_->directoryURLForRemoteModelVersion(model_, 0)));
  EXPECT_EQ(Read(Version(1, "model.tflite")), "second");

  bool done = false;
  // Starts as a non-null error, so the null expected below can come only from the completion.
  LXKError result = lxk_unknownMLErrorWithDescription("not called");
  manager_->deleteDownloadedModel(model_, [&](LXKError e) {
    result = e;
    done = true;
  });
  ASSERT_TRUE(platform::RunMainQueueUntil([&] { return done; }));
  EXPECT_EQ(result, nullptr);
  EXPECT_FALSE(platform::files::IsReachable(manager_->directoryURLForRemoteModel(model_)));
  auto downloader = manager_->downloaderForRemoteModel(model_);
  // Deleting must also reset the downloader's record, which is updated on its own queue, before
  // the model stops counting as downloaded.
  downloader->downloaderSerialOperationQueue().WaitUntilAllOperationsAreFinished();
  EXPECT_FALSE(manager_->isModelDownloaded(model_));
}

TEST_F(CustomModelManagerTest, DownloadErrorIsPassedOnAndLogged) {
  platform::testing::ScopedSystemLogCapture log;
  auto downloader = manager_->downloaderForRemoteModel(model_);
  LXKError result;
  // The failure path calls the completion before returning, so the result can be read without
  // running the main queue. With an error present, the path and the model info may both be empty.
  manager_->modelDownloader(*downloader, std::nullopt, nullptr,
                            lxk_unknownMLErrorWithDescription("offline"),
                            [&](LXKError e) { result = e; });
  ASSERT_NE(result, nullptr);
  EXPECT_EQ(result->localized_description, "offline");
  EXPECT_THAT(log.lines(), Contains(HasSubstr("I-LXK027006 Failed to download custom model due to error: ")));
}

}  // namespace
}  // namespace lexora
