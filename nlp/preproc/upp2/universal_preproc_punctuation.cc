/*
 * Cuts punctuation and symbols off a token by writing spaces at the cut with a pattern and
 * splitting there. Initialize compiles the patterns and must succeed before Tokenize is called. A
 * match usually takes off one mark or one run, and what remains can be cut further when it passes
 * through the steps again. An empty new_tokens means no change; pieces marked fixed are not cut
 * again. Where a step has two or more patterns, their order decides the result.
 */
#include "nlp/preproc/upp2/universal_preproc_punctuation.h"

#include <algorithm>

#include "absl/strings/str_cat.h"
#include "absl/strings/str_join.h"
#include "base/logging.h"
#include "base/strings.h"
#include "nlp/preproc/upp2/re2_util.h"
#include "nlp/preproc/upp2/step_util.h"

namespace nlp::universal_preprocessor {
namespace {

using re2_util::Compile;
using re2_util::QuoteMeta;
using step_util::AppendPieces;

// Compares bytes, not characters. A set with multi-byte members such as "¡" also accepts other
// characters that share a byte, for example "£", so a hit only means that the pattern is worth
// trying.
bool IsOneOf(char c, std::string_view set) { return set.find(c) != std::string_view::npos; }

// Number of leading (or trailing) bytes equal to the first (or last) one.
size_t LeadingRun(std::string_view text) {
  // The size test comes first, so empty text gives 0 without text[0] being read.
  size_t n = 0;
  while (n < text.size() && text[n] == text[0]) ++n;
  return n;
}

size_t TrailingRun(std::string_view text) {
  // Empty text gives 0 here too, before back() is reached.
  size_t n = 0;
  while (n < text.size() && text[text.size() - 1 - n] == text.back()) ++n;
  return n;
}

constexpr char kSetDoubleQuotes[] = "doublequotes";
constexpr char kSetBrackets[] = "brackets";
constexpr char kSetSeparators[] = "separators";
constexpr char kSetMisc[] = "misc";
constexpr char kSetConstrained[] = "constrained";

}  // namespace

const char UniversalPreprocLeftOpenings::kOpeningSymbols[] = "([{\"'`¡¿";
const char UniversalPreprocRightClosings::kClosingSymbols[] = ")]}\"'";
const char UniversalPreprocFinalPunct::kPuncts[] = "!,;:.?";
// Every character must be a pair of backslash and character, because Initialize collects members_
// from every second byte. Backtick, tilde and vertical bar are not members.
const char UniversalPreprocPunctSequence::kPuncts[] =
    R"re(\!\@\#\$\%\^\&\*\(\)\_\-\+\=\[\{\]\}\;\:\'\<\,\.\>\?\/\\\")re";
const char UniversalPreprocSymbolSeparator::kDoubleQuotes[] = "\"";
const char UniversalPreprocSymbolSeparator::kBrackets[] = "()[]<>{}";
const char UniversalPreprocSymbolSeparator::kSeparators[] = "!?:;|\\";
const char UniversalPreprocSymbolSeparator::kConstrained[] = ",·";
const char UniversalPreprocSymbolSeparator::kMiscSymbols[] =
    "/@&^~*+=%#$"
    "¢£¥©°±×÷"
    "†‡•‥…※"
    "₠₡₢₣₤₥₦₧₨₩₪₫€₭₮₯₰₱₲₳₴₵₶₷₸₹"
    "℃℉™←↑→↓"
    "∙≒≠≦≧⋮⋯"
    "■□▲△▶▷▼▽◀◁◆◇○◎●◯★☆"
    "♠♡♢♣♤♥♦♧♩♪♫♬♭♮♮"
    "・";

// --- left --------------------------------------------------------------------------------

absl::Status UniversalPreprocLeftOpenings::Initialize(std::string_view /*options*/) {
  // The leading space matches the one Tokenize puts before the token, which ties the symbol to the
  // token's front.
  if (absl::Status status =
          Compile(absl::StrCat("( [", QuoteMeta(kOpeningSymbols), "])(.)"), &opening_);
      !status.ok()) {
    return status;
  }
  // The character after the two digits may be neither a word character nor an apostrophe. So '995
  // is not taken for a year, and in '99' the first mark is treated as an opening quote.
  return Compile(R"re( ('\d{2})([^\w']))re", &year_);
}

void UniversalPreprocLeftOpenings::Tokenize(i18n::languages::Language /*language*/,
                                            const std::list<Token>& /*tokens*/,
                                            const std::list<Token>::const_iterator& current,
                                            std::vector<Token>* new_tokens) const {
  const std::string& text = current->text;
  if (text.empty() || !IsOneOf(text[0], kOpeningSymbols)) return;
  // In valid UTF-8 the first byte of a multi-byte character is not followed by itself, so a long
  // run consists of an ASCII symbol and the cut cannot fall inside a character.
  const size_t run = LeadingRun(text);
  if (run >= kMinRunLength && run < text.size()) {
    // The run is fixed, or later passes would take it apart symbol by symbol. A token that is
    // nothing but the run does not get here.
    new_tokens->emplace_back(text.substr(0, run), true);
    new_tokens->emplace_back(text.substr(run));
    LX_VLOG(1) << "Split sequence into " << step_util::TokensForLog(*new_tokens);
    return;
  }
  std::string spaced = absl::StrCat(" ", text, " ");
  // Must come before opening_, which would cut the apostrophe off. "'99," becomes a fixed "'99"
  // and ",".
  if (re2_util::Replace(&spaced, *year_, "\\1 \\2")) {
    AppendPieces(spaced, new_tokens);
    if (!new_tokens->empty()) new_tokens->front().is_fixed = true;
    return;
  }
  // Takes off one symbol: "((a" gives "(" and "(a".
  if (re2_util::Replace(&spaced, *opening_, "\\1 \\2")) {
    AppendPieces(spaced, new_tokens);
    return;
  }
  LX_VLOG(1) << "No match for left openings: " << text;
}

// --- right -------------------------------------------------------------------------------

absl::Status UniversalPreprocRightClosings::Initialize(std::string_view /*options*/) {
  // The space after the symbol is the one Tokenize appends, so only a symbol at the token's end
  // matches. A character is required before it, which leaves a lone ")" whole.
  return Compile(absl::StrCat("(.)([", QuoteMeta(kClosingSymbols), "] )"), &closing_);
}

void UniversalPreprocRightClosings::Tokenize(i18n::languages::Language /*language*/,
                                             const std::list<Token>& /*tokens*/,
                                             const std::list<Token>::const_iterator& current,
                                             std::vector<Token>* new_tokens) const {
  const std::string& text = current->text;
  if (text.empty() || !IsOneOf(text.back(), kClosingSymbols)) return;
  const size_t run = TrailingRun(text);
  if (run >= kMinRunLength && run < text.size()) {
    // Mirror image of the left step: the word part stays open and the run is fixed.
    new_tokens->emplace_back(text.substr(0, text.size() - run));
    new_tokens->emplace_back(text.substr(text.size() - run), true);
    LX_VLOG(1) << "Split sequence into " << step_util::TokensForLog(*new_tokens);
    return;
  }
  std::string spaced = absl::StrCat(text, " ");
  // Takes off the last symbol only: "a))" gives "a)" and ")".
  if (re2_util::Replace(&spaced, *closing_, "\\1 \\2")) {
    AppendPieces(spaced, new_tokens);
    return;
  }
  LX_VLOG(1) << "No match for right closings: " << text;
}

// --- finalpunct --------------------------------------------------------------------------

absl::Status UniversalPreprocFinalPunct::Initialize(std::string_view /*options*/) {
  // The character before the marks must not be a mark itself. So "hi?!" gives "hi" "?!", while
  // "wait..." with three marks and a bare "?!" do not match.
  const std::string quoted = QuoteMeta(kPuncts);
  if (absl::Status status =
          Compile(absl::StrCat("([^", quoted, "])([", quoted, "]{1,2}$)"), &final_);
      !status.ok()) {
    return status;
  }
  return Compile(absl::StrCat("([^", quoted, R"re(]\.)([\!\?\,])$)re"), &dotted_);
}

void UniversalPreprocFinalPunct::Tokenize(i18n::languages::Language /*language*/,
                                          const std::list<Token>& /*tokens*/,
                                          const std::list<Token>::const_iterator& current,
                                          std::vector<Token>* new_tokens) const {
  const std::string& text = current->text;
  if (text.empty() || !IsOneOf(text.back(), kPuncts)) return;
  std::string spaced = text;
  // dotted_ must be tried first: it turns "etc.," into "etc." and ",", where final_ would give
  // "etc" and ".,". Of the two pieces only the punctuation is frozen, and the word stays open to
  // other steps.
  if (!re2_util::Replace(&spaced, *dotted_, "\\1 \\2") &&
      !re2_util::Replace(&spaced, *final_, "\\1 \\2")) {
    LX_VLOG(1) << "No final punct match for: " << text;
    return;
  }
  AppendPieces(spaced, new_tokens);
  // Only a token that already holds white space can give another count; leave it alone
  // rather than freeze the wrong piece.
  if (new_tokens->size() != 2) {
    new_tokens->clear();
    return;
  }
  (*new_tokens)[1].is_fixed = true;
}

// --- punctseq ----------------------------------------------------------------------------

absl::Status UniversalPreprocPunctSequence::Initialize(std::string_view /*options*/) {
  // The class fragment escapes every character with a backslash.
  members_.reset();
  // Filling the set from the same fragment as the pattern keeps HasRun and run_ in agreement.
  const std::string_view fragment(kPuncts);
  for (size_t i = 0; i + 1 < fragment.size(); i += 2) {
    members_.set(static_cast<unsigned char>(fragment[i + 1]));
  }
  return Compile(absl::StrCat("([", kPuncts, "]{3,})"), &run_);
}

bool UniversalPreprocPunctSequence::HasRun(std::string_view text) const {
  size_t run = 0;
  for (const char c : text) {
    // The cast matters: a negative char would become a huge index, for which test() throws. All
    // members are ASCII, so any byte of a multi-byte character ends the run.
    run = members_.test(static_cast<unsigned char>(c)) ? run + 1 : 0;
    if (run == 3) return true;
  }
  return false;
}

void UniversalPreprocPunctSequence::Tokenize(i18n::languages::Language /*language*/,
                                             const std::list<Token>& /*tokens*/,
                                             const std::list<Token>::const_iterator& current,
                                             std::vector<Token>* new_tokens) const {
  const std::string& text = current->text;
  // URL schemes stay whole.
  if (text.find("://") != std::string::npos) {
    LX_VLOG(1) << GetShortName() << " skip entry: " << text;
    return;
  }
  // Few tokens hold such a run: find that out without RE2.
  if (!HasRun(text)) return;
  std::string spaced = text;
  // Rewrites the first run only: "wow!!!ok" gives "wow" "!!!" "ok".
  if (!re2_util::Replace(&spaced, *run_, " \\1 ")) return;
  AppendPieces(spaced, new_tokens);
  // A token that is one run, such as "!!!", comes back as itself and is reported as unchanged.
  if (new_tokens->size() == 1) new_tokens->clear();
}

// --- symbol sets -------------------------------------------------------------------------

std::string UniversalPreprocSymbolSeparator::BuildRegexp(std::string_view set) {
  // For "()" the result is "((\(+)|(\)+))". Each alternative repeats a single character, so "(("
  // is one match but "()" is two.
  std::vector<std::string> alternatives;
  for (size_t i = 0; i < set.size();) {
    const size_t length =
        std::min(step_util::Utf8SequenceLength(static_cast<unsigned char>(set[i])), set.size() - i);
    alternatives.push_back(absl::StrCat("(", QuoteMeta(set.substr(i, length)), "+)"));
    i += length;
  }
  return absl::StrCat("(", absl::StrJoin(alternatives, "|"), ")");
}

std::string UniversalPreprocSymbolSeparator::GetStringOfFirstBytesOfUTF8(std::string_view set) {
  // Characters often share a first byte: "¢£¥€" yields just the two bytes C2 and E2.
  std::string bytes;
  for (size_t i = 0; i < set.size();) {
    if (!IsOneOf(set[i], bytes)) bytes.push_back(set[i]);
    i += step_util::Utf8SequenceLength(static_cast<unsigned char>(set[i]));
  }
  return bytes;
}

// Compiles before it appends, so a bad pattern adds to neither vector and both keep the same
// length, which Tokenize needs as it uses one index for both.
absl::Status UniversalPreprocSymbolSeparator::Add(std::string_view pattern,
                                                  std::string_view replacement) {
  re2_util::Pattern re;
  if (absl::Status status = Compile(pattern, &re); !status.ok()) return status;
  patterns_.push_back(std::move(re));
  replacements_.emplace_back(replacement);
  return absl::OkStatus();
}

absl::Status UniversalPreprocSymbolSeparator::Initialize(std::string_view options) {
  patterns_.clear();
  replacements_.clear();
  // Refilled only once everything has compiled. After a failed call it stays empty, find_first_of
  // then finds nothing, and Tokenize leaves each token alone.
  first_bytes_.clear();
  auto parsed = step_util::ParseStepOptions(options);
  if (!parsed.ok()) return parsed.status();
  // If no set is given the name stays empty and ends in the unknown-set error below.
  std::string set_name;
  for (const auto& [key, value] : *parsed) {
    if (key != "set") return absl::InvalidArgumentError(absl::StrCat("unknown argument: ", key));
    set_name = value;
  }
  std::string_view set;
  absl::Status status;
  if (set_name == kSetDoubleQuotes) {
    set = kDoubleQuotes;
    // A quote run is cut when the character on at least one side is not a Hebrew letter, or is
    // missing. Between two Hebrew letters, as in צה"ל, neither pattern matches and the
    // abbreviation stays whole.
    status.Update(Add(R"re((^|[^\p{Hebrew}])(["]+))re", "\\1 \\2 "));
    status.Update(Add(R"re((["]+)([^\p{Hebrew}]|$))re", " \\1 \\2"));
  } else if (set_name == kSetBrackets) {
    set = kBrackets;
    // Group 1 is the outer group, so one replacement serves whichever character matched.
    status.Update(Add(BuildRegexp(set), " \\1 "));
  } else if (set_name == kSetSeparators) {
    set = kSeparators;
    status.Update(Add(BuildRegexp(set), " \\1 "));
  } else if (set_name == kSetMisc) {
    set = kMiscSymbols;
    status.Update(Add(BuildRegexp(set), " \\1 "));
  } else if (set_name == kSetConstrained) {
    set = kConstrained;
    // A comma between digits (1,000) and a middle dot between l's (Catalan l·l) stay.
    status.Update(Add(R"re((^|[^\d])([,]+))re", "\\1 \\2 "));
    // Handles a comma that has a digit before it but none after: "1,000,a" fails the pattern above
    // and here becomes "1,000" "," "a".
    status.Update(Add(R"re(([,]+)([^\d]|$))re", " \\1 \\2"));
    status.Update(Add(R"re((^|[^lL])([·]+))re", "\\1 \\2 "));
    status.Update(Add(R"re(([·]+)([^lL]|$))re", " \\1 \\2"));
  } else {
    return absl::InvalidArgumentError(absl::StrCat("unknown character set: ", set_name));
  }
  if (!status.ok()) return status;
  first_bytes_ = GetStringOfFirstBytesOfUTF8(set);
  if (patterns_.size() != replacements_.size()) {
    return absl::InvalidArgumentError(absl::StrCat(
        "The number of regular expressions and replacements don't match: ", patterns_.size(),
        " vs ", replacements_.size()));
  }
  return absl::OkStatus();
}

