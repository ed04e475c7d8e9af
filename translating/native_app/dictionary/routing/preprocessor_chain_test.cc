// A package's pre-processing chain, built from components registered under the names of
// the fixed component list, as the loader makes it and the decoders run it.
#include <memory>
#include <string>

#include "base/testing/log_capture.h"
#include "base/testing/temp_dir.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "nlp/components/component_utilities.h"
#include "nlp/glossight/decoder/offline_decoder_base.h"
#include "nlp/preproc/internal/preproc_component.h"
#include "tools/merged_dict_writer/dict_file_builder.h"
#include "translating/native_app/dictionary/format/merged_dict_test_util.h"
#include "translating/native_app/dictionary/routing/dictionary_manager.h"
#include "translating/native_app/dictionary/routing/merged_dictionary.h"
#include "translating/native_app/dictionary/routing/sentence_routing.h"

namespace translating::native_app::mergeddict {
namespace {

namespace dw = ::lexora::dict_writer;
namespace service = ::translating::offline::service;
using ::testing::HasSubstr;

// The short name of the component that refuses to build, if any.
std::string& FailingComponent() {
  static std::string name;
  return name;
}

// Takes its phase from a "mode" option; brackets every token it tokenises.
class ChainTestComponent : public nlp::PreprocComponent {
 public:
  ChainTestComponent() { mode_ = nlp::PREPROC_TOKENIZE; }
  absl::Status Initialize(std::string_view options) override {
    if (GetShortName() == FailingComponent()) return absl::InternalError("test refusal");
    ComponentUtilities::OptionList parsed;
    if (absl::Status status = ComponentUtilities::ParseOptionsString(options, &parsed);
        !status.ok()) {
      return status;
    }
    for (const auto& [key, value] : parsed) {
      if (key == "mode") return SetMode(value);
    }
    return absl::OkStatus();
  }
  absl::Status Tokenize(const nlp::ExtendedPreprocOptions&,
                        const std::vector<nlp::TokenizableSegment*>& segments) const override {
    for (nlp::TokenizableSegment* segment : segments) {
      for (int i = 0; i < segment->tokens_size(); ++i) {
        segment->SetTokenText(i, "[" + segment->surface(i) + "]");
      }
    }
    return absl::OkStatus();
  }
  absl::Status Annotate(const nlp::ExtendedPreprocOptions&,
                        const std::vector<nlp::AnnotatableSegment*>&) const override {
    return absl::OkStatus();
  }
};

class PreprocUniversalPreprocessing : public ChainTestComponent {};
class PreprocB2A : public ChainTestComponent {};
class PreprocLowercaser : public ChainTestComponent {};
class PreprocAddPeriod : public ChainTestComponent {};

}  // namespace
}  // namespace translating::native_app::mergeddict

namespace nlp {
using translating::native_app::mergeddict::PreprocAddPeriod;
using translating::native_app::mergeddict::PreprocB2A;
using translating::native_app::mergeddict::PreprocLowercaser;
using translating::native_app::mergeddict::PreprocUniversalPreprocessing;
REGISTER_NLP_COMPONENT(nlp::PreprocComponent, PreprocUniversalPreprocessing);
REGISTER_NLP_COMPONENT(nlp::PreprocComponent, PreprocB2A);
REGISTER_NLP_COMPONENT(nlp::PreprocComponent, PreprocLowercaser);
REGISTER_NLP_COMPONENT(nlp::PreprocComponent, PreprocAddPeriod);
}  // namespace nlp

namespace translating::native_app::mergeddict {
namespace {

class PreprocessorChainTest : public ::testing::Test {
 protected:
  void SetUp() override { FailingComponent().clear(); }
  // The other chain tests of this binary build the same components.
  void TearDown() override { FailingComponent().clear(); }

  service::DictSpec WritePackage() {
    const std::string stem = "de_en/merged_dict_de_en_25";
    for (const char* suffix : {"_both.bin", "_from_de.bin", "_update.bin"}) {
      dw::DictFileBuilder builder("de", "en");
      builder.AddEncoding(testing::ToyLatinEncoding());
      builder.AddWords(kSegSharedWordsLangA, 2, {"ja"});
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

  // Runs the "upp" to-do of the freshly loaded chain on a sentence.
  RoutesFactory Factory() {
    return [this](const MergedDictState& state) {
      has_preprocessor_ = state.preprocessor != nullptr;
      if (has_preprocessor_) {
        preprocessed_ = OfflineDecoderBase::Preprocess(state.preprocessor.get(),
                                                       state.src_language, "upp", "Hallo Welt");
      }
      return MakeStateRoutes(state);
    };
  }

  lexora::testing::TempDir tmp_;
  bool has_preprocessor_ = false;
  std::string preprocessed_;
};

TEST_F(PreprocessorChainTest, TheLoadedChainRunsItsUppTodo) {
  const service::DictSpec spec = WritePackage();
  DictionaryManager manager(Factory());
  lexora::testing::ScopedLogCapture logs;
  ASSERT_EQ(manager.LoadDictionary(spec), kDictOk);
  EXPECT_TRUE(has_preprocessor_);
  EXPECT_EQ(preprocessed_, "[Hallo] [Welt]");
  for (const auto& line : logs.lines()) {
    EXPECT_LT(line.severity, lexora::LogSeverity::kError) << line.message;
  }
}

TEST_F(PreprocessorChainTest, AComponentThatFailsToBuildFailsTheLoad) {
  const service::DictSpec spec = WritePackage();
  FailingComponent() = "add_period150";
  DictionaryManager manager(Factory());
  lexora::testing::ScopedLogCapture logs;
  EXPECT_EQ(manager.LoadDictionary(spec), kDictErrBadData);
  std::vector<std::string> errors;
  for (const auto& line : logs.lines()) {
    if (line.severity >= lexora::LogSeverity::kError) errors.push_back(line.message);
  }
  EXPECT_THAT(errors, ::testing::Contains(AllOf(
                          HasSubstr("FAIL LoadedDict pre-processor: "),
                          HasSubstr("Failed to create preproc component based on spec: "
                                    "PreprocAddPeriod/add_period150"),
                          HasSubstr("test refusal"))));
}

TEST(UndoWPMSegmentTest, JoinsWordPiecesIntoWords) {
  EXPECT_EQ(OfflineDecoderBase::UndoWPMSegment("\xE2\x96\x81he llo \xE2\x96\x81world"),
            "hello world");
  const std::vector<std::string> pieces = {"llo", "\xE2\x96\x81x"};
  EXPECT_EQ(OfflineDecoderBase::UndoWPMSegment(pieces), "llo x");
}

}  // namespace
}  // namespace translating::native_app::mergeddict
