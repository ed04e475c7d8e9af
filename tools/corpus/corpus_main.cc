// Writes the aligned sentence pairs of a language pair's open sources, split into
// training, development and test sets, with counts per source.
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "absl/strings/numbers.h"
#include "absl/strings/str_split.h"
#include "base/file.h"
#include "base/strings.h"
#include "tools/corpus/corpus.h"
#include "tools/corpus/mo_catalogue.h"
#include "tools/corpus/registry.h"
#include "tools/merged_dict_writer/word_pairs.h"

namespace {

namespace corpus = ::lexora::corpus;
namespace fs = std::filesystem;

constexpr char kUsage[] =
    "usage: corpus --languages X,Y --out DIR [-q] [--catalogues NAME=DIR]...\n"
    "              [--test-catalogues NAME=DIR]... [--catalogue-list FILE]\n"
    "              [--registry NAME=XFILE,YFILE]...\n"
    "              [--text NAME:SET=XFILE,YFILE]...\n"
    "              [--old-spelling NAME] [--word-list FILE] [--mono LANG=PATH]...\n"
    "              [--dev-pairs N] [--test-pairs N]\n";

// Printed after kUsage for -h and --help; errors show kUsage alone. The defaults named here are
// set elsewhere, dev_pairs in SplitOptions and test_pairs at the top of main, and have to be
// changed together with this text.
constexpr char kHelp[] =
    "\n"
    "  --catalogues NAME=DIR   every compiled message catalogue (*.mo) under DIR: the\n"
    "                      original in X, the translation in Y; each file is one package\n"
    "                      (\"NAME/<file name>\") of the package-level split\n"
    "  --test-catalogues NAME=DIR   the same, every pair to the test set\n"
    "  --catalogue-list FILE   read only the catalogues FILE pins, lines\n"
    "                      \"Y<TAB>NAME<TAB>package<TAB>domain\" (\"#\" lines are comments):\n"
    "                      one pinned but not under DIR is named as missing, one under DIR\n"
    "                      but not pinned is left out, so that what else is installed never\n"
    "                      changes a set; every NAME of the catalogues must be pinned\n"
    "  --registry NAME=XFILE,YFILE  the office suite's configuration registry in X and in Y\n"
    "                      (\".xcd\" files): the strings at the same place of the two,\n"
    "                      each component one package (\"NAME/<component>\")\n"
    "  --text NAME:SET=XFILE,YFILE  running text, line k of one the translation of line k of\n"
    "                      the other, to SET (train, dev or test)\n"
    "  --old-spelling NAME the Y side of text NAME is the old Spanish spelling of 1909\n"
    "                      (\"á\" as a word): it is written in the modern one\n"
    "  --word-list FILE    lines \"Y words :: X words\" (alternatives '|'-separated, synonyms\n"
    "                      ';'-separated, notes in brackets): their short pairs go to\n"
    "                      DIR/words.tsv, \"X<TAB>Y\" (pairs outside Latin-1 left out)\n"
    "  --mono LANG=PATH    fortune files (a file, or every file of a folder; a .u8 copy is\n"
    "                      preferred): their sentences go to DIR/mono.LANG\n"
    "  --dev-pairs N       dev takes whole packages until it holds N pairs (default 1500)\n"
    "  --test-pairs N      the same for test, when no --test-catalogues are given\n"
    "                      (default 1500)\n"
    "\n"
    "Writes DIR/{train,dev,test}.{X,Y}, one sentence a line, DIR/{train,dev,test}.origin,\n"
    "the NAME each line comes from, and DIR/counts.tsv, lines\n"
    "\"source<TAB>set<TAB>pairs\" and \"dropped<TAB>reason<TAB>count\". Catalogue strings\n"
    "that are not plain text (format specifiers, markup, several lines, plural forms...)\n"
    "are left out, accelerator markers removed. A file that cannot be read is skipped with\n"
    "a warning and counted. Files are written under a temporary name and renamed when\n"
    "complete. Progress goes to standard error; -q keeps it quiet.\n";

// Set by -q. It silences Progress and the closing summary, but not warnings or errors.
bool quiet = false;

// Returns 2 so that main can pass it on as the exit status, apart from the 1 of a failed read or
// write. The checks of --registry and --text values come here after catalogues have been read, but
// still before an output file is written.
int Usage(const char* reason) {
  std::fprintf(stderr, "corpus: %s\n%s", reason, kUsage);
  return 2;
}

// "NAME=VALUE" split at the first "=".
bool NameValue(const std::string& text, std::string* name, std::string* value) {
  const size_t eq = text.find('=');
  // Both parts must be non-empty: "a", "=b" and "a=" fail and leave the outputs untouched, while
  // "a=b=c" gives "a" and "b=c".
  if (eq == std::string::npos || eq == 0 || eq + 1 == text.size()) return false;
  *name = text.substr(0, eq);
  *value = text.substr(eq + 1);
  return true;
}

struct Progress {
  std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
  // Members are initialized in the order of declaration, so start must stay above last. Beginning
  // at start keeps the first second free of reports.
  std::chrono::steady_clock::time_point last = start;

