// Word-piece tokenisation of one side of a neural model: words to piece ids with the index
// of each word's first id, and ids back to words.
//
// Thread safety: after Load the conversions only read the processor and may run on several
// threads at once.
#ifndef LEXORA_TRANSLATING_OFFLINE_PREPOSTPROCESSOR_WPM_PROCESSOR_H_
#define LEXORA_TRANSLATING_OFFLINE_PREPOSTPROCESSOR_WPM_PROCESSOR_H_

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "absl/status/status.h"
#include "absl/types/span.h"
#include "quorrel/device/mt/embedded/file_handle.h"
#include "quorrel/device/ops/wpm_processor_params.pb.h"

namespace nlp {
class WordPiecePreprocessor;
}  // namespace nlp

namespace ostrel_nmt {
class Vocab;
}  // namespace ostrel_nmt

namespace translating::offline::prepostprocessor {

class WpmProcessor {
 public:
  WpmProcessor();
  ~WpmProcessor();
  WpmProcessor(const WpmProcessor&) = delete;
  WpmProcessor& operator=(const WpmProcessor&) = delete;

  // Loads the word-piece model and the vocabulary named by `params` from `files`. A name
  // missing from the map is NOT_FOUND; a model that does not parse INVALID_ARGUMENT; a
  // vocabulary that does not parse its own status. Both are copied out of the files.
  absl::Status Load(const quorrel::device::ops::WpmProcessorParams& params,
                    const quorrel::device::mt::embedded::ModelFileMap& files);
  // The same from files inside `model_dir`, read whole; a name that would reach outside the
  // directory is INVALID_ARGUMENT.
  absl::Status Load(const quorrel::device::ops::WpmProcessorParams& params,
                    std::string_view model_dir);

  // The ids of the tokens' pieces followed by the end-of-sentence id. Sentence markers
  // around a token are removed first; a token left empty contributes no ids but keeps its
  // entry in *word_starts (a word of no pieces, starting where the next word starts), so
  // that word_starts stays parallel to `tokens`. word_starts may be null.
  // FAILED_PRECONDITION before a successful Load; INVALID_ARGUMENT when a word cannot be
  // encoded (the message never carries the word).
  absl::Status ConvertTokensToSequence(absl::Span<const std::string> tokens,
                                       std::vector<int32_t>* ids,
                                       std::vector<int32_t>* word_starts) const;
  // The words spelled by the ids (a piece starting with U+2581 starts a word, others join
  // the word before; the end-of-sentence piece is skipped) and the index of each word's
  // first id. word_starts may be null. FAILED_PRECONDITION before a successful Load.
  absl::Status ConvertSequenceToTokens(absl::Span<const int32_t> ids,
                                       std::vector<std::string>* words,
                                       std::vector<int32_t>* word_starts) const;

 private:
  quorrel::device::ops::WpmProcessorParams params_;
  std::unique_ptr<nlp::WordPiecePreprocessor> wordpiece_;
  std::unique_ptr<ostrel_nmt::Vocab> vocab_;
};

}  // namespace translating::offline::prepostprocessor

#endif  // LEXORA_TRANSLATING_OFFLINE_PREPOSTPROCESSOR_WPM_PROCESSOR_H_
