// Readers of the Japanese dictionary's text sources (see extract_ipadic_sources.py).
#ifndef LEXORA_TOOLS_JA_DICTIONARY_WRITER_SOURCES_H_
#define LEXORA_TOOLS_JA_DICTIONARY_WRITER_SOURCES_H_

#include <string>
#include <vector>

#include "absl/status/statusor.h"
#include "i18n/cjk/ja/i18n_kestrun/dictionary/system/token_info.h"

namespace lexora::tools::ja {

// words.tsv: surface, id (left and right), cost, reading; as tokens with the surface as
// key and the reading as value, in file order.
absl::StatusOr<std::vector<i18n_kestrun::Token>> ReadWords(const std::string& path);
// pos.tsv: id, original id, text; the texts by id (ids must run 0, 1, ...).
absl::StatusOr<std::vector<std::string>> ReadPosTexts(const std::string& path);

}  // namespace lexora::tools::ja

#endif  // LEXORA_TOOLS_JA_DICTIONARY_WRITER_SOURCES_H_
