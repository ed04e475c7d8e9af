// Turns scored n-grams of words into the language-model writer's input, with the word ids
// the phrase decoder computes for the words it looks up (their "Thumbprint" fingerprints;
// case and accents are kept, so "Dios" and "dios" are different words).
//
//   ngram_ids < "score<TAB>w1 w2 ..." lines  > "score<TAB>id id ..." lines
//
// "<s>" and "</s>" are the sentence start and end. N-grams whose ids collide with one
// already written are left out (and counted on standard error).
#include <cstdio>
#include <iostream>
#include <set>
#include <string>
#include <vector>

#include "absl/strings/str_split.h"
#include "base/command_line.h"
#include "nlp/common/internal/word_id_simple_fingerprint_map.h"
#include "nlp/prodlm/fingerprint_vocab_info.pb.h"

int main(int argc, char** argv) {
  constexpr char kUsage[] = "usage: ngram_ids < SCORED_NGRAMS > SCORED_IDS\n";
  lexora::CommandLine line("ngram_ids", kUsage, {});
  if (auto exit_status = line.ParseOrExitStatus(argc, argv)) return *exit_status;
  if (!line.positionals().empty()) return line.UsageError("reads standard input only");
  nlp::FingerprintVocabInfoProtocol info;
  info.set_fingerprinting_function("Thumbprint");
  const nlp::WordIdSimpleFingerprintMap map(info.SerializeAsString());
  std::set<std::vector<uint32_t>> seen;
  size_t line_number = 0, collisions = 0;
  for (std::string line; std::getline(std::cin, line);) {
    ++line_number;
    const size_t tab = line.find('\t');
    if (tab == std::string::npos || tab == 0 || tab + 1 == line.size()) {
      std::fprintf(stderr, "ngram_ids: line %zu: not \"score<TAB>words\"\n", line_number);
      return 1;
    }
    std::vector<uint32_t> ids;
    for (absl::string_view w : absl::StrSplit(line.substr(tab + 1), ' ', absl::SkipEmpty())) {
      ids.push_back(w == "<s>"    ? nlp::kSentenceStartId
                    : w == "</s>" ? nlp::kSentenceEndId
                                  : map.WordToId(std::string_view(w.data(), w.size())));
    }
    if (!seen.insert(ids).second) {
      ++collisions;
      continue;
    }
    std::cout << line.substr(0, tab) << '\t';
    for (size_t i = 0; i < ids.size(); ++i) std::cout << (i ? " " : "") << ids[i];
    std::cout << '\n';
  }
  if (collisions > 0) std::fprintf(stderr, "ngram_ids: %zu colliding n-grams left out\n", collisions);
  return std::cout ? 0 : 1;
}
