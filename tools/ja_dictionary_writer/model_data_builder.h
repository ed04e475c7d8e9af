// Builds the whole Japanese data set ("model.data") from the committed text sources:
// the reverse dictionary, the connection matrix, the POS strings, the special POS ids and
// ranges chosen by their POS texts, the counter-suffix readings and the kanji-number tables.
//
// The connector stores unsigned costs, the sources' are signed: every column (the left id
// of the following word) is shifted up by what makes its smallest cost 0, and each word's
// cost is lowered by the shift of its own left id, as far as the unsigned token cost
// allows. A path then costs its old cost plus one constant (the shift of the sentence end's
// column) plus whatever a word could not give back; where every word can, path order is
// exactly that of the sources.
#ifndef LEXORA_TOOLS_JA_DICTIONARY_WRITER_MODEL_DATA_BUILDER_H_
#define LEXORA_TOOLS_JA_DICTIONARY_WRITER_MODEL_DATA_BUILDER_H_

#include <string>
#include <vector>

#include "absl/status/statusor.h"
#include "i18n/cjk/ja/i18n_kestrun/dictionary/system/token_info.h"
#include "tools/ja_dictionary_writer/dataset_writer.h"

namespace lexora::tools::ja {

// Indexes of the rule id table and the range tables that the tokenizer reads.
inline constexpr size_t kRuleIdTableSize = 28;
inline constexpr size_t kRangeTableCount = 28;

// connection.txt: "n n", then n lines of n costs (row = right id of the left word).
absl::StatusOr<std::vector<std::vector<int>>> ReadConnectionMatrix(const std::string& path);

struct ShiftedCosts {
  std::vector<std::vector<int>> matrix;  // every cost >= 0
  std::vector<int> column_shift;         // added to every cost of column lid
};
ShiftedCosts ShiftConnectionCosts(const std::vector<std::vector<int>>& matrix);
// Lowers each token's cost by its left id's shift, never below 0; returns how many tokens
// could not give the whole shift back.
int ShiftWordCosts(const std::vector<int>& column_shift, std::vector<i18n_kestrun::Token>* tokens);

// The hand-made kanji-number tables: digits, 十百千, 万億兆京, counters, readings and sound
// changes. Fills the kanji_number_* fields.
void AddKanjiNumberTables(DataSetContents* contents);

// The ids and ranges chosen by POS texts, and the counter-suffix readings of the words
// whose POS is a counter.
absl::Status AddPosTables(const std::vector<std::string>& pos_texts,
                          const std::vector<i18n_kestrun::Token>& tokens,
                          DataSetContents* contents);

// The whole image from SOURCES_DIR (words.tsv, pos.tsv, connection.txt).
absl::StatusOr<std::string> BuildModelData(const std::string& sources_dir);

}  // namespace lexora::tools::ja

#endif  // LEXORA_TOOLS_JA_DICTIONARY_WRITER_MODEL_DATA_BUILDER_H_
