/*
 * Filters and cuts raw translation material into sentence pairs and divides them into training,
 * development and test sets. Interface strings, word-list lines and running text each have their
 * own parser, and these share the small text tests of the unnamed namespace. SplitByPackage then
 * hands out whole packages in an order taken from their names and removes overlaps set by set,
 * test first, because what it keeps there decides what dev and train may hold. Before any of this,
 * a pinned list read by ParseCatalogueList lets ChoosePinned settle which catalogues count. No
 * function keeps state between calls.
 */
#include "tools/corpus/corpus.h"

#include <algorithm>
#include <cstdint>
#include <set>
#include <unordered_set>
#include <utility>

#include "absl/status/status.h"
#include "absl/strings/ascii.h"
#include "absl/strings/str_cat.h"
#include "absl/strings/str_split.h"
#include "absl/strings/strip.h"
#include "base/strings.h"

namespace lexora::corpus {
namespace {

bool IsAsciiAlnum(char c) { return absl::ascii_isalnum(static_cast<unsigned char>(c)); }

// A letter: ASCII or any character of two or more UTF-8 bytes (accented letters, other
// scripts).
bool HasLetter(std::string_view text) {
  return std::any_of(text.begin(), text.end(), [](char c) {
    return absl::ascii_isalpha(static_cast<unsigned char>(c)) || (c & 0x80) != 0;
  });
}

// Looks at each byte together with the next one, so a "%", "$" or "#" at the very end is plain
// text.
bool HasFormat(std::string_view t) {
  for (size_t i = 0; i + 1 < t.size(); ++i) {
    const char c = t[i], next = t[i + 1];
    // "%s", "%1$s", "%(name)s", "%%", "%VALUE", and a conversion after flags, width or
    // precision ("%-5d", "%.*s", "%'d", "%+d", "%#x") — but "50 %" or "%." stay text.
    if (c == '%' && (IsAsciiAlnum(next) || next == '(' || next == '%' || next == '-')) {
      return true;
    }
    if (c == '%') {
      constexpr std::string_view kFlagsAndWidth = "+#0'*.123456789";
      size_t j = i + 1;
      while (j < t.size() && kFlagsAndWidth.find(t[j]) != std::string_view::npos) ++j;
      // At least one flag or digit must have been passed and a letter must follow: in "%+.2f" j
      // moves over "+.2" and stops at "f", while "100%." runs out of text and stays plain.
      if (j > i + 1 && j < t.size() && absl::ascii_isalpha(static_cast<unsigned char>(t[j]))) {
        return true;
      }
    }
    if (c == '$' && (IsAsciiAlnum(next) || next == '{' || next == '(')) return true;
    // A field of the office suite's expressions: "#PAGENUMBER#".
    if (c == '#' && absl::ascii_isupper(static_cast<unsigned char>(next))) {
      const size_t end = t.find('#', i + 1);
      if (end != std::string_view::npos &&
          std::all_of(t.begin() + i + 1, t.begin() + end,
                      [](char x) { return absl::ascii_isupper(static_cast<unsigned char>(x)) || x == '_'; })) {
        return true;
      }
    }
  }
  return t.find('{') != std::string_view::npos || t.find('}') != std::string_view::npos;
}

bool HasMarkup(std::string_view t) {
  for (size_t i = 0; i + 1 < t.size(); ++i) {
    const char next = t[i + 1];
    if (t[i] == '<' && (absl::ascii_isalpha(static_cast<unsigned char>(next)) || next == '/')) {
      return true;
    }
    if (t[i] == '&') {
      // "&amp;", "&#160;": an entity runs to a ";" after letters, digits or "#".
      size_t j = i + 1;
      while (j < t.size() && (IsAsciiAlnum(t[j]) || t[j] == '#')) ++j;
      if (j > i + 1 && j < t.size() && t[j] == ';') return true;
    }
  }
  return false;
}

// Removes "~" everywhere and "_" or "&" before a letter or digit ("&&" is a literal "&").
std::string WithoutAccelerators(std::string_view t) {
  std::string out;
  out.reserve(t.size());
  for (size_t i = 0; i < t.size(); ++i) {
    const char c = t[i];
    if (c == '~') continue;
    if ((c == '_' || c == '&') && i + 1 < t.size()) {
      if (c == '&' && t[i + 1] == '&') {
        // "Q&&A" gives "Q&A": one "&" is written and i moves past the second, which would
        // otherwise be taken for a marker before "A".
        out += '&';
        ++i;
        continue;
      }
      const unsigned char next = static_cast<unsigned char>(t[i + 1]);
      if (absl::ascii_isalnum(next) || next >= 0x80) continue;
    }
    out += c;
  }
  return out;
}

size_t WordCount(std::string_view t) {
  size_t n = 0;
  for (absl::string_view w : absl::StrSplit(AsAbsl(t), ' ', absl::SkipEmpty())) {
    (void)w;
    ++n;
  }
  return n;
}

// Removes notes in brackets of each kind, nested ones included.
std::string WithoutNotes(std::string_view t) {
  std::string out;
  // One counter serves all bracket kinds, so "(a [b] c)" goes as a whole. Text after an unclosed
  // bracket is lost, and a closer without an opener is left out without taking depth below zero.
  int depth = 0;
  for (const char c : t) {
    if (c == '{' || c == '[' || c == '(' || c == '<') {
      ++depth;
    } else if (c == '}' || c == ']' || c == ')' || c == '>') {
      if (depth > 0) --depth;
    } else if (depth == 0) {
      out += c;
    }
  }
  // Single spaces, none at the ends.
  std::string joined;
  for (absl::string_view w : absl::StrSplit(out, ' ', absl::SkipEmpty())) {
    if (!joined.empty()) joined += ' ';
    joined.append(w.data(), w.size());
  }
  return joined;
}

std::string Folded(std::string_view t) { return absl::AsciiStrToLower(AsAbsl(t)); }

uint64_t NameHash(std::string_view name) {
  uint64_t h = 14695981039346656037ull;  // FNV-1a: fixed across runs and machines
  for (const char c : name) {
    // The cast keeps a byte of 0x80 or more from being sign-extended where char is signed, which
    // would alter the upper bits of h and with them the package order. The product wraps modulo
    // 2^64, as unsigned arithmetic defines.
    h ^= static_cast<uint8_t>(c);
    h *= 1099511628211ull;
  }
  return h;
}

}  // namespace

const char* DropName(Drop why) {
  switch (why) {
    case Drop::kEmpty: return "empty";
    case Drop::kNotUtf8: return "not UTF-8";
    case Drop::kFormat: return "format specifier";
    case Drop::kMarkup: return "markup";
    case Drop::kMultiLine: return "several lines";
    case Drop::kNoLetters: return "no letters";
    case Drop::kIdentifier: return "identifier";
    case Drop::kTooLong: return "too long";
    case Drop::kPlural: return "plural forms";
  }
  return "?";
}

std::optional<std::string> PlainText(std::string_view text, Drop* why) {
  const auto drop = [why](Drop reason) {
    *why = reason;
    return std::nullopt;
  };
  // Comes first because HasLetter and WithoutAccelerators read high bytes as parts of characters,
  // which holds for well-formed text.
  if (!IsStructurallyValidUtf8(text)) return drop(Drop::kNotUtf8);
  if (text.find_first_of("\n\r\t") != std::string_view::npos) return drop(Drop::kMultiLine);
  if (HasFormat(text)) return drop(Drop::kFormat);
  if (HasMarkup(text)) return drop(Drop::kMarkup);
  // An accelerator marker starts a word ("_Open", "Save _As"); between two letters "_"
  // joins the words of a name ("file_name").
  for (size_t i = 1; i + 1 < text.size(); ++i) {
    if (text[i] == '_' && IsAsciiAlnum(text[i - 1]) && IsAsciiAlnum(text[i + 1])) {
      return drop(Drop::kIdentifier);
    }
  }
  // Has to follow the identifier test above: it would turn "file_name" into "filename" and hide
  // the join.
  std::string plain = WithoutAccelerators(text);
  const std::string_view trimmed = AsStd(absl::StripAsciiWhitespace(plain));
  if (trimmed.empty()) return drop(Drop::kEmpty);
  if (!HasLetter(trimmed)) return drop(Drop::kNoLetters);
  // Catches what the removal left: "a__b" passes the loop above, loses its second "_" and arrives
  // here as "a_b".
  if (trimmed.find('_') != std::string_view::npos) return drop(Drop::kIdentifier);
  if (WordCount(trimmed) > kMaxWords) return drop(Drop::kTooLong);
  return std::string(trimmed);
}

std::vector<SentencePair> WordListPairs(std::string_view line, size_t max_words) {
  std::vector<SentencePair> pairs;
  if (line.empty() || line[0] == '#') return pairs;
  const size_t sep = line.find(" :: ");
  if (sep == std::string_view::npos) return pairs;
  // StrSplit gives at least one piece even for an empty side, so element 0 exists for left, right
  // and the synonyms below.
  const std::vector<absl::string_view> left =
      absl::StrSplit(AsAbsl(line.substr(0, sep)), " | ");
  const std::vector<absl::string_view> right = absl::StrSplit(AsAbsl(line.substr(sep + 4)), " | ");
  // Without parallel alternatives only the first pair is sure to belong together.
  const size_t n = left.size() == right.size() ? left.size() : 1;
  for (size_t k = 0; k < n; ++k) {
    const auto first = [](absl::string_view side) {
      // The cut at ";" comes before the notes go, so "x (a; b)" first becomes "x (a", and the
      // unclosed bracket then leaves "x".
      const std::vector<absl::string_view> synonyms = absl::StrSplit(side, ';');
      return WithoutNotes(AsStd(synonyms[0]));
    };
    // For "Haus {n}; Bau {m} | Häuser :: house; building | houses" the two rounds give ("house",
    // "Haus") and ("houses", "Häuser").
    std::string y = first(left[k]), x = first(right[k]);
    const auto usable = [max_words](const std::string& s) {
      return !s.empty() && s.find('/') == std::string::npos &&
             s.find("\xE2\x80\xA6") == std::string::npos && s.find("...") == std::string::npos &&
             WordCount(s) <= max_words && HasLetter(s);
    };
    if (usable(x) && usable(y)) pairs.push_back({std::move(x), std::move(y), ""});
  }
  return pairs;
}

std::string ModernSpanishSpelling(std::string_view line) {
  std::string out;
  out.reserve(line.size());
  const auto letter_at = [&](size_t i) {
    const unsigned char c = static_cast<unsigned char>(line[i]);
    return absl::ascii_isalnum(c) || c >= 0x80;
  };
  for (size_t i = 0; i < line.size(); ++i) {
    // "á" is C3 A1; é A9, ó B3, ú BA; capitals 81, 89, 93, 9A.
    if (static_cast<unsigned char>(line[i]) == 0xC3 && i + 1 < line.size()) {
      // Looks one byte before the two-byte letter and one after it: in "fué á Roma" the "é"
      // follows "u" and keeps its accent, while the "á" stands between spaces and becomes "a". The
      // start and end of the line count as spaces.
      const bool alone = (i == 0 || !letter_at(i - 1)) && (i + 2 >= line.size() || !letter_at(i + 2));
      const char* plain = nullptr;
      switch (static_cast<unsigned char>(line[i + 1])) {
        case 0xA1: plain = "a"; break;
        case 0xA9: plain = "e"; break;
        case 0xB3: plain = "o"; break;
        case 0xBA: plain = "u"; break;
        case 0x81: plain = "A"; break;
        case 0x89: plain = "E"; break;
        case 0x93: plain = "O"; break;
        case 0x9A: plain = "U"; break;
        default: break;
      }
      if (alone && plain != nullptr) {
        out += plain;
        ++i;
        continue;
      }
    }
    out += line[i];
  }
  return out;
}

std::vector<std::string> FortuneSentences(std::string_view text) {
  std::vector<std::string> sentences;
  std::string fortune;
  const auto flush = [&] {
    std::string_view rest = AsStd(absl::StripAsciiWhitespace(fortune));
    while (!rest.empty()) {
      // The cut falls after the mark, so the mark stays with its sentence: "Wait... what? Yes"
      // gives "Wait...", "what?" and "Yes". Since cut is at least 1, rest shrinks in each round
      // and the loop ends.
      size_t cut = std::string_view::npos;
      for (size_t i = 0; i + 1 < rest.size(); ++i) {
        if ((rest[i] == '.' || rest[i] == '!' || rest[i] == '?') && rest[i + 1] == ' ') {
          cut = i + 1;
          break;
        }
      }
      const std::string_view sentence = AsStd(absl::StripAsciiWhitespace(AsAbsl(rest.substr(0, cut))));
      if (HasLetter(sentence)) sentences.emplace_back(sentence);
      rest = cut == std::string_view::npos ? std::string_view() : rest.substr(cut);
    }
    fortune.clear();
  };
  for (absl::string_view raw : absl::StrSplit(AsAbsl(text), '\n')) {
    const std::string_view line = AsStd(absl::StripAsciiWhitespace(raw));
    if (line == "%") {
      flush();
      continue;
    }
    if (line.substr(0, 2) == "--" || line.substr(0, 3) == "\xE2\x80\x94") continue;
    if (!fortune.empty()) fortune += ' ';
    // Runs of spaces inside a line become one.
    for (absl::string_view w : absl::StrSplit(AsAbsl(line), ' ', absl::SkipEmpty())) {
      if (!fortune.empty() && fortune.back() != ' ') fortune += ' ';
      fortune.append(w.data(), w.size());
    }
  }
  flush();
  return sentences;
}

Split SplitByPackage(const std::vector<Package>& packages, Split given,
                     const SplitOptions& options) {
  size_t total = 0;
  for (const Package& p : packages) total += p.pairs.size();
  std::vector<const Package*> order;
  for (const Package& p : packages) order.push_back(&p);
  std::sort(order.begin(), order.end(), [](const Package* a, const Package* b) {
    const uint64_t ha = NameHash(a->name), hb = NameHash(b->name);
    // Equal hashes fall back to the names, so the order does not depend on how the packages were
    // listed, as long as their names differ.
    return ha != hb ? ha < hb : a->name < b->name;
  });
  Split split;
  std::vector<SentencePair> test = std::move(given.test), dev = std::move(given.dev),
                            train = std::move(given.train);
  size_t test_taken = 0, dev_taken = 0;
  for (const Package* p : order) {
    const bool too_large =
        static_cast<double>(p->pairs.size()) > options.max_share * static_cast<double>(total);
    std::vector<SentencePair>* into = &train;
    // A set takes packages while it is below its target, so it may end above it: with targets of
    // 1500 and packages of 1000, 800 and 600 pairs, none too large, test takes the first two
    // (1800) and dev the third. Pairs from given do not count towards either target.
    if (!too_large && !p->pairs.empty() && test_taken < options.test_pairs) {
      into = &test;
      test_taken += p->pairs.size();
      split.test_packages.push_back(p->name);
    } else if (!too_large && !p->pairs.empty() && dev_taken < options.dev_pairs) {
      into = &dev;
      dev_taken += p->pairs.size();
      split.dev_packages.push_back(p->name);
    }
    // Goes behind the pairs from given, so of two equal pairs keep retains the given one.
    into->insert(into->end(), p->pairs.begin(), p->pairs.end());
  }
  // Lower-cased sources of the sets already finished. It is empty while test is filtered, so test
  // loses repeats alone.
  std::unordered_set<std::string> later;
  const auto keep = [&](std::vector<SentencePair> pairs, std::vector<SentencePair>* out) {
    std::set<std::pair<std::string, std::string>> seen;
    for (SentencePair& pair : pairs) {
      // Tested before repeats, so a pair that is both counts as overlap. The target plays no part
      // here, whereas a repeat must match in source and target exactly.
      if (later.count(Folded(pair.source)) != 0) {
        ++split.overlap_dropped;
      } else if (!seen.insert({pair.source, pair.target}).second) {
        ++split.repeats_dropped;
      } else {
        out->push_back(std::move(pair));
      }
    }
  };
  keep(std::move(test), &split.test);
  // Has to run before dev is filtered, just as the sources of dev must be added before train is;
  // in another order the sets would share sources.
  for (const SentencePair& pair : split.test) later.insert(Folded(pair.source));
  keep(std::move(dev), &split.dev);
  for (const SentencePair& pair : split.dev) later.insert(Folded(pair.source));
  keep(std::move(train), &split.train);
  return split;
}

absl::StatusOr<std::vector<PinnedCatalogue>> ParseCatalogueList(std::string_view text) {
  std::vector<PinnedCatalogue> list;
  size_t number = 0;
  const absl::string_view lines(text.data(), text.size());
  for (absl::string_view line : absl::StrSplit(lines, '\n')) {
    // Comments and blank lines are counted too, so the error gives the line as an editor shows it.
    ++number;
    if (line.empty() || line.front() == '#') continue;
    const std::vector<std::string> f = absl::StrSplit(line, '\t');
    if (f.size() != 4 || std::any_of(f.begin(), f.end(), [](const std::string& x) {
          return x.empty();
        })) {
      return absl::InvalidArgumentError(
          absl::StrCat("line ", number, " is not language<TAB>source<TAB>package<TAB>domain"));
    }
    list.push_back({f[0], f[1], f[2], f[3]});
  }
  return list;
}

PinnedChoice ChoosePinned(const std::vector<std::string>& found_domains,
                          const std::vector<PinnedCatalogue>& list, std::string_view language,
                          std::string_view source) {
  PinnedChoice choice;
  std::set<std::string_view> pinned;
  for (const PinnedCatalogue& c : list) {
    if (c.language != language || c.source != source) continue;
    pinned.insert(c.domain);
    if (std::find(found_domains.begin(), found_domains.end(), c.domain) == found_domains.end()) {
      choice.missing.push_back(c);
    }
  }
  for (size_t k = 0; k < found_domains.size(); ++k) {
    // Found {a, b} against pinned {b, c} gives read {1}, missing c and unlisted a. The indices
    // ascend and refer to found_domains, so the caller must keep its own list in the same order.
    if (pinned.count(found_domains[k]) > 0) {
      choice.read.push_back(k);
    } else {
      choice.unlisted.push_back(found_domains[k]);
    }
  }
  return choice;
}

}  // namespace lexora::corpus
