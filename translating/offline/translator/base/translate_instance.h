// The neural translator's records of one sentence on its way through translation.
#ifndef LEXORA_TRANSLATING_OFFLINE_TRANSLATOR_BASE_TRANSLATE_INSTANCE_H_
#define LEXORA_TRANSLATING_OFFLINE_TRANSLATOR_BASE_TRANSLATE_INSTANCE_H_

#include <cstdint>
#include <string>
#include <vector>

namespace translating::offline::translator::base {

// One sentence or sub-sentence. Filled step by step by the translator; the
// rapid-response members by the neural rapid-response rules.
struct TranslateInstance {
  std::string raw_query;
  // Words after pre-processing.
  std::vector<std::string> preprocessor_output_tokens;
  // Sub-word pieces, their vocabulary ids and, per piece, the source word it belongs to.
  std::vector<std::string> tokenizer_output_tokens;
  std::vector<int32_t> tokenizer_output_ids;
  std::vector<int32_t> tokenizer_output_word_ids;
  std::vector<int32_t> model_output_ids;
  // Attention of each output piece over the input.
  std::vector<std::vector<float>> model_output_attention_prob;
  std::vector<std::string> model_output_tokens;
  // Output words after joining the pieces, and per output piece its target word.
  std::vector<std::string> detokenizer_output_tokens;
  std::vector<int32_t> detokenizer_output_word_ids;
  // One row per source word (preprocessor_output_tokens), one column per output word.
  std::vector<std::vector<float>> detokenizer_output_alignment_prob;
  // Output words and alignment after the rapid-response rules; empty when none fired.
  std::vector<std::string> rapid_response_output_tokens;
  std::vector<std::vector<float>> rapid_response_output_alignment_prob;
  std::string translation_before_postprocess;
};

// The result for one input sentence.
struct TranslationResult {
  std::string source_language;
  std::string target_language;
  int has_period_trick = 0;
  // The sentence's translation after post-processing.
  std::string full_translation;
  // One per sub-sentence, in source order.
  std::vector<TranslateInstance> instances;
};

}  // namespace translating::offline::translator::base

#endif  // LEXORA_TRANSLATING_OFFLINE_TRANSLATOR_BASE_TRANSLATE_INSTANCE_H_
