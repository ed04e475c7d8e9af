// Seeds for the LOUDS n-gram reader fuzzer: every blob kind the model writer makes from a
// small ARPA list.
#include <string>

#include "base/testing/seed_corpus.h"
#include "tools/input_lm_writer/arpa.h"
#include "tools/input_lm_writer/louds_lm_writer.h"

namespace {

namespace writer = lexora::input_lm_writer;

// The header counts agree with the entries below them: five words, four pairs and two triples.
// Both `<unk>` and `a c` lack the backoff column, so lines with and without it occur.
constexpr char kArpa[] =
    "\\data\\\nngram 1=5\nngram 2=4\nngram 3=2\n\n\\1-grams:\n-1\t<s>\t-0.5\n-1.5\ta\t-0.25\n"
    "-2\tb\t-0.75\n-1.2\tc\t-0.1\n-3\t<unk>\n\n\\2-grams:\n-0.5\t<s> a\t-0.1\n-0.3\ta b\t-0.2\n"
    "-0.4\tb c\t-0.3\n-0.6\ta c\n\n\\3-grams:\n-0.2\t<s> a b\n-0.1\ta b c\n\n\\end\\\n";

}  // namespace

// Three label widths by two directions give at most six seeds. A list that fails to parse or to
// number adds none.
void WriteSeeds(lexora::testing::SeedCorpus& corpus) {
  absl::StatusOr<writer::ArpaModel> model = writer::ParseArpa(kArpa);
  if (!model.ok()) return;
  writer::NumberedModel numbered;
  if (!writer::NumberWords(*model, {}, &numbered).ok()) return;
  for (writer::LabelWidth width :
       {writer::LabelWidth::k8, writer::LabelWidth::k16, writer::LabelWidth::k32}) {
    for (bool reverse : {false, true}) {
      z18a_vuvir::engine::MemoryChunk out;
      z18a_vuvir::engine::MemoryChunkStoragePersister sink(&out);
      const absl::Status s =
        reverse ? writer::WriteLoudsReverseNgramModel(numbered, width, {}, &sink)
                                     : writer::WriteLoudsNgramModel(numbered, width, {}, &sink);
      // A failed write drops only this combination; the chunk and sink are new each round, so no
      // blob carries bytes of another.
      if (!s.ok()) continue;
      // The explicit length keeps zero bytes in the blob.
      corpus.Add(std::string(reinterpret_cast<const char*>(out.GetConstBasePointer()),
                             static_cast<size_t>(out.GetSize())));
    }
  }
}
