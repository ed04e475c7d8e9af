// Writes an approximate n-gram language model for a language-model segment.
//
//   lm_writer NGRAMS.txt OUT.bin [PADDING]
//
// NGRAMS.txt holds lines "score<TAB>id id ...": a non-negative score (a negative log
// probability) and the n-gram's word ids in text order. Every n-gram's suffixes must be
// listed too (the model is read last word first). PADDING is 8 (segment version 257,
// the default) or 1 (version 256). The order is the longest n-gram's; each order's scores
// are quantized to kLanguageModelScoreBits in bins up to its largest score.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "base/command_line.h"
#include "tools/approx_map_writer/approx_map_writer.h"

int main(int argc, char** argv) {
  constexpr char kUsage[] = "usage: lm_writer NGRAMS.txt OUT.bin [PADDING]\n";
  lexora::CommandLine command_line("lm_writer", kUsage, {});
  if (auto exit_status = command_line.ParseOrExitStatus(argc, argv)) return *exit_status;
  const std::vector<std::string>& args = command_line.positionals();
  if (args.size() < 2 || args.size() > 3) return command_line.UsageError("two or three arguments");
  const int padding = args.size() == 3 ? std::atoi(args[2].c_str()) : 8;
  if (padding != 1 && padding != 8) return command_line.UsageError("padding must be 1 or 8");
  const char* const ngrams_path = args[0].c_str();
  const char* const out_path = args[1].c_str();
  std::ifstream in(ngrams_path);
  if (!in) {
    std::fprintf(stderr, "cannot read %s\n", ngrams_path);
    return 1;
  }
  std::map<std::vector<uint32_t>, float> ngrams;
  std::vector<float> max_score;
  std::string line;
  int line_number = 0;
  while (std::getline(in, line)) {
    ++line_number;
    if (line.empty()) continue;
    std::istringstream fields(line);
    float score = 0;
    std::vector<uint32_t> ids;
    uint32_t id = 0;
    if (!(fields >> score)) {
      std::fprintf(stderr, "%s:%d: no score\n", ngrams_path, line_number);
      return 1;
    }
    while (fields >> id) ids.push_back(id);
    if (ids.empty() || ids.size() > 32 || score < 0) {
      std::fprintf(stderr, "%s:%d: bad n-gram\n", ngrams_path, line_number);
      return 1;
    }
    if (max_score.size() < ids.size()) max_score.resize(ids.size(), 0.0f);
    max_score[ids.size() - 1] = std::max(max_score[ids.size() - 1], score);
    ngrams[ids] = score;
  }
  if (ngrams.empty()) {
    std::fprintf(stderr, "no n-grams\n");
    return 1;
  }
  lexora::approx_writer::LanguageModelOptions options;
  options.padding_factor = padding;
  options.metadata.maxorder = static_cast<int32_t>(max_score.size());
  options.metadata.nbits.assign(max_score.size(),
                                lexora::approx_writer::kLanguageModelScoreBits);
  for (float m : max_score) options.metadata.maxvalue.push_back(m > 0 ? m : 1.0f);
  options.map.direction = 1;
  std::optional<std::string> image = lexora::approx_writer::WriteLanguageModel(ngrams, options);
  if (!image.has_value()) {
    std::fprintf(stderr, "could not build the model\n");
    return 1;
  }
  std::ofstream out(out_path, std::ios::binary);
  out.write(image->data(), static_cast<std::streamsize>(image->size()));
  if (!out) {
    std::fprintf(stderr, "cannot write %s\n", out_path);
    return 1;
  }
  return 0;
}
