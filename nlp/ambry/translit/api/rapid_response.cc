/*
 * Parses a serialized rule list once into a hash map and afterwards answers exact lookups from it.
 * Creation fails as a whole on bytes that do not parse or on a repeated source.
 */
#include "nlp/ambry/translit/api/rapid_response.h"

#include <climits>

#include "base/status.h"
#include "base/strings.h"
#include "nlp/ambry/translit/api/rapid_response.pb.h"

namespace translit::api {

absl::StatusOr<std::unique_ptr<TransliterateRapidResponse>> TransliterateRapidResponse::Create(
    std::string_view serialized_rules) {
  // Plain new, because make_unique cannot reach the private constructor.
  std::unique_ptr<TransliterateRapidResponse> rapid_response(new TransliterateRapidResponse);
  LX_RETURN_IF_ERROR(rapid_response->Init(serialized_rules));
  return rapid_response;
}

absl::Status TransliterateRapidResponse::Init(std::string_view serialized_rules_proto) {
  TransliterateRapidResponseRules rules;
  // The parser takes an int length: larger inputs would wrap, so they fail like bad bytes.
  LX_RET_CHECK(serialized_rules_proto.size() <= static_cast<size_t>(INT_MAX))
      << "Failed to parse rapid response rules proto";
  LX_RET_CHECK(rules.ParseFromArray(serialized_rules_proto.data(), serialized_rules_proto.size()))
      << "Failed to parse rapid response rules proto";
  for (const TransliterateRapidResponseRule& rule : rules.rule()) {
    // try_emplace keeps the first target and reports a repeated source through `second`. Equal
    // targets do not excuse it. Create then drops the half-filled object.
    LX_RET_CHECK(rules_.try_emplace(rule.source(), rule.target()).second)
        << "Duplication of source: " << rule.source();
  }
  return absl::OkStatus();
}

bool TransliterateRapidResponse::ApplyRules(std::string_view text, std::string* out) const {
  auto it = rules_.find(lexora::AsAbsl(text));
  if (it == rules_.end()) return false;
  *out = it->second;
  return true;
}

}  // namespace translit::api
