// Start-up of the command line, as whole processes: `lexora translate` of one word and of
// one sentence with the packages `make run` installed, against `lexora --version` (the
// executable's own start: loading, relocation, static initialisation) and `/bin/true` (what
// any process costs the system). The commands take turns, one run of each a round, the order
// turning every round, so that a change of the machine's load reaches all of them alike.
//
// Each reports the median wall-clock milliseconds of a run over the rounds, the range, and
// the median CPU milliseconds (the process's user and system time); the summary gives the
// ratios of the medians: translate ÷ --version and --version ÷ /bin/true.
//
// LEXORA_STARTUP_BINARY (default "build/app/lexora") is the executable;
// LEXORA_STARTUP_ANCHOR names another (the code before a change, say) whose three commands
// take their turns in the same rounds, each of ours then also given as a ratio to its own;
// LEXORA_DATA_HOME and LEXORA_RESOURCE_DIR (default "build/demo/data" and
// "build/demo/resources", where `make run` leaves them) hold the installed packages, and
// LEXORA_STARTUP_ROUNDS (default 60) the number of rounds; LEXORA_STARTUP_WORD and
// LEXORA_STARTUP_SENTENCE ("FROM TO TEXT", default "de en Haus" and "en es The house is
// small.") replace the two translations, for a package of other languages (one carrying
// a neural model, say). Skips (exit 0 with a message)
// when the executable or the packages are missing. Pin it to one core (`taskset -c N`) for
// figures worth comparing: the children inherit the pinning. The translations read the
// package files through the page cache, and how it holds their pages (in 4 KB pages or in
// 2 MB ones, which depends on how they were written or read in) moves them by a sixth:
// compare two executables in one run, on the same files.
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "absl/strings/numbers.h"
#include "benchmark/benchmark.h"

extern char** environ;

namespace {

std::string Env(const char* name, const char* otherwise) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0' ? value : otherwise;
}

struct Command {
  std::string label;
  std::vector<std::string> argv;
  std::vector<double> wall_ms, cpu_ms;
};

