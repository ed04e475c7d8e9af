// Translation quality and speed of the packages `make run` builds, in their four
// directions, on held-out everyday software text and held-out Bible verses, against the
// rule-based translator a user could pick instead and two baselines, in one run.
//
//   Sets: "catalogues", the message catalogues no package trained or tuned on (for
//     Spanish, those of the installed programs; for German, whole packages kept apart);
//     "bible", every 30th verse of the two public-domain Bibles (English and Spanish);
//     "everyday", the test part of bench/quality/everyday (what people say, in English,
//     Spanish and German), and "everyday-heldout", the part no package sees at all;
//     "corpus" and "corpus-heldout", the test and held-out splits of corpus/ (messages,
//     emails, reviews, instructions, news, conversations, work and small talk, a third of
//     them first written in each language), each also by register and by origin.
//   Engine: every sentence through `DictionaryManager::DoTranslate` on one thread, in the
//     request the app sends (sentence splitting, routing, phrase-based decoding,
//     post-processing).
//   Peer: the rule-based translator (`apertium -u eng-spa` or `spa-eng`, a pipeline of
//     several processes) over the whole set, one paragraph an input with a blank line
//     between, so that its transfer never joins two inputs; the anchor of the ratios.
//     Debian has no such translator for German.
//   WordForWord: each word's first translation in the open dictionary of the direction.
//   Copy: the source itself.
//
//   Neural: with LEXORA_QUALITY_SIDE, the same through the unpacked side package in that
//     folder (tools/nmt_training/engine_eval.sh builds one whose roads are trained models),
//     for a direction whose model the package does not carry; skipped where the side
//     package has no model of that direction.
//
// Each reports chrF (character 6-grams, beta 2), corpus BLEU (13a tokens) and two speeds, both
// in CPU seconds (the peer's children included) and timed alike for every system:
//   per sentence: the sentences over the time of the run less the system's start-up, which
//     is timed apart: the engine's package load, the peer's pipeline start (the median of
//     three runs on an empty input, one before the set and two after), the dictionary read
//     of the word-for-word baseline;
//   whole run: the sentences over the time of the run with its start-up.
// The peer starts in a third of a CPU second on a quiet machine and in several times that
// under load, most of its time on these sets: without its start-up taken out, its speed
// would say more about the machine's load than about its translating.
// LEXORA_QUALITY_RUNS=N (default 1) times the engine and the peer N times, taking turns;
// the summary then gives each speed's median and range over the runs. The summary after the
// table repeats all of it as a table, with the ratios to the peer, and a few sentences beside
// their reference.
//
// LEXORA_QUALITY_DIR (default "build/packages/latest") is the folder
// scripts/build_packages.sh prints; LEXORA_QUALITY_LIMIT (default 2000) caps the sentences
// of a set, taken evenly through it; LEXORA_QUALITY_SPLIT=dev scores the development sets
// in place of the test and held-out ones: "catalogues-dev", "everyday-dev", "corpus-dev",
// "bible-dev" and
// "tuning", the development catalogues and everyday sentences once each, one after the
// other: the text the build's weight search draws on (that search reads the everyday
// sentences twice and, for English-Spanish, every fifth development verse too), which a
// trained model has to pass to be carried (the phrase-based road's score there is near its
// best, not what a user sees); the catalogues' test sets stay beside them, as the
// catalogues' own development sets chose the weights. Skips (exit 0 with a message) when the folder is missing. The translations
// are left in <dir>/quality/<set>.<from>-<to>.<system>. Each set's size and the checksum of
// its text (the first 16 digits of `cat SOURCE REFERENCE | sha256sum`) come first, so that
// two runs' figures can be seen to be on the same set.
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <sstream>
#include <string>
#include <vector>

#include "absl/container/flat_hash_set.h"
#include "absl/strings/numbers.h"
#include "absl/strings/str_cat.h"
#include "absl/strings/str_format.h"
#include "absl/strings/str_split.h"
#include "base/logging.h"
#include "benchmark/benchmark.h"
#include "platform/encoding.h"
#include "tools/package_builder/freedict.h"
#include "tools/translation_quality/bleu.h"
#include "tools/translation_quality/chrf.h"
#include "tools/translation_quality/word_for_word.h"
#include "translating/native_app/dictionary/routing/dictionary_manager.h"

extern char** environ;

