// A de => en package whose neural model runs on the embedded runtime: written by the test
// with the synthetic pipelines and a word-piece vocabulary, loaded by the dictionary
// manager, which answers dictionary words from the dictionary and everything else from
// the pipelines' fixed translation.
#include <string>
#include <vector>

#include "absl/strings/str_cat.h"
#include "base/testing/temp_dir.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "platform/zip/zip_extractor.h"
#include "quorrel/device/mt/embedded/testing/synthetic_model.h"
#include "tools/package_builder/package.h"
#include "translating/native_app/dictionary/routing/dictionary_manager.h"
#include "translating/offline/prepostprocessor/pre_post_processor_spec.pb.h"
#include "translating/offline/prepostprocessor/testing.h"
#include "translating/offline/translator/qnmtv2/tflite_driver_register.h"

namespace translating::offline::translator::qnmtv2 {
namespace {

namespace wpm = ::translating::offline::prepostprocessor::testing;
using ::quorrel::device::mt::embedded::testing::BuildSyntheticModel;
using ::quorrel::device::mt::embedded::testing::SyntheticModel;
using ::quorrel::device::mt::embedded::testing::SyntheticModelOptions;
using translating::native_app::mergeddict::DictionaryManager;

constexpr char kModelDir[] = "dict.de_en_25/translate_deen/";

// The package files of the model: every sentence translates into "world hello".
std::vector<lexora::package_builder::PackageFile> EmbeddedModelFiles() {
  SyntheticModelOptions options;
  options.vocab = 9;  // the word-piece vocabulary's ids
  options.sequence = 8;
  options.bos_id = wpm::kBosId;
  options.eos_id = wpm::kEosId;
  options.target = {wpm::kWoId, wpm::kRId, wpm::kLdId, wpm::kHelId, wpm::kLoId};
  SyntheticModel model = BuildSyntheticModel(options);
  *model.spec.mutable_model_params()->mutable_source_wpm_params() = wpm::WordPieceParams();
  *model.spec.mutable_model_params()->mutable_target_wpm_params() = wpm::WordPieceParams();

  prepostprocessor::PrePostProcessorSpec processor;
  processor.add_source_languages("de");
  processor.add_target_languages("en");
  auto* config = processor.add_configs();
  config->set_source_language("de");
  config->set_target_language("en");

  std::vector<lexora::package_builder::PackageFile> files;
  const std::string dir = kModelDir;
  files.push_back({dir + "translation_model.pb", model.spec.SerializeAsString()});
  files.push_back({dir + "processor_spec.pb", processor.SerializeAsString()});
  files.push_back({dir + "wpm.model", wpm::WordPieceModelBytes()});
  files.push_back({dir + "wpm.vocab", wpm::VocabText()});
  for (const auto& [name, bytes] : model.files) files.push_back({dir + name, bytes});
  return files;
}

translating::offline::service::TranslateResponse Respond(DictionaryManager& manager,
                                                         const std::string& text) {
  translating::offline::service::TranslateRequest request;
  request.set_text(text);
  return manager.DoTranslate(request);
}

TEST(EmbeddedPackageTest, TheEmbeddedModelAnswersWhatTheDictionaryDoesNot) {
  RegisterTfliteDriver(1);  // as the translation service does before any model loads
  lexora::testing::TempDir tmp;
  auto info = lexora::package_builder::WritePackage("de", "en", {{"Haus", "house"}}, {},
                                                    tmp.path(), {}, EmbeddedModelFiles());
  ASSERT_TRUE(info.ok()) << info.status();
  const std::string root = tmp.Path("x_deen");
  ASSERT_EQ(lexora::platform::zip::ExtractArchive(info->path, root), nullptr);
  translating::offline::service::DictSpec spec;
  spec.set_source_language("de");
  spec.set_target_language("en");
  spec.set_dictionary_version("25");
  spec.set_dictionary_dir(absl::StrCat(root, "/dict.", info->model_name, "_25"));
  DictionaryManager manager;
  ASSERT_EQ(manager.LoadDictionary(spec), translating::native_app::mergeddict::kDictOk);

  translating::offline::service::TranslateResponse response = Respond(manager, "hello world");
  EXPECT_EQ(response.result(), translating::offline::service::RESULT_SUCCESS);
  EXPECT_EQ(response.translation(), "world hello");
  EXPECT_EQ(response.execution_info().source(), translating::offline::service::SOURCE_TARLIN);
  // A second, shorter request gets the same answer: nothing of the first stays behind.
  response = Respond(manager, "haus hello");
  EXPECT_EQ(response.translation(), "world hello");
  response = Respond(manager, "Haus");
  EXPECT_EQ(response.translation(), "House");  // the dictionary keeps the source's capital
  EXPECT_EQ(response.execution_info().source(), translating::offline::service::SOURCE_STT);
}

}  // namespace
}  // namespace translating::offline::translator::qnmtv2
