/*
 * Maps a compact bigram model onto a memory chunk and scores words by reading the tables in place.
 * LoadFromMemoryChunk checks the whole section, then sets the table pointers and loaded_, which
 * the public look-ups test before touching a table. LookupNGram and Lookup lead to ConnectScore,
 * which searches the first word's list with FindBigram and falls back to backoff plus unigram when
 * the pair is not stored. The state passed between calls is just the previous word id, so the
 * reader itself does not change during a look-up.
 */
#include "i18n/input/engine/hmm/internal/storage/bigram_model_reader.h"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "base/logging.h"
#include "i18n/input/engine/hmm/internal/storage/internal/lm_reader_util.h"
#include "i18n/input/engine/lib/buffer_utils.h"
#include "i18n/input/engine/lib/storage_utils.h"

namespace z18a_vuvir::engine::hmm {

using lm_internal::LoadU16;
using lm_internal::LoadU32;

BigramModelReader::BigramModelReader(bool with_word_classes, std::string class_name)
    : WordIdTableReaderBase(with_word_classes), class_name_(std::move(class_name)) {}

int BigramModelReader::VocSize() const {
  return loaded_ ? static_cast<int>(MaxTermID() + 1) : 0;
}

// A history unpacks to at most one word. The null history succeeds with a count of 0 and leaves
// words unwritten, while an id above MaxTermID fails without touching either output.
bool BigramModelReader::FindHistory(History history, WordId* words, int* count) const {
  if (history == kNullHistory) {
    if (count != nullptr) *count = 0;
    return true;
  }
  if (history > MaxTermID()) return false;
  if (count != nullptr) *count = 1;
  if (words != nullptr) words[0] = static_cast<WordId>(history);
  return true;
}

BigramModelReader::History BigramModelReader::GetHistoryFromNGram(const WordId* words,
                                                                  int count) const {
  // Just the last word matters to a bigram model: {5, 9} gives history 9, and an empty sequence
  // gives the null history.
  return count > 0 && words != nullptr ? words[count - 1] : kNullHistory;
}

uint32_t BigramModelReader::Start(uint32_t w) const {
  // The offsets are cumulative, so a list starts where the previous word's list ends. With ends
  // {2, 2, 5}, word 0 owns entries 0 and 1, word 1 owns none and word 2 owns 2 to 4. Neither Start
  // nor End checks w, so callers must keep it below n_.
  return w == 0 ? 0 : LoadU32(ends_ + 4 * (w - 1));
}

uint32_t BigramModelReader::End(uint32_t w) const { return LoadU32(ends_ + 4 * w); }

int64_t BigramModelReader::FindBigram(WordId w1, WordId w2) const {
  // These tests must come before Start and End, which read unchecked. Second words are stored in
  // 16 bits, so a larger w2 cannot be in a list.
  if (w1 == unk_id_ || w2 == unk_id_ || w1 >= n_ || w2 >= n_ || w2 > 0xFFFF) return -1;
  uint32_t lo = Start(w1);
  uint32_t hi = End(w1);
  // Lower bound of w2 among the first word's ascending second words.
  while (lo < hi) {
    // Halving the distance instead of the sum keeps mid from overflowing 32 bits.
    const uint32_t mid = lo + (hi - lo) / 2;
    if (LoadU16(seconds_ + 2 * size_t{mid}) < w2) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  // hi has moved during the search, so the end is read again to tell a hit from running off the
  // list. For the list {3, 7, 9} and w2 = 7 the search stops at lo = 1, which matches; for 10 it
  // stops at 3, the end.
  if (lo < End(w1) && LoadU16(seconds_ + 2 * size_t{lo}) == w2) return lo;
  return -1;
}

float BigramModelReader::GetScaledUnigramScore(WordId word, int* order) const {
  if (word < n_) {
    if (order != nullptr) *order = 1;
    return -Value(unigrams_[word]);
  }
  return -Value(default_unigram_);
}

float BigramModelReader::GetScaledBackoffScore(const WordId* words, int, History*,
                                               int* order) const {
  const WordId w1 = words[0];
  const WordId w2 = words[1];
  // The byte codes are widened to 32 bits so that their sum cannot wrap: 200 + 100 stays 300.
  // Value turns a sum above the quantizer's max_index into 0.0.
  const uint32_t b = w1 < n_ ? backoffs_[w1] : default_backoff_;
  uint32_t u = default_unigram_;
  if (w2 < n_) {
    u = unigrams_[w2];
  } else if (w2 == SentenceEndID() && SentenceStartID() < n_) {
    // A sentence end the tables do not cover scores as the sentence start.
    u = unigrams_[SentenceStartID()];
  }
  if (order != nullptr) *order = w1 < n_ ? 1 : 0;
  return -Value(b + u);
}

float BigramModelReader::GetScaledConnectScoreNoBackoff(const WordId* words, int, History*,
                                                        int* order) const {
  const int64_t entry = FindBigram(words[0], words[1]);
  if (order != nullptr) *order = entry >= 0 ? 2 : 0;
  return entry >= 0 ? -Value(bigrams_[entry]) : 0.0f;
}

float BigramModelReader::ConnectScore(WordId w1, WordId w2, int* order) const {
  const int64_t entry = FindBigram(w1, w2);
  if (entry >= 0) {
    if (order != nullptr) *order = 2;
    return -Value(bigrams_[entry]);
  }
  // The pair is packed into an array because the backoff function takes its words that way. That
  // function is virtual, so an override also changes what ConnectScore returns, and it sets the
  // order to 1 or 0.
  const WordId pair[] = {w1, w2};
  return GetScaledBackoffScore(pair, 2, nullptr, order);
}

float BigramModelReader::LookupNGram(const WordId* words, int count, History* next_history,
                                     int* words_found) const {
  // Cleared first because the early returns, and a unigram score for an uncovered word, leave the
  // count alone.
  if (words_found != nullptr) *words_found = 0;
  // Other lengths are outside a bigram model: no score rather than the floor.
  if (count != 1 && count != 2) return 0.0f;
  if (!loaded_ || words == nullptr) return lm_internal::kFloorScore;
  if (count == 1) {
    if (next_history != nullptr) *next_history = words[0];
    return GetScaledUnigramScore(words[0], words_found);
  }
  if (next_history != nullptr) *next_history = words[1];
  return ConnectScore(words[0], words[1], words_found);
}

float BigramModelReader::Lookup(History history, WordId word, History* next_history,
                                int* words_found) const {
  if (history == kNullHistory) return LookupNGram(&word, 1, next_history, words_found);
  if (words_found != nullptr) *words_found = 0;
  // Set before the loaded_ test, so the caller gets the new history even when the score is the
  // floor.
  if (next_history != nullptr) *next_history = word;
  if (!loaded_) return lm_internal::kFloorScore;
  return ConnectScore(static_cast<WordId>(history & 0xFFFFFFFFu), word, words_found);
}

void BigramModelReader::LookupNGramNextWordsContinuedBackoff(
    const WordId* words, int count, int limit, int* found, std::vector<WordId>* ids,
    std::vector<float>* scores, std::vector<int>* orders) const {
  if (found != nullptr) *found = 0;
  if (!loaded_ || count < 1 || words == nullptr || ids == nullptr || scores == nullptr ||
      limit < 0) {
    return;
  }
  const WordId w = words[count - 1];
  // From here back, a return leaves ids, scores and orders as the caller passed them. Callers must
  // go by found, not by the vector sizes.
  if (w == unk_id_ || w >= n_ || Start(w) >= End(w)) return;
  // The code comes first in the pair, so the default ordering sorts by lowest cost and then by
  // smaller word id, with no comparator needed.
  std::vector<std::pair<uint8_t, WordId>> pairs;
  for (uint32_t i = Start(w); i < End(w); ++i) {
    pairs.emplace_back(bigrams_[i], LoadU16(seconds_ + 2 * size_t{i}));
  }
  // With three followers, limit 2 gives 2, while limit 0 or 5 gives 3.
  const size_t m =
      limit != 0 && static_cast<size_t>(limit) <= pairs.size() ? limit : pairs.size();
  std::partial_sort(pairs.begin(), pairs.begin() + m, pairs.end());
  ids->clear();
  scores->clear();
  for (size_t i = 0; i < m; ++i) {
    ids->push_back(pairs[i].second);
    scores->push_back(-Value(pairs[i].first));
  }
  if (found != nullptr) *found = static_cast<int>(m);
  if (orders != nullptr) orders->assign(m, 2);
}

absl::StatusOr<size_t> BigramModelReader::LoadFromMemoryChunk(const MemoryChunk& chunk,
                                                              const std::string&) {
  auto error = [this](std::string_view message) {
    return lm_internal::LoadError(class_name_, message);
  };
  // Cleared before anything can fail, so that after a failed load the look-ups return the floor
  // score or nothing.
  loaded_ = false;
  if (chunk.GetSize() == 0) return error("Empty chunk.");
  absl::StatusOr<size_t> table = LoadWordIdTable(chunk);
  if (!table.ok()) {
    return error(absl::StrCat("Failed to load the word id table: ", table.status().message()));
  }

  size_t cursor = *table;
  const uint64_t total = chunk.GetSize();
  MemoryChunk data;
  // The cursor is compared first because total - cursor is unsigned and would wrap.
  if (cursor > total ||
      !buffer_utils::GetSubMemoryChunkAligned(chunk, total - cursor, 8, &cursor, &data)) {
    return error("Failed to load the data sub chunk.");
  }
  const uint64_t size = data.GetSize();
  auto short_of = [&](uint64_t needed, std::string_view message) {
    LX_LOG(ERROR) << "chunk doesn't have enough data: " << size << ":" << needed;
    return error(message);
  };
  if (size < 4) return short_of(4, "Insufficient data to load bigram num limit.");
  const uint8_t* base = data.GetConstBasePointer();
  const uint64_t n = LoadU32(base);
  // Each word takes 6 bytes (a 4-byte end offset and two codes), and the fixed 6 are the count and
  // the two default codes. For n = 3 this is 24. n is held in 64 bits, so the product cannot wrap.
  const uint64_t tables = 6 * n + 6;
  if (size < tables) {
    return short_of(tables, "Insufficient data to load offset, unigram and backoff tables.");
  }
  const uint8_t* ends = base + 4;
  uint64_t m = 0;
  // Equal neighbours are allowed and mean a word without followers. Afterwards m is the last
  // offset, hence the number of bigrams, or 0 when n is 0.
  for (uint64_t w = 0; w < n; ++w) {
    const uint32_t end = LoadU32(ends + 4 * w);
    if (end < m) return error("The bigram end offsets do not ascend.");
    m = end;
  }
  const uint64_t lists = tables + 3 * m;
  if (size < lists) {
    return short_of(lists, "Insufficient data to load w2 index and conditional prob table.");
  }
  // Each bigram takes 3 bytes, so n = 3 and m = 5 end at 24 + 15 = 39; the magic then starts at 40
  // and the section needs 48 bytes.
  const uint64_t magic_at = lists + buffer_utils::PaddingOf(lists, 8);
  if (size < magic_at + 8) return error("Insufficient data to load magic number.");
  uint64_t magic = 0;
  // Assembled from the last byte down, which reads it as little-endian on any host.
  for (int i = 7; i >= 0; --i) magic = magic << 8 | base[magic_at + i];
  if (magic != kBigramModelMagic) return error("Unexpected bigram model magic string.");

  // Members change only once every check has passed. data_ must be kept as long as the pointers
  // below, since they point into its bytes.
  data_ = std::move(data);
  n_ = static_cast<uint32_t>(n);
  ends_ = ends;
  // For n = 3 and m = 5 the defaults sit at 16 and 17, unigrams at 18, backoffs at 21, second
  // words at 24 and bigram codes at 34.
  default_unigram_ = base[4 + 4 * n];
  default_backoff_ = base[5 + 4 * n];
  unigrams_ = base + 6 + 4 * n;
  backoffs_ = base + 6 + 5 * n;
  seconds_ = base + tables;
  bigrams_ = base + tables + 2 * m;
  loaded_ = true;
  return cursor;
}

absl::Status BigramModelReader::LoadFromFile(const std::string& path,
                                             const std::string& load_option) {
  MemoryChunk chunk;
  if (!storage_utils::CreateMemoryChunkFromReadonlyFileMMap(path, &chunk)) {
    return lm_internal::LoadError(class_name_, "Create memory chunk from file failed.");
  }
  return LoadFromMemoryChunk(chunk, load_option).status();
}

LX_REGISTER_DATA_MODEL(BigramModelReader, "BigramModelReader", "BigramModel",
                       "SimpleBigramModel")
LX_REGISTER_DATA_MODEL(ClassBigramModelReader, "ClassBigramModelReader", "ClassBigramModel")

}  // namespace z18a_vuvir::engine::hmm
