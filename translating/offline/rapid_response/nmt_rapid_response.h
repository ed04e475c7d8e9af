// Corrections of neural output: a rule replaces a bad output span by a good one when the
// span is strongly enough aligned with the rule's source words.
#ifndef LEXORA_TRANSLATING_OFFLINE_RAPID_RESPONSE_NMT_RAPID_RESPONSE_H_
#define LEXORA_TRANSLATING_OFFLINE_RAPID_RESPONSE_NMT_RAPID_RESPONSE_H_

#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "absl/status/statusor.h"
#include "translating/offline/rapid_response/decode_out.h"
#include "translating/offline/translator/base/translate_instance.h"

namespace translating::offline {

class NMTRapidResponseRule;

// The end index (exclusive) of the run of tokens from `start_idx` whose concatenation
// equals `pattern`, or -1. Empty tokens match without consuming anything; with
// `ignore_spaces`, spaces of the pattern between tokens are optional. An empty pattern
// gives -1. REQUIRES: start_idx >= 0.
int FindASpan(const std::vector<std::string>& tokens, int start_idx, std::string_view pattern,
              bool ignore_spaces);

// Every (start, end) for which FindASpan(tokens, start, ...) is end, ordered by start.
std::set<std::pair<int, int>> FindSpans(const std::vector<std::string>& tokens,
                                        std::string_view pattern, bool ignore_spaces);

// The neural rapid-response rules of one language pair. An alignment is a matrix of one
// row per source token and one column per target token.
//
// Immutable after creation; ApplyRules changes only the lists it is given and may run
// from several threads at once.
class NMTRapidResponse {
 public:
  class Rule {
   public:
    Rule(const NMTRapidResponseRule& rule, bool ignore_spaces);

    // Replaces, from left to right, every occurrence of `bad_target` in
    // `normalized_target` whose average alignment with some occurrence of `source` in
    // `normalized_source` reaches `attention_threshold`, and that does not lie inside an
    // occurrence of the good target. Returns whether it replaced anything.
    // REQUIRES: the three target-side lists are aligned (one alignment row per source
    // token, one column per target token).
    bool ApplyRule(const std::vector<std::string>& normalized_source,
                   std::vector<std::string>* normalized_target, std::vector<std::string>* target,
                   std::vector<std::vector<float>>* alignment) const;

    // Collapses the target span [span.first, span.second) into one token holding the
    // good target; its alignment column is the mean of the span's columns.
    // REQUIRES: span.second > span.first, both within the lists.
    void UpdateTarget(std::pair<int, int> span, std::vector<std::string>* normalized_target,
                      std::vector<std::string>* target,
                      std::vector<std::vector<float>>* alignment) const;

    std::string source;       // match-normalised
    std::string bad_target;   // match-normalised
    std::string good_target;  // as it is to appear in the output
    std::string normalized_good_target;
    bool good_target_has_bad_target;
    bool ignore_spaces;
    float attention_threshold;
  };

  // Parses a serialised `NMTRapidResponseRules`; fails with DATA_LOSS when the bytes do
  // not parse (bad wire data or a string that is not valid UTF-8). Rules with an empty
  // string or a threshold above 1.0 are skipped with a warning. `ignore_spaces` is
  // handed to every rule. Empty bytes are a valid empty rule set.
  static absl::StatusOr<std::unique_ptr<NMTRapidResponse>> Create(std::string_view rules_bytes,
                                                                  bool ignore_spaces);

  NMTRapidResponse(const NMTRapidResponse&) = delete;
  NMTRapidResponse& operator=(const NMTRapidResponse&) = delete;

  // Runs every rule in file order over the match forms of the tokens; later rules see
  // the changes of earlier ones. Returns whether any rule applied.
  // REQUIRES: align_prob has one row per source token, each with one value per target
  // token.
  bool ApplyRules(const std::vector<std::string>& source, std::vector<std::string>* target,
                  std::vector<std::vector<float>>* align_prob) const;

  // The same on the decoder output's tokens and alignment.
  bool ApplyRules(const std::vector<std::string>& source, DecodeOut* decode_out) const;

  // Works on copies of the instance's detokenised output and alignment; only when a rule
  // applied are they stored in the instance's rapid-response members.
  // REQUIRES: at least as many pre-processed tokens as alignment rows.
  bool ApplyRules(translator::base::TranslateInstance* instance) const;

  int num_rules() const { return static_cast<int>(rules.size()); }

 private:
  NMTRapidResponse() = default;

  std::vector<Rule> rules;  // in file order
};

}  // namespace translating::offline

#endif  // LEXORA_TRANSLATING_OFFLINE_RAPID_RESPONSE_NMT_RAPID_RESPONSE_H_
