/*
 * Rewrites Tamil, Ethiopic and Malayalam text by matching UTF-8 bytes. The Tamil code compares
 * neighbouring words and the Ethiopic code is a fixed substitution, while the Malayalam code runs
 * GlobalReplaceWithOffsetMap once per table row. That function builds the new text and an
 * icu::Edits record side by side, then composes the record into the caller's map, so string and
 * map must be handed on together from pass to pass.
 */
#include "nlp/preproc/internal/script_normalizers.h"

#include <utility>
#include <vector>

#include "absl/strings/match.h"
#include "absl/strings/str_join.h"
#include "absl/strings/str_replace.h"
#include "absl/strings/str_split.h"
#include "base/logging.h"
#include "base/strings.h"
#include "unicode/errorcode.h"

// Tamil KA, CA, TA and PA with virama, each before a word beginning with the same letter.
const char TamilPreProcessor::kTamilDropJoinSuffixes[] =
    "\u0B95\u0BCD:\u0B95,\u0B9A\u0BCD:\u0B9A,\u0BA4\u0BCD:\u0BA4,\u0BAA\u0BCD:\u0BAA";

bool TamilPreProcessor::ApplyTamilNormalization(const std::string& input, std::string* output) {
  // Cleared before `input` is read, so `output` must not point to the same string.
  output->clear();
  std::vector<std::pair<std::string, std::string>> drop_join;
  for (const absl::string_view entry : absl::StrSplit(kTamilDropJoinSuffixes, ',')) {
    const std::vector<std::string> pairs = absl::StrSplit(entry, ':');
    LX_CHECK(2 == pairs.size());
    drop_join.emplace_back(pairs[0], pairs[1]);
  }
  std::vector<std::string> words = absl::StrSplit(input, ' ', absl::SkipEmpty());
  // Written as j + 1 < size because size() - 1 would wrap around when there are no words.
  for (size_t j = 0; j + 1 < words.size(); ++j) {
    for (const auto& [ending, next] : drop_join) {
      if (!absl::EndsWith(words[j], ending)) continue;
      // The loop runs left to right, so words[j + 1] is still uncut here, even if it loses its own
      // ending in the next round.
      if (!next.empty() && !absl::StartsWith(words[j + 1], next)) continue;
      LX_VLOG(2) << "Stripping ending: " << ending;
      words[j].resize(words[j].size() - ending.size());
      LX_VLOG(2) << "Final string: " << words[j];
      break;
    }
  }
  *output = absl::StrJoin(words, " ");
  return true;
}

namespace nlp {
namespace {

struct Chillu {
  const char* old_form;  // consonant, virama, zero-width joiner (9 bytes)
  const char* atomic;    // 3 bytes
};

// No two rows share a consonant and no atomic form contains a pattern, so the order of the rows
// does not affect the resulting text.
constexpr Chillu kChilluTable[] = {
    {"\u0D23\u0D4D\u200D", "\u0D7A"}, {"\u0D28\u0D4D\u200D", "\u0D7B"},
    {"\u0D30\u0D4D\u200D", "\u0D7C"}, {"\u0D32\u0D4D\u200D", "\u0D7D"},
    {"\u0D33\u0D4D\u200D", "\u0D7E"},
};

// Byte length of the text the edits lead to. The coarse iterator visits unchanged spans too, so
// spans of 1 unchanged, 2 to 1 and 5 unchanged give 1 + 1 + 5 = 7.
int32_t NewLength(const icu::Edits& edits) {
  int32_t length = 0;
  icu::Edits::Iterator it = edits.getCoarseIterator();
  icu::ErrorCode status;
  while (it.next(status)) length += it.newLength();
  return length;
}

}  // namespace

std::string ReplaceEthiopicChars(std::string_view text) {
  return absl::StrReplaceAll(lexora::AsAbsl(text),
                             {{"\u1360", "   "}, {"\u1361", "   "}, {"\u1368", "   "}});
}

void NormalizeMalayalamChilluEncoding(std::string* s, OffsetMap* offset_map) {
  LX_CHECK(lexora::IsStructurallyValidUtf8(*s)) << "Invalid UTF-8";
  for (const Chillu& row : kChilluTable) {
    GlobalReplaceWithOffsetMap(row.old_form, row.atomic, s, offset_map);
  }
}

void GlobalReplaceWithOffsetMap(std::string_view from, std::string_view to, std::string* s,
                                OffsetMap* offset_map) {
  LX_CHECK(s != nullptr) << "s";
  if (from.empty()) return;
  size_t found = s->find(from);
  if (found == std::string::npos) return;

  // Built apart from *s, because the searches and the length check below still need the old text.
  std::string result;
  icu::Edits diff;
  size_t done = 0;
  while (found != std::string::npos) {
    result.append(*s, done, found - done);
    result.append(to);
    if (found > done) diff.addUnchanged(static_cast<int32_t>(found - done));
    // An insertion, then a deletion: the new bytes map to where the old ones began, and the
    // old ones to the position after the new ones.
    diff.addReplace(0, static_cast<int32_t>(to.size()));
    diff.addReplace(static_cast<int32_t>(from.size()), 0);
    // The search goes on in the old text behind the match, so inserted bytes are never matched
    // again and replacing "y" by "yy" ends.
    done = found + from.size();
    found = s->find(from, done);
  }
  result.append(*s, done, std::string::npos);
  // The tail must be recorded as well: merging requires the old lengths in `diff` to add up to the
  // size of *s.
  if (s->size() > done) diff.addUnchanged(static_cast<int32_t>(s->size() - done));

  if (offset_map != nullptr) {
    const icu::Edits& base = offset_map->edits();
    icu::Edits composed;
    // An empty map has no length that could match *s, so the new edit becomes the whole map
    // instead of being merged.
    if (NewLength(base) == 0) {
      composed = std::move(diff);
    } else {
      icu::ErrorCode status;
      LX_CHECK_EQ(NewLength(base), static_cast<int32_t>(s->size()))
          << "OffsetMap::ComposeOffsetMap(&diff_offsetmap, &base_offsetmap, offsetmap)";
      composed.mergeAndAppend(base, diff, status);
      LX_CHECK(status.isSuccess())
          << "OffsetMap::ComposeOffsetMap(&diff_offsetmap, &base_offsetmap, offsetmap)";
    }
    *NormalizeUTF8::GetOffsetMapEdits(offset_map) = std::move(composed);
  }
  *s = std::move(result);
}

}  // namespace nlp
