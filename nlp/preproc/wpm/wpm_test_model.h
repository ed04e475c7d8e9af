// Builds small WordPiece models for tests.
#ifndef LEXORA_NLP_PREPROC_WPM_WPM_TEST_MODEL_H_
#define LEXORA_NLP_PREPROC_WPM_WPM_TEST_MODEL_H_

#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "nlp/preproc/wpm/wpm_model.pb.h"

namespace nlp::testing {

// `units` are the basic units with their ids; `merged` the further symbols; `rules`
// (left, right, merged). Every symbol text is also its symbolset entry.
inline WordPieceModelPB MakeModel(const std::vector<std::pair<std::string, int>>& units,
                                  const std::vector<std::pair<std::string, int>>& merged,
                                  const std::vector<std::tuple<int, int, int>>& rules) {
  WordPieceModelPB pb;
  pb.set_model_number(3);
  pb.set_basic_delimiters("");
  for (const auto& [text, id] : units) {
    (*pb.mutable_string2symbol())[text] = id;
    WordPieceModelPB::StrI64Pair& symbol = (*pb.mutable_symbolset())[id];
    symbol.set_str(text);
    symbol.set_i64(id * 10);
  }
  for (const auto& [text, id] : merged) {
    WordPieceModelPB::StrI64Pair& symbol = (*pb.mutable_symbolset())[id];
    symbol.set_str(text);
    symbol.set_i64(0);
  }
  for (const auto& [left, right, id] : rules) {
    WordPieceModelPB::I32I32Pair2I32* rule = pb.add_symbolpairset();
    rule->mutable_i32i32_pair()->set_i32_1(left);
    rule->mutable_i32i32_pair()->set_i32_2(right);
    rule->set_i32(id);
  }
  return pb;
}

}  // namespace nlp::testing

#endif  // LEXORA_NLP_PREPROC_WPM_WPM_TEST_MODEL_H_
