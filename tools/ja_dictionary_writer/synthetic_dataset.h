// A small data set for tests of the Japanese tokenizer and its users: nine words, five
// POS ids (a connector of odd size), the special ids and ranges, and the hand-made
// kanji-number tables.
//
//   id 0 BOS/EOS, 1 common noun (also unknown words), 2 number, 3 counter suffix,
//   4 particle (sentence-initial penalty). Every transition costs 100 but BOS -> noun 50
//   and noun -> noun 300.
#ifndef LEXORA_TOOLS_JA_DICTIONARY_WRITER_SYNTHETIC_DATASET_H_
#define LEXORA_TOOLS_JA_DICTIONARY_WRITER_SYNTHETIC_DATASET_H_

#include <string>
#include <vector>

#include "absl/status/statusor.h"
#include "i18n/cjk/ja/i18n_kestrun/dictionary/system/token_info.h"
#include "tools/ja_dictionary_writer/dataset_writer.h"

namespace lexora::tools::ja {

std::vector<i18n_kestrun::Token> SyntheticWords();
DataSetContents SyntheticContents();
absl::StatusOr<std::string> SyntheticDataSetImage();

}  // namespace lexora::tools::ja

#endif  // LEXORA_TOOLS_JA_DICTIONARY_WRITER_SYNTHETIC_DATASET_H_
