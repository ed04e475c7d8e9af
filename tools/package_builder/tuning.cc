#include "tools/package_builder/tuning.h"

#include <sched.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <system_error>
#include <thread>

#include "absl/strings/str_cat.h"
#include "absl/strings/str_format.h"
#include "base/file.h"
#include "tools/package_builder/package.h"
#include "tools/package_builder/phrase_based.h"
#include "tools/translation_quality/chrf.h"
#include "translating/native_app/dictionary/routing/dictionary_manager.h"

namespace lexora::package_builder {
namespace {

namespace md = ::translating::native_app::mergeddict;
namespace service = ::translating::offline::service;

// The values tried for each weight; the first of each is where the search starts. A value
// later in the list than the one held must gain `dearer_gain` chrF over it: it costs speed.
struct Coordinate {
  const char* name;
  std::vector<std::string> values;
  double dearer_gain = 0;
};

const std::vector<Coordinate>& DecoderCoordinates() {
  static const std::vector<Coordinate>* coordinates = new std::vector<Coordinate>{
      {"lm_weight", {"-0.2:-0.5:-5", "-0.05:-0.5:-5", "-0.1:-0.5:-5", "-0.4:-0.5:-5",
                     "-0.7:-0.5:-5", "-1:-0.5:-5"}},
      {"word_weight", {"0", "-1", "0.5", "1", "2"}},
      // A jump is paid for by the reordering penalty, and a wider one by a slower search.
      {"jump_width", {"0,monotone_weight=0", "2,monotone_weight=-0.5", "3,monotone_weight=-1"},
       0.3},
  };
  return *coordinates;
}

// The decoder's weights, then those of the pairs' features when there are featured pairs.
// A feature starts at 0, where the pairs cost what their tables say: the lexical weights
// are then left out and the dictionaries count as the table already counted them. Few
// values each: every one tried is a translation of the whole development set, and on the
// packages' sets finer steps moved chrF by less than 0.2.
std::vector<Coordinate> Coordinates(bool featured) {
  std::vector<Coordinate> coordinates = DecoderCoordinates();
  if (!featured) return coordinates;
  coordinates.push_back({kPhraseFeatureNames[kLexicalForward], {"0", "0.2", "0.4"}});
  coordinates.push_back({kPhraseFeatureNames[kLexicalBackward], {"0", "0.2"}});
  coordinates.push_back({kPhraseFeatureNames[kEvidence], {"0", "-0.35", "0.35"}});
  coordinates.push_back({kPhraseFeatureNames[kVerseShare], {"0", "0.5", "1"}});
  return coordinates;
}

size_t IndexOf(const std::vector<std::string>& values, const std::string& value) {
  return static_cast<size_t>(std::find(values.begin(), values.end(), value) - values.begin());
}

int CoresToRunOn() {
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof(set), &set) == 0) return std::max(1, CPU_COUNT(&set));
  return static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
}

// The chrF of the development set translated with the package of one candidate, `pairs`
// (a copy of the input's) with its featured costs folded at the candidate's weights,
// written below the work folder as candidate<number> and removed once judged.
absl::StatusOr<double> JudgeCandidate(const TuningInput& input, const std::string& spec,
                                      size_t number, std::vector<dict_writer::WordPair>* pairs) {
  std::string decoder_spec = spec;
  absl::StatusOr<PhraseFeatureValues> weights = TakePhraseWeights(&decoder_spec);
  if (!weights.ok()) return weights.status();
  for (const FeaturedPair& pair : input.featured) {
    (*pairs)[pair.index].cost = FoldedCost(input.pairs[pair.index].cost, pair.values, *weights);
  }
  absl::StatusOr<std::string> message = DecoderOptionsMessage(
      input.from, input.to, decoder_spec, !input.language_model.empty());
  if (!message.ok()) return message.status();
  dict_writer::PhraseBasedParts parts{*std::move(message), input.language_model,
                                      input.source_splitter};
  const std::string dir = absl::StrCat(input.work_dir, "/candidate", number);
  std::error_code error;
  std::filesystem::remove_all(dir, error);
  std::string package_dir;
  for (const PackageFile& file : PackageFiles(input.from, input.to, *pairs, {}, parts)) {
    const std::string path = absl::StrCat(dir, "/", file.path);
    std::filesystem::create_directories(std::filesystem::path(path).parent_path(), error);
    if (absl::Status s = file::SetContents(path, file.bytes); !s.ok()) return s;
    package_dir = std::filesystem::path(path).parent_path().string();
  }
  double chrf = 0;
  {
    md::DictionaryManager manager;
    service::DictSpec dict;
    dict.set_source_language(input.from);
    dict.set_target_language(input.to);
    dict.set_dictionary_dir(package_dir);
    if (manager.LoadDictionary(dict) != md::kDictOk) {
      return absl::InternalError(absl::StrCat("the candidate package in ", dir, " did not load"));
    }
    translation_quality::ChrF score;
    service::TranslateRequest request;
    for (size_t k = 0; k < input.dev_sources.size(); ++k) {
      request.set_text(input.dev_sources[k]);
      score.Add(manager.DoTranslate(request).translation(), input.dev_references[k]);
    }
    chrf = score.Score();
  }
  std::filesystem::remove_all(dir, error);
  return chrf;
}

}  // namespace

CandidateSlots::CandidateSlots(int count)
    : count_(count > 0 ? count : CoresToRunOn()), free_(count_) {}

