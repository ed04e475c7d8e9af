// Builds a language-pair package from two open bilingual dictionaries in the dictd format.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <cstdio>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "absl/strings/numbers.h"
#include "absl/strings/str_cat.h"
#include "absl/strings/str_split.h"
#include "base/command_line.h"
#include "base/file.h"
#include "base/logging.h"
#include "tools/package_builder/freedict.h"
#include "tools/package_builder/neural_model.h"
#include "tools/package_builder/package.h"
#include "tools/package_builder/phrase_based.h"
#include "tools/package_builder/tuning.h"

namespace {

using ::lexora::dict_writer::WordPair;
using ::lexora::package_builder::ApplyOverrides;
using ::lexora::package_builder::DictdDictionary;
using ::lexora::package_builder::PickCounts;

// Serves both usage errors and the help output. An option added to main's table also needs a place
// here and in kHelp.
constexpr char kUsage[] =
    "usage: package_builder --languages X,Y --forward PREFIX [--backward PREFIX]\n"
    "                       [--override FILE] [--override-backward FILE] [--revision N]\n"
    "                       [--phrases FILE] [--phrase-features FILE] [--word-cost COST]\n"
    "                       [--target-text FILE]\n"
    "                       [--target-lm FILE] [--decoder-options K=V,...]\n"
    "                       [--tune XFILE,YFILE] [--source-splitter FILE]\n"
    "                       [--backward-...] [--threads N] [-q]\n"
    "                       [--neural-words FILE | --neural-model DIR]\n"
    "                       [--backward-neural-model DIR] [--neural-weights int8|float32]\n"
    "                       [--neural-search K=V,...] [--phrase-max-words N]\n"
    "                       --out DIR\n";

// Printed after kUsage for the help option only. Some defaults named in this text, such as
// revision 1 and int8 weights, are set in main and have to be changed in both places.
constexpr char kHelp[] =
    "\n"
    "Writes DIR/<a>_<b>.zip, the package of the languages X and Y (<a>, <b> in sorted order)\n"
    "in the layout the app downloads, and prints its profile-table entry on standard output:\n"
    "  \"<a>_<b>\": {\"RV\": N, \"HASH\": \"<sha-256>\", \"SZ\": <bytes>}\n"
    "\n"
    "  --forward PREFIX   the X => Y dictionary: PREFIX.index and PREFIX.dict.dz (or .dict),\n"
    "                     e.g. /usr/share/dictd/freedict-deu-eng\n"
    "  --backward PREFIX  the Y => X dictionary: it votes for X => Y translations and gives\n"
    "                     the package its Y => X direction\n"
    "  --override FILE    hand-kept X => Y pairs, lines \"source<TAB>target\" ('#' starts a\n"
    "                     comment line); each replaces or adds its source's pair, and is\n"
    "                     the decoder's phrase at no cost\n"
    "  --override-backward FILE   the same for Y => X\n"
    "  --revision N       the revision of the profile entry (default 1)\n"
    "  --neural-words FILE  adds an X => Y neural model (a word-for-word transformer with a\n"
    "                     SentencePiece vocabulary trained now) from the pairs of FILE, lines\n"
    "                     \"source<TAB>target\" as for --override\n"
    "  --neural-model DIR adds the trained X => Y transformer that tools/nmt_training\n"
    "                     exported to DIR (manifest.txt, its arrays, vocabulary.model)\n"
    "  --backward-neural-model DIR  the same for Y => X\n"
    "  --neural-weights T their matrices as int8 with a scale per output unit (default) or\n"
    "                     float32\n"
    "  --neural-search K=V,...  the trained models' beam search: beam (hypotheses kept\n"
    "                     per sentence, default 4; 1 decodes greedily), length_penalty\n"
    "                     (a finished one of L pieces scores its summed log-probabilities\n"
    "                     over ((L + 5) / 5)^A, default 2), eos_margin,\n"
    "                     termination_margin and no_repeat_ngram (no translation holds a\n"
    "                     run of this many pieces twice; default 0, off)\n"
    "                     (tools/nmt_training/README.md)\n"
    "  --phrase-max-words N  in a direction with both a trained model and a phrase-based\n"
    "                     decoder, a sentence of at most N words goes to the decoder\n"
    "                     (default 0: every sentence goes to the model)\n"
    "\n"
    "The phrase-based decoder for X => Y (any of these options gives the package one):\n"
    "  --phrases FILE     phrase pairs, lines \"source<TAB>target<TAB>cost\" ('#' starts a\n"
    "                     comment line): a source of one or more words, its translation and\n"
    "                     the negative natural log of its probability; a source may have\n"
    "                     several translations\n"
    "  --phrase-features FILE  what the costs of --phrases pairs are folded from beside\n"
    "                     their cost, lines \"source<TAB>target<TAB>name<TAB>value\": name\n"
    "                     lexical_forward or lexical_backward (-ln of the pair's lexical\n"
    "                     weights), evidence (minus the dictionaries that give it) or\n"
    "                     verse_share (the part of its count only the verses give); a\n"
    "                     pair's cost becomes cost + the sum of weight x value (never under\n"
    "                     0), the weights (NAME_weight=F, default 0) from --decoder-options\n"
    "                     or chosen by --tune\n"
    "  --word-cost COST   every X => Y dictionary pair also becomes a one-word phrase of this\n"
    "                     cost, so that the decoder can combine the words of a sentence; with\n"
    "                     --phrases it is only that, and a one-word input also goes through\n"
    "                     the decoder (hand-kept pairs still answer such an input alone)\n"
    "  --target-text FILE Y text, one sentence per line: the decoder's trigram language\n"
    "                     model is built from it, its words in the case written (a\n"
    "                     sentence's first word lowered unless the text writes it\n"
    "                     capitalised elsewhere), split as the phrase targets are\n"
    "  --target-lm FILE   a ready model image in its place, as lm_writer writes it (padding 8)\n"
    "  --decoder-options K=V,...   pt_weight=F, lm_weight=F:F:F, monotone_weight=F,\n"
    "                     word_weight=F, ngram_order=N, jump_width=N, beam=N, coverage_beam=N,\n"
    "                     preproc=NAMES (defaults 1, -1:-0.5:-5, 0, 0, 3, 0, 10, 10, upp)\n"
    "  --tune XFILE,YFILE development sentences, line k of YFILE the translation of line k\n"
    "                     of XFILE: the language-model weight, the word weight and the jump\n"
    "                     width (with its reordering penalty), and the weights of the\n"
    "                     --phrase-features, are chosen by a search for the best chrF on\n"
    "                     them, on top of --decoder-options; the package keeps\n"
    "                     the search's record in dict.<a>_<b>_25/decoder_tuning_X_Y.txt\n"
    "  --source-splitter FILE  how X's words are read before the decoder looks them up:\n"
    "                     lines \"suffix<TAB>ENDING<TAB>WORDS\" (\"n't\" read as \"not\"),\n"
    "                     \"prefix<TAB>BEGINNING<TAB>WORDS\", \"drop<TAB>ENDING\" (read as\n"
    "                     nothing) and \"keep<TAB>WORD\" (never changed), each affix as\n"
    "                     written and in capitals; the decoder's pre-processing gains the\n"
    "                     splitter's step (decomp_src) unless preproc= names the steps\n"
    "  --backward-phrases, --backward-phrase-features, --backward-word-cost,\n"
    "  --backward-target-text,\n"
    "  --backward-target-lm, --backward-decoder-options, --backward-tune,\n"
    "  --backward-source-splitter\n"
    "                     the same for Y => X (the --backward dictionary's words)\n"
    "  --threads N        the searches of both directions run side by side and judge at most\n"
    "                     N candidates at once together (default: one a core the builder may\n"
    "                     run on); each holds a copy of its direction's pairs and a package\n"
    "  -q                 no search progress on standard error\n"
    "\n"
    "One translation is kept per headword. Candidates are translations of one or two plain\n"
    "words. With the other dictionary, those it translates back into the headword first\n"
    "come before those it translates back at all, which come before the rest; among them\n"
    "the one with more votes wins (each sense there that translates it back: 3 when it\n"
    "names the headword first, else 1), then the one that occurs more often in the other\n"
    "dictionary's text, then the one that more of the headword's senses list, then the\n"
    "earlier sense and place. Headwords of several words, digits or punctuation, and pairs\n"
    "with a character outside Latin-1, are dropped; standard error counts them. Every\n"
    "entry answers a whole input of one word.\n";

// Reads a whole file for the option that names it.
bool ReadOptionFile(const std::string& option, const std::string& path, std::string* text) {
  // Leaves *text untouched on failure and replaces its whole content on success, so callers can
  // reuse one string for several files.
  auto contents = lexora::file::GetContents(path);
  if (!contents.ok()) {
    std::fprintf(stderr, "package_builder: %s: cannot read %s\n", option.c_str(), path.c_str());
    return false;
  }
  *text = *std::move(contents);
  return true;
}

// Returns the exit status of the usage error, so that main can leave with "return Usage(...)".
int Usage(const char* reason) {
  return lexora::CommandLine("package_builder", kUsage, {}).UsageError(reason);
}

// Returns true when there was an error, the reverse of ReadOptionFile, Direction and DecoderParts,
// which return true on success. It prints the message without the status code.
bool Fail(const absl::Status& status) {
  if (status.ok()) return false;
  std::fprintf(stderr, "package_builder: %s\n", std::string(status.message()).c_str());
  return true;
}

// Picks one direction's pairs, applies its overrides and reports the counts.
bool Direction(const std::string& from, const std::string& to, const DictdDictionary& dict,
               const DictdDictionary* other, const std::string& override_path,
               std::vector<WordPair>* pairs) {
  // The automatic choice fills *pairs first and the overrides are applied on top, so a hand-kept
  // pair replaces the chosen one for its source.
  PickCounts n;
  *pairs = PickTranslations(dict, other, &n);
  if (!override_path.empty()) {
    auto text = lexora::file::GetContents(override_path);
    if (!text.ok()) {
      std::fprintf(stderr, "package_builder: cannot read %s\n", override_path.c_str());
      return false;
    }
    // The message of ApplyOverrides names the line only, so the path is put in front of it here.
    if (const absl::Status s = ApplyOverrides(*text, pairs); !s.ok()) {
      std::fprintf(stderr, "package_builder: %s: %s\n", override_path.c_str(),
                   std::string(s.message()).c_str());
      return false;
    }
  }
  // The counts were taken before the overrides: 100 chosen pairs, with 5 replaced and 3 added by
  // hand, are reported as 100 kept and 103 with overrides.
  std::fprintf(stderr,
               "%s => %s: %zu headwords, %zu pairs kept (%zu with overrides); dropped: %zu not "
               "a word, %zu without a plain translation, %zu outside Latin-1\n",
               from.c_str(), to.c_str(), n.headwords, n.kept, pairs->size(), n.not_a_word,
               n.no_candidate, n.unencodable);
  return true;
}

// What the phrase-based decoder of one direction is built from.
struct DecoderSources {
  // An empty string means that the option was not given.
  std::string phrases, phrase_features, target_text, target_lm, decoder_options, tune,
      source_splitter;
  // Optional because 0 is a valid cost and could not stand for an absent option.
  std::optional<double> word_cost;
  // Set when at least one decoder option of this direction is present on the command line; without
  // it the direction gets no decoder parts.
  bool any = false;
};

// Reads "X,Y" files of development sentences.
bool ReadDevSet(const std::string& spec, std::vector<std::string>* sources,
                std::vector<std::string>* references) {
  // The paths are separated by a comma, so neither may contain one. The count is tested before the
  // two elements are used.
  const std::vector<std::string> paths = absl::StrSplit(spec, ',');
  std::string x, y;
  if (paths.size() != 2 || !ReadOptionFile("--tune", paths[0], &x) ||
      !ReadOptionFile("--tune", paths[1], &y)) {
    return false;
  }
  *sources = absl::StrSplit(x, '\n');
  *references = absl::StrSplit(y, '\n');
  // A text that ends in a newline splits into one empty piece too many: "a\nb\n" gives "a", "b"
  // and "". Only that last piece is dropped, since removing blank lines further up would shift the
  // pairing of line k with line k.
  if (!sources->empty() && sources->back().empty()) sources->pop_back();
  if (!references->empty() && references->back().empty()) references->pop_back();
  return true;
}

// Adds one direction's phrases and dictionary words to `pairs` and makes its decoder parts;
// a search's record joins `records`.
// With phrases, a dictionary word answers a one-word input no longer on its own: the
// decoder weighs it against the phrases of that word ("Cerrar" is "Close", not the
// dictionary's first sense "Shut"). Hand-kept pairs (`hand_kept`) still answer alone.
bool DecoderParts(const std::string& from, const std::string& to, const DecoderSources& sources,
                  const std::set<std::string>& hand_kept, const std::string& work_dir, bool quiet,
                  lexora::package_builder::CandidateSlots* slots, std::vector<WordPair>* pairs, lexora::dict_writer::PhraseBasedParts* parts,
                  std::vector<lexora::package_builder::PackageFile>* records) {
  // Runs before the phrases are read, so the loop sees dictionary and hand-kept pairs but none of
  // the phrases, which bring their own costs.
  if (sources.word_cost.has_value()) {
    const uint32_t cost = lexora::dict_writer::CostFromNegLogProb(*sources.word_cost);
    // The count is fixed up front because the loop appends to the vector it walks; the copies must
    // not be visited. Indexing is used because an append can move the elements and invalidate
    // iterators.
    const size_t n = pairs->size();
    for (size_t i = 0; i < n; ++i) {
      // Passes over pairs that already carry a decoder cost, such as the hand-kept copies that
      // main appended at cost 0.
      if ((*pairs)[i].cost != lexora::dict_writer::kWholeInputCost) continue;
      // With phrases, an ordinary dictionary pair trades its whole-input cost for the word cost
      // and remains a single entry. Without phrases, or when its source is hand-kept, the pair
      // stays as it is and a copy at the word cost joins it, so Haus => house is then held twice.
      if (!sources.phrases.empty() && hand_kept.count((*pairs)[i].source) == 0) {
        (*pairs)[i].cost = cost;
      } else {
        // A copy and not a reference: the original must keep its whole-input cost, and the append
        // may move it.
        WordPair word = (*pairs)[i];
        word.cost = cost;
        pairs->push_back(std::move(word));
      }
    }
  }
  std::string text;
  // These entries point into *pairs by index. From the time they are read until the costs are
  // folded in below, nothing may be inserted before, removed from or reordered among the pairs.
  std::vector<lexora::package_builder::FeaturedPair> featured;
  if (!sources.phrases.empty()) {
    if (!ReadOptionFile("--phrases", sources.phrases, &text)) return false;
    // Marks where the phrases begin. The range from here to the end is what ReadPhraseFeatures
    // gets, so features are matched against phrases and not against the dictionary words before
    // them.
    const size_t before = pairs->size();
    if (Fail(lexora::package_builder::ReadPhrases(text, pairs))) return false;
    std::fprintf(stderr, "%s: %zu phrase pairs\n", sources.phrases.c_str(),
                 pairs->size() - before);
    if (!sources.phrase_features.empty()) {
      if (!ReadOptionFile("--phrase-features", sources.phrase_features, &text)) return false;
      auto read =
          lexora::package_builder::ReadPhraseFeatures(text, *pairs, before, pairs->size());
      if (Fail(read.status())) return false;
      featured = *std::move(read);
      std::fprintf(stderr, "%s: features of %zu phrase pairs\n",
                   sources.phrase_features.c_str(), featured.size());
    }
  }
  // At most one of the two sources is set, since main refuses both together. With neither, the
  // language model stays empty, which the option steps further down take into account.
  if (!sources.target_text.empty()) {
    if (!ReadOptionFile("--target-text", sources.target_text, &text)) return false;
    absl::StatusOr<std::string> lm = lexora::package_builder::TextLanguageModel(text);
    if (Fail(lm.status())) return false;
    parts->language_model = *std::move(lm);
  } else if (!sources.target_lm.empty()) {
    if (!ReadOptionFile("--target-lm", sources.target_lm, &text)) return false;
    // A ready image comes from outside this run, so it is checked before it is stored; a model
    // built from text skips this step.
    if (Fail(lexora::package_builder::CheckLanguageModelImage(text))) return false;
    parts->language_model = std::move(text);
  }
  // A working copy: the splitter and the search may both change the options, while `sources` is
  // constant.
  std::string options_spec = sources.decoder_options;
  if (!sources.source_splitter.empty()) {
    // The string may have been moved from just above; that is fine because reading assigns it
    // anew.
    if (!ReadOptionFile("--source-splitter", sources.source_splitter, &text)) return false;
    absl::StatusOr<std::string> model = lexora::package_builder::SourceSplitterModel(from, text);
    if (Fail(model.status())) return false;
    parts->source_splitter = *std::move(model);
    // The splitter reads the words the tokenizer made, so its step comes after.
    if (options_spec.find("preproc=") == std::string::npos) {
      // Put in front of the given options: "beam=5" becomes "preproc=upp:decomp_src,beam=5", and
      // an empty specification gets no trailing comma.
      options_spec = absl::StrCat("preproc=upp:decomp_src", options_spec.empty() ? "" : ",",
                                  options_spec);
    }
  }
  // The search comes after the language model, the splitter and the base options are complete,
  // because it receives all three as input.
  if (!sources.tune.empty()) {
    lexora::package_builder::TuningInput input;
    input.from = from;
    input.to = to;
    // Copied, not moved: the features are needed again for the folding below, and the language
    // model and splitter still have to go into the package.
    input.featured = featured;
    input.language_model = parts->language_model;
    input.source_splitter = parts->source_splitter;
    input.base_options = options_spec;
    input.work_dir = work_dir;
    input.quiet = quiet;
    input.slots = slots;
    if (!ReadDevSet(sources.tune, &input.dev_sources, &input.dev_references)) return false;
    // Lent to the search and taken back: a copy would hold the direction's pairs twice.
    input.pairs = std::move(*pairs);
    absl::StatusOr<lexora::package_builder::TuningResult> tuned =
        lexora::package_builder::TuneDecoder(input);
    *pairs = std::move(input.pairs);
    // Checked only after the pairs are back, so *pairs is whole again even when the search failed.
    if (Fail(tuned.status())) return false;
    std::fprintf(stderr, "%s => %s: chose %s (dev chrF %.2f)\n", from.c_str(), to.c_str(),
                 tuned->options.c_str(), tuned->chrf);
    // From here on the chosen options replace those given, so the remaining steps are the same
    // with and without a search.
    options_spec = tuned->options;
    // The directory takes the sorted pair, as the rest of the package does, while the file name
    // keeps the direction: en => de is recorded in "dict.de_en_25/decoder_tuning_en_de.txt".
    const std::string a = std::min(from, to), b = std::max(from, to);
    records->push_back({"dict." + a + "_" + b + "_25/decoder_tuning_" + from + "_" + to + ".txt",
                        lexora::package_builder::TuningRecord(*tuned)});
  }
  // The package holds one cost a pair: the features are folded in at the weights chosen.
  absl::StatusOr<lexora::package_builder::PhraseFeatureValues> weights =
      lexora::package_builder::TakePhraseWeights(&options_spec);
  // The specification was passed by pointer, so DecoderOptionsMessage below reads it as
  // TakePhraseWeights left it; the two calls cannot trade places.
  if (Fail(weights.status())) return false;
  // Changes the costs in place, so it may run only once. The search was given the pairs at their
  // unfolded costs with the features beside them, which is why this has to follow it. Pairs
  // without features keep their cost.
  for (const lexora::package_builder::FeaturedPair& pair : featured) {
    (*pairs)[pair.index].cost =
        lexora::package_builder::FoldedCost((*pairs)[pair.index].cost, pair.values, *weights);
  }
  // The last argument tells whether this direction has a language model.
  absl::StatusOr<std::string> options = lexora::package_builder::DecoderOptionsMessage(
      from, to, options_spec, !parts->language_model.empty());
  if (Fail(options.status())) return false;
  // Without a language model there is nothing for the options to disagree with.
  if (!parts->language_model.empty() &&
      Fail(lexora::package_builder::CheckDecoderOptionsFitModel(*options,
                                                                parts->language_model))) {
    return false;
  }
  // Stored last, so a direction that failed on the way has no decoder options set here.
  parts->decoder_options = *std::move(options);
  return true;
}

}  // namespace

