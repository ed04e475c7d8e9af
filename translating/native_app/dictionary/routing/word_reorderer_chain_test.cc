// A package with a word-reordering model: the loaded chain reorders by the model's network,
// and the model's address is refused once the package is unloaded. Runs in the chain test
// binary, whose stand-ins serve the fixed component list.
#include <memory>
#include <string>
#include <vector>

#include "base/testing/temp_dir.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "nlp/components/component_utilities.h"
#include "nlp/preproc/word_reordering/word_reordering.h"
#include "tools/memory_image_writer/sort_reordering_test_model.h"
#include "tools/merged_dict_writer/dict_file_builder.h"
#include "translating/native_app/dictionary/format/merged_dict_test_util.h"
#include "translating/native_app/dictionary/routing/dictionary_manager.h"
#include "translating/native_app/dictionary/routing/sentence_routing.h"

namespace translating::native_app::mergeddict {
namespace {

namespace dw = ::lexora::dict_writer;
namespace service = ::translating::offline::service;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

constexpr char kReorderer[] = "reorder_mobile_sort_deen";

// The REORDERING position of every token of the segments.
std::vector<int> Positions(const std::vector<nlp::Segment>& segments) {
  std::vector<int> positions;
  for (const nlp::Segment& segment : segments) {
    for (const nlp::Token& token : segment.tokens()) {
      const int index = nlp::TokenizableSegment::GetTokenAnnotationIndex(
          token, nlp::TokenAnnotation::REORDERING);
      positions.push_back(index < 0 ? -1 : token.annotations(index).labels(0).int_value());
    }
  }
  return positions;
}

class WordReordererChainTest : public ::testing::Test {
 protected:
  service::DictSpec WritePackage() {
    const std::string stem = "de_en/merged_dict_de_en_25";
    // Network biases that prefer a swap to an append: every sentence comes out reversed.
    const std::string model = lexora::memory_image_writer::WriteSortReorderingTestModel(0, 2, 1);
    for (const char* suffix : {"_both.bin", "_from_de.bin", "_update.bin"}) {
      dw::DictFileBuilder builder("de", "en");
      builder.AddEncoding(testing::ToyLatinEncoding());
      builder.AddWords(kSegSharedWordsLangA, 2, {"ja"});
      builder.AddWords(kSegSharedWordsLangB, 2, {"yes"});
      if (std::string(suffix) == "_from_de.bin") builder.AddBlob(kSegReorderModelLangA, model);
      builder.AddEnd();
      tmp_.WriteFile(stem + suffix, builder.Finish());
    }
    service::DictSpec spec;
    spec.set_source_language("de");
    spec.set_target_language("en");
    spec.set_dictionary_dir(tmp_.Path("de_en"));
    return spec;
  }

  RoutesFactory Factory() {
    return [this](const MergedDictState& state) {
      if (state.preprocessor != nullptr) {
        status_ = state.preprocessor->PreprocessUsingText(nlp::ExtendedPreprocOptions(), kReorderer,
                                                          "a b c", &segments_);
      }
      // The reorderer's options as the service wrote them into the chain's specification.
      const absl::StatusOr<std::string> spec = MakePreprocessorSpec(state);
      std::vector<std::string> components;
      if (spec.ok() &&
          ComponentUtilities::GetComponentListFromString(*spec, &components).ok()) {
        for (const std::string& component : components) {
          if (component.find(kReorderer) != std::string::npos &&
              component.rfind("PreprocWordReorderer/", 0) == 0) {
            reorderer_options_ = ComponentUtilities::GetComponentOptions(component);
          }
        }
      }
      return MakeStateRoutes(state);
    };
  }

  lexora::testing::TempDir tmp_;
  absl::Status status_ = absl::UnknownError("not run");
  std::vector<nlp::Segment> segments_;
  std::string reorderer_options_;
};

TEST_F(WordReordererChainTest, TheLoadedChainReordersAndTheUnloadedModelIsRefused) {
  const service::DictSpec spec = WritePackage();
  DictionaryManager manager(Factory());
  ASSERT_EQ(manager.LoadDictionary(spec), kDictOk);
  ASSERT_TRUE(status_.ok()) << status_;
  EXPECT_THAT(Positions(segments_), ElementsAre(2, 1, 0));
  ASSERT_THAT(reorderer_options_, HasSubstr("model_data_address="));

  // While the package is loaded, its model may be named again.
  {
    nlp::PreprocWordReorderer again;
    EXPECT_TRUE(again.Initialize(reorderer_options_).ok());
  }
  manager.UnloadDictionary();
  nlp::PreprocWordReorderer after_unload;
  const absl::Status refused = after_unload.Initialize(reorderer_options_);
  EXPECT_EQ(refused.code(), absl::StatusCode::kInvalidArgument);
  EXPECT_THAT(std::string(refused.message()), HasSubstr("is not a registered model"));
}

}  // namespace
}  // namespace translating::native_app::mergeddict
