/*
 * Carries out the text steps by calling the pre-processor, the post-processor singleton and the
 * word-piece joiner. A processing step that fails is logged and replaced by its input, while a
 * null pointer caught by the checks is fatal. For the alignment, joining the pieces also yields
 * where the words start, and the piece matrix is then folded into a word matrix along those
 * starts.
 */
#include "nlp/glossight/decoder/offline_decoder_base.h"

#include "absl/strings/str_join.h"
#include "absl/types/span.h"
#include "base/logging.h"
#include "i18n/languages/internal/languages.h"
#include "nlp/postproc/postprocessor_selector.h"
#include "nlp/preproc/internal/extended_preprocessor.h"
#include "nlp/preproc/internal/preproc_text.h"
#include "nlp/preproc/internal/preproc_utilities.h"
#include "nlp/preproc/wpm/wpm_preprocessor.h"

using nlp::legacy_postproc::PostProcessorSelector;

void OfflineDecoderBase::InitDecoder() {
  PostProcessorSelector::GetSingletonPostProcessorSelector();
}

std::string OfflineDecoderBase::Preprocess(const nlp::ExtendedPreprocessor* preprocessor,
                                           i18n::languages::Language language,
                                           std::string_view todo, std::string_view text) {
  LX_VLOG(1) << "PREPROC_TODO: " << todo;
  LX_CHECK(preprocessor != nullptr) << "preprocessor";
  const nlp::ExtendedPreprocOptions options(language);
  // The thread's segments of its last sentence are refilled: their tokens keep their room
  // from sentence to sentence.
  thread_local std::vector<nlp::Segment> segments;
  // On entry segments still holds the thread's previous sentence; after a failure it is not read,
  // and the input text is returned instead.
  if (const absl::Status status = preprocessor->PreprocessUsingText(options, todo, text, &segments);
      !status.ok()) {
    // The sentence goes on unprocessed; the status names components, never the text.
    LX_LOG(ERROR) << "Pre-processing with '" << todo << "' failed (" << text.size()
                  << " bytes), the sentence goes on unprocessed: " << status;
    return std::string(text);
  }
  // The result is a string of its own, so it stays valid when the next call on this thread refills
  // segments.
  std::string out = nlp::PreprocUtilities::GetSurfaceText(segments);
  LX_VLOG(1) << "PREPROC_TEXT: " << out;
  return out;
}

std::string OfflineDecoderBase::Postprocess(i18n::languages::Language trg_lang,
                                            std::string_view target_text,
                                            std::string_view source_text) {
  if (trg_lang == i18n::languages::UNKNOWN_LANGUAGE) return std::string(target_text);
  PreProcText pptext;
  if (const absl::Status status =
          PostProcessorSelector::GetSingletonPostProcessorSelector().PostProcessString(
              trg_lang, target_text, source_text, false, false, &pptext);
      !status.ok()) {
    // A post-processor fault must not cost the user the translation itself.
    LX_LOG(ERROR) << "Post-processing for " << LanguageName(trg_lang) << " failed ("
                  << target_text.size() << " bytes), the translation goes on unprocessed: "
                  << status;
    return std::string(target_text);
  }
  return pptext.GetRawString(" ", "\n");
}

std::string OfflineDecoderBase::UndoWPMSegment(std::string_view text) {
  return nlp::WordPiecePreprocessor::UndoSegmentation(text);
}

std::string OfflineDecoderBase::UndoWPMSegment(std::span<const std::string> pieces) {
  return nlp::WordPiecePreprocessor::UndoSegmentation(
      absl::Span<const std::string>(pieces.data(), pieces.size()));
}

// target_after must not be the same object as target_before: its tokens are replaced and its
// alignment cleared before the piece count and weights of target_before are read.
void OfflineDecoderBase::UndoWPMSegmentWithAlign(std::span<const std::string> source_before,
                                                 const translating::offline::DecodeOut& target_before,
                                                 std::vector<std::string>* source_after,
                                                 translating::offline::DecodeOut* target_after) {
  LX_CHECK(source_after != nullptr) << "source_after";
  LX_CHECK(target_after != nullptr) << "target_after";
  // These receive the index of the first piece of each word: with three pieces and starts {0, 2},
  // word 0 covers pieces 0 and 1, and word 1 covers piece 2.
  std::vector<int> source_span;
  std::vector<int> target_span;
  nlp::WordPiecePreprocessor::UndoSegmentation(
      absl::Span<const std::string>(source_before.data(), source_before.size()), source_after,
      &source_span);
  nlp::WordPiecePreprocessor::UndoSegmentation(target_before.tokens, &target_after->tokens,
                                               &target_span);
  // Cleared before the coverage check, so the early return leaves no rows from an earlier use.
  target_after->alignment_prob.clear();
  // The matrix comes from the model: one that does not cover every piece leaves the words
  // without alignment rather than reading outside it.
  const std::vector<std::vector<float>>& weights = target_before.alignment_prob;
  // Rows are source pieces, columns target pieces. Testing the row count first keeps weights[k] in
  // range; surplus rows or columns are ignored.
  bool covered = source_before.size() <= weights.size();
  for (size_t k = 0; covered && k < source_before.size(); ++k) {
    covered = weights[k].size() >= target_before.tokens.size();
  }
  if (!covered) {
    LX_LOG(ERROR) << "The alignment (" << weights.size() << " rows) does not cover the "
                  << source_before.size() << " source and " << target_before.tokens.size()
                  << " target pieces; the words keep no alignment.";
    return;
  }
  const size_t source_pieces = source_before.size();
  const size_t target_pieces = target_before.tokens.size();
  for (size_t i = 0; i < source_span.size(); ++i) {
    const size_t row_start = source_span[i];
    const size_t row_end = i + 1 < source_span.size() ? source_span[i + 1] : source_pieces;
    std::vector<float>& row = target_after->alignment_prob.emplace_back(target_span.size(), 0.0f);
    for (size_t j = 0; j < target_span.size(); ++j) {
      const size_t col_start = target_span[j];
      const size_t col_end = j + 1 < target_span.size() ? target_span[j + 1] : target_pieces;
      float sum = 0;
      for (size_t k = row_start; k < row_end; ++k) {
        for (size_t l = col_start; l < col_end; ++l) sum += weights[k][l];
      }
      // Dividing by the target pieces alone keeps a normalised matrix normalised: if each target
      // piece's weights sum to 1 over the source, so do each target word's. Rows {0.5, 0.25} and
      // {0.25, 0.5}, joined into one word on both sides, sum to 1.5 and give 0.75. The starts must
      // ascend strictly, since an empty target word would divide by zero.
      row[j] = sum / static_cast<float>(col_end - col_start);
    }
  }
}
