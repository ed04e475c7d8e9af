// Writes the Japanese data set image: big-endian chunks in the reader's order, the
// dictionary padded to 4 bytes, nothing after the last table.
#ifndef LEXORA_TOOLS_JA_DICTIONARY_WRITER_DATASET_WRITER_H_
#define LEXORA_TOOLS_JA_DICTIONARY_WRITER_DATASET_WRITER_H_

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "absl/status/statusor.h"

namespace lexora::tools::ja {

struct DataSetContents {
  std::string dictionary;
  std::string connection_data;
  std::vector<std::string> pos_strings;
  std::vector<uint16_t> rule_ids;
  // Each table's ranges (lower, upper); 0xFFFF is reserved for the terminator.
  std::vector<std::vector<std::pair<uint16_t, uint16_t>>> range_tables;
  std::vector<std::pair<std::string, std::string>> counter_suffix_pronunciation_types;
  std::vector<std::string> kanji_number_readings;
  std::vector<std::pair<std::string, uint16_t>> kanji_number_large_units;  // in matching order
  std::vector<std::pair<std::string, uint16_t>> kanji_number_small_units;  // in matching order
  std::vector<std::pair<uint32_t, uint32_t>> kanji_number_euphonic_rules;
  std::vector<std::pair<std::string, uint16_t>> kanji_number_digits;
  std::vector<std::pair<std::string, uint16_t>> kanji_number_counter_suffixes;
};

// The maps are written sorted by key. INVALID_ARGUMENT for a string holding a zero byte, a
// range bound of 0xFFFF or a duplicate map key.
absl::StatusOr<std::string> WriteDataSetImage(const DataSetContents& contents);

}  // namespace lexora::tools::ja

#endif  // LEXORA_TOOLS_JA_DICTIONARY_WRITER_DATASET_WRITER_H_
