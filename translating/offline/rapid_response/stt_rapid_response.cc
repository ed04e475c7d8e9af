/*
 * Parses a serialised rule message into a hash map in one pass, all or nothing, and then answers
 * lookups of whole texts from that map without changing it.
 */
#include "translating/offline/rapid_response/stt_rapid_response.h"

#include <climits>

#include "absl/status/status.h"
#include "absl/strings/str_cat.h"
#include "base/logging.h"
#include "base/strings.h"
#include "translating/offline/rapid_response/stt_rapid_response.pb.h"

namespace translating::offline {

absl::StatusOr<std::unique_ptr<STTRapidResponse>> STTRapidResponse::Create(
    std::string_view rules_bytes) {
  STTRapidResponseRules stt_rr_rules;
  // ParseFromArray takes its length as an int, so a larger view is refused before the cast could
  // turn its size into a wrong or negative number.
  if (rules_bytes.size() > static_cast<size_t>(INT_MAX) ||
      !stt_rr_rules.ParseFromArray(rules_bytes.data(), static_cast<int>(rules_bytes.size()))) {
    return absl::DataLossError(
        "stt_rr_rules.ParseFromArray(stt_rr_rules_str.data(), stt_rr_rules_str.size())");
  }
  std::unique_ptr<STTRapidResponse> stt(new STTRapidResponse());
  stt->rules_.reserve(stt_rr_rules.rules_size());
  for (const STTRapidResponseRule& rule : stt_rr_rules.rules()) {
    // emplace keeps the first entry and reports false for a repeated source. The partly filled
    // table is then destroyed with stt.
    if (!stt->rules_.emplace(rule.source(), rule.target()).second) {
      return absl::InvalidArgumentError(
          absl::StrCat("Duplication of source: ", rule.source()));
    }
  }
  return stt;
}

bool STTRapidResponse::ApplyRules(std::string_view text, std::string* target) const {
  LX_CHECK(target);
  const auto it = rules_.find(lexora::AsAbsl(text));
  if (it == rules_.end()) return false;
  *target = it->second;
  return true;
}

}  // namespace translating::offline
