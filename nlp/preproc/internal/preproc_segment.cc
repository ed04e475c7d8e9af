/*
 * Implements three ways to work on a text in preprocessing: cutting a string into adjoining pieces
 * and joining them, filling and reshaping the token list of a Segment message, and annotating its
 * tokens. The last two write straight into the Segment they are given, through shared helpers that
 * find, add and read annotations by type. META_TOKEN and CONTEXT_TOKEN annotations mark inserted
 * tokens, while byte ranges tie tokens to the input text. Once that text is recorded as
 * USER_INPUT, SetText and AppendTokens refuse to run, so tokens have to be loaded first.
 */
#include "nlp/preproc/internal/preproc_segment.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <optional>
#include <sstream>

#include "absl/strings/str_cat.h"
#include "base/logging.h"
#include "base/status.h"
#include "base/strings.h"

namespace nlp {
namespace {

using lexora::AsAbsl;

// Debug text of annotations for log and status messages.
std::string DebugText(const TokenAnnotation& annotation) {
  std::ostringstream out;
  out << "type: " << TokenAnnotation_AnnotationTypes_Name(annotation.type());
  for (const TokenAnnotation_Label& label : annotation.labels()) {
    out << " labels {";
    if (label.has_name()) out << " name: \"" << label.name() << "\"";
    if (label.has_string_value()) out << " string_value: \"" << label.string_value() << "\"";
    if (label.has_double_value()) out << " double_value: " << label.double_value();
    if (label.has_int_value()) out << " int_value: " << label.int_value();
    if (label.has_bool_value()) out << " bool_value: " << label.bool_value();
    out << " }";
  }
  return out.str();
}

std::string DebugText(const SegmentAnnotation& annotation) {
  std::ostringstream out;
  out << "type: " << SegmentAnnotation_AnnotationTypes_Name(annotation.type());
  for (const SegmentAnnotation_Label& label : annotation.labels()) {
    out << " labels {";
    if (label.has_name()) out << " name: \"" << label.name() << "\"";
    for (const SegmentAnnotation_Label_Span& span : label.spans()) {
      out << " spans { begin: " << span.begin() << " end: " << span.end();
      // The text of the user input stays out of logs; its length tells enough.
      if (span.has_string_value()) out << " string_value: <" << span.string_value().size()
                                       << " bytes>";
      out << " }";
    }
    out << " }";
  }
  for (int value : annotation.int_values()) out << " int_values: " << value;
  if (annotation.has_string_value()) {
    out << " string_value: <" << annotation.string_value().size() << " bytes>";
  }
  return out.str();
}

// Returns the index of the first annotation of this type, or -1. Any later one of the same type is
// not seen by the callers.
int FindTokenAnnotation(const Token& token, TokenAnnotation_AnnotationTypes type) {
  for (int k = 0; k < token.annotations_size(); ++k) {
    if (token.annotations(k).type() == type) return k;
  }
  return -1;
}

int FindSegmentAnnotation(const Segment& segment, SegmentAnnotation_AnnotationTypes type) {
  for (int k = 0; k < segment.annotations_size(); ++k) {
    if (segment.annotations(k).type() == type) return k;
  }
  return -1;
}

// Finds or creates: a type that is already there is reused with its labels, so adding through this
// helper never gives a token two annotations of one type. Callers that want a fresh start must
// clear the labels themselves.
TokenAnnotation* AddAnnotation(Token* token, TokenAnnotation_AnnotationTypes type) {
  const int k = FindTokenAnnotation(*token, type);
  if (k >= 0) return token->mutable_annotations(k);
  TokenAnnotation* annotation = token->add_annotations();
  annotation->set_type(type);
  return annotation;
}

SegmentAnnotation* AddAnnotation(Segment* segment, SegmentAnnotation_AnnotationTypes type) {
  const int k = FindSegmentAnnotation(*segment, type);
  if (k >= 0) return segment->mutable_annotations(k);
  SegmentAnnotation* annotation = segment->add_annotations();
  annotation->set_type(type);
  return annotation;
}

bool HasType(const Token& token, TokenAnnotation_AnnotationTypes type) {
  return FindTokenAnnotation(token, type) >= 0;
}

// A token is regular unless it was marked as inserted. Merging of empty tokens stops at tokens
// that are not regular, although their raw is usually empty too.
bool IsRegular(const Token& token) {
  return !HasType(token, TokenAnnotation::META_TOKEN) &&
         !HasType(token, TokenAnnotation::CONTEXT_TOKEN);
}

// Replaces the token's byte range by (begin, end).
void SetByteRange(Token* token, int32_t begin, int32_t end) {
  TokenAnnotation* range = AddAnnotation(token, TokenAnnotation::BEGIN_AND_END_BYTES);
  // The annotation may be an old one. Without clearing, its two labels would become four, and
  // GetByteRange would call the range malformed. The order of the labels matters as well: begin is
  // read from the first, end from the second.
  range->clear_labels();
  range->add_labels()->set_int_value(begin);
  range->add_labels()->set_int_value(end);
}

enum class RangeState { kMissing, kMalformed, kPresent };

// Reads the token's byte range. A token may lack one (see the header); a range annotation
// without exactly two labels is malformed.
RangeState GetByteRange(const Token& token, TokenizableSegment::ByteRange* range) {
  const int k = FindTokenAnnotation(token, TokenAnnotation::BEGIN_AND_END_BYTES);
  if (k < 0) return RangeState::kMissing;
  const TokenAnnotation& annotation = token.annotations(k);
  if (annotation.labels_size() != 2) return RangeState::kMalformed;
  *range = {annotation.labels(0).int_value(), annotation.labels(1).int_value()};
  return RangeState::kPresent;
}

// The end offset of a token, 0 when it has no well-formed range.
int32_t EndOffset(const Token& token) {
  TokenizableSegment::ByteRange range{0, 0};
  return GetByteRange(token, &range) == RangeState::kPresent ? range.second : 0;
}

// The user-input text when the first USER_INPUT annotation is well formed.
std::optional<std::string> UserInput(const Segment& segment, bool log_malformed) {
  const int k = FindSegmentAnnotation(segment, SegmentAnnotation::USER_INPUT);
  if (k < 0) return std::nullopt;
  const SegmentAnnotation& annotation = segment.annotations(k);
  // Well formed means exactly one label with exactly one span that has a text. Anything else
  // counts as no user input at all, so it does not block SetText or AppendTokens either.
  if (annotation.labels_size() == 1 && annotation.labels(0).spans_size() == 1 &&
      annotation.labels(0).spans(0).has_string_value()) {
    return annotation.labels(0).spans(0).string_value();
  }
  if (log_malformed) LX_LOG(ERROR) << "Invalid USER_INPUT annotation: " << DebugText(annotation);
  return std::nullopt;
}

// Moves the last token of the segment to position i.
void MoveLastTo(Segment* segment, int i) {
  // Swaps neighbours step by step, so the tokens passed on the way keep their order: with A B C D
  // and i = 1 the result is A D B C.
  for (int k = segment->tokens_size() - 1; k > i; --k) {
    segment->mutable_tokens()->SwapElements(k, k - 1);
  }
}

// [token, token + size) inside [text, text + size), as addresses: the two views may point
// into unrelated buffers, where subtracting pointers would be undefined.
std::optional<int32_t> OffsetInside(std::string_view token, std::string_view text) {
  const uintptr_t token_begin = reinterpret_cast<uintptr_t>(token.data());
  const uintptr_t text_begin = reinterpret_cast<uintptr_t>(text.data());
  const uintptr_t text_end = text_begin + text.size();
  // The begin is checked first so that the subtraction in the next test can't wrap. For a text of
  // 5 bytes at address 100, a token at 103 with 2 bytes gives offset 3; with 3 bytes it exceeds
  // the 2 that remain and is refused. An empty token at the very end of the text is refused too.
  if (token_begin < text_begin || token_begin >= text_end) return std::nullopt;
  if (token.size() > text_end - token_begin) return std::nullopt;
  const uintptr_t offset = token_begin - text_begin;
  // Tests the end and not just the begin, because the caller adds the size to the offset in 32
  // bits.
  if (offset + token.size() > static_cast<uintptr_t>(std::numeric_limits<int32_t>::max())) {
    return std::nullopt;
  }
  return static_cast<int32_t>(offset);
}

}  // namespace

// --- SplittableSegment ------------------------------------------------------------------

SplittableSegment::SplittableSegment(std::string_view text) : text_(text) {
  pieces_.push_back(text_);
}

// Returns a copy of the piece, and an empty string for end(), which must not be dereferenced.
std::string SplittableSegment::GetText(Iterator piece) const {
  return piece.it_ == pieces_.end() ? std::string() : std::string(*piece);
}

std::string SplittableSegment::GetText(ConstIterator piece) const {
  return piece.it_ == pieces_.cend() ? std::string() : std::string(*piece);
}

// Cuts a piece at offsets counted in bytes from the start of that piece, which must be positive
// and must not decrease. Returns the piece after the cut one, so a loop can go on without visiting
// the new parts; with no offsets it returns the piece itself. For "abcdef" and offsets 2, 2, 4 the
// parts are "ab", "cd" and "ef".
absl::StatusOr<SplittableSegment::Iterator> SplittableSegment::Split(
    Iterator piece, const std::list<int>& offsets) {
  LX_CHECK(piece.it_ != pieces_.end()) << "Split() needs a piece, not end()";
  if (offsets.empty()) return piece;
  const std::string_view text = *piece;
  const int length = static_cast<int>(text.size());
  // Parts are gathered before pieces_ is touched, so a bad offset anywhere in the list leaves the
  // segment as it was.
  std::vector<std::string_view> parts;
  int previous = 0;
  for (const int offset : offsets) {
    if (offset <= 0) {
      return LX_STATUS_BUILDER(absl::InvalidArgumentError(absl::StrCat("Invalid offset: ", offset)));
    }
    if (offset > length) {
      return LX_STATUS_BUILDER(absl::InvalidArgumentError(
          absl::StrCat("Offset ", offset, " is larger than segment length ", length)));
    }
    if (offset < previous) {
      return LX_STATUS_BUILDER(absl::InvalidArgumentError(
          absl::StrCat("Offset ", offset, " is smaller than preceding offset ", previous)));
    }
    // A repeated offset would give an empty part. For the same reason the rest is added below only
    // if the last offset lies before the end of the piece.
    if (offset == previous) continue;
    parts.push_back(text.substr(previous, offset - previous));
    previous = offset;
  }
  if (previous < length) parts.push_back(text.substr(previous));
  // The iterator passed in is invalid from here on. `next` must stay valid through the insert, as
  // list iterators do, because it is also the result.
  const auto next = pieces_.erase(piece.it_);
  pieces_.insert(next, parts.begin(), parts.end());
  return Iterator(next);
}

// Replaces the pieces from i up to and including j by one; with end() as j, everything from i on
// is joined. With end() as i there is nothing to do. For pieces "ab", "cd", "ef", joining the
// first two gives start 0 and stop 2 + 2 = 4, hence "abcd" and "ef".
absl::Status SplittableSegment::Join(Iterator i, Iterator j) {
  if (pieces_.empty() || i.it_ == pieces_.end()) return absl::OkStatus();
  const size_t start = OffsetOf(*i);
  const size_t stop = j.it_ == pieces_.end() ? text_.size() : OffsetOf(*j) + j->size();
  LX_VLOG(5) << "Start: " << start;
  LX_VLOG(5) << "End: " << stop;
  // Catches a j that lies before i ahead of the erase, which needs an ordered range. With i at
  // "cd" and j at "ab" in the example, start and stop are both 2.
  if (start >= stop) {
    return LX_STATUS_BUILDER(
        absl::InvalidArgumentError("Iterator j points to before iterator i"));
  }
  LX_VLOG(5) << "Joined text: '" << std::string_view(text_).substr(start, stop - start) << "'";
  const auto last = j.it_ == pieces_.end() ? pieces_.end() : std::next(j.it_);
  const auto next = pieces_.erase(i.it_, last);
  // The joined piece is again a view into text_, which works because neighbouring pieces adjoin
  // there.
  pieces_.insert(next, std::string_view(text_).substr(start, stop - start));
  return absl::OkStatus();
}

// --- TokenizableSegment -----------------------------------------------------------------

TokenizableSegment::TokenizableSegment(Segment* segment) : segment_(segment) {
  LX_CHECK(segment_ != nullptr);
}

const Token& TokenizableSegment::tokens(int i) const {
  LX_CHECK(i >= 0 && i < segment_->tokens_size()) << "token index " << i << " of "
                                                  << segment_->tokens_size();
  return segment_->tokens(i);
}

// Returns true when the caller has to give up, after logging why. The methods that load tokens in
// bulk ask this first; splitting, merging, inserting and deleting tokens don't.
bool TokenizableSegment::RefuseAfterUserInput(std::string_view operation) const {
  if (!UserInput(*segment_, /*log_malformed=*/false).has_value()) return false;
  LX_LOG(ERROR) << "Calling " << operation << "() is not allowed after the original-user input "
                << "has been added as an annotation.";
  return true;
}

// The span ends at the present token count, so this must run after the tokens are in place. It
// adds a label to whatever the annotation has already, and a second label would make UserInput
// treat it as malformed.
void TokenizableSegment::AppendUserInputLabel(std::string_view text) {
  SegmentAnnotation* annotation = AddAnnotation(segment_, SegmentAnnotation::USER_INPUT);
  SegmentAnnotation_Label_Span* span = annotation->add_labels()->add_spans();
  span->set_begin(0);
  span->set_end(segment_->tokens_size());
  span->set_string_value(std::string(text));
}

// Splits at spaces, which are dropped, and at tabs, which become tokens of their own. "a b\tc"
// gives "a", "b", tab and "c", with byte ranges (0, 1), (2, 3), (3, 4) and (4, 5). Runs of spaces
// yield no empty tokens.
void TokenizableSegment::SetText(std::string_view text) {
  if (RefuseAfterUserInput("SetText")) return;
  std::vector<std::string_view> token_texts;
  size_t start = 0;
  while (start < text.size()) {
    const size_t stop = std::min(text.find(' ', start), text.size());
    const std::string_view piece = text.substr(start, stop - start);
    size_t part_start = 0;
    // part_start may equal the piece size after a tab at the end; the search then finds nothing
    // and the loop ends without adding an empty part.
    while (part_start <= piece.size() && !piece.empty()) {
      const size_t tab = piece.find('\t', part_start);
      const size_t part_end = std::min(tab, piece.size());
      if (part_end > part_start) token_texts.push_back(piece.substr(part_start, part_end - part_start));
      if (tab == std::string_view::npos) break;
      token_texts.push_back(piece.substr(tab, 1));
      part_start = tab + 1;
    }
    start = stop + 1;
  }
  // The parts are views into `text`, which is what lets the other overload work out their offsets.
  SetText(token_texts, text);
}

// Takes ready-made tokens, which should be views into `text` itself: offsets come from addresses,
// so an equal string in another buffer is not recognised. Such a token is kept, but without a byte
// range. With an empty `text`, neither ranges nor user input are recorded.
void TokenizableSegment::SetText(absl::Span<const std::string_view> token_texts,
                                 std::string_view text) {
  if (RefuseAfterUserInput("SetText")) return;
  segment_->clear_tokens();
  for (const std::string_view token_text : token_texts) {
    Token* token = segment_->add_tokens();
    token->set_raw(std::string(token_text));
    token->set_surface(std::string(token_text));
    if (text.empty()) continue;
    const std::optional<int32_t> begin = OffsetInside(token_text, text);
    if (!begin.has_value()) {
      LX_LOG(ERROR) << "token_text is not aligned with text";
      continue;
    }
    SetByteRange(token, *begin, *begin + static_cast<int32_t>(token_text.size()));
  }
  if (!text.empty()) AppendUserInputLabel(text);
}

void TokenizableSegment::SetText(absl::Span<const universal_preprocessor::Token> tokens,
                                 std::string_view text, bool record_user_input) {
  if (RefuseAfterUserInput("SetText")) return;
  // Clearing before AppendTokens makes its base offset 0, so the tokens' own offsets are stored
  // unchanged.
  segment_->clear_tokens();
  AppendTokens(tokens);
  if (record_user_input) AppendUserInputLabel(text);
}

// Offsets of the new tokens are relative to their own text and are shifted by the end of the last
// token present. If that ends at 5, a new token (0, 3) is stored as (5, 8). A last token without a
// well-formed range counts as ending at 0.
void TokenizableSegment::AppendTokens(absl::Span<const universal_preprocessor::Token> tokens) {
  if (RefuseAfterUserInput("AppendTokens")) return;
  const int32_t base =
      segment_->tokens_size() == 0 ? 0 : EndOffset(segment_->tokens(segment_->tokens_size() - 1));
  for (const universal_preprocessor::Token& upp_token : tokens) {
    Token* token = segment_->add_tokens();
    token->set_raw(upp_token.text);
    token->set_surface(upp_token.text);
    SetByteRange(token, base + upp_token.begin, base + upp_token.end);
  }
}

// Adds a token without a byte range; readers such as MergeTokens therefore have to accept a
// missing range.
void TokenizableSegment::AddTokenText(std::string_view text) {
  Token* token = segment_->add_tokens();
  token->set_raw(std::string(text));
  token->set_surface(std::string(text));
}

// Changes raw and surface but leaves the annotations, so a byte range keeps pointing at the old
// place in the input.
void TokenizableSegment::SetTokenText(int i, std::string_view text) {
  if (i < 0 || i >= tokens_size()) {
    LX_LOG(ERROR) << "Invalid position: " << i << " in token sequence of length: "
                  << tokens_size();
    return;
  }
  Token* token = segment_->mutable_tokens(i);
  token->set_raw(std::string(text));
  token->set_surface(std::string(text));
}

// Replaces token i by one token per text and returns the index just after the last part, where a
// loop over the tokens can go on. Splitting token 0 of "xy", "z" into "x" and "y" gives three
// tokens and returns 2. On bad arguments nothing changes and i is returned.
int TokenizableSegment::SplitToken(int i, absl::Span<const std::string> texts) {
  if (texts.empty()) {
    LX_LOG(ERROR) << "text must not be empty";
    return i;
  }
  if (i < 0 || i >= tokens_size()) {
    LX_LOG(ERROR) << "";
    return i;
  }
  const int count = static_cast<int>(texts.size());
  // Makes room first: each new token is moved to its place behind token i, so the tokens that
  // followed it keep their order.
  for (int k = 1; k < count; ++k) {
    segment_->add_tokens();
    MoveLastTo(segment_, i + k);
  }
  for (int k = 0; k < count; ++k) {
    Token* part = segment_->mutable_tokens(i + k);
    // Must come before the IsRegular test below, which reads the copied marks. The byte range is
    // copied too, so every part keeps the range of the whole token.
    if (k > 0) *part->mutable_annotations() = segment_->tokens(i).annotations();
    part->set_raw(texts[k]);
    part->set_surface(texts[k]);
    // Every part of an inserted token stays an inserted token, with an empty raw.
    if (!IsRegular(*part)) part->set_raw("");
  }
  return i + count;
}

// Splits all tokens at once, with one list of texts per token. `ranges` is either empty, and each
// part inherits its token's range, or it has the same shape as `texts` and gives each part its
// own.
absl::Status TokenizableSegment::SplitTokens(const std::vector<std::vector<std::string>>& texts,
                                             const std::vector<std::vector<ByteRange>>& ranges) {
  if (static_cast<int>(texts.size()) != tokens_size()) {
    return LX_STATUS_BUILDER(
        absl::InvalidArgumentError("Input tokens size does not match segment's token size"));
  }
  if (!ranges.empty() && ranges.size() != texts.size()) {
    return LX_STATUS_BUILDER(absl::InvalidArgumentError(
        "Input begin_and_end_bytes size does not match tokens size"));
  }
  // The new list is built aside and swapped in at the end, so an error in any item leaves the
  // segment unchanged.
  Segment parts;
  for (size_t t = 0; t < texts.size(); ++t) {
    const Token& original = segment_->tokens(static_cast<int>(t));
    if (texts[t].empty()) {
      return LX_STATUS_BUILDER(absl::InvalidArgumentError("Found empty item in `tokens`"));
    }
    if (!ranges.empty() && ranges[t].size() != texts[t].size()) {
      return LX_STATUS_BUILDER(absl::InvalidArgumentError(
          "All begin_and_end_bytes must match corresponding tokens size"));
    }
    for (size_t k = 0; k < texts[t].size(); ++k) {
      if (texts[t][k].empty()) {
        return LX_STATUS_BUILDER(absl::InvalidArgumentError("Found empty token text"));
      }
      Token* part = parts.add_tokens();
      part->set_raw(texts[t][k]);
      part->set_surface(texts[t][k]);
      if (ranges.empty()) {
        *part->mutable_annotations() = original.annotations();
        continue;
      }
      SetByteRange(part, ranges[t][k].first, ranges[t][k].second);
      // The original range is skipped because the part has just got its own; copying it would
      // leave two annotations of that type.
      for (const TokenAnnotation& annotation : original.annotations()) {
        if (annotation.type() != TokenAnnotation::BEGIN_AND_END_BYTES) {
          *part->add_annotations() = annotation;
        }
      }
    }
  }
  segment_->mutable_tokens()->Swap(parts.mutable_tokens());
  return absl::OkStatus();
}

// Merges `count` tokens into the one at `start`, which takes `text` as raw and surface. It keeps
// its own annotations; those of the others go with them, apart from the byte ranges, which are
// combined. All checks come before the first change.
absl::Status TokenizableSegment::MergeTokens(int start, int count, std::string_view text) {
  const int size = tokens_size();
  // Comparing with size - start avoids the sum start + count, which could overflow for a large
  // count.
  if (start < 0 || count < 1 || count > size - start) {
    return LX_STATUS_BUILDER(absl::InvalidArgumentError(
        absl::StrCat("Invalid starting position ", start, " or number of tokens ", count,
                     " for token sequence of size : ", size)));
  }
  // The smallest begin and largest end seen so far: (0, 2) and (3, 5) become (0, 5), gap included.
  // It stays unset if no token has a range, and then none is written.
  std::optional<ByteRange> merged;
  int context_tokens = 0;
  int meta_tokens = 0;
  for (int k = start; k < start + count; ++k) {
    const Token& token = segment_->tokens(k);
    ByteRange range;
    switch (GetByteRange(token, &range)) {
      case RangeState::kMalformed:
        return LX_STATUS_BUILDER(absl::InternalError(absl::StrCat(
            "Malformed BEGIN_AND_END_BYTES annotation: ",
            DebugText(token.annotations(
                FindTokenAnnotation(token, TokenAnnotation::BEGIN_AND_END_BYTES))))));
      case RangeState::kMissing:
        break;
      case RangeState::kPresent:
        merged = merged.has_value() ? ByteRange{std::min(merged->first, range.first),
                                                std::max(merged->second, range.second)}
                                    : range;
        break;
    }
    context_tokens += HasType(token, TokenAnnotation::CONTEXT_TOKEN);
    meta_tokens += HasType(token, TokenAnnotation::META_TOKEN);
  }
  // Context tokens may be merged with each other but not with tokens that lack the mark: the
  // number found must be 0 or `count`. The same goes for meta tokens below.
  if (context_tokens > 0 && context_tokens < count) {
    return LX_STATUS_BUILDER(
        absl::InvalidArgumentError("Tried to merge ordinary tokens with context tokens"));
  }
  if (meta_tokens > 0 && meta_tokens < count) {
    return LX_STATUS_BUILDER(
        absl::InvalidArgumentError("Tried to merge ordinary tokens with meta tokens"));
  }
  const std::string merged_text(text);  // `text` may view a token about to change
  Token* first = segment_->mutable_tokens(start);
  first->set_raw(merged_text);
  first->set_surface(merged_text);
  if (merged.has_value()) SetByteRange(first, merged->first, merged->second);
  DeleteSubrange(start + 1, count - 1);
  return absl::OkStatus();
}

// Merges tokens with an empty raw in [begin, end) into a neighbour: leading ones into the first
// non-empty token, others into the one before them. Raws "", "a", "", "b" become "a", "b". A range
// of fewer than two tokens, or one that ends before it begins, is accepted and left alone.
absl::Status TokenizableSegment::MergeEmptyTokensInRange(int begin, int end) {
  const int size = tokens_size();
  if (begin < 0 || end < 0 || begin > size || end > size) {
    return LX_STATUS_BUILDER(absl::InvalidArgumentError(
        absl::StrCat("Invalid token range: (", begin, ", ", end, ")")));
  }
  if (end - begin < 2) return absl::OkStatus();
  int first_non_empty = -1;
  // Looks at the whole range before merging, so an inserted token anywhere in it is refused while
  // the segment is still unchanged.
  for (int k = begin; k < end; ++k) {
    if (!IsRegularToken(k)) {
      return LX_STATUS_BUILDER(absl::InvalidArgumentError("Tried to merge meta or context token"));
    }
    if (first_non_empty < 0 && !raw(k).empty()) first_non_empty = k;
  }
  // With nothing but empty tokens there is no neighbour to take them, and one empty token remains.
  if (first_non_empty < 0) {
    LX_RETURN_IF_ERROR(MergeTokens(begin, end - begin, ""));
    return absl::OkStatus();
  }
  if (first_non_empty > begin) {
    LX_RETURN_IF_ERROR(
        MergeTokens(begin, first_non_empty - begin + 1, std::string(raw(first_non_empty))));
    // The merge removed this many tokens, and `end` must shrink with the list or the loop below
    // would run into tokens outside the range.
    end -= first_non_empty - begin;
  }
  // The token at `position` is non-empty here, since leading empty ones are gone and each step
  // takes in all that follow it.
  for (int position = begin; position < end; ++position) {
    int next = position + 1;
    while (next < end && raw(next).empty()) ++next;
    if (next - position < 2) continue;
    LX_RETURN_IF_ERROR(MergeTokens(position, next - position, std::string(raw(position))));
    end -= next - position - 1;
  }
  return absl::OkStatus();
}

// Works through the runs of regular tokens between inserted ones, so MergeEmptyTokensInRange never
// meets a token it would refuse.
absl::Status TokenizableSegment::MergeEmptyTokens() {
  if (tokens_size() < 2) return absl::OkStatus();
  for (int start = 0; start < tokens_size(); ++start) {
    int stop = start;
    while (stop < tokens_size() && IsRegularToken(stop)) ++stop;
    // Has to be noted before the merge, which shrinks tokens_size() and would make the comparison
    // wrong.
    const bool reached_end = stop == tokens_size();
    if (stop - start >= 2) {
      LX_RETURN_IF_ERROR(MergeEmptyTokensInRange(start, stop));
    }
    if (reached_end) break;
  }
  return absl::OkStatus();
}

// A count below 1 does nothing, which MergeTokens relies on when it merges a single token.
// Otherwise the range must lie within the tokens.
void TokenizableSegment::DeleteSubrange(int start, int count) {
  if (count < 1) return;
  LX_CHECK(start >= 0 && count <= tokens_size() - start)
      << "DeleteSubrange(" << start << ", " << count << ") of " << tokens_size() << " tokens";
  segment_->mutable_tokens()->DeleteSubrange(start, count);
}

void TokenizableSegment::RemoveLast() {
  if (tokens_size() > 0) segment_->mutable_tokens()->RemoveLast();
}

// Moves the tokens to keep to the front in their order and cuts off the rest. It goes by raw
// alone, so tokens made by InsertToken are removed as well, whatever their surface.
void TokenizableSegment::RemoveEmptyTokens() {
  auto* tokens = segment_->mutable_tokens();
  int kept = 0;
  for (int k = 0; k < tokens->size(); ++k) {
    if (tokens->Get(k).raw().empty()) continue;
    if (k != kept) tokens->SwapElements(k, kept);
    ++kept;
  }
  tokens->DeleteSubrange(kept, tokens->size() - kept);
}

// Inserts a token before position i, or at the end if i equals the size. It stands for no input
// text: raw is empty and the byte range has no width, lying at the end of the token before it.
// Returns the marking annotation so that the caller can add labels, or null for a bad index.
TokenAnnotation* TokenizableSegment::InsertToken(int i, std::string_view text,
                                                 AnnotationType type) {
  if (i < 0 || i > tokens_size()) {
    LX_LOG(ERROR) << "Invalid token index: " << i << " for segment size " << tokens_size();
    return nullptr;
  }
  const int32_t offset = i == 0 ? 0 : EndOffset(segment_->tokens(i - 1));
  Token* token = segment_->add_tokens();
  token->set_raw("");
  token->set_surface(std::string(text));
  SetByteRange(token, offset, offset);
  TokenAnnotation* annotation = token->add_annotations();
  annotation->set_type(type);
  // SwapElements exchanges pointers in a repeated message field, so `annotation` remains valid
  // after the move.
  MoveLastTo(segment_, i);
  return annotation;
}

TokenAnnotation* TokenizableSegment::InsertMetaToken(int i, std::string_view text) {
  return InsertToken(i, text, TokenAnnotation::META_TOKEN);
}

TokenAnnotation* TokenizableSegment::InsertContextToken(int i, std::string_view text) {
  return InsertToken(i, text, TokenAnnotation::CONTEXT_TOKEN);
}

TokenAnnotation* TokenizableSegment::AppendMetaToken(std::string_view text) {
  return InsertToken(tokens_size(), text, TokenAnnotation::META_TOKEN);
}

TokenAnnotation* TokenizableSegment::AppendContextToken(std::string_view text) {
  return InsertToken(tokens_size(), text, TokenAnnotation::CONTEXT_TOKEN);
}

TokenAnnotation* TokenizableSegment::AddTokenAnnotation(int i, AnnotationType type) {
  tokens(i);  // checks the index
  return AddAnnotation(segment_->mutable_tokens(i), type);
}

// The annotation must exist, or the check fails; GetTokenAnnotationIndex returns -1 instead and
// can be used to ask first.
const TokenAnnotation& TokenizableSegment::GetTokenAnnotation(int i, AnnotationType type) const {
  const int index = FindTokenAnnotation(tokens(i), type);
  LX_CHECK(index >= 0) << "Segment does not have an annotation of type: "
                       << TokenAnnotation_AnnotationTypes_Name(type);
  return tokens(i).annotations(index);
}

int TokenizableSegment::GetTokenAnnotationIndex(const Token& token, AnnotationType type) {
  return FindTokenAnnotation(token, type);
}

// True if the token has at least one of the types; an empty list of types gives false.
bool TokenizableSegment::HasAnnotation(int i, absl::Span<const AnnotationType> types) const {
  for (const TokenAnnotation& annotation : tokens(i).annotations()) {
    if (std::find(types.begin(), types.end(), annotation.type()) != types.end()) return true;
  }
  return false;
}

bool TokenizableSegment::IsRegularToken(int i) const { return IsRegular(tokens(i)); }

SegmentAnnotation* TokenizableSegment::AddSegmentAnnotation(SegmentAnnotationType type) {
  return AddAnnotation(segment_, type);
}

int TokenizableSegment::GetSegmentAnnotationIndex(SegmentAnnotationType type) const {
  return FindSegmentAnnotation(*segment_, type);
}

// Writes to `text` only when it returns true, and accepts null from callers that just want the
// answer.
bool TokenizableSegment::HasUserInputAnnotation(std::string* text) const {
  std::optional<std::string> user_input = UserInput(*segment_, /*log_malformed=*/true);
  if (!user_input.has_value()) return false;
  if (text != nullptr) *text = *std::move(user_input);
  return true;
}

// Setting the same text again is allowed and renews the span, whose end becomes the present token
// count; a different text is refused.
absl::Status TokenizableSegment::SetUserInputAnnotation(std::string_view text) {
  const std::optional<std::string> user_input = UserInput(*segment_, /*log_malformed=*/false);
  if (user_input.has_value() && *user_input != text) {
    return LX_STATUS_BUILDER(absl::InvalidArgumentError(
        "Calling SetUserInputAnnotation() with a different text is not allowed after the "
        "original-user input has been added as an annotation."));
  }
  // Clearing leaves exactly one label after the append, the form UserInput asks for, even if the
  // annotation was malformed before.
  AddAnnotation(segment_, SegmentAnnotation::USER_INPUT)->clear_labels();
  AppendUserInputLabel(text);
  return absl::OkStatus();
}

bool TokenizableSegment::Swap(TokenizableSegment* other) {
  const std::optional<std::string> mine = UserInput(*segment_, /*log_malformed=*/false);
  if (mine.has_value() &&
      *mine != UserInput(*other->segment_, /*log_malformed=*/false).value_or("")) {
    LX_LOG(ERROR) << "Calling Swap() is not allowed after the original-user input "
                  << "has been added as an annotation and the swappable segment has a "
                  << "different annotation.";
    return false;
  }
  // Exchanges the contents of the messages, not the pointers, so both objects go on referring to
  // their own Segment.
  segment_->Swap(other->segment_);
  return true;
}

// --- AnnotatableSegment -----------------------------------------------------------------

AnnotatableSegment::AnnotatableSegment(Segment* segment) : segment_(segment) {
  LX_CHECK(segment_ != nullptr);
}

const Token& AnnotatableSegment::tokens(int i) const {
  LX_CHECK(i >= 0 && i < segment_->tokens_size()) << "token index " << i << " of "
                                                  << segment_->tokens_size();
  return segment_->tokens(i);
}

TokenAnnotation* AnnotatableSegment::AddTokenAnnotation(int i, AnnotationType type) {
  tokens(i);  // checks the index
  return AddAnnotation(segment_->mutable_tokens(i), type);
}

SegmentAnnotation* AnnotatableSegment::AddSegmentAnnotation(SegmentAnnotationType type) {
  return AddAnnotation(segment_, type);
}

int AnnotatableSegment::GetSegmentAnnotationIndex(SegmentAnnotationType type) const {
  return FindSegmentAnnotation(*segment_, type);
}

const SegmentAnnotation& AnnotatableSegment::GetSegmentAnnotation(
    SegmentAnnotationType type) const {
  const int index = FindSegmentAnnotation(*segment_, type);
  LX_CHECK(index >= 0) << "Segment does not have an annotation of type: "
                       << SegmentAnnotation_AnnotationTypes_Name(type);
  return segment_->annotations(index);
}

// Removes every annotation of the type, not just the first. Those kept are swapped to the front in
// order and the tail is cut off.
void AnnotatableSegment::RemoveSegmentAnnotation(SegmentAnnotationType type) {
  auto* annotations = segment_->mutable_annotations();
  int kept = 0;
  for (int k = 0; k < annotations->size(); ++k) {
    if (annotations->Get(k).type() == type) continue;
    if (k != kept) annotations->SwapElements(k, kept);
    ++kept;
  }
  annotations->DeleteSubrange(kept, annotations->size() - kept);
}

// Notes an edit as a label and leaves raw and surface alone. Repeated calls for one type add
// further labels to the same annotation, in call order.
void AnnotatableSegment::AppendSurfaceLabel(int i, AnnotationType type, std::string_view text) {
  AddTokenAnnotation(i, type)->add_labels()->set_string_value(std::string(text));
}

void AnnotatableSegment::InsertTokenSurfaceToLeft(int i, std::string_view text) {
  AppendSurfaceLabel(i, TokenAnnotation::SURFACE_INSERTION_LEFT, text);
}

void AnnotatableSegment::InsertTokenSurfaceToRight(int i, std::string_view text) {
  AppendSurfaceLabel(i, TokenAnnotation::SURFACE_INSERTION_RIGHT, text);
}

void AnnotatableSegment::AnnotateTokenSurface(int i, std::string_view text) {
  AppendSurfaceLabel(i, TokenAnnotation::SURFACE_ANNOTATION, text);
}

void AnnotatableSegment::ReplaceTokenSurface(int i, std::string_view text) {
  AppendSurfaceLabel(i, TokenAnnotation::SURFACE_REPLACEMENT, text);
}

void AnnotatableSegment::ReplaceTokenUserOutput(int i, std::string_view text) {
  AppendSurfaceLabel(i, TokenAnnotation::POSTPROC_USER_OUTPUT, text);
}

// Records an empty replacement and then drops the labels that would add text around the token. The
// replacement survives because its type is not among those cleared.
void AnnotatableSegment::RemoveTokenSurface(int i) {
  ReplaceTokenSurface(i, "");
  ClearTokenAnnotationsForSurface(i);
}

void AnnotatableSegment::ClearTokenAnnotationsForSurface(int i) {
  if (i < 0 || i >= tokens_size()) {
    LX_LOG(ERROR) << "Invalid token index: " << i;
    return;
  }
  for (TokenAnnotation& annotation : *segment_->mutable_tokens(i)->mutable_annotations()) {
    if (annotation.type() == TokenAnnotation::SURFACE_INSERTION_LEFT ||
        annotation.type() == TokenAnnotation::SURFACE_INSERTION_RIGHT ||
        annotation.type() == TokenAnnotation::SURFACE_ANNOTATION) {
      // Only the labels go; the annotation itself stays, so a search by type still finds it.
      annotation.clear_labels();
    }
  }
}

}  // namespace nlp
