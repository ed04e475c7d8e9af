// The two pre-processing components through which a chain reaches the universal
// preprocessor's engine:
//   - PreprocUniversalPreprocessing re-tokenises each segment with the engine, then splits
//     hyphenated words and words joined by invisible separators, and normalises each token
//     (punctuation variants, multigraphs of some scripts, Tamil). On the raw-text path the
//     meta and context tokens of the segment are dropped.
//   - PreprocUpp2 cuts each segment into runs of text and inserted (meta or context) tokens
//     and re-tokenises run by run, so inserted tokens keep their places.
// Both keep every token's byte range into the user's text and record that text as the
// segment's user input.
//
// Thread safety: Initialize once; Tokenize is const and may run on many threads.
#ifndef LEXORA_NLP_PREPROC_INTERNAL_PREPROC_UNIVERSAL_PREPROCESSING_H_
#define LEXORA_NLP_PREPROC_INTERNAL_PREPROC_UNIVERSAL_PREPROCESSING_H_

#include <cstdint>
#include <list>
#include <string>
#include <string_view>
#include <vector>

#include "absl/status/status.h"
#include "nlp/preproc/internal/extended_preproc_options.h"
#include "nlp/preproc/internal/preproc_component.h"
#include "nlp/preproc/internal/preproc_segment.h"
#include "nlp/preproc/internal/universal_preprocessor_token.h"
#include "nlp/segment/segment.pb.h"

namespace nlp {

// The step order of PreprocUniversalPreprocessing with use_offline_settings.
inline constexpr char kUppOnDeviceTodo[] =
    "left:finalpunct:emoticons:right:punctseq:symboldquot:symbolbrack:units:num:symbolsep:"
    "symbolmisc:symbolcons:contractions_light:dates:pelk_segment:";
// PreprocUpp2's step order unless configured.
inline constexpr char kUpp2DefaultTodo[] =
    "tags:left:finalpunct:emoticons:right:punctseq:symboldquot:symbolbrack:units:num:"
    "ampersand:symbolsep:symbolmisc:symbolcons:dates:segment";

class PreprocUniversalPreprocessing : public PreprocComponent {
 public:
  using UppToken = universal_preprocessor::Token;

  PreprocUniversalPreprocessing() { mode_ = PREPROC_TOKENIZE; }

  absl::Status Initialize(std::string_view options) override;
  absl::Status Tokenize(const ExtendedPreprocOptions& options,
                        const std::vector<TokenizableSegment*>& segments) const override;

  absl::Status ApplyUpp2OnRawText(const ExtendedPreprocOptions& options,
                                  TokenizableSegment* segment) const;
  absl::Status ApplyUpp2OnTokenizedText(const ExtendedPreprocOptions& options,
                                        TokenizableSegment* segment) const;
  // A token holding "-" goes through the hyphen step, unless it is a URL or address; a
  // lone "-" becomes "--".
  absl::Status SplitHyphenatedWords(const ExtendedPreprocOptions& options,
                                    std::vector<UppToken>* tokens) const;
  // Cuts tokens at white space and at invisible separators (U+200B and others), which may
  // join words; byte positions are kept.
  void SplitMultiWords(const ExtendedPreprocOptions& options, std::vector<UppToken>* tokens) const;
  // Normalises each token's text; tokens left empty are dropped.
  void NormalizeAfterUPP2(const ExtendedPreprocOptions& options,
                          std::vector<UppToken>* tokens) const;
  void NormalizeSingleWordAfterUPP2(const ExtendedPreprocOptions& options,
                                    std::string* text) const;
  void NormalizeMultigraphs(std::string* text) const;
  bool IsUrlOrEmail(std::string_view text) const;
  bool EndsWithTrailingSymbol(std::string_view text) const;
  // Replaces whatever user input the segment records by `text`.
  void SetUserInputAnnotation(std::string_view text, TokenizableSegment* segment) const;

  const std::string& todo() const { return todo_; }
  bool skip_post_normalization() const { return skip_post_normalization_; }

 private:
  std::string todo_;
  bool skip_pre_normalization_ = false;
  bool skip_post_normalization_ = false;
};

enum TokenType : int32_t {
  kRegularToken = 0,
  kContextToken = 1,
  kMetaToken = 2,
};

TokenType GetTokenType(const Token& token);

// One piece of a segment: a run of regular tokens with its bytes, or one inserted token.
struct Span {
  Span() = default;
  Span(TokenType type, int32_t begin_byte, int32_t begin_token)
      : type(type), begin_byte(begin_byte), begin_token(begin_token) {}
  Span(TokenType type, int32_t begin_byte, int32_t end_byte, int32_t begin_token,
       int32_t end_token)
      : type(type),
        begin_byte(begin_byte),
        end_byte(end_byte),
        begin_token(begin_token),
        end_token(end_token) {}
  bool operator==(const Span&) const = default;

  TokenType type = kRegularToken;
  int32_t begin_byte = 0;
  int32_t end_byte = 0;
  // -1 when the piece holds no token.
  int32_t begin_token = -1;
  int32_t end_token = -1;
};

// The pieces in token order: before each token index its inserted tokens, then the run
// that starts there. Bytes that hold no regular token are not output.
std::list<Span> GetSpans(const Segment& segment);

class PreprocUpp2 : public PreprocComponent {
 public:
  PreprocUpp2() { mode_ = PREPROC_TOKENIZE; }

  absl::Status Initialize(std::string_view options) override;
  absl::Status Tokenize(const ExtendedPreprocOptions& options,
                        const std::vector<TokenizableSegment*>& segments) const override;
  absl::Status ApplyUPP2OnRawText(const ExtendedPreprocOptions& options,
                                  TokenizableSegment* segment) const;
  absl::Status ApplyUpp2OnTokenizedText(const ExtendedPreprocOptions& options,
                                        TokenizableSegment* segment) const;

  const std::string& todo() const { return todo_; }

 private:
  std::string todo_;
  bool split_hyphenated_words_ = true;
};

}  // namespace nlp

#endif  // LEXORA_NLP_PREPROC_INTERNAL_PREPROC_UNIVERSAL_PREPROCESSING_H_
