// Converts a trained translation model (tools/nmt_training's export) into the files of a
// package's "translate_<x><y>/" directory.
//
//   nmt_graph_writer --model DIR --from X --to Y --out DIR [--int8] [--search K=V,...]
#include <cstdio>
#include <string>

#include "absl/strings/str_cat.h"
#include "base/file.h"
#include "tools/nmt_graph_writer/manifest.h"
#include "tools/nmt_graph_writer/model_specs.h"

namespace {

// Parses the command line, loads the manifest and the SentencePiece vocabulary, has ModelFiles
// build every output in memory, then writes the results one by one. Bad usage prints the help text
// and exits with 2, while a failed step prints one message and exits with 1. Both go to stderr.
constexpr char kUsage[] =
    "usage: nmt_graph_writer --model DIR --from X --to Y --out DIR [--int8]\n"
    "                        [--search K=V,...]\n"
    "  --model DIR  the exported arrays: DIR/manifest.txt, its .bin files and\n"
    "               DIR/vocabulary.model\n"
    "  --int8       int8 matrices with one scale per output unit (default float32)\n"
    "  --search     the beam search's settings: beam (hypotheses kept per sentence,\n"
    "               default 4; 1 decodes greedily), length_penalty (a finished\n"
    "               hypothesis of L pieces scores its summed log-probabilities over\n"
    "               ((L + 5) / 5)^A, default 2), eos_margin (the end is taken within\n"
    "               this of its row's best id, default 0.001), termination_margin\n"
    "               (the search goes on while a live sum is within this of the best\n"
    "               finished one, default 6) and no_repeat_ngram (no translation\n"
    "               holds a run of this many pieces twice, default 0: off)\n";

// Returns the exit code as well as printing, so that main can report and leave in one statement.
int Fail(const std::string& message) {
  std::fprintf(stderr, "nmt_graph_writer: %s\n", message.c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  std::string model, from, to, out;
  bool int8 = false;
  // Holds the defaults until --search is parsed over it, so keys the user leaves out keep their
  // default values.
  lexora::nmt_graph::SearchSettings search;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    // Tested before the check for a following argument because this flag takes no value and may
    // come last.
    if (arg == "--int8") {
      int8 = true;
      continue;
    }
    if (i + 1 >= argc) {
      std::fputs(kUsage, stderr);
      return 2;
    }
    // Steps past the value here and past the option in the loop: for "--from en" at 1 and 2, i
    // becomes 2, then 3.
    const std::string value = argv[++i];
    if (arg == "--model") {
      model = value;
    } else if (arg == "--from") {
      from = value;
    } else if (arg == "--to") {
      to = value;
    } else if (arg == "--out") {
      out = value;
    } else if (arg == "--search") {
      if (absl::Status parsed = lexora::nmt_graph::ParseSearchSettings(value, &search);
          !parsed.ok()) {
        return Fail(std::string(parsed.message()));
      }
    } else {
      std::fputs(kUsage, stderr);
      return 2;
    }
  }
  // An option given an empty value counts as missing.
  if (model.empty() || from.empty() || to.empty() || out.empty()) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  auto manifest = lexora::nmt_graph::ReadManifest(model);
  if (!manifest.ok()) return Fail(absl::StrCat(model, ": ", manifest.status().message()));
  auto spm = lexora::file::GetContents(model + "/vocabulary.model");
  if (!spm.ok()) return Fail(absl::StrCat(model, ": no vocabulary.model"));
  const auto weights =
      int8 ? lexora::nmt_graph::WeightType::kHybridInt8 : lexora::nmt_graph::WeightType::kFloat32;
  // Created only once both inputs have been read, so an unreadable model leaves no new output
  // directory behind.
  if (auto s = lexora::file::RecursivelyCreateDir(out); !s.ok()) return Fail(std::string(s.message()));
  const auto files = lexora::nmt_graph::ModelFiles(from, to, *manifest, *std::move(spm), weights, search);
  for (const auto& [file, bytes] : files) {
    // The first failed write ends the run, and files written before it stay in the directory.
    if (auto s = lexora::file::SetContents(absl::StrCat(out, "/", file), bytes); !s.ok()) {
      return Fail(std::string(s.message()));
    }
  }
  return 0;
}
