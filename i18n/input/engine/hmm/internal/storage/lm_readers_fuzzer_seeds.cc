// Seeds for the bigram-family reader fuzzer: every blob kind of those readers that the
// model writer makes from a small ARPA list with word classes.
#include <string>
#include <vector>

#include "base/testing/seed_corpus.h"
#include "i18n/input/engine/lib/memory_chunk_test_util.h"
#include "tools/input_lm_writer/arpa.h"
#include "tools/input_lm_writer/bigram_lm_writer.h"

namespace {

namespace writer = lexora::input_lm_writer;

// The header counts, 7 and 6, must match the lists below them. Values are base-10 logarithms, so
// -1 is a probability of 0.1. Two 1-grams are class names, and two 2-grams end in one.
constexpr char kArpa[] =
    "\\data\\\nngram 1=7\nngram 2=6\n\n\\1-grams:\n-1\t<s>\t-0.5\n-1.5\ta\t-0.25\n"
    "-2\tb\t-0.75\n-1.2\tc\t-0.1\n-3\t<unk>\n-0.7\t!!!CLSTR_-0-0\t-0.2\n-0.9\t!!!CLSTR_-0-1\t-0.3\n"
    "\n\\2-grams:\n-0.5\t<s> a\n-0.3\ta b\n-0.4\tb c\n-0.6\ta c\n-0.2\ta !!!CLSTR_-0-1\n"
    "-0.1\t<s> !!!CLSTR_-0-0\n\n\\end\\\n";

}  // namespace

// Each step that fails is passed over without an error, so a broken writer shows up only as fewer
// seeds.
void WriteSeeds(lexora::testing::SeedCorpus& corpus) {
  absl::StatusOr<writer::ArpaModel> model = writer::ParseArpa(kArpa);
  if (!model.ok()) return;
  writer::WriterOptions plain;
  writer::WriterOptions classes;
  classes.word_classes = true;
  // The same list is numbered twice because the class kinds are written from a model numbered with
  // word_classes set.
  writer::NumberedModel numbered;
  writer::NumberedModel with_classes;
  if (!writer::NumberWords(*model, plain, &numbered).ok() ||
      !writer::NumberWords(*model, classes, &with_classes).ok()) {
    return;
  }
  // Filled in a fixed order: 0 bigram, 1 array bigram, 2 class bigram, 3 class n-gram.
  std::vector<std::string> blobs;
  for (const char* kind : {"bigram", "array_bigram"}) {
    if (auto blob = writer::WriteBlobOfKind(kind, numbered, plain); blob.ok()) blobs.push_back(*blob);
  }
  if (auto blob = writer::WriteBlobOfKind("class_bigram", with_classes, classes); blob.ok()) {
    blobs.push_back(*blob);
  }
  // Class 0 holds a alone; b and c share class 1.
  const std::vector<writer::WordClass> map = {{"a", 0, -0.1f}, {"b", 1, -0.2f}, {"c", 1, -0.3f}};
  z18a_vuvir::engine::MemoryChunk class_model;
  z18a_vuvir::engine::MemoryChunkStoragePersister class_sink(&class_model);
  if (writer::WriteClassNGramModel(with_classes, map, &class_sink).ok()) {
    blobs.push_back(z18a_vuvir::engine::testing::ChunkBytes(class_model));
  }
  for (const std::string& blob : blobs) corpus.Add(blob);
  // A failed blob is skipped and shifts the later ones down, so the indices 0 and 3 used below are
  // right only when all four were made. The single blobs are already in the corpus by then.
  if (blobs.size() < 4) return;
  z18a_vuvir::engine::hmm::proto::DoubleLevelLanguageModelParams params;
  params.set_high_level_model_type("BigramModelReader");
  params.set_low_level_model_type("BigramModelReader");
  z18a_vuvir::engine::MemoryChunk double_level;
  z18a_vuvir::engine::MemoryChunkStoragePersister double_sink(&double_level);
  // One bigram blob serves as both levels.
  if (writer::WriteDoubleLevelModel(params, blobs[0], blobs[0], &double_sink).ok()) {
    corpus.Add(z18a_vuvir::engine::testing::ChunkBytes(double_level));
  }
  const writer::ComposedPart main{"BigramModelReader", blobs[0], 0, 0, 0};
  // The type name has to fit its blob: blobs[3] is the class n-gram model.
  const std::vector<writer::ComposedPart> ancillary = {{"ClassNGramModel", blobs[3], 4, 6, 2},
                                                       {"", blobs[0], 5, 9, 3}};
  z18a_vuvir::engine::MemoryChunk composed;
  z18a_vuvir::engine::MemoryChunkStoragePersister composed_sink(&composed);
  if (writer::WriteComposedModel(main, ancillary, &composed_sink).ok()) {
    corpus.Add(z18a_vuvir::engine::testing::ChunkBytes(composed));
  }
}
