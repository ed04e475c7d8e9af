// Aligned sentence pairs for building translation packages: the plain-text filter for
// user-interface strings, word lists, running text, and the split of message catalogues
// into training, development and test sets by whole package.
#ifndef LEXORA_TOOLS_CORPUS_CORPUS_H_
#define LEXORA_TOOLS_CORPUS_CORPUS_H_

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "absl/status/statusor.h"

namespace lexora::corpus {

// Why a catalogue string is not taken.
enum class Drop {
  kEmpty,       // empty, or nothing but spaces
  kNotUtf8,     // bytes that are not well-formed UTF-8
  kFormat,      // a substitution: printf, Python, brace, shell or field ("%s", "%(n)d",
                //   "{0}", "$HOME", "#PAGE#")
  kMarkup,      // a tag or character entity ("<b>", "&amp;")
  kMultiLine,   // a line break or tab
  kNoLetters,   // no letter at all ("...", "100")
  kIdentifier,  // words joined by "_" ("file_name")
  kTooLong,     // more than kMaxWords words
  kPlural,      // an entry with plural forms (only the singular could be used)
};
inline constexpr size_t kDropReasons = 9;
inline constexpr size_t kMaxWords = 60;
const char* DropName(Drop why);

// The text of a user-interface string with its accelerator markers removed ("~Save",
// "_Open", "&Close", "Save _As…"), spaces trimmed; nullopt, with *why, when it is not
// plain text.
std::optional<std::string> PlainText(std::string_view text, Drop* why);

struct SentencePair {
  std::string source, target;
  std::string origin;  // the name of the source the pair comes from
};

// The pairs of one word-list line "Y words :: X words" (alternatives "|"-separated and
// parallel on both sides, synonyms ";"-separated): (X, Y) of each alternative's first
// synonyms, with grammatical notes ("{n}", "[ugs.]", "(des Bodens)", "<Haus>") removed.
// Lines starting with "#" and alternatives with an empty side, "/" or "…", or more than
// max_words words on a side give nothing.
std::vector<SentencePair> WordListPairs(std::string_view line, size_t max_words = 3);

// Old Spanish spelling of the 1909 Bible made modern: the one-letter words "á", "é",
// "ó" and "ú" lose their accent.
std::string ModernSpanishSpelling(std::string_view line);

// The sentences of a text of fortunes ("%" lines between them): each fortune's lines
// joined, attribution lines ("-- Someone") left out, cut after ". ", "! " and "? ".
std::vector<std::string> FortuneSentences(std::string_view text);

struct Package {
  std::string name;
  std::vector<SentencePair> pairs;
};

struct SplitOptions {
  size_t dev_pairs = 1500;  // dev takes whole packages until it holds this many pairs
  size_t test_pairs = 0;    // the same for test; 0 when the test set is given apart
  double max_share = 0.2;   // packages larger than this share of all pairs stay in train
};

struct Split {
  std::vector<SentencePair> train, dev, test;
  std::vector<std::string> dev_packages, test_packages;
  size_t overlap_dropped = 0;  // pairs left out of train (or dev) for a source seen later
  size_t repeats_dropped = 0;  // exact repeats of a pair within one set
};

// Splits packages into sets, never a package's pairs apart: test (when test_pairs > 0)
// and then dev take packages in an order fixed by a hash of their names. `given` holds
// pairs whose set is fixed beforehand (a test set of its own, running text split by
// verse); they join their sets first. Train then loses every pair whose source
// (lower-cased) is in dev or test, dev those whose source is in test, and each set its
// exact repeats.
Split SplitByPackage(const std::vector<Package>& packages, Split given,
                     const SplitOptions& options);

// One catalogue of the checked-in list that pins the sets: the language of its
// translations, the source it is read under (the NAME of --catalogues), the distribution
// package that ships it and its domain (the file name without ".mo").
struct PinnedCatalogue {
  std::string language, source, package, domain;
};

// Lines "language<TAB>source<TAB>package<TAB>domain"; empty lines and lines starting with
// "#" are comments. An error names the first line of another shape.
absl::StatusOr<std::vector<PinnedCatalogue>> ParseCatalogueList(std::string_view text);

// Of the catalogues a source found (by domain), those the list pins for it are read; the
// pinned ones not found and the found ones not pinned are named, so that neither a
// catalogue the machine lacks nor one another program brought changes a set unseen.
struct PinnedChoice {
  std::vector<size_t> read;                // indices into the found domains
  std::vector<PinnedCatalogue> missing;
  std::vector<std::string> unlisted;       // domains
};
PinnedChoice ChoosePinned(const std::vector<std::string>& found_domains,
                          const std::vector<PinnedCatalogue>& list, std::string_view language,
                          std::string_view source);

}  // namespace lexora::corpus

#endif  // LEXORA_TOOLS_CORPUS_CORPUS_H_
