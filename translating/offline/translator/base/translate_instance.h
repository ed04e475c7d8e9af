// The neural translator's records of one sentence on its way through translation.
#ifndef LEXORA_TRANSLATING_OFFLINE_TRANSLATOR_BASE_TRANSLATE_INSTANCE_H_
#define LEXORA_TRANSLATING_OFFLINE_TRANSLATOR_BASE_TRANSLATE_INSTANCE_H_

#include <cstdint>
#include <string>
#include <vector>

namespace translating::offline::translator::base {

// One sub-sentence (a work item). Created in place inside its sentence's result and never
// copied afterwards: batches hold plain pointers to it. Filled step by step by the
// translator; the rapid-response members by the neural rapid-response rules.
struct TranslateInstance {
  // The sub-sentence's raw source text.
  std::string query_raw;
  // Pre-processed source split on single spaces (sentence-piece surfaces on that road).
  std::vector<std::string> query_preprocessed;
  std::vector<std::string> query_tokens;
  // Source token ids, ending with the end-of-sentence id.
  std::vector<int32_t> query_ids;
  // Word-piece road: index in query_ids of the first id of each source word.
  std::vector<int32_t> query_word_starts;
  // Ids of the best hypothesis.
  std::vector<int32_t> translation_ids;
  // One row per decoded target position, one column per source position.
  std::vector<std::vector<float>> model_output_attention_prob;
  std::vector<std::string> translation_raw;
  // Detokenised target words (or sentence-piece surfaces).
  std::vector<std::string> translation_tokens;
  // Word-piece road: index in translation_ids of the first id of each target word.
  std::vector<int32_t> translation_word_starts;
  // One row per source word or piece, one value per target word or piece.
  std::vector<std::vector<float>> alignment_prob;
  // Target tokens and alignment after a rapid-response rule fired; empty when none did.
  std::vector<std::string> rapid_response_tokens;
  std::vector<std::vector<float>> rapid_response_alignment_prob;
  // The sub-sentence's final target text.
  std::string translation;
  // Unknown target words that no source word aligns with, so that nothing could stand in
  // for them: `translation` lacks them.
  int32_t unrepaired_unknowns = 0;

  // A readable dump for verbose logs: every non-empty list on a labelled line, the
  // alignments as tab-separated tables, floats as printf's %g writes them.
  std::string DebugString() const;
};

// The result for one input sentence.
struct TranslationResult {
  std::string source_language;  // normalised code
  std::string target_language;  // normalised code
  // The last sub-sentence carried the pre-processor's artificial final period.
  bool has_period_trick = false;
  // The final post-processed translation.
  std::string full_translation;
  // One per sub-sentence, in source order.
  std::vector<TranslateInstance> instances;
  // Some sub-sentence got no hypothesis from the model (or its batch failed), or an
  // answer with words left out: the result holds no translation, and what its instances
  // carry in place of one (their raw source text, a part) must not be taken for one.
  bool failed = false;
  // Why it failed, for the caller's error line.
  std::string failure;

  // The languages, flag and translation, then each instance's DebugString.
  std::string DebugString() const;
};

}  // namespace translating::offline::translator::base

#endif  // LEXORA_TRANSLATING_OFFLINE_TRANSLATOR_BASE_TRANSLATE_INSTANCE_H_
