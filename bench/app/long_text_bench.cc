// `lexora translate` on one long line of standard input, as a user pipes a file in: the
// wall time of the whole process and its peak resident memory ("peak_MB"). A line longer
// than the length limit (2 MB and 10 MB of "Haus " without a sentence end) is refused;
// a line at the limit goes through a route of a small de-en package installed in a
// temporary data home: de => en through the word-table neural model, en => de through the
// phrase-based decoder, as a sentence of many words and as the most words it takes.
//
// The executable is $LEXORA_APP_BINARY, else build/app/lexora beside this program's folder.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "base/logging.h"
#include "base/testing/temp_dir.h"
#include "benchmark/benchmark.h"
#include "platform/files.h"
#include "platform/zip/zip_extractor.h"
#include "tools/package_builder/neural_model.h"
#include "tools/package_builder/package.h"
#include "tools/package_builder/phrase_based.h"

namespace {

namespace pb = lexora::package_builder;

constexpr size_t kLimit = 65536;

std::string Binary() {
  if (const char* binary = std::getenv("LEXORA_APP_BINARY")) return binary;
  char self[4096];
  const ssize_t n = ::readlink("/proc/self/exe", self, sizeof(self) - 1);
  LX_CHECK(n > 0) << "cannot read /proc/self/exe";
  const std::string here(self, static_cast<size_t>(n));
  // build/bench/app/long_text_bench -> build/app/lexora
  const std::string build = here.substr(0, here.rfind("/bench/"));
  return build + "/app/lexora";
}

// A data home with a de-en package installed, made once and removed at exit.
const lexora::testing::TempDir& Device() {
  static const lexora::testing::TempDir device;
  static const bool installed = [] {
    auto neural = pb::NeuralModelFiles("de", "en", {{"Guten", "Good"}, {"Tag", "day"}});
    LX_CHECK(neural.ok()) << neural.status();
    std::vector<lexora::dict_writer::WordPair> en_de;
    LX_CHECK(pb::ReadPhrases("a\tein\t0.1\ngood\tgut\t0.1\ngood day\tguten Tag\t0.1\n", &en_de)
                 .ok());
    lexora::dict_writer::PhraseBasedParts parts;
    parts.decoder_options = *pb::DecoderOptionsMessage("en", "de", "", false);
    device.WriteFile("built/.keep", "");
    auto info = pb::WritePackage("de", "en", {{"Haus", "house"}}, en_de, device.Path("built"),
                                 {}, *neural, parts);
    LX_CHECK(info.ok()) << info.status();
    LX_CHECK(lexora::platform::zip::ExtractArchive(
                 info->path, device.Path("data/Application Support/com.corvane.lexora.nl.translate/"
                                         "de_en___LEXORA_DEFAULT")) == nullptr);
    return true;
  }();
  (void)installed;
  return device;
}

// `word` repeated, space-separated, as often as fits in `bytes` bytes, as one line.
std::string Line(const std::string& word, size_t bytes) {
  std::string text = word;
  text.reserve(bytes + 1);
  while (text.size() + 1 + word.size() <= bytes) text += " " + word;
  return text + "\n";
}

struct Run {
  double seconds = 0;
  double peak_mb = 0;
  int exit_status = -1;
};

Run Translate(const std::string& from, const std::string& to, const std::string& input) {
  const lexora::testing::TempDir& device = Device();
  const std::string data = device.Path("data");
  const std::string home = device.Path("home");
  const std::string binary = Binary();
  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = ::fork();
  LX_CHECK(pid >= 0) << "fork failed";
  if (pid == 0) {
    const int in = ::open(input.c_str(), O_RDONLY);
    const int null = ::open("/dev/null", O_WRONLY);
    if (in < 0 || null < 0) ::_exit(127);
    ::dup2(in, STDIN_FILENO);
    ::dup2(null, STDOUT_FILENO);
    ::dup2(null, STDERR_FILENO);
    ::setenv("LEXORA_DATA_HOME", data.c_str(), 1);
    ::setenv("HOME", home.c_str(), 1);
    ::execl(binary.c_str(), "lexora", "translate", "--from", from.c_str(), "--to", to.c_str(),
            "-", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  int status = 0;
  struct rusage usage {};
  LX_CHECK(::wait4(pid, &status, 0, &usage) == pid) << "wait4 failed";
  Run run;
  run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  run.peak_mb = static_cast<double>(usage.ru_maxrss) / 1024.0;
  run.exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

void BM_LongLine(benchmark::State& state, const std::string& from, const std::string& to,
                 const std::string& word, size_t bytes) {
  const std::string input = Device().WriteFile(
      "in_" + from + to + "_" + word + "_" + std::to_string(bytes) + ".txt", Line(word, bytes));
  Run worst;
  for (auto _ : state) {
    const Run run = Translate(from, to, input);
    state.SetIterationTime(run.seconds);
    if (run.peak_mb > worst.peak_mb) worst = run;
  }
  state.counters["peak_MB"] = worst.peak_mb;
  state.counters["exit_status"] = worst.exit_status;
}

// Refused by the limit.
BENCHMARK_CAPTURE(BM_LongLine, refused_2MB, "de", "en", "Haus", 2u << 20)->UseManualTime();
BENCHMARK_CAPTURE(BM_LongLine, refused_10MB, "de", "en", "Haus", 10u << 20)->UseManualTime();
// At the limit, through each route.
BENCHMARK_CAPTURE(BM_LongLine, neural_at_limit, "de", "en", "Guten Tag", kLimit)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_LongLine, phrase_based_at_limit, "en", "de", "good day", kLimit)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_LongLine, phrase_based_most_words, "en", "de", "a", kLimit)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
