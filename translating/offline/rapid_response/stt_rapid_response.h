// Whole-sentence answers of the short-text route, built from a rule file.
#ifndef LEXORA_TRANSLATING_OFFLINE_RAPID_RESPONSE_STT_RAPID_RESPONSE_H_
#define LEXORA_TRANSLATING_OFFLINE_RAPID_RESPONSE_STT_RAPID_RESPONSE_H_

#include <memory>
#include <string>
#include <string_view>

#include "absl/container/flat_hash_map.h"
#include "absl/status/statusor.h"

namespace translating::offline {

// A table from query to answer. Rule files come from the remote configuration, so a
// malformed one is refused with a status and the caller loads without it.
//
// Immutable after creation; ApplyRules may run from several threads at once.
class STTRapidResponse {
 public:
  // Parses a serialised `STTRapidResponseRules`. Fails with DATA_LOSS when the bytes do
  // not parse (bad wire data or a string that is not valid UTF-8) and with
  // INVALID_ARGUMENT "Duplication of source: <source>" when a source repeats. Empty
  // bytes are a valid empty rule set.
  static absl::StatusOr<std::unique_ptr<STTRapidResponse>> Create(std::string_view rules_bytes);

  STTRapidResponse(const STTRapidResponse&) = delete;
  STTRapidResponse& operator=(const STTRapidResponse&) = delete;

  // Looks `text` up byte for byte; the caller prepares the key (match-normalised).
  // Returns true and sets *target to the answer when found; otherwise leaves *target
  // untouched. REQUIRES: target != nullptr.
  bool ApplyRules(std::string_view text, std::string* target) const;

 private:
  STTRapidResponse() = default;

  absl::flat_hash_map<std::string, std::string> rules_;  // source -> target
};

}  // namespace translating::offline

#endif  // LEXORA_TRANSLATING_OFFLINE_RAPID_RESPONSE_STT_RAPID_RESPONSE_H_
