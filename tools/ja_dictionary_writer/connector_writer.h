// Writes the connection cost matrix image that i18n_kestrun::Connector reads.
#ifndef LEXORA_TOOLS_JA_DICTIONARY_WRITER_CONNECTOR_WRITER_H_
#define LEXORA_TOOLS_JA_DICTIONARY_WRITER_CONNECTOR_WRITER_H_

#include <string>
#include <vector>

#include "absl/status/statusor.h"

namespace lexora::tools::ja {

// `costs[rid][lid]`, a square matrix of at most 0xFFFF ids. Each row's most common cost
// (the smallest of equally common ones) becomes its default; the other cells are stored,
// as uint16 at resolution 1, else as bytes of cost / resolution (30000 * resolution
// becoming the byte 255). INVALID_ARGUMENT for a matrix that is not square, a cost outside
// 0..65535, or, at a resolution other than 1, a stored cost that is not a multiple of it
// or whose quotient is not below 255.
absl::StatusOr<std::string> WriteConnectorImage(const std::vector<std::vector<int>>& costs,
                                                int resolution = 1);

}  // namespace lexora::tools::ja

#endif  // LEXORA_TOOLS_JA_DICTIONARY_WRITER_CONNECTOR_WRITER_H_
