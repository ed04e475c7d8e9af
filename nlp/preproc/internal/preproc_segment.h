// The three views through which pre-processing components edit segments:
//   - SplittableSegment cuts a text into consecutive pieces (the splitting stage);
//   - TokenizableSegment sets, splits, merges, inserts and deletes the tokens of one
//     nlp::Segment, keeping each token's byte range (its BEGIN_AND_END_BYTES annotation)
//     into the segment's original text and the USER_INPUT record of that text;
//   - AnnotatableSegment adds token and segment annotations, above all the surface ones.
//
// Invariants the tokenising view keeps:
//   1. Tokens it creates from a non-empty original text, from universal-preprocessor
//      tokens, by insertion or by merging carry one two-label byte range; tokens made by
//      splitting carry their source token's range or the range given for them.
//   2. Once the segment has a well-formed USER_INPUT annotation its tokens are not
//      replaced from text any more, and that text never changes to a different one.
//   3. Annotation adders never create a second annotation of a type already present.
//   4. Inserted (meta and context) tokens have an empty raw and a zero-width range at the
//      end of the token before them.
// Tokens without byte ranges (made by AddTokenText, by SetText with an empty text, or
// from token texts that do not point into the text) are accepted everywhere: operations
// that read ranges treat a missing one as absent, never as an error of the program.
//
// Thread safety: none. A view and its segment are used by one thread at a time; the
// caller owns the segment and keeps it alive while the view is used.
#ifndef LEXORA_NLP_PREPROC_INTERNAL_PREPROC_SEGMENT_H_
#define LEXORA_NLP_PREPROC_INTERNAL_PREPROC_SEGMENT_H_

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <list>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "absl/types/span.h"
#include "nlp/preproc/internal/universal_preprocessor_token.h"
#include "nlp/segment/segment.pb.h"

namespace nlp {

// Owns a text and cuts it into pieces: non-empty (except the one piece of an empty text),
// in order, without overlap or gaps. The pieces point into the view's own text, so the
// view is neither copied nor moved.
class SplittableSegment {
  using Pieces = std::list<std::string_view>;

  template <typename ListIterator>
  class IteratorBase {
   public:
    using iterator_category = std::bidirectional_iterator_tag;
    using value_type = std::string_view;
    using difference_type = std::ptrdiff_t;
    using pointer = const std::string_view*;
    using reference = const std::string_view&;

    IteratorBase() = default;
    const std::string_view& operator*() const { return *it_; }
    const std::string_view* operator->() const { return &*it_; }
    IteratorBase& operator++() {
      ++it_;
      return *this;
    }
    IteratorBase operator++(int) {
      IteratorBase old = *this;
      ++it_;
      return old;
    }
    IteratorBase& operator--() {
      --it_;
      return *this;
    }
    IteratorBase operator--(int) {
      IteratorBase old = *this;
      --it_;
      return old;
    }
    bool operator==(const IteratorBase& other) const { return it_ == other.it_; }

   private:
    friend class SplittableSegment;
    explicit IteratorBase(ListIterator it) : it_(it) {}
    ListIterator it_{};
  };

 public:
  using Iterator = IteratorBase<Pieces::iterator>;
  using ConstIterator = IteratorBase<Pieces::const_iterator>;

  explicit SplittableSegment(std::string_view text);
  SplittableSegment(const SplittableSegment&) = delete;
  SplittableSegment& operator=(const SplittableSegment&) = delete;

  std::string GetText() const { return text_; }
  // The piece's text, or "" for end().
  std::string GetText(Iterator piece) const;
  std::string GetText(ConstIterator piece) const;
  int NumSegments() const { return static_cast<int>(pieces_.size()); }

  Iterator begin() { return Iterator(pieces_.begin()); }
  Iterator end() { return Iterator(pieces_.end()); }
  ConstIterator begin() const { return ConstIterator(pieces_.begin()); }
  ConstIterator end() const { return ConstIterator(pieces_.end()); }

  // Cuts `piece` (not end()) at byte offsets relative to its start, ascending; an offset
  // equal to the one before adds nothing, and one equal to the length adds no empty piece.
  // Returns the iterator of the piece that followed, so that a walk can split every piece
  // once. INVALID_ARGUMENT for an offset <= 0, above the length or below the one before;
  // the pieces are then unchanged.
  absl::StatusOr<Iterator> Split(Iterator piece, const std::list<int>& offsets);

