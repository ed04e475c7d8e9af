/*
 * Scores words from byte codes read straight out of the loaded chunk. Loading checks that the
 * three arrays fit behind the word id table and sets the pointers; a look-up then clamps the word
 * ids, indexes the arrays and negates the quantizer's values, so stored costs come back as scores.
 */
#include "i18n/input/engine/hmm/internal/storage/array_bigram_model_reader.h"

#include <string>

#include "i18n/input/engine/hmm/internal/storage/internal/lm_reader_util.h"

namespace z18a_vuvir::engine::hmm {

namespace {
constexpr char kArrayBigramReader[] = "ArrayBigramModelReader";
}  // namespace

// With V = 10 and unknown word 3, id 12 becomes 3; with unknown word 10 or above it becomes 10,
// which the callers treat as absent.
uint64_t ArrayBigramModelReader::Clamp(WordId word) const {
  if (word < v_) return word;
  return unk_id_ < v_ ? unk_id_ : v_;
}

float ArrayBigramModelReader::LookupNGram(const WordId* words, int count, History*,
                                          int* words_found) const {
  if (words_found != nullptr) *words_found = 0;
  if (!loaded_ || words == nullptr || count < 1) return lm_internal::kFloorScore;
  const uint64_t w = Clamp(words[count - 1]);
  const uint8_t unigram = UnigramCode(w);
  // The unknown word may have a score, but it never counts as found.
  const bool word_found = w != unk_id_ && unigram != kAbsent;
  if (count == 1) {
    if (words_found != nullptr) *words_found = word_found ? 1 : 0;
    return unigram == kAbsent ? lm_internal::kFloorScore : -Value(unigram);
  }
  const uint64_t h = Clamp(words[count - 2]);
  if (w < v_ && h < v_) {
    const uint8_t code = bigrams_[h * v_ + w];
    if (code != kAbsent) {
      // An unknown last word counts 0 even when its bigram is stored; an unknown history word
      // leaves 1.
      if (words_found != nullptr) *words_found = w == unk_id_ ? 0 : h == unk_id_ ? 1 : 2;
      return -Value(code);
    }
  }
  if (words_found != nullptr) *words_found = word_found ? 1 : 0;
  // A missing backoff adds nothing, so the result is the plain unigram score or the floor.
  const uint8_t backoff = h < v_ ? backoffs_[h] : kAbsent;
  const float backoff_part = backoff == kAbsent ? 0.0f : -Value(backoff);
  return backoff_part + (unigram == kAbsent ? lm_internal::kFloorScore : -Value(unigram));
}

absl::StatusOr<size_t> ArrayBigramModelReader::LoadFromMemoryChunk(const MemoryChunk& chunk,
                                                                   const std::string&) {
  quantizer_ = Quantizer(2);
  absl::StatusOr<size_t> table = LoadWordIdTable(chunk);
  if (!table.ok()) return lm_internal::LoadError(kArrayBigramReader, "Failed to load word id table.");
  // A table without a maximum term id has no words: V = 0.
  const uint64_t v = max_term_id_ == WordIDTable::kNoId ? 0 : uint64_t{max_term_id_} + 1;
  const uint64_t size = chunk.GetSize();
  const uint64_t t = *table;
  // In 128 bits: V may be near 2^32, and V (V + 2) then passes 2^64.
  if (t > size || static_cast<unsigned __int128>(v) * (v + 2) > size - t) {
    return lm_internal::LoadError(kArrayBigramReader, "Insufficient chunk to load language model. ");
  }
  const uint8_t* base = chunk.GetConstBasePointer();
  chunk_ = chunk;
  v_ = v;
  // For T = 16 and V = 3, bigrams start at 16, unigrams at 25 and backoffs at 28.
  bigrams_ = base + t;
  unigrams_ = bigrams_ + v * v;
  backoffs_ = unigrams_ + v;
  loaded_ = true;
  return t + v * v + 2 * v;
}

absl::Status ArrayBigramModelReader::LoadFromFile(const std::string&, const std::string&) {
  return absl::UnimplementedError("[ArrayBigramModelReader] LoadFromFile is not supported.");
}

LX_REGISTER_DATA_MODEL(ArrayBigramModelReader, "ArrayBigramModelReader", "ArrayBigramModel")

}  // namespace z18a_vuvir::engine::hmm
