/*
 * Appends a sentence-final mark to short segments that lack one. Initialize reads the options and
 * fills the table of marks by language, so it has to run first: with an empty table each language
 * would get the default ".". Tokenize and Annotate both ask PassesGate whether to act at all and
 * then hand one segment at a time to AddPeriod. That finds the last token with real text, leaves
 * the segment alone if it is too long or already ends in punctuation, and otherwise inserts the
 * mark behind that token.
 */
#include "nlp/preproc/internal/preproc_add_period.h"

#include <cstdint>
#include <optional>

#include "absl/strings/str_cat.h"
#include "absl/strings/str_split.h"
#include "base/logging.h"
#include "base/status.h"
#include "base/strings.h"
#include "nlp/components/component_utilities.h"
#include "nlp/preproc/internal/preproc_simple_options.h"
#include "nlp/preproc/internal/preproc_utilities.h"
#include "unicode/uchar.h"
#include "unicode/utf8.h"

namespace nlp {
namespace {

constexpr char kWpmSpace[] = "\xE2\x96\x81";  // U+2581
constexpr char kDefaultMark[] = ".";
constexpr char kDanda[] = "\xE0\xA5\xA4";           // U+0964
constexpr char kTibetanShad[] = "\xE0\xBC\x8D";     // U+0F0D
constexpr char kIdeographicStop[] = "\xE3\x80\x82";  // U+3002

// True for an empty text as well, so AddPeriod steps over empty tokens. Unicode spaces such as
// U+3000 are not blank here: such a token stays the last one, and EndsWithPunctuation then counts
// it as an ending.
bool IsAsciiBlank(std::string_view text) {
  for (const char c : text) {
    if (c != ' ' && c != '\t' && c != '\n' && c != '\v' && c != '\f' && c != '\r') return false;
  }
  return true;
}

// The code points of a UTF-8 text; an ill-formed byte reads as U+FFFD.
std::vector<UChar32> CodePoints(std::string_view text) {
  std::vector<UChar32> out;
  int32_t i = 0;
  const int32_t n = static_cast<int32_t>(text.size());
  while (i < n) {
    UChar32 c;
    // U8_NEXT moves i forward even on an ill-formed sequence, which it reports as a negative c, so
    // the loop always ends. U+FFFD is a symbol and not punctuation, so broken trailing bytes do
    // not pass for a final mark.
    U8_NEXT(text.data(), i, n, c);
    out.push_back(c < 0 ? 0xFFFD : c);
  }
  return out;
}

// Symbols are not punctuation for ICU: a text ending in "$" or "+" still gets a mark.
bool IsPunctuation(UChar32 c) { return u_ispunct(c); }

}  // namespace

PreprocAddPeriod::PreprocAddPeriod() { mode_ = PREPROC_TOKENIZE; }

absl::Status PreprocAddPeriod::Initialize(std::string_view options) {
  ComponentUtilities::OptionList parsed;
  LX_RETURN_IF_ERROR(ComponentUtilities::ParseOptionsString(options, &parsed));
  for (const auto& [key, value] : parsed) {
    // The boolean options only choose a target here and share the parsing at the bottom of the
    // loop. The other keys must continue before they reach it, because flag is still null for
    // them.
    bool* flag = nullptr;
    if (key == "max_sent_len") {
      const std::optional<int> n = preproc_options::ParseInt(value);
      if (!n) return absl::InvalidArgumentError(absl::StrCat("Could not parse integer value '", value, "'"));
      // No range is enforced. A limit of 0 or below turns marking off, since AddPeriod stops as
      // soon as the length reaches the limit.
      max_sent_len_ = *n;
      continue;
    } else if (key == "mode") {
      const std::optional<PreprocComponentProcessMode> mode = preproc_options::ParseMode(value);
      if (!mode) return absl::InvalidArgumentError(absl::StrCat("Unsupported mode: ", value));
      SetMode(*mode);
      continue;
    } else if (key == "ignore_punct_sequences") {
      flag = &ignore_punct_sequences_;
    } else if (key == "use_wpm_tokens") {
      flag = &use_wpm_tokens_;
    } else if (key == "skip_for_multi_segments") {
      flag = &skip_for_multi_segments_;
    } else if (key == "skip_in_training") {
      flag = &skip_in_training_;
    } else if (key == "skip_operation") {
      // The old name sets the same flag as skip_in_training, so if both are given the later one in
      // the parsed list wins.
      LX_LOG(WARNING) << preproc_options::kSkipOperationRenamed;
      flag = &skip_in_training_;
    } else {
      return absl::InvalidArgumentError(absl::StrCat("Unknown option '", key, "'"));
    }
    const std::optional<bool> b = preproc_options::ParseBool(value);
    if (!b) return absl::InvalidArgumentError(absl::StrCat("Could not parse boolean value '", value, "'"));
    *flag = *b;
  }
  // Look-ups match the whole language code, so a code with a region that is not listed, such as
  // "hi-IN", falls back to ".".
  final_marks_ = {
      {"am", "."},          {"as", kDanda},          {"bho", kDanda},
      {"bn", kDanda},       {"bo", kTibetanShad},    {"brx", kDanda},
      {"brx-Beng", kDanda}, {"doi", kDanda},         {"dz", kTibetanShad},
      {"gom", kDanda},      {"hi", kDanda},          {"hy", ":"},
      {"ja", kIdeographicStop},                      {"km", "\xE1\x9F\x94"},  // U+17D4
      {"mai", kDanda},      {"mni", kDanda},         {"mni-Mtei", "\xEA\xAF\xAB"},  // U+ABEB
      {"my", "\xE1\x81\x8B"},                        // U+104B
      {"ne", kDanda},       {"new", kDanda},         {"or", kDanda},
      {"sa", kDanda},       {"sat-Beng", kDanda},    {"ti", "\xE1\x8D\xA2"},  // U+1362
      {"ur", "\xDB\x94"},                            // U+06D4
      {"yue", kIdeographicStop}, {"zh", kIdeographicStop}, {"zh-Hant", kIdeographicStop},
  };
  return absl::OkStatus();
}

// A false result means "leave the segments as they are", and both callers turn it into an OK
// status. The segment count includes null and empty segments, so one text next to an empty segment
// already counts as several.
bool PreprocAddPeriod::PassesGate(const ExtendedPreprocOptions& options,
                                  size_t num_segments) const {
  if (options.apply_operation) LX_LOG(WARNING) << preproc_options::kApplyOperationRenamed;
  if (skip_in_training_ && !preproc_options::IsInferenceMode(options)) return false;
  if (num_segments == 0) return false;
  return !(skip_for_multi_segments_ && num_segments > 1);
}

absl::Status PreprocAddPeriod::Tokenize(const ExtendedPreprocOptions& options,
                                        const std::vector<TokenizableSegment*>& segments) const {
  if (!PassesGate(options, segments.size())) return absl::OkStatus();
  // A null segment ends the loop with an error, and segments handled before it keep the marks they
  // were given.
  for (TokenizableSegment* segment : segments) {
    LX_RETURN_IF_ERROR(AddPeriod(options.language_code, segment));
  }
  return absl::OkStatus();
}

absl::Status PreprocAddPeriod::Annotate(const ExtendedPreprocOptions& options,
                                        const std::vector<AnnotatableSegment*>& segments) const {
  if (!PassesGate(options, segments.size())) return absl::OkStatus();
  for (AnnotatableSegment* segment : segments) {
    LX_RETURN_IF_ERROR(AddPeriod(options.language_code, segment));
  }
  return absl::OkStatus();
}

// Both segment views take the same steps. They differ in how the length is counted and in which
// method inserts the mark, and that is chosen at compile time because the branch for one view need
// not compile for the other.
template <typename SegmentView>
absl::Status PreprocAddPeriod::AddPeriod(std::string_view language, SegmentView* segment) const {
  if (segment == nullptr) return absl::InvalidArgumentError("null segment");
  const int n = segment->tokens_size();
  if (n == 0) return absl::OkStatus();
  // Walks back over end markers, meta tokens and blanks so that the mark lands next to the text.
  // For "Hi", "</s>" it stops at index 0, and the result is "Hi", ".", "</s>".
  int last = n - 1;
  for (; last >= 0; --last) {
    const Token& token = segment->tokens(last);
    const std::string& text = token.surface();
    if (text == "</s>" || PreprocUtilities::IsMetaToken(token) || IsAsciiBlank(text)) continue;
    break;
  }
  // Nothing but markers and blanks: there is no text to close.
  if (last < 0) return absl::OkStatus();

  // Tokenize mode counts all tokens, markers included. Annotate mode counts the space-separated
  // pieces of the rendered surfaces, so a single token rendered as "a b" adds two.
  int length = 0;
  if constexpr (std::is_same_v<SegmentView, TokenizableSegment>) {
    length = n;
  } else {
    for (int i = 0; i < n; ++i) {
      const std::string surface = PreprocUtilities::GetRearrangedSurface(segment->tokens(i));
      for (absl::string_view piece : absl::StrSplit(surface, ' ', absl::SkipEmpty())) {
        (void)piece;
        ++length;
      }
    }
  }
  // The limit itself is already too long: with the default of 5, four tokens can get a mark and
  // five cannot.
  if (length >= max_sent_len_) return absl::OkStatus();
  if (EndsWithPunctuation(segment->tokens(last).surface())) return absl::OkStatus();

  // With use_wpm_tokens the mark carries the U+2581 word-start sign in front, so English gets
  // U+2581 followed by "." as one token text.
  std::string mark = use_wpm_tokens_ ? kWpmSpace : "";
  const auto it = final_marks_.find(lexora::AsAbsl(language));
  mark += it == final_marks_.end() ? kDefaultMark : it->second;
  if (LX_VLOG_IS_ON(1)) {
    LX_VLOG(1) << "Before adding a period: " << PreprocUtilities::GetTokenizedText(*segment);
  }
  if constexpr (std::is_same_v<SegmentView, TokenizableSegment>) {
    // Splitting the last token into its own text and the mark puts the mark directly behind it,
    // ahead of any trailing markers. The text is copied first because the split edits the token it
    // is read from.
    const std::string own = segment->tokens(last).surface();
    segment->SplitToken(last, {own, mark});
  } else {
    segment->InsertTokenSurfaceToRight(last, mark);
  }
  segment->AddSegmentAnnotation(SegmentAnnotation::HAS_PERIOD_TRICK);
  // Counters are keyed by the short name, which only a component made from a specification
  // has.
  if (spec() != nullptr) IncrementCounter("num-added-artificial-period");
  if (LX_VLOG_IS_ON(1)) {
    LX_VLOG(1) << "After adding a period: " << PreprocUtilities::GetTokenizedText(*segment);
  }
  return absl::OkStatus();
}

bool PreprocAddPeriod::EndsWithPunctuation(std::string_view text) const {
  if (text.empty()) return false;
  const std::vector<UChar32> chars = CodePoints(text);
  int i = static_cast<int>(chars.size()) - 1;
  while (i >= 0 && u_isUWhiteSpace(chars[i])) --i;
  // Stays true when the loop above ran off the front, which is the case of a text made of white
  // space alone.
  bool result = true;
  if (i >= 0) {
    result = IsPunctuation(chars[i]);
    // With ignore_punct_sequences a run of two or more does not count as an ending. "Really?!" has
    // "?" before the "!", so the result turns false and a mark is added, while "Really?" keeps
    // true. A lone "?" has nothing before it and also stays true.
    if (ignore_punct_sequences_ && result && i > 0) result = !IsPunctuation(chars[i - 1]);
  }
  LX_VLOG(1) << "Ends in punct: '" << text << "' " << result;
  return result;
}

REGISTER_NLP_COMPONENT(nlp::PreprocComponent, PreprocAddPeriod);

}  // namespace nlp
