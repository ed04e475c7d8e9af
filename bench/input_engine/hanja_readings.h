// The distinct Hangul readings of hanja.txt (libhangul-data), which the trie benchmarks
// take their keys from: the field before the first ':' of every line that is not a
// comment, in byte order.
#ifndef LEXORA_BENCH_INPUT_ENGINE_HANJA_READINGS_H_
#define LEXORA_BENCH_INPUT_ENGINE_HANJA_READINGS_H_

#include <cstdint>
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "i18n/input/engine/hmm/internal/storage/memory_chunk_utils.h"
#include "i18n/input/engine/hmm/internal/storage/trie_interface.h"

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

// A double-array trie over every byte but 0 holding the keys, each with its index as
// value; null when the builder fails.
inline std::unique_ptr<z18a_vuvir::engine::hmm::TrieInterface> BuildReadingsTrie(
    const std::vector<std::string>& keys) {
  namespace engine = z18a_vuvir::engine;
  std::vector<engine::hmm::TrieBuilderInterface::Entry> entries(keys.size());
  for (size_t i = 0; i < keys.size(); ++i) {
    entries[i].key = keys[i];
    entries[i].values.push_back(
        engine::memory_chunk_utils::ToMemoryChunk(static_cast<uint32_t>(i)));
  }
  engine::hmm::TrieBuilderInterface::Options options;
  for (int b = 1; b < 256; ++b) options.alphabet.push_back(static_cast<uint8_t>(b));
  return std::unique_ptr<engine::hmm::TrieInterface>(
      engine::hmm::TrieBuilderFactory::CreateBuilderByTrieName("DATrie")->Build(options,
                                                                               &entries));
}

}  // namespace lexora_bench

#endif  // LEXORA_BENCH_INPUT_ENGINE_HANJA_READINGS_H_
