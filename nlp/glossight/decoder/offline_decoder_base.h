// The text steps around an offline decode: pre-processing of the source sentence with a
// to-do list, post-processing of the translation for the target language, and the joining
// of word pieces back into words.
//
// Thread safety: the static operations may run on any thread; the only state they keep is
// the segments Preprocess refills, one set per thread.
#ifndef LEXORA_NLP_GLOSSIGHT_DECODER_OFFLINE_DECODER_BASE_H_
#define LEXORA_NLP_GLOSSIGHT_DECODER_OFFLINE_DECODER_BASE_H_

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "i18n/languages/internal/languages.pb.h"
#include "translating/offline/rapid_response/decode_out.h"

namespace nlp {
class ExtendedPreprocessor;
}  // namespace nlp

class OfflineDecoderBase {
 public:
  virtual ~OfflineDecoderBase() = default;
  // Builds the process-wide post-processor selector (and with it every post-processing
  // component), so that this happens when a decoder is made, not at the first sentence.
  virtual void InitDecoder();

  // The pre-processed sentence as surface text: tokens separated by spaces, segments by
  // tabs. A chain that fails is logged and the text comes back as it was.
  // REQUIRES: preprocessor != nullptr.
  static std::string Preprocess(const nlp::ExtendedPreprocessor* preprocessor,
                                i18n::languages::Language language, std::string_view todo,
                                std::string_view text);
  // The translation post-processed for trg_lang by its script post-processor; unchanged
  // (byte for byte) for UNKNOWN_LANGUAGE, and, with an error log, when post-processing
  // fails.
  static std::string Postprocess(i18n::languages::Language trg_lang, std::string_view target_text,
                                 std::string_view source_text);
  // Word pieces joined into words.
  static std::string UndoWPMSegment(std::string_view text);
  static std::string UndoWPMSegment(std::span<const std::string> pieces);
  // Joins the source and target pieces into words and carries the piece alignment over to
  // whole words (summed over source pieces, averaged over target pieces). An alignment
  // that does not cover every piece is logged as an error and the words get none.
  static void UndoWPMSegmentWithAlign(std::span<const std::string> source_before,
                                      const translating::offline::DecodeOut& target_before,
                                      std::vector<std::string>* source_after,
                                      translating::offline::DecodeOut* target_after);
};

#endif  // LEXORA_NLP_GLOSSIGHT_DECODER_OFFLINE_DECODER_BASE_H_
