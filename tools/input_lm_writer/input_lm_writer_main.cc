// Writes an input-engine language-model blob from an ARPA n-gram list.
//
//   input_lm_writer KIND IN.arpa OUT.bin
//
// KIND: louds8, louds16, compact_louds (forward LOUDS models) or reverse8, reverse16,
// compact_reverse (reverse LOUDS models). The words "<s>", "</s>" and "<unk>" give the
// special ids where the list has them.
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "i18n/input/engine/lib/storage_persister.h"
#include "tools/input_lm_writer/arpa.h"
#include "tools/input_lm_writer/louds_lm_writer.h"

namespace {

using lexora::input_lm_writer::LabelWidth;

int Usage() {
  std::fprintf(stderr,
               "usage: input_lm_writer "
               "louds8|louds16|compact_louds|reverse8|reverse16|compact_reverse IN.arpa OUT.bin\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) return Usage();
  const std::string kind = argv[1];
  LabelWidth width = LabelWidth::k32;
  bool reverse = false;
  if (kind == "louds8" || kind == "reverse8") width = LabelWidth::k8;
  else if (kind == "louds16" || kind == "reverse16") width = LabelWidth::k16;
  else if (kind != "compact_louds" && kind != "compact_reverse") return Usage();
  reverse = kind.rfind("reverse", 0) == 0 || kind == "compact_reverse";

  std::ifstream in(argv[2], std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "input_lm_writer: cannot read %s\n", argv[2]);
    return 1;
  }
  std::stringstream text;
  text << in.rdbuf();
  absl::StatusOr<lexora::input_lm_writer::ArpaModel> model =
      lexora::input_lm_writer::ParseArpa(text.str());
  if (!model.ok()) {
    std::fprintf(stderr, "input_lm_writer: %s\n", model.status().ToString().c_str());
    return 1;
  }
  lexora::input_lm_writer::WriterOptions options;
  lexora::input_lm_writer::NumberedModel numbered;
  absl::Status status = NumberWords(*model, options, &numbered);
  z18a_vuvir::engine::FileStoragePersister out;
  if (status.ok() && !out.Initialize(argv[3])) {
    status = absl::InternalError(std::string("cannot create ") + argv[3]);
  }
  if (status.ok()) {
    status = reverse ? WriteLoudsReverseNgramModel(numbered, width, options, &out)
                     : WriteLoudsNgramModel(numbered, width, options, &out);
  }
  if (status.ok() && !out.Close()) status = absl::InternalError("the output is not written");
  if (!status.ok()) {
    std::fprintf(stderr, "input_lm_writer: %s\n", status.ToString().c_str());
    return 1;
  }
  return 0;
}
