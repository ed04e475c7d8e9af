// Writes the Japanese data set image from the committed text sources:
//
//   ja_dictionary_writer SOURCES_DIR OUTPUT_FILE
//
// SOURCES_DIR holds words.tsv (surface, id, cost, reading) and pos.tsv (id, original id,
// part-of-speech text). The image carries the reverse dictionary (keys are surfaces,
// values readings) and the part-of-speech strings; its other chunks are left empty.
#include <cstdio>
#include <string>

#include "i18n/cjk/ja/i18n_kestrun/base/filesystem.h"
#include "i18n/cjk/ja/i18n_kestrun/tokenizer/reverse_codec.h"
#include "tools/ja_dictionary_writer/dataset_writer.h"
#include "tools/ja_dictionary_writer/dictionary_builder.h"
#include "tools/ja_dictionary_writer/sources.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s SOURCES_DIR OUTPUT_FILE\n", argv[0]);
    return 2;
  }
  const std::string dir = argv[1];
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
  i18n_kestrun::WritableFile out(argv[2]);
  if (!out.WriteString(*image)) {
    std::fprintf(stderr, "cannot write %s\n", argv[2]);
    return 1;
  }
  return 0;
}