// Checks the whole command line before it reads a dictionary, so that a mistyped option costs no
// work. Then it picks the pairs of each direction, adds neural models, builds the decoders and
// writes the package. Work that fails ends with status 1, while a bad command line ends with the
// status that CommandLine gives.
int main(int argc, char** argv) {
  // The engine that judges a search's candidates logs every package it loads.
  lexora::SetStderrThreshold(lexora::LogSeverity::kWarning);
  // Each decoder option also comes as "--backward-<name>", for the Y => X direction.
  static constexpr const char* kDecoderOptions[] = {
      "phrases",   "phrase-features", "word-cost", "target-text",    "target-lm",
      "decoder-options", "tune",      "source-splitter"};
  std::vector<lexora::CommandLine::Option> options = {
      {"languages"}, {"forward"},      {"backward"}, {"override"}, {"override-backward"},
      {"revision"},  {"neural-words"}, {"out"},      {"quiet", false, 'q'},
      {"neural-model"}, {"backward-neural-model"}, {"neural-weights"}, {"neural-search"},
      {"phrase-max-words"}, {"threads"}};
  for (const char* name : kDecoderOptions) {
    options.push_back({name});
    options.push_back({std::string("backward-") + name});
  }
  lexora::CommandLine line("package_builder", kUsage, std::move(options));
  if (!line.Parse(argc, argv)) return line.exit_status();
  // Comes before the checks below, so that help works without the required options.
  if (line.help()) {
    std::printf("%s%s", kUsage, kHelp);
    return 0;
  }
  if (!line.positionals().empty()) return Usage("takes no positional argument");
  // An absent option reads as an empty string. Where absent and empty must be told apart, the code
  // asks line.Has instead.
  auto text = [&line](const std::string& name) { return line.Value(name).value_or(""); };
  const std::string languages = text("languages"), forward = text("forward"),
                    backward = text("backward"), override_forward = text("override"),
                    override_backward = text("override-backward"), out = text("out"),
                    neural_words = text("neural-words"), neural_model = text("neural-model"),
                    backward_neural_model = text("backward-neural-model");
  // The default applies only when the option is absent; an empty value given explicitly is refused
  // just below.
  const std::string neural_weights = line.Has("neural-weights") ? text("neural-weights") : "int8";
  if (neural_weights != "int8" && neural_weights != "float32") {
    return Usage("bad --neural-weights");
  }
  lexora::nmt_graph::SearchSettings search;
  if (const absl::Status parsed =
          lexora::nmt_graph::ParseSearchSettings(text("neural-search"), &search);
      !parsed.ok()) {
    return Usage(std::string(parsed.message()).c_str());
  }
  // An integer option: absent keeps *value; present, it must be a number no less than `least`.
  const auto integer = [&](const std::string& name, int least, int* value) {
    // With a least value of 1, "0" and "abc" are refused, while an absent option passes and leaves
    // the caller's default in place.
    return !line.Has(name) || (absl::SimpleAtoi(text(name), value) && *value >= least);
  };
  int phrase_max_words = 0;
  if (!integer("phrase-max-words", 0, &phrase_max_words)) {
    return Usage("bad --phrase-max-words");
  }
  // Both describe the X => Y model and would fill the same "translate_" directory of the package.
  if (!neural_words.empty() && !neural_model.empty()) {
    return Usage("--neural-words and --neural-model exclude each other");
  }
  const bool quiet = line.Has("quiet");
  int revision = 1;
  if (!integer("revision", 0, &revision)) return Usage("bad --revision");
  // Stays 0 only when the option is absent, since the smallest value accepted is 1; CandidateSlots
  // receives it as it is.
  int threads = 0;
  if (!integer("threads", 1, &threads)) return Usage("bad --threads");
  // The same index is used for the arrays further down: parts, pairs, override_paths, hand_kept,
  // records and built.
  DecoderSources decoders[2];  // X => Y, Y => X
  for (int d = 0; d < 2; ++d) {
    const std::string prefix = d == 0 ? "" : "backward-";
    DecoderSources& decoder = decoders[d];
    // Looks at presence, not at the value, so an option given with an empty value also asks for a
    // decoder.
    for (const char* name : kDecoderOptions) decoder.any = decoder.any || line.Has(prefix + name);
    decoder.phrases = text(prefix + "phrases");
    decoder.phrase_features = text(prefix + "phrase-features");
    decoder.target_text = text(prefix + "target-text");
    decoder.target_lm = text(prefix + "target-lm");
    decoder.decoder_options = text(prefix + "decoder-options");
    decoder.tune = text(prefix + "tune");
    decoder.source_splitter = text(prefix + "source-splitter");
    if (line.Has(prefix + "word-cost")) {
      double cost = 0;
      // Written as a negated comparison so that NaN is refused too; "cost < 0" would let it
      // through.
      if (!absl::SimpleAtod(text(prefix + "word-cost"), &cost) || !(cost >= 0)) {
        return Usage("bad --word-cost");
      }
      decoder.word_cost = cost;
    }
  }
  const std::vector<std::string> xy = absl::StrSplit(languages, ',');
  // "de" gives one piece and "de," gives an empty second one; both are refused, as is "de,de".
  if (xy.size() != 2 || xy[0].empty() || xy[1].empty() || xy[0] == xy[1]) {
    return Usage("--languages takes two different codes, X,Y");
  }
  if (forward.empty() || out.empty()) return Usage("--forward and --out are required");
  if (!override_backward.empty() && backward.empty()) {
    return Usage("--override-backward needs --backward");
  }
  // The pairs of Y => X come from the backward dictionary, so decoder or model options for that
  // direction are refused without it.
  if ((decoders[1].any || !backward_neural_model.empty()) && backward.empty()) {
    return Usage("--backward-... needs --backward");
  }
  for (const DecoderSources& d : decoders) {
    if (!d.target_text.empty() && !d.target_lm.empty()) {
      return Usage("--target-text and --target-lm exclude each other");
    }
    // Features are attached to phrases that were read before them, so on their own they would have
    // nothing to describe.
    if (!d.phrase_features.empty() && d.phrases.empty()) {
      return Usage("--phrase-features needs --phrases");
    }
  }

  // A steady clock, so that a change of the system time during a long search does not distort the
  // duration printed at the end.
  const auto start = std::chrono::steady_clock::now();
  absl::StatusOr<DictdDictionary> x_dict = DictdDictionary::Read(forward);
  if (Fail(x_dict.status())) return 1;
  std::optional<DictdDictionary> y_dict;
  if (!backward.empty()) {
    absl::StatusOr<DictdDictionary> read = DictdDictionary::Read(backward);
    if (Fail(read.status())) return 1;
    y_dict = *std::move(read);
  }
  std::vector<WordPair> x_to_y, y_to_x;
  // Null without a backward dictionary; PickTranslations then ranks by the forward dictionary
  // alone.
  const DictdDictionary* other = y_dict ? &*y_dict : nullptr;
  // Each dictionary serves as the reverse of the other. Without a backward one, y_to_x stays
  // empty, which WritePackage accepts as long as x_to_y is not empty.
  if (!Direction(xy[0], xy[1], *x_dict, other, override_forward, &x_to_y)) return 1;
  if (y_dict && !Direction(xy[1], xy[0], *y_dict, &*x_dict, override_backward, &y_to_x)) {
    return 1;
  }
  // Collects the neural model files first and the search records after them; they are zipped in
  // this order.
  std::vector<lexora::package_builder::PackageFile> extra_files;
  if (!neural_words.empty()) {
    // Inside this block the name hides the option lookup `text` defined above.
    auto text = lexora::file::GetContents(neural_words);
    if (!text.ok()) {
      std::fprintf(stderr, "package_builder: cannot read %s\n", neural_words.c_str());
      return 1;
    }
    std::vector<WordPair> table;
    // Applied to an empty table, so the override parser serves as a plain reader of the same line
    // format, with its checks and error messages.
    if (Fail(ApplyOverrides(*text, &table))) return 1;
    auto files = lexora::package_builder::NeuralModelFiles(xy[0], xy[1], table);
    if (Fail(files.status())) return 1;
    // Replaces the whole vector, which is fine only while nothing has been collected yet; the loop
    // below appends.
    extra_files = *std::move(files);
    std::fprintf(stderr, "%s => %s neural model: %zu words\n", xy[0].c_str(), xy[1].c_str(),
                 table.size());
  }
  for (int d = 0; d < 2; ++d) {
    const std::string& model = d == 0 ? neural_model : backward_neural_model;
    if (model.empty()) continue;
    // 1 - d is the other language: for d = 1 the model goes from xy[1] to xy[0].
    auto files = lexora::package_builder::TrainedModelFiles(xy[d], xy[1 - d], model,
                                                            neural_weights == "int8", search);
    if (Fail(files.status())) return 1;
    for (auto& file : *files) extra_files.push_back(std::move(file));
    // The rule sends short sentences to the phrase-based decoder, so it is added only when this
    // direction has decoder options. The test for a positive limit also meets the requirement of
    // ShortSentenceFallbackFile.
    if (phrase_max_words > 0 && decoders[d].any) {
      extra_files.push_back(
          lexora::package_builder::ShortSentenceFallbackFile(xy[d], xy[1 - d], phrase_max_words));
    }
    const std::string repeats =
        search.no_repeat_ngram > 0
            ? absl::StrCat(", no repeated run of ", search.no_repeat_ngram, " pieces")
            : "";
    std::fprintf(stderr,
                 "%s => %s neural model: %s (%s, beam %d, length penalty %g, end margin %g, "
                 "termination margin %g%s)\n",
                 xy[d].c_str(), xy[1 - d].c_str(), model.c_str(), neural_weights.c_str(),
                 search.beam_size, search.length_penalty, search.eos_margin,
                 search.termination_margin, repeats.c_str());
  }
  // Stays empty for a direction without decoder options, and the package then holds no decoder
  // data for it.
  lexora::dict_writer::PhraseBasedParts parts[2];
  std::vector<WordPair>* pairs[2] = {&x_to_y, &y_to_x};
  // A hand-kept pair also holds inside sentences and against the phrases of its word: the
  // decoder gets it at no cost.
  const std::string* override_paths[2] = {&override_forward, &override_backward};
  std::set<std::string> hand_kept[2];
  for (int d = 0; d < 2; ++d) {
    // Without a decoder, the overrides that Direction has already applied are enough.
    if (!decoders[d].any || override_paths[d]->empty()) continue;
    std::string text;
    std::vector<WordPair> kept;
    // Reads the override file a second time because Direction merged it into the other pairs,
    // where hand-kept ones can no longer be told apart. Applied to an empty list, it gives just
    // those.
    if (!ReadOptionFile("--override", *override_paths[d], &text) ||
        Fail(ApplyOverrides(text, &kept))) {
      return 1;
    }
    for (WordPair& pair : kept) {
      // The source is noted before the pair is moved away. DecoderParts uses this set to let
      // hand-kept words go on answering a one-word input by themselves.
      hand_kept[d].insert(pair.source);
      pair.cost = 0;
      pairs[d]->push_back(std::move(pair));
    }
  }
  // Candidate packages of a search are written here and removed.
  const std::string work_dir = out + "/.tuning." + std::to_string(getpid());
  // The directions share nothing but the bound on the candidates judged at once, so their
  // searches run side by side; their records keep the order of the directions.
  lexora::package_builder::CandidateSlots slots(threads);
  // One list per direction, so that the two threads do not append to the same vector.
  std::vector<lexora::package_builder::PackageFile> records[2];
  // Starts as true because a direction without decoder options returns early and must not count as
  // failed.
  bool built[2] = {true, true};
  // Runs once per direction, on two threads. It writes only to the elements of its own index; a
  // new output needs the same split, or a lock as soon as both directions touch it.
  const auto build = [&](int d) {
    if (!decoders[d].any) return;
    built[d] = DecoderParts(xy[d], xy[1 - d], decoders[d], hand_kept[d],
                            absl::StrCat(work_dir, "/", xy[d], "_", xy[1 - d]), quiet, &slots,
                            pairs[d], &parts[d], &records[d]);
  };
  // Y => X runs on the new thread and X => Y on this one. No return may come between here and the
  // join, because destroying a thread that was not joined ends the process. The results of Y => X
  // may be read only after the join.
  std::thread backward_search(build, 1);
  build(0);
  backward_search.join();
  std::error_code error;
  // Comes before the failure check, so that a failed search leaves no candidate packages either.
  // With an error_code the removal does not throw on a file system error, and a failure to clean
  // up does not fail the build.
  std::filesystem::remove_all(work_dir, error);
  if (!built[0] || !built[1]) return 1;
  for (auto& direction : records) {
    for (auto& record : direction) extra_files.push_back(std::move(record));
  }
  // The decoder parts of X => Y and Y => X stand on either side of the extra files, as the
  // parameter order of WritePackage requires.
  auto info = lexora::package_builder::WritePackage(xy[0], xy[1], x_to_y, y_to_x, out, parts[0],
                                                    extra_files, parts[1]);
  if (Fail(info.status())) return 1;
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::fprintf(stderr, "%s: %zu entries, %llu bytes, %.1f s\n", info->path.c_str(),
               info->entries, static_cast<unsigned long long>(info->size), seconds);
  // In a build, the only output of main and its helpers here on standard output; their progress
  // and errors go to standard error, so the entry can be redirected by itself.
  std::printf("%s\n", lexora::package_builder::ProfileEntry(*info, revision).c_str());
  return 0;
}
