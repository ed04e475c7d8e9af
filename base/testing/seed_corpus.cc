/*
 * Turns a command line naming one directory into a folder of numbered seed files. main() creates
 * the directory and hands a SeedCorpus to WriteSeeds, whose Add calls write one file each. The
 * exit status is 0 only if at least one seed was added.
 */
#include "base/testing/seed_corpus.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "base/command_line.h"

namespace lexora::testing {

void SeedCorpus::Add(std::string_view bytes) {
  // The counter advances with each name, giving seed-0, seed-1 and so on; trunc below replaces a
  // file of the same name from an earlier run.
  const std::string path = directory_ + "/seed-" + std::to_string(count_++);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out.good()) {
    std::fprintf(stderr, "cannot write %s\n", path.c_str());
    std::exit(1);
  }
}

}  // namespace lexora::testing

int main(int argc, char** argv) {
  constexpr char kUsage[] = "usage: <seed writer> CORPUS_DIR\n";
  lexora::CommandLine line("seed writer", kUsage, {});
  if (auto exit_status = line.ParseOrExitStatus(argc, argv)) return *exit_status;
  if (line.positionals().size() != 1) return line.UsageError("one corpus directory");
  const std::string& directory = line.positionals()[0];
  std::error_code error;
  // With an error_code this reports failure instead of throwing, and a directory that already
  // exists is no error.
  std::filesystem::create_directories(directory, error);
  if (error) {
    std::fprintf(stderr, "cannot create %s: %s\n", directory.c_str(), error.message().c_str());
    return 1;
  }
  lexora::testing::SeedCorpus corpus(directory);
  WriteSeeds(corpus);
  std::printf("%d seeds in %s\n", corpus.count(), directory.c_str());
  return corpus.count() > 0 ? 0 : 1;
}
