// Seeds for the zip fuzzer: archives from the project's zip writer, stored and deflated,
// with directories, Unix modes, an unsafe name and an empty entry.
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "base/testing/seed_corpus.h"
#include "base/testing/zip_writer.h"

void WriteSeeds(lexora::testing::SeedCorpus& corpus) {
  using lexora::testing::ZipEntry;
  const std::vector<std::vector<ZipEntry>> archives = {
      {{"de_en/dictionary.bin", std::string(300, 'x')}, {"de_en/", ""}},
      {{"a.txt", "hello", 0100644}, {"dir/b.txt", "world", 0100600}, {"empty", ""}},
      {{"../escape", "no"}},
      {{"big", std::string(4000, 'z')}},
  };
  const std::string path = corpus.directory() + "/.scratch.zip";
  for (const auto& entries : archives) {
    for (const int level : {0, 6}) {
      lexora::testing::WriteZip(path, entries, level);
      std::ifstream in(path, std::ios::binary);
      std::ostringstream bytes;
      bytes << in.rdbuf();
      corpus.Add(bytes.str());
    }
  }
  std::filesystem::remove(path);
}
