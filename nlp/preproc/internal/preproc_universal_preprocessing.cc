/*
 * Turns segments into tokens by running the shared UniversalPreprocessor2 engine and reworking its
 * output. Initialize fixes the step list and the switches; Tokenize then picks, for the whole
 * call, between rebuilding segments from their text and rewriting their regular tokens in place.
 * On both paths the engine's tokens go through the hyphen split and, unless post-normalisation is
 * skipped, the separator split and then the character normalisation. The raw-text path builds its
 * result in a per-thread segment and swaps it in as its last step, so an error on the way leaves
 * that segment as it was.
 */
#include "nlp/preproc/internal/preproc_universal_preprocessing.h"

#include <algorithm>
#include <optional>
#include <utility>

#include "absl/strings/str_cat.h"
#include "absl/strings/str_replace.h"
#include "absl/strings/str_split.h"
#include "base/logging.h"
#include "base/status.h"
#include "base/strings.h"
#include "i18n/langid/unicode/language_script_mapping.h"
#include "nlp/components/component_utilities.h"
#include "nlp/preproc/internal/preproc_simple_options.h"
#include "nlp/preproc/internal/preproc_utilities.h"
#include "nlp/preproc/internal/script_normalizers.h"
#include "nlp/preproc/internal/unicode_normalizer.h"
#include "nlp/preproc/upp2/script_lookup.h"
#include "nlp/preproc/upp2/universal_preprocessor2.h"
#include "nlp/preproc/upp2/upp2_utilities.h"
#include "unicode/uchar.h"
#include "unicode/utf8.h"

