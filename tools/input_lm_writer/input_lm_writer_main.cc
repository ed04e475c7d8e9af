// Writes an input-engine language-model blob from ARPA n-gram lists.
//
//   input_lm_writer KIND IN.arpa OUT.bin
//     KIND: louds8, louds16, compact_louds (forward LOUDS models), reverse8, reverse16,
//     compact_reverse (reverse LOUDS models), bigram, array_bigram, or class_bigram
//     (unigrams spelt "!!!CLSTR_-0-<k>" are word class k).
//   input_lm_writer class_ngram IN.arpa CLASSES.txt OUT.bin
//     a class model; CLASSES.txt holds "<word> <class> <log10 probability>" lines.
//   input_lm_writer double_level HIGH_KIND WORDS.arpa LOW_KIND SYLLABLES.arpa OUT.bin
//     words over the syllables that spell unknown words (the syllable list's "<s>" and
//     "</s>" open and close a word).
//   input_lm_writer composed MAIN_KIND MAIN.arpa [RANGE.arpa TOKEN]... OUT.bin
//     a main model with bigram models of word ranges, each numbered after the words
//     before it and standing in the main model for the main list's word TOKEN.
//
// The words "<s>", "</s>" and "<unk>" give the special ids where a list has them.
#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "i18n/input/engine/hmm/internal/storage/word_id_table.h"
#include "i18n/input/engine/lib/storage_persister.h"
#include "tools/input_lm_writer/arpa.h"
#include "tools/input_lm_writer/bigram_lm_writer.h"
#include "tools/input_lm_writer/louds_lm_writer.h"