void UniversalPreprocSymbolSeparator::Tokenize(i18n::languages::Language /*language*/,
                                               const std::list<Token>& /*tokens*/,
                                               const std::list<Token>::const_iterator& current,
                                               std::vector<Token>* new_tokens) const {
  const std::string& text = current->text;
  // May also pass characters that merely share a first byte with a member; the patterns then
  // decide.
  if (text.find_first_of(first_bytes_) == std::string::npos) return;
  // Each pattern starts from the unchanged text, and the first that replaces something ends the
  // loop. A quoted Hebrew word therefore loses its opening quote to the first pattern, and its
  // closing quote only if the rest comes through again.
  for (size_t i = 0; i < patterns_.size(); ++i) {
    std::string spaced = text;
    if (re2_util::GlobalReplace(&spaced, *patterns_[i], replacements_[i]) > 0) {
      AppendPieces(spaced, new_tokens);
      // A token made of one run, such as "((", comes back as itself and counts as unchanged.
      if (new_tokens->size() == 1) new_tokens->clear();
      return;
    }
  }
  LX_VLOG(1) << "No match for " << GetShortName() << ": " << text;
}

// --- ampersand ---------------------------------------------------------------------------

absl::Status UniversalPreprocAmpersand::Initialize(std::string_view /*options*/) {
  // One or two capitals on each side: "AT&T" and "R&D" match, "ABC&D" does not. The groups are not
  // used, only whether the whole token matches.
  return Compile(R"re(([A-Z]){1,2}\&([A-Z]){1,2})re", &ampersand_);
}

