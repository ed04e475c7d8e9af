/*
 * Scores a word after another by its own bigram, then by the bigram of its class, then by backoff.
 * Loading reads the metadata, the word-to-class map and the internal bigram model in that order,
 * and puts the new model and tables in place only after the last check, so a failed load leaves
 * the earlier ones in use. Words and classes share the internal model's id space, which is why a
 * class id can stand in for a word in a look-up and has to be filtered out of next-word lists.
 * Vocabulary words find their class in the map; ids above the vocabulary carry it in their own
 * bits.
 */
#include "i18n/input/engine/hmm/internal/storage/class_ngram_model_reader.h"

#include <string>
#include <utility>
#include <vector>

#include "base/logging.h"
#include "i18n/input/engine/hmm/internal/storage/internal/lm_reader_util.h"
#include "i18n/input/engine/lib/buffer_utils.h"

namespace z18a_vuvir::engine::hmm {

namespace {

constexpr char kClassNGramReader[] = "ClassNGramModelReader";
// The one internal model type that the metadata may name; loading refuses any other.
constexpr char kInternalModelType[] = "ClassBigramModel";
// The in-class cost of the unknown word.
constexpr float kUnknownInClassCost = 20.0f;

absl::Status ClassNGramError(std::string_view message) {
  return lm_internal::LoadError(kClassNGramReader, message);
}

}  // namespace

ClassNGramModelReader::ClassNGramModelReader() = default;
ClassNGramModelReader::~ClassNGramModelReader() = default;

// Before a load there is no internal model: identity queries answer "none".
#define LX_INTERNAL_OR(call, otherwise) (internal_ != nullptr ? internal_->call : (otherwise))

std::string ClassNGramModelReader::WordID2String(WordId id) const {
  return LX_INTERNAL_OR(WordID2String(id), "");
}
int ClassNGramModelReader::VocSize() const { return LX_INTERNAL_OR(VocSize(), 0); }
ClassNGramModelReader::WordId ClassNGramModelReader::SentenceStartID() const {
  return LX_INTERNAL_OR(SentenceStartID(), WordIDTable::kNoId);
}
ClassNGramModelReader::WordId ClassNGramModelReader::SentenceEndID() const {
  return LX_INTERNAL_OR(SentenceEndID(), WordIDTable::kNoId);
}
ClassNGramModelReader::WordId ClassNGramModelReader::UnkID() const {
  return LX_INTERNAL_OR(UnkID(), WordIDTable::kNoId);
}
ClassNGramModelReader::WordId ClassNGramModelReader::NoneID() const {
  return LX_INTERNAL_OR(NoneID(), WordIDTable::kNoId);
}
ClassNGramModelReader::WordId ClassNGramModelReader::UnkNotInTestvocID() const {
  return LX_INTERNAL_OR(UnkNotInTestvocID(), WordIDTable::kNoId);
}
ClassNGramModelReader::History ClassNGramModelReader::NullHistory() const {
  return LX_INTERNAL_OR(NullHistory(), 0);
}
ClassNGramModelReader::History ClassNGramModelReader::SentenceStartHistory() const {
  return LX_INTERNAL_OR(SentenceStartHistory(), 0);
}
bool ClassNGramModelReader::FindHistory(History history, WordId* words, int* count) const {
  return LX_INTERNAL_OR(FindHistory(history, words, count), false);
}
ClassNGramModelReader::History ClassNGramModelReader::GetHistoryFromNGram(const WordId* words,
                                                                          int count) const {
  return LX_INTERNAL_OR(GetHistoryFromNGram(words, count), 0);
}
// Before a load this answers 2, the order of a bigram model, while UsedMaxOrder answers -1.
int ClassNGramModelReader::StoredMaxOrder() const { return LX_INTERNAL_OR(StoredMaxOrder(), 2); }
int ClassNGramModelReader::UsedMaxOrder() const { return LX_INTERNAL_OR(UsedMaxOrder(), -1); }
// Before a load the order is dropped, not remembered. A later load also replaces the internal
// model it was set on, so set it after loading.
void ClassNGramModelReader::SetMaxOrder(int order) {
  if (internal_ != nullptr) internal_->SetMaxOrder(order);
}
bool ClassNGramModelReader::has_lookup_nextwords() const {
  return LX_INTERNAL_OR(has_lookup_nextwords(), false);
}
ClassNGramModelReader::WordId ClassNGramModelReader::StringPiece2WordID(
    std::string_view word) const {
  return LX_INTERNAL_OR(StringPiece2WordID(word), WordIDTable::kNoId);
}

#undef LX_INTERNAL_OR

// For 0x800305 bit 23 is set, the index is 3 and the code 5, giving first_class_id_ + 3 and the
// negated table value of code 5. The index is not compared with class_count_ here.
void ClassNGramModelReader::DecodeClassID(WordId word, WordId* class_id, float* score) const {
  const bool encoded = (word & kEncodedClassBit) != 0;
  // After the shift bit 23 lies at bit 15, outside the 11-bit mask, so the marker bit never leaks
  // into the index.
  const WordId index = encoded ? (word >> 8) & 0x7FF : 0;
  const uint32_t code = encoded ? word & 0xFF : 0;
  *class_id = first_class_id_ + index;
  *score = -Value(code);
}

// The map stores a signed distance below the first class id: d = -3 gives first_class_id_ + 3, by
// unsigned wrap-around. There is no bounds check, so a model must be loaded and the word must lie
// within the vocabulary.
ClassNGramModelReader::WordId ClassNGramModelReader::GetWordClassId(WordId word) const {
  // Two bytes per word, so word 5 is read at offset 10; the index is widened before use.
  const auto d = static_cast<int16_t>(lm_internal::LoadU16(word_classes_ + 2 * size_t{word}));
  return first_class_id_ - static_cast<WordId>(static_cast<int32_t>(d));
}

float ClassNGramModelReader::LookupNGram(const WordId* words, int count, History* next_history,
                                         int* words_found) const {
  if (words_found != nullptr) *words_found = 0;
  // An unloaded reader and an empty n-gram get the floor score, with *words_found already set to
  // 0.
  if (internal_ == nullptr || words == nullptr || count < 1) return lm_internal::kFloorScore;
  // A single word never goes through the classes.
  if (count == 1) return internal_->GetScaledUnigramScore(words[0], words_found);
  const WordId w = words[count - 1];
  WordId pair[2] = {words[0], 0};
  // Presence comes from the order: a bigram of code 0 scores exactly 0.0.
  int order = 0;
  // Such a word has no entry in the class map and no bigram of its own to try, so the class from
  // its id bits is looked up at once.
  if (w > term_limit_) {
    float in_class = 0.0f;
    DecodeClassID(w, &pair[1], &in_class);
    const float s = internal_->GetScaledConnectScoreNoBackoff(pair, count, next_history, &order);
    if (order == 2) {
      if (words_found != nullptr) *words_found = order;
      // in_class is already negative and is added, while the branch below subtracts a positive
      // cost. A class bigram of -3 and a cost of 2 give -5 either way.
      return s + in_class;
    }
  } else {
    // The word's own bigram goes first; the class is asked only when the order shows that no such
    // bigram is stored.
    float s = internal_->GetScaledConnectScoreNoBackoff(words, count, next_history, &order);
    if (order == 2) {
      if (words_found != nullptr) *words_found = order;
      return s;
    }
    // Within the map's bounds, because w is at most term_limit_ here and loading checked that the
    // map reaches that far.
    pair[1] = GetWordClassId(w);
    s = internal_->GetScaledConnectScoreNoBackoff(pair, count, next_history, &order);
    if (order == 2) {
      if (words_found != nullptr) *words_found = order;
      // The unknown word pays the fixed cost instead of its code in the map: a class bigram of -3
      // becomes -23.
      return s - (w == unk_id_ ? kUnknownInClassCost : Value(InClassCode(w)));
    }
  }
  // Backoff uses the caller's words, not the pair holding the class id.
  return internal_->GetScaledBackoffScore(words, count, next_history, words_found);
}

void ClassNGramModelReader::LookupNGramNextWordsContinuedBackoff(
    const WordId* words, int count, int limit, int* found, std::vector<WordId>* ids,
    std::vector<float>* scores, std::vector<int>* orders) const {
  if (found != nullptr) *found = 0;
  if (internal_ == nullptr || ids == nullptr) return;
  // Results are gathered in local vectors first, so entries the caller already has in the outputs
  // stay as they are.
  std::vector<WordId> next;
  std::vector<float> next_scores;
  std::vector<int> next_orders;
  int next_count = 0;
  internal_->LookupNGramNextWordsContinuedBackoff(words, count, limit, &next_count, &next,
                                                  &next_scores,
                                                  orders != nullptr ? &next_orders : nullptr);
  // Class ids are dropped after the internal model has applied its own handling of the limit, so
  // *found can be smaller than the number it returned.
  int appended = 0;
  for (size_t i = 0; i < next.size(); ++i) {
    // Drops ids from first_class_id_ up to but not including first_class_id_ + class_count_: with
    // 1000 and 50, 1049 goes and 1050 stays. Subtracting after the first test avoids an overflow
    // in the sum.
    if (next[i] >= first_class_id_ && next[i] - first_class_id_ < class_count_) continue;
    ids->push_back(next[i]);
    if (scores != nullptr && i < next_scores.size()) scores->push_back(next_scores[i]);
    if (orders != nullptr && i < next_orders.size()) orders->push_back(next_orders[i]);
    ++appended;
  }
  if (found != nullptr) *found = appended;
}

absl::StatusOr<size_t> ClassNGramModelReader::LoadFromMemoryChunk(const MemoryChunk& chunk,
                                                                  const std::string&) {
  const uint64_t size = chunk.GetSize();
  const uint8_t* base = chunk.GetConstBasePointer();
  size_t cursor = 0;
  std::string bytes;
  // Moves the cursor past the metadata and its padding; the sections that follow are found from
  // there.
  if (!buffer_utils::ReadStringFromPtrWithLengthHeaderAligned(base, static_cast<size_t>(size), 8,
                                                              &cursor, &bytes)) {
    return ClassNGramError("Can't read meta data string.");
  }
  if (!metadata_.ParseFromString(bytes)) return ClassNGramError("Can't parse meta data.");

  // The header's three words, then V + 1 two-byte classes and V + 1 one-byte codes.
  if (cursor > size || size - cursor < 12) return ClassNGramError("Load word to class map failed.");
  const uint64_t v = lm_internal::LoadU32(base + cursor);
  const WordId first = lm_internal::LoadU32(base + cursor + 4);
  const uint32_t count = lm_internal::LoadU32(base + cursor + 8);
  // Two bytes and one byte for each id from 0 to v, so v = 9 takes 30 bytes. The 64-bit type keeps
  // the product from wrapping for the largest u32.
  const uint64_t tables = 3 * (v + 1);
  if (size - cursor - 12 < tables) return ClassNGramError("Load word to class map failed.");
  MemoryChunk class_map = chunk.GetSubChunk(cursor + 12, tables);
  // Header and tables are padded together: 12 + 30 = 42 bytes take up 48.
  const uint64_t section = 12 + tables + buffer_utils::PaddingOf(12 + tables, 8);
  LX_VLOG(1) << "max_term_id = " << v << ", first_class_id_ = " << first
             << ", class_num_ = " << count;
  LX_VLOG(1) << "bytes read = " << section;
  LX_VLOG(2) << "word to class map takes" << section;
  cursor += section;

  if (metadata_.internal_model_type() != kInternalModelType) {
    return ClassNGramError("Incorrect internal model type.");
  }
  auto internal = std::make_unique<ClassBigramModelReader>();
  // The padding can carry the cursor past the end of the chunk, where size - cursor would wrap;
  // the internal loader then gets an empty chunk.
  const MemoryChunk rest = cursor < size ? chunk.GetSubChunk(cursor, size - cursor) : MemoryChunk();
  absl::StatusOr<size_t> used = internal->LoadFromMemoryChunk(rest, "");
  if (!used.ok()) return used.status();
  // Every vocabulary word is looked up in the map.
  const WordId term_limit = internal->MaxTermID();
  // With v = 99 and a last word id of 100 the tables would be read past their end, as the look-ups
  // do not check. A map longer than the vocabulary is accepted.
  if (term_limit == WordIDTable::kNoId || v < term_limit) {
    return ClassNGramError("The word to class map does not cover the vocabulary.");
  }
  LX_VLOG(2) << "internal lm takes " << *used << " bytes.";
  cursor += *used;

  internal_ = std::move(internal);
  class_map_ = class_map;
  // Both table pointers point into class_map_, so they have to be set again whenever it is
  // replaced.
  word_classes_ = class_map_.GetConstBasePointer();
  // The one-byte codes follow the v + 1 two-byte classes directly; for v = 9 they begin 20 bytes
  // in.
  in_class_codes_ = word_classes_ + 2 * (v + 1);
  first_class_id_ = first;
  class_count_ = count;
  term_limit_ = term_limit;
  unk_id_ = internal_->UnkID();
  // The size returned is rounded up to 8, so that a caller can step to the next aligned item.
  return cursor + buffer_utils::PaddingOf(cursor, 8);
}

absl::Status ClassNGramModelReader::LoadFromFile(const std::string&, const std::string&) {
  return absl::UnimplementedError("[ClassNGramModelReader] LoadFromFile not implemented.");
}

// Stored data can name its reader by either string, so both have to stay even if the class is
// renamed.
LX_REGISTER_DATA_MODEL(ClassNGramModelReader, "ClassNGramModelReader", "ClassNGramModel")

}  // namespace z18a_vuvir::engine::hmm
