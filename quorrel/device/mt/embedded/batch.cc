/*
 * Collects token and id sequences into a fixed-size padded batch for translation. The constructor
 * allocates everything for the two bounds, and AddSequence fills one row at a time, either called
 * directly or from AddSequencesFromText for each line of text. Ids, padding, lengths and the row
 * count are updated together, so rows below batch_size_ are complete and the rest are still all
 * padding.
 */
#include "quorrel/device/mt/embedded/batch.h"

#include <algorithm>
#include <charconv>
#include <utility>

#include "absl/status/status.h"
#include "absl/strings/str_cat.h"
#include "absl/strings/str_split.h"
#include "base/logging.h"
#include "base/strings.h"

namespace quorrel::device::mt::embedded {
namespace {

// Base-10 int32 with an optional sign and nothing else.
bool ParseInt32(std::string_view text, int32_t* out) {
  // std::from_chars takes a minus sign but no plus, so the plus is removed here, and "+-5" is
  // refused explicitly.
  if (!text.empty() && text[0] == '+') {
    text.remove_prefix(1);
    if (!text.empty() && text[0] == '-') return false;
  }
  if (text.empty()) return false;
  const char* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, *out, 10);
  // Overflow shows in ec and trailing characters in ptr: "12x" stops early and fails, though *out
  // then already holds 12.
  return ec == std::errc() && ptr == end;
}

// The pieces are views into `text` and must not outlive it.
std::vector<std::string_view> SplitNonEmpty(std::string_view text, char sep) {
  std::vector<std::string_view> out;
  for (absl::string_view piece : absl::StrSplit(lexora::AsAbsl(text), sep, absl::SkipEmpty())) {
    out.push_back(lexora::AsStd(piece));
  }
  return out;
}

}  // namespace

absl::StatusOr<Batch> Batch::Create(int32_t sequence_length_ub, int32_t batch_size_ub,
                                    bool reverse_ids, bool time_major) {
  if (sequence_length_ub <= 0) {
    return absl::InvalidArgumentError(
        absl::StrCat("sequence length bound must be above 0: ", sequence_length_ub));
  }
  if (batch_size_ub <= 0) {
    return absl::InvalidArgumentError(
        absl::StrCat("batch size bound must be above 0: ", batch_size_ub));
  }
  return Batch(sequence_length_ub, batch_size_ub, reverse_ids, time_major);
}

Batch::Batch(int32_t sequence_length_ub, int32_t batch_size_ub, bool reverse_ids, bool time_major)
    : sequence_length_ub_(sequence_length_ub),
      batch_size_ub_(batch_size_ub),
      reverse_ids_(reverse_ids),
      time_major_(time_major) {
  LX_CHECK(sequence_length_ub_ > 0);
  LX_CHECK(batch_size_ub_ > 0);
  // Widened before multiplying, so large bounds do not overflow int32.
  const size_t size = static_cast<size_t>(sequence_length_ub_) * batch_size_ub_;
  tokens_.resize(batch_size_ub_);
  ids_.assign(size, 0);
  // 1 marks padding and 0 a real id, so an untouched row is entirely padding.
  padding_.assign(size, 1.0f);
  sequence_lengths_.assign(batch_size_ub_, 0);
}

// On false both arguments are left as they were; on success both are emptied.
bool Batch::AddSequence(std::vector<std::string>& tokens, std::vector<int32_t>& ids) {
  if (batch_size_ == batch_size_ub_ || tokens.empty() || ids.empty()) return false;
  const int32_t b = batch_size_;
  tokens_[b] = std::move(tokens);
  tokens.clear();

  std::vector<int32_t> stored = std::move(ids);
  ids.clear();
  if (stored.size() > static_cast<size_t>(sequence_length_ub_)) {
    // The end-of-sentence id survives truncation; the tail of the sentence does not.
    LX_LOG_FIRST_N(WARNING, 10) << "Truncating a sequence of " << stored.size()
                                << " ids to the length bound " << sequence_length_ub_;
    const int32_t last = stored.back();
    // With bound 4, {5, 6, 7, 8, 2} becomes {5, 6, 7, 2}.
    stored.resize(sequence_length_ub_);
    stored.back() = last;
  }
  const int32_t n = static_cast<int32_t>(stored.size());
  // Keeps the last id in place: {5, 6, 7, 2} becomes {7, 6, 5, 2}. Up to two ids there is nothing
  // to swap.
  if (reverse_ids_ && n > 2) std::reverse(stored.begin(), stored.end() - 1);

  for (int32_t t = 0; t < n; ++t) {
    ids_[Index(b, t)] = stored[t];
    padding_[Index(b, t)] = 0.0f;
  }
  sequence_lengths_[b] = n;
  max_sequence_length_ = std::max(max_sequence_length_, n);
  ++batch_size_;
  return true;
}

// Expects "tokens<tab>ids" lines and skips empty ones. It stops at the first bad line, and rows
// added before that stay in the batch.
bool Batch::AddSequencesFromText(std::string_view text) {
  for (std::string_view line : SplitNonEmpty(text, '\n')) {
    std::vector<std::string_view> fields;
    // Empty fields are kept here, so a line ending in its only tab has two fields and is then
    // refused by AddSequence for lack of ids.
    for (absl::string_view field : absl::StrSplit(lexora::AsAbsl(line), '\t')) {
      fields.push_back(lexora::AsStd(field));
    }
    if (fields.size() != 2) return false;

    std::vector<std::string> tokens;
    for (std::string_view token : SplitNonEmpty(fields[0], ' ')) tokens.emplace_back(token);
    std::vector<int32_t> ids;
    for (std::string_view piece : SplitNonEmpty(fields[1], ' ')) {
      int32_t id;
      if (!ParseInt32(piece, &id)) return false;
      ids.push_back(id);
    }
    if (!AddSequence(tokens, ids)) return false;
  }
  return true;
}

}  // namespace quorrel::device::mt::embedded
