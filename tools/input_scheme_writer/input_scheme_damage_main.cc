// Damages the files of small Korean and Chinese schemes the writer makes, one change at a
// time, and counts what the engine does with each damaged copy on three roads: the
// engine's own (the schemes enrolled from the directory, then CreateEngine), the
// transliterator's over the directory and the transliterator's over a content provider.
//
// A variant is an "error" when the load is refused, "same" when every answer is the
// undamaged one, "changed+log" when answers change and a warning or error was logged, and
// "silent" when answers change without a word. An answer that is not valid UTF-8 is
// counted apart. Prints one row per road and file kind, then the variants whose roads
// disagree.
//
//   input_scheme_damage [--all-bytes] [--verbose]
//
// Without --all-bytes a file's bytes past its first 160 are sampled, 60 of them.
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "base/logging.h"
#include "base/strings.h"
#include "i18n/input/engine/hmm/internal/decoder/hmm_engine_factory.h"
#include "i18n/input/transliteration/api/content_provider_interface.h"
#include "i18n/input/transliteration/api/transliterator_factory.h"
#include "tools/input_scheme_writer/input_scheme_writer.h"
#include "tools/input_scheme_writer/map_content_provider.h"

namespace lexora::tools::input_scheme_writer {
namespace {

namespace fs = std::filesystem;
namespace hmm = ::z18a_vuvir::engine::hmm;
namespace tl = ::z18a_vuvir::transliteration;

constexpr char kUser[] = "default_user_id";

// Whether any warning or error was logged while it lived.
class LogWatch : public LogSink {
 public:
  // Registers its own address, so the object must stay where it was built. Each road creates it
  // before loading anything, so that warnings from the load count as well as those from decoding.
  LogWatch() { AddLogSink(this); }
  ~LogWatch() override { RemoveLogSink(this); }
  void Send(const LogEntry& entry) override {
    // Once set, the flag stays set; later entries of lower severity do not clear it.
    if (entry.severity >= LogSeverity::kWarning) logged_ = true;
  }
  bool logged() const { return logged_; }

