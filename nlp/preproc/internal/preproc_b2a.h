// Rewrites British spellings in English source text to American ones ("colour" ->
// "color") for models trained on American spelling, keeping the word's capitalisation.
// The pairs come from the list compiled into the program (b2a_spelling_data.h).
//
// Configured once by Initialize, then read-only: one instance serves several threads.
#ifndef LEXORA_NLP_PREPROC_INTERNAL_PREPROC_B2A_H_
#define LEXORA_NLP_PREPROC_INTERNAL_PREPROC_B2A_H_

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "absl/status/status.h"
#include "nlp/preproc/internal/preproc_component.h"

namespace nlp {

// Capitalisation of a word by its cased characters (lower, upper or title case).
enum class Capitalization { kNoCase, kAllLower, kAllUpper, kInitialCapital, kMixed };
// Ill-formed UTF-8 is read with its bad bytes as spaces (logged).
Capitalization GetCapitalizationFromUTF8String(std::string_view text);

class PreprocB2A : public PreprocComponent {
 public:
  PreprocB2A() { mode_ = PREPROC_TOKENIZE; }
  ~PreprocB2A() override = default;
  // The pairs may point into the instance's own copy of the list.
  PreprocB2A(const PreprocB2A&) = delete;
  PreprocB2A& operator=(const PreprocB2A&) = delete;

  // Reads the compiled-in list.
  absl::Status Initialize(std::string_view options) override;
  // Reads `spelling_list` instead, in the compiled-in list's format (for tests).
  absl::Status Initialize(std::string_view options, std::string_view spelling_list);

  absl::Status Tokenize(const ExtendedPreprocOptions& options,
                        const std::vector<TokenizableSegment*>& segments) const override;
  absl::Status Annotate(const ExtendedPreprocOptions& options,
                        const std::vector<AnnotatableSegment*>& segments) const override;

  // The parts of a token that are looked up: its whole surface.
  std::vector<std::string> GetTokenParts(const Token& token) const;

  size_t spelling_map_size() const { return pairs_.size(); }

 private:
  // `copy`: the pairs point into a lowercased copy of the list rather than into the list.
  absl::Status Initialize(std::string_view options, std::string_view spelling_list, bool copy);
  // The American form with the part's capitalisation, or false when the part is not listed.
  bool Replace(std::string_view part, std::string* out) const;

  bool use_tokenizer_ = false;
  // The list lowercased when it had to be copied, and the (British, American) pairs as
  // views into the list in use, sorted by the British form.
  std::string text_;
  std::vector<std::pair<std::string_view, std::string_view>> pairs_;
};

}  // namespace nlp

#endif  // LEXORA_NLP_PREPROC_INTERNAL_PREPROC_B2A_H_
