// Builds a phrase table from a sentence-aligned bilingual text.
#include <chrono>
#include <cstdio>
#include <fstream>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "absl/strings/numbers.h"
#include "absl/strings/str_join.h"
#include "base/command_line.h"
#include "tools/merged_dict_writer/word_pairs.h"
#include "tools/phrase_table/phrase_extraction.h"
#include "tools/phrase_table/word_alignment.h"
#include "tools/phrase_table/true_case.h"

namespace {

namespace pt = ::lexora::phrase_table;

// Goes to CommandLine for its usage errors and is printed ahead of kHelp when help is asked for.
// The second synopsis is the target-only run, which main tests for before it insists on --source
// and --out.
constexpr char kUsage[] =
    "usage: phrase_table --source FILE --target FILE --out FILE [--lm-text FILE]\n"
    "       phrase_table --target FILE --lm-text FILE\n"
    "                    [--max-source-words N] [--max-target-words N] [--iterations N]\n"
    "                    [--min-count N] [--max-targets N] [--capitalised-sources]\n"
    "                    [--capitals-as-written]\n";

// Printed only straight after kUsage, hence the empty first line. The \x escapes are the UTF-8
// bytes of the two opening marks; a hex escape takes in every hex digit that follows it, so
// whatever comes after one must not be such a digit.
constexpr char kHelp[] =
    "\n"
    "FILE (--source, --target) hold one sentence a line, line k of one the translation of\n"
    "line k of the other. Writes the phrase pairs to --out, one a line:\n"
    "  source<TAB>target<TAB>count<TAB>p(target|source)<TAB>p(source|target)\n"
    "    <TAB>lex(target|source)<TAB>lex(source|target)\n"
    "the last two the lexical weights: the product over one side's words of the mean\n"
    "probability of each word given the words it is linked to (by the links of the whole\n"
    "text), the highest of the pair's occurrences.\n"
    "source words lower-cased, target words in their ordinary case (a sentence's first word\n"
    "lower-cased unless the text mostly writes it capitalised elsewhere), both tokenised\n"
    "(punctuation split off), without the opening marks \"\xC2\xBF\" and \"\xC2\xA1\" (the\n"
    "engine writes them). Pairs with a character outside Latin-1 are left out.\n"
    "--lm-text writes the target sentences tokenised the same way, for a language model;\n"
    "with --target alone, that is all it does (for text without a translation).\n"
    "\n"
    "The words are aligned in both directions by IBM model 2 with a diagonal alignment\n"
    "prior (--iterations rounds of expectation maximisation, default 5), the directions\n"
    "joined by grow-diagonal-final-and. Phrases span at most --max-source-words (default\n"
    "3) and --max-target-words (default 5); a pair of several source words needs\n"
    "--min-count occurrences (default 2); each source phrase keeps its --max-targets most\n"
    "frequent translations (default 10).\n"
    "--capitalised-sources also writes each pair with its source's first letter capitalised\n"
    "(\"The light\", \"I\"). The engine already offers a capitalised word the translations of\n"
    "its lower-case word, so this is seldom needed.\n"
    "--capitals-as-written keeps a source word of two or more letters written in capitals\n"
    "(\"US\", \"PDF\") as written where its sentence also holds lower-case letters: the\n"
    "engine looks such a word up as written before its lower-case word.\n";

// The CommandLine built here parses nothing: it only reports the reason, and its result becomes
// main's exit status.
int Usage(const char* reason) {
  return lexora::CommandLine("phrase_table", kUsage, {}).UsageError(reason);
}

// Appends to lines and returns false when the file cannot be opened. An empty line gives an empty
// string, so line k of the file stays element k, which the pairing of the two texts relies on. The
// carriage return of a CRLF line end stays on the string; Tokenize drops it as white space.
bool ReadLines(const std::string& path, std::vector<std::string>* lines) {
  std::ifstream in(path);
  if (!in) return false;
  for (std::string line; std::getline(in, line);) lines->push_back(line);
  return true;
}

// The sentences' words, separated by spaces, one sentence a line.
bool WriteLmText(const std::string& path, const std::vector<std::vector<std::string>>& sentences) {
  // A failed open leaves the stream in its failed state through all the writes, so the one test
  // after the loop covers that too. A sentence without words still writes its newline, which keeps
  // the line numbers those of the input.
  std::ofstream lm(path);
  for (const std::vector<std::string>& words : sentences) {
    for (size_t i = 0; i < words.size(); ++i) lm << (i ? " " : "") << words[i];
    lm << '\n';
  }
  if (!lm) std::fprintf(stderr, "phrase_table: cannot write %s\n", path.c_str());
  return static_cast<bool>(lm);
}

// The steady clock does not jump when the system time is set, so a difference cannot come out
// negative.
double Seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

}  // namespace

