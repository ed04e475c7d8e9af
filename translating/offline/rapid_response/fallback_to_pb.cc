/*
 * Decides which sentences go to the phrase-based decoder. Create parses a rule file and sorts its
 * rules into two pattern lists and one word limit; a single invalid rule makes it return an error
 * instead of an object. Match then tries the tests from cheap to costly: the word count on the
 * sentence as given, then exact and substring patterns on its match form.
 */
#include "translating/offline/rapid_response/fallback_to_pb.h"

#include <algorithm>
#include <climits>

#include "absl/status/status.h"
#include "base/logging.h"
#include "text/normalize/normalize_utf8.h"
#include "translating/offline/rapid_response/fallback_to_pb.pb.h"

namespace translating::offline {
namespace {

// Words of the sentence as given, split at single spaces with empty pieces dropped.
int64_t CountWords(std::string_view sentence) {
  int64_t words = 0;
  bool in_word = false;
  for (char c : sentence) {
    if (c == ' ') {
      in_word = false;
    } else if (!in_word) {
      in_word = true;
      ++words;
    }
  }
  return words;
}

}  // namespace

absl::StatusOr<std::unique_ptr<FallbackToPB>> FallbackToPB::Create(std::string_view rules_bytes) {
  FallbackToPBRules fallback_rules_pb;
  // ParseFromArray takes an int length, so a larger size is refused before the cast could change
  // it.
  if (rules_bytes.size() > static_cast<size_t>(INT_MAX) ||
      !fallback_rules_pb.ParseFromArray(rules_bytes.data(), static_cast<int>(rules_bytes.size()))) {
    return absl::DataLossError(
        "fallback_rules_pb.ParseFromArray(fallback_rules_str.data(), fallback_rules_str.size())");
  }
  std::unique_ptr<FallbackToPB> fallback(new FallbackToPB());
  for (const FallbackToPBRule& rule : fallback_rules_pb.rules()) {
    switch (rule.sub_rule_case()) {
      case FallbackToPBRule::kSubStrMatch: {
        const std::string& pattern = rule.sub_str_match().source_pattern();
        if (pattern.empty()) return absl::InvalidArgumentError("!pattern.empty()");
        (rule.sub_str_match().exact_match() ? fallback->exact_patterns
                                            : fallback->substring_patterns)
            .push_back(pattern);
        break;
      }
      case FallbackToPBRule::kMaxSrcWords:
        if (rule.max_src_words() <= 0) {
          return absl::InvalidArgumentError("rule.max_src_words() > 0");
        }
        // Several limits merge into the largest: 2, 5 and 4 give 5, whatever their order in the
        // file.
        fallback->max_src_words = std::max(fallback->max_src_words, rule.max_src_words());
        break;
      case FallbackToPBRule::SUB_RULE_NOT_SET:
        LX_LOG(WARNING) << "Rule not set.";
        break;
    }
  }
  return fallback;
}

bool FallbackToPB::Match(std::string_view sentence) const {
  if (max_src_words == 0 && exact_patterns.empty() && substring_patterns.empty()) return false;
  // An empty sentence has 0 words, so it matches under any limit rule.
  if (max_src_words > 0 && CountWords(sentence) <= max_src_words) return true;
  // With a limit rule alone, a longer sentence is settled here and is not normalised.
  if (exact_patterns.empty() && substring_patterns.empty()) return false;
  const std::string normalized = NormalizeUTF8::NormalizeForMatch(sentence);
  for (const std::string& pattern : exact_patterns) {
    if (normalized == pattern) return true;
  }
  for (const std::string& pattern : substring_patterns) {
    if (normalized.find(pattern) != std::string::npos) return true;
  }
  return false;
}

}  // namespace translating::offline