 private:
  bool logged_ = false;
};

using Answers = std::vector<std::vector<std::string>>;

// What one road made of one directory. After a refusal the other fields keep their defaults.
// Otherwise answers[i] holds the candidates for the i-th input, and an empty list is a valid
// answer that takes part in the comparison.
struct Outcome {
  bool refused = false;
  bool logged = false;
  bool invalid_utf8 = false;
  Answers answers;
};

// Reads in binary mode, so the bytes come back unconverted. A file that cannot be opened gives an
// empty string.
std::string ReadAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

// Truncates first, so a variant shorter than the copied file leaves none of the old bytes behind
// it.
void WriteAll(const fs::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Resets the engine first, so one input's text does not run into the next. A negative end or a
// failed candidate fill gives an empty list. At most three candidates are taken, the same number
// TransliteratorRoad asks for.
std::vector<std::string> Decode(hmm::HmmEngine& engine, const std::string& text) {
  engine.Reset();
  const int end = engine.Append({hmm::ScoredInput(text, 0, 0)}, hmm::kStringInput);
  std::vector<std::string> candidates;
  if (end < 0 || !engine.FillCandidateList({0, end})) return candidates;
  for (int i = 0; i < std::min(engine.GetCandidateCount(), 3); ++i) {
    candidates.push_back(engine.GetCandidateString(i));
  }
  return candidates;
}

bool AnyInvalid(const Answers& answers) {
  for (const auto& candidates : answers) {
    for (const std::string& c : candidates) {
      if (!IsStructurallyValidUtf8(c)) return true;
    }
  }
  return false;
}

// Enrols the scheme in the factory's own data and setting managers, which is where CreateEngine
// then finds the engine id for the same user. A failure of either step is a refusal. The log flag
// is read after the last input, so warnings from decoding are included.
Outcome EngineRoad(const fs::path& dir, const std::string& engine_id,
                   const std::vector<std::string>& inputs) {
  Outcome outcome;
  LogWatch watch;
  hmm::HmmEngineFactory factory;
  if (!EnrollScheme(dir.string(), engine_id, kUser, factory.GetDataManager(),
                    factory.GetSettingManager())
           .ok()) {
    outcome.refused = true;
    return outcome;
  }
  absl::StatusOr<std::unique_ptr<hmm::HmmEngine>> engine = factory.CreateEngine(engine_id, kUser);
  if (!engine.ok()) {
    outcome.refused = true;
    return outcome;
  }
  for (const std::string& input : inputs) outcome.answers.push_back(Decode(**engine, input));
  outcome.logged = watch.logged();
  outcome.invalid_utf8 = AnyInvalid(outcome.answers);
  return outcome;
}

// Runs the same files through the transliterator API. `provider` chooses how they reach it: as a
// map of names to contents, or as a directory path in the options.
Outcome TransliteratorRoad(const fs::path& dir, const std::string& source,
                           const std::vector<std::string>& inputs, bool provider) {
  Outcome outcome;
  LogWatch watch;
  tl::proto::TransliteratorFactoryConfig config;
  tl::proto::TransliteratorConfig* model = config.add_transliterator_config();
  model->set_source_language(source);
  model->set_target_language("en");
  model->set_transliterator_type(tl::proto::HMM_DECODER);
  tl::proto::HmmDecoderOptions* options = model->mutable_hmm_decoder_options();
  options->set_data_scheme_file(kDataSchemeFile);
  options->set_setting_scheme_file(kSettingSchemeFile);
  std::unique_ptr<MapContentProvider> files;
  if (provider) {
    files = std::make_unique<MapContentProvider>();
    // The map is filled from what is in the directory now, so a file removed for the "missing"
    // variant is simply not in it. model_dir stays unset on this branch.
    for (const auto& entry : fs::directory_iterator(dir)) {
      files->files[entry.path().filename().string()] = ReadAll(entry.path());
    }
  } else {
    options->set_model_dir(dir.string());
  }
  // `files` is null on the disk road; on the provider road ownership passes to the factory.
  absl::StatusOr<std::unique_ptr<tl::TransliteratorFactory>> factory =
      tl::TransliteratorFactory::Create(config, std::move(files));
  if (!factory.ok()) {
    outcome.refused = true;
    return outcome;
  }
  // Repeats the languages and type of the single configured transliterator, so the request matches
  // that configuration.
  tl::proto::TransliteratorOptions wanted;
  wanted.set_source_language(source);
  wanted.set_target_language("en");
  wanted.set_transliterator_type(tl::proto::HMM_DECODER);
  absl::StatusOr<std::unique_ptr<tl::TransliteratorInterface>> transliterator =
      (*factory)->CreateTransliterator(wanted);
  if (!transliterator.ok()) {
    outcome.refused = true;
    return outcome;
  }
  for (const std::string& input : inputs) {
    std::vector<std::string> candidates;
    // The limit of 3 matches Decode, though each road is compared only with its own clean run.
    for (const tl::Result& r : (*transliterator)->Transliterate(input, 3)) {
      candidates.push_back(r.text);
    }
    outcome.answers.push_back(candidates);
  }
  outcome.logged = watch.logged();
  outcome.invalid_utf8 = AnyInvalid(outcome.answers);
  return outcome;
}

// The values index both kClassNames and the count rows, so the two lists must keep the same order.
// kClasses is the number of classes and has no name of its own.
enum Class { kError, kSame, kChangedLogged, kSilent, kClasses };
constexpr const char* kClassNames[] = {"error", "same", "changed+log", "silent"};

// The order of the tests matters. A refusal comes first because its empty answers say nothing, and
// equal answers count as "same" even if something was logged.
Class Classify(const Outcome& damaged, const Outcome& clean) {
  if (damaged.refused) return kError;
  if (damaged.answers == clean.answers) return kSame;
  return damaged.logged ? kChangedLogged : kSilent;
}

// `missing` tells a deleted file from an empty one, since `bytes` is empty in both cases.
struct Variant {
  std::string file;
  std::string what;
  bool missing = false;
  std::string bytes;
};

// The changes made to one file: gone, empty, cut, and bytes changed.
std::vector<Variant> VariantsOf(const std::string& name, const std::string& bytes, bool all) {
  std::vector<Variant> variants;
  variants.push_back({name, "missing", true, ""});
  variants.push_back({name, "empty", false, ""});
  // A 1000-byte file is cut to 500 and to 999 bytes. For an empty file size() - 1 wraps to the
  // largest size_t, and the check below drops both cuts.
  for (size_t cut : {bytes.size() / 2, bytes.size() - 1}) {
    if (cut < bytes.size()) variants.push_back({name, "cut@" + std::to_string(cut), false,
                                               bytes.substr(0, cut)});
  }
  // Every byte of the first 160 (the headers), then 60 spread over the rest.
  const size_t step = std::max<size_t>(1, bytes.size() / 60);
  // With 1000 bytes the step is 1000 / 60 = 16: positions 0 to 159 are all visited, then 160, 176
  // and so on to 992, 213 positions in all and two variants for each. Files under 120 bytes have a
  // step of 1.
  for (size_t i = 0; i < bytes.size(); i += (all || i < 160) ? 1 : step) {
    // XOR with a nonzero value always changes the byte: 0xff inverts every bit and 0x01 only the
    // lowest. The labels show the value in decimal, as in "byte7^255".
    for (int change : {0xff, 0x01}) {
      std::string copy = bytes;
      copy[i] = static_cast<char>(static_cast<uint8_t>(copy[i]) ^ change);
      variants.push_back({name, "byte" + std::to_string(i) + "^" + std::to_string(change),
                          false, copy});
    }
  }
  return variants;
}

// The two scheme files keep their names in the table; every other file is marked as a blob.
std::string KindOf(const std::string& file) {
  if (file == kDataSchemeFile || file == kSettingSchemeFile) return file;
  return "blob " + file;
}

// Returns 1 when a clean scheme cannot be written or loaded, and 0 otherwise, whatever the damaged
// copies did. The process id in the directory name keeps runs at the same time apart.
int Run(bool all, bool verbose) {
  const fs::path root = fs::temp_directory_path() / ("input_scheme_damage." + std::to_string(getpid()));
  fs::create_directories(root);
  struct Language {
    std::string source;
    std::string engine_id;
    std::vector<SchemeWord> words;
    std::vector<std::string> inputs;
    bool korean;
  };
  // The inputs mix listed words with others. 먹어 and 값 are not in the Korean list, 中國 is listed
  // only as its single characters, and "x" and "中x" bring in a Latin letter. One Korean word is
  // listed twice with different readings and counts.
  const Language languages[] = {
      {"ko", "ko-en",
       {{"안녕", "an_ nyeong_", 30}, {"안녕", "ahn_ nyeong_", 2}, {"먹다", "meok_ da_", 5},
        {"안", "an_", 2}, {"나", "na_", 3}},
       {"안녕", "먹다", "안", "나", "먹어", "값"},
       true},
      {"zh", "zh-en",
       {{"中国", "zhong_ guo_", 10}, {"中", "zhong_", 3}, {"国", "guo_", 3}, {"國", "guo_", 2}},
       {"中国", "中國", "中", "x", "中x"},
       false},
  };
  // counts[road][kind][class]
  const char* roads[] = {"engine", "disk", "provider"};
  // Rows are created on first use with all their counts at zero.
  std::map<std::string, std::map<std::string, std::array<int, kClasses>>> counts;
  std::map<std::string, int> invalid_utf8;
  int disagreements = 0;
  for (const Language& language : languages) {
    const fs::path clean_dir = root / (language.source + "-clean");
    fs::create_directories(clean_dir);
    SchemeOptions options;
    absl::StatusOr<WrittenScheme> written =
        language.korean ? WriteKoreanScheme(language.words, options, clean_dir.string())
                        : WriteChineseScheme(language.words, options, clean_dir.string());
    if (!written.ok()) {
      std::cerr << written.status() << "\n";
      return 1;
    }
    // Each road has its own baseline, in the order of `roads`, so a difference between roads on
    // undamaged files is not counted as damage.
    const Outcome clean[] = {EngineRoad(clean_dir, language.engine_id, language.inputs),
                             TransliteratorRoad(clean_dir, language.source, language.inputs, false),
                             TransliteratorRoad(clean_dir, language.source, language.inputs, true)};
    // Without a loaded baseline its answers would be empty and every comparison below would be
    // meaningless, so the run stops here.
    for (const Outcome& c : clean) {
      if (c.refused) {
        std::cerr << "the clean " << language.source << " scheme does not load\n";
        return 1;
      }
    }
    const fs::path dir = root / (language.source + "-damaged");
    for (const std::string& file : written->files) {
      const std::string bytes = ReadAll(clean_dir / file);
      for (const Variant& variant : VariantsOf(file, bytes, all)) {
        // The directory is rebuilt from the clean copy for each variant, so exactly one file
        // differs and no earlier change remains.
        fs::remove_all(dir);
        fs::copy(clean_dir, dir);
        if (variant.missing) {
          fs::remove(dir / file);
        } else {
          WriteAll(dir / file, variant.bytes);
        }
        const Outcome damaged[] = {EngineRoad(dir, language.engine_id, language.inputs),
                                   TransliteratorRoad(dir, language.source, language.inputs, false),
                                   TransliteratorRoad(dir, language.source, language.inputs, true)};
        Class classes[3];
        for (int road = 0; road < 3; ++road) {
          classes[road] = Classify(damaged[road], clean[road]);
          const std::string kind = language.source + " " + KindOf(file);
          auto& row = counts[roads[road]][kind];
          ++row[classes[road]];
          // Counted in addition to the class, so one variant can appear both here and under
          // "silent" or "changed+log". Refused loads have no answers and never count.
          if (damaged[road].invalid_utf8) ++invalid_utf8[std::string(roads[road]) + " " + kind];
          if (verbose && (classes[road] == kSilent || damaged[road].invalid_utf8)) {
            std::cout << roads[road] << " " << kind << " " << variant.what << ": "
                      << kClassNames[classes[road]]
                      << (damaged[road].invalid_utf8 ? " (invalid UTF-8)" : "") << "\n";
          }
        }
        // Two comparisons are enough for three roads. A variant adds one to the total however its
        // roads differ, for example error / error / silent.
        if (classes[0] != classes[1] || classes[1] != classes[2]) {
          ++disagreements;
          if (verbose) {
            std::cout << "roads disagree on " << language.source << " " << file << " "
                      << variant.what << ": " << kClassNames[classes[0]] << " / "
                      << kClassNames[classes[1]] << " / " << kClassNames[classes[2]] << "\n";
          }
        }
      }
    }
  }
  std::cout << "| road | file | error | same | changed+log | silent | invalid UTF-8 |\n"
            << "|---|---|---|---|---|---|---|\n";
  // Goes through the array so that the roads print in running order; within a road the map sorts
  // the kinds by name.
  for (const char* road : roads) {
    for (const auto& [kind, row] : counts[road]) {
      std::cout << "| " << road << " | " << kind << " | " << row[kError] << " | " << row[kSame]
                << " | " << row[kChangedLogged] << " | " << row[kSilent] << " | "
                << invalid_utf8[std::string(road) + " " + kind] << " |\n";
    }
  }
  std::cout << "variants whose roads disagree: " << disagreements << "\n";
  fs::remove_all(root);
  return 0;
}

}  // namespace
}  // namespace lexora::tools::input_scheme_writer

// Arguments other than the two flags are ignored, and Run's result becomes the exit status.
int main(int argc, char** argv) {
  bool all = false;
  bool verbose = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--all-bytes") all = true;
    if (arg == "--verbose") verbose = true;
  }
  ::lexora::SetLogToStderr(false);
  return lexora::tools::input_scheme_writer::Run(all, verbose);
}
