// Words to word pieces and back. The first piece of every encoded word starts with the
// start-of-word mark U+2581; characters the model does not know pass through the model as
// U+2585 and come back as themselves.
//
// Thread safety: read-only once loaded; the undo operations are static and keep no state.
#ifndef LEXORA_NLP_PREPROC_WPM_WPM_PREPROCESSOR_H_
#define LEXORA_NLP_PREPROC_WPM_WPM_PREPROCESSOR_H_

#include <string>
#include <string_view>
#include <vector>

#include "absl/container/flat_hash_set.h"
#include "absl/types/span.h"
#include "nlp/preproc/wpm/wpm_model.h"

namespace nlp {

class WordPiecePreprocessor {
 public:
  static constexpr int kBOWCHAR = 0x2581;
  inline static constexpr char kBOWSTR[] = "\xE2\x96\x81";
  static constexpr int kUNKCHAR = 0x2585;
  inline static constexpr char kUNKSTR[] = "\xE2\x96\x85";

  // Loads the model and checks its symbols: exactly one symbol that is U+2585 alone, no
  // other holding it, and exactly one that is U+2581 alone.
  bool LoadFromPbStr(std::string_view model_pb_str);
  bool VerifySymbols();

  // Appends the pieces of one word (never clears `pieces`).
  bool Encode(const std::string& word, std::vector<std::string>* pieces) const;
  // Stops at the first word that fails.
  bool Encode(absl::Span<const std::string> words, std::vector<std::string>* pieces) const;
  bool ContainsUnkChar(std::string_view text) const;
  // Joins runs of two or more pieces holding unknown characters into one (a lone U+2581
  // piece inside a run is dropped); true when something was joined.
  bool JoinUnkChars(std::vector<std::string>* pieces) const;

  // Pieces back into words, joined with single spaces; the text form splits at spaces.
  static std::string UndoSegmentation(std::string_view text);
  static std::string UndoSegmentation(absl::Span<const std::string> pieces);
  // The words, and per word the index of the piece that began it (when indices is set).
  // REQUIRES: tokens_after != nullptr.
  static void UndoSegmentation(absl::Span<const std::string> pieces,
                               std::vector<std::string>* tokens_after, std::vector<int>* indices);

 private:
  absl::flat_hash_set<int> chars;
  WordPieceModel model_;
};

}  // namespace nlp

#endif  // LEXORA_NLP_PREPROC_WPM_WPM_PREPROCESSOR_H_
