/*
 * Drives translators through two fixtures: one swaps the engine for a fake that records its calls,
 * the other lets the real dictionary manager look for packages in a temporary directory. A test
 * asks for a translator by language pair, sends text through it, and pumps the main queue until
 * the callback has run. The fake and the test share a log that scripts load results and answers
 * and keeps what the engine was asked. The fixtures change static hooks in their constructors and
 * put them back in their destructors, so a translator has to be used while its fixture lives.
 */
#include "translator/lxk_translator.h"

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/testing/temp_dir.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "model_download/lxk_error.h"
#include "platform/dispatch.h"
#include "platform/files.h"
#include "platform/notification_center.h"
#include "tools/merged_dict_writer/dict_file_builder.h"
#include "translating/native_app/dictionary/format/merged_dict_test_util.h"

namespace lexora {
namespace {

using translating::offline::service::DictSpec;
using translating::offline::service::TranslateRequest;
using translating::offline::service::TranslateResponse;
using ::testing::HasSubstr;

// What the fake engine saw, shared with the test.
struct EngineLog {
  std::mutex mu;
  std::vector<std::vector<DictSpec>> loads;  // one entry per load call
  std::vector<std::string> texts;
  std::vector<int32_t> load_results;  // answered in turn; 0 once used up
  int32_t response_result = 0;
  std::optional<std::string> translation;  // in place of "[text]"
};

// Stands in for the engine: it records what it was asked and answers from the log, without reading
// dictionary files. The log is shared, so it outlives the manager.
class FakeDictionaryManager : public LXKTranslatorDictionaryManager {
 public:
  explicit FakeDictionaryManager(std::shared_ptr<EngineLog> log) : log_(std::move(log)) {}
  int32_t LoadDictionary(const DictSpec& spec) override { return Load({spec}); }
  // A bridged load adds one entry of two specs and a direct load one entry of one, so a test tells
  // them apart by the entry's size.
  int32_t LoadDictionaryBridged(const DictSpec& first, const DictSpec& second) override {
    return Load({first, second});
  }
  TranslateResponse DoTranslate(const TranslateRequest& request) override {
    std::lock_guard<std::mutex> lock(log_->mu);
    log_->texts.push_back(request.text());
    EXPECT_TRUE(request.split_sentences());
    EXPECT_FALSE(request.return_lexicon());
    TranslateResponse response;
    response.set_translation(log_->translation.value_or("[" + request.text() + "]"));
    response.set_result(static_cast<decltype(response.result())>(log_->response_result));
    return response;
  }

 private:
  // Takes the next scripted result off the front, and answers 0 when none is left. With {8, 2} the
  // first load returns 8, the second 2 and the third 0. The specs are recorded first, so failed
  // loads count too.
  int32_t Load(std::vector<DictSpec> specs) {
    std::lock_guard<std::mutex> lock(log_->mu);
    log_->loads.push_back(std::move(specs));
    if (log_->load_results.empty()) return 0;
    int32_t result = log_->load_results.front();
    log_->load_results.erase(log_->load_results.begin());
    return result;
  }
  std::shared_ptr<EngineLog> log_;
};

struct Answer {
  bool called = false;
  std::optional<std::string> text;
  LXKError error;
};

class LXKTranslatorTest : public ::testing::Test {
 protected:
  // The hooks are set before a translator exists, so the first one made already gets the fake
  // manager and the recording starter.
  LXKTranslatorTest() {
    platform::files::SetDataRootForTesting(data_.path());
    LXKTranslateRapidResponse::setRapidResponseFetchingEnabled(false);
    // Copied so that the factory owns a share of the log instead of reaching it through the
    // fixture.
    auto log = log_;
    LXKTranslator::setDictionaryManagerFactory(
        [log] { return std::make_unique<FakeDictionaryManager>(log); });
    // Takes the place of starting a download: it notes the loader's language and completes
    // nothing. A test that wants a load to end posts the notification itself.
    LXKTranslator::setModelLoadStarterForTesting(
        [this](LXKTranslateModelLoader& loader, const std::shared_ptr<LXKModelDownloadConditions>&) {
          {
            std::lock_guard<std::mutex> lock(started_mu_);
            started_.push_back(loader.language());
          }
          platform::DispatchQueue::Main()->Async([] {});  // wakes the pumping test
        });
    context_ = LXKContext::init();
  }
  // The hooks are static and outlive the fixture. The starter captures this, so leaving it
  // installed would let a later translator call into a destroyed fixture.
  ~LXKTranslatorTest() override {
    LXKTranslator::setDictionaryManagerFactory(nullptr);
    LXKTranslator::setModelLoadStarterForTesting(nullptr);
    LXKTranslateRapidResponse::setRapidResponseFetchingEnabled(true);
    platform::files::SetDataRootForTesting(std::nullopt);
  }

