/*
 * Trims and rearranges a sorted vector of candidates in place. The pruning rules share one
 * mechanism: each hands KeepIf a predicate that carries its own counters, and KeepIf asks it once
 * per candidate from front to back, so candidates nearer the front use up a limit first. The emoji
 * step works differently: it picks at most one emoji for an annotatable word, reserves places for
 * the emojis that move, then fills the free places with the remaining candidates in order.
 */
#include "i18n/input/engine/hmm/internal/decoder/candidate_list_rules.h"

#include <algorithm>
#include <map>
#include <optional>
#include <unordered_map>
#include <unordered_set>

namespace z18a_vuvir::engine::hmm {
namespace {

using proto::CandidateStatus;

bool IsVariationSelector(uint32_t c) {
  return (c >= 0xFE00 && c <= 0xFE0F) || (c >= 0xE0100 && c <= 0xE01EF) || (c >= 0x180B && c <= 0x180F);
}

// Keeps the candidates for which `keep` holds, in order.
template <typename Keep>
void KeepIf(std::vector<Candidate>* candidates, Keep keep) {
  std::vector<Candidate> kept;
  kept.reserve(candidates->size());
  for (Candidate& candidate : *candidates) {
    if (keep(candidate)) kept.push_back(std::move(candidate));
  }
  *candidates = std::move(kept);
}

template <typename Matches>
void PruneMatches(int32_t max, std::vector<Candidate>* candidates, Matches matches) {
  if (max < 0 || static_cast<size_t>(max) >= candidates->size()) return;
  int32_t seen = 0;
  // The short circuit leaves `seen` alone for candidates that do not match, so it counts matches
  // and not list positions. With max 1 and matches at places 2 and 5, the first sees 0 < 1 and
  // stays, the second sees 1 < 1 and goes. A max of 0 removes every match.
  KeepIf(candidates, [&](const Candidate& c) { return !matches(c) || seen++ < max; });
}

bool HasStateFlag(const Candidate& c, uint16_t flag) {
  const DecodingState* state = c.GetDecodingState();
  return state != nullptr && (state->flags & flag) != 0;
}

}  // namespace

size_t Utf8LengthIgnoringVariationSelectors(std::string_view text) {
  size_t count = 0;
  size_t i = 0;
  while (i < text.size()) {
    const auto lead = static_cast<unsigned char>(text[i]);
    size_t length = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : (lead >> 3) == 0x1E ? 4 : 1;
    if (i + length > text.size()) length = 1;
    // The mask strips the length marker from the lead byte: 0x7F >> 3 leaves 0x0F for three bytes,
    // so E2 9D A4 builds up to 0x2764.
    uint32_t c = length == 1 ? lead : lead & (0x7F >> length);
    for (size_t j = 1; j < length; ++j) {
      const auto next = static_cast<unsigned char>(text[i + j]);
      if ((next & 0xC0) != 0x80) {
        // Only the lead byte is consumed, so the byte that broke the sequence is read again as a
        // possible lead.
        length = 1;
        c = lead;
        break;
      }
      c = (c << 6) | (next & 0x3F);
    }
    if (length == 1 || !IsVariationSelector(c)) ++count;
    i += length;
  }
  return count;
}

bool IsSingleCharCandidate(const Candidate& candidate) {
  return Utf8LengthIgnoringVariationSelectors(candidate.cached_string()) == 1;
}

void CullViterbiCandidates(int32_t max_multi_path, int32_t max_oov, std::vector<Candidate>* candidates) {
  int32_t viterbi_seen = 0;
  int32_t oov_kept = 0;
  KeepIf(candidates, [&](const Candidate& c) {
    if (!c.IsViterbi()) return true;
    const bool within_paths = viterbi_seen < max_multi_path || c.min_path_length() < 2;
    // Counted even when the candidate is dropped here or by the out-of-vocabulary test below. With
    // limits 2 and 0, an out-of-vocabulary candidate in second place is removed but still uses up
    // the second path place, so a third one stays only if its shortest path has one state.
    ++viterbi_seen;
    if (!within_paths) return false;
    if (max_oov < 0 || !c.IsOOVCandidate()) return true;
    return oov_kept++ < max_oov;
  });
}

void PruneCandidatesByCountLimits(const std::vector<int32_t>& limits, std::vector<Candidate>* candidates) {
  if (candidates->size() <= kMaxCountIgnoreCandidatesLimit) return;
  std::vector<int32_t> counts(limits.size(), 0);
  KeepIf(candidates, [&](const Candidate& c) {
    const int source = c.GetPrimaryDataSource();
    if (source < 0 || static_cast<size_t>(source) >= limits.size()) return true;
    if (counts[source] >= limits[source]) return false;
    ++counts[source];
    return true;
  });
}

void PruneMultiCharacterWordNonViterbiCandidates(int32_t max, std::vector<Candidate>* candidates) {
  PruneMatches(max, candidates, [](const Candidate& c) { return !c.IsViterbi() && !IsSingleCharCandidate(c); });
}

void PruneCompletionCandidates(int32_t max, std::vector<Candidate>* candidates) {
  PruneMatches(max, candidates, [](const Candidate& c) { return c.IsCompletion(); });
}

void PruneNonConfidentAndInitialExpansionCandidates(int32_t max_non_confident, int32_t max_initial_expansion,
                                                    std::vector<Candidate>* candidates) {
  PruneMatches(max_non_confident, candidates, [](const Candidate& c) {
    return c.type() == CandidateStatus::STATE && !HasStateFlag(c, Candidate::kConfidentState);
  });
  // This works on the list the first rule has already shortened, and `max_initial_expansion` is
  // compared with that smaller size. A confident state that expands an initial is counted here
  // only.
  PruneMatches(max_initial_expansion, candidates, [](const Candidate& c) {
    return c.type() == CandidateStatus::STATE && HasStateFlag(c, Candidate::kInitialExpansionState) &&
           !IsSingleCharCandidate(c);
  });
}

void MaybeRemoveNonConfidentPornViterbiCandidates(const GenerationModelInterface* generation_model,
                                                  const OffensiveEntryFunction& is_offensive,
                                                  std::vector<Candidate>* candidates) {
  if (generation_model == nullptr || candidates->empty()) return;
  GenerationModelInterface::WordIterator* words = generation_model->GetWordIterator(EXACT_MATCH);
  if (words == nullptr) return;
  const auto offensive = [&](const Candidate& c) {
    if (!c.IsViterbi() || c.single_known_word()) return false;
    // One iterator serves all candidates, so each lookup has to start without the word of the
    // previous one.
    words->Reset();
    if (!words->PushWord(c.cached_string()) || words->Done()) return false;
    GenerationModelInterface::EntryData entry;
    return words->GetEntryData(&entry) && is_offensive(entry);
  };
  // The verdicts are collected before anything is removed, because whether the first candidate
  // must be spared is known only after the last one has been checked.
  std::vector<bool> removed(candidates->size());
  bool all_removed = true;
  for (size_t i = 0; i < candidates->size(); ++i) {
    removed[i] = offensive((*candidates)[i]);
    all_removed = all_removed && removed[i];
  }
  words->Destroy();
  if (all_removed) removed[0] = false;
  size_t i = 0;
  KeepIf(candidates, [&](const Candidate&) { return !removed[i++]; });
}

void AdjustEmojiLocationInCandidateList(const EmojiLookup& lookup, bool keep_at_original_position,
                                        std::vector<Candidate>* candidates) {
  const size_t size = candidates->size();
  std::unordered_map<std::string, size_t> emoji_index;  // the first emoji of each text
  for (size_t i = 0; i < size; ++i) {
    // A text already present is not replaced, so a later emoji with the same text has no entry: no
    // word can claim it, and it is placed like an ordinary candidate.
    if ((*candidates)[i].emoji()) emoji_index.emplace((*candidates)[i].cached_string(), i);
  }
  if (emoji_index.empty()) return;

  // Word index -> the emoji that follows it.
  std::map<size_t, size_t> moves;
  std::unordered_set<size_t> matched;
  for (size_t i = 0; i < size; ++i) {
    const Candidate& word = (*candidates)[i];
    if (!word.emoji_annotatable()) continue;
    for (const std::string& value : lookup(word.cached_string())) {
      const auto found = emoji_index.find(value);
      if (found == emoji_index.end() || matched.contains(found->second)) continue;
      // Claimed even if it already stands behind the word and needs no move; otherwise the removal
      // of unclaimed emojis below would drop it.
      matched.insert(found->second);
      if (found->second != i + 1) moves.emplace(i, found->second);
      break;
    }
  }

  std::vector<std::optional<Candidate>> placed(size);
  std::vector<bool> used(size, false);
  size_t k = 0;
  for (const auto& [word, emoji] : moves) {
    // Copied into the lambda: older clang cannot capture a structured binding.
    const size_t earlier_emojis = static_cast<size_t>(std::count_if(
        moves.begin(), moves.end(), [word = word](const auto& move) { return move.second < word; }));
    // In "D a dog b" the word has index 2 and its emoji stood before it, so the place is 2 - 1 + 0
    // + 1 = 2. The emojis subtracted are distinct indices below `word`, so the unsigned difference
    // cannot wrap.
    const size_t position = word - earlier_emojis + k + 1;
    ++k;
    // A place outside the list or already taken leaves the emoji where it is.
    if (position >= size || placed[position].has_value()) continue;
    placed[position] = (*candidates)[emoji];
    if (!keep_at_original_position) used[emoji] = true;
  }
  if (!keep_at_original_position) {
    for (const auto& [text, index] : emoji_index) {
      if (!matched.contains(index)) used[index] = true;
    }
  }

  size_t end = 0;  // one past the last candidate placed in a free position
  size_t next = 0;
  // The places can run out before the candidates do: an emoji that is copied and also keeps its
  // original place takes two, and the last candidate is then dropped.
  for (size_t i = 0; i < size && next < size; ++i) {
    if (used[i]) continue;
    while (next < size && placed[next].has_value()) ++next;
    if (next == size) break;
    placed[next] = std::move((*candidates)[i]);
    end = ++next;
  }
  while (end < size && placed[end].has_value()) ++end;

  std::vector<Candidate> result;
  result.reserve(end);
  // Every place below `end` holds a value, because `next` passes a place only once it is filled,
  // so the dereference is valid.
  for (size_t i = 0; i < end; ++i) result.push_back(std::move(*placed[i]));
  *candidates = std::move(result);
}

}  // namespace z18a_vuvir::engine::hmm
