/*
 * Tests the value types that describe a remote model and its download, the routing of model calls
 * to a registered manager, and the records kept for incompatible models. A namespace-scope
 * registrar offers RecordingManager under kTestManagerProtocol; a model built with that protocol
 * is passed to LXKModelManager, which finds the recorder through the context's container and
 * forwards the call. The manager instances and the main bundle are process-wide state, so the
 * tests that set them up clear them at the end. Preferences go to an in-memory store that the test
 * can also read directly.
 */
#include <memory>
#include <string>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "model_download/lxk_context.h"
#include "model_download/lxk_model_manager.h"
#include "model_download/lxk_model_preferences_manager.h"
#include "model_download/lxk_remote_model.h"
#include "platform/bundle.h"
#include "platform/dispatch.h"
#include "platform/testing/system_log_capture.h"

namespace lexora {
namespace {

// Nothing is registered for this protocol, which makes it both a second protocol for inequality
// checks and the case of a model that cannot be routed.
constexpr platform::Protocol kOtherProtocol{"TestOtherModelManagerInterop"};
constexpr platform::Protocol kTestManagerProtocol{"TestModelManagerInterop"};

class SubclassModel : public LXKRemoteModel {
 public:
  using LXKRemoteModel::LXKRemoteModel;

 protected:
  // isEqual asks the receiver whether the other object is of its kind. Here the cast succeeds for
  // a SubclassModel or a class derived from it and gives null for a plain LXKRemoteModel, so a
  // base object fails against a subclass receiver.
  bool isKindOfReceiverClass(const LXKRemoteModel& other) const override {
    return dynamic_cast<const SubclassModel*>(&other) != nullptr;
  }
};

TEST(LXKRemoteModelTest, EqualityAndHash) {
  LXKRemoteModel a("translate:de_en", &LXKTranslateModelManagerInterop);
  LXKRemoteModel b("translate:de_en", &LXKTranslateModelManagerInterop);
  LXKRemoteModel other_protocol("translate:de_en", &kOtherProtocol);
  LXKRemoteModel other_name("translate:en_fr", &LXKTranslateModelManagerInterop);
  EXPECT_EQ(a.identifier(), "translate:de_en");
  EXPECT_EQ(a.loggingProtoOptions().model_name, "translate:de_en");
  EXPECT_EQ(a.loggingProtoOptions().source_kind, 3);
  EXPECT_TRUE(a.isEqual(b));
  EXPECT_EQ(a.hash(), b.hash());
  // Pins the exact formula, the standard library's string hash of the name XORed with a constant.
  // The expected value is computed in place, since std::hash results may differ between library
  // implementations.
  EXPECT_EQ(a.hash(), std::hash<std::string>()("translate:de_en") ^ 0x0F0F0F0F);
  EXPECT_FALSE(a.isEqual(other_protocol));
  EXPECT_FALSE(a.isEqual(other_name));
  EXPECT_EQ(a.description(), "name: translate:de_en");

  LXKRemoteModel empty("", &kOtherProtocol);
  LXKRemoteModel also_empty("", &kOtherProtocol);
  EXPECT_TRUE(empty.isEqual(also_empty));

  // A subclass instance is equal to a base receiver, not the other way round.
  SubclassModel sub("translate:de_en", &LXKTranslateModelManagerInterop);
  EXPECT_TRUE(a.isEqual(sub));
  EXPECT_FALSE(sub.isEqual(a));
}

LXKRemoteModelInfo MakeInfo() {
  return LXKRemoteModelInfo("translate:de_en:_zip", "https://edge/de_en.zip",
                            std::string(64, 'a'));
}

TEST(LXKRemoteModelInfoTest, EqualityCoversEveryField) {
  EXPECT_TRUE(MakeInfo().isEqual(MakeInfo()));
  EXPECT_EQ(MakeInfo().hash(), MakeInfo().hash());

  // Same header key, different value: the comparison has to look at the values, and set headers
  // must also differ from none.
  LXKRemoteModelInfo with_headers = MakeInfo();
  with_headers.setRequestHeaders(std::map<std::string, std::string>{{"User-Agent", "a"}});
  LXKRemoteModelInfo other_headers = MakeInfo();
  other_headers.setRequestHeaders(std::map<std::string, std::string>{{"User-Agent", "b"}});
  EXPECT_FALSE(with_headers.isEqual(other_headers));
  EXPECT_FALSE(with_headers.isEqual(MakeInfo()));

  // Each variant from here changes a single field of the baseline before it is compared, so an
  // unequal result points at that field.
  LXKRemoteModelInfo sized = MakeInfo();
  sized.setSize(100);
  EXPECT_FALSE(sized.isEqual(MakeInfo()));
  LXKRemoteModelInfo fallback = MakeInfo();
  fallback.setFallbackDownloadURL("https://origin/de_en.zip");
  EXPECT_FALSE(fallback.isEqual(MakeInfo()));
  LXKRemoteModelInfo inference = MakeInfo();
  inference.setInferenceInfo(nlohmann::json{{"labels", {"a"}}});
  EXPECT_FALSE(inference.isEqual(MakeInfo()));
  EXPECT_FALSE(MakeInfo().isEqual(
      LXKRemoteModelInfo("translate:de_en:_zip", "https://edge/de_en.zip", "b")));

  sized.setFallbackDownloadURL("https://origin/x");
  EXPECT_EQ(sized.description(),
            "name: translate:de_en:_zip, downloadURL: https://edge/de_en.zip, sha256Hash: " +
                std::string(64, 'a') +
                ", size: 100, inferenceInfo: (null), requestHeaders: (null), "
                "fallbackDownloadURL: https://origin/x");
  EXPECT_EQ(LXKRemoteModelSource("flowers").description(), "modelName: flowers");
}

TEST(LXKModelDownloadConditionsTest, DefaultsCopyEqualityAndHash) {
  LXKModelDownloadConditions defaults;
  EXPECT_TRUE(defaults.allowsCellularAccess());
  EXPECT_FALSE(defaults.allowsBackgroundDownloading());
  EXPECT_FALSE(defaults.loggingProtoConditions().wifi_required);
  // The copy is a separate object: the change to it below must leave defaults as they were, which
  // the hash check further down also confirms.
  auto copy = defaults.copy();
  EXPECT_TRUE(copy->isEqual(defaults));
  copy->setAllowsBackgroundDownloading(true);
  EXPECT_FALSE(copy->isEqual(defaults));
  EXPECT_FALSE(copy->loggingProtoConditions().background);  // made at creation
  // With cellular access on and background downloading off, the value is 1 ^ 0x0F0F0F0F =
  // 0x0F0F0F0E.
  EXPECT_EQ(defaults.hash(), size_t{1} ^ 0x0F0F0F0F);
  EXPECT_EQ(LXKModelDownloadConditions(false, true).description(),
            "allowsCellularAccess: 0, allowsBackgroundDownloading: 1");
  EXPECT_TRUE(LXKModelDownloadConditions(false, true).loggingProtoConditions().wifi_required);
}

// A model-kind manager that records the calls routed to it.
class RecordingManager : public LXKModelManagerInteropBase {
 public:
  bool isModelDownloaded(const std::shared_ptr<LXKRemoteModel>& model) override {
    calls.push_back("isDownloaded " + model->name());
    return true;
  }
  std::shared_ptr<platform::Progress> downloadModel(
      const std::shared_ptr<LXKRemoteModel>& model,
      const std::shared_ptr<LXKModelDownloadConditions>&) override {
    calls.push_back("download " + model->name());
    return progress;
  }
  void deleteDownloadedModel(const std::shared_ptr<LXKRemoteModel>& model,
                             std::function<void(LXKError)> completion) override {
    calls.push_back("delete " + model->name());
    // Completes synchronously with no error, before deleteDownloadedModel returns; the test reads
    // its flag right after the call.
    completion(nullptr);
  }
  std::vector<std::string> calls;
  std::shared_ptr<platform::Progress> progress = std::make_shared<platform::Progress>(1);
};

// Being a namespace-scope object, the registrar is constructed during static initialization,
// before a test creates a context whose container needs the component.
const platform::ComponentRegistrar kRecordingRegistrar("RecordingManager", [] {
  platform::Component component;
  component.protocol = &kTestManagerProtocol;
  // Marking the instance cacheable lets the container hand out one RecordingManager for repeated
  // lookups. The test depends on it: it looks the recorder up itself and expects the calls routed
  // earlier to be in it.
  component.creation_block = [](platform::ComponentContainer&, bool* is_cacheable) {
    *is_cacheable = true;
    return std::make_shared<RecordingManager>();
  };
  return std::vector<platform::Component>{component};
});

TEST(LXKModelManagerTest, OneManagerPerContextNameRoutingByProtocol) {
  LXKModelManager::clearModelManagerInstances();
  EXPECT_EQ(LXKModelManager::modelManager(), LXKModelManager::modelManager());
  LXKModelManager::clearModelManagerInstances();

  auto context = LXKContext::init();
  auto manager = LXKModelManager::modelManagerForContext(context);
  // A second context made the same way has the same name, so it gets the existing manager, which
  // keeps the first context.
  auto same_name = LXKContext::init();
  EXPECT_EQ(LXKModelManager::modelManagerForContext(same_name), manager);
  EXPECT_EQ(manager->context(), context);

  try {
    LXKModelManager::modelManagerForContext(nullptr);
    ADD_FAILURE() << "no exception";
  } catch (const LXKException& e) {
    EXPECT_EQ(e.name(), "LXKContextInvalid");
    EXPECT_EQ(e.reason(), "Context must not be nil.");
  }

  auto model = std::make_shared<LXKRemoteModel>("custom", &kTestManagerProtocol);
  EXPECT_TRUE(manager->isModelDownloaded(model));
  auto conditions = std::make_shared<LXKModelDownloadConditions>();
  // Looked up after isModelDownloaded, yet the expected call list starts with that call, so this
  // must be the instance the manager used.
  auto recording = context->container()->InstanceFor<RecordingManager>(&kTestManagerProtocol);
  ASSERT_NE(recording, nullptr);
  EXPECT_EQ(manager->downloadModel(model, conditions), recording->progress);
  bool deleted = false;
  manager->deleteDownloadedModel(model, [&](LXKError error) { deleted = error == nullptr; });
  EXPECT_TRUE(deleted);
  EXPECT_THAT(recording->calls,
              ::testing::ElementsAre("isDownloaded custom", "download custom", "delete custom"));

  // Nothing registered for the protocol: no answer but a refusal.
  auto unrouted = std::make_shared<LXKRemoteModel>("x", &kOtherProtocol);
  EXPECT_FALSE(manager->isModelDownloaded(unrouted));
  // Set up after isModelDownloaded, so the single record counted below comes from the refused
  // download.
  platform::testing::ScopedSystemLogCapture capture;
  EXPECT_EQ(manager->downloadModel(unrouted, conditions), nullptr);
  EXPECT_EQ(capture.records().size(), 1u);
  LXKError delete_error;
  manager->deleteDownloadedModel(unrouted, [&](LXKError error) { delete_error = error; });
  ASSERT_NE(delete_error, nullptr);  // answered at once on the main thread
  EXPECT_EQ(delete_error->code, 3);
  LXKModelManager::clearModelManagerInstances();
}

TEST(LXKModelPreferencesManagerTest, IncompatibleRecords) {
  platform::Bundle::SetMainForTesting(platform::Bundle("com.example", {{"CFBundleVersion", "1.2"}},
                                                       3, "/nonexistent"));
  auto defaults = platform::UserDefaults::InMemory();
  auto preferences = LXKModelPreferencesManager::initWithUserDefaults(defaults);
  auto context = LXKContext::init();

  struct Case {
    const char* name;
    const char* hash;
  };
  // A record needs both a name and a hash. With either one empty nothing is stored, the lookups
  // give no value, and the save and both lookups together leave one log record.
  for (const Case& c : {Case{"", "h"}, Case{"n", ""}}) {
    platform::testing::ScopedSystemLogCapture capture;
    LXKRemoteModelInfo invalid(c.name, "u", c.hash);
    preferences->saveIncompatibleModelInfo(invalid, context);
    EXPECT_EQ(preferences->modelHashForIncompatibleModelInfo(invalid, context), std::nullopt);
    EXPECT_EQ(preferences->appVersionForIncompatibleModelInfo(invalid, context), std::nullopt);
    ASSERT_EQ(capture.records().size(), 1u);
    EXPECT_EQ(capture.records()[0].message_code, "I-LXK003000");
  }
  LXKRemoteModelInfo info("translate:de_en:_zip", "u", "abc");
  EXPECT_EQ(preferences->modelHashForIncompatibleModelInfo(info, context), std::nullopt);

  platform::testing::ScopedSystemLogCapture capture;
  preferences->saveIncompatibleModelInfo(info, context);
  EXPECT_EQ(capture.records().at(0).message,
            "Saving an incompatible model with hash: abc, name: translate:de_en:_zip, app "
            "version: 1.2.");
  EXPECT_EQ(preferences->modelHashForIncompatibleModelInfo(info, context), "abc");
  EXPECT_EQ(preferences->appVersionForIncompatibleModelInfo(info, context), "1.2");
  // Reads the store directly, since the key and the field names must stay the same for records
  // saved earlier to be found again. The key contains the model name, which keeps models apart.
  auto record = defaults->DictionaryForKey(
      "com.corvane.emberly.ml.cloud.__LEXORA_DEFAULT.translate:de_en:_zip.incompatible_model");
  ASSERT_TRUE(record.has_value());
  EXPECT_EQ(*record, (nlohmann::json{{"hash", "abc"},
                                     {"name", "translate:de_en:_zip"},
                                     {"app_version", "1.2"}}));
  preferences->saveAppVersion("2.0", info, context);
  EXPECT_EQ(preferences->appVersionForIncompatibleModelInfo(info, context), "2.0");

  platform::Bundle::SetMainForTesting(std::nullopt);
}

TEST(LXKModelDownloadUtilitiesTest, AppVersionFallsBackEntryByEntry) {
  struct Case {
    std::map<std::string, std::string> info;
    const char* expected;
  };
  // An empty entry counts like a missing one. The order is CFBundleVersion, then
  // CFBundleShortVersionString, then the number passed to the bundle: an empty first entry with
  // "9.9" in the second gives "9.9", and two empty entries or none give "42".
  const Case cases[] = {
      {{{"CFBundleVersion", "1.2"}, {"CFBundleShortVersionString", "9.9"}}, "1.2"},
      {{{"CFBundleVersion", ""}, {"CFBundleShortVersionString", "9.9"}}, "9.9"},
      {{{"CFBundleVersion", ""}, {"CFBundleShortVersionString", ""}}, "42"},
      {{}, "42"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    platform::Bundle::SetMainForTesting(platform::Bundle("id", c.info, 42, "/nonexistent"));
    EXPECT_EQ(LXKModelDownloadUtilities::appVersion(), c.expected);
  }
  platform::Bundle::SetMainForTesting(std::nullopt);
}

}  // namespace
}  // namespace lexora