namespace nlp {
namespace {

constexpr char kZeroWidthJoiner[] = "\u200D";

// Whether the word's first letter of a particular script is of one the language is not
// written in; false when the language is unknown or has no scripts on record.
bool IsOfScriptNotWritten(i18n::languages::Language language, std::string_view text) {
  // The range test stands before the lookup, so ScriptsFromLanguage is not handed a value outside
  // the language range.
  if (language == i18n::languages::UNKNOWN_LANGUAGE || language < 0 ||
      language >= i18n::languages::NUM_LANGUAGES ||
      LangId::ScriptsFromLanguage(language, nullptr) == 0) {
    return false;
  }
  const int32_t length = static_cast<int32_t>(text.size());
  for (int32_t i = 0; i < length;) {
    UChar32 c;
    U8_NEXT(text.data(), i, length, c);
    // U8_NEXT yields a negative value for malformed UTF-8 but still moves i forward, so bad bytes
    // are passed over and the loop ends.
    if (c < 0) continue;
    const UnicodeScript script = universal_preprocessor::GetUnicodeScript(c);
    // ASCII digits, common punctuation and the joiner itself have no script of their own: in "1a"
    // the digit is skipped and the "a" decides.
    if (script == UScript_COMMON || script == UScript_INHERITED) continue;
    // The first character with a script of its own settles the answer, so a word of mixed scripts
    // is judged by how it starts.
    return !LangId::IsLanguageScriptCompatible(language, script);
  }
  return false;
}

using preproc_options::ParseBool;

using universal_preprocessor::UniversalPreprocessor2;
using UppToken = universal_preprocessor::Token;

// Dereferences without a check. Initialize returns an error when the singleton is null, so it must
// have succeeded before any tokenising.
const UniversalPreprocessor2& Engine() { return *UniversalPreprocessor2::GetSingleton(); }

// On a value that does not parse, *out is left alone and keeps the caller's default.
absl::Status ParseBoolOption(std::string_view value, bool* out) {
  const std::optional<bool> parsed = ParseBool(value);
  if (!parsed) return absl::InvalidArgumentError(absl::StrCat("Could not parse bool '", lexora::AsAbsl(value), "'"));
  *out = *parsed;
  return absl::OkStatus();
}

absl::Status UnknownOption(std::string_view key) {
  return absl::InvalidArgumentError(absl::StrCat("Unknown option \"", lexora::AsAbsl(key), "\""));
}

bool IsValidForInterchange(UChar32 c) {
  if (c == 0x09 || c == 0x0A || c == 0x0C || c == 0x0D) return true;
  if (c >= 0x20 && c <= 0x7E) return true;
  // Besides DEL and the range up to 0x9F, the lower bound rejects the control characters that the
  // two lines above did not let through.
  if (c < 0xA0 || c > 0x10FFFF) return false;
  if (c >= 0xD800 && c <= 0xDFFF) return false;
  if (c >= 0xFDD0 && c <= 0xFDEF) return false;
  // The last two code points of a plane are noncharacters: 0x1FFFE and 0x1FFFF both give 0xFFFE
  // under the mask, while 0x1F600 gives 0xF600 and passes.
  return (c & 0xFFFE) != 0xFFFE;
}

// Supplements u_isUWhiteSpace, which does not report characters such as U+200B or U+FEFF.
bool IsInvisibleSeparator(UChar32 c) {
  switch (c) {
    case 0x1360:
    case 0x1361:
    case 0x1368:
    case 0x200B:
    case 0x200E:
    case 0x200F:
    case 0x205F:
    case 0xFEFF:
      return true;
    default:
      return false;
  }
}

// Rewrites the text so that every separator is spaces of its own byte length.
std::string SpaceOutSeparators(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  const int32_t length = static_cast<int32_t>(text.size());
  for (int32_t i = 0; i < length;) {
    const int32_t start = i;
    UChar32 c = 0;
    U8_NEXT(text.data(), i, length, c);
    // Padding by the distance U8_NEXT moved keeps input and output equally long, so an offset in
    // one is an offset in the other: "ab", U+200B, "cd" becomes "ab", three spaces, "cd", seven
    // bytes in both.
    const size_t bytes = static_cast<size_t>(i - start);
    // A pair of U+1361 is one mark, not a word gap, and is copied whole. Of three in a row the
    // first two are kept and the third becomes spaces. The look-ahead moves its own index j, so i
    // stays put when the next character differs.
    if (c == 0x1361 && i < length) {
      int32_t j = i;
      UChar32 next = 0;
      U8_NEXT(text.data(), j, length, next);
      if (next == 0x1361) {
        out.append(text, static_cast<size_t>(start), static_cast<size_t>(j - start));
        i = j;
        continue;
      }
    }
    if (c >= 0 && u_isUWhiteSpace(c)) {
      out.append(bytes, ' ');
    } else if (IsInvisibleSeparator(c)) {
      // Each of these is three bytes long.
      out.append(bytes, ' ');
    } else if (c >= 0 && IsValidForInterchange(c)) {
      out.append(text, static_cast<size_t>(start), bytes);
    } else {
      // Malformed bytes and characters not valid for interchange also become spaces, and so cut a
      // word in SplitMultiWords.
      out.append(bytes, ' ');
    }
  }
  return out;
}

void ReplaceAll(std::string* text, std::initializer_list<std::pair<std::string_view, std::string_view>> rows) {
  // Rows run one after another on the text so far, so a later row sees what an earlier one wrote.
  // The find avoids rebuilding the string for a row that has no match.
  for (const auto& [from, to] : rows) {
    if (text->find(from) == std::string::npos) continue;
    *text = absl::StrReplaceAll(*text, {{lexora::AsAbsl(from), lexora::AsAbsl(to)}});
  }
}

}  // namespace

// Starts from the defaults on each call, so a component initialised again keeps nothing of its
// earlier options. After an error it may hold part of the new ones.
absl::Status PreprocUniversalPreprocessing::Initialize(std::string_view options) {
  SetMode(PREPROC_TOKENIZE);
  todo_ = UniversalPreprocessor2::GetDefaultTodo();
  skip_pre_normalization_ = false;
  skip_post_normalization_ = false;
  bool use_offline_settings = false;
  ComponentUtilities::OptionList parsed;
  LX_RETURN_IF_ERROR(ComponentUtilities::ParseOptionsString(options, &parsed));
  for (const auto& [key, value] : parsed) {
    if (key == "upp_todo") {
      todo_ = value;
    } else if (key == "use_offline_settings") {
      LX_RETURN_IF_ERROR(ParseBoolOption(value, &use_offline_settings));
    } else if (key == "skip_pre_normalization") {
      LX_RETURN_IF_ERROR(ParseBoolOption(value, &skip_pre_normalization_));
    } else if (key == "skip_post_normalization") {
      LX_RETURN_IF_ERROR(ParseBoolOption(value, &skip_post_normalization_));
    } else {
      return UnknownOption(key);
    }
  }
  // Applied after the loop, so the offline step list wins over upp_todo whichever of the two is
  // written first.
  if (use_offline_settings) todo_ = kUppOnDeviceTodo;
  if (UniversalPreprocessor2::GetSingleton() == nullptr) {
    return absl::InternalError("Failed to initialize UniversalPreprocessor2 singleton");
  }
  return absl::OkStatus();
}

// Returns at the first segment that fails; segments handled before it keep their new tokens.
absl::Status PreprocUniversalPreprocessing::Tokenize(
    const ExtendedPreprocOptions& options,
    const std::vector<TokenizableSegment*>& segments) const {
  // An absent or empty option selects the raw-text path. A value that is no bool fails before a
  // segment is touched.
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
                                 : ApplyUpp2OnRawText(options, segment));
  }
  if (options.skip_user_input) return absl::OkStatus();
  if (!PreprocUtilities::IsUserInputConsistent(segments)) {
    return absl::InvalidArgumentError("segments are not consistent with UserInput");
  }
  return absl::OkStatus();
}