  // Replaces pieces i through j (through the last piece when j is end()) by one piece.
  // INVALID_ARGUMENT when j lies before i.
  absl::Status Join(Iterator i, Iterator j);

 private:
  size_t OffsetOf(std::string_view piece) const {
    return static_cast<size_t>(piece.data() - text_.data());
  }

  const std::string text_;
  Pieces pieces_;
};

class TokenizableSegment {
 public:
  using AnnotationType = TokenAnnotation_AnnotationTypes;
  using SegmentAnnotationType = SegmentAnnotation_AnnotationTypes;
  // (begin, end) byte offsets.
  using ByteRange = std::pair<int32_t, int32_t>;

  // REQUIRES: segment != nullptr (a check failure otherwise).
  explicit TokenizableSegment(Segment* segment);

  Segment* segment() const { return segment_; }
  int tokens_size() const { return segment_->tokens_size(); }
  const google::protobuf::RepeatedPtrField<Token>& tokens() const { return segment_->tokens(); }
  // REQUIRES for the indexed accessors: 0 <= i < tokens_size().
  const Token& tokens(int i) const;
  std::string_view raw(int i) const { return tokens(i).raw(); }
  const std::string& surface(int i) const { return tokens(i).surface(); }

  // Replaces all tokens by the text cut at blanks (which never become tokens) and tabs
  // (each of which becomes a token), and records the text as the user input. Refused
  // (error log, nothing changed) once the segment has a well-formed user input.
  void SetText(std::string_view text);
  // Replaces all tokens by one per token text. With a non-empty text, each token text that
  // lies inside `text` gets its byte range, and the text is recorded as the user input.
  void SetText(absl::Span<const std::string_view> token_texts, std::string_view text);
  void SetText(absl::Span<const universal_preprocessor::Token> tokens, std::string_view text,
               bool record_user_input);

  // Appends tokens whose ranges are the tokens' offsets after the end of the last token
  // (0 when it has no range). Refused once the segment has a well-formed user input.
  void AppendTokens(absl::Span<const universal_preprocessor::Token> tokens);

  // Removes all tokens; segment annotations stay.
  void ClearTokens() { segment_->clear_tokens(); }
  // Appends a token with raw and surface `text` and no annotation.
  void AddTokenText(std::string_view text);
  // Sets raw and surface of token i; an index outside the tokens is logged.
  void SetTokenText(int i, std::string_view text);

  // Token i becomes one token per text, each with token i's annotations; returns the
  // index after the last part (i, logged, for no texts or an index outside the tokens).
  int SplitToken(int i, absl::Span<const std::string> texts);
  // Every token t becomes the tokens of texts[t], with ranges[t] as their byte ranges when
  // `ranges` is not empty. All or nothing: INVALID_ARGUMENT leaves the segment unchanged.
  absl::Status SplitTokens(const std::vector<std::vector<std::string>>& texts,
                           const std::vector<std::vector<ByteRange>>& ranges = {});
  // Tokens start .. start + count - 1 become one token with raw and surface `text` and the
  // range from their smallest begin to their largest end (no range when none has one).
  absl::Status MergeTokens(int start, int count, std::string_view text);
  // Merges the tokens with an empty raw in [begin, end) into their non-empty neighbours.
  absl::Status MergeEmptyTokensInRange(int begin, int end);
  // MergeEmptyTokensInRange over every run of regular tokens.
  absl::Status MergeEmptyTokens();

  // REQUIRES: the range lies within the tokens. Nothing for count < 1.
  void DeleteSubrange(int start, int count);
  void RemoveLast();
  // Removes every token whose raw is empty (meta and context tokens included).
  void RemoveEmptyTokens();

  // Inserts at i (0 to tokens_size()) a token with an empty raw, surface `text`, range
  // (e, e) for the end e of the token before (0 at the front or without a range) and an
  // annotation of `type`, which is returned. Null (logged) for an index out of range.
  TokenAnnotation* InsertToken(int i, std::string_view text, AnnotationType type);
  TokenAnnotation* InsertMetaToken(int i, std::string_view text);
  TokenAnnotation* InsertContextToken(int i, std::string_view text);
  TokenAnnotation* AppendMetaToken(std::string_view text);
  TokenAnnotation* AppendContextToken(std::string_view text);

