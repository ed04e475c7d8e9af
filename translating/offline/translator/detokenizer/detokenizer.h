// From a work item's best hypothesis to its target text: the ids are detokenised with the
// target sub-word processor, the attention becomes a source-by-target alignment, unknown
// target tokens are replaced by the source token they attend to most, and the neural
// rapid-response rules may rewrite the tokens before they are joined.
//
// Thread safety: a Detokenizer only reads its processors and rules; it may serve several
// threads at once, each with its own work items.
#ifndef LEXORA_TRANSLATING_OFFLINE_TRANSLATOR_DETOKENIZER_DETOKENIZER_H_
#define LEXORA_TRANSLATING_OFFLINE_TRANSLATOR_DETOKENIZER_DETOKENIZER_H_

#include <cstdint>
#include <string>
#include <vector>

#include "absl/status/status.h"
#include "absl/types/span.h"
#include "translating/offline/translator/base/translate_instance.h"

namespace translating::offline {
class NMTRapidResponse;
namespace prepostprocessor {
class SpmProcessor;
class WpmProcessor;
}  // namespace prepostprocessor
}  // namespace translating::offline

namespace translating::offline::translator {

// Word-level alignment from piece-level attention: one row per source word, one value per
// target word. Source word i covers the attention columns from source_starts[i] to the next
// start (the last word up to the column before the source end-of-sentence position), target
// word j the rows from target_starts[j] to the next start (the last up to the row before
// the final end-of-sentence step). A value is the sum of its block divided by the number of
// target rows. Words starting at or past the last source column, and all after them, get no
// row. A word covering no columns or no rows (a word of no pieces) gets zeros there.
// Either start list empty: *alignment is left as it is. Empty or ragged attention is
// INTERNAL.
absl::Status InduceTokenAlignment(absl::Span<const int32_t> source_starts,
                                  absl::Span<const int32_t> target_starts,
                                  absl::Span<const std::vector<float>> attention,
                                  std::vector<std::vector<float>>* alignment);

// *output = the target tokens, each one that contains "<unk>" replaced whole by the source
// token of the first alignment row holding the largest positive value in its column, or by
// "" when no row holds a positive value. True when some token was replaced.
// REQUIRES: source_tokens.size() >= alignment.size().
bool ReplaceUnkTokens(absl::Span<const std::string> source_tokens,
                      absl::Span<const std::string> target_tokens,
                      absl::Span<const std::vector<float>> alignment,
                      std::vector<std::string>* output);

class Detokenizer {
 public:
  // The sentence-piece road. rapid_response may be null (no rules). The processor and the
  // rules must outlive the detokenizer.
  Detokenizer(const prepostprocessor::SpmProcessor* target_spm,
              const NMTRapidResponse* rapid_response);
  // The word-piece road, likewise.
  Detokenizer(const prepostprocessor::WpmProcessor* target_wpm,
              const NMTRapidResponse* rapid_response);

  // Fills the item's target tokens, alignment, rapid-response members and translation from
  // its translation ids and attention. An item without translation ids gets its raw source
  // text as translation and nothing else. A detokenisation failure is returned (the
  // translation stays empty); attention that does not fit the item is INTERNAL. No status
  // carries the item's text.
  absl::Status DetokenizeAndRapidResponse(base::TranslateInstance* instance) const;

 private:
  const prepostprocessor::SpmProcessor* target_spm_ = nullptr;
  const prepostprocessor::WpmProcessor* target_wpm_ = nullptr;
  const NMTRapidResponse* rapid_response_ = nullptr;
};

}  // namespace translating::offline::translator

#endif  // LEXORA_TRANSLATING_OFFLINE_TRANSLATOR_DETOKENIZER_DETOKENIZER_H_
