/*
 * Parses a vocabulary text into tables indexed by id and looks words up in them, falling back to
 * unknown-word forms. Create numbers the entries in order, notes the three special ids and
 * collects the class ids, and it succeeds only when the special words are all present. WordsToIds
 * relies on ConvertToUnk building the same byte pattern that the parser recognised as a class.
 */
#include "nlp/glossight/nmt_decoder/vocab.h"

#include <utility>

#include "absl/status/status.h"
#include "absl/strings/ascii.h"
#include "absl/strings/numbers.h"
#include "absl/strings/str_cat.h"
#include "absl/strings/str_split.h"
#include "base/strings.h"

namespace ostrel_nmt {
namespace {

constexpr std::string_view kUnkClassInfix = "_<unk>_";

// Nine bytes are one leading byte, the seven of the infix and at least one trailing byte. Bytes
// after the infix are not examined, so longer words qualify too.
bool IsUnkClassWord(std::string_view word) {
  return word.size() >= 9 && word.substr(1, kUnkClassInfix.size()) == kUnkClassInfix;
}

// The number counts entries, not text lines, since empty lines take no id; for a missing special
// word it is the total number of entries.
absl::Status Malformed(std::string_view rule, int32_t line_id) {
  return absl::DataLossError(
      absl::StrCat("Malformed vocabulary: ", lexora::AsAbsl(rule), " (entry ", line_id, ")"));
}

}  // namespace

absl::StatusOr<Vocab> Vocab::Create(const void* data, uint64_t size) {
  Vocab vocab;
  const absl::string_view text(static_cast<const char*>(data), size);
  for (absl::string_view line : absl::StrSplit(text, '\n', absl::SkipEmpty())) {
    // Stripping comes before the split, so a trailing carriage return or tab does not reach the
    // word or the prior. A line of spaces was not skipped as empty and becomes an entry with an
    // empty word.
    line = absl::StripAsciiWhitespace(line);
    std::pair<absl::string_view, absl::string_view> item =
        absl::StrSplit(line, absl::MaxSplits('\t', 1));
    const int32_t id = static_cast<int32_t>(vocab.words_.size());
    float prior = 0.0f;
    if (!item.second.empty() && !absl::SimpleAtof(item.second, &prior)) {
      return Malformed("strings::safe_strtof(item.second, &prior)", id);
    }
    const std::string_view word = lexora::AsStd(item.first);
    if (word == kUnk) {
      if (vocab.unk_id_ != -1) return Malformed("-1 == unk_id_", id);
      vocab.unk_id_ = id;
    } else if (word == kBos) {
      if (vocab.bos_id_ != -1) return Malformed("-1 == bos_id_", id);
      vocab.bos_id_ = id;
    } else if (word == kEos) {
      if (vocab.eos_id_ != -1) return Malformed("-1 == eos_id_", id);
      vocab.eos_id_ = id;
    } else if (IsUnkClassWord(word)) {
      vocab.unk_class_ids_.insert(id);
    }
    vocab.words_.emplace_back(word);
    vocab.priors_.push_back(prior);
    // try_emplace leaves an existing key alone, so a repeated word maps to its first id although
    // the repeat takes up an id of its own.
    vocab.word_to_id_.try_emplace(std::string(word), id);
  }
  const int32_t end = static_cast<int32_t>(vocab.words_.size());
  if (vocab.unk_id_ == -1) return Malformed("-1 != unk_id_", end);
  if (vocab.bos_id_ == -1) return Malformed("-1 != bos_id_", end);
  if (vocab.eos_id_ == -1) return Malformed("-1 != eos_id_", end);
  return vocab;
}

std::vector<int32_t> Vocab::WordsToIds(absl::Span<const std::string> words) const {
  std::vector<int32_t> ids;
  ids.reserve(words.size());
  for (const std::string& word : words) {
    auto it = word_to_id_.find(word);
    // A literal "<unk>" goes on to the class lookup as well, where its form is "<_<unk>_>".
    if (it != word_to_id_.end() && it->second != unk_id_) {
      ids.push_back(it->second);
      continue;
    }
    // An empty word (an empty piece from upstream) has no class form.
    auto unk = word.empty() ? word_to_id_.end() : word_to_id_.find(ConvertToUnk(word));
    ids.push_back(unk != word_to_id_.end() ? unk->second : unk_id_);
  }
  return ids;
}

std::string Vocab::ConvertToUnk(std::string_view word) {
  if (word.empty()) return std::string();
  return absl::StrCat(lexora::AsAbsl(word.substr(0, 1)), lexora::AsAbsl(kUnkClassInfix),
                      lexora::AsAbsl(word.substr(word.size() - 1)));
}

const std::string& Vocab::IdToWord(int id) const {
  // Allocated once and not destroyed, so the returned reference stays valid even during program
  // exit.
  static const std::string* const kEmpty = new std::string();
  if (id < 0 || id >= size()) return *kEmpty;
  return words_[id];
}

}  // namespace ostrel_nmt