namespace {

namespace md = ::translating::native_app::mergeddict;
namespace service = ::translating::offline::service;
namespace tq = ::lexora::translation_quality;

std::string QualityDir() {
  const char* dir = std::getenv("LEXORA_QUALITY_DIR");
  return dir != nullptr && *dir != '\0' ? dir : "build/packages/latest";
}

// The side package's folder, empty without one.
std::string SideDir() {
  const char* dir = std::getenv("LEXORA_QUALITY_SIDE");
  return dir != nullptr ? dir : "";
}

bool DevSplit() {
  const char* split = std::getenv("LEXORA_QUALITY_SPLIT");
  return split != nullptr && std::string_view(split) == "dev";
}

size_t Limit() {
  size_t limit = 2000;
  const char* text = std::getenv("LEXORA_QUALITY_LIMIT");
  if (text != nullptr && !absl::SimpleAtoi(text, &limit)) limit = 2000;
  return limit;
}

std::vector<std::string> ReadLines(const std::string& path) {
  std::vector<std::string> lines;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

double CpuSeconds(int who) {
  rusage usage{};
  getrusage(who, &usage);
  return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec +
         (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

const char* DictionaryName(const std::string& language) {
  return language == "en" ? "eng" : language == "es" ? "spa" : "deu";
}

// One timing of a system over a set, in CPU seconds.
struct Timing {
  double startup = 0, whole = 0;  // whole: start-up included
};

struct Run {
  std::vector<std::string> translations;
  std::vector<Timing> timings;  // one a run
  double chrf = 0, bleu = 0;
  double copied = 0;  // the share of output words copied from the source, not the reference's
  bool done = false;
};

// Lower-case words of two letters or more, as the copied share counts them.
std::vector<std::string> Words(const std::string& text) {
  std::vector<std::string> words;
  std::string word;
  const auto flush = [&] {
    if (word.size() >= 2) words.push_back(word);
    word.clear();
  };
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (c >= 0x80 || std::isalpha(c)) {
      word.push_back(static_cast<char>(std::tolower(c)));
    } else {
      flush();
    }
  }
  flush();
  return words;
}

// The share of a translation's words that stand in the source and in no reference of the
// set: words left untranslated ("Si yo había más libre tiempo, I'd unión"). A word some
// reference holds is a word of the target language, which related languages share
// ("in", "so", "Problem" are German and English alike): a translation that keeps one has
// chosen a word, not left it untranslated.
double CopiedShare(const std::vector<std::string>& sources,
                   const std::vector<std::string>& translations,
                   const std::vector<std::string>& references) {
  absl::flat_hash_set<std::string> target_words;
  for (const std::string& reference : references) {
    for (std::string& w : Words(reference)) target_words.insert(std::move(w));
  }
  size_t words = 0, copied = 0;
  for (size_t i = 0; i < translations.size() && i < sources.size(); ++i) {
    const std::vector<std::string> source = Words(sources[i]);
    for (const std::string& w : Words(translations[i])) {
      ++words;
      if (std::find(source.begin(), source.end(), w) != source.end() &&
          !target_words.contains(w)) {
        ++copied;
      }
    }
  }
  return words == 0 ? 0 : 100.0 * static_cast<double>(copied) / static_cast<double>(words);
}

constexpr const char* kSystems[] = {"engine", "neural", "peer", "word-for-word", "copy"};

struct TestSet {
  std::string name, from, to;
  std::string source_path, reference_path, package;  // package: "en_es"
  std::vector<std::string> sources, references;
  // For the corpus's sets, each sentence's register and origin (from the SET.tsv beside
  // its text), so that the summary scores them apart.
  std::vector<std::string> registers, origins;
  size_t all = 0;        // sentences in the files, before the limit
  std::string checksum;  // of the files' text
  std::map<std::string, Run> runs;  // by system
  std::map<std::string, std::map<std::string, size_t>> routes;  // by system, then route

  std::string Label() const { return absl::StrCat(name, " ", from, "=>", to); }
  bool HasPeer() const { return (from == "en" && to == "es") || (from == "es" && to == "en"); }

  bool Load(std::string* why) {
    std::vector<std::string> all_sources, all_references, all_meta;
    std::stringstream sources_text, references_text;
    // Several files a side ("a+b") are one set, the files one after the other.
    const std::vector<std::string> source_files = absl::StrSplit(source_path, '+');
    const std::vector<std::string> reference_files = absl::StrSplit(reference_path, '+');
    for (size_t f = 0; f < source_files.size() && f < reference_files.size(); ++f) {
      std::vector<std::string> s = ReadLines(source_files[f]);
      std::vector<std::string> r = ReadLines(reference_files[f]);
      if (s.empty() || s.size() != r.size()) {
        *why = absl::StrCat("no sentences in ", source_files[f], " (run scripts/build_packages.sh)");
        return false;
      }
      all_sources.insert(all_sources.end(), s.begin(), s.end());
      all_references.insert(all_references.end(), r.begin(), r.end());
      const std::string& file = source_files[f];
      std::vector<std::string> meta =
          ReadLines(file.substr(0, file.rfind('.')) + ".tsv");
      meta.resize(s.size());  // a set without one has no groups
      all_meta.insert(all_meta.end(), meta.begin(), meta.end());
      std::ifstream source(source_files[f], std::ios::binary);
      std::ifstream reference(reference_files[f], std::ios::binary);
      sources_text << source.rdbuf();
      references_text << reference.rdbuf();
    }
    all = all_sources.size();
    std::stringstream text;
    text << sources_text.rdbuf() << references_text.rdbuf();
    checksum = lexora::platform::Sha256Hex(text.str()).substr(0, 16);
    const size_t n = std::min(Limit(), all_sources.size());
    for (size_t k = 0; k < n; ++k) {
      const size_t i = k * all_sources.size() / n;
      sources.push_back(all_sources[i]);
      references.push_back(all_references[i]);
      // "batch, register, origin, line, note"
      const std::vector<std::string> fields = absl::StrSplit(all_meta[i], '\t');
      registers.push_back(fields.size() >= 3 ? fields[1] : "");
      origins.push_back(fields.size() >= 3 ? fields[2] : "");
    }
    return true;
  }

  void Score(Run* run) const {
    tq::ChrF chrf;
    tq::Bleu bleu;
    for (size_t i = 0; i < references.size(); ++i) {
      const std::string& t = i < run->translations.size() ? run->translations[i] : "";
      chrf.Add(t, references[i]);
      bleu.Add(t, references[i]);
    }
    run->chrf = chrf.Score();
    run->bleu = bleu.Score();
    run->copied = CopiedShare(sources, run->translations, references);
    run->done = true;
  }

  void Save(const std::string& system, const Run& run) const {
    const std::string dir = QualityDir() + "/quality";
    std::error_code error;
    std::filesystem::create_directories(dir, error);
    std::ofstream out(absl::StrCat(dir, "/", name, ".", from, "-", to, ".", system));
    for (const std::string& t : run.translations) out << t << '\n';
  }
};

std::vector<std::unique_ptr<TestSet>>& Sets() {
  static auto* sets = new std::vector<std::unique_ptr<TestSet>>();
  return *sets;
}

size_t Runs() {
  size_t runs = 1;
  const char* text = std::getenv("LEXORA_QUALITY_RUNS");
  if (text != nullptr && (!absl::SimpleAtoi(text, &runs) || runs == 0)) runs = 1;
  return runs;
}

// Sentences per CPU second: each run's, their median and range.
struct Speed {
  double median = 0, low = 0, high = 0;
};

Speed SpeedOf(size_t sentences, const std::vector<Timing>& timings, bool whole) {
  std::vector<double> rates;
  for (const Timing& t : timings) {
    const double seconds = whole ? t.whole : t.whole - t.startup;
    rates.push_back(seconds > 0 ? sentences / seconds : 0);
  }
  std::sort(rates.begin(), rates.end());
  if (rates.empty()) return {};
  const size_t n = rates.size();
  const double median = n % 2 == 1 ? rates[n / 2] : (rates[n / 2 - 1] + rates[n / 2]) / 2;
  return {median, rates.front(), rates.back()};
}

// The CPU time of one run of the peer over `in`, its output in `out`.
bool SpawnPeer(const std::string& mode, const std::string& in, const std::string& out,
               double* cpu_seconds, std::string* why) {
  std::vector<std::string> args = {"apertium", "-u", mode, in, out};
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawnp(&pid, "apertium", nullptr, nullptr, argv.data(), environ) != 0) {
    *why = "apertium is not installed";
    return false;
  }
  int status = 0;
  rusage usage{};
  wait4(pid, &status, 0, &usage);
  *cpu_seconds = usage.ru_utime.tv_sec + usage.ru_stime.tv_sec +
                 (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    *why = "apertium failed";
    return false;
  }
  return true;
}

// The peer's translations of the sources, one paragraph each, and its timing; false with a
// message when the peer is missing or its output does not split into as many paragraphs.
bool RunPeer(const TestSet& set, Run* run, std::string* why) {
  const std::string dir = QualityDir() + "/quality";
  std::error_code error;
  std::filesystem::create_directories(dir, error);
  const std::string in = absl::StrCat(dir, "/", set.name, ".", set.from, "-", set.to, ".input");
  const std::string out = in + ".peer-raw";
  const std::string empty = in + ".empty";
  {
    std::ofstream input(in);
    for (const std::string& s : set.sources) input << s << "\n\n";
    std::ofstream nothing(empty);
  }
  const std::string mode = set.from == "en" ? "eng-spa" : "spa-eng";
  // Start-ups before and after the set, so that a change of the machine's load during the
  // run weighs on both sides of the subtraction.
  double startups[3] = {};
  Timing timing;
  if (!SpawnPeer(mode, empty, empty + ".out", &startups[0], why) ||
      !SpawnPeer(mode, in, out, &timing.whole, why) ||
      !SpawnPeer(mode, empty, empty + ".out", &startups[1], why) ||
      !SpawnPeer(mode, empty, empty + ".out", &startups[2], why)) {
    return false;
  }
  std::sort(std::begin(startups), std::end(startups));
  timing.startup = startups[1];
  run->timings.push_back(timing);
  // Paragraphs: runs of non-blank lines.
  std::vector<std::string> translations;
  std::string paragraph;
  bool open = false;
  for (const std::string& line : ReadLines(out)) {
    if (line.find_first_not_of(" \t") == std::string::npos) {
      if (open) translations.push_back(paragraph);
      paragraph.clear();
      open = false;
    } else {
      paragraph += (open ? " " : "") + line;
      open = true;
    }
  }
  if (open) translations.push_back(paragraph);
  if (translations.size() != set.sources.size()) {
    *why = absl::StrCat("the peer gave ", translations.size(), " paragraphs for ",
                        set.sources.size(), " inputs");
    return false;
  }
  run->translations = std::move(translations);
  return true;
}

// One run of a system over the set: its translations, and its timing appended.
bool RunSystem(TestSet& set, const std::string& system, Run* run, std::string* why) {
  if (system == "peer") return RunPeer(set, run, why);
  const double cpu_start = CpuSeconds(RUSAGE_SELF);
  std::optional<lexora::package_builder::DictdDictionary> dictionary;
  md::DictionaryManager manager;
  if (system == "word-for-word") {
    auto read = lexora::package_builder::DictdDictionary::Read(
        absl::StrCat("/usr/share/dictd/freedict-", DictionaryName(set.from), "-",
                     DictionaryName(set.to)));
    if (!read.ok()) {
      *why = std::string(read.status().message());
      return false;
    }
    dictionary.emplace(*std::move(read));
  } else if (system == "engine" || system == "neural") {
    const bool side = system == "neural";
    service::DictSpec spec;
    spec.set_source_language(set.from);
    spec.set_target_language(set.to);
    spec.set_dictionary_dir(absl::StrCat(side ? SideDir() : QualityDir() + "/unpacked",
                                         "/dict.", set.package, "_25"));
    if (manager.LoadDictionary(spec) != md::kDictOk) {
      *why = "the package did not load";
      return false;
    }
    if (side && !std::filesystem::exists(
                    absl::StrCat(spec.dictionary_dir(), "/translate_", set.from, set.to))) {
      *why = "the side package has no model of this direction";
      return false;
    }
  }
  Timing timing;
  timing.startup = CpuSeconds(RUSAGE_SELF) - cpu_start;
  std::vector<std::string> translations;
  std::map<std::string, size_t> routes;
  for (const std::string& source : set.sources) {
    if (system == "copy") {
      translations.push_back(source);
    } else if (system == "word-for-word") {
      translations.push_back(tq::WordForWord(*dictionary, source));
    } else {
      const service::TranslateResponse response =
          manager.DoTranslate(md::AppTranslateRequest(source));
      translations.push_back(response.translation());
      ++routes[response.result() == service::RESULT_SUCCESS
                   ? service::Source_Name(response.execution_info().source())
                   : service::Result_Name(response.result())];
    }
  }
  timing.whole = CpuSeconds(RUSAGE_SELF) - cpu_start;
  run->timings.push_back(timing);
  run->translations = std::move(translations);
  if (system == "engine" || system == "neural") set.routes[system] = std::move(routes);
  return true;
}

void BM_Translate(benchmark::State& state, TestSet* set, std::string system) {
  Run run;
  for (auto _ : state) {
    run = Run();
    std::string why;
    if (!RunSystem(*set, system, &run, &why)) {
      state.SkipWithError(why.c_str());
      return;
    }
  }
  set->Score(&run);
  set->Save(system, run);
  state.counters["chrF"] = run.chrf;
  state.counters["BLEU"] = run.bleu;
  state.counters["copied_pct"] = run.copied;
  state.counters["sentences_per_cpu_s"] = SpeedOf(set->sources.size(), run.timings, false).median;
  state.counters["whole_run_per_cpu_s"] = SpeedOf(set->sources.size(), run.timings, true).median;
  set->runs[system] = std::move(run);
}

// Runs 2 to N of the engine and the peer, taking turns, after the benchmarks' first; a run
// whose translations differ from the first one's stops the benchmark.
void MoreRuns() {
  for (size_t round = 1; round < Runs(); ++round) {
    for (const auto& set : Sets()) {
      for (const char* system : {"engine", "peer"}) {
        const auto it = set->runs.find(system);
        if (it == set->runs.end() || !it->second.done) continue;
        Run again;
        std::string why;
        LX_CHECK(RunSystem(*set, system, &again, &why)) << set->Label() << " " << system << ": " << why;
        LX_CHECK(again.translations == it->second.translations)
            << set->Label() << " " << system << ": run " << round + 1 << " translated otherwise";
        it->second.timings.push_back(again.timings[0]);
      }
    }
  }
}

// "median (low-high)" of one speed, with the ratio of the medians to the peer's.
std::string SpeedCell(const TestSet& set, const Run& run, const Run* peer, bool whole) {
  const Speed speed = SpeedOf(set.sources.size(), run.timings, whole);
  std::string cell = absl::StrFormat("%.0f", speed.median);
  if (run.timings.size() > 1) absl::StrAppendFormat(&cell, " (%.0f-%.0f)", speed.low, speed.high);
  if (peer != nullptr && peer != &run) {
    const Speed anchor = SpeedOf(set.sources.size(), peer->timings, whole);
    if (anchor.median > 0) absl::StrAppendFormat(&cell, " x%.2f", speed.median / anchor.median);
  }
  return cell;
}

// The corpus's sets by register and by origin: each group's chrF for every system that
// ran, and the engine's copied share, so that no register hides behind the whole.
void GroupSummary() {
  bool header = false;
  for (const auto& set : Sets()) {
    for (const auto* groups : {&set->registers, &set->origins}) {
      std::vector<std::string> names;
      for (const std::string& g : *groups) {
        if (!g.empty() && std::find(names.begin(), names.end(), g) == names.end()) {
          names.push_back(g);
        }
      }
      std::sort(names.begin(), names.end());
      if (names.empty()) continue;
      if (!header) {
        std::printf("\n| set | direction | group | sentences |");
        for (const char* system : kSystems) std::printf(" %s |", system);
        std::printf(" engine copied %% |\n| --- | --- | --- | --- |");
        for (size_t k = 0; k < std::size(kSystems) + 1; ++k) std::printf(" --- |");
        std::printf("\n");
        header = true;
      }
      for (const std::string& name : names) {
        std::vector<size_t> members;
        for (size_t i = 0; i < groups->size(); ++i) {
          if ((*groups)[i] == name) members.push_back(i);
        }
        const auto translation = [](const Run& run, size_t i) -> const std::string& {
          static const std::string kNone;
          return i < run.translations.size() ? run.translations[i] : kNone;
        };
        std::printf("| %s | %s => %s | %s%s | %zu |", set->name.c_str(), set->from.c_str(),
                    set->to.c_str(), groups == &set->origins ? "from " : "", name.c_str(),
                    members.size());
        for (const char* system : kSystems) {
          const auto it = set->runs.find(system);
          if (it == set->runs.end() || !it->second.done) {
            std::printf("  |");
            continue;
          }
          tq::ChrF chrf;
          for (const size_t i : members) chrf.Add(translation(it->second, i), set->references[i]);
          std::printf(" %.1f |", chrf.Score());
        }
        const auto engine = set->runs.find("engine");
        if (engine != set->runs.end() && engine->second.done) {
          std::vector<std::string> s, t, r;
          for (const size_t i : members) {
            s.push_back(set->sources[i]);
            t.push_back(translation(engine->second, i));
            r.push_back(set->references[i]);
          }
          std::printf(" %.1f |\n", CopiedShare(s, t, r));
        } else {
          std::printf("  |\n");
        }
      }
    }
  }
}

void Summary() {
  std::printf(
      "\n%zu run(s); sentences per CPU-s with the system's start-up taken out and of the whole "
      "run, median (range), x: the median's ratio to the peer's\n",
      Runs());
  std::printf(
      "\n| set | direction | sentences | system | chrF | BLEU | per sentence | whole run | "
      "start-up CPU-s |\n");
  std::printf("| --- | --- | --- | --- | --- | --- | --- | --- | --- |\n");
  for (const auto& set : Sets()) {
    const auto peer_it = set->runs.find("peer");
    const Run* peer =
        peer_it != set->runs.end() && peer_it->second.done ? &peer_it->second : nullptr;
    for (const char* system : kSystems) {
      const auto it = set->runs.find(system);
      if (it == set->runs.end() || !it->second.done) continue;
      const Run& run = it->second;
      std::printf("| %s | %s => %s | %zu | %s | %.1f | %.1f | ", set->name.c_str(),
                  set->from.c_str(), set->to.c_str(), set->sources.size(), system, run.chrf,
                  run.bleu);
      if (std::string(system) == "copy") {
        std::printf(" | | |\n");
        continue;
      }
      std::vector<double> startups;
      for (const Timing& t : run.timings) startups.push_back(t.startup);
      std::sort(startups.begin(), startups.end());
      std::printf("%s | %s | %.3f |\n", SpeedCell(*set, run, peer, false).c_str(),
                  SpeedCell(*set, run, peer, true).c_str(), startups[startups.size() / 2]);
    }
  }
  GroupSummary();
  std::printf("\nwords copied from the source that no reference of the set holds (%%):");
  for (const auto& set : Sets()) {
    const auto engine = set->runs.find("engine");
    if (engine != set->runs.end() && engine->second.done) {
      std::printf("  %s %.1f", set->Label().c_str(), engine->second.copied);
    }
  }
  std::printf("\n");
  for (const auto& set : Sets()) {
    for (const auto& [system, routes] : set->routes) {
      std::printf("\n%s: %s routes:", set->Label().c_str(), system.c_str());
      for (const auto& [route, count] : routes) std::printf("  %s %zu", route.c_str(), count);
    }
    const auto engine = set->runs.find("engine");
    if (engine == set->runs.end()) continue;
    std::printf("\nexamples (source / reference / engine / peer):\n");
    const auto peer = set->runs.find("peer");
    for (size_t k = 0; k < 5; ++k) {
      const size_t i = (2 * k + 1) * set->sources.size() / 10;
      std::printf("  %s\n  %s\n  %s\n  %s\n\n", set->sources[i].c_str(),
                  set->references[i].c_str(), engine->second.translations[i].c_str(),
                  peer != set->runs.end() ? peer->second.translations[i].c_str() : "");
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  // "module=N,...": the engine's diagnostic lines, for looking into single translations.
  if (const char* vmodule = std::getenv("LEXORA_VMODULE")) lexora::SetVModule(vmodule);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  const std::string dir = QualityDir() + "/work";
  struct Spec {
    const char *name, *from, *to, *stem, *package;
  };
  // On the dev split the held-out everyday sentences stay unread: a look at them would be
  // a choice made on them.
  const Spec dev_specs[] = {
      {"tuning", "en", "es", "en_es/dev+everyday/dev+corpus/tune", "en_es"},
      {"tuning", "es", "en", "en_es/dev+everyday/dev+corpus/tune", "en_es"},
      {"catalogues-dev", "en", "es", "en_es/dev", "en_es"},
      {"catalogues-dev", "es", "en", "en_es/dev", "en_es"},
      {"catalogues", "en", "es", "en_es/test", "en_es"},
      {"catalogues", "es", "en", "en_es/test", "en_es"},
      {"bible-dev", "en", "es", "bible/dev", "en_es"},
      {"bible-dev", "es", "en", "bible/dev", "en_es"},
      {"tuning", "de", "en", "en_de/dev+everyday/dev+corpus/tune", "de_en"},
      {"tuning", "en", "de", "en_de/dev+everyday/dev+corpus/tune", "de_en"},
      {"catalogues-dev", "de", "en", "en_de/dev", "de_en"},
      {"catalogues-dev", "en", "de", "en_de/dev", "de_en"},
      {"catalogues", "de", "en", "en_de/test", "de_en"},
      {"catalogues", "en", "de", "en_de/test", "de_en"},
      {"everyday-dev", "en", "es", "everyday/dev", "en_es"},
      {"everyday-dev", "es", "en", "everyday/dev", "en_es"},
      {"everyday-dev", "de", "en", "everyday/dev", "de_en"},
      {"everyday-dev", "en", "de", "everyday/dev", "de_en"},
      {"corpus-dev", "en", "es", "corpus/dev", "en_es"},
      {"corpus-dev", "es", "en", "corpus/dev", "en_es"},
      {"corpus-dev", "de", "en", "corpus/dev", "de_en"},
      {"corpus-dev", "en", "de", "corpus/dev", "de_en"},
  };
  const Spec test_specs[] = {
      {"catalogues", "en", "es", "en_es/test", "en_es"},
      {"catalogues", "es", "en", "en_es/test", "en_es"},
      {"bible", "en", "es", "bible/test", "en_es"},
      {"bible", "es", "en", "bible/test", "en_es"},
      {"catalogues", "de", "en", "en_de/test", "de_en"},
      {"catalogues", "en", "de", "en_de/test", "de_en"},
      {"everyday", "en", "es", "everyday/test", "en_es"},
      {"everyday", "es", "en", "everyday/test", "en_es"},
      {"everyday", "de", "en", "everyday/test", "de_en"},
      {"everyday", "en", "de", "everyday/test", "de_en"},
      {"everyday-heldout", "en", "es", "everyday/heldout", "en_es"},
      {"everyday-heldout", "es", "en", "everyday/heldout", "en_es"},
      {"everyday-heldout", "de", "en", "everyday/heldout", "de_en"},
      {"everyday-heldout", "en", "de", "everyday/heldout", "de_en"},
      {"corpus", "en", "es", "corpus/test", "en_es"},
      {"corpus", "es", "en", "corpus/test", "en_es"},
      {"corpus", "de", "en", "corpus/test", "de_en"},
      {"corpus", "en", "de", "corpus/test", "de_en"},
      {"corpus-heldout", "en", "es", "corpus/heldout", "en_es"},
      {"corpus-heldout", "es", "en", "corpus/heldout", "en_es"},
      {"corpus-heldout", "de", "en", "corpus/heldout", "de_en"},
      {"corpus-heldout", "en", "de", "corpus/heldout", "de_en"},
  };
  for (const Spec& s : DevSplit() ? std::span<const Spec>(dev_specs)
                                       : std::span<const Spec>(test_specs)) {
    auto set = std::make_unique<TestSet>();
    set->name = s.name;
    set->from = s.from;
    set->to = s.to;
    set->package = s.package;
    for (absl::string_view stem : absl::StrSplit(s.stem, '+')) {
      const char* plus = set->source_path.empty() ? "" : "+";
      absl::StrAppend(&set->source_path, plus, dir, "/", stem, ".", s.from);
      absl::StrAppend(&set->reference_path, plus, dir, "/", stem, ".", s.to);
    }
    std::string why;
    if (!set->Load(&why)) {
      std::fprintf(stderr, "skipped: %s\n", why.c_str());
      // Packages built before the everyday sets or the corpus existed still measure the
      // others.
      const std::string_view stem = s.stem;
      if (stem.find("everyday") != stem.npos || stem.find("corpus") != stem.npos) continue;
      return 0;
    }
    std::printf("%s: %zu sentences of %zu, text %s (%s, %s)\n", set->Label().c_str(),
                set->sources.size(), set->all, set->checksum.c_str(), set->source_path.c_str(),
                set->reference_path.c_str());
    for (const char* system : kSystems) {
      if (std::string(system) == "peer" && !set->HasPeer()) continue;
      if (std::string(system) == "neural" && SideDir().empty()) continue;
      benchmark::RegisterBenchmark(absl::StrCat(set->Label(), " ", system).c_str(), BM_Translate,
                                   set.get(), std::string(system))
          ->Iterations(1)
          ->Unit(benchmark::kMillisecond);
    }
    Sets().push_back(std::move(set));
  }
  benchmark::RunSpecifiedBenchmarks();
  MoreRuns();
  Summary();
  benchmark::Shutdown();
  return 0;
}
