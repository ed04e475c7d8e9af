// An n-gram list in ARPA form, as the language-model writers read it:
//
//   \data\ (section header)
//   ngram 1=<count>
//   ...
//   \1-grams:
//   <log10 probability> <word> [<log10 backoff>]
//   ...
//   \end\ (end marker)
//
// Fields are separated by spaces or tabs. Words are numbered as the writer's word id
// table numbers them (WordIds), so parsing keeps them as strings.
#ifndef LEXORA_TOOLS_INPUT_LM_WRITER_ARPA_H_
#define LEXORA_TOOLS_INPUT_LM_WRITER_ARPA_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "absl/status/statusor.h"

namespace lexora::input_lm_writer {

struct ArpaNGram {
  std::vector<std::string> words;  // oldest first
  float log10_prob = 0.0f;
  float log10_backoff = 0.0f;  // 0 when the line gives none
};

struct ArpaModel {
  // ngrams[k - 1] holds the k-grams in the order of the list.
  std::vector<std::vector<ArpaNGram>> ngrams;
  int order() const { return static_cast<int>(ngrams.size()); }
};

// An InvalidArgument status naming the line for text that is no ARPA list, a count that
// does not match its section, or a section of the wrong width.
absl::StatusOr<ArpaModel> ParseArpa(std::string_view text);

// Natural-log cost (-ln) of an ARPA log10 value.
inline float CostOfLog10(float log10_value) { return -log10_value * 2.302585093f; }

}  // namespace lexora::input_lm_writer

#endif  // LEXORA_TOOLS_INPUT_LM_WRITER_ARPA_H_