  // Every second at most: done of total, and an estimate of the time left.
  void Report(const char* what, size_t done, size_t total, size_t pairs) {
    const auto now = std::chrono::steady_clock::now();
    // The step with done equal to total is reported however soon it comes, so the final count is
    // shown.
    if (quiet || (now - last < std::chrono::seconds(1) && done != total)) return;
    last = now;
    const double spent = std::chrono::duration<double>(now - start).count();
    // Assumes the rest goes at the speed so far: 20 of 100 done in 5 s leave 5 * 80 / 20 = 20 s.
    // With nothing done there is no speed and the estimate is 0. done must not exceed total, as
    // the unsigned difference would wrap.
    const double left = done > 0 ? spent * static_cast<double>(total - done) / done : 0;
    std::fprintf(stderr, "corpus: %s %zu/%zu, %zu pairs, about %.0f s left\n", what, done, total,
                 pairs, left);
  }
};

struct Counts {
  // Pairs as they were before SplitByPackage removed overlaps and repeats, so the sets here add up
  // to more than the written files by the two counts it returns. Word-list pairs and fortune
  // sentences have rows of their own and are not part of those sets.
  std::map<std::string, std::map<std::string, size_t>> kept;  // source => set => pairs
  // Indexed by the value of Drop, so a new reason needs kDropReasons raised with it; otherwise its
  // count would land behind the array.
  size_t dropped[corpus::kDropReasons] = {};
  size_t bad_files = 0, bad_lines = 0, outside_latin1 = 0;
  std::vector<std::string> missing, unlisted;  // pinned catalogues: "NAME/domain"
};

// The pinned catalogues, when the sets are pinned.
struct Pins {
  // While this is false, list and language are not consulted and ReadCatalogues takes all the
  // files it finds.
  bool on = false;
  std::vector<corpus::PinnedCatalogue> list;
  std::string language;  // Y
};

// Counts one skipped input, which may be a file, a folder without catalogues or a pair of text
// files. The message is printed with a length because a string_view need not end in a null byte.
void Warn(const std::string& path, absl::string_view why, Counts* counts) {
  ++counts->bad_files;
  std::fprintf(stderr, "corpus: warning: %s skipped: %.*s\n", path.c_str(),
               static_cast<int>(why.size()), why.data());
}

// The file root, or the files below the folder root (in its subfolders too when
// recursive) whose names end in extension.
std::vector<fs::path> FilesUnder(const std::string& root, std::string_view extension,
                                 bool recursive) {
  std::vector<fs::path> files;
  std::error_code error;
  // A root that is itself a file is taken whatever its extension. The overload with an error code
  // does not throw for a path that is absent; the iterator below then fails too and the list stays
  // empty.
  if (fs::is_regular_file(root, error)) return {fs::path(root)};
  const auto take = [&](const fs::directory_entry& entry) {
    // Shares error with the loops below, which is harmless to the walk: increment sets it anew
    // before the loop tests it. An entry that cannot be examined is thus passed over, whereas a
    // failed step ends the walk with the files found so far.
    if (entry.is_regular_file(error) &&
        (extension.empty() || entry.path().extension() == extension)) {
      files.push_back(entry.path());
    }
  };
  if (recursive) {
    for (fs::recursive_directory_iterator it(root, error), end; !error && it != end;
         it.increment(error)) {
      take(*it);
    }
  } else {
    for (fs::directory_iterator it(root, error), end; !error && it != end; it.increment(error)) {
      take(*it);
    }
  }
  // Directory iterators give entries in no specified order; sorting makes the order of packages
  // and output lines repeatable.
  std::sort(files.begin(), files.end());
  return files;
}

// The packages of every catalogue under root, or of those pinned.
std::vector<corpus::Package> ReadCatalogues(const std::string& name, const std::string& root,
                                            const Pins& pins, Counts* counts) {
  std::vector<corpus::Package> packages;
  std::vector<fs::path> files = FilesUnder(root, ".mo", /*recursive=*/true);
  // Does not return here: with pins on, the empty folder still has its pinned catalogues named as
  // missing below.
  if (files.empty()) Warn(root, "no catalogues", counts);
  if (pins.on) {
    std::vector<std::string> domains;
    // Keeps domains parallel to files, so the indices in choice.read can pick from files
    // afterwards.
    for (const fs::path& f : files) domains.push_back(f.stem().string());
    const corpus::PinnedChoice choice =
        corpus::ChoosePinned(domains, pins.list, pins.language, name);
    for (const corpus::PinnedCatalogue& c : choice.missing) {
      std::fprintf(stderr,
                   "corpus: warning: the pinned catalogue %s/%s (package %s) is not in %s: "
                   "the sets differ from the pinned ones\n",
                   name.c_str(), c.domain.c_str(), c.package.c_str(), root.c_str());
      counts->missing.push_back(name + "/" + c.domain);
    }
    // These are only collected here; main prints them together in its summary.
    for (const std::string& domain : choice.unlisted) {
      counts->unlisted.push_back(name + "/" + domain);
    }
    std::vector<fs::path> read;
    for (const size_t k : choice.read) read.push_back(files[k]);
    files = std::move(read);
  }
  Progress progress;
  size_t pairs = 0;
  for (size_t k = 0; k < files.size(); ++k) {
    const std::string path = files[k].string();
    absl::StatusOr<std::string> bytes = lexora::file::GetContents(path);
    if (!bytes.ok()) {
      Warn(path, bytes.status().message(), counts);
      continue;
    }
    absl::StatusOr<std::vector<corpus::CatalogueEntry>> entries =
        corpus::ParseMoCatalogue(*bytes);
    if (!entries.ok()) {
      Warn(path, entries.status().message(), counts);
      continue;
    }
    if (entries->empty()) {
      Warn(path, "no entries", counts);
      continue;
    }
    // main gets the source back by cutting this name at the first "/". The pairs carry name alone
    // as their origin, without the domain.
    corpus::Package package{name + "/" + files[k].stem().string(), {}};
    for (const corpus::CatalogueEntry& entry : *entries) {
      // Starts as the reason for plural entries, since for those the condition below stops before
      // PlainText can set another. For the rest PlainText overwrites it on failure. The target is
      // looked at only when the source has passed, so a dropped entry is counted once, under the
      // first reason met.
      corpus::Drop why = corpus::Drop::kPlural;
      std::optional<std::string> x, y;
      if (!entry.plural && (x = corpus::PlainText(entry.source, &why)).has_value() &&
          (y = corpus::PlainText(entry.target, &why)).has_value()) {
        package.pairs.push_back({*std::move(x), *std::move(y), name});
      } else {
        ++counts->dropped[static_cast<size_t>(why)];
      }
    }
    pairs += package.pairs.size();
    packages.push_back(std::move(package));
    progress.Report(("catalogues of " + name).c_str(), k + 1, files.size(), pairs);
  }
  return packages;
}

// The registry writes its original English as "en-US".
std::string RegistryLanguage(const std::string& code) { return code == "en" ? "en-US" : code; }

bool ReadLines(const std::string& path, std::vector<std::string>* lines) {
  absl::StatusOr<std::string> text = lexora::file::GetContents(path);
  if (!text.ok()) return false;
  for (absl::string_view line : absl::StrSplit(*text, '\n')) lines->emplace_back(line);
  // A final newline makes StrSplit add one empty piece, which is removed: "a\nb\n" gives "a" and
  // "b", and an empty file gives no lines. Blank lines further up stay, because running text is
  // paired by line number.
  if (!lines->empty() && lines->back().empty()) lines->pop_back();
  return true;
}

// Writes lines to path under a temporary name, then renames.
bool WriteLines(const std::string& path, const std::vector<std::string>& lines) {
  const std::string partial = path + ".partial";
  {
    // The enclosing block closes the stream before the rename. Binary mode keeps "\n" as one byte
    // on platforms that would translate it.
    std::ofstream out(partial, std::ios::binary);
    for (const std::string& line : lines) out << line << '\n';
    // Also catches a failed open or an earlier failed write, since the stream keeps its error
    // state. The final path is then left as it was.
    if (!out.flush()) {
      std::fprintf(stderr, "corpus: cannot write %s\n", partial.c_str());
      return false;
    }
  }
  if (std::rename(partial.c_str(), path.c_str()) != 0) {
    std::fprintf(stderr, "corpus: cannot rename %s\n", partial.c_str());
    return false;
  }
  return true;
}

// Writes stem.x, stem.y and stem.origin, the name of each pair's source.
bool WritePairs(const std::string& stem, const std::string& x, const std::string& y,
                const std::vector<corpus::SentencePair>& pairs) {
  // The three lists are filled in step, so line k of the three files belongs to the same pair.
  std::vector<std::string> xs, ys, origins;
  for (const corpus::SentencePair& p : pairs) {
    xs.push_back(p.source);
    ys.push_back(p.target);
    origins.push_back(p.origin);
  }
  return WriteLines(stem + "." + x, xs) && WriteLines(stem + "." + y, ys) &&
         WriteLines(stem + ".origin", origins);
}

}  // namespace