// Reads the options, then takes one of two paths: target text alone to --lm-text, or the full run,
// which tokenises, aligns both ways, joins the links, counts phrases, scores them and writes the
// table. Returns 0 on success and 1 on a file error or unequal line counts; a bad command line
// returns the status CommandLine gives.
int main(int argc, char** argv) {
  std::string source_path, target_path, out_path, lm_path;
  pt::ExtractionOptions extraction;
  pt::AlignerOptions aligner;
  size_t min_count = 2, max_targets = 10;
  bool capitalised_sources = false;
  lexora::CommandLine line("phrase_table", kUsage,
                           {{"source"}, {"target"}, {"out"}, {"lm-text"}, {"max-source-words"},
                            {"max-target-words"}, {"iterations"}, {"min-count"}, {"max-targets"},
                            {"capitalised-sources", false},
                            {"capitals-as-written", false}});
  if (!line.Parse(argc, argv)) return line.exit_status();
  if (line.help()) {
    std::printf("%s%s", kUsage, kHelp);
    return 0;
  }
  if (!line.positionals().empty()) return Usage("takes no positional argument");
  // An absent option and one given an empty value both end up as an empty path, which the tests
  // below take as not given.
  source_path = line.Value("source").value_or("");
  target_path = line.Value("target").value_or("");
  out_path = line.Value("out").value_or("");
  lm_path = line.Value("lm-text").value_or("");
  capitalised_sources = line.Has("capitalised-sources");
  const bool capitals_as_written = line.Has("capitals-as-written");
  // The counts: each between 1 and 999.
  const std::pair<const char*, size_t*> limits[] = {
      {"max-source-words", &extraction.max_source_words},
      {"max-target-words", &extraction.max_target_words},
      {"min-count", &min_count},
      {"max-targets", &max_targets},
  };
  // An option that was not given leaves its default in place. "1" and "999" pass; "0", "1000",
  // "-1" and "3x" end in the usage message.
  for (const auto& [name, value] : limits) {
    if (!line.Has(name)) continue;
    size_t number = 0;
    if (!absl::SimpleAtoi(*line.Value(name), &number) || number == 0 || number >= 1000) {
      return Usage("a bad number");
    }
    *value = number;
  }
  // Read apart from the table above, whose entries point to size_t, while this number is parsed as
  // an int. The range is the same, 1 to 999.
  if (line.Has("iterations")) {
    int number = 0;
    if (!absl::SimpleAtoi(*line.Value("iterations"), &number) || number <= 0 || number >= 1000) {
      return Usage("a bad number");
    }
    aligner.iterations = number;
  }
  // Only --target together with --lm-text comes in here. If --source or --out is given as well,
  // the run needs all three paths and falls through to the check below.
  if (source_path.empty() && out_path.empty() && !target_path.empty() && !lm_path.empty()) {
    std::vector<std::string> target_lines;
    if (!ReadLines(target_path, &target_lines)) {
      std::fprintf(stderr, "phrase_table: cannot read %s\n", target_path.c_str());
      return 1;
    }
    std::vector<std::vector<std::string>> target_words;
    for (const std::string& line : target_lines) {
      target_words.push_back(pt::TrainingWords(line, /*lower=*/false));
    }
    // Has to wait until every line is in: whether a sentence's first word is lowered depends on
    // how often the whole text writes it each way inside sentences.
    pt::TrueCase(&target_words);
    return WriteLmText(lm_path, target_words) ? 0 : 1;
  }
  if (source_path.empty() || target_path.empty() || out_path.empty()) {
    return Usage("--source, --target and --out are required");
  }
  std::vector<std::string> source_lines, target_lines;
  if (!ReadLines(source_path, &source_lines) || !ReadLines(target_path, &target_lines)) {
    std::fprintf(stderr, "phrase_table: cannot read %s or %s\n", source_path.c_str(),
                 target_path.c_str());
    return 1;
  }
  // Line k is paired with line k, so a single missing line would shift every later pair. Equal
  // counts are also needed by the loops below, which index both texts with the same k.
  if (source_lines.size() != target_lines.size()) {
    std::fprintf(stderr, "phrase_table: %s has %zu lines, %s %zu\n", source_path.c_str(),
                 source_lines.size(), target_path.c_str(), target_lines.size());
    return 1;
  }
  // Both reported times run from here, so they include tokenising but not the reading of the
  // files.
  const auto start = std::chrono::steady_clock::now();
  std::vector<std::vector<std::string>> source_words, target_words;
  for (size_t k = 0; k < source_lines.size(); ++k) {
    source_words.push_back(pt::SourceWords(source_lines[k], capitals_as_written));
    // The target words keep their case here because they are what the table and the language model
    // text show; the aligner gets lower-cased ones further down.
    target_words.push_back(pt::TrainingWords(target_lines[k], /*lower=*/false));
  }
  pt::TrueCase(&target_words);
  // Each side has its own numbering, so the same number means unrelated words on the two sides.
  // Both start at 1, since AlignDirected uses 0 for the null word.
  pt::Vocabulary source_vocabulary, target_vocabulary;
  std::vector<pt::Sentence> source_ids(source_words.size()), target_ids(target_words.size());
  for (size_t k = 0; k < source_words.size(); ++k) {
    for (const std::string& w : source_words[k]) source_ids[k].push_back(source_vocabulary.Add(w));
    // The alignment ignores case on both sides.
    for (const std::string& w : pt::TrainingWords(target_lines[k], /*lower=*/true)) {
      target_ids[k].push_back(target_vocabulary.Add(w));
    }
  }
  // Each target word gets at most one source word here, while a source word may get several target
  // words.
  const std::vector<pt::Alignment> forward = pt::AlignDirected(source_ids, target_ids, aligner);
  // With the roles swapped the limit falls on the source words, and the pairs come out as (target,
  // source); GrowDiagFinalAnd turns them round.
  const std::vector<pt::Alignment> backward = pt::AlignDirected(target_ids, source_ids, aligner);
  std::fprintf(stderr, "phrase_table: %zu sentence pairs aligned in %.1f s\n",
               source_lines.size(), Seconds(start));

  // The word translation probabilities come from the whole text's links before any pair
  // is weighed by them.
  std::vector<pt::Alignment> links(source_words.size());
  pt::LexicalTable lexical;
  for (size_t k = 0; k < source_words.size(); ++k) {
    // forward links target words to source words: (source, target) already.
    links[k] = pt::GrowDiagFinalAnd(forward[k], backward[k]);
    lexical.Add(source_words[k], target_words[k], links[k]);
  }
  pt::PhraseCounts counts;
  for (size_t k = 0; k < source_words.size(); ++k) {
    const std::vector<std::string>& source = source_words[k];
    const std::vector<std::string>& target = target_words[k];
    // Spans are half-open: source 1 to 3 and target 1 to 3 of "the green house" and "la casa
    // verde" give "green house" and "casa verde".
    for (const pt::PhraseSpan& span :
         pt::ExtractPhraseSpans(static_cast<int>(source.size()), static_cast<int>(target.size()),
                                links[k], extraction)) {
      counts.Add(absl::StrJoin(source.begin() + span.source_begin,
                               source.begin() + span.source_end, " "),
                 absl::StrJoin(target.begin() + span.target_begin,
                               target.begin() + span.target_end, " "),
                 lexical.Of(source, target, links[k], span));
    }
  }
  std::ofstream out(out_path);
  size_t written = 0, unencodable = 0;
  // Scoring comes before the Latin-1 filter, so pairs dropped later still count in the
  // probabilities of those that are written.
  std::vector<pt::ScoredPair> pairs = counts.Score(min_count, max_targets);
  if (capitalised_sources) {
    // Holds the sources as scored. It is left unchanged in the loop below: adding "The light"
    // after its first copy would keep out the copies for its other translations.
    std::set<std::string> sources;
    for (const pt::ScoredPair& p : pairs) sources.insert(p.source);
    // The loop appends to the vector it walks, so the bound is fixed first and the new pairs are
    // not visited.
    const size_t n = pairs.size();
    for (size_t k = 0; k < n; ++k) {
      // A copy, not a reference, because push_back may move the vector's elements. The copy keeps
      // the count and probabilities of the original pair.
      pt::ScoredPair p = pairs[k];
      p.source = pt::UpperFirst(p.source);
      // Also skips a source that UpperFirst leaves as it is, such as "'s" or "US": it finds itself
      // in the set, so no pair is written twice.
      if (sources.count(p.source) == 0) pairs.push_back(std::move(p));
    }
  }
  for (const pt::ScoredPair& p : pairs) {
    // One character outside Latin-1 on either side drops the whole pair. A capitalised copy is
    // tested and counted on its own.
    if (!lexora::dict_writer::IsLatin1Encodable(p.source) ||
        !lexora::dict_writer::IsLatin1Encodable(p.target)) {
      ++unencodable;
      continue;
    }
    // The tab can serve as separator because Tokenize treats tabs as white space, so no word
    // contains one. Probabilities are written with the stream's default six significant digits.
    out << p.source << '\t' << p.target << '\t' << p.count << '\t' << p.target_given_source
        << '\t' << p.source_given_target << '\t' << p.lexical_target_given_source << '\t'
        << p.lexical_source_given_target << '\n';
    ++written;
  }
  // WriteLmText prints its own message, so nothing is added here. It runs before the table's
  // stream is tested; if both have failed, only this failure is reported.
  if (!lm_path.empty() && !WriteLmText(lm_path, target_words)) return 1;
  if (!out) {
    std::fprintf(stderr, "phrase_table: cannot write %s\n", out_path.c_str());
    return 1;
  }
  std::fprintf(stderr, "phrase_table: %zu phrase pairs (%zu outside Latin-1 left out), %.1f s\n",
               written, unencodable, Seconds(start));
  return 0;
}
