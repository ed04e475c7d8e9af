/*
 * Reads an ARPA list line by line with a small state machine that moves from the text before the
 * list to the header, the sections and the end marker. The header's counts are collected first,
 * and each later section is held against them: when the next one opens, or after the loop for the
 * last. The first fault ends the parse with its line number, so a model is returned only when the
 * whole list agrees with its header.
 */
#include "tools/input_lm_writer/arpa.h"

#include <string>
#include <vector>

#include "absl/status/status.h"
#include "absl/strings/numbers.h"
#include "absl/strings/str_cat.h"
#include "absl/strings/str_split.h"
#include "absl/strings/strip.h"

namespace lexora::input_lm_writer {
namespace {

// absl's own string view: this abseil does not take std::string_view.
using absl::string_view;

absl::Status ArpaError(size_t line, const std::string& what) {
  return absl::InvalidArgumentError(absl::StrCat("ARPA line ", line, ": ", what));
}

}  // namespace

absl::StatusOr<ArpaModel> ParseArpa(std::string_view input) {
  const string_view text(input.data(), input.size());
  ArpaModel model;
  std::vector<size_t> counts;
  enum { kBefore, kHeader, kSection, kEnd } state = kBefore;
  size_t section = 0;  // the width of the section being read
  size_t number = 0;
  for (string_view line : absl::StrSplit(text, '\n')) {
    // Blank and skipped lines count too, so the number matches the one an editor shows.
    ++number;
    line = absl::StripAsciiWhitespace(line);
    if (line.empty()) continue;
    if (line == "\\data\\") {
      if (state != kBefore) return ArpaError(number, "a second \\data\\");
      state = kHeader;
      continue;
    }
    if (state == kBefore) continue;  // text before the list
    if (state == kEnd) return ArpaError(number, "text after \\end\\");
    if (line == "\\end\\") {
      state = kEnd;
      continue;
    }
    if (absl::ConsumePrefix(&line, "ngram ")) {
      if (state != kHeader) return ArpaError(number, "a count outside the header");
      const std::vector<string_view> parts = absl::StrSplit(line, '=');
      size_t order = 0;
      size_t count = 0;
      // Orders must run 1, 2, 3 without gaps: "ngram 2=40" is accepted only when one count is
      // already held.
      if (parts.size() != 2 || !absl::SimpleAtoi(parts[0], &order) ||
          !absl::SimpleAtoi(parts[1], &count) || order != counts.size() + 1) {
        return ArpaError(number, "a malformed count");
      }
      counts.push_back(count);
      continue;
    }
    // An n-gram line starts with a number, so a leading backslash can only mean a section header.
    // "\2-grams:" loses its suffix and then its backslash, leaving "2".
    if (line.front() == '\\') {
      size_t order = 0;
      // Sections must follow each other by one and have a count, which also keeps counts[section -
      // 1] in range below.
      if (!absl::ConsumeSuffix(&line, "-grams:") || !absl::ConsumePrefix(&line, "\\") ||
          !absl::SimpleAtoi(line, &order) || order != section + 1 || order > counts.size()) {
        return ArpaError(number, "an unexpected section header");
      }
      if (section != 0 && model.ngrams[section - 1].size() != counts[section - 1]) {
        return ArpaError(number, "the previous section does not hold its count");
      }
      section = order;
      model.ngrams.emplace_back();
      state = kSection;
      continue;
    }
    if (state != kSection) return ArpaError(number, "an n-gram outside a section");
    const std::vector<string_view> fields =
        absl::StrSplit(line, absl::ByAnyChar(" \t"), absl::SkipEmpty());
    // A probability and `section` words, with or without a backoff: a bigram line has 3 or 4
    // fields.
    if (fields.size() != section + 1 && fields.size() != section + 2) {
      return ArpaError(number, absl::StrCat("not a ", section, "-gram"));
    }
    ArpaNGram ngram;
    if (!absl::SimpleAtof(fields[0], &ngram.log10_prob) ||
        (fields.size() == section + 2 &&
         !absl::SimpleAtof(fields[section + 1], &ngram.log10_backoff))) {
      return ArpaError(number, "a malformed number");
    }
    // Field 0 is the probability, so the words are fields 1 to `section`. They are copied because
    // the fields only point into the input.
    for (size_t i = 1; i <= section; ++i) {
      ngram.words.emplace_back(fields[i].data(), fields[i].size());
    }
    model.ngrams[section - 1].push_back(std::move(ngram));
  }
  if (state != kEnd) return ArpaError(number, "no \\end\\");
  // Catches counts whose sections never came, and makes the back() calls below valid by refusing
  // an empty header.
  if (model.ngrams.size() != counts.size() || counts.empty()) {
    return ArpaError(number, "sections and counts differ");
  }
  if (model.ngrams.back().size() != counts.back()) {
    return ArpaError(number, "the last section does not hold its count");
  }
  return model;
}

}  // namespace lexora::input_lm_writer