int main(int argc, char** argv) {
  std::string languages, out, word_list, catalogue_list;
  std::vector<std::pair<std::string, std::string>> catalogues, test_catalogues, mono, registries;
  std::vector<std::string> texts, old_spelling;
  corpus::SplitOptions split_options;
  // SplitOptions itself starts with 0, meaning no test packages; this program takes some unless
  // told otherwise.
  split_options.test_pairs = 1500;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "-h" || arg == "--help") {
      std::printf("%s%s", kUsage, kHelp);
      return 0;
    }
    if (arg == "-q") {
      quiet = true;
      continue;
    }
    // The options without a value have been handled above, so from here on each argument takes the
    // next one as its value.
    if (i + 1 >= argc) return Usage("an option lacks its value");
    const std::string value = argv[++i];
    std::string name, path;
    size_t number = 0;
    if (arg == "--languages") {
      languages = value;
    } else if (arg == "--out") {
      out = value;
    } else if (arg == "--word-list") {
      word_list = value;
    } else if (arg == "--catalogue-list") {
      catalogue_list = value;
    } else if (arg == "--text") {
      texts.push_back(value);
    } else if (arg == "--old-spelling") {
      old_spelling.push_back(value);
    } else if (arg == "--catalogues" || arg == "--test-catalogues" || arg == "--mono" ||
               arg == "--registry") {
      if (!NameValue(value, &name, &path)) return Usage("expected NAME=PATH");
      (arg == "--catalogues" ? catalogues
       : arg == "--mono"     ? mono
       : arg == "--registry" ? registries
                             : test_catalogues)
          .emplace_back(name, path);
    } else if ((arg == "--dev-pairs" || arg == "--test-pairs") &&
               absl::SimpleAtoi(value, &number)) {
      (arg == "--dev-pairs" ? split_options.dev_pairs : split_options.test_pairs) = number;
    } else {
      // Also reached by --dev-pairs and --test-pairs when SimpleAtoi cannot read the number, as
      // the parse is part of their condition.
      return Usage("unknown option or bad value");
    }
  }
  const std::vector<std::string> xy = absl::StrSplit(languages, ',');
  // Also catches a missing --languages: splitting the empty string gives one empty piece, not two.
  if (xy.size() != 2 || xy[0].empty() || xy[1].empty() || xy[0] == xy[1]) {
    return Usage("--languages takes two different codes, X,Y");
  }
  if (out.empty()) return Usage("--out is required");
  std::error_code error;
  // The result is not tested here; a folder that could not be made shows when WritePairs fails to
  // write into it.
  fs::create_directories(out, error);
  // Comes after the option loop, so a test set given by catalogues wins over --test-pairs wherever
  // that stood on the command line.
  if (!test_catalogues.empty()) split_options.test_pairs = 0;

  Pins pins;
  if (!catalogue_list.empty()) {
    absl::StatusOr<std::string> text = lexora::file::GetContents(catalogue_list);
    // A list that cannot be read and one that cannot be parsed end in the same status, so one
    // report serves both. Going on without the pins would change the sets, hence the exit.
    absl::StatusOr<std::vector<corpus::PinnedCatalogue>> list =
        text.ok() ? corpus::ParseCatalogueList(*text) : text.status();
    if (!list.ok()) {
      std::fprintf(stderr, "corpus: %s: %.*s\n", catalogue_list.c_str(),
                   static_cast<int>(list.status().message().size()),
                   list.status().message().data());
      return 1;
    }
    pins = {true, *std::move(list), xy[1]};
    // A source the list does not know would lose every catalogue: a mistake, not a set.
    for (const auto* sources : {&catalogues, &test_catalogues}) {
      for (const auto& [name, root] : *sources) {
        // With no domains found, all that the list pins for this source comes back as missing; an
        // empty result therefore means it pins nothing. Registries are not checked, since pins
        // apply to catalogues alone.
        if (corpus::ChoosePinned({}, pins.list, pins.language, name).missing.empty()) {
          return Usage(("the catalogue list pins nothing of " + xy[1] + "/" + name).c_str());
        }
      }
    }
  }

  Counts counts;
  std::vector<corpus::Package> packages;
  corpus::Split given;
  std::map<std::string, std::string> set_of;  // source name => its set, for the counts
  for (const auto& [name, root] : catalogues) {
    for (corpus::Package& p : ReadCatalogues(name, root, pins, &counts)) {
      packages.push_back(std::move(p));
    }
  }
  for (const auto& [name, files] : registries) {
    const std::vector<std::string> paths = absl::StrSplit(files, ',');
    if (paths.size() != 2) return Usage("--registry takes NAME=XFILE,YFILE");
    corpus::RegistryStrings sides[2];
    bool read = true;
    // Stops at the first side that fails, so a registry gives at most one warning. Strings are
    // matched between the two sides, which makes one side useless alone, and the whole registry is
    // then passed over.
    for (int k = 0; k < 2 && read; ++k) {
      absl::StatusOr<std::string> xml = lexora::file::GetContents(paths[k]);
      absl::StatusOr<corpus::RegistryStrings> strings =
          xml.ok() ? corpus::ParseRegistry(*xml, RegistryLanguage(xy[k])) : xml.status();
      if (!strings.ok()) {
        Warn(paths[k], strings.status().message(), &counts);
        read = false;
      } else {
        sides[k] = *std::move(strings);
      }
    }
    if (!read) continue;
    for (corpus::Package& p : corpus::RegistryPackages(name, sides[0], sides[1], counts.dropped)) {
      packages.push_back(std::move(p));
    }
  }
  for (const auto& [name, root] : test_catalogues) {
    for (corpus::Package& p : ReadCatalogues(name, root, pins, &counts)) {
      // Counted here because these pairs go straight to given.test and so are not among the
      // packages counted after the split.
      counts.kept[name]["test"] += p.pairs.size();
      given.test.insert(given.test.end(), p.pairs.begin(), p.pairs.end());
    }
  }
  for (const std::string& spec : texts) {
    // NAME:SET=XFILE,YFILE
    std::string head, files;
    // For "verses:dev=a.txt,b.txt" head is "verses:dev" and colon is 6, which gives the name
    // "verses" and the set "dev". head is the beginning of spec, so the position fits both. A
    // colon found only in the paths lies beyond head, leaves set empty and leads to the usage
    // error.
    const size_t colon = spec.find(':');
    const std::vector<std::string> paths =
        NameValue(spec, &head, &files) ? absl::StrSplit(files, ',') : std::vector<std::string>();
    const std::string name = head.substr(0, std::min(colon, head.size()));
    const std::string set = colon < head.size() ? head.substr(colon + 1) : "";
    if (paths.size() != 2 || (set != "train" && set != "dev" && set != "test")) {
      return Usage("--text takes NAME:SET=XFILE,YFILE with SET train, dev or test");
    }
    std::vector<std::string> xs, ys;
    // Lines are paired by number alone, so a single line too many on one side would shift all
    // pairs after it. Files of unequal length are therefore refused as a whole.
    if (!ReadLines(paths[0], &xs) || !ReadLines(paths[1], &ys) || xs.size() != ys.size()) {
      Warn(files, "unreadable, or the two files have different numbers of lines", &counts);
      continue;
    }
    const bool modernise =
        std::find(old_spelling.begin(), old_spelling.end(), name) != old_spelling.end();
    // Refers into given, which is moved away by SplitByPackage; texts have to be read before that
    // call.
    std::vector<corpus::SentencePair>& into =
        set == "train" ? given.train : set == "dev" ? given.dev : given.test;
    for (size_t k = 0; k < xs.size(); ++k) {
      if (!lexora::IsStructurallyValidUtf8(xs[k]) || !lexora::IsStructurallyValidUtf8(ys[k])) {
        ++counts.bad_lines;
        continue;
      }
      // A line left blank on one side has no translation. It is passed over without being counted,
      // and the numbering of the others is not affected.
      if (xs[k].empty() || ys[k].empty()) continue;
      into.push_back({xs[k], modernise ? corpus::ModernSpanishSpelling(ys[k]) : ys[k], name});
      ++counts.kept[name][set];
    }
  }

  // Takes packages by const reference and copies their pairs, so the loop below can still count
  // them by package.
  corpus::Split split = corpus::SplitByPackage(packages, std::move(given), split_options);
  for (const corpus::Package& p : packages) {
    const bool dev = std::find(split.dev_packages.begin(), split.dev_packages.end(), p.name) !=
                     split.dev_packages.end();
    const bool test = std::find(split.test_packages.begin(), split.test_packages.end(),
                                p.name) != split.test_packages.end();
    // Undoes the "NAME/..." naming, so that all packages of one source share a row per set.
    const std::string source = p.name.substr(0, p.name.find('/'));
    counts.kept[source][test ? "test" : dev ? "dev" : "train"] += p.pairs.size();
  }
  const std::string stem = out + "/";
  if (!WritePairs(stem + "train", xy[0], xy[1], split.train) ||
      !WritePairs(stem + "dev", xy[0], xy[1], split.dev) ||
      !WritePairs(stem + "test", xy[0], xy[1], split.test)) {
    return 1;
  }
  if (!word_list.empty()) {
    std::vector<std::string> lines;
    std::vector<std::string> raw;
    if (!ReadLines(word_list, &raw)) {
      // Not fatal: raw stays empty, and words.tsv is still written, without lines.
      Warn(word_list, "cannot be read", &counts);
    }
    Progress progress;
    for (size_t k = 0; k < raw.size(); ++k) {
      if (!lexora::IsStructurallyValidUtf8(raw[k])) {
        ++counts.bad_lines;
        continue;
      }
      for (const corpus::SentencePair& p : corpus::WordListPairs(raw[k])) {
        // The packages' word tables hold Latin-1 text only.
        if (!lexora::dict_writer::IsLatin1Encodable(p.source) ||
            !lexora::dict_writer::IsLatin1Encodable(p.target)) {
          ++counts.outside_latin1;
          continue;
        }
        lines.push_back(p.source + "\t" + p.target);
      }
      // Looks at the clock once in 20000 lines instead of for each of them; the second test makes
      // sure the last line is reported.
      if (k % 20000 == 0 || k + 1 == raw.size()) {
        progress.Report("word-list lines", k + 1, raw.size(), lines.size());
      }
    }
    // Listed under "train" in the counts, although the pairs go to words.tsv and not into the
    // train files.
    counts.kept["words"]["train"] = lines.size();
    if (!WriteLines(stem + "words.tsv", lines)) return 1;
  }
  // Gathered over all --mono options first, so that several paths for one language end up in one
  // file instead of replacing each other.
  std::map<std::string, std::vector<std::string>> mono_lines;
  for (const auto& [language, root] : mono) {
    const std::vector<fs::path> files = FilesUnder(root, "", /*recursive=*/false);
    std::vector<std::string>& lines = mono_lines[language];
    for (const fs::path& file : files) {
      const std::string ext = file.extension().string();
      // A ".u8" copy is reached through the file it stands beside; taking it here as well would
      // bring in its sentences twice.
      if (ext == ".dat" || ext == ".u8") continue;
      // A fortune file with a UTF-8 copy beside it is read from the copy.
      fs::path read = file;
      if (fs::exists(fs::path(file.string() + ".u8"), error)) read = file.string() + ".u8";
      absl::StatusOr<std::string> text = lexora::file::GetContents(read.string());
      if (!text.ok() || !lexora::IsStructurallyValidUtf8(*text)) {
        Warn(read.string(), text.ok() ? "not UTF-8" : text.status().message(), &counts);
        continue;
      }
      for (std::string& s : corpus::FortuneSentences(*text)) lines.push_back(std::move(s));
    }
    // lines already holds what earlier paths of the same language gave, so assigning the total is
    // right and adding it would count twice.
    counts.kept["mono-" + language]["mono"] = lines.size();
  }
  for (const auto& [language, lines] : mono_lines) {
    if (!WriteLines(stem + "mono." + language, lines)) return 1;
  }

  std::vector<std::string> table;
  for (const auto& [source, sets] : counts.kept) {
    for (const auto& [set, n] : sets) table.push_back(source + "\t" + set + "\t" + std::to_string(n));
  }
  // Reasons with a count of 0 get a row too, so the table has the same reason rows after each run.
  for (size_t r = 0; r < corpus::kDropReasons; ++r) {
    table.push_back(std::string("dropped\t") + corpus::DropName(static_cast<corpus::Drop>(r)) +
                    "\t" + std::to_string(counts.dropped[r]));
  }
  table.push_back("dropped\tseen in dev or test\t" + std::to_string(split.overlap_dropped));
  table.push_back("dropped\trepeated\t" + std::to_string(split.repeats_dropped));
  table.push_back("dropped\tword pairs outside Latin-1\t" + std::to_string(counts.outside_latin1));
  table.push_back("skipped\tfiles\t" + std::to_string(counts.bad_files));
  if (pins.on) {
    table.push_back("missing\tpinned catalogues\t" + std::to_string(counts.missing.size()));
    table.push_back("skipped\tcatalogues not pinned\t" + std::to_string(counts.unlisted.size()));
  }
  table.push_back("skipped\tlines not UTF-8\t" + std::to_string(counts.bad_lines));
  // Written last, after the other outputs have succeeded; the failures above return before
  // reaching it.
  if (!WriteLines(stem + "counts.tsv", table)) return 1;
  if (!quiet) {
    std::fprintf(stderr, "corpus: %zu train, %zu dev (%zu packages), %zu test pairs; %zu files "
                 "skipped\n", split.train.size(), split.dev.size(), split.dev_packages.size(),
                 split.test.size(), counts.bad_files);
    for (const std::string& line : table) std::fprintf(stderr, "  %s\n", line.c_str());
    for (const auto& [what, names] : {std::pair{"missing", &counts.missing},
                                      std::pair{"not pinned, left out", &counts.unlisted}}) {
      if (!names->empty()) std::fprintf(stderr, "  catalogues %s:", what);
      for (const std::string& n : *names) std::fprintf(stderr, " %s", n.c_str());
      if (!names->empty()) std::fprintf(stderr, "\n");
    }
  }
  // Skipped files do not change the exit status. A caller that needs complete input has to look at
  // the "skipped" and "missing" rows of counts.tsv.
  return 0;
}
