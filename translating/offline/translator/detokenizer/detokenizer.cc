/*
 * Turns a work item's translation ids and model attention into its target text.
 * DetokenizeAndRapidResponse takes the sentence-piece or the word-piece road to get target tokens
 * and an alignment with one row per source token; InduceTokenAlignment builds that alignment on
 * the word-piece road. Both roads then meet: ReplaceUnkTokens fills unknown targets from the
 * source through the alignment, the rapid-response rules run on the repaired item, and the tokens
 * are joined. The order matters, since each step reads what the one before it stored in the
 * instance.
 */
#include "translating/offline/translator/detokenizer/detokenizer.h"

#include <algorithm>
#include <utility>

#include "absl/strings/str_join.h"
#include "base/logging.h"
#include "base/status.h"
#include "translating/offline/prepostprocessor/spm_processor.h"
#include "translating/offline/prepostprocessor/wpm_processor.h"
#include "translating/offline/rapid_response/nmt_rapid_response.h"

namespace translating::offline::translator {
namespace {

constexpr char kUnknownToken[] = "<unk>";

}  // namespace

// Sums each block of attention and averages it over the target pieces. With source starts {0, 2},
// target starts {0} and a 3 by 4 attention, 3 columns and 2 rows remain once the end-of-sentence
// ones are dropped. Source word 0 covers columns 0 and 1; if its two rows hold 0.3, 0.4 and 0.5,
// 0.2, the value is 1.4 / 2 = 0.7.
absl::Status InduceTokenAlignment(absl::Span<const int32_t> source_starts,
                                  absl::Span<const int32_t> target_starts,
                                  absl::Span<const std::vector<float>> attention,
                                  std::vector<std::vector<float>>* alignment) {
  if (source_starts.empty() || target_starts.empty()) return absl::OkStatus();
  // The attention comes from the model: a shape that does not fit is answered, not trusted.
  LX_RET_CHECK(!attention.empty());
  // The block sums below index every row by the width of row 0, so a shorter row would be read
  // past its end.
  for (size_t i = 1; i < attention.size(); ++i) {
    LX_RET_CHECK_EQ(attention[0].size(), attention[i].size()) << "at attention row " << i;
  }
  alignment->clear();
  // Without the source end-of-sentence column and the final end-of-sentence step.
  const int64_t columns = static_cast<int64_t>(attention[0].size()) - 1;
  // The counts are signed on purpose: attention rows of width 0 make columns -1, and the loop
  // below then stops at once, where an unsigned count would wrap to a huge one.
  const int64_t rows = static_cast<int64_t>(attention.size()) - 1;
  const size_t num_targets = target_starts.size();
  for (size_t i = 0; i < source_starts.size(); ++i) {
    const int64_t col_start = std::max<int64_t>(source_starts[i], 0);
    // Stopping instead of skipping keeps alignment row i tied to source word i, so the result may
    // have fewer rows than there are source words.
    if (col_start >= columns) break;
    int64_t col_end = i + 1 < source_starts.size() ? source_starts[i + 1] : columns;
    // Starts come from the tokenizer and the width from the model, so an end past the last real
    // column is cut back.
    col_end = std::min(col_end, columns);
    std::vector<float> row(num_targets, 0.0f);
    for (size_t j = 0; j < num_targets; ++j) {
      const int64_t row_start = std::max<int64_t>(target_starts[j], 0);
      int64_t row_end = j + 1 < num_targets ? target_starts[j + 1] : rows;
      row_end = std::min(row_end, rows);
      // A word of no pieces (a sentence marker left empty) covers nothing: it stays zero.
      if (row_end <= row_start || col_end <= col_start) continue;
      float sum = 0.0f;
      for (int64_t r = row_start; r < row_end; ++r) {
        for (int64_t c = col_start; c < col_end; ++c) sum += attention[r][c];
      }
      // Divided by the target pieces only: attention is added up over a word's source pieces but
      // averaged over its target pieces. The check above guarantees a divisor of at least 1.
      row[j] = sum / static_cast<float>(row_end - row_start);
    }
    alignment->push_back(std::move(row));
  }
  return absl::OkStatus();
}

bool ReplaceUnkTokens(absl::Span<const std::string> source_tokens,
                      absl::Span<const std::string> target_tokens,
                      absl::Span<const std::vector<float>> alignment,
                      std::vector<std::string>* output) {
  // Guards the lookup source_tokens[best], where best is an alignment row.
  // DetokenizeAndRapidResponse compares the same sizes beforehand, so a mismatch there returns a
  // status instead of failing this check.
  LX_CHECK_GE(source_tokens.size(), alignment.size());
  output->assign(target_tokens.begin(), target_tokens.end());
  bool changed = false;
  for (size_t i = 0; i < output->size(); ++i) {
    if ((*output)[i].find(kUnknownToken) == std::string::npos) continue;
    int best = -1;
    // Starting at 0 with a strict comparison means that a row must hold a positive value to be
    // chosen, and that the first of equal rows wins: 0.2, 0.5, 0.5 picks row 1.
    float best_value = 0.0f;
    for (size_t b = 0; b < alignment.size(); ++b) {
      // Rows can be narrower than the token list, because their width comes from the attention or
      // the word starts; such a row has no say for this token.
      if (alignment[b].size() <= i) continue;
      if (alignment[b][i] > best_value) {
        best_value = alignment[b][i];
        best = static_cast<int>(b);
      }
    }
    (*output)[i] = best >= 0 ? source_tokens[best] : std::string();
    // Set even when the replacement is an empty string; the caller relies on this to count the
    // unknowns that found no source token.
    changed = true;
  }
  return changed;
}

// Each constructor sets one processor and leaves the other null; a non-null target_spm_ is what
// later selects the sentence-piece road.
Detokenizer::Detokenizer(const prepostprocessor::SpmProcessor* target_spm,
                         const NMTRapidResponse* rapid_response)
    : target_spm_(target_spm), rapid_response_(rapid_response) {}

Detokenizer::Detokenizer(const prepostprocessor::WpmProcessor* target_wpm,
                         const NMTRapidResponse* rapid_response)
    : target_wpm_(target_wpm), rapid_response_(rapid_response) {}

absl::Status Detokenizer::DetokenizeAndRapidResponse(base::TranslateInstance* instance) const {
  // Without ids there is nothing to decode or align, so the source text stands in and the status
  // is still OK; the caller cannot tell this case from the status alone.
  if (instance->translation_ids.empty()) {
    instance->translation = instance->query_raw;
    return absl::OkStatus();
  }
  if (target_spm_ != nullptr) {
    LX_ASSIGN_OR_RETURN(instance->translation_tokens,
                        target_spm_->Decode(instance->translation_ids));
    // These two checks keep the unsigned subtractions below from wrapping at zero.
    LX_RET_CHECK(!instance->model_output_attention_prob.empty());
    LX_RET_CHECK(!instance->model_output_attention_prob[0].empty());
    const auto& attention = instance->model_output_attention_prob;
    // The last row (the end-of-sentence step) and the last column (the source end-of-sentence
    // position) are left out: a 3 by 5 attention gives an alignment of 4 source rows with 2 values
    // each.
    const size_t rows = attention.size() - 1;
    const size_t columns = attention[0].size() - 1;
    // Only the rows that are copied are checked; the last one is never read here.
    for (size_t j = 0; j < rows; ++j) {
      LX_RET_CHECK_GE(attention[j].size(), columns + 1) << "at attention row " << j;
    }
    // The copy is a transpose: attention is indexed by target then source, the alignment by source
    // then target.
    instance->alignment_prob.assign(columns, std::vector<float>(rows, 0.0f));
    for (size_t i = 0; i < columns; ++i) {
      for (size_t j = 0; j < rows; ++j) instance->alignment_prob[i][j] = attention[j][i];
    }
  } else {
    LX_RET_CHECK(target_wpm_ != nullptr) << "the detokenizer has no target processor";
    // Also fills translation_word_starts, which the alignment step needs; query_word_starts must
    // already be there from the source side.
    LX_RETURN_IF_ERROR(target_wpm_->ConvertSequenceToTokens(instance->translation_ids,
                                                            &instance->translation_tokens,
                                                            &instance->translation_word_starts));
    LX_RETURN_IF_ERROR(
        InduceTokenAlignment(instance->query_word_starts, instance->translation_word_starts,
                             instance->model_output_attention_prob, &instance->alignment_prob));
  }
  // The alignment rows come from the model's source length; each must name a source token,
  // both for the repair and for the rules.
  LX_RET_CHECK_GE(instance->query_preprocessed.size(), instance->alignment_prob.size())
      << "the attention covers more source positions than the item has tokens";

  std::vector<std::string> repaired;
  if (ReplaceUnkTokens(instance->query_preprocessed, instance->translation_tokens,
                       instance->alignment_prob, &repaired)) {
    // Reset so that the count belongs to this call alone.
    instance->unrepaired_unknowns = 0;
    // Has to run before the repaired list is moved in, as it needs the old tokens to tell a
    // dropped unknown from a token that was empty anyway. {"the", "<unk>"} repaired to {"the", ""}
    // counts 1.
    for (size_t i = 0; i < repaired.size(); ++i) {
      if (repaired[i].empty() &&
          instance->translation_tokens[i].find(kUnknownToken) != std::string::npos) {
        ++instance->unrepaired_unknowns;
      }
    }
    instance->translation_tokens = std::move(repaired);
  }
  // Sentence-piece surfaces are joined with nothing between them, word-piece words with a space:
  // "the" and "house" become "the house".
  const char* separator = target_spm_ != nullptr ? "" : " ";
  // The rules see the repaired tokens. Their own token list is used only when ApplyRules returns
  // true; otherwise the translation is joined from translation_tokens.
  if (rapid_response_ != nullptr && rapid_response_->ApplyRules(instance)) {
    instance->translation = absl::StrJoin(instance->rapid_response_tokens, separator);
  } else {
    instance->translation = absl::StrJoin(instance->translation_tokens, separator);
  }
  return absl::OkStatus();
}

}  // namespace translating::offline::translator