  // Token i's annotation of `type`, added without labels when missing.
  TokenAnnotation* AddTokenAnnotation(int i, AnnotationType type);
  // Token i's annotation of `type`; a missing one is a check failure.
  const TokenAnnotation& GetTokenAnnotation(int i, AnnotationType type) const;
  // The index of the first annotation of `type` on the token, -1 when none.
  static int GetTokenAnnotationIndex(const Token& token, AnnotationType type);
  bool HasAnnotation(int i, absl::Span<const AnnotationType> types) const;
  // Neither a meta nor a context token.
  bool IsRegularToken(int i) const;

  SegmentAnnotation* AddSegmentAnnotation(SegmentAnnotationType type);
  int GetSegmentAnnotationIndex(SegmentAnnotationType type) const;

  // Whether the first USER_INPUT annotation is well formed (one label with one span that
  // has a text); copies the text out when `text` is not null. A malformed one is logged.
  bool HasUserInputAnnotation(std::string* text) const;
  // Records `text` as the user input. INVALID_ARGUMENT when a different text is recorded.
  absl::Status SetUserInputAnnotation(std::string_view text);

  // Exchanges the two segments' contents, unless this one has a user input that differs
  // from the other's (then logged and false).
  bool Swap(TokenizableSegment* other);

 private:
  bool RefuseAfterUserInput(std::string_view operation) const;
  void AppendUserInputLabel(std::string_view text);

  Segment* segment_;
};

class AnnotatableSegment {
 public:
  using AnnotationType = TokenAnnotation_AnnotationTypes;
  using SegmentAnnotationType = SegmentAnnotation_AnnotationTypes;

  // REQUIRES: segment != nullptr (a check failure otherwise).
  explicit AnnotatableSegment(Segment* segment);

  Segment* segment() const { return segment_; }
  int tokens_size() const { return segment_->tokens_size(); }
  const google::protobuf::RepeatedPtrField<Token>& tokens() const { return segment_->tokens(); }
  // REQUIRES for the indexed operations: 0 <= i < tokens_size().
  const Token& tokens(int i) const;
  // The token's own surface; surface annotations are not applied.
  const std::string& surface(int i) const { return tokens(i).surface(); }

  TokenAnnotation* AddTokenAnnotation(int i, AnnotationType type);
  static int GetTokenAnnotationIndex(const Token& token, AnnotationType type) {
    return TokenizableSegment::GetTokenAnnotationIndex(token, type);
  }
  // Token i's first annotation of `type`, added when missing.
  TokenAnnotation* FindAnnotation(int i, AnnotationType type) { return AddTokenAnnotation(i, type); }

  SegmentAnnotation* AddSegmentAnnotation(SegmentAnnotationType type);
  int GetSegmentAnnotationIndex(SegmentAnnotationType type) const;
  // A missing annotation is a check failure.
  const SegmentAnnotation& GetSegmentAnnotation(SegmentAnnotationType type) const;
  bool HasSegmentAnnotation(SegmentAnnotationType type) const {
    return GetSegmentAnnotationIndex(type) >= 0;
  }
  // Removes every segment annotation of `type`; the others keep their order.
  void RemoveSegmentAnnotation(SegmentAnnotationType type);

  // Each appends one label with `text` to token i's annotation of one type.
  void InsertTokenSurfaceToLeft(int i, std::string_view text);   // SURFACE_INSERTION_LEFT
  void InsertTokenSurfaceToRight(int i, std::string_view text);  // SURFACE_INSERTION_RIGHT
  void AnnotateTokenSurface(int i, std::string_view text);       // SURFACE_ANNOTATION
  void ReplaceTokenSurface(int i, std::string_view text);        // SURFACE_REPLACEMENT
  void ReplaceTokenUserOutput(int i, std::string_view text);     // POSTPROC_USER_OUTPUT
  // An empty replacement, then ClearTokenAnnotationsForSurface(i).
  void RemoveTokenSurface(int i);
  // Empties the insertion and annotation labels of token i (the replacements stay); an
  // index outside the tokens is logged.
  void ClearTokenAnnotationsForSurface(int i);

 private:
  void AppendSurfaceLabel(int i, AnnotationType type, std::string_view text);

  Segment* segment_;
};

}  // namespace nlp

#endif  // LEXORA_NLP_PREPROC_INTERNAL_PREPROC_SEGMENT_H_
