// Message catalogues in the compiled gettext form (".mo"): a header, two tables of
// (length, offset) records and the strings they point at. Every record is checked
// against the file's size, so that a truncated or damaged file is refused rather than read
// past its end.
#ifndef LEXORA_TOOLS_CORPUS_MO_CATALOGUE_H_
#define LEXORA_TOOLS_CORPUS_MO_CATALOGUE_H_

#include <string>
#include <string_view>
#include <vector>

#include "absl/status/statusor.h"

namespace lexora::corpus {

struct CatalogueEntry {
  std::string context;  // the text before "\x04" in the original, if any
  std::string source;   // the original (the singular form when there are plural forms)
  std::string target;   // the first translation (of the singular form)
  bool plural = false;  // the entry has plural forms
};

// The entries of a catalogue, the header entry (empty original) left out. Either byte
// order is read. INVALID_ARGUMENT naming the fault for a wrong magic number, an unknown
// major revision, or a table or string that reaches past the end of the bytes.
absl::StatusOr<std::vector<CatalogueEntry>> ParseMoCatalogue(std::string_view bytes);

}  // namespace lexora::corpus

#endif  // LEXORA_TOOLS_CORPUS_MO_CATALOGUE_H_