namespace {

namespace writer = lexora::input_lm_writer;

int Usage() {
  std::fprintf(stderr,
               "usage: input_lm_writer KIND IN.arpa OUT.bin\n"
               "       input_lm_writer class_ngram IN.arpa CLASSES.txt OUT.bin\n"
               "       input_lm_writer double_level HIGH_KIND WORDS.arpa LOW_KIND SYLLABLES.arpa "
               "OUT.bin\n"
               "       input_lm_writer composed MAIN_KIND MAIN.arpa [RANGE.arpa TOKEN]... OUT.bin\n"
               "KIND: louds8 louds16 compact_louds reverse8 reverse16 compact_reverse bigram "
               "array_bigram class_bigram\n");
  return 2;
}

absl::StatusOr<std::string> ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return absl::NotFoundError("cannot read " + path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// One list parsed and numbered; kept together, as the numbering points into the list.
struct List {
  writer::ArpaModel arpa;
  writer::NumberedModel numbered;
};

absl::StatusOr<std::unique_ptr<List>> ReadList(const std::string& path,
                                               const writer::WriterOptions& options) {
  absl::StatusOr<std::string> text = ReadFile(path);
  if (!text.ok()) return text.status();
  auto list = std::make_unique<List>();
  absl::StatusOr<writer::ArpaModel> arpa = writer::ParseArpa(*text);
  if (!arpa.ok()) return arpa.status();
  list->arpa = std::move(*arpa);
  if (absl::Status s = writer::NumberWords(list->arpa, options, &list->numbered); !s.ok()) {
    return s;
  }
  return list;
}

writer::WriterOptions OptionsOf(const std::string& kind) {
  writer::WriterOptions options;
  options.word_classes = kind == "class_bigram";
  return options;
}

absl::StatusOr<std::string> BlobOfKind(const std::string& kind, const std::string& path) {
  if (writer::TypeNameOfKind(kind).empty()) {
    return absl::InvalidArgumentError("no blob kind " + kind);
  }
  absl::StatusOr<std::unique_ptr<List>> list = ReadList(path, OptionsOf(kind));
  if (!list.ok()) return list.status();
  return writer::WriteBlobOfKind(kind, (*list)->numbered, OptionsOf(kind));
}

absl::Status Run(const std::vector<std::string>& args, z18a_vuvir::engine::StoragePersisterInterface* out) {
  const std::string& kind = args[0];
  if (kind == "class_ngram") {
    writer::WriterOptions options;
    options.word_classes = true;
    absl::StatusOr<std::unique_ptr<List>> list = ReadList(args[1], options);
    if (!list.ok()) return list.status();
    absl::StatusOr<std::string> text = ReadFile(args[2]);
    if (!text.ok()) return text.status();
    absl::StatusOr<std::vector<writer::WordClass>> classes = writer::ParseWordClasses(*text);
    if (!classes.ok()) return classes.status();
    return writer::WriteClassNGramModel((*list)->numbered, *classes, out);
  }
  if (kind == "double_level") {
    absl::StatusOr<std::string> high = BlobOfKind(args[1], args[2]);
    if (!high.ok()) return high.status();
    absl::StatusOr<std::string> low = BlobOfKind(args[3], args[4]);
    if (!low.ok()) return low.status();
    z18a_vuvir::engine::hmm::proto::DoubleLevelLanguageModelParams params;
    params.set_high_level_model_type(writer::TypeNameOfKind(args[1]));
    params.set_low_level_model_type(writer::TypeNameOfKind(args[3]));
    params.mutable_common_params()->set_use_sentence_start_history(true);
    return writer::WriteDoubleLevelModel(params, *high, *low, out);
  }
  if (kind == "composed") {
    absl::StatusOr<std::unique_ptr<List>> main = ReadList(args[2], OptionsOf(args[1]));
    if (!main.ok()) return main.status();
    writer::ComposedPart main_part;
    main_part.type_name = writer::TypeNameOfKind(args[1]);
    absl::StatusOr<std::string> main_blob =
        writer::WriteBlobOfKind(args[1], (*main)->numbered, OptionsOf(args[1]));
    if (!main_blob.ok()) return main_blob.status();
    main_part.blob = std::move(*main_blob);
    std::vector<writer::ComposedPart> ranges;
    uint32_t next_id = (*main)->numbered.vocabulary + (*main)->numbered.class_count;
    for (size_t i = 3; i + 1 < args.size(); i += 2) {
      writer::WriterOptions options;
      options.first_word_id = next_id;
      absl::StatusOr<std::unique_ptr<List>> range = ReadList(args[i], options);
      if (!range.ok()) return range.status();
      writer::ComposedPart part;
      part.type_name = writer::TypeNameOfKind("bigram");
      absl::StatusOr<std::string> blob = writer::WriteBlobOfKind("bigram", (*range)->numbered, options);
      if (!blob.ok()) return blob.status();
      part.blob = std::move(*blob);
      part.first_word_id = next_id;
      part.last_word_id = next_id + (*range)->numbered.vocabulary - 1;
      part.class_token = (*main)->numbered.table.GetWordId(args[i + 1]);
      if (part.class_token == (*main)->numbered.table.GetSpecialWordID(
                                  z18a_vuvir::engine::hmm::WordIDTable::UnkID)) {
        return absl::InvalidArgumentError("the main list has no word " + args[i + 1]);
      }
      next_id = part.last_word_id + 1;
      ranges.push_back(std::move(part));
    }
    return writer::WriteComposedModel(main_part, ranges, out);
  }
  absl::StatusOr<std::string> blob = BlobOfKind(kind, args[1]);
  if (!blob.ok()) return blob.status();
  if (!out->Append(blob->data(), blob->size())) return absl::InternalError("the output is not written");
  return absl::OkStatus();
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.empty()) return Usage();
  const std::string& kind = args[0];
  const bool ok_count = kind == "class_ngram"    ? args.size() == 4
                        : kind == "double_level" ? args.size() == 6
                        : kind == "composed"     ? args.size() >= 4 && args.size() % 2 == 0
                                                 : args.size() == 3;
  if (!ok_count) return Usage();
  z18a_vuvir::engine::FileStoragePersister out;
  absl::Status status;
  if (!out.Initialize(args.back())) status = absl::InternalError("cannot create " + args.back());
  if (status.ok()) status = Run(std::vector<std::string>(args.begin(), args.end() - 1), &out);
  if (status.ok() && !out.Close()) status = absl::InternalError("the output is not written");
  if (!status.ok()) {
    std::fprintf(stderr, "input_lm_writer: %s\n", status.ToString().c_str());
    return 1;
  }
  return 0;
}
