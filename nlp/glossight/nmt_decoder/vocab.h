// Word <-> id mapping of a neural model vocabulary.
#ifndef LEXORA_NLP_GLOSSIGHT_NMT_DECODER_VOCAB_H_
#define LEXORA_NLP_GLOSSIGHT_NMT_DECODER_VOCAB_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "absl/container/flat_hash_map.h"
#include "absl/container/flat_hash_set.h"
#include "absl/status/statusor.h"
#include "absl/types/span.h"

namespace ostrel_nmt {

// A vocabulary parsed from its text: one entry per non-empty line, "word[TAB prior]", the
// id being the entry's 0-based position. "<s>", "</s>" and "<unk>" occur exactly once.
// Besides "<unk>", every word of at least 9 bytes whose bytes 1 to 7 are "_<unk>_" is an
// unknown-word class: the form unknown words with the same first and last byte map to.
//
// Read-only after creation; any number of threads may look words up at once.
class Vocab {
 public:
  static constexpr std::string_view kBos = "<s>";
  static constexpr std::string_view kEos = "</s>";
  static constexpr std::string_view kUnk = "<unk>";

  // Parses `size` bytes at `data`. A malformed text (a prior that is not a number, a special
  // word repeated or missing) is DATA_LOSS naming the broken rule.
  static absl::StatusOr<Vocab> Create(const void* data, uint64_t size);
  static absl::StatusOr<Vocab> Create(std::string_view text) {
    return Create(text.data(), text.size());
  }

  // One id per word: the word's own id; for a word that is absent or is "<unk>", the id of
  // its unknown-class form when the vocabulary has it, else the id of "<unk>". An empty word
  // maps to "<unk>".
  std::vector<int32_t> WordsToIds(absl::Span<const std::string> words) const;

  // First byte, "_<unk>_", last byte (a one-byte word gives that byte twice); bytes, not
  // characters. The empty word has no class form and gives the empty string.
  static std::string ConvertToUnk(std::string_view word);

  // The word of `id`, or the empty string when `id` is out of range.
  const std::string& IdToWord(int id) const;

  int32_t size() const { return static_cast<int32_t>(words_.size()); }
  int32_t bos_id() const { return bos_id_; }
  int32_t eos_id() const { return eos_id_; }
  int32_t unk_id() const { return unk_id_; }
  bool IsUnkClass(int32_t id) const { return unk_class_ids_.contains(id); }

 private:
  Vocab() = default;

  std::vector<std::string> words_;                        // by id
  std::vector<float> priors_;                             // by id; validated, not used in decoding
  absl::flat_hash_map<std::string, int32_t> word_to_id_;  // the first id of a repeated word
  absl::flat_hash_set<int32_t> unk_class_ids_;
  int32_t unk_id_ = -1;
  int32_t bos_id_ = -1;
  int32_t eos_id_ = -1;
};

}  // namespace ostrel_nmt

#endif  // LEXORA_NLP_GLOSSIGHT_NMT_DECODER_VOCAB_H_
