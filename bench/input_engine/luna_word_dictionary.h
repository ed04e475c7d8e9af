// The luna pinyin word dictionary of the benchmarks: the syllabary of
// luna_pinyin.table.txt (rime-data-luna-pinyin) as a trie token dictionary (codes from
// 0x50 in syllabary order), and the table's word rows written by the model writer into a
// single-trie static dictionary keyed by the syllables' token strings in input order.
#ifndef LEXORA_BENCH_INPUT_ENGINE_LUNA_WORD_DICTIONARY_H_
#define LEXORA_BENCH_INPUT_ENGINE_LUNA_WORD_DICTIONARY_H_

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "bench/input_engine/luna_syllabary.h"
#include "i18n/input/engine/hmm/internal/storage/token_dictionary.h"
#include "i18n/input/engine/hmm/internal/storage/trie_interface.h"
#include "tools/input_model_writer/input_model_writer.h"
#include "tools/input_model_writer/static_dictionary_writer.h"

namespace lexora::bench {

struct LunaWords {
  std::vector<std::string> syllabary;
  std::unique_ptr<z18a_vuvir::engine::hmm::TokenDictionary> syllables;  // category 1
  std::vector<tools::input_model_writer::WordRow> rows;                // in file order
  double total = 0;   // the counts of the rows the dictionary holds
  std::string image;  // the word dictionary's file; empty when it could not be written
};

// Empty syllables or image when the table cannot be read or written.
inline LunaWords BuildLunaWords(const char* path) {
  namespace hmm = ::z18a_vuvir::engine::hmm;
  namespace writer = ::lexora::tools::input_model_writer;
  LunaWords luna;
  luna.syllabary = ReadLunaSyllabary(path);
  std::vector<writer::SourceToken> tokens;
  for (size_t i = 0; i < luna.syllabary.size(); ++i) {
    tokens.push_back({luna.syllabary[i], static_cast<uint32_t>(0x50 + i)});
  }
  luna.syllables = writer::BuildTrieTokenDictionary(tokens, 1, 16, false);
  if (luna.syllables == nullptr) return luna;
  const std::set<std::string> known(luna.syllabary.begin(), luna.syllabary.end());
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream fields(line);
    std::string word, pinyin, count;
    if (!std::getline(fields, word, '\t') || !std::getline(fields, pinyin, '\t') ||
        !std::getline(fields, count, '\t')) {
      continue;
    }
    writer::WordRow row;
    row.word = word;
    row.count = static_cast<double>(std::strtoull(count.c_str(), nullptr, 10));
    std::istringstream syllables(pinyin);
    bool all_known = true;
    for (std::string s; syllables >> s;) {
      all_known = all_known && known.count(s) != 0;
      row.key_tokens.push_back(s);
    }
    if (all_known && row.count > 0) luna.total += row.count;
    luna.rows.push_back(std::move(row));
  }
  hmm::DictionaryBuilderInterface::Options options;
  options.key_set.trie_type = hmm::kMarisaTrieTypeName;
  options.value_set.trie_type = hmm::kMarisaTrieTypeName;
  options.build_fingerprints = 1;
  options.token_category = 1;  // the syllables' category
  const std::unique_ptr<hmm::DictionaryInterface> built =
      writer::BuildWordDictionary("SingleTrieStaticDictionary", *luna.syllables, luna.rows, options);
  if (built != nullptr) luna.image = writer::StaticDictionaryImage(*built);
  return luna;
}

}  // namespace lexora::bench

#endif  // LEXORA_BENCH_INPUT_ENGINE_LUNA_WORD_DICTIONARY_H_
