// A package with a compound-splitter model: the loader adds the decompounder to the chain
// it builds, and the chain splits German compounds; a model that does not parse fails the
// load.
#include <string>
#include <utility>
#include <vector>

#include "base/testing/log_capture.h"
#include "base/testing/temp_dir.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "nlp/glossight/decoder/offline_decoder_base.h"
#include "nlp/morphology/compound_splitting/compound_test_model.h"
#include "tools/merged_dict_writer/dict_file_builder.h"
#include "translating/native_app/dictionary/format/merged_dict_test_util.h"
#include "translating/native_app/dictionary/routing/dictionary_manager.h"
#include "translating/native_app/dictionary/routing/sentence_routing.h"
#include "translating/native_app/dictionary/state/merged_dict_fakes_test_util.h"

namespace translating::native_app::mergeddict {
namespace {

namespace dw = ::lexora::dict_writer;
namespace service = ::translating::offline::service;
using ::testing::AllOf;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Writes a package to a temporary directory, loads it through a DictionaryManager and looks at the
// loaded state from inside the routes factory, where the pre-processor can be reached.
class DecompounderChainTest : public ::testing::Test {
 protected:
  // Members are built in declaration order, so factory_ exists before scoped_ takes its address
  // and is destroyed after it.
  DecompounderChainTest() : scoped_(&factory_) {}

  // A de -> en package whose source side carries `model` as its compound-splitter model.
  service::DictSpec WritePackage(const std::string& model) {
    const std::string stem = "de_en/merged_dict_de_en_25";
    // All three files carry the same encoding and words; only the "_both.bin" one gets the
    // splitter model.
    for (const char* suffix : {"_both.bin", "_from_de.bin", "_update.bin"}) {
      dw::DictFileBuilder builder("de", "en");
      builder.AddEncoding(testing::ToyLatinEncoding());
      builder.AddWords(kSegSharedWordsLangA, 2, {"ja"});
      if (std::string(suffix) == "_both.bin") {  // side A segments come before side B
        // The header gives the model's length in bytes, so the serialized model may hold any byte
        // value, and padding after it is not taken as part of it.
        builder.AddBody(kSegCompoundSplitterModelA, 16,
                        "length=" + std::to_string(model.size()) + ":" + model);
      }
      builder.AddWords(kSegSharedWordsLangB, 2, {"yes"});
      builder.AddEnd();
      tmp_.WriteFile(stem + suffix, builder.Finish());
    }
    service::DictSpec spec;
    spec.set_source_language("de");
    spec.set_target_language("en");
    spec.set_dictionary_dir(tmp_.Path("de_en"));
    return spec;
  }

  // The returned function captures the fixture by pointer and its own copy of the texts, so it
  // must not be called after the fixture is gone. It records its findings and then returns the
  // usual routes, which lets the load go on.
  RoutesFactory Factory(std::vector<std::string> texts) {
    return [this, texts](const MergedDictState& state) {
      has_preprocessor_ = state.preprocessor != nullptr;
      // Without a pre-processor the texts are skipped, and the flag lets the test report that
      // instead of following a null pointer.
      if (has_preprocessor_) {
        for (const std::string& text : texts) {
          preprocessed_.push_back(OfflineDecoderBase::Preprocess(
              state.preprocessor.get(), i18n::languages::GERMAN, "decomp_src", text));
        }
      }
      return MakeStateRoutes(state);
    };
  }

  testing::RecordingComponentFactory factory_;
  ScopedComponentFactory scoped_;
  lexora::testing::TempDir tmp_;
  // Stays false when the routes factory is never called, too.
  bool has_preprocessor_ = false;
  std::vector<std::string> preprocessed_;
};

// "Haustür" becomes "Haus Tür", the second part gaining its capital. "Arbeitszimmer" also loses
// its linking "s", and "das" passes through unchanged.
TEST_F(DecompounderChainTest, ThePackagesModelSplitsCompounds) {
  const service::DictSpec spec = WritePackage(nlp::testing::GermanModel().SerializeAsString());
  DictionaryManager manager(Factory({"Haust\xC3\xBCr", "das Arbeitszimmer"}));
  lexora::testing::ScopedLogCapture logs;
  ASSERT_EQ(manager.LoadDictionary(spec), kDictOk);
  ASSERT_TRUE(has_preprocessor_);
  EXPECT_THAT(preprocessed_, ElementsAre("Haus T\xC3\xBCr", "das Arbeit Zimmer"));
  // Messages below error severity are allowed in a successful load.
  for (const auto& line : logs.lines()) {
    EXPECT_LT(line.severity, lexora::LogSeverity::kError) << line.message;
  }
}

// The size header is valid here, "length=14:", so the bytes reach the protobuf parser and the
// failure comes from there. Unlike a bad size header, this fails the whole load.
TEST_F(DecompounderChainTest, AModelThatDoesNotParseFailsTheLoad) {
  const service::DictSpec spec = WritePackage("\xFF\xFF not a model");
  DictionaryManager manager(Factory({}));
  lexora::testing::ScopedLogCapture logs;
  EXPECT_EQ(manager.LoadDictionary(spec), kDictErrBadData);
  std::vector<std::string> errors;
  for (const auto& line : logs.lines()) {
    if (line.severity >= lexora::LogSeverity::kError) errors.push_back(line.message);
  }
  // A single error line has to hold all three parts: the failed stage, the status code and the
  // reason.
  EXPECT_THAT(errors, ::testing::Contains(AllOf(
                          HasSubstr("FAIL LoadedDict pre-processor: "),
                          HasSubstr("INVALID_ARGUMENT"),
                          HasSubstr("Could not parse compound vocabulary protobuf"))));
  for (const std::string& error : errors) {
    EXPECT_THAT(error, ::testing::Not(HasSubstr("not a model")));  // no model bytes logged
  }
}

}  // namespace
}  // namespace translating::native_app::mergeddict
