// Readers of luna_pinyin.table.txt (rime-data-luna-pinyin) for the benchmarks.
#ifndef LEXORA_BENCH_INPUT_ENGINE_LUNA_SYLLABARY_H_
#define LEXORA_BENCH_INPUT_ENGINE_LUNA_SYLLABARY_H_

#include <cstddef>
#include <fstream>
#include <string>
#include <vector>

namespace lexora::bench {

// The pinyin syllables of the syllabary section, without its "0%" entry; empty when the
// file cannot be read.
inline std::vector<std::string> ReadLunaSyllabary(const char* path) {
  std::ifstream in(path);
  std::vector<std::string> syllables;
  bool in_syllabary = false;
  for (std::string line; std::getline(in, line);) {
    if (line == "# syllabary:") {
      in_syllabary = true;
    } else if (in_syllabary) {
      if (line.rfind("# - ", 0) != 0) break;
      const std::string syllable = line.substr(4);
      if (syllable != "0%") syllables.push_back(syllable);
    }
  }
  return syllables;
}

// Hands `take(key, word)` the word rows in file order, the key being the row's syllables
// separated by spaces, until `take` has accepted `limit` of them (it returns whether it
// did); returns how many rows it refused.
template <typename Take>
size_t TakeLunaWordRows(const char* path, size_t limit, Take take) {
  std::ifstream in(path);
  size_t taken = 0;
  size_t refused = 0;
  for (std::string line; taken < limit && std::getline(in, line);) {
    const size_t tab1 = line.find('\t');
    const size_t tab2 = line.find('\t', tab1 + 1);
    if (tab1 == std::string::npos || tab2 == std::string::npos || tab1 == 0) continue;
    if (take(line.substr(tab1 + 1, tab2 - tab1 - 1), line.substr(0, tab1))) {
      ++taken;
    } else {
      ++refused;
    }
  }
  return refused;
}

}  // namespace lexora::bench

#endif  // LEXORA_BENCH_INPUT_ENGINE_LUNA_SYLLABARY_H_