  std::shared_ptr<LXKTranslator> Make(const char* source, const char* target) {
    return LXKTranslator::translatorForContext(
        context_, std::make_shared<LXKTranslatorOptions>(source, target));
  }
  // Sends the text and pumps the main queue until the callback has run; a callback that ran before
  // translateText returned ends the wait at once. The callback writes to a local by reference, so
  // it has to run before this returns.
  static Answer Translate(const std::shared_ptr<LXKTranslator>& translator,
                          std::optional<std::string> text) {
    Answer answer;
    translator->translateText(text, [&answer](std::optional<std::string> t, LXKError e) {
      answer = {true, t, e};
    });
    EXPECT_TRUE(platform::RunMainQueueUntil([&] { return answer.called; }));
    return answer;
  }

  lexora::testing::TempDir data_;
  std::shared_ptr<EngineLog> log_ = std::make_shared<EngineLog>();
  std::shared_ptr<LXKContext> context_;
  std::vector<std::string> Started() {
    std::lock_guard<std::mutex> lock(started_mu_);
    return started_;
  }

  std::mutex started_mu_;
  std::vector<std::string> started_;
};

// With equal source and target the text comes back unchanged and the engine is left alone: no
// loaders, no load calls, and a download request that succeeds at once.
TEST_F(LXKTranslatorTest, SameLanguagesEchoTheTextAndRefuseAMissingOne) {
  auto translator = Make("de", "de");
  bool called = false;
  translator->translateText("Hallo", [&](std::optional<std::string> t, LXKError e) {
    called = true;
    EXPECT_EQ(t, "Hallo");
    EXPECT_EQ(e, nullptr);
  });
  EXPECT_TRUE(called);  // answered on the main thread before returning

  Answer missing = Translate(translator, std::nullopt);
  EXPECT_FALSE(missing.text.has_value());
  ASSERT_NE(missing.error, nullptr);
  EXPECT_EQ(missing.error->code, LXKMLErrorCodeInvalidArgument);
  EXPECT_EQ(missing.error->localized_description, "Input text must not be nil.");

  bool downloaded = false;
  translator->downloadModelIfNeededWithCompletion([&](LXKError e) {
    downloaded = true;
    EXPECT_EQ(e, nullptr);
  });
  EXPECT_TRUE(downloaded);
  EXPECT_TRUE(translator->modelLoaders().empty());
  EXPECT_TRUE(log_->loads.empty());
}

// The refusal comes when text is sent, not when the translator is made: Make gives a usable object
// for "xx", and its callback gets the error.
TEST_F(LXKTranslatorTest, UnsupportedTagIsRefusedBeforeReturning) {
  auto translator = Make("xx", "en");
  bool called = false;
  translator->translateText("text", [&](std::optional<std::string> t, LXKError e) {
    called = true;
    EXPECT_FALSE(t.has_value());
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->localized_description, "Asked to translate an unsupported language.");
  });
  EXPECT_TRUE(called);
}

TEST_F(LXKTranslatorTest, DictSpecsOfDirectAndPivotPairs) {
  // The old tag "iw" becomes "he" in the options, yet the spec handed to the engine carries "iw"
  // again, so the two names must not be mixed up.
  auto hebrew = Make("iw", "en");
  EXPECT_EQ(hebrew->options()->sourceLanguage(), "he");
  Answer answer = Translate(hebrew, "shalom");
  EXPECT_EQ(answer.text, "[shalom]");
  ASSERT_EQ(log_->loads.size(), 1u);
  ASSERT_EQ(log_->loads[0].size(), 1u);
  const DictSpec& spec = log_->loads[0][0];
  EXPECT_EQ(spec.source_language(), "iw");
  EXPECT_EQ(spec.target_language(), "en");
  EXPECT_EQ(spec.dictionary_version(), "25");
  EXPECT_EQ(spec.dictionary_dir(), hebrew->dictionaryPaths()[0]);
  // Without refreshed rule files the engine falls back to its own names.
  EXPECT_FALSE(spec.has_stt_rapid_response_rules_path());
  EXPECT_TRUE(spec.package_checksums().empty());

  // German to French goes through English: one bridged load carries de-en and then en-fr. The
  // order matters, as the second spec takes its directory from index 1 of dictionaryPaths().
  auto pivot = Make("de", "fr");
  EXPECT_EQ(Translate(pivot, "Hallo").text, "[Hallo]");
  ASSERT_EQ(log_->loads.size(), 2u);
  ASSERT_EQ(log_->loads[1].size(), 2u);
  EXPECT_EQ(log_->loads[1][0].source_language(), "de");
  EXPECT_EQ(log_->loads[1][0].target_language(), "en");
  EXPECT_EQ(log_->loads[1][1].source_language(), "en");
  EXPECT_EQ(log_->loads[1][1].target_language(), "fr");
  EXPECT_EQ(log_->loads[1][1].dictionary_dir(), pivot->dictionaryPaths()[1]);

  // A loaded translator does not load again.
  EXPECT_EQ(Translate(pivot, "Welt").text, "[Welt]");
  EXPECT_EQ(log_->loads.size(), 2u);
}

// A failed load is not remembered: the next translation tries again, so three attempts use up 8,
// then 2, then the default 0. Result 8 is reported as missing files, 2 as an internal model error.
TEST_F(LXKTranslatorTest, LoadAndResponseFailures) {
  log_->load_results = {8, 2};
  auto translator = Make("en", "fr");
  Answer missing = Translate(translator, "a");
  ASSERT_NE(missing.error, nullptr);
  EXPECT_EQ(missing.error->code, LXKMLErrorCodeInternal);
  EXPECT_THAT(missing.error->localized_description,
              HasSubstr("Translation model files not found."));
  Answer bad = Translate(translator, "a");
  ASSERT_NE(bad.error, nullptr);
  EXPECT_EQ(bad.error->localized_description, "Translator internal model error.");
  EXPECT_EQ(Translate(translator, "a").text, "[a]");  // the third load succeeds
  EXPECT_EQ(log_->loads.size(), 3u);

  // The dictionary is loaded by now, and the response's own result is what varies. Result 5 loses
  // the text and comes back in status; result 1 keeps the text and status becomes 0.
  log_->response_result = 5;
  LXKError error;
  int32_t status = -1;
  EXPECT_EQ(translator->translationForText("b", &error, &status), std::nullopt);
  EXPECT_EQ(status, 5);
  EXPECT_EQ(error->localized_description, "Translator internal model error.");
  log_->response_result = 1;
  EXPECT_EQ(translator->translationForText("b", &error, &status), "[b]");
  EXPECT_EQ(status, 0);
}

// An engine answer without visible text is a failure if the input had some: "" or a blank line for
// a German phrase gives an internal error, while for blank input the empty answer stands.
TEST_F(LXKTranslatorTest, EmptyAnswersToTextAndBytesThatAreNotUtf8AreFailures) {
  auto translator = Make("de", "en");
  struct Case {
    // One bad input is written as two adjacent literals, because the letter e is a hex digit and
    // would otherwise be read as part of the escape before it.
    const char* text;
    std::optional<std::string> translation;  // what the engine answers
    int64_t code;                            // 0: the answer stands
    const char* message;
    bool asks_engine;
  } cases[] = {
      {"Das Haus ist groß.", "", LXKMLErrorCodeInternal, "Translator internal model error.", true},
      {"Das Haus", " \n", LXKMLErrorCodeInternal, "Translator internal model error.", true},
      // Nothing in, nothing out.
      {" ", "", 0, nullptr, true},
      {"", "", 0, nullptr, true},
      {"Haus", "House", 0, nullptr, true},
      // Not UTF-8: the caller's fault, found before any package is touched.
      {"Stra\xdf" "e", std::nullopt, LXKMLErrorCodeInvalidArgument,
       "Input text must be valid UTF-8.", false},
      {"\xc3", std::nullopt, LXKMLErrorCodeInvalidArgument, "Input text must be valid UTF-8.",
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    log_->translation = c.translation;
    const size_t asked = log_->texts.size();
    const Answer answer = Translate(translator, std::string(c.text));
    EXPECT_EQ(log_->texts.size(), asked + (c.asks_engine ? 1 : 0));
    if (c.code == 0) {
      EXPECT_EQ(answer.error, nullptr) << platform::Describe(answer.error);
      EXPECT_EQ(answer.text, c.translation);
      continue;
    }
    EXPECT_EQ(answer.text, std::nullopt);
    ASSERT_NE(answer.error, nullptr);
    EXPECT_EQ(answer.error->domain, LXKErrorDomain);
    EXPECT_EQ(answer.error->code, c.code);
    EXPECT_EQ(answer.error->localized_description, c.message);
    if (c.asks_engine) {
      ASSERT_NE(answer.error->underlying, nullptr);
      EXPECT_EQ(answer.error->underlying->domain, kLXKEngineErrorDomain);
      EXPECT_EQ(answer.error->underlying->localized_description,
                "the engine gave an empty translation");
    }
  }
}

// The cache gives the same object for the same pair while someone holds it, and swapping source
// and target gives another. It keeps no share of its own, so the object can expire.
TEST_F(LXKTranslatorTest, TranslatorsAreCachedWeakly) {
  auto first = Make("de", "en");
  EXPECT_EQ(Make("de", "en"), first);
  EXPECT_NE(Make("en", "de"), first);
  std::weak_ptr<LXKTranslator> weak = first;
  // A queued translation keeps the translator alive after the caller lets go.
  Answer answer;
  // Not sent through Translate(), because the last outside reference has to be dropped before the
  // answer is waited for.
  first->translateText("x", [&](std::optional<std::string> t, LXKError e) { answer = {true, t, e}; });
  first.reset();
  EXPECT_TRUE(platform::RunMainQueueUntil([&] { return answer.called; }));
  EXPECT_EQ(answer.text, "[x]");
  // Waited for and not checked at once, as the queued work may let go of its reference a little
  // after the answer arrives.
  EXPECT_TRUE(platform::RunMainQueueUntil([&] { return weak.expired(); }));
  EXPECT_NE(Make("de", "en"), nullptr);
  EXPECT_EQ(LXKTranslator::keyForContext(LXKContext::defaultContext(),
                                         LXKTranslatorOptions("de", "en")),
            "__LEXORA_DEFAULT|sourceLanguage: de, targetLanguage: en");
}

// The completion notifications are posted by hand, so the test chooses which loader ends first.
// Success has to wait for both; the first error answers at once, and what the other loader reports
// later must not answer again.
TEST_F(LXKTranslatorTest, PivotDownloadAnswersOnceWithTheFirstErrorOrAfterBothLoaders) {
  auto translator = Make("de", "fr");
  ASSERT_EQ(translator->modelLoaders().size(), 2u);
  auto post = [&](size_t i, LXKError error) {
    platform::UserInfo info;
    if (error != nullptr) info[kLXKTranslateModelLoadingErrorKey] = error;
    platform::NotificationCenter::Default().Post(kLXKTranslateModelLoadingDidCompleteNotification,
                                                 translator->modelLoaders()[i], info);
  };
  auto request = [&](std::vector<LXKError>* answers) {
    // Counted before the call: the loaders may start on the translator's queue at once.
    const size_t before = Started().size();
    translator->downloadModelIfNeededWithCompletion(
        [answers](LXKError e) { answers->push_back(e); });
    EXPECT_TRUE(platform::RunMainQueueUntil([&] { return Started().size() == before + 2; }));
  };
  // Work queued on the translator before it has run once a later translation answers.
  auto drain = [&] { Translate(translator, "barrier"); };

  std::vector<LXKError> success;
  request(&success);
  EXPECT_EQ(Started(), (std::vector<std::string>{"de", "fr"}));
  post(0, nullptr);
  // Gives a wrong early answer time to arrive; without it the check below could pass because
  // nothing had run yet.
  drain();
  EXPECT_TRUE(success.empty());
  post(1, nullptr);
  ASSERT_TRUE(platform::RunMainQueueUntil([&] { return !success.empty(); }));
  EXPECT_EQ(success.size(), 1u);
  EXPECT_EQ(success[0], nullptr);

  std::vector<LXKError> failure;
  request(&failure);
  post(1, lxk_unknownMLErrorWithDescription("fetch failed"));
  ASSERT_TRUE(platform::RunMainQueueUntil([&] { return !failure.empty(); }));
  // A late success from the other loader, followed by a drain, shows that the request was already
  // closed: the count stays at one.
  post(0, nullptr);
  drain();
  ASSERT_EQ(failure.size(), 1u);
  EXPECT_EQ(failure[0]->localized_description, "fetch failed");
}

}  // namespace
}  // namespace lexora

