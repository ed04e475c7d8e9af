// A WordPiece model in memory: cuts a word into basic units and merges adjacent symbols,
// always the merge with the lowest resulting id first, until none applies.
//
// Thread safety: read-only after loading; encoding may run on several threads at once.
// Loading must not overlap any other use.
#ifndef LEXORA_NLP_PREPROC_WPM_WPM_MODEL_H_
#define LEXORA_NLP_PREPROC_WPM_WPM_MODEL_H_

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "absl/container/flat_hash_map.h"
#include "absl/container/node_hash_set.h"
#include "nlp/preproc/wpm/wpm_model.pb.h"

namespace re2 {
class RE2;
}  // namespace re2

namespace nlp {

// Code points of a UTF-8 text; what is not valid UTF-8 becomes U+FFFD.
std::vector<char32_t> DecodeUtf8(std::string_view text);
// The UTF-8 form of one code point.
std::string UnicodeCharToUTF8(int code_point);

class WordPieceModel {
 public:
  WordPieceModel();
  ~WordPieceModel();
  WordPieceModel(const WordPieceModel&) = delete;
  WordPieceModel& operator=(const WordPieceModel&) = delete;

  // False for bytes that do not parse (the model is then unchanged) or a model that
  // repeats a merge pair or an exception.
  bool LoadFromPbStr(std::string_view model_pb_str);
  bool InitFromPb(const WordPieceModelPB& pb);
  // Patterns that do not compile stay in the list and never match.
  void SetRegexExceptions(const std::vector<std::string>& patterns);

  bool GetSymbolVec(std::vector<std::pair<std::string, long long>>* symbolvec) const;
  bool GetSymbolVec(std::vector<std::string>* symbolvec) const;
  void GetBasicStrings(const std::string& s, std::vector<std::string>* out) const;
  bool IsMatchingAnyExceptions(const std::string& word) const;
  // An exception encodes to the single id -1.
  bool EncodeSingleBasic(const std::string& s, std::vector<int>* output) const;
  // max_symbols 0 means no limit; otherwise only merges to ids below it are made.
  // REQUIRES: max_symbols >= 0.
  bool EncodeSingle(const std::string& s, std::vector<int>* output, int max_symbols) const;
  bool EncodeSingle(const std::string& s, std::vector<std::string>* output,
                    int max_symbols) const;
  bool ReplaceSymbolPair(std::vector<int>* output, const std::pair<int, int>& p) const;
  bool ReplaceSymbolPairs(std::vector<int>* output,
                          const absl::node_hash_set<std::pair<int, int>>& pairs) const;

 private:
  int64_t model_number_ = 0;
  absl::flat_hash_map<std::string, int32_t> string2symbol_;
  absl::flat_hash_map<int32_t, std::pair<std::string, int64_t>> symbolset_;
  absl::flat_hash_map<std::pair<int32_t, int32_t>, int32_t> symbolpairset_;
  std::string basic_delimiters_;
  std::set<std::string> exceptions_;
  std::vector<std::string> regex_exception_strs_;
  std::vector<std::unique_ptr<re2::RE2>> regex_exceptions_;
};

}  // namespace nlp

#endif  // LEXORA_NLP_PREPROC_WPM_WPM_MODEL_H_
