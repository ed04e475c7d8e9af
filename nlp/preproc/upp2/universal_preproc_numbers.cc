/*
 * Splits or freezes one token at a time: most steps write spaces around the part a pattern finds,
 * then cut the result at those spaces into new_tokens. Patterns are compiled in Initialize, which
 * must succeed before Tokenize dereferences them. Tokenize is const and looks only at the current
 * token, usually with a cheap character test before any pattern runs. Leaving new_tokens empty
 * means the token stays as it is, while a piece marked is_fixed is kept from later steps.
 */
#include "nlp/preproc/upp2/universal_preproc_numbers.h"

#include "absl/strings/numbers.h"
#include "absl/strings/str_cat.h"
#include "base/logging.h"
#include "base/strings.h"
#include "nlp/preproc/upp2/re2_util.h"
#include "nlp/preproc/upp2/step_util.h"

namespace nlp::universal_preprocessor {
namespace {

using re2_util::Compile;
using step_util::AppendPieces;
using step_util::HasAsciiDigit;

// A plain byte comparison, so the bytes of a multi-byte UTF-8 character are not taken for digits.
bool IsAsciiDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

// Written without square brackets because Initialize splices it into two character classes, adding
// \s to each.
const char UniversalPreprocNumbers::kNonWesternCharacters[] =
    "\\p{Arabic}\\p{Armenian}\\p{Georgian}\\p{Hebrew}\\p{Bengali}\\p{Tamil}\\p{Telugu}"
    "\\p{Kannada}\\p{Gujarati}\\p{Malayalam}\\p{Gurmukhi}\\p{Devanagari}\\p{Sinhala}"
    "\\p{Khmer}\\p{Thai}\\p{Tibetan}\\p{Oriya}\\p{Myanmar}\\p{Lao}\\p{Ethiopic}\\p{Cherokee}"
    "\\p{Canadian_Aboriginal}";

// --- num ---------------------------------------------------------------------------------

absl::Status UniversalPreprocNumbers::Initialize(std::string_view /*options*/) {
  // Group 1 is the left neighbour, 2 the number, 3 the repeated ",000" part and 4 the right
  // neighbour. The number may have a sign, a leading dot and a trailing plus, as in "-1,000.5" or
  // "18+". Both neighbours must be white space or a letter of the listed scripts, so "covid19"
  // stays whole.
  return Compile(
      absl::StrCat("([", kNonWesternCharacters, R"re(\s])([\+\-]?\.?\d+([,\.]\d+)*\+?)([)re",
                   kNonWesternCharacters, R"re(\s]))re"),
      &number_);
}

void UniversalPreprocNumbers::Tokenize(i18n::languages::Language /*language*/,
                                       const std::list<Token>& /*tokens*/,
                                       const std::list<Token>::const_iterator& current,
                                       std::vector<Token>* new_tokens) const {
  const std::string& text = current->text;
  // RE2's \d matches ASCII digits only, so a token without one cannot match.
  if (!HasAsciiDigit(text)) return;
  // The pattern needs a character on both sides; the padding supplies it when the number starts or
  // ends the token.
  std::string spaced = absl::StrCat(" ", text, " ");
  if (!re2_util::Replace(&spaced, *number_, "\\1 \\2 \\4")) {
    LX_VLOG(1) << "No match for " << GetShortName() << ": " << spaced;
    return;
  }
  AppendPieces(spaced, new_tokens);
  // A token that is just a number, such as "2020", matches through its padding and comes back as
  // itself. Clearing the list reports that as no change.
  if (new_tokens->size() == 1) new_tokens->clear();
}

// --- units -------------------------------------------------------------------------------

absl::Status UniversalPreprocUnits::Initialize(std::string_view /*options*/) {
  // Takes one or two digits and up to two ":dd" parts, then the suffix in one letter case:
  // "10:30pm" becomes "10:30" "pm", while "5Pm" does not match. Group 2 is the repeated ":dd",
  // which is why the rewrite uses \1 and \3.
  return Compile(R"re(^(\d{1,2}(:\d{2}){0,2})(a\.?m\.?|A\.?M\.?|p\.?m\.?|P\.?M\.?))re", &time_);
}

void UniversalPreprocUnits::Tokenize(i18n::languages::Language /*language*/,
                                     const std::list<Token>& /*tokens*/,
                                     const std::list<Token>::const_iterator& current,
                                     std::vector<Token>* new_tokens) const {
  const std::string& text = current->text;
  if (!HasAsciiDigit(text)) return;
  std::string spaced = text;
  if (!re2_util::Replace(&spaced, *time_, "\\1 \\3")) {
    LX_VLOG(1) << "No match for " << GetShortName() << ": " << text;
    return;
  }
  AppendPieces(spaced, new_tokens);
  // Without this a later step could take the last dot off "p.m.".
  for (Token& piece : *new_tokens) piece.is_fixed = true;
}

// --- dates -------------------------------------------------------------------------------

absl::Status UniversalPreprocDates::Initialize(std::string_view /*options*/) {
  // Update keeps the first error, so a later pattern that compiles does not hide an earlier
  // failure.
  absl::Status status;
  status.Update(Compile(R"re((^\d+)(年\p{Han}+.*))re", &year_then_han_));
  status.Update(Compile(R"re((\D?)(\d{4})(年[^\p{Han}]*$))re", &year_));
  status.Update(Compile(R"re((\D+)(\d{1,2})(月[^\p{Han}]*$))re", &month_));
  status.Update(Compile(R"re((\D?)(\d{1,2}[\-〜]\d{1,2})(日))re", &day_range_));
  return status;
}

// Makes at most one cut per call, with the first pattern that matches. "2020年3月" fails both year
// patterns, since 3 is not Han and 月 is, so month_ gives "2020年" "3" "月"; if "2020年" comes through
// again, year_ splits it. A bare "3月" stays whole because month_ needs a non-digit before the
// number.
void UniversalPreprocDates::Tokenize(i18n::languages::Language /*language*/,
                                     const std::list<Token>& /*tokens*/,
                                     const std::list<Token>::const_iterator& current,
                                     std::vector<Token>* new_tokens) const {
  const std::string& text = current->text;
  if (!HasAsciiDigit(text)) return;
  std::string spaced = text;
  if (re2_util::Replace(&spaced, *year_then_han_, "\\1 \\2") ||
      re2_util::Replace(&spaced, *year_, "\\1 \\2 \\3") ||
      re2_util::Replace(&spaced, *month_, "\\1 \\2 \\3") ||
      re2_util::Replace(&spaced, *day_range_, "\\1 \\2 \\3")) {
    AppendPieces(spaced, new_tokens);
    return;
  }
  LX_VLOG(1) << "No match for " << GetShortName() << ": " << text;
}

// --- tags --------------------------------------------------------------------------------

absl::Status UniversalPreprocTags::Initialize(std::string_view /*options*/) {
  // Accepts an optional slash and a plain name only, so a tag with attributes does not match.
  return Compile(R"re((\</?[A-Za-z0-9_\-]+\>))re", &tag_);
}

void UniversalPreprocTags::Tokenize(i18n::languages::Language /*language*/,
                                    const std::list<Token>& /*tokens*/,
                                    const std::list<Token>::const_iterator& current,
                                    std::vector<Token>* new_tokens) const {
  const std::string& text = current->text;
  if (text.find('<') == std::string::npos || text.find('>') == std::string::npos) return;
  std::string tag;
  if (!re2_util::PartialMatch(text, *tag_, &tag)) return;
  // The match is the leftmost one, so searching for its text finds the same place. "foo<b>bar"
  // gives "foo", a fixed "<b>" and "bar".
  const size_t at = text.find(tag);
  const std::string before = text.substr(0, at);
  // An empty front part yields no piece, which makes the tag piece 0 instead of 1; this indexing
  // presumes no white space inside `before`. A token that is only a tag still comes out as one
  // piece, because it has to be marked fixed.
  AppendPieces(absl::StrCat(before, " ", tag, " ", text.substr(at + tag.size())), new_tokens);
  (*new_tokens)[before.empty() ? 0 : 1].is_fixed = true;
}

// --- placeholder -------------------------------------------------------------------------

absl::Status UniversalPreprocPlaceholder::Initialize(std::string_view /*options*/) {
  absl::Status status;
  // The slash may stand before or after the digits: "{1}", "{/1}" and "{1/}" all match.
  status.Update(Compile(R"re((.*)(\{/?\d+/?\})(.*))re", &split_));
  status.Update(Compile(R"re(^(\{/?\d+/?\})$)re", &whole_));
  return status;
}

void UniversalPreprocPlaceholder::Tokenize(i18n::languages::Language /*language*/,
                                           const std::list<Token>& /*tokens*/,
                                           const std::list<Token>::const_iterator& current,
                                           std::vector<Token>* new_tokens) const {
  const std::string& text = current->text;
  const size_t open = text.find('{');
  if (open == std::string::npos || text.find('}', open) == std::string::npos) return;
  std::string spaced = text;
  // The greedy first group isolates the token's last placeholder.
  if (!re2_util::Replace(&spaced, *split_, "\\1 \\2 \\3")) return;
  AppendPieces(spaced, new_tokens);
  // Testing each piece instead of an index works wherever the placeholder stands. "a{1}b{2}" gives
  // "a{1}b" and a fixed "{2}"; the first piece stays open, so "{1}" can still be split off later.
  // "{1}{2}" gives two fixed pieces.
  for (Token& piece : *new_tokens) piece.is_fixed = re2_util::FullMatch(piece.text, *whole_);
}

// --- long --------------------------------------------------------------------------------

absl::Status UniversalPreprocLongText::Initialize(std::string_view options) {
  auto parsed = step_util::ParseStepOptions(options);
  if (!parsed.ok()) return parsed.status();
  for (const auto& [key, value] : *parsed) {
    if (key != "max_len") {
      return absl::InvalidArgumentError(absl::StrCat("Unknown option: '", key, "'"));
    }
    int32_t max_len = 0;
    // SimpleAtoi also fails on a number outside the int32 range, such as 5000000000.
    if (!absl::SimpleAtoi(value, &max_len)) {
      return absl::InvalidArgumentError(
          absl::StrCat("Could not parse integer value '", value, "'"));
    }
    // Without this option the default stays in force.
    max_len_ = max_len;
  }
  return absl::OkStatus();
}

void UniversalPreprocLongText::Tokenize(i18n::languages::Language /*language*/,
                                        const std::list<Token>& /*tokens*/,
                                        const std::list<Token>::const_iterator& current,
                                        std::vector<Token>* new_tokens) const {
  // The length is in bytes and the limit itself is still allowed: with 5000, a token of 5001 bytes
  // is the first to be frozen. A max_len of 0 freezes every token that is not empty.
  if (max_len_ < 0 || current->text.size() <= static_cast<size_t>(max_len_)) return;
  new_tokens->emplace_back(current->text, true);
}

// --- upp1_hyphen_splitter ----------------------------------------------------------------

void UniversalPreprocUPP1HyphenSplitter::Tokenize(i18n::languages::Language /*language*/,
                                                  const std::list<Token>& /*tokens*/,
                                                  const std::list<Token>::const_iterator& current,
                                                  std::vector<Token>* new_tokens) const {
  // Works on whole runs: "well-known" gives "well" "-" "known", and "a--b" gives "a" "--" "b". A
  // token of hyphens alone has nothing to separate and is left as it is.
  const std::string& text = current->text;
  if (text.find('-') == std::string::npos || text.find_first_not_of('-') == std::string::npos) {
    return;
  }
  std::string out;
  bool spaced = false;
  for (size_t i = 0; i < text.size();) {
    if (text[i] != '-') {
      out.push_back(text[i++]);
      continue;
    }
    size_t end = i;
    while (end < text.size() && text[end] == '-') ++end;
    // The edge tests below come before the digit tests, so text[i - 1] is not read at i == 0,
    // where the index would wrap round. "2020-03" keeps its hyphen; "3-year" loses it, as only one
    // side is a digit.
    const std::string_view run(text.data() + i, end - i);
    // Hyphens at an edge of the token and between digits (dates, ranges) stay attached.
    const bool keep =
        i == 0 || end == text.size() || (IsAsciiDigit(text[i - 1]) && IsAsciiDigit(text[end]));
    if (keep) {
      out.append(run);
    } else {
      absl::StrAppend(&out, " ", lexora::AsAbsl(run), " ");
      spaced = true;
    }
    i = end;
  }
  // If every run was kept, `out` equals the token and new_tokens stays empty.
  if (!spaced) {
    LX_VLOG(1) << "No match for hyphens: " << text;
    return;
  }
  AppendPieces(out, new_tokens);
}

// --- identity ----------------------------------------------------------------------------

void UniversalPreprocIdentity::Tokenize(i18n::languages::Language /*language*/,
                                        const std::list<Token>& /*tokens*/,
                                        const std::list<Token>::const_iterator& /*current*/,
                                        std::vector<Token>* /*new_tokens*/) const {}

// Each of the eight step classes above has its own line here; a new step needs one too.
REGISTER_NLP_COMPONENT(UniversalPreprocComponent, UniversalPreprocNumbers);
REGISTER_NLP_COMPONENT(UniversalPreprocComponent, UniversalPreprocUnits);
REGISTER_NLP_COMPONENT(UniversalPreprocComponent, UniversalPreprocDates);
REGISTER_NLP_COMPONENT(UniversalPreprocComponent, UniversalPreprocTags);
REGISTER_NLP_COMPONENT(UniversalPreprocComponent, UniversalPreprocPlaceholder);
REGISTER_NLP_COMPONENT(UniversalPreprocComponent, UniversalPreprocLongText);
REGISTER_NLP_COMPONENT(UniversalPreprocComponent, UniversalPreprocUPP1HyphenSplitter);
REGISTER_NLP_COMPONENT(UniversalPreprocComponent, UniversalPreprocIdentity);

}  // namespace nlp::universal_preprocessor
