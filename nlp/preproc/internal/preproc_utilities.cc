/*
 * Reads, checks, builds and merges segments of annotated tokens. A segment keeps its raw text in a
 * USER_INPUT annotation and its tokens point into that text by byte range, so the raw, trimmed and
 * range readers and the consistency check all depend on those two agreeing. Overloads for wrappers
 * and lists delegate to the version for a single segment; lists of raw texts are concatenated,
 * while token and surface texts are joined with a separator and cleaned. Malformed annotations are
 * mostly logged and answered with an empty or default value, not a failure. Building goes from
 * optional sanitizing through splitting to the annotated segment.
 */
#include "nlp/preproc/internal/preproc_utilities.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "absl/strings/str_join.h"
#include "absl/strings/str_replace.h"
#include "absl/strings/str_split.h"
#include "base/logging.h"
#include "base/strings.h"
#include "text/normalize/normalize_utf8.h"
#include "unicode/utf8.h"

namespace nlp {
namespace {

using lexora::AsAbsl;
using lexora::AsStd;

// What error logs say about a token: sizes and annotation types, never its words.
std::string TokenLogText(const Token& token) {
  std::ostringstream out;
  out << "token of " << token.raw().size() << " raw and " << token.surface().size()
      << " surface bytes, annotations [";
  for (int k = 0; k < token.annotations_size(); ++k) {
    const TokenAnnotation& annotation = token.annotations(k);
    if (k > 0) out << ", ";
    out << TokenAnnotation_AnnotationTypes_Name(annotation.type()) << " with "
        << annotation.labels_size() << " labels";
  }
  out << "]";
  return out.str();
}

// Writes the words that TokenLogText leaves out, and only at verbosity 1. Callers log the error
// first and then call this.
void VlogTokenContent(const Token& token) {
  LX_VLOG(1) << "The token: raw \"" << token.raw() << "\", surface \"" << token.surface() << "\"";
}

// These overloads let the list templates below accept both segments held by value and pointers to
// wrappers. Pointers are dereferenced directly, so a list must not hold null.
const Segment& SegmentOf(const Segment& segment) { return segment; }
const Segment& SegmentOf(const TokenizableSegment* segment) { return *segment->segment(); }
const Segment& SegmentOf(const AnnotatableSegment* segment) { return *segment->segment(); }

template <typename List>
int SumTokens(const List& segments) {
  int n = 0;
  for (const auto& s : segments) n += SegmentOf(s).tokens_size();
  return n;
}

// Raw texts of a list: concatenated.
template <typename List, typename Text>
std::string Concatenate(const List& segments, Text text) {
  std::string out;
  for (const auto& s : segments) out += text(SegmentOf(s));
  return out;
}

// Space next to a tab goes first, then the remaining runs of spaces are reduced to one.
std::string Clean(std::string_view text) {
  return PreprocUtilities::RemoveExtraTokenSeparators(
      PreprocUtilities::RemoveTokenSegmentSeparator(text));
}

// Token and surface texts of a list: joined with the segment separator, then cleaned.
template <typename List, typename Text>
std::string JoinSegments(const List& segments, Text text) {
  std::string out;
  // A flag, not a test for empty output: a leading segment with empty text still gets its
  // separator, so before cleaning there is one separator between each pair of neighbours.
  bool first = true;
  for (const auto& s : segments) {
    if (!first) out += PreprocUtilities::kSegmentSeparator;
    first = false;
    out += text(SegmentOf(s));
  }
  return Clean(out);
}

// Counts code points in valid UTF-8 by skipping continuation bytes, those of the form 10xxxxxx.
// The bytes C3 A9 count as one: C3 masks to C0 and is counted, A9 masks to 80 and is not.
int CountCharacters(std::string_view text) {
  int n = 0;
  for (const char c : text) {
    if ((static_cast<uint8_t>(c) & 0xC0) != 0x80) ++n;
  }
  return n;
}

// Adds in 64 bits so that the sum cannot wrap, then caps it at INT32_MAX: 2147483000 plus 1000
// gives 2147483647. Only the upper end is capped, which suits the non-negative offsets
// MergeSegments passes.
int32_t Shifted(int32_t value, int64_t offset) {
  const int64_t shifted = static_cast<int64_t>(value) + offset;
  return static_cast<int32_t>(std::min<int64_t>(shifted, INT32_MAX));
}

}  // namespace

// --- ProblematicCharacters --------------------------------------------------------------

ProblematicCharacters::ProblematicCharacters() : code_points_({0x00AD, 0x2028, 0x2029, 0x202F}) {}

// True for the listed code points, for those below 0x20 other than 0x09 and 0x0A, and for 0x7F.
// Negative values, which the UTF-8 decoder gives for ill-formed bytes, are not covered; Sanitize
// handles them before asking.
bool ProblematicCharacters::HoldsFor(int code_point) const {
  if (code_points_.contains(code_point)) return true;
  if (code_point >= 0 && code_point < 0x20) return code_point != 0x09 && code_point != 0x0A;
  return code_point == 0x7F;
}

// --- Annotation lookup ------------------------------------------------------------------

int PreprocUtilities::GetTokenAnnotationIndex(const Token& token, const TokenType& type) {
  // The first match wins, so a second annotation of the same type is invisible to every lookup
  // built on this one. The result is -1 when there is no match.
  for (int k = 0; k < token.annotations_size(); ++k) {
    if (token.annotations(k).type() == type) return k;
  }
  return -1;
}

int PreprocUtilities::GetSegmentAnnotationIndex(const Segment& segment, int type) {
  for (int k = 0; k < segment.annotations_size(); ++k) {
    if (segment.annotations(k).type() == type) return k;
  }
  return -1;
}

// The pointer leads into the token's own annotation list: it is valid only while the token lives
// and that list is unchanged. Null means the token has no such annotation.
const TokenAnnotation* PreprocUtilities::GetTokenAnnotation(const Token& token, TokenType type) {
  const int k = GetTokenAnnotationIndex(token, type);
  return k < 0 ? nullptr : &token.annotations(k);
}

const SegmentAnnotation* PreprocUtilities::GetSegmentAnnotation(const Segment& segment,
                                                                const SegmentType& type) {
  const int k = GetSegmentAnnotationIndex(segment, type);
  return k < 0 ? nullptr : &segment.annotations(k);
}

bool PreprocUtilities::HasAnnotation(const Token& token, TokenType type) {
  return GetTokenAnnotationIndex(token, type) >= 0;
}

bool PreprocUtilities::HasAnnotation(const Segment& segment, SegmentType type) {
  return GetSegmentAnnotationIndex(segment, type) >= 0;
}

bool PreprocUtilities::IsMetaToken(const Token& token) {
  return HasAnnotation(token, TokenAnnotation::META_TOKEN);
}

bool PreprocUtilities::IsContextToken(const Token& token) {
  return HasAnnotation(token, TokenAnnotation::CONTEXT_TOKEN);
}

// Reads the position from the first label only. When the annotation, its label or the integer
// value is missing, the token keeps its own index i.
int PreprocUtilities::GetPosition(int i, const Token& token, TokenType type) {
  const TokenAnnotation* annotation = GetTokenAnnotation(token, type);
  if (annotation == nullptr || annotation->labels_size() < 1 ||
      !annotation->labels(0).has_int_value()) {
    return i;
  }
  return annotation->labels(0).int_value();
}

// --- Byte ranges ------------------------------------------------------------------------

PreprocUtilities::ByteOffsets PreprocUtilities::GetByteOffsets(const Token& token) {
  const TokenAnnotation* range = GetTokenAnnotation(token, TokenAnnotation::BEGIN_AND_END_BYTES);
  if (range == nullptr) return {0, 0};
  if (range->labels_size() != 2) {
    LX_LOG(ERROR) << "Token contains malformed BEGIN_AND_END_BYTES annotation: "
                  << TokenLogText(token);
    VlogTokenContent(token);
    return {0, 0};
  }
  return {range->labels(0).int_value(), range->labels(1).int_value()};
}

// Takes the begin of the first token and the end of the last without looking at those between. An
// edge token with no range contributes 0.
PreprocUtilities::ByteOffsets PreprocUtilities::GetByteOffsets(const Segment& segment) {
  if (segment.tokens_size() == 0) return {0, 0};
  return {GetByteOffsets(segment.tokens(0)).first,
          GetByteOffsets(segment.tokens(segment.tokens_size() - 1)).second};
}

// --- Token counts -----------------------------------------------------------------------

int PreprocUtilities::NumTokens(const Segment& segment) { return segment.tokens_size(); }
int PreprocUtilities::NumTokens(const TokenizableSegment& segment) {
  return segment.tokens_size();
}
int PreprocUtilities::NumTokens(const AnnotatableSegment& segment) {
  return segment.tokens_size();
}
int PreprocUtilities::NumTokens(const std::vector<Segment>& segments) {
  return SumTokens(segments);
}
int PreprocUtilities::NumTokens(const std::vector<TokenizableSegment*>& segments) {
  return SumTokens(segments);
}
int PreprocUtilities::NumTokens(const std::vector<AnnotatableSegment*>& segments) {
  return SumTokens(segments);
}

// --- Raw texts --------------------------------------------------------------------------

std::string PreprocUtilities::GetRawText(const Segment& segment) {
  const SegmentAnnotation* input = GetSegmentAnnotation(segment, SegmentAnnotation::USER_INPUT);
  if (input == nullptr) return "";
  if (input->labels_size() == 1 && input->labels(0).spans_size() == 1 &&
      input->labels(0).spans(0).has_string_value()) {
    return input->labels(0).spans(0).string_value();
  }
  LX_LOG(ERROR) << "Malformed USER_INPUT annotation";
  return "";
}

// This type answers with the same GetText() for raw, trimmed raw, tokenized and surface text.
std::string PreprocUtilities::GetRawText(const SplittableSegment& segment) {
  return segment.GetText();
}
std::string PreprocUtilities::GetRawText(const TokenizableSegment& segment) {
  return GetRawText(*segment.segment());
}
std::string PreprocUtilities::GetRawText(const AnnotatableSegment& segment) {
  return GetRawText(*segment.segment());
}
// Nothing is put between the texts, so the result equals the raw text of the segment that
// MergeSegments builds from the same list.
std::string PreprocUtilities::GetRawText(const std::vector<Segment>& segments) {
  return Concatenate(segments, [](const Segment& s) { return GetRawText(s); });
}
std::string PreprocUtilities::GetRawText(const std::vector<TokenizableSegment*>& segments) {
  return Concatenate(segments, [](const Segment& s) { return GetRawText(s); });
}
std::string PreprocUtilities::GetRawText(const std::vector<AnnotatableSegment*>& segments) {
  return Concatenate(segments, [](const Segment& s) { return GetRawText(s); });
}

std::string PreprocUtilities::GetRawText(std::string_view text, const Token& token) {
  const auto [begin, end] = GetByteOffsets(token);
  const auto length = static_cast<int64_t>(text.size());
  // The begin has to lie strictly inside the text, so an empty range at the very end is refused:
  // for 5 bytes, (5, 5) fails on begin < length and is logged.
  if (begin >= 0 && end >= 0 && begin <= end && begin < length && end <= length) {
    return std::string(text.substr(static_cast<size_t>(begin), static_cast<size_t>(end - begin)));
  }
  LX_LOG(ERROR) << "Invalid byte span: (" << begin << ", " << end << ")";
  return "";
}

// Removes the bytes of SKIP tokens from the raw text. For "um yes um" with skipped ranges (0,3)
// and (6,9), erasing 6-9 leaves "um yes" and erasing 0-3 then leaves "yes". One invalid range
// makes the whole result empty, since the ranges are checked before the first erase.
std::string PreprocUtilities::GetTrimmedRawText(const Segment& segment) {
  std::string raw = GetRawText(segment);
  const auto length = static_cast<int64_t>(raw.size());
  // The set both sorts the ranges and drops equal ones. Two SKIP tokens sharing a range would
  // otherwise have it erased twice, taking bytes that belong to other text.
  std::set<ByteOffsets> skipped;
  for (const Token& token : segment.tokens()) {
    if (!HasAnnotation(token, TokenAnnotation::SKIP)) continue;
    const ByteOffsets range = GetByteOffsets(token);
    skipped.insert(range);
    const auto [begin, end] = range;
    if (begin < 0 || begin >= length || end < 0 || end > length) {
      LX_LOG(ERROR) << "Invalid span: (" << begin << ", " << end << ")";
      return "";
    }
  }
  // From the last range to the first, so that the offsets still to erase stay valid.
  for (auto it = skipped.rbegin(); it != skipped.rend(); ++it) {
    // Empty ranges, such as the {0, 0} of a SKIP token without offsets, have nothing to erase.
    if (it->second > it->first) {
      raw.erase(static_cast<size_t>(it->first), static_cast<size_t>(it->second - it->first));
    }
  }
  return raw;
}

std::string PreprocUtilities::GetTrimmedRawText(const SplittableSegment& segment) {
  return segment.GetText();
}
std::string PreprocUtilities::GetTrimmedRawText(const TokenizableSegment& segment) {
  return GetTrimmedRawText(*segment.segment());
}
std::string PreprocUtilities::GetTrimmedRawText(const std::vector<Segment>& segments) {
  return Concatenate(segments, [](const Segment& s) { return GetTrimmedRawText(s); });
}
std::string PreprocUtilities::GetTrimmedRawText(const std::vector<TokenizableSegment*>& segments) {
  return Concatenate(segments, [](const Segment& s) { return GetTrimmedRawText(s); });
}
std::string PreprocUtilities::GetTrimmedRawText(const std::vector<AnnotatableSegment*>& segments) {
  return Concatenate(segments, [](const Segment& s) { return GetTrimmedRawText(s); });
}

// --- Tokenised texts --------------------------------------------------------------------

std::string PreprocUtilities::GetTokenizedText(const Segment& segment) {
  std::string out;
  for (const Token& token : segment.tokens()) {
    if (!out.empty()) out += kTokenSeparator;
    out += token.raw();
  }
  return Clean(out);
}

std::string PreprocUtilities::GetTokenizedText(const SplittableSegment& segment) {
  return segment.GetText();
}
std::string PreprocUtilities::GetTokenizedText(const TokenizableSegment& segment) {
  return GetTokenizedText(*segment.segment());
}
std::string PreprocUtilities::GetTokenizedText(const AnnotatableSegment& segment) {
  return GetTokenizedText(*segment.segment());
}
// A single token's raw value is returned as it stands, without the cleaning that segment texts
// get.
std::string PreprocUtilities::GetTokenizedText(const Token& token) { return token.raw(); }
std::string PreprocUtilities::GetTokenizedText(const std::vector<Segment>& segments) {
  return JoinSegments(segments, [](const Segment& s) { return GetTokenizedText(s); });
}
std::string PreprocUtilities::GetTokenizedText(const std::vector<TokenizableSegment*>& segments) {
  return JoinSegments(segments, [](const Segment& s) { return GetTokenizedText(s); });
}
std::string PreprocUtilities::GetTokenizedText(const std::vector<AnnotatableSegment*>& segments) {
  return JoinSegments(segments, [](const Segment& s) { return GetTokenizedText(s); });
}

// --- Surface texts ----------------------------------------------------------------------

std::vector<std::string_view> PreprocUtilities::GetSurfaceVector(const Segment& segment,
                                                                 bool reorder) {
  const int n = segment.tokens_size();
  std::vector<std::string_view> slots(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) {
    const Token& token = segment.tokens(i);
    // Positions are expected to be a permutation of the token indices. Surfaces "b" and "a" with
    // positions 1 and 0 come out as "a", "b"; if two tokens name the same slot, the later one
    // overwrites the earlier.
    int p = reorder ? GetPosition(i, token, TokenAnnotation::REORDERING) : i;
    if (p < 0 || p >= n) {
      LX_LOG(ERROR) << "Invalid REORDERING annotation found, skipping reordering: "
                    << TokenLogText(token) << ", position " << p << " of " << n;
      VlogTokenContent(token);
      // A position out of range would write past the slots, so this token falls back to its own
      // index while the others still follow theirs.
      p = i;
    }
    slots[static_cast<size_t>(p)] = token.surface();
  }
  std::vector<std::string_view> words;
  for (const std::string_view slot : slots) {
    for (const absl::string_view piece : absl::StrSplit(AsAbsl(slot), ' ', absl::SkipEmpty())) {
      words.push_back(AsStd(piece));
    }
  }
  return words;
}

std::vector<std::string_view> PreprocUtilities::GetSurfaceVector(const TokenizableSegment& segment,
                                                                 bool reorder) {
  return GetSurfaceVector(*segment.segment(), reorder);
}
std::vector<std::string_view> PreprocUtilities::GetSurfaceVector(const AnnotatableSegment& segment,
                                                                 bool reorder) {
  return GetSurfaceVector(*segment.segment(), reorder);
}

// Follows the REORDERING annotations, unlike GetTrimmedSurfaceText, which keeps token order.
std::string PreprocUtilities::GetSurfaceText(const Segment& segment) {
  std::string out;
  bool first = true;
  for (const std::string_view word : GetSurfaceVector(segment, /*reorder=*/true)) {
    if (!first) out += kTokenSeparator;
    first = false;
    out += word;
  }
  return Clean(out);
}

std::string PreprocUtilities::GetSurfaceText(const SplittableSegment& segment) {
  return segment.GetText();
}
std::string PreprocUtilities::GetSurfaceText(const TokenizableSegment& segment) {
  return GetSurfaceText(*segment.segment());
}
std::string PreprocUtilities::GetSurfaceText(const AnnotatableSegment& segment) {
  return GetSurfaceText(*segment.segment());
}
std::string PreprocUtilities::GetSurfaceText(const Token& token) { return token.surface(); }
std::string PreprocUtilities::GetSurfaceText(const std::vector<Segment>& segments) {
  return JoinSegments(segments, [](const Segment& s) { return GetSurfaceText(s); });
}
std::string PreprocUtilities::GetSurfaceText(const std::vector<TokenizableSegment*>& segments) {
  return JoinSegments(segments, [](const Segment& s) { return GetSurfaceText(s); });
}
std::string PreprocUtilities::GetSurfaceText(const std::vector<AnnotatableSegment*>& segments) {
  return JoinSegments(segments, [](const Segment& s) { return GetSurfaceText(s); });
}

// Leaves out SKIP tokens and joins the remaining surfaces in token order. The flag is set only by
// a token that is kept, so skipped tokens at the start add no separator.
std::string PreprocUtilities::GetTrimmedSurfaceText(const Segment& segment) {
  std::string out;
  bool first = true;
  for (const Token& token : segment.tokens()) {
    if (HasAnnotation(token, TokenAnnotation::SKIP)) continue;
    if (!first) out += kTokenSeparator;
    first = false;
    out += token.surface();
  }
  return Clean(out);
}

std::string PreprocUtilities::GetTrimmedSurfaceText(const TokenizableSegment& segment) {
  return GetTrimmedSurfaceText(*segment.segment());
}
std::string PreprocUtilities::GetTrimmedSurfaceText(const AnnotatableSegment& segment) {
  return GetTrimmedSurfaceText(*segment.segment());
}
std::string PreprocUtilities::GetTrimmedSurfaceText(const Token& token) {
  return HasAnnotation(token, TokenAnnotation::SKIP) ? "" : token.surface();
}
std::string PreprocUtilities::GetTrimmedSurfaceText(const std::vector<Segment>& segments) {
  return JoinSegments(segments, [](const Segment& s) { return GetTrimmedSurfaceText(s); });
}
std::string PreprocUtilities::GetTrimmedSurfaceText(
    const std::vector<TokenizableSegment*>& segments) {
  return JoinSegments(segments, [](const Segment& s) { return GetTrimmedSurfaceText(s); });
}
std::string PreprocUtilities::GetTrimmedSurfaceText(
    const std::vector<AnnotatableSegment*>& segments) {
  return JoinSegments(segments, [](const Segment& s) { return GetTrimmedSurfaceText(s); });
}

// Holds one entry per token, empty values included, so indices match those of the tokens. The
// views borrow from the segment and must not outlive it.
std::vector<std::string_view> PreprocUtilities::GetTokenVector(const Segment& segment) {
  std::vector<std::string_view> raws;
  raws.reserve(static_cast<size_t>(segment.tokens_size()));
  for (const Token& token : segment.tokens()) raws.push_back(token.raw());
  return raws;
}
std::vector<std::string_view> PreprocUtilities::GetTokenVector(const TokenizableSegment& segment) {
  return GetTokenVector(*segment.segment());
}
std::vector<std::string_view> PreprocUtilities::GetTokenVector(const AnnotatableSegment& segment) {
  return GetTokenVector(*segment.segment());
}

// Cuts the raw text from the begin of token first to the end of token last - 1, so the bytes
// between tokens are kept: tokens at (0,3) and (4,7) give bytes 0 to 7, byte 3 included. The range
// is half open and must lie within the segment's tokens; an empty one gives an empty string.
std::string PreprocUtilities::GetRawTextForTokenRange(const Segment& segment, int first,
                                                      int last) {
  const std::string raw = GetRawText(segment);
  if (raw.empty() || first >= last) return "";
  const int begin = GetByteOffsets(segment.tokens(first)).first;
  const int end = GetByteOffsets(segment.tokens(last - 1)).second;
  if (begin >= 0 && begin <= end && static_cast<size_t>(end) <= raw.size()) {
    return raw.substr(static_cast<size_t>(begin), static_cast<size_t>(end - begin));
  }
  LX_LOG(ERROR) << "Invalid byte span: (" << begin << ", " << end << ")";
  return "";
}

// Joins surfaces of the half-open token range in token order, with no reordering and no cleaning,
// so an empty surface still leaves its space. The range must lie within the segment. PreprocUpp2
// uses this to get the text of context tokens.
std::string PreprocUtilities::GetSurfaceTextForTokenRange(const Segment& segment, int first,
                                                          int last) {
  std::string out;
  for (int i = first; i < last; ++i) {
    if (i > first) out += ' ';
    out += segment.tokens(i).surface();
  }
  return out;
}

// --- Cleaning ---------------------------------------------------------------------------

std::string PreprocUtilities::RemoveTokenSegmentSeparator(std::string_view text) {
  // Needs two passes: replaced text is not scanned again, so in "a \t b" one pass over both
  // patterns would consume the tab with the space before it and leave the space after it. Here the
  // first pass gives "a\t b" and the second "a\tb".
  const std::string once = absl::StrReplaceAll(AsAbsl(text), {{" \t", "\t"}});
  return absl::StrReplaceAll(once, {{"\t ", "\t"}});
}

// Splitting with empty pieces skipped also strips leading and trailing spaces: "  a  b " becomes
// "a b". Texts of up to one byte return unchanged, so a lone space stays while two spaces become
// an empty string.
std::string PreprocUtilities::RemoveExtraTokenSeparators(std::string_view text) {
  if (text.size() <= 1) return std::string(text);
  return absl::StrJoin(absl::StrSplit(AsAbsl(text), ' ', absl::SkipEmpty()), " ");
}

// --- Surfaces and debugging -------------------------------------------------------------

std::string PreprocUtilities::GetRearrangedSurface(const Token& token) {
  std::string text = IsMetaToken(token) || IsContextToken(token) ? token.surface() : token.raw();
  const TokenAnnotation* replacement =
      GetTokenAnnotation(token, TokenAnnotation::SURFACE_REPLACEMENT);
  if (replacement != nullptr && replacement->labels_size() > 0) {
    // The last label wins when there are several replacements. It may be empty, which removes the
    // word; labels are then not attached, but insertions still apply, without a stray space.
    text = replacement->labels(replacement->labels_size() - 1).string_value();
  }
  const TokenAnnotation* annotation =
      GetTokenAnnotation(token, TokenAnnotation::SURFACE_ANNOTATION);
  if (!text.empty() && annotation != nullptr) {
    for (const TokenAnnotation_Label& label : annotation->labels()) {
      text += kSurfaceAnnotationSeparator;
      text += label.string_value();
    }
  }
  if (const TokenAnnotation* left =
          GetTokenAnnotation(token, TokenAnnotation::SURFACE_INSERTION_LEFT)) {
    for (const TokenAnnotation_Label& label : left->labels()) {
      // Each label goes in front of what is already there, so the last one ends up leftmost: "cat"
      // with labels "a" and "big" becomes "a cat", then "big a cat". Right insertions keep label
      // order.
      text = label.string_value() + (text.empty() ? "" : " ") + text;
    }
  }
  if (const TokenAnnotation* right =
          GetTokenAnnotation(token, TokenAnnotation::SURFACE_INSERTION_RIGHT)) {
    for (const TokenAnnotation_Label& label : right->labels()) {
      if (!text.empty()) text += ' ';
      text += label.string_value();
    }
  }
  return text;
}

// Gives two lines whose brackets line up, by padding the shorter text of each token with spaces.
// Raw "cats" and surface "cat" count 4 and 3, giving "[cats]" and "[cat ]". Lengths are code
// points, not bytes, so accented letters do not shift the columns.
std::pair<std::string, std::string> PreprocUtilities::GetBracketView(const Segment& segment) {
  std::vector<std::string> raws, surfaces;
  for (const Token& token : segment.tokens()) {
    std::string r = token.raw(), s = token.surface();
    const int r_count = CountCharacters(r), s_count = CountCharacters(s);
    if (r_count < s_count) r.append(static_cast<size_t>(s_count - r_count), ' ');
    if (s_count < r_count) s.append(static_cast<size_t>(r_count - s_count), ' ');
    raws.push_back("[" + r + "]");
    surfaces.push_back("[" + s + "]");
  }
  return {absl::StrJoin(raws, " "), absl::StrJoin(surfaces, " ")};
}

// --- Emptiness and consistency ----------------------------------------------------------

bool PreprocUtilities::IsEmpty(const Segment& segment) {
  return segment.tokens_size() == 0 && GetRawText(segment).empty();
}
bool PreprocUtilities::IsEmpty(const SplittableSegment& segment) {
  return segment.GetText().empty();
}
bool PreprocUtilities::IsEmpty(const TokenizableSegment& segment) {
  return IsEmpty(*segment.segment());
}
bool PreprocUtilities::IsEmpty(const AnnotatableSegment& segment) {
  return IsEmpty(*segment.segment());
}
// An empty list counts as empty, since all_of holds when there is nothing to test; the list
// versions of IsUserInputConsistent accept it in the same way.
bool PreprocUtilities::IsEmpty(const std::vector<Segment>& segments) {
  return std::all_of(segments.begin(), segments.end(),
                     [](const Segment& s) { return IsEmpty(s); });
}

// Holds when regular tokens have non-empty ranges inside the raw text, in order and without
// overlap. For 7 bytes, (0,3) and (4,7) pass, the gap being allowed, while (0,3) and (2,7) fail
// because 2 lies before the previous end 3. A segment with any token also needs a USER_INPUT
// annotation; one without tokens passes.
bool PreprocUtilities::IsUserInputConsistent(const Segment& segment) {
  bool consistent =
      segment.tokens_size() == 0 || HasAnnotation(segment, SegmentAnnotation::USER_INPUT);
  const auto length = static_cast<int64_t>(GetRawText(segment).size());
  int64_t prev = 0;
  for (const Token& token : segment.tokens()) {
    // Inserted tokens need not correspond to bytes of the user's text, so their ranges are not
    // checked and do not move prev.
    if (IsMetaToken(token) || IsContextToken(token)) continue;
    const auto [begin, end] = GetByteOffsets(token);
    consistent &= begin >= 0 && begin < end && begin < length && end <= length && prev <= begin;
    prev = end;
  }
  return consistent;
}

// The pieces put together must give back the text exactly, so a cut may neither drop nor add a
// byte, separators included.
bool PreprocUtilities::IsUserInputConsistent(const SplittableSegment& segment) {
  std::string joined;
  for (const std::string_view piece : segment) joined += piece;
  return joined == segment.GetText();
}
bool PreprocUtilities::IsUserInputConsistent(const TokenizableSegment& segment) {
  return IsUserInputConsistent(*segment.segment());
}
bool PreprocUtilities::IsUserInputConsistent(const std::vector<Segment>& segments) {
  return std::all_of(segments.begin(), segments.end(),
                     [](const Segment& s) { return IsUserInputConsistent(s); });
}
bool PreprocUtilities::IsUserInputConsistent(const std::vector<TokenizableSegment*>& segments) {
  return std::all_of(segments.begin(), segments.end(),
                     [](const TokenizableSegment* s) { return IsUserInputConsistent(*s); });
}

// --- Building segments ------------------------------------------------------------------

Segment PreprocUtilities::ConvertTextToSegment(std::string_view text, bool skip_user_input,
                                               bool sanitize, std::string_view token_delimiters) {
  Segment segment;
  ConvertTextToSegment(text, &segment, skip_user_input, sanitize, token_delimiters);
  return segment;
}

void PreprocUtilities::ConvertTextToSegment(std::string_view text, Segment* segment,
                                            bool skip_user_input, bool sanitize,
                                            std::string_view token_delimiters) {
  LX_CHECK(segment != nullptr);
  // Clearing comes before the test for empty text, so a reused segment loses its old content even
  // then. Empty text leaves no tokens and no USER_INPUT.
  segment->Clear();
  if (text.empty()) return;
  const std::string t = sanitize ? Sanitize(text) : std::string(text);
  std::vector<std::string_view> pieces;
  for (const absl::string_view piece :
       absl::StrSplit(AsAbsl(t), absl::ByAnyChar(AsAbsl(token_delimiters)), absl::SkipEmpty())) {
    // The pieces are views into t, so t has to stay alive and unchanged until SetText has run.
    pieces.push_back(AsStd(piece));
  }
  TokenizableSegment view(segment);
  // The user input handed over is t, the sanitized text when sanitize is set, so it can differ
  // from the caller's text in length. With skip_user_input an empty view is passed instead.
  view.SetText(pieces, skip_user_input ? std::string_view() : std::string_view(t));
}

std::vector<Segment> PreprocUtilities::ConvertTextToSegments(std::string_view text,
                                                             bool skip_user_input, bool sanitize,
                                                             std::string_view token_delimiters,
                                                             std::string_view segment_delimiters) {
  std::vector<Segment> segments;
  ConvertTextToSegments(text, &segments, skip_user_input, sanitize, token_delimiters,
                        segment_delimiters);
  return segments;
}

void PreprocUtilities::ConvertTextToSegments(std::string_view text, std::vector<Segment>* segments,
                                             bool skip_user_input, bool sanitize,
                                             std::string_view token_delimiters,
                                             std::string_view segment_delimiters) {
  LX_CHECK(segments != nullptr);
  std::vector<std::string_view> pieces;
  // Handled apart because absl::ByAnyChar with an empty set would cut after every byte; here no
  // delimiters means one segment for the whole text.
  if (segment_delimiters.empty()) {
    pieces.push_back(text);
  } else {
    // Empty pieces are kept, unlike for tokens: with a comma as delimiter, "a,,b" gives three
    // segments and the middle one is empty. This preserves the positions of the segments.
    for (const absl::string_view piece :
         absl::StrSplit(AsAbsl(text), absl::ByAnyChar(AsAbsl(segment_delimiters)))) {
      pieces.push_back(AsStd(piece));
    }
  }
  // Segments already in the vector are reused; ConvertTextToSegment clears each one, so nothing
  // old remains.
  segments->resize(pieces.size());
  for (size_t i = 0; i < pieces.size(); ++i) {
    ConvertTextToSegment(pieces[i], &(*segments)[i], skip_user_input, sanitize, token_delimiters);
  }
}

// Makes one segment per text at the same index, with no cutting into further segments.
std::vector<Segment> PreprocUtilities::ConvertTextToSegments(
    const std::vector<std::string_view>& texts, bool skip_user_input, bool sanitize,
    std::string_view token_delimiters) {
  std::vector<Segment> segments(texts.size());
  for (size_t i = 0; i < texts.size(); ++i) {
    ConvertTextToSegment(texts[i], &segments[i], skip_user_input, sanitize, token_delimiters);
  }
  return segments;
}

// Replaces or drops characters that would disturb tokenization, normalizes the result and joins
// pairs of Ethiopic wordspaces. Replacement runs from left to right without overlap, so three
// wordspaces become a full stop followed by one wordspace. Byte offsets into the input do not hold
// for the output.
std::string PreprocUtilities::Sanitize(std::string_view text) {
  // Built once on first use and deliberately not destroyed, so it stays usable while other static
  // objects are being torn down.
  static const ProblematicCharacters* const problematic = new ProblematicCharacters();
  // Texts past 2^31 - 1 bytes are beyond what the decoder indexes; they stay as they are.
  if (text.size() > static_cast<size_t>(INT32_MAX)) return std::string(text);
  std::string cleaned;
  // No branch below writes more bytes than it has read, so this capacity is enough.
  cleaned.reserve(text.size());
  const char* s = text.data();
  const auto n = static_cast<int32_t>(text.size());
  for (int32_t i = 0; i < n;) {
    const int32_t start = i;
    UChar32 c;
    // U8_NEXT moves i past the sequence and sets c negative when it is ill-formed, so start to i
    // is exactly what was read in this step.
    U8_NEXT(s, i, n, c);
    if (c < 0) {
      // One space for each ill-formed byte keeps the words on both sides apart: "a\xFFb" becomes
      // "a b".
      cleaned.append(static_cast<size_t>(i - start), ' ');
    } else if (c == 0x0B || c == 0x0C || c == 0x0D || c == 0x2028 || c == 0x2029) {
      // White space the tokens are cut at: removed, it would join the words around it.
      cleaned.push_back(' ');
    } else if (!problematic->HoldsFor(c)) {
      cleaned.append(s + start, static_cast<size_t>(i - start));
    }
  }
  std::string normalized;
  NormalizeUTF8::NormalizeForDisplay(cleaned, /*plain_text=*/true, &normalized, nullptr);
  // Two Ethiopic wordspaces (U+1361) make an Ethiopic full stop (U+1362).
  return absl::StrReplaceAll(normalized, {{"\xE1\x8D\xA1\xE1\x8D\xA1", "\xE1\x8D\xA2"}});
}

// Writes the one-label, one-span form that GetRawText requires. It adds an annotation and does not
// replace one, and lookups return the first, so the segment should not have a USER_INPUT yet. Add
// the tokens beforehand, because the span's end is the current token count.
void PreprocUtilities::SetUserInput(std::string_view text, Segment* segment) {
  LX_CHECK(segment != nullptr);
  SegmentAnnotation* annotation = segment->add_annotations();
  annotation->set_type(SegmentAnnotation::USER_INPUT);
  SegmentAnnotation_Label_Span* span = annotation->add_labels()->add_spans();
  span->set_begin(0);
  span->set_end(segment->tokens_size());
  span->set_string_value(std::string(text));
}

// Joins tokens and raw texts and moves byte ranges to fit the joined text. With raw texts "ab "
// and "cd", the second segment's token at (0,2) moves by 3 to (3,5). For two or more segments,
// only USER_INPUT, PIECE_IDS and HAS_PERIOD_TRICK are carried over among segment annotations; a
// single segment is copied whole.
absl::StatusOr<Segment> PreprocUtilities::MergeSegments(const std::vector<Segment>& segments) {
  if (segments.empty()) return Segment();
  if (segments.size() == 1) return segments.front();
  Segment merged;
  int64_t offset = 0;
  std::string raw_text;
  for (const Segment& segment : segments) {
    for (const Token& token : segment.tokens()) {
      Token* copy = merged.add_tokens();
      *copy = token;
      const int k = GetTokenAnnotationIndex(*copy, TokenAnnotation::BEGIN_AND_END_BYTES);
      // Tokens without a range are copied as they are, and an offset of zero needs no change.
      if (offset > 0 && k >= 0) {
        for (TokenAnnotation_Label& label : *copy->mutable_annotations(k)->mutable_labels()) {
          label.set_int_value(Shifted(label.int_value(), offset));
        }
      }
    }
    const std::string raw = GetRawText(segment);
    // Grows only after the segment's tokens are copied, so they are shifted by the texts before
    // them and not by their own. A segment without raw text adds nothing.
    offset += static_cast<int64_t>(raw.size());
    raw_text += raw;
  }
  SetUserInput(raw_text, &merged);
  // The first segment decides whether the ids are kept at all. They are then appended in segment
  // order, and a later segment without ids contributes none.
  if (HasAnnotation(segments.front(), SegmentAnnotation::PIECE_IDS)) {
    SegmentAnnotation* ids = merged.add_annotations();
    ids->set_type(SegmentAnnotation::PIECE_IDS);
    for (const Segment& segment : segments) {
      if (const SegmentAnnotation* own = GetSegmentAnnotation(segment, SegmentAnnotation::PIECE_IDS)) {
        ids->mutable_int_values()->Add(own->int_values().begin(), own->int_values().end());
      }
    }
  }
  // Only the last segment counts, since its end is the end of the merged text; the same mark on an
  // earlier segment is dropped.
  if (HasAnnotation(segments.back(), SegmentAnnotation::HAS_PERIOD_TRICK)) {
    merged.add_annotations()->set_type(SegmentAnnotation::HAS_PERIOD_TRICK);
  }
  return merged;
}

}  // namespace nlp
