/*
 * Corrects neural translations by replacing bad target spans that are aligned with given source
 * words. Create turns a rule file into a list of rules, and each ApplyRules overload ends in the
 * one that takes plain lists. That one normalises source and target once, then lets the rules run
 * in turn on the same lists. A rule finds its source spans, walks the target for its bad text, and
 * collapses a sufficiently aligned span into one token. Target, normalised target and alignment
 * columns must shrink together, because one index addresses all three.
 */
#include "translating/offline/rapid_response/nmt_rapid_response.h"

#include <algorithm>
#include <climits>

#include "absl/status/status.h"
#include "base/logging.h"
#include "text/normalize/normalize_utf8.h"
#include "translating/offline/rapid_response/nmt_rapid_response.pb.h"

namespace translating::offline {
namespace {

// Keeps one entry per token, so an index into the result is also valid for the original tokens and
// the alignment.
std::vector<std::string> NormalizeAll(const std::vector<std::string>& tokens) {
  std::vector<std::string> normalized;
  normalized.reserve(tokens.size());
  for (const std::string& token : tokens) {
    normalized.push_back(NormalizeUTF8::NormalizeForMatch(token));
  }
  return normalized;
}

}  // namespace

// Eats the pattern from the front, one token at a time. For "new york" and {"new", "york"} with
// ignore_spaces, "new" leaves " york", the space is dropped, and "york" equals the rest, giving 2.
int FindASpan(const std::vector<std::string>& tokens, int start_idx, std::string_view pattern,
              bool ignore_spaces) {
  if (pattern.empty()) return -1;
  LX_CHECK_GE(start_idx, 0);
  for (size_t i = static_cast<size_t>(start_idx); i < tokens.size(); ++i) {
    const std::string& token = tokens[i];
    // An empty token at the start still belongs to the span: {"", "a"} searched for "a" from 0
    // gives 2.
    if (token.empty()) continue;
    if (pattern.size() < token.size() || pattern.compare(0, token.size(), token) != 0) return -1;
    if (pattern.size() == token.size()) return static_cast<int>(i + 1);
    pattern.remove_prefix(token.size());
    if (ignore_spaces) {
      while (!pattern.empty() && pattern.front() == ' ') pattern.remove_prefix(1);
    }
  }
  // The tokens ran out while part of the pattern was still unmatched.
  return -1;
}

// Spans may overlap: {"a", "", "b"} searched for "b" gives (1, 3) and (2, 3), as the empty token
// can start a span too.
std::set<std::pair<int, int>> FindSpans(const std::vector<std::string>& tokens,
                                        std::string_view pattern, bool ignore_spaces) {
  std::set<std::pair<int, int>> spans;
  if (pattern.empty()) return spans;
  for (int i = 0; i < static_cast<int>(tokens.size()); ++i) {
    const int end_idx = FindASpan(tokens, i, pattern, ignore_spaces);
    if (end_idx == -1) continue;
    LX_CHECK_GT(end_idx, i);
    spans.emplace(i, end_idx);
  }
  return spans;
}

// Members are initialised in the order of their declaration, and two of them are computed from
// earlier ones, so good_target, normalized_good_target and good_target_has_bad_target must stay
// declared in that order. The source and the bad target are stored unchanged and therefore have to
// be in match form in the rule file.
NMTRapidResponse::Rule::Rule(const NMTRapidResponseRule& rule, bool ignore_spaces)
    : source(rule.source()),
      bad_target(rule.bad_target()),
      good_target(rule.good_target()),
      normalized_good_target(NormalizeUTF8::NormalizeForMatch(good_target)),
      good_target_has_bad_target(normalized_good_target.find(bad_target) != std::string::npos),
      ignore_spaces(ignore_spaces),
      attention_threshold(rule.attention_threshold()) {}

bool NMTRapidResponse::Rule::ApplyRule(const std::vector<std::string>& normalized_source,
                                       std::vector<std::string>* normalized_target,
                                       std::vector<std::string>* target,
                                       std::vector<std::vector<float>>* alignment) const {
  // Searched once, because replacements change the target side and leave the source as it is.
  const std::set<std::pair<int, int>> source_spans =
      FindSpans(normalized_source, source, ignore_spaces);
  if (source_spans.empty()) return false;
  bool applied = false;
  // The target lists shrink as spans are replaced, so the bound is re-read every time.
  for (int start_idx = 0; start_idx < static_cast<int>(normalized_target->size()); ++start_idx) {
    const int end_idx = FindASpan(*normalized_target, start_idx, bad_target, ignore_spaces);
    if (end_idx == -1) continue;
    LX_CHECK_GT(end_idx, start_idx);
    // Keeps a correct translation from being expanded again. With bad "york" and good "new york",
    // the target {"new", "york"} has the bad span (1, 2) inside the good span (0, 2), so it is
    // skipped. The good spans are searched anew each time because earlier replacements shift the
    // indexes.
    if (good_target_has_bad_target) {
      bool inside_good_target = false;
      for (const auto& [good_start, good_end] :
           FindSpans(*normalized_target, normalized_good_target, ignore_spaces)) {
        if (good_start <= start_idx && good_end >= end_idx) {
          inside_good_target = true;
          break;
        }
      }
      if (inside_good_target) continue;
    }
    for (const auto& [src_start, src_end] : source_spans) {
      // Two source tokens with 0.4 each on one target token sum to 0.8, and divided by one target
      // token this reaches a threshold of 0.8.
      float sum = 0;
      for (int s = src_start; s < src_end; ++s) {
        const std::vector<float>& row = (*alignment)[s];
        for (int t = start_idx; t < end_idx; ++t) sum += row[t];
      }
      // Divided by the target words only: several source words may share the mass.
      if (attention_threshold <= sum / static_cast<float>(end_idx - start_idx)) {
        UpdateTarget({start_idx, end_idx}, normalized_target, target, alignment);
        applied = true;
        // One sufficiently aligned source span is enough. After the replacement end_idx no longer
        // describes the target, so no further source span may be tried with it. The outer loop
        // then moves past the new token, so this rule does not start another match at it.
        break;
      }
    }
  }
  return applied;
}

void NMTRapidResponse::Rule::UpdateTarget(std::pair<int, int> span,
                                          std::vector<std::string>* normalized_target,
                                          std::vector<std::string>* target,
                                          std::vector<std::vector<float>>* alignment) const {
  const int start = span.first;
  const int end = span.second;
  const int span_len = end - start;
  LX_CHECK_GT(span_len, 0);
  for (std::vector<float>& row : *alignment) {
    float sum = 0;
    for (int t = start; t < end; ++t) sum += row[t];
    // The mean is stored before the erase, while the columns still have their old positions. A row
    // {0, 0.8, 0, 0.2} with span (2, 4) becomes {0, 0.8, 0.1}. For a span of one token the erased
    // range is empty and the value stays.
    row[start] = sum / static_cast<float>(span_len);
    row.erase(row.begin() + start + 1, row.begin() + end);
  }
  (*target)[start] = good_target;
  target->erase(target->begin() + start + 1, target->begin() + end);
  (*normalized_target)[start] = normalized_good_target;
  // The match form shrinks with the target, and since it now holds the good text, later rules can
  // match it.
  normalized_target->erase(normalized_target->begin() + start + 1,
                           normalized_target->begin() + end);
}

absl::StatusOr<std::unique_ptr<NMTRapidResponse>> NMTRapidResponse::Create(
    std::string_view rules_bytes, bool ignore_spaces) {
  NMTRapidResponseRules nmt_rr_rules;
  if (rules_bytes.size() > static_cast<size_t>(INT_MAX) ||
      !nmt_rr_rules.ParseFromArray(rules_bytes.data(), static_cast<int>(rules_bytes.size()))) {
    return absl::DataLossError(
        "nmt_rr_rules.ParseFromArray(nmt_rr_rules_str.data(), nmt_rr_rules_str.size())");
  }
  std::unique_ptr<NMTRapidResponse> nmt(new NMTRapidResponse());
  // An unusable rule is dropped and the rest still load. The checks form one chain, so a rule with
  // several faults is logged with the first one found.
  for (const NMTRapidResponseRule& rule : nmt_rr_rules.rules()) {
    if (rule.source().empty()) {
      LX_LOG(WARNING) << "Rule ignored: source is empty.";
    } else if (rule.bad_target().empty()) {
      LX_LOG(WARNING) << "Rule ignored: bad target is empty.";
    } else if (rule.good_target().empty()) {
      LX_LOG(WARNING) << "Rule ignored: good target is empty.";
    } else if (rule.attention_threshold() > 1.0f) {
      LX_LOG(WARNING) << "Rule ignored: attent threshold is greater than 1.0.";
    } else {
      nmt->rules.emplace_back(rule, ignore_spaces);
    }
  }
  return nmt;
}

bool NMTRapidResponse::ApplyRules(const std::vector<std::string>& source,
                                  std::vector<std::string>* target,
                                  std::vector<std::vector<float>>* align_prob) const {
  // Returns before the size checks, so an empty rule set accepts lists of any size.
  if (rules.empty()) return false;
  // The rules index rows and columns without further checks, so both dimensions are verified here
  // once.
  LX_CHECK_EQ(align_prob->size(), source.size());
  for (const std::vector<float>& row : *align_prob) {
    LX_CHECK_EQ(row.size(), target->size());
  }
  const std::vector<std::string> normalized_source = NormalizeAll(source);
  std::vector<std::string> normalized_target = NormalizeAll(*target);
  bool applied = false;
  for (const Rule& rule : rules) {
    // The call comes first in the condition, so a rule still runs after an earlier one has
    // applied.
    if (rule.ApplyRule(normalized_source, &normalized_target, target, align_prob)) applied = true;
  }
  return applied;
}

bool NMTRapidResponse::ApplyRules(const std::vector<std::string>& source,
                                  DecodeOut* decode_out) const {
  return ApplyRules(source, &decode_out->tokens, &decode_out->alignment_prob);
}

bool NMTRapidResponse::ApplyRules(translator::base::TranslateInstance* instance) const {
  if (instance->alignment_prob.empty()) return false;
  LX_CHECK_GE(instance->query_preprocessed.size(),
              instance->alignment_prob.size());
  std::vector<std::vector<float>> alignment = instance->alignment_prob;
  // Output tokens beyond the width of the first alignment row are left out: three tokens and two
  // columns give a target of two.
  const size_t columns =
      std::min(alignment.front().size(), instance->translation_tokens.size());
  std::vector<std::string> target(instance->translation_tokens.begin(),
                                  instance->translation_tokens.begin() + columns);
  // Likewise, source tokens without an alignment row, such as a closing end-of-sentence token, are
  // cut off so that the row count matches.
  const std::vector<std::string> source(
      instance->query_preprocessed.begin(),
      instance->query_preprocessed.begin() + alignment.size());
  if (!ApplyRules(source, &target, &alignment)) return false;
  instance->rapid_response_tokens = std::move(target);
  instance->rapid_response_alignment_prob = std::move(alignment);
  return true;
}

}  // namespace translating::offline
