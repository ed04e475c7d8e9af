#include "base/testing/seed_corpus.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace lexora::testing {

void SeedCorpus::Add(std::string_view bytes) {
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
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <corpus directory>\n", argv[0]);
    return 2;
  }
  std::error_code error;
  std::filesystem::create_directories(argv[1], error);
  if (error) {
    std::fprintf(stderr, "cannot create %s: %s\n", argv[1], error.message().c_str());
    return 1;
  }
  lexora::testing::SeedCorpus corpus(argv[1]);
  WriteSeeds(corpus);
  std::printf("%d seeds in %s\n", corpus.count(), argv[1]);
  return corpus.count() > 0 ? 0 : 1;
}
