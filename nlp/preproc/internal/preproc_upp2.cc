/*
 * Runs the text of segments through the shared UniversalPreprocessor2 engine, with an options
 * string parsed once at initialization. Tokenize picks one of two paths for the whole call: the
 * raw path cuts each segment into spans and builds a new token list from its raw text, while the
 * tokenized path rewrites the existing tokens in place. Meta tokens never go through the engine on
 * either path, and context tokens are fed by surface. Initialize has to succeed first, and the raw
 * path ends by replacing the segment's content.
 */
#include <map>
#include <optional>
#include <utility>

#include "absl/strings/str_cat.h"
#include "base/logging.h"
#include "base/status.h"
#include "base/strings.h"
#include "nlp/components/component_utilities.h"
#include "nlp/preproc/internal/preproc_universal_preprocessing.h"
#include "nlp/preproc/internal/preproc_simple_options.h"
#include "nlp/preproc/internal/preproc_utilities.h"
#include "nlp/preproc/internal/script_normalizers.h"
#include "nlp/preproc/upp2/universal_preprocessor2.h"

namespace nlp {
namespace {

using preproc_options::ParseBool;

using universal_preprocessor::UniversalPreprocessor2;
using UppToken = universal_preprocessor::Token;

// Dereferences the singleton without a check; Initialize returns an error when it is null, so call
// this only after Initialize has succeeded.
const UniversalPreprocessor2& Engine() { return *UniversalPreprocessor2::GetSingleton(); }

}  // namespace

// The meta test comes first, so a token carrying both annotations counts as a meta token.
TokenType GetTokenType(const Token& token) {
  if (PreprocUtilities::IsMetaToken(token)) return kMetaToken;
  if (PreprocUtilities::IsContextToken(token)) return kContextToken;
  return kRegularToken;
}

// Merges each run of neighbouring regular tokens into one byte span and gives each meta or context
// token a span of its own, all in token order. With regular tokens at (0,3) and (4,6), a meta
// token at (6,6), a regular token at (7,9) and 9 raw bytes, the result is regular 0-6 for tokens
// 0-2, meta for tokens 2-3, and regular 6-9 for tokens 3-4. Token ends are exclusive.
std::list<Span> GetSpans(const Segment& segment) {
  std::list<Span> spans;
  const int count = segment.tokens_size();
  if (count == 0) return spans;
  int32_t prev = 0;
  int32_t run_start = -1;
  std::map<int32_t, Span> runs;
  std::map<int32_t, std::vector<Span>> inserted;
  for (int i = 0; i < count; ++i) {
    const Token& token = segment.tokens(i);
    const TokenType type = GetTokenType(token);
    if (type != kRegularToken) {
      const auto [b, e] = PreprocUtilities::GetByteOffsets(token);
      // Keyed by the run's first token so that the last loop can emit it in place. Bytes with no
      // regular token get key -1, which that loop does not visit.
      if (prev < b) runs[run_start] = Span(kRegularToken, prev, b, run_start, i);
      run_start = -1;
      prev = b;
      inserted[i].emplace_back(type, b, e, i, i + 1);
    } else if (run_start < 0) {
      run_start = i;
    }
  }
  const int32_t length = static_cast<int32_t>(PreprocUtilities::GetRawText(segment).size());
  if (prev < length) runs[run_start] = Span(kRegularToken, prev, length, run_start, count);
  for (int i = 0; i < count; ++i) {
    if (auto it = inserted.find(i); it != inserted.end()) {
      spans.insert(spans.end(), it->second.begin(), it->second.end());
    }
    if (auto it = runs.find(i); it != runs.end()) spans.push_back(it->second);
  }
  return spans;
}

absl::Status PreprocUpp2::Initialize(std::string_view options) {
  SetMode(PREPROC_TOKENIZE);
  // Defaults are restored before parsing, so a second Initialize does not inherit values from the
  // first.
  todo_ = kUpp2DefaultTodo;
  split_hyphenated_words_ = true;
  ComponentUtilities::OptionList parsed;
  LX_RETURN_IF_ERROR(ComponentUtilities::ParseOptionsString(options, &parsed));
  for (const auto& [key, value] : parsed) {
    if (key == "upp_todo") {
      todo_ = value;
    } else if (key == "split_hyphenated_words") {
      const std::optional<bool> b = ParseBool(value);
      if (!b) return absl::InvalidArgumentError(absl::StrCat("Invalid bool value \"", value, "\""));
      split_hyphenated_words_ = *b;
    } else {
      return absl::InvalidArgumentError(absl::StrCat("Unknown option \"", key, "\""));
    }
  }
  if (UniversalPreprocessor2::GetSingleton() == nullptr) {
    return absl::InternalError("UniversalPreprocessor2 singleton is null");
  }
  return absl::OkStatus();
}

// An absent or empty option value selects the raw path; a value that does not parse fails before a
// segment is touched. The first failing segment ends the loop, and those before it stay converted.
absl::Status PreprocUpp2::Tokenize(const ExtendedPreprocOptions& options,
                                   const std::vector<TokenizableSegment*>& segments) const {
  bool tokenized = false;
  if (const std::optional<std::string> value =
          options.GetOption(ExtendedPreprocOptions::kApplyUpp2OnTokenizedText);
      value.has_value() && !value->empty()) {
    const std::optional<bool> parsed = ParseBool(*value);
    if (!parsed) return absl::InvalidArgumentError(absl::StrCat("Could not parse '", *value, "'"));
    tokenized = *parsed;
  }
  for (TokenizableSegment* segment : segments) {
    LX_RETURN_IF_ERROR(tokenized ? ApplyUpp2OnTokenizedText(options, segment)
                                 : ApplyUPP2OnRawText(options, segment));
  }
  if (!PreprocUtilities::IsUserInputConsistent(segments)) {
    return absl::InternalError("segments are not consistent with UserInput");
  }
  return absl::OkStatus();
}

absl::Status PreprocUpp2::ApplyUPP2OnRawText(const ExtendedPreprocOptions& options,
                                             TokenizableSegment* segment) const {
  const Segment& old = *segment->segment();
  const std::string raw = PreprocUtilities::GetRawText(old);
  Segment fresh;
  TokenizableSegment view(&fresh);
  std::vector<UppToken> pieces;
  for (const Span& span : GetSpans(old)) {
    switch (span.type) {
      case kRegularToken: {
        // Offsets come from token annotations and the text from USER_INPUT, so the two can
        // disagree; substr needs a range that lies inside the text.
        if (span.begin_byte < 0 || span.end_byte > static_cast<int32_t>(raw.size()) ||
            span.begin_byte > span.end_byte) {
          return absl::InvalidArgumentError("A token range lies outside the segment's text");
        }
        const std::string text = ReplaceEthiopicChars(std::string_view(raw).substr(
            static_cast<size_t>(span.begin_byte),
            static_cast<size_t>(span.end_byte - span.begin_byte)));
        LX_RETURN_IF_ERROR(Engine().SafeTokenize(options.language, todo_, text, &pieces));
        view.AppendTokens(pieces);
        break;
      }
      case kContextToken: {
        const std::string text = ReplaceEthiopicChars(
            PreprocUtilities::GetSurfaceTextForTokenRange(old, span.begin_token, span.end_token));
        LX_RETURN_IF_ERROR(Engine().SafeTokenize(options.language, todo_, text, &pieces));
        // One context token may yield several pieces; each becomes a context token appended at the
        // end, which keeps the order of the spans.
        for (const UppToken& piece : pieces) view.InsertContextToken(view.tokens_size(), piece.text);
        break;
      }
      case kMetaToken:
        for (int i = span.begin_token; i < span.end_token; ++i) {
          view.InsertMetaToken(view.tokens_size(), old.tokens(i).surface());
        }
        break;
    }
  }
  LX_RETURN_IF_ERROR(view.SetUserInputAnnotation(raw));
  // The swap comes last because old still refers to this segment, and so that an error on the way
  // leaves the segment as it was.
  segment->segment()->Swap(&fresh);
  return absl::OkStatus();
}

absl::Status PreprocUpp2::ApplyUpp2OnTokenizedText(const ExtendedPreprocOptions& options,
                                                   TokenizableSegment* segment) const {
  std::vector<UppToken> pieces;
  for (int i = 0; i < segment->tokens_size(); ++i) {
    const Token& token = segment->tokens(i);
    const TokenType type = GetTokenType(token);
    if (type == kMetaToken) continue;
    const std::string text =
        ReplaceEthiopicChars(type == kContextToken ? token.surface() : token.raw());
    // Each token is processed alone and its pieces are joined back into that token, so the index i
    // stays valid. Empty tokens are merged only after the loop for the same reason. An error
    // midway leaves the earlier tokens rewritten.
    LX_RETURN_IF_ERROR(Engine().SafeTokenize(options.language, todo_, text, &pieces));
    segment->SetTokenText(i, UniversalPreprocessor2::GetText(pieces));
  }
  return segment->MergeEmptyTokens();
}

REGISTER_NLP_COMPONENT(nlp::PreprocComponent, PreprocUpp2);

}  // namespace nlp
