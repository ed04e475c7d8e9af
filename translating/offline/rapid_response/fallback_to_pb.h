// Rules that send sentences to the phrase-based decoder, built from a rule file.
#ifndef LEXORA_TRANSLATING_OFFLINE_RAPID_RESPONSE_FALLBACK_TO_PB_H_
#define LEXORA_TRANSLATING_OFFLINE_RAPID_RESPONSE_FALLBACK_TO_PB_H_

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "absl/status/statusor.h"

namespace translating::offline {

// Exact and substring patterns over the match-normalised sentence, and a word-count
// limit over the sentence as given. Rule files come from the remote configuration, so a
// malformed one is refused with a status and the caller loads without it.
//
// Immutable after creation; Match may run from several threads at once.
class FallbackToPB {
 public:
  // Parses a serialised `FallbackToPBRules`. Fails with DATA_LOSS when the bytes do not
  // parse, with INVALID_ARGUMENT "!pattern.empty()" for an empty pattern and
  // "rule.max_src_words() > 0" for a word limit below 1. A rule with nothing set is
  // skipped with the warning "Rule not set.". Empty bytes are a valid empty rule set.
  static absl::StatusOr<std::unique_ptr<FallbackToPB>> Create(std::string_view rules_bytes);

  FallbackToPB(const FallbackToPB&) = delete;
  FallbackToPB& operator=(const FallbackToPB&) = delete;

  // True when the sentence should go to the phrase-based decoder: it has at most
  // `max_src_words` words (split at spaces), or its match form equals an exact pattern
  // or contains a substring pattern. An empty rule set answers false without
  // normalising.
  bool Match(std::string_view sentence) const;

 private:
  FallbackToPB() = default;

  std::vector<std::string> exact_patterns;      // as stored in the file
  std::vector<std::string> substring_patterns;  // as stored in the file
  int32_t max_src_words = 0;                    // the largest limit seen; 0 = no limit rule
};

}  // namespace translating::offline

#endif  // LEXORA_TRANSLATING_OFFLINE_RAPID_RESPONSE_FALLBACK_TO_PB_H_
