// Sunpinyin's trigram model (sunpinyin-data) as the benchmarks read it: printed by
// tslminfo (sunpinyin-utils) when a benchmark runs, never copied into the tree.
#ifndef LEXORA_BENCH_INPUT_ENGINE_SUNPINYIN_DUMP_H_
#define LEXORA_BENCH_INPUT_ENGINE_SUNPINYIN_DUMP_H_

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "absl/strings/numbers.h"
#include "absl/strings/str_split.h"
#include "tools/input_lm_writer/arpa.h"

namespace lexora::bench {

namespace writer = lexora::input_lm_writer;

inline constexpr float kLn10 = 2.302585093f;
// Half a quantization step: the most one stored 8-bit code is off by.
inline constexpr float kHalfStep = 10.0f / 255;

// Ends the benchmark with a message.
[[noreturn]] inline void Fail(const std::string& why) {
  std::fprintf(stderr, "%s\n", why.c_str());
  std::exit(1);
}

// The dump: "\k-gram\count" heads each order; a row holds k word ids, the cost (-log Pr),
// for orders below 3 the backoff cost, and a "(...)" of the model's own.
struct Dump {
  writer::ArpaModel arpa;
  std::vector<std::vector<std::vector<uint32_t>>> raw_ids;  // the dump's own ids
  std::vector<std::vector<float>> costs;
};

inline Dump ReadDump() {
  const std::string command = std::string("tslminfo -v ") + LEXORA_SUNPINYIN_LM;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) Fail("cannot run " + command);
  Dump dump;
  int order = 0;
  char buffer[512];
  while (std::fgets(buffer, sizeof(buffer), pipe) != nullptr) {
    absl::string_view line(buffer);
    if (line.substr(0, 1) == "\\") {
      const std::vector<absl::string_view> parts = absl::StrSplit(line.substr(1), '-');
      if (!absl::SimpleAtoi(parts[0], &order)) Fail("a malformed section head");
      if (order > 0) {
        dump.arpa.ngrams.emplace_back();
        dump.raw_ids.emplace_back();
        dump.costs.emplace_back();
      }
      continue;
    }
    if (order == 0) continue;
    const std::vector<absl::string_view> fields =
        absl::StrSplit(line, absl::ByAnyChar(" \t\n"), absl::SkipEmpty());
    if (fields.size() < static_cast<size_t>(order) + 2) Fail("a short row");
    writer::ArpaNGram ngram;
    std::vector<uint32_t> ids;
    for (int i = 0; i < order; ++i) {
      uint32_t id = 0;
      if (!absl::SimpleAtoi(fields[i], &id)) Fail("a malformed word id");
      ids.push_back(id);
      ngram.words.emplace_back(fields[i].data(), fields[i].size());
    }
    float cost = 0;
    float backoff = 0;
    if (!absl::SimpleAtof(fields[order], &cost)) Fail("a malformed cost");
    if (fields[order + 1].front() != '(' && !absl::SimpleAtof(fields[order + 1], &backoff)) {
      Fail("a malformed backoff");
    }
    ngram.log10_prob = -cost / kLn10;
    ngram.log10_backoff = -backoff / kLn10;
    dump.arpa.ngrams.back().push_back(std::move(ngram));
    dump.raw_ids.back().push_back(std::move(ids));
    dump.costs.back().push_back(cost);
  }
  pclose(pipe);
  if (dump.arpa.order() != 3) Fail("the dump holds no trigram model");
  return dump;
}

}  // namespace lexora::bench

#endif  // LEXORA_BENCH_INPUT_ENGINE_SUNPINYIN_DUMP_H_
