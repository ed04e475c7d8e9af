// The pinyin syllables of the syllabary section of luna_pinyin.table.txt
// (rime-data-luna-pinyin), without its "0%" entry; empty when the file cannot be read.
#ifndef LEXORA_BENCH_INPUT_ENGINE_LUNA_SYLLABARY_H_
#define LEXORA_BENCH_INPUT_ENGINE_LUNA_SYLLABARY_H_

#include <fstream>
#include <string>
#include <vector>

namespace lexora::bench {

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

}  // namespace lexora::bench

#endif  // LEXORA_BENCH_INPUT_ENGINE_LUNA_SYLLABARY_H_