namespace lexora {
namespace {

namespace dw = ::lexora::dict_writer;

// The translator over the engine's own dictionary manager.
class LXKTranslatorEngineTest : public ::testing::Test {
 protected:
  // Sets no dictionary manager factory and no load starter, so the translators here run with the
  // real ones.
  LXKTranslatorEngineTest() {
    platform::files::SetDataRootForTesting(data_.path());
    LXKTranslateRapidResponse::setRapidResponseFetchingEnabled(false);
    context_ = LXKContext::init();
  }
  ~LXKTranslatorEngineTest() override {
    LXKTranslateRapidResponse::setRapidResponseFetchingEnabled(true);
    platform::files::SetDataRootForTesting(std::nullopt);
  }

  lexora::testing::TempDir data_;
  std::shared_ptr<LXKContext> context_;
};

// Nothing has been written under the data root, so the load finds no package. The engine's code 1
// leads to the same message as the fake's 8 above.
TEST_F(LXKTranslatorEngineTest, MissingPackageIsReportedAsMissingModelFiles) {
  auto translator = LXKTranslator::translatorForContext(
      context_, std::make_shared<LXKTranslatorOptions>("de", "en"));
  LXKError error;
  int32_t code = -1;
  EXPECT_FALSE(translator->loadDictionaryWithError(&error, &code));
  EXPECT_EQ(code, 1);
  ASSERT_NE(error, nullptr);
  EXPECT_THAT(error->localized_description, HasSubstr("Translation model files not found."));
  // The engine's cause: which file is missing, by its code.
  ASSERT_NE(error->underlying, nullptr);
  EXPECT_EQ(error->underlying->domain, kLXKEngineErrorDomain);
  EXPECT_EQ(error->underlying->code, static_cast<int64_t>(absl::StatusCode::kNotFound));
  EXPECT_THAT(error->underlying->localized_description,
              HasSubstr("/dict.de_en_25/merged_dict_de_en_25_both.bin"));
}

// Writes a toy package at the path the translator names, loads it, and then sends text. Loading
// succeeds while translating fails, so the two outcomes are seen to be reported separately.
TEST_F(LXKTranslatorEngineTest, LoadsAPackageWrittenIntoTheLoadersDirectoryAndAnswersOnMain) {
  auto translator = LXKTranslator::translatorForContext(
      context_, std::make_shared<LXKTranslatorOptions>("de", "en"));
  const std::string dir = translator->dictionaryPaths()[0];
  ASSERT_EQ(platform::files::CreateDirectory(dir, true), nullptr);
  dw::DictFileBuilder builder("de", "en");
  builder.AddEncoding(translating::native_app::mergeddict::testing::ToyLatinEncoding());
  builder.AddWords(4, 2, {"ja"});  // a word on each side: the dictionary must be complete
  builder.AddWords(5, 2, {"yes"});
  builder.AddEnd();
  const std::string bytes = builder.Finish();
  for (const char* suffix : {"_both.bin", "_from_de.bin", "_update.bin"}) {
    ASSERT_EQ(platform::files::WriteFileAtomically(
                  dir + "/merged_dict_de_en_25" + std::string(suffix), bytes),
              nullptr);
  }
  LXKError error;
  int32_t code = -1;
  EXPECT_TRUE(translator->loadDictionaryWithError(&error, &code)) << platform::Describe(error);
  EXPECT_EQ(code, 0);

  // Through the queue and back on the main thread.
  bool called = false;
  std::optional<std::string> text;
  LXKError answer_error;
  translator->translateText("Haus", [&](std::optional<std::string> t, LXKError e) {
    called = true;
    text = t;
    answer_error = e;
  });
  ASSERT_TRUE(platform::RunMainQueueUntil([&] { return called; }));
  // The package holds no route that answers a sentence, so the engine's result is an error.
  EXPECT_FALSE(text.has_value());
  ASSERT_NE(answer_error, nullptr);
  EXPECT_EQ(answer_error->code, LXKMLErrorCodeInternal);
  EXPECT_EQ(answer_error->localized_description, "Translator internal model error.");
  // The cause: the sentence needed an engine the package lacks.
  ASSERT_NE(answer_error->underlying, nullptr);
  // Differs from the missing package, whose cause is kNotFound: here the files were read but could
  // not serve the request.
  EXPECT_EQ(answer_error->underlying->code,
            static_cast<int64_t>(absl::StatusCode::kFailedPrecondition));
  EXPECT_THAT(answer_error->underlying->localized_description,
              HasSubstr("No phrase-based decoder for 1 sentences."));
}

}  // namespace
}  // namespace lexora
