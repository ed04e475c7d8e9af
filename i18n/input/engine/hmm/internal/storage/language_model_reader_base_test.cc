#include "i18n/input/engine/hmm/internal/storage/language_model_reader_base.h"

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "nlp/lm/testing/fake_ngram_model.h"

namespace z18a_vuvir::engine::hmm {
namespace {

using ::testing::ElementsAre;

class FakeReader final : public nlp::lm::testing::FakeNgramModel<LanguageModelReaderBase> {
 public:
  FakeReader() : FakeNgramModel({"a", "b"}) {}
  WordId StringPiece2WordID(std::string_view word) const override { return WordIdOf(word); }
};

TEST(LanguageModelReaderBaseTest, BothSidesReachOneReader) {
  auto reader = std::make_unique<FakeReader>();
  LanguageModelReaderBase* base = reader.get();
  DataModelInterface* data_model = base;
  // A reader created as a data model is used as a language model by a downcast.
  EXPECT_EQ(static_cast<LanguageModelReaderBase*>(data_model), base);
  EXPECT_EQ(static_cast<nlp::lm::LMBase*>(base)->String2WordID("b"), 4u);
  EXPECT_FALSE(base->IsHistorySupported());
  EXPECT_TRUE(base->IsValidWordId(12345));
  EXPECT_TRUE(absl::IsUnimplemented(data_model->LoadFromFile("/model", "")));

  std::vector<LanguageModelReaderBase::WordId> ids = {7};
  base->StringPieces2WordIDs({"a", "b", "?"}, &ids);
  EXPECT_THAT(ids, ElementsAre(3u, 4u, ~0u));
  base->StringPieces2WordIDs({"a"}, nullptr);
  // Destroying through the data-model side runs the whole destructor.
  std::unique_ptr<DataModelInterface> owned(reader.release());
}

}  // namespace
}  // namespace z18a_vuvir::engine::hmm