void UniversalPreprocAmpersand::Tokenize(i18n::languages::Language /*language*/,
                                         const std::list<Token>& /*tokens*/,
                                         const std::list<Token>::const_iterator& current,
                                         std::vector<Token>* new_tokens) const {
  const std::string& text = current->text;
  if (text.find('&') == std::string::npos) return;
  if (re2_util::FullMatch(text, *ampersand_)) {
    // The text is unchanged; the point is the fixed mark. To have an effect this step must run
    // before the symbol step with the misc set, which contains "&" and would cut "AT&T" into
    // three.
    new_tokens->emplace_back(text, true);
    return;
  }
  LX_VLOG(1) << "No match for " << GetShortName() << ": " << text;
}

// Each of the six step classes above has its line here.
REGISTER_NLP_COMPONENT(UniversalPreprocComponent, UniversalPreprocLeftOpenings);
REGISTER_NLP_COMPONENT(UniversalPreprocComponent, UniversalPreprocRightClosings);
REGISTER_NLP_COMPONENT(UniversalPreprocComponent, UniversalPreprocFinalPunct);
REGISTER_NLP_COMPONENT(UniversalPreprocComponent, UniversalPreprocPunctSequence);
REGISTER_NLP_COMPONENT(UniversalPreprocComponent, UniversalPreprocSymbolSeparator);
REGISTER_NLP_COMPONENT(UniversalPreprocComponent, UniversalPreprocAmpersand);

}  // namespace nlp::universal_preprocessor