// One run of the command, its output discarded; false when it could not be started or did
// not exit with 0.
bool RunOnce(Command* command) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  std::vector<char*> argv;
  for (std::string& a : command->argv) argv.push_back(a.data());
  argv.push_back(nullptr);
  const auto start = std::chrono::steady_clock::now();
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return false;
  int status = 0;
  rusage usage{};
  wait4(pid, &status, 0, &usage);
  const auto end = std::chrono::steady_clock::now();
  command->wall_ms.push_back(std::chrono::duration<double, std::milli>(end - start).count());
  command->cpu_ms.push_back((usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e3 +
                            (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e3);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

double Median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const size_t n = values.size();
  return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

std::vector<Command>& Commands() {
  static auto* commands = new std::vector<Command>();
  return *commands;
}

void BM_Interleaved(benchmark::State& state) {
  std::vector<Command>& commands = Commands();
  size_t round = 0;
  for (auto _ : state) {
    for (size_t k = 0; k < commands.size(); ++k) {
      Command& command = commands[(round + k) % commands.size()];
      if (!RunOnce(&command)) {
        state.SkipWithError(("failed: " + command.label).c_str());
        return;
      }
    }
    ++round;
  }
  for (const Command& command : commands) {
    state.counters[command.label + " ms"] = Median(command.wall_ms);
  }
}

// The commands of one executable: --version and the translations after it.
constexpr size_t kPerBinary = 3;

void Summary() {
  std::vector<Command>& commands = Commands();
  if (commands.empty() || commands[0].wall_ms.empty()) return;
  std::printf("\n%zu rounds\n\n| command | median ms | range ms | median CPU ms |\n",
              commands[0].wall_ms.size());
  std::printf("| --- | --- | --- | --- |\n");
  for (const Command& c : commands) {
    const auto [low, high] = std::minmax_element(c.wall_ms.begin(), c.wall_ms.end());
    std::printf("| %s | %.2f | %.2f-%.2f | %.2f |\n", c.label.c_str(), Median(c.wall_ms), *low,
                *high, Median(c.cpu_ms));
  }
  const double truth = Median(commands[0].wall_ms);
  for (size_t first = 1; first + kPerBinary <= commands.size(); first += kPerBinary) {
    const double version = Median(commands[first].wall_ms);
    std::printf("\n%s / /bin/true: %.2f\n", commands[first].label.c_str(), version / truth);
    for (size_t k = first + 1; k < first + kPerBinary; ++k) {
      std::printf("%s / --version: %.2f\n", commands[k].label.c_str(),
                  Median(commands[k].wall_ms) / version);
    }
  }
  if (commands.size() == 1 + 2 * kPerBinary) {
    std::printf("\n");
    for (size_t k = 1; k <= kPerBinary; ++k) {
      const Command& anchor = commands[k + kPerBinary];
      std::printf("%s / %s: %.3f\n", commands[k].label.c_str(), anchor.label.c_str(),
                  Median(commands[k].wall_ms) / Median(anchor.wall_ms));
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  const std::string binary =
      std::filesystem::absolute(Env("LEXORA_STARTUP_BINARY", "build/app/lexora"));
  const std::string data = Env("LEXORA_DATA_HOME", "build/demo/data");
  const std::string resources = Env("LEXORA_RESOURCE_DIR", "build/demo/resources");
  const std::string anchor_name = Env("LEXORA_STARTUP_ANCHOR", "");
  const std::string anchor =
      anchor_name.empty() ? "" : std::string(std::filesystem::absolute(anchor_name));
  if (!anchor.empty() && !std::filesystem::exists(anchor)) {
    std::fprintf(stderr, "no anchor executable %s\n", anchor.c_str());
    return 1;
  }
  if (!std::filesystem::exists(binary) || !std::filesystem::exists(data) ||
      !std::filesystem::exists(resources)) {
    std::fprintf(stderr, "skipped: no %s or no packages in %s (run make run)\n", binary.c_str(),
                 data.c_str());
    return 0;
  }
  // The children read the packages through the environment, as the demo's command does.
  setenv("LEXORA_DATA_HOME", std::filesystem::absolute(data).c_str(), 1);
  setenv("LEXORA_RESOURCE_DIR", std::filesystem::absolute(resources).c_str(), 1);
  size_t rounds = 60;
  if (!absl::SimpleAtoi(Env("LEXORA_STARTUP_ROUNDS", "60"), &rounds) || rounds == 0) rounds = 60;
  const auto command = [](std::string label, std::vector<std::string> argv) {
    Command c;
    c.label = std::move(label);
    c.argv = std::move(argv);
    return c;
  };
  // "FROM TO TEXT" as a translate command of `path`, labelled with the pair and `what` (the
  // text itself when empty).
  const auto translation = [&command](const std::string& path, const std::string& label,
                                      const std::string& request, const std::string& what) {
    const size_t first = request.find(' ');
    const size_t second = first == std::string::npos ? first : request.find(' ', first + 1);
    if (second == std::string::npos) {
      std::fprintf(stderr, "not FROM TO TEXT: %s\n", request.c_str());
      std::exit(1);
    }
    const std::string from = request.substr(0, first);
    const std::string to = request.substr(first + 1, second - first - 1);
    const std::string text = request.substr(second + 1);
    return command(label + from + "=>" + to + " " + (what.empty() ? text : what),
                   {path, "translate", "--from", from, "--to", to, text});
  };
  const std::string word = Env("LEXORA_STARTUP_WORD", "de en Haus");
  const std::string sentence = Env("LEXORA_STARTUP_SENTENCE", "en es The house is small.");
  const auto binary_commands = [&](const std::string& path, const std::string& prefix) {
    return std::vector<Command>{
        command(prefix + "lexora --version", {path, "--version"}),
        translation(path, prefix + "translate ", word, ""),
        translation(path, prefix + "translate ", sentence, "sentence"),
    };
  };
  Commands() = {command("/bin/true", {"/bin/true"})};
  for (Command& c : binary_commands(binary, "")) Commands().push_back(std::move(c));
  if (!anchor.empty()) {
    for (Command& c : binary_commands(anchor, "anchor ")) Commands().push_back(std::move(c));
  }
  benchmark::RegisterBenchmark("BM_Interleaved", BM_Interleaved)
      ->Iterations(static_cast<benchmark::IterationCount>(rounds))
      ->Unit(benchmark::kMillisecond);
  benchmark::RunSpecifiedBenchmarks();
  Summary();
  benchmark::Shutdown();
  return 0;
}
