// The distinct Hangul readings of hanja.txt (libhangul-data), which the trie benchmarks
// take their keys from: the field before the first ':' of every line that is not a
// comment, in byte order.
#ifndef LEXORA_BENCH_INPUT_ENGINE_HANJA_READINGS_H_
#define LEXORA_BENCH_INPUT_ENGINE_HANJA_READINGS_H_

#include <fstream>
#include <set>
#include <string>
#include <vector>

namespace lexora_bench {

// False when the file cannot be read.
inline bool ReadHanjaReadings(const char* path, std::vector<std::string>* readings) {
  std::ifstream in(path);
  if (!in) return false;
  std::set<std::string> keys;
  for (std::string line; std::getline(in, line);) {
    if (line.empty() || line[0] == '#') continue;
    const size_t colon = line.find(':');
    if (colon == 0 || colon == std::string::npos) continue;
    keys.insert(line.substr(0, colon));
  }
  readings->assign(keys.begin(), keys.end());
  return true;
}

}  // namespace lexora_bench

#endif  // LEXORA_BENCH_INPUT_ENGINE_HANJA_READINGS_H_