// With skip_user_input the text is rebuilt from the segment's tokens, and the new byte positions
// count in that rebuilt text.
absl::Status PreprocUniversalPreprocessing::ApplyUpp2OnRawText(const ExtendedPreprocOptions& options,
                                                               TokenizableSegment* segment) const {
  const std::string text = options.skip_user_input
                               ? PreprocUtilities::GetTokenizedText(*segment)
                               : PreprocUtilities::GetRawText(*segment);
  std::vector<UppToken> tokens;
  LX_RETURN_IF_ERROR(Engine().SafeTokenize(options.language, todo_, text, &tokens));
  // Stands outside the switch below: hyphens are split even when post-normalisation is skipped.
  LX_RETURN_IF_ERROR(SplitHyphenatedWords(options, &tokens));
  if (!skip_post_normalization_) {
    // Cutting has to come before normalising. A piece's begin is the token's begin plus an offset
    // in its text, and normalising shifts such offsets: U+3002 takes three bytes, its replacement
    // "." one.
    SplitMultiWords(options, &tokens);
    NormalizeAfterUPP2(options, &tokens);
  }
  // The segment swapped out last time on this thread is refilled, its tokens' room kept.
  thread_local Segment fresh;
  // Clearing is needed at the start: the message holds either the previous caller's old content,
  // left by the swap, or a half-built result from an early error return.
  fresh.Clear();
  TokenizableSegment view(&fresh);
  view.AppendTokens(tokens);
  if (!options.skip_user_input) {
    // The tokenised text is the fallback; a USER_INPUT annotation already on the segment supplies
    // the recorded text instead.
    std::string user_input = text;
    const int index =
        PreprocUtilities::GetSegmentAnnotationIndex(*segment->segment(), SegmentAnnotation::USER_INPUT);
    if (index >= 0) {
      const SegmentAnnotation& annotation = segment->segment()->annotations(index);
      // The count checks come first because labels(0) and spans(0) need an element to exist.
      if (annotation.labels_size() != 1) {
        return absl::InvalidArgumentError("USER_INPUT annotation must have exactly 1 label");
      }
      if (annotation.labels(0).spans_size() != 1) {
        return absl::InvalidArgumentError("USER_INPUT annotation label must have exactly 1 span");
      }
      if (!annotation.labels(0).spans(0).has_string_value()) {
        return absl::InvalidArgumentError("USER_INPUT annotation label span must have data");
      }
      user_input = annotation.labels(0).spans(0).string_value();
    }
    // Has to follow AppendTokens, since the annotation's span ends at the token count of this
    // moment.
    SetUserInputAnnotation(user_input, &view);
  }
  // Exchanges the whole message, so whatever was not put into fresh leaves the segment here.
  segment->segment()->Swap(&fresh);
  return absl::OkStatus();
}

// Replaces token text without adding or removing tokens inside the loop, so index i stays valid;
// empty tokens are left to MergeEmptyTokens at the end. Unlike the raw-text path, an error
// part-way leaves earlier tokens rewritten.
absl::Status PreprocUniversalPreprocessing::ApplyUpp2OnTokenizedText(
    const ExtendedPreprocOptions& options, TokenizableSegment* segment) const {
  std::vector<UppToken> pieces;
  for (int i = 0; i < segment->tokens_size(); ++i) {
    if (GetTokenType(segment->tokens(i)) != kRegularToken) continue;
    LX_RETURN_IF_ERROR(
        Engine().SafeTokenize(options.language, todo_, segment->tokens(i).raw(), &pieces));
    LX_RETURN_IF_ERROR(SplitHyphenatedWords(options, &pieces));
    if (!skip_post_normalization_) {
      SplitMultiWords(options, &pieces);
      NormalizeAfterUPP2(options, &pieces);
    }
    // The pieces go back into one token: "Hallo," yields "Hallo" and ",", stored as "Hallo ," over
    // the same byte range.
    segment->SetTokenText(i, UniversalPreprocessor2::GetText(pieces));
  }
  return segment->MergeEmptyTokens();
}

