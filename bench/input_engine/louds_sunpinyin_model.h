// Sunpinyin's trigram model written as a LOUDS 16-bit n-gram model and loaded by its
// registered name, for the benchmarks that look words up in it.
#ifndef LEXORA_BENCH_INPUT_ENGINE_LOUDS_SUNPINYIN_MODEL_H_
#define LEXORA_BENCH_INPUT_ENGINE_LOUDS_SUNPINYIN_MODEL_H_

#include <memory>
#include <string>

#include "bench/input_engine/sunpinyin_dump.h"
#include "i18n/input/engine/hmm/internal/storage/language_model_reader_base.h"
#include "i18n/input/engine/lib/storage_persister.h"
#include "tools/input_lm_writer/louds_lm_writer.h"

namespace lexora::bench {

struct LoudsModel {
  writer::NumberedModel numbered;
  z18a_vuvir::engine::MemoryChunk blob;
  std::unique_ptr<z18a_vuvir::engine::hmm::LanguageModelReaderBase> lm;
};

// Numbers the dump's words by probability, writes and loads them; ends the benchmark on a
// failure. The dump must outlive the model.
inline void WriteLoudsModel(const Dump& dump, LoudsModel* out) {
  namespace hmm = z18a_vuvir::engine::hmm;
  // 71,759 words in 16-bit labels: the rarest share their labels with frequent ones.
  writer::WriterOptions options;
  options.number_by_probability = true;
  if (absl::Status s = writer::NumberWords(dump.arpa, options, &out->numbered); !s.ok()) {
    Fail(std::string(s.message()));
  }
  z18a_vuvir::engine::MemoryChunkStoragePersister sink(&out->blob);
  if (absl::Status s = writer::WriteLoudsNgramModel(out->numbered, writer::LabelWidth::k16, options, &sink);
      !s.ok()) {
    Fail(std::string(s.message()));
  }
  std::unique_ptr<hmm::DataModelInterface> model =
      hmm::DataModelInterfaceRegisterer::Global().Create(writer::ForwardTypeName(writer::LabelWidth::k16));
  out->lm.reset(dynamic_cast<hmm::LanguageModelReaderBase*>(model.release()));
  if (out->lm == nullptr || !out->lm->LoadFromMemoryChunk(out->blob, "").ok()) {
    Fail("the model does not load");
  }
}

}  // namespace lexora::bench

#endif  // LEXORA_BENCH_INPUT_ENGINE_LOUDS_SUNPINYIN_MODEL_H_
