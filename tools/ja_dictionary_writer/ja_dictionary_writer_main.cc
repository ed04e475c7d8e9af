// Writes the Japanese data set image from the committed text sources:
//
//   ja_dictionary_writer [--model] SOURCES_DIR OUTPUT_FILE
//
// SOURCES_DIR holds words.tsv (surface, id, cost, reading) and pos.tsv (id, original id,
// part-of-speech text). The image carries the reverse dictionary (keys are surfaces,
// values readings) and the part-of-speech strings; its other chunks are left empty. With
// --model the image is the whole data set of the romaniser ("model.data", see
// model_data_builder.h), which also reads connection.txt.
#include <cstdio>
#include <string>
#include <vector>

#include "base/command_line.h"
#include "i18n/cjk/ja/i18n_kestrun/base/filesystem.h"
#include "i18n/cjk/ja/i18n_kestrun/tokenizer/reverse_codec.h"
#include "tools/ja_dictionary_writer/dataset_writer.h"
#include "tools/ja_dictionary_writer/dictionary_builder.h"
#include "tools/ja_dictionary_writer/model_data_builder.h"
#include "tools/ja_dictionary_writer/sources.h"

int WriteFile(const char* path, const std::string& bytes) {
  i18n_kestrun::WritableFile out(path);
  if (!out.WriteString(bytes)) {
    std::fprintf(stderr, "cannot write %s\n", path);
    return 1;
  }
  return 0;
}

int main(int argc, char** argv) {
  constexpr char kUsage[] = "usage: ja_dictionary_writer [--model] SOURCES_DIR OUTPUT_FILE\n";
  lexora::CommandLine line("ja_dictionary_writer", kUsage, {{"model", false}});
  if (auto exit_status = line.ParseOrExitStatus(argc, argv)) return *exit_status;
  const std::vector<std::string>& args = line.positionals();
  if (args.size() != 2) return line.UsageError("a sources directory and an output file");
  const char* const output = args[1].c_str();
  if (line.Has("model")) {
    auto image = lexora::tools::ja::BuildModelData(args[0]);
    if (!image.ok()) {
      std::fprintf(stderr, "%s\n", std::string(image.status().message()).c_str());
      return 1;
    }
    return WriteFile(output, *image);
  }
  const std::string dir = args[0];
  auto tokens = lexora::tools::ja::ReadWords(dir + "/words.tsv");
  auto pos = lexora::tools::ja::ReadPosTexts(dir + "/pos.tsv");
  if (!tokens.ok() || !pos.ok()) {
    std::fprintf(stderr, "%s\n",
                 std::string(!tokens.ok() ? tokens.status().message() : pos.status().message())
                     .c_str());
    return 1;
  }
  const i18n_kestrun::tokenizer::ReverseDictionaryCodec codec;
  auto dictionary = lexora::tools::ja::BuildDictionaryImage(*tokens, codec);
  if (!dictionary.ok()) {
    std::fprintf(stderr, "%s\n", std::string(dictionary.status().message()).c_str());
    return 1;
  }
  lexora::tools::ja::DataSetContents contents;
  contents.dictionary = *std::move(dictionary);
  contents.pos_strings = *std::move(pos);
  auto image = lexora::tools::ja::WriteDataSetImage(contents);
  if (!image.ok()) {
    std::fprintf(stderr, "%s\n", std::string(image.status().message()).c_str());
    return 1;
  }
  return WriteFile(output, *image);
}