void CandidateSlots::Acquire() {
  std::unique_lock<std::mutex> lock(mutex_);
  freed_.wait(lock, [this] { return free_ > 0; });
  --free_;
}

void CandidateSlots::Release() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    ++free_;
  }
  freed_.notify_one();
}

absl::StatusOr<TuningResult> TuneDecoder(const TuningInput& input) {
  if (input.dev_sources.empty() || input.dev_sources.size() != input.dev_references.size()) {
    return absl::InvalidArgumentError("the development set is empty or its sides are uneven");
  }
  const auto start = std::chrono::steady_clock::now();
  const std::vector<Coordinate> coordinates = Coordinates(!input.featured.empty());
  std::vector<std::string> chosen;
  for (const Coordinate& c : coordinates) chosen.push_back(c.values[0]);
  const auto spec_of = [&](const std::vector<std::string>& values) {
    std::string spec = input.base_options;
    for (size_t k = 0; k < values.size(); ++k) {
      const bool feature = k >= DecoderCoordinates().size();
      absl::StrAppend(&spec, spec.empty() ? "" : ",", coordinates[k].name,
                      feature ? "_weight=" : "=", values[k]);
    }
    return spec;
  };
  size_t round_size = 0;
  for (const Coordinate& c : coordinates) round_size += c.values.size() - 1;
  std::optional<CandidateSlots> own_slots;
  CandidateSlots* slots = input.slots;
  if (slots == nullptr) slots = &own_slots.emplace(0);
  std::mutex progress;
  TuningResult result;
  // Judges the specs not tried yet, side by side, and records them in the order given:
  // the candidate numbers and the record are those of judging them one by one.
  const auto judge = [&](const std::vector<std::string>& specs) -> absl::Status {
    std::vector<std::string> fresh;
    for (const std::string& spec : specs) {
      const auto tried = [&spec](const auto& entry) { return entry.first == spec; };
      if (std::none_of(result.tried.begin(), result.tried.end(), tried) &&
          std::find(fresh.begin(), fresh.end(), spec) == fresh.end()) {
        fresh.push_back(spec);
      }
    }
    const size_t first = result.tried.size();
    std::vector<absl::StatusOr<double>> scores(fresh.size(), 0.0);
    std::atomic<size_t> next{0};
    const auto work = [&] {
      for (;;) {
        slots->Acquire();
        const size_t i = next++;
        if (i >= fresh.size()) {
          slots->Release();
          return;
        }
        {
          // A copy a candidate, made inside its slot, so that the slots bound the copies
          // alive (the copy takes a fraction of a candidate's time).
          std::vector<dict_writer::WordPair> pairs = input.pairs;
          scores[i] = JudgeCandidate(input, fresh[i], first + i, &pairs);
        }
        slots->Release();
        if (!input.quiet && scores[i].ok()) {
          const double spent =
              std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
          std::lock_guard<std::mutex> lock(progress);
          std::fprintf(stderr,
                       "%s => %s tuning: candidate %zu (about %zu a round) chrF %.2f, %.0f s: %s\n",
                       input.from.c_str(), input.to.c_str(), first + i + 1, round_size,
                       *scores[i], spent, fresh[i].c_str());
        }
      }
    };
    std::vector<std::thread> judges;
    const size_t helpers = std::min<size_t>(fresh.size(), slots->count());
    for (size_t t = 1; t < helpers; ++t) judges.emplace_back(work);
    work();
    for (std::thread& judge : judges) judge.join();
    for (size_t i = 0; i < fresh.size(); ++i) {
      if (!scores[i].ok()) return scores[i].status();
      result.tried.emplace_back(fresh[i], *scores[i]);
    }
    return absl::OkStatus();
  };
  const auto score_of = [&result](const std::string& spec) {
    for (const auto& [tried, chrf] : result.tried) {
      if (tried == spec) return chrf;
    }
    return 0.0;  // never: every spec asked for was judged
  };
  if (absl::Status s = judge({spec_of(chosen)}); !s.ok()) return s;
  double best = score_of(spec_of(chosen));
  // Rounds over every weight until one changes nothing (at most three).
  for (int round = 0, changed = 1; round < 3 && changed; ++round) {
    changed = 0;
    for (size_t k = 0; k < coordinates.size(); ++k) {
      const Coordinate& coordinate = coordinates[k];
      // Only the weight itself differs between them, so every candidate of the weight is
      // known before any is judged, whichever of them wins.
      std::vector<std::string> specs;
      for (const std::string& value : coordinate.values) {
        std::vector<std::string> values = chosen;
        values[k] = value;
        specs.push_back(spec_of(values));
      }
      if (absl::Status s = judge(specs); !s.ok()) return s;
      for (size_t v = 0; v < coordinate.values.size(); ++v) {
        const std::string& value = coordinate.values[v];
        const double chrf = score_of(specs[v]);
        const bool dearer =
            IndexOf(coordinate.values, value) > IndexOf(coordinate.values, chosen[k]);
        if (chrf > best + (dearer ? coordinate.dearer_gain : 0)) {
          best = chrf;
          chosen[k] = value;
          changed = 1;
        }
      }
    }
  }
  result.options = spec_of(chosen);
  result.chrf = best;
  return result;
}

std::string TuningRecord(const TuningResult& result) {
  std::string record = absl::StrFormat("%.2f\t%s\n", result.chrf, result.options);
  for (const auto& [spec, chrf] : result.tried) {
    if (spec != result.options) absl::StrAppendFormat(&record, "%.2f\t%s\n", chrf, spec);
  }
  return record;
}

}  // namespace lexora::package_builder