absl::Status PreprocUniversalPreprocessing::SplitHyphenatedWords(
    const ExtendedPreprocOptions& /*options*/, std::vector<UppToken>* tokens) const {
  std::vector<UppToken> out;
  out.reserve(tokens->size());
  std::vector<UppToken> pieces;
  for (const UppToken& token : *tokens) {
    // The normalised copy serves the decision alone. A hyphen variant that the normaliser maps to
    // "-" is found too, while the token passed on keeps its original text and range.
    const std::string normalized = UnicodeNormalizer::NormalizeString(token.text);
    LX_VLOG(1) << token.text << " ==> " << normalized;
    if (normalized.find('-') == std::string::npos || IsUrlOrEmail(normalized)) {
      out.push_back(token);
    } else if (normalized == "-") {
      // The copy keeps its range, so "-" at [5,6) becomes "--" at [5,6). A hyphen cut out of a
      // word stays single, because the splitter's pieces do not come through this branch.
      UppToken doubled = token;
      doubled.text = "--";
      out.push_back(std::move(doubled));
    } else {
      // The engine gets this one token with its position: "Ost-West" at 7 comes back as "Ost"
      // [7,10), "-" [10,11) and "West" [11,15).
      LX_RETURN_IF_ERROR(Engine().SafeTokenize(i18n::languages::UNKNOWN_LANGUAGE,
                                               "upp1_hyphen_splitter", std::list<UppToken>{token},
                                               &pieces));
      for (UppToken& piece : pieces) out.push_back(std::move(piece));
    }
  }
  *tokens = std::move(out);
  return absl::OkStatus();
}

void PreprocUniversalPreprocessing::SplitMultiWords(const ExtendedPreprocOptions& /*options*/,
                                                    std::vector<UppToken>* tokens) const {
  std::vector<UppToken> out;
  out.reserve(tokens->size());
  for (UppToken& token : *tokens) {
    token.text = SpaceOutSeparators(token.text);
    if (token.text.find(' ') == std::string::npos) {
      out.push_back(std::move(token));
      continue;
    }
    const std::string& text = token.text;
    size_t start = 0;
    while (start < text.size()) {
      size_t stop = text.find(' ', start);
      if (stop == std::string::npos) stop = text.size();
      // Runs of spaces give empty pieces, which are skipped; a token of separators alone vanishes.
      // With "ab", three spaces, "cd" at begin 10, "ab" gets 10, the empty pieces at offsets 3 and
      // 4 are dropped, and "cd" at offset 5 gets 15.
      if (stop > start) {
        out.emplace_back(text.substr(start, stop - start), false,
                         token.begin + static_cast<int32_t>(start));
      }
      start = stop + 1;
    }
  }
  *tokens = std::move(out);
}

void PreprocUniversalPreprocessing::NormalizeAfterUPP2(const ExtendedPreprocOptions& options,
                                                       std::vector<UppToken>* tokens) const {
  std::vector<UppToken> out;
  out.reserve(tokens->size());
  for (UppToken& token : *tokens) {
    // Changes the text but not begin and end, so the token still points at its original bytes.
    NormalizeSingleWordAfterUPP2(options, &token.text);
    if (!token.text.empty()) out.push_back(std::move(token));
  }
  *tokens = std::move(out);
}

