/*
 * Answers language-model queries by splitting the word id and the packed history, passing the
 * parts to one of two inner models and packing the result again. The lowest bit of a word id picks
 * the model, and the rest of the id is that model's own word id. Loading reads the parameters
 * first, because they name the types of both inner models and give the history widths, and then
 * the high and the low model in that order. Queries reach the models through plain pointers taken
 * from the handles and do not test them, so both models must be in place before the first query.
 */
#include "i18n/input/engine/hmm/internal/storage/double_level_language_model_reader.h"

#include <algorithm>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "absl/strings/str_cat.h"
#include "absl/strings/str_join.h"
#include "base/logging.h"
#include "i18n/input/engine/hmm/internal/storage/internal/lm_reader_util.h"
#include "i18n/input/engine/lib/buffer_utils.h"

namespace z18a_vuvir::engine::hmm {

namespace {

constexpr char kDoubleLevelReader[] = "DoubleLevelLanguageModelReader";

absl::Status DoubleLevelError(std::string_view message) {
  return lm_internal::LoadError(kDoubleLevelReader, message);
}

// A width outside 0 to 64 bits is taken as the nearer end, so that no shift reaches 64.
int Width(int32_t bits) { return std::clamp(bits, 0, 64); }

// Gives null for an empty handle and for a model of another kind. The pointer is borrowed: it
// stays valid only while a handle keeps the model alive.
const LanguageModelReaderBase* AsLanguageModel(const DataModelHandle& handle) {
  return handle ? dynamic_cast<const LanguageModelReaderBase*>(handle->get()) : nullptr;
}

// Creates and loads one inner model; `level` is "high" or "low".
absl::StatusOr<std::unique_ptr<DataModelInterface>> LoadInner(const MemoryChunk& chunk,
                                                              const std::string& type,
                                                              std::string_view level) {
  // The type name comes from the parameters in the blob, so a name the registry cannot create has
  // to end in an error here, not in a null model later.
  std::unique_ptr<DataModelInterface> model = DataModelInterfaceRegisterer::Global().Create(type);
  if (model == nullptr) return DoubleLevelError(absl::StrCat("Failed to create ", std::string(level), " level model ", type));
  // The inner model gets an empty load option; the option given to the outer load is not passed
  // down. Of the result only success counts, since the section's length header has already fixed
  // where the next section begins.
  absl::StatusOr<size_t> used = model->LoadFromMemoryChunk(chunk, "");
  if (!used.ok()) {
    return DoubleLevelError(absl::StrCat("Failed to load ", std::string(level), " level model:\n", used.status().message()));
  }
  // Lookups go through the inner models' histories: a model without them would stop
  // the process at the first lookup.
  auto* lm = dynamic_cast<LanguageModelReaderBase*>(model.get());
  if (lm == nullptr || !lm->IsHistorySupported()) {
    return DoubleLevelError(absl::StrCat("The ", std::string(level), " level model ", type,
                              " is not a language model that keeps histories."));
  }
  return model;
}

}  // namespace

// The two plain pointers are taken from the members, not from the parameters, which are empty once
// moved from. This relies on the handles being declared before the pointers in the class, as
// members are initialized in that order.
DoubleLevelLanguageModelReader::DoubleLevelLanguageModelReader(
    const proto::DoubleLevelLanguageModelParams& params, DataModelHandle high,
    DataModelHandle low)
    : params_(params),
      high_(std::move(high)),
      low_(std::move(low)),
      high_lm_(AsLanguageModel(high_)),
      low_lm_(AsLanguageModel(low_)) {}

DoubleLevelLanguageModelReader* DoubleLevelLanguageModelReader::CreateModelWithParams(
    const proto::DoubleLevelLanguageModelParams&) {
  LX_LOG(ERROR) << "[DoubleLevelLanguageModelReader::CreateModelWithParams] "
                << "Not implemented.";
  return nullptr;
}

// With the default width of 32, high 5 and low 7 give 0x0000000500000007. The low history is not
// masked, so it has to fit in its L bits or it would spill into the high part. At L = 64 the high
// history is dropped, because shifting a 64-bit value by 64 is undefined.
DoubleLevelLanguageModelReader::History DoubleLevelLanguageModelReader::Combine(
    History high, History low) const {
  const int l = Width(params_.low_level_history_bits());
  return (l >= 64 ? 0 : high << l) | low;
}

// With H = 32, 0x0000000500000007 shifts right by 32 and gives 5. This undoes Combine when H + L
// is 64 and the high history fits in H bits. H = 0 is answered apart, as it would need a shift by
// 64.
DoubleLevelLanguageModelReader::History DoubleLevelLanguageModelReader::HighPart(
    History history) const {
  const int h = Width(params_.high_level_history_bits());
  return h == 0 ? 0 : history >> (64 - h);
}

DoubleLevelLanguageModelReader::History DoubleLevelLanguageModelReader::LowPart(
    History history) const {
  const int l = Width(params_.low_level_history_bits());
  // For L = 32 the mask is 0xFFFFFFFF, which leaves 7 of 0x0000000500000007. L = 0 gives an empty
  // mask and so 0, while L = 64 would overflow the shift and returns the whole history instead.
  return l >= 64 ? history : history & ((History{1} << l) - 1);
}

DoubleLevelLanguageModelReader::History DoubleLevelLanguageModelReader::NullHistory() const {
  return Combine(high()->NullHistory(), low()->NullHistory());
}

DoubleLevelLanguageModelReader::History DoubleLevelLanguageModelReader::SentenceStartHistory()
    const {
  // Without the flag a sentence starts from no context at all. With it only the high part carries
  // the sentence start; the low part stays null because no unknown word has been opened yet.
  if (!params_.common_params().use_sentence_start_history()) return NullHistory();
  return Combine(high()->SentenceStartHistory(), low()->NullHistory());
}

// Integer division drops the marker bit: id 7 is word 3 of the high model, id 6 is entry 3 of the
// low one.
std::string DoubleLevelLanguageModelReader::WordID2String(WordId id) const {
  return (id & 1) != 0 ? high()->WordID2String(id / 2) : low()->WordID2String(id / 2);
}

DoubleLevelLanguageModelReader::WordId DoubleLevelLanguageModelReader::StringPiece2WordID(
    std::string_view word) const {
  // The high model is asked first, so a string known to both models gets the odd id. If neither
  // knows it, the result is the high model's unknown word, which is odd as well.
  const WordId w = high()->StringPiece2WordID(word);
  if (w != high()->UnkID()) return High(w);
  const WordId u = low()->StringPiece2WordID(word);
  if (u != low()->UnkID()) return 2 * u;
  return UnkID();
}

int DoubleLevelLanguageModelReader::StoredMaxOrder() const {
  return std::max(high()->StoredMaxOrder(), low()->StoredMaxOrder());
}

float DoubleLevelLanguageModelReader::Lookup(History history, WordId word, History* next_history,
                                             int* words_found) const {
  const History low_history = LowPart(history);
  const History low_null = low()->NullHistory();
  if ((word & 1) != 0) {
    if (low_history != low_null) {
      LX_LOG_FIRST_N(INFO, 5) << "Next state is word but low level history is not null.";
    }
    // The inner model writes to a local, since its history must be packed before the caller sees
    // it and the caller may pass null.
    History n = 0;
    const float score = high()->Lookup(HighPart(history), word / 2, &n, words_found);
    // A whole word leaves no spelling open, so the low part is set back to null whatever it held
    // before.
    if (next_history != nullptr) *next_history = Combine(n, low_null);
    return score;
  }
  // An unknown word spelled with syllables a and b arrives as four even ids: start, a, b, end. The
  // start takes the high model's score for an unknown word, and the other three take low-model
  // scores.
  const WordId s = word / 2;
  if (s == low()->SentenceStartID()) {
    if (low_history != low_null) {
      LX_LOG_FIRST_N(INFO, 5) << "Next state is BOW but low level history is not null.";
    }
    History n = 0;
    const float score = high()->Lookup(HighPart(history), high()->UnkID(), &n, words_found);
    // The high history moves past the unknown word here, once, and the low model starts afresh for
    // its spelling.
    if (next_history != nullptr) *next_history = Combine(n, low()->SentenceStartHistory());
    return score;
  }
  if (low_history == low_null) {
    LX_LOG_FIRST_N(INFO, 5) << "Next state is syllable but low level history is null.";
  }
  History m = 0;
  const float score = low()->Lookup(low_history, s, &m, words_found);
  // The end of the spelling closes the unknown word. Nulling the low part lets the next word or
  // start find the state it expects.
  if (s == low()->SentenceEndID()) m = low_null;
  // The high part is carried over unchanged, because the unknown word was already added to it when
  // the spelling opened.
  if (next_history != nullptr) *next_history = Combine(HighPart(history), m);
  return score;
}

float DoubleLevelLanguageModelReader::LookupNGram(const WordId* words, int count,
                                                  History* next_history,
                                                  int* words_found) const {
  if (words == nullptr || count < 1) return lm_internal::kFloorScore;
  // The ids are copied because the caller's array is const; 2w + 1 halves to w, so 7 becomes 3.
  std::vector<WordId> halved(words, words + count);
  for (WordId& w : halved) {
    if ((w & 1) == 0) {
      LX_LOG_FIRST_N(WARNING, 10)
          << "DoubleLevelLanguageModelReader::LookupNGram only supports "
          << "lookup for a sequence high level words: " << absl::StrJoin(words, words + count, ",");
      // A syllable has no high-level score: no score rather than the floor.
      return 0.0f;
    }
    w /= 2;
  }
  return high()->LookupNGram(halved.data(), count, next_history, words_found);
}

void DoubleLevelLanguageModelReader::LookupNGramNextWordsContinuedBackoff(
    const WordId* words, int count, int limit, int* found, std::vector<WordId>* ids,
    std::vector<float>* scores, std::vector<int>* orders) const {
  std::vector<WordId> halved;
  // A null array counts as an empty context whatever the count says, since the size of the copy is
  // what goes to the high model. One even id ends the call with nothing found.
  for (int i = 0; words != nullptr && i < count; ++i) {
    if ((words[i] & 1) == 0) {
      if (found != nullptr) *found = 0;
      return;
    }
    halved.push_back(words[i] / 2);
  }
  if (!high()->has_lookup_nextwords() || ids == nullptr) {
    if (found != nullptr) *found = 0;
    return;
  }
  high()->LookupNGramNextWordsContinuedBackoff(halved.data(), static_cast<int>(halved.size()),
                                               limit, found, ids, scores, orders);
  // The high model answers in its own ids, so they are turned into odd ids before the caller sees
  // them.
  for (WordId& id : *ids) id = High(id);
}

absl::StatusOr<size_t> DoubleLevelLanguageModelReader::LoadFromMemoryChunk(
    const MemoryChunk& chunk, const std::string&) {
  size_t cursor = 0;
  std::string bytes;
  if (!buffer_utils::ReadStringFromPtrWithLengthHeaderAligned(
          chunk.GetConstBasePointer(), static_cast<size_t>(chunk.GetSize()), 8, &cursor,
          &bytes)) {
    return DoubleLevelError("Can't read meta data string.");
  }
  if (!params_.ParseFromString(bytes)) return DoubleLevelError("Can't parse meta data.");
  lm_internal::SubModelBudget budget;
  // One unit is taken for each inner model before either is created, so a refused budget ends the
  // load early.
  if (!budget.Take() || !budget.Take()) return DoubleLevelError("Too many nested models.");
  MemoryChunk high_chunk;
  if (!buffer_utils::GetSubMemoryChunkWithLengthHeaderAligned(chunk, 8, &cursor, &high_chunk)) {
    return DoubleLevelError("Failed to load high level model chunk.");
  }
  absl::StatusOr<std::unique_ptr<DataModelInterface>> high =
      LoadInner(high_chunk, params_.high_level_model_type(), "high");
  if (!high.ok()) return high.status();
  MemoryChunk low_chunk;
  if (!buffer_utils::GetSubMemoryChunkWithLengthHeaderAligned(chunk, 8, &cursor, &low_chunk)) {
    return DoubleLevelError("Failed to load low level model.");
  }
  absl::StatusOr<std::unique_ptr<DataModelInterface>> low =
      LoadInner(low_chunk, params_.low_level_model_type(), "low");
  if (!low.ok()) return low.status();
  // The handles are replaced only after both inner models have loaded. The plain pointers must be
  // taken again right after, as they would otherwise still refer to the former models.
  high_.reset(DataModelHolder::Create(std::move(*high)));
  low_.reset(DataModelHolder::Create(std::move(*low)));
  high_lm_ = AsLanguageModel(high_);
  low_lm_ = AsLanguageModel(low_);
  return cursor;
}

absl::Status DoubleLevelLanguageModelReader::LoadFromFile(const std::string&,
                                                          const std::string&) {
  return absl::UnimplementedError("[DoubleLevelLanguageModelReader] LoadFromFile not implemented.");
}

LX_REGISTER_DATA_MODEL(DoubleLevelLanguageModelReader, "DoubleLevelLanguageModelReader",
                       "DoubleLevelLanguageModel")

}  // namespace z18a_vuvir::engine::hmm
