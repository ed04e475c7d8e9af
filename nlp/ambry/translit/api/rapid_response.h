// Fixed transliterations that a language package gives outright: a piece of text that
// equals a rule's source, byte for byte, is answered with the rule's target instead of
// going to the engine.
#ifndef LEXORA_NLP_AMBRY_TRANSLIT_API_RAPID_RESPONSE_H_
#define LEXORA_NLP_AMBRY_TRANSLIT_API_RAPID_RESPONSE_H_

#include <memory>
#include <string>
#include <string_view>

#include "absl/container/flat_hash_map.h"
#include "absl/status/status.h"
#include "absl/status/statusor.h"

namespace translit::api {

// Immutable after creation; lookups may run from several threads at once.
class TransliterateRapidResponse {
 public:
  // Parses a serialized TransliterateRapidResponseRules (the package's
  // "translit_rapid_response_<language>.pb.bin"). INTERNAL "Failed to parse rapid
  // response rules proto" when the bytes do not parse (strings that are not valid UTF-8
  // included); INTERNAL "Duplication of source: <source>" when two rules share a source.
  // The bytes come from packages: no input stops the process.
  static absl::StatusOr<std::unique_ptr<TransliterateRapidResponse>> Create(
      std::string_view serialized_rules);

  TransliterateRapidResponse(const TransliterateRapidResponse&) = delete;
  TransliterateRapidResponse& operator=(const TransliterateRapidResponse&) = delete;

  // The target of the rule whose source is exactly `text`: written to `out`, true.
  // Without such a rule `out` is left untouched and the result is false.
  bool ApplyRules(std::string_view text, std::string* out) const;

  size_t size() const { return rules_.size(); }

 private:
  TransliterateRapidResponse() = default;
  absl::Status Init(std::string_view serialized_rules);

  absl::flat_hash_map<std::string, std::string> rules_;  // source -> target
};

}  // namespace translit::api

#endif  // LEXORA_NLP_AMBRY_TRANSLIT_API_RAPID_RESPONSE_H_