void PreprocUniversalPreprocessing::NormalizeSingleWordAfterUPP2(
    const ExtendedPreprocOptions& options, std::string* text) const {
  if (text->find(kZeroWidthJoiner) != std::string::npos &&
      IsOfScriptNotWritten(options.language, *text)) {
    // The package holds no word of this script and copies it: its joiners shape the
    // letters beside them (a conjunct of Sinhala or Devanagari), so they stay.
    std::string kept;
    // Puts back one joiner fewer than there are pieces. A leading joiner gives an empty first
    // piece and is written before the second, so it is kept as well.
    bool first = true;
    for (const absl::string_view piece :
         absl::StrSplit(lexora::AsAbsl(*text), kZeroWidthJoiner)) {
      if (!first) kept += kZeroWidthJoiner;
      first = false;
      kept += UnicodeNormalizer::NormalizeString(lexora::AsStd(piece));
    }
    *text = std::move(kept);
  } else {
    *text = UnicodeNormalizer::NormalizeString(*text);
  }
  // Every text replaced below is of characters past U+07FF, whose UTF-8 opens with a byte
  // of 0xE0 or more: a word without one (any word of Latin script) has none of them.
  if (std::any_of(text->begin(), text->end(),
                  [](char c) { return static_cast<unsigned char>(c) >= 0xE0; })) {
    // Works on what the normaliser left behind; U+301C, for one, reaches this table and makes
    // "a--b" of a range.
    ReplaceAll(text, {{"\u3002", "."}, {"\u3001", ","}, {"\u301C", "--"}, {"\u2026", "..."}});
    NormalizeMultigraphs(text);
  }
  // Comes last, so the Tamil step sees vowel signs already in two parts, U+0BCA as U+0BC6 U+0BBE
  // for example.
  if (options.language == i18n::languages::TAMIL) {
    std::string result;
    TamilPreProcessor::ApplyTamilNormalization(*text, &result);
    *text = std::move(result);
    LX_VLOG(3) << "Input after performing Tamil normalization:";
    LX_VLOG(3) << *text;
  }
}

void PreprocUniversalPreprocessing::NormalizeMultigraphs(std::string* text) const {
  // These rows apply whatever the language. No row writes what another row looks for, so their
  // order is free. Text can grow while the token's range stays: U+0F0D is three bytes, its
  // replacement four.
  ReplaceAll(text, {
                       {"\u0EB3", "\u0ECD\u0EB2"},
                       {"\u0EDD", "\u0EAB\u0EA1"},
                       {"\u1361\u1361", "\u1362"},
                       {"\u09F7", "."},
                       {"\u0B94", "\u0B92\u0BD7"},
                       {"\u0BCA", "\u0BC6\u0BBE"},
                       {"\u0BCB", "\u0BC7\u0BBE"},
                       {"\u0BCC", "\u0BC6\u0BD7"},
                       {"\u0F08", "\u0F0B."},
                       {"\u0F0D", "\u0F0B."},
                       {"\u0F0E", "\u0F0B."},
                       {"\u0F0F", "\u0F0B."},
                       {"\u0F11", "\u0F0B."},
                       {"\u0F14", "\u0F0B,"},
                   });
}

bool PreprocUniversalPreprocessing::IsUrlOrEmail(std::string_view text) const {
  if (text.find('.') == std::string_view::npos) return false;
  // "a-b.com)" is refused here because of the bracket, so SplitHyphenatedWords cuts it at its
  // hyphen instead of keeping it whole.
  if (EndsWithTrailingSymbol(text)) return false;
  return universal_preprocessor::UPP2Utilities::IsValidUrl(text) ||
         universal_preprocessor::UPP2Utilities::IsValidAddress(text);
}

bool PreprocUniversalPreprocessing::EndsWithTrailingSymbol(std::string_view text) const {
  return UniversalPreprocessor2::EndsWithTrailingSymbol(text);
}

void PreprocUniversalPreprocessing::SetUserInputAnnotation(std::string_view text,
                                                           TokenizableSegment* segment) const {
  Segment* message = segment->segment();
  SegmentAnnotation* annotation = nullptr;
  const int index =
      PreprocUtilities::GetSegmentAnnotationIndex(*message, SegmentAnnotation::USER_INPUT);
  if (index >= 0) {
    annotation = message->mutable_annotations(index);
  } else {
    annotation = message->add_annotations();
    annotation->set_type(SegmentAnnotation::USER_INPUT);
  }
  // Old labels go first so that exactly one label with one span remains, the shape
  // ApplyUpp2OnRawText demands when the segment is tokenised again.
  annotation->clear_labels();
  SegmentAnnotation_Label_Span* span = annotation->add_labels()->add_spans();
  span->set_string_value(std::string(text));
  span->set_begin(0);
  // Counts tokens, not bytes: eight tokens give 8, and a segment without tokens gets the empty
  // span [0,0).
  span->set_end(message->tokens_size());
}

// Lets the component factory build this class from a spec that starts with its name.
REGISTER_NLP_COMPONENT(nlp::PreprocComponent, PreprocUniversalPreprocessing);

}  // namespace nlp
