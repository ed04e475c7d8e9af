// What the correction tests share: typed input with the corrector's vertex map kept as
// the corrector keeps it, a one-line description of proposals, and a small bigram token
// model written by the language-model writer.
#ifndef LEXORA_I18N_INPUT_ENGINE_HMM_INTERNAL_CORRECTOR_TESTING_CORRECTION_FIXTURE_H_
#define LEXORA_I18N_INPUT_ENGINE_HMM_INTERNAL_CORRECTOR_TESTING_CORRECTION_FIXTURE_H_

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "i18n/input/engine/hmm/internal/corrector/correction_model.h"
#include "i18n/input/engine/hmm/internal/storage/language_model_reader_base.h"
#include "i18n/input/engine/lib/memory_chunk.h"
#include "i18n/input/engine/lib/storage_persister.h"
#include "tools/input_lm_writer/bigram_lm_writer.h"
#include "tools/input_lm_writer/testing/arpa_reference.h"

namespace z18a_vuvir::engine::hmm::testing {

class CorrectionInput {
 public:
  CorrectionInput() { lattice_.set_max_in_edge_num(16); }
  void Add(int start, int end, const std::string& text, float score, bool confident = true,
           InputType type = kTypedInput) {
    ASSERT_TRUE(lattice_.AddEdge(InputEdge(score, score, confident, type, text, text,
                                           static_cast<int16_t>(start),
                                           static_cast<int16_t>(end))));
  }
  // One confident letter per vertex.
  void AddLetters(const std::string& letters, float score) {
    for (size_t i = 0; i < letters.size(); ++i) {
      Add(static_cast<int>(i), static_cast<int>(i + 1), letters.substr(i, 1), score);
    }
  }
  // Corrects the vertex and maps it as the corrector does.
  const std::vector<CorrectionEdge>& Correct(CorrectionModelInterface* model, int vertex) {
    model->CorrectInputVertex(lattice_, separators_, map_, vertex, &correction_);
    const int c = static_cast<int>(correction_.size()) - 1;
    VertexMap::ResizeAndSet(&map_.source_to_correction, vertex, c);
    VertexMap::ResizeAndSet(&map_.correction_to_source, c, vertex);
    return correction_.back();
  }
  std::vector<lib::lattice::EdgeStub> PathOf(const CorrectionModelInterface& model,
                                             const CorrectionEdge& edge,
                                             bool* found = nullptr) const {
    std::vector<lib::lattice::EdgeStub> path;
    const bool ok = model.GetReversedOriginalInputPath(lattice_, separators_, edge, &path);
    if (found != nullptr) *found = ok;
    return path;
  }
  SeparatorManager& separators() { return separators_; }

 private:
  InputLattice lattice_;
  SeparatorManager separators_;
  VertexMap map_;
  CorrectionLattice correction_ = CorrectionLattice(1);
};

// "text type start distance" per proposal.
inline std::vector<std::string> Describe(const std::vector<CorrectionEdge>& edges) {
  std::vector<std::string> out;
  for (const CorrectionEdge& e : edges) {
    out.push_back(e.text + " " + std::to_string(e.correction_type) + " " +
                  std::to_string(e.start_vertex) + " " +
                  std::to_string(static_cast<int>(e.edit_distance)));
  }
  return out;
}

// "zhong" then a second syllable: by the unigrams the typed "gou" beats "guo"; after
// "zhong" the bigram turns that round.
inline constexpr char kZhongGuoArpa[] = R"(\data\
ngram 1=6
ngram 2=3

\1-grams:
-99 <s> -0.3
-1.0 </s>
-3.0 <unk>
-0.8 zhong -0.2
-1.0 guo -0.2
-0.9 gou -0.2

\2-grams:
-0.4 <s> zhong
-0.2 zhong guo
-1.6 zhong gou
\end\
)";

// The list above as the writer's bigram model, loaded by its registered reader.
class TokenModelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    namespace writer = lexora::input_lm_writer;
    written_ = writer::testing::Write(kZhongGuoArpa);
    MemoryChunkStoragePersister sink(&blob_);
    ASSERT_TRUE(writer::WriteBigramModel(written_->numbered, &sink).ok());
    std::unique_ptr<DataModelInterface> model =
        DataModelInterfaceRegisterer::Global().Create(writer::TypeNameOfKind("bigram"));
    lm_.reset(dynamic_cast<LanguageModelReaderBase*>(model.release()));
    ASSERT_NE(lm_, nullptr);
    ASSERT_TRUE(lm_->LoadFromMemoryChunk(blob_, "").ok());
  }

  uint32_t Id(const std::string& word) const { return lm_->StringPiece2WordID(word); }
  float Lm(const std::vector<std::string>& words) const {
    std::vector<uint32_t> ids;
    for (const std::string& word : words) ids.push_back(Id(word));
    return lm_->LookupNGram(ids.data(), static_cast<int>(ids.size()), nullptr, nullptr);
  }

  std::unique_ptr<lexora::input_lm_writer::testing::Written> written_;
  MemoryChunk blob_;
  std::unique_ptr<LanguageModelReaderBase> lm_;
};

}  // namespace z18a_vuvir::engine::hmm::testing

#endif  // LEXORA_I18N_INPUT_ENGINE_HMM_INTERNAL_CORRECTOR_TESTING_CORRECTION_FIXTURE_H_
