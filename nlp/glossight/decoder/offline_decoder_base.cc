#include "nlp/glossight/decoder/offline_decoder_base.h"

#include "absl/strings/str_join.h"
#include "base/logging.h"
#include "nlp/preproc/internal/extended_preprocessor.h"
#include "nlp/preproc/wpm/wpm_preprocessor.h"

// Until the post-processors join the build, translations pass Postprocess unchanged.

void OfflineDecoderBase::InitDecoder() {}

std::string OfflineDecoderBase::Preprocess(const nlp::ExtendedPreprocessor* preprocessor,
                                           i18n::languages::Language language,
                                           std::string_view todo, std::string_view text) {
  LX_VLOG(1) << "PREPROC_TODO: " << todo;
  LX_CHECK(preprocessor != nullptr) << "preprocessor";
  const nlp::ExtendedPreprocOptions options(language);
  std::vector<nlp::Segment> segments;
  if (const absl::Status status = preprocessor->PreprocessUsingText(options, todo, text, &segments);
      !status.ok()) {
    // The sentence goes on unprocessed; the status names components, never the text.
    LX_LOG(WARNING) << "Pre-processing with '" << todo << "' failed (" << text.size()
                    << " bytes): " << status;
    return std::string(text);
  }
  std::string out;
  bool first = true;
  for (const nlp::Segment& segment : segments) {
    for (const nlp::Token& token : segment.tokens()) {
      if (!first) out += ' ';
      first = false;
      out += token.surface();
    }
  }
  return out;
}

std::string OfflineDecoderBase::Postprocess(i18n::languages::Language /*trg_lang*/,
                                            std::string_view target_text,
                                            std::string_view /*source_text*/) {
  return std::string(target_text);
}

std::string OfflineDecoderBase::UndoWPMSegment(std::string_view text) {
  return nlp::WordPiecePreprocessor::UndoSegmentation(text);
}

std::string OfflineDecoderBase::UndoWPMSegment(std::span<const std::string> pieces) {
  return nlp::WordPiecePreprocessor::UndoSegmentation(
      absl::Span<const std::string>(pieces.data(), pieces.size()));
}

void OfflineDecoderBase::UndoWPMSegmentWithAlign(std::span<const std::string> source_before,
                                                 const translating::offline::DecodeOut& target_before,
                                                 std::vector<std::string>* source_after,
                                                 translating::offline::DecodeOut* target_after) {
  LX_CHECK(source_before.size() <= target_before.alignment_prob.size())
      << "source_before.size() <= target_before.align_prob.size()";
  source_after->assign(source_before.begin(), source_before.end());
  target_after->tokens = target_before.tokens;
  target_after->alignment_prob.assign(target_before.alignment_prob.begin(),
                                      target_before.alignment_prob.begin() +
                                          static_cast<ptrdiff_t>(source_before.size()));
}
