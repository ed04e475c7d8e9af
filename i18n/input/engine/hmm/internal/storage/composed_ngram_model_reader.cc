/*
 * Combines a main language model with ancillary models, each of which owns a range of word ids and
 * is represented in the main model by a class token. Loading reads a header of u32 words, loads
 * each sub-model from its offset and keeps ancillary models and their definitions at matching
 * indexes. A look-up first finds which range, if any, the words fall in, and then asks the main
 * model, one ancillary model or both. Look-ups use the main model without a null check, so a
 * successful load has to come first.
 */
#include "i18n/input/engine/hmm/internal/storage/composed_ngram_model_reader.h"

#include <algorithm>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "absl/strings/str_cat.h"
#include "base/logging.h"
#include "i18n/input/engine/hmm/internal/storage/bigram_model_reader.h"
#include "i18n/input/engine/hmm/internal/storage/internal/lm_reader_util.h"
#include "i18n/input/engine/hmm/internal/storage/model_creation.h"

namespace z18a_vuvir::engine::hmm {

namespace {

constexpr char kComposedReader[] = "ComposedNGramModelReader";

absl::Status ComposedError(std::string_view message) {
  return lm_internal::LoadError(kComposedReader, message);
}

// The sub-model whose blob lies at (offset, size): created by its type-name header, or
// else read as a headerless bigram model. `what` names it in errors.
absl::StatusOr<std::unique_ptr<LanguageModelReaderBase>> LoadSubModel(const MemoryChunk& chunk,
                                                                      uint32_t offset,
                                                                      uint32_t size,
                                                                      std::string_view what) {
  const MemoryChunk blob = chunk.GetSubChunk(offset, size);
  // Any null result leads to the bigram reader, whatever the cause, so for a blob with a damaged
  // name header the caller sees the bigram reader's error.
  std::unique_ptr<DataModelInterface> model(
      storage_utils::CreateModelWithNameHeader(blob, "", nullptr));
  if (model == nullptr) {
    auto bigram = std::make_unique<BigramModelReader>();
    absl::StatusOr<size_t> used = bigram->LoadFromMemoryChunk(blob, "");
    if (!used.ok()) return used.status();
    return std::unique_ptr<LanguageModelReaderBase>(std::move(bigram));
  }
  // The cast comes before release(), so a model of the wrong kind is still owned and freed on the
  // error return.
  auto* lm = dynamic_cast<LanguageModelReaderBase*>(model.get());
  if (lm == nullptr) return ComposedError(absl::StrCat("The ", std::string(what), " is not a language model."));
  model.release();
  return std::unique_ptr<LanguageModelReaderBase>(lm);
}

}  // namespace

ComposedNGramModelReader::ComposedNGramModelReader() = default;
ComposedNGramModelReader::~ComposedNGramModelReader() = default;

// Tells whether a history fits in 64 bits when its words are packed side by side. With 20-bit ids
// an order of 4 needs 60 bits and fits, while an order of 5 needs 80 and does not. Without a
// configured id width the answer is no.
bool ComposedNGramModelReader::IsHistorySupported() const {
  if (!params_.common_params().has_word_id_bits()) return false;
  const int64_t bits =
      int64_t{params_.common_params().word_id_bits()} * (StoredMaxOrder() - 1);
  return bits <= 64;
}

// Both ends of a range belong to it, and where ranges overlap the one stored first wins. The
// answer -1 means that the word is left to the main model.
int ComposedNGramModelReader::GetAncillaryModelId(WordId word) const {
  for (size_t i = 0; i < definitions_.size(); ++i) {
    if (definitions_[i].first_word_id <= word && word <= definitions_[i].last_word_id) {
      return static_cast<int>(i);
    }
  }
  return -1;
}

// Searches from the oldest word and returns the model of the first one that lies in a range. A
// count of 0 gives -1, which LookupNGram relies on for a single word.
int ComposedNGramModelReader::GetAncillaryModelId(const WordId* words, int count) const {
  for (int i = 0; i < count; ++i) {
    const int id = GetAncillaryModelId(words[i]);
    if (id >= 0) return id;
  }
  return -1;
}

ComposedNGramModelReader::WordId ComposedNGramModelReader::StringPiece2WordID(
    std::string_view word) const {
  const WordId unk = UnkID();
  // The main model has priority: a word that it knows keeps its id there even if an ancillary
  // model has it too.
  const WordId id = main_->StringPiece2WordID(word);
  if (id != unk) return id;
  for (const auto& model : ancillary_) {
    // A range model without the word answers with its own unknown id.
    const WordId other = model->StringPiece2WordID(word);
    // Both unknown ids have to be excluded, since the ancillary model's own may differ from the
    // main model's and would pass for a real word.
    if (other != unk && other != model->UnkID()) return other;
  }
  return unk;
}

// An empty string counts as not found, so the ancillary models are asked in order until one
// answers. The id is passed unchanged because all the models share one id space.
std::string ComposedNGramModelReader::WordID2String(WordId id) const {
  std::string word = main_->WordID2String(id);
  for (size_t i = 0; word.empty() && i < ancillary_.size(); ++i) {
    word = ancillary_[i]->WordID2String(id);
  }
  return word;
}

float ComposedNGramModelReader::LookupNGram(const WordId* words, int count,
                                            History* next_history, int* words_found) const {
  if (words == nullptr || count < 1) return lm_internal::kFloorScore;
  // Leaves out the last word. Once the history has entered a range, that ancillary model scores
  // the n-gram alone, even if the last word lies outside the range.
  const int in_history = GetAncillaryModelId(words, count - 1);
  if (in_history >= 0) {
    return ancillary_[in_history]->LookupNGram(words, count, next_history, words_found);
  }
  const int a = GetAncillaryModelId(words[count - 1]);
  if (a < 0) return main_->LookupNGram(words, count, next_history, words_found);
  // The caller's words are const and are needed again below, so the class token goes into a copy.
  std::vector<WordId> with_token(words, words + count);
  with_token.back() = definitions_[a].class_token;
  // With range 1000 to 1999 and token 50, the words {7, 1200} are scored as {7, 50} here and as
  // {7, 1200} by the ancillary model; -2 and -3 add up to -5. This call has to run first, so that
  // whatever the ancillary model writes to next_history and words_found is what stands.
  const float main_score = main_->LookupNGram(with_token.data(), count, next_history, words_found);
  return main_score + ancillary_[a]->LookupNGram(words, count, next_history, words_found);
}

// Gives no real score: every history and word get the floor score and the null history. Scores
// come from LookupNGram, which takes the words themselves.
float ComposedNGramModelReader::Lookup(History, WordId, History* next_history, int*) const {
  if (next_history != nullptr) *next_history = NullHistory();
  return lm_internal::kFloorScore;
}

void ComposedNGramModelReader::LookupNGramNextWordsContinuedBackoff(
    const WordId* words, int count, int limit, int* found, std::vector<WordId>* ids,
    std::vector<float>* scores, std::vector<int>* orders) const {
  if (found != nullptr) *found = 0;
  if (count < 1 || words == nullptr || ids == nullptr || scores == nullptr) return;
  // Keeps only the most recent words that the order can use: with order 3 and five words m is 2,
  // and the history starts at words + 3. An order of 1 leaves no history and nothing is proposed.
  const int m = std::min(StoredMaxOrder() - 1, count);
  if (m < 1) return;
  const WordId* history = words + count - m;
  // All m words are searched, as the word to be predicted is not among them.
  const int a = GetAncillaryModelId(history, m);
  if (a >= 0) {
    // An ancillary model that cannot list next words ends the search with *found at 0; the main
    // model is not asked instead.
    if (ancillary_[a]->has_lookup_nextwords()) {
      ancillary_[a]->LookupNGramNextWordsContinuedBackoff(history, m, limit, found, ids, scores,
                                                          orders);
    }
    return;
  }
  if (!main_->has_lookup_nextwords()) return;
  int main_found = 0;
  main_->LookupNGramNextWordsContinuedBackoff(history, m, limit, &main_found, ids, scores,
                                              orders);
  // Class tokens stand for whole ranges; they are never proposed as words.
  size_t kept = 0;
  // Closes the gaps in place: ids {4, 50, 9} with token 50 become {4, 9}. Since kept never passes
  // i, no entry is overwritten before it has been read, and scores and orders move along with
  // their ids.
  for (size_t i = 0; i < ids->size(); ++i) {
    if (class_tokens_.count((*ids)[i]) != 0) continue;
    (*ids)[kept] = (*ids)[i];
    if (i < scores->size()) (*scores)[kept] = (*scores)[i];
    if (orders != nullptr && i < orders->size()) (*orders)[kept] = (*orders)[i];
    ++kept;
  }
  ids->resize(kept);
  // The scores may be fewer than the ids; the minimum keeps resize from adding made-up zeros.
  scores->resize(std::min(scores->size(), kept));
  if (orders != nullptr) orders->resize(std::min(orders->size(), kept));
  // Replaces the main model's own count, which still includes the class tokens.
  if (found != nullptr) *found = static_cast<int>(kept);
}

absl::StatusOr<size_t> ComposedNGramModelReader::LoadFromMemoryChunk(const MemoryChunk& chunk,
                                                                     const std::string&) {
  const uint64_t size = chunk.GetSize();
  if (size == 0) return ComposedError("Empty chunk.");
  if (size % 8 != 0) return ComposedError("Chunk size is not aligned by 8 bytes.");
  const uint8_t* base = chunk.GetConstBasePointer();
  // Reads the i-th u32 of the chunk without a bounds check. Index 0 is covered by the two size
  // checks above, and the others by the header check below.
  auto word = [base](uint64_t i) { return lm_internal::LoadU32(base + 4 * i); };
  const uint64_t n = word(0);
  // Three words for the count and the main model, then five per ancillary model: n = 2 needs 13
  // words, or 52 bytes. The 64-bit arithmetic cannot wrap for any u32 count, and the check also
  // bounds the loop below.
  if (4 * (3 + 5 * n) > size) return ComposedError("The header does not fit in the chunk.");

  lm_internal::SubModelBudget budget;
  // One unit is taken before each sub-model is loaded, main and ancillary alike. A sub-model can
  // itself be a composed model, created by its name header.
  if (!budget.Take()) return ComposedError("Too many nested models.");
  absl::StatusOr<std::unique_ptr<LanguageModelReaderBase>> main =
      LoadSubModel(chunk, word(1), word(2), "main model");
  if (!main.ok()) return main.status();
  std::vector<std::unique_ptr<LanguageModelReaderBase>> ancillary;
  std::vector<AncillaryModelDefinition> definitions;
  std::set<WordId> tokens;
  for (uint64_t i = 0; i < n; ++i) {
    // Each entry is offset, size, first id, last id and class token; entry 1 starts at word 8.
    const uint64_t at = 3 + 5 * i;
    definitions.push_back(AncillaryModelDefinition{word(at + 2), word(at + 3), word(at + 4)});
    tokens.insert(word(at + 4));
    if (!budget.Take()) return ComposedError("Too many nested models.");
    absl::StatusOr<std::unique_ptr<LanguageModelReaderBase>> model =
        LoadSubModel(chunk, word(at), word(at + 1), absl::StrCat("ancillary model ", i));
    if (!model.ok()) return model.status();
    // Added in the same pass as its definition, so that an index found by range also picks the
    // right model.
    ancillary.push_back(std::move(*model));
  }
  // A second load replaces the first: appending would keep the old models' ranges first.
  main_ = std::move(*main);
  ancillary_ = std::move(ancillary);
  definitions_ = std::move(definitions);
  class_tokens_ = std::move(tokens);
  // Sub-models lie at offsets of their own choosing, so the whole chunk counts as used.
  return size;
}

absl::Status ComposedNGramModelReader::LoadFromFile(const std::string&, const std::string&) {
  LX_LOG(INFO) << "[ComposedNGramModelReader::LoadModelFromFile] "
               << "Starting loading composed ngram model.";
  return absl::UnimplementedError("[ComposedNGramModelReader] LoadFromFile not implemented.");
}

LX_REGISTER_DATA_MODEL(ComposedNGramModelReader, "ComposedNGramModelReader")

}  // namespace z18a_vuvir::engine::hmm
