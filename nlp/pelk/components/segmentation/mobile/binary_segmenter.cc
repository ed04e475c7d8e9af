#include "nlp/pelk/components/segmentation/mobile/binary_segmenter.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <memory>
#include <typeinfo>
#include <utility>

#include "absl/container/flat_hash_map.h"
#include "google/protobuf/arena.h"
#include "i18n/languages/internal/languages.h"
#include "i18n/utf8/char_properties.h"
#include "nlp/pelk/components/common/mobile/embedding_feature_extractor.h"
#include "nlp/pelk/components/common/mobile/embedding_network.h"
#include "nlp/pelk/components/common/mobile/lite_logging.h"
#include "nlp/pelk/components/common/mobile/model_provider.h"
#include "nlp/pelk/components/common/mobile/segmenter_utils.h"
#include "nlp/pelk/components/common/mobile/sentence_feature_function.h"
#include "nlp/pelk/components/common/mobile/sentence_features.h"
#include "nlp/pelk/components/segmentation/mobile/model_provider_from_static_data.h"

namespace nlp_pelk::mobile {
namespace {

constexpr uint8_t kBreak = 1;
constexpr uint8_t kPunctuation = 2;

// The bytes of one well-formed character as a number: its first byte fixes its length, so
// distinct characters give distinct keys.
uint32_t CharKey(std::string_view c) {
  uint32_t key = 0;
  std::memcpy(&key, c.data(), std::min<size_t>(c.size(), sizeof(key)));
  return key;
}

// A feature whose value is read from a per-character table: the identifier of the
// character, or of the character bigram, at the focus moved by `offset`.
struct TableFeature {
  FeatureType* type;
  bool bigram;
  int64_t offset;
};

uint64_t NextSegmenterId() {
  static std::atomic<uint64_t> next{1};
  return next.fetch_add(1, std::memory_order_relaxed);
}

}  // namespace

class BinarySegmenterImpl {
 public:
  BinarySegmenterImpl(const std::string& provider_name, bool reuse_computations);

  bool is_valid() const { return valid_; }
  void Tokenize(std::string_view text, std::vector<Token*>* tokens) const;

 private:
  using Extractor = EmbeddingFeatureInterface<SentenceExtractor, Sentence, int>;

  // Byte offsets (inclusive) of a word in the text.
  struct WordSpan {
    int start;
    int end;
  };
  // Per-call tables up to this many entries stay with the thread for the next call.
  static constexpr size_t kMaxKeptRows = size_t{1} << 20;
  // Decisions kept per call, on text that never repeats a window.
  static constexpr size_t kMaxKeptDecisions = size_t{1} << 15;

  bool Setup(TaskContext* context);
  // Appends the words of well-formed `text` in order.
  void FindWords(std::string_view text, std::vector<WordSpan>* words) const;
  static void DeleteTokens(std::vector<Token*>* tokens);
  // Plans the features as table reads when every one of them is a chain of "offset"
  // locators over "char" or "char-bigram" (the functions themselves, not a derived kind).
  void PlanTableFeatures();
  bool PlanFeature(const SentenceFeature& function, int64_t offset,
                   std::vector<TableFeature>* space);

  // What a thread keeps from one call to the next for the segmenter it last served: the
  // identifiers and kinds of the characters seen, and the network's memo and decisions. A
  // text is segmented in many short calls (one per run of one script), which would
  // otherwise each start cold.
  struct ThreadState {
    uint64_t owner = 0;  // id_ of the segmenter the state belongs to
    struct CharInfo {
      int id = 0;
      uint8_t kind = 0;
    };
    absl::flat_hash_map<uint32_t, CharInfo> distinct;
    EmbeddingNetwork::ScoreMemo memo;
    absl::flat_hash_map<std::string, bool> decisions;
    std::vector<FeatureVector> features;
    std::vector<float> scores;
    std::string key;
  };
  // The calling thread's state, emptied when it last served another segmenter.
  ThreadState& StateOfThisThread() const;

  const bool reuse_computations_;
  // Distinct for every segmenter of the process, so that a thread's state is never read
  // for another one (which may have another model), even at the same address.
  const uint64_t id_;
  bool valid_ = false;
  Extractor feature_extractor_{"bin_segmenter"};
  std::unique_ptr<EmbeddingNetwork> network_;
  i18n::languages::Language language_ = i18n::languages::UNKNOWN_LANGUAGE;
  // With a plan, the features read per-character identifier tables, which give the values
  // the functions compute over a sentence of one-character tokens without building it.
  bool planned_ = false;
  std::vector<std::vector<TableFeature>> plan_;  // per space
  // The planned features that can change the network's scores, the key of its decisions.
  std::vector<TableFeature> decision_features_;
  const CharFeatureFunction* char_feature_ = nullptr;
  const CharBigramFeatureFunction* bigram_feature_ = nullptr;
};

BinarySegmenterImpl::BinarySegmenterImpl(const std::string& provider_name,
                                         bool reuse_computations)
    : reuse_computations_(reuse_computations), id_(NextSegmenterId()) {
  const segmenter::ModelProvider* provider = segmenter::GetModelProvider(provider_name);
  if (provider == nullptr) {
    PELKM_LOG(ERROR) << "Unable to get model provider " << provider_name;
    return;
  }
  const EmbeddingNetworkParams* params = provider->GetNnParams();
  if (params == nullptr) {
    PELKM_LOG(ERROR) << "Unable to get NN params";
    return;
  }
  // Model data are checked before use: a provider's shapes are refused here, not read past.
  absl::StatusOr<std::unique_ptr<EmbeddingNetwork>> network = EmbeddingNetwork::Create(params);
  if (!network.ok()) {
    PELKM_LOG(ERROR) << "Unable to build the network of " << provider_name << ": "
                     << network.status().message();
    return;
  }
  network_ = std::move(*network);
  const TaskContext* provider_context = provider->GetTaskContext();
  if (provider_context == nullptr) {
    PELKM_LOG(ERROR) << "Unable to get TaskContext";
    return;
  }
  TaskContext context = *provider_context;
  context.SetParameter(segmenter::ModelProvider::GetTaskContextParameterName(), provider_name);
  if (!Setup(&context)) return;
  if (absl::Status status = feature_extractor_.Init(&context); !status.ok()) {
    PELKM_LOG(ERROR) << "Unable to initialize the features of " << provider_name << ": "
                     << status.message();
    return;
  }
  if (absl::Status status = network_->CheckFeatureSpaces(
          feature_extractor_.feature_extractor().FeatureTypesBySpace());
      !status.ok()) {
    PELKM_LOG(ERROR) << "The features of " << provider_name
                     << " do not fit its network: " << status.message();
    return;
  }
  PlanTableFeatures();
  valid_ = true;
}

bool BinarySegmenterImpl::Setup(TaskContext* context) {
  if (absl::Status status = feature_extractor_.Setup(context); !status.ok()) {
    PELKM_LOG(ERROR) << "Unable to set up the segmenter's features: " << status.message();
    return false;
  }
  const std::string code = context->Get("language", "");
  if (!LanguageFromCode(code, &language_)) {
    PELKM_LOG(ERROR) << "Unknown segmenter language \"" << code << "\"";
    return false;
  }
  return true;
}

void BinarySegmenterImpl::PlanTableFeatures() {
  const auto& spaces = feature_extractor_.feature_extractor();
  std::vector<std::vector<TableFeature>> plan(spaces.NumEmbeddings());
  for (int s = 0; s < spaces.NumEmbeddings(); ++s) {
    for (const auto& function : spaces.extractor(s).functions()) {
      if (!PlanFeature(*function, 0, &plan[s])) {
        char_feature_ = nullptr;
        bigram_feature_ = nullptr;
        return;
      }
    }
  }
  plan_ = std::move(plan);
  for (int s = 0; s < static_cast<int>(plan_.size()); ++s) {
    for (const TableFeature& feature : plan_[s]) {
      if (network_->SlotMatters(s, feature.type->base())) decision_features_.push_back(feature);
    }
  }
  planned_ = true;
}

bool BinarySegmenterImpl::PlanFeature(const SentenceFeature& function, int64_t offset,
                                      std::vector<TableFeature>* space) {
  const std::type_info& kind = typeid(function);
  if (kind == typeid(Offset)) {
    const auto& locator = static_cast<const Offset&>(function);
    for (const auto& nested : locator.nested()) {
      if (!PlanFeature(*nested, offset + locator.argument(), space)) return false;
    }
    return true;
  }
  // Every character function of one extractor reads the one provider of its context; the
  // check keeps the single table honest should that ever change.
  if (kind == typeid(CharFeatureFunction)) {
    const auto& chars = static_cast<const CharFeatureFunction&>(function);
    if (char_feature_ != nullptr && char_feature_->map() != chars.map()) return false;
    char_feature_ = &chars;
    space->push_back({function.feature_type(), false, offset});
    return true;
  }
  if (kind == typeid(CharBigramFeatureFunction)) {
    const auto& bigrams = static_cast<const CharBigramFeatureFunction&>(function);
    if (bigram_feature_ != nullptr && bigram_feature_->map() != bigrams.map()) return false;
    bigram_feature_ = &bigrams;
    space->push_back({function.feature_type(), true, offset});
    return true;
  }
  return false;
}

void BinarySegmenterImpl::FindWords(std::string_view text, std::vector<WordSpan>* words) const {
  // Character i is text[rows[i].start, rows[i + 1].start).
  struct CharRow {
    int start;
    int char_id;
    int bigram_id;
    uint8_t kind;
  };
  thread_local std::vector<CharRow> rows;
  rows.clear();
  for (size_t pos = 0; pos < text.size();
       pos += SegmenterUtils::CharLength(static_cast<unsigned char>(text[pos]))) {
    rows.push_back({static_cast<int>(pos), 0, 0, 0});
  }
  const int n = static_cast<int>(rows.size());
  rows.push_back({static_cast<int>(text.size()), 0, 0, 0});
  const auto char_at = [&](int i) {
    return text.substr(rows[i].start, rows[i + 1].start - rows[i].start);
  };

  ThreadState& state = StateOfThisThread();
  // What each character is (and its identifier when the plan reads one), looked up once
  // per distinct character: a text repeats few.
  auto& distinct = state.distinct;
  if (distinct.size() >= kMaxKeptDecisions) distinct.clear();
  for (int i = 0; i < n; ++i) {
    const std::string_view c = char_at(i);
    auto [info, inserted] = distinct.try_emplace(CharKey(c));
    if (inserted) {
      info->second.kind =
          (SegmenterUtils::IsBreakChar(c) ? kBreak : 0) |
          (i18n::utf8::is_punctuation_or_symbol(c.data(), static_cast<int>(c.size()))
               ? kPunctuation
               : 0);
      if (char_feature_ != nullptr) info->second.id = char_feature_->GetFeatureID(c);
    }
    rows[i].kind = info->second.kind;
    rows[i].char_id = info->second.id;
  }
  if (bigram_feature_ != nullptr) {
    for (int i = 0; i + 1 < n; ++i) {
      rows[i].bigram_id = bigram_feature_->GetFeatureID(
          text.substr(rows[i].start, rows[i + 2].start - rows[i].start));
    }
  }

  // Without a plan the features run over a sentence of one-character tokens, in an arena:
  // one token per character saves its allocations in large blocks.
  std::unique_ptr<google::protobuf::Arena> arena;
  Sentence* sentence = nullptr;
  WorkspaceSet workspaces;
  if (!planned_) {
    google::protobuf::ArenaOptions arena_options;
    arena_options.start_block_size = 64 << 10;
    arena_options.max_block_size = 4 << 20;
    arena = std::make_unique<google::protobuf::Arena>(arena_options);
    sentence = google::protobuf::Arena::CreateMessage<Sentence>(arena.get());
    std::vector<std::string_view> chars(n);
    for (int i = 0; i < n; ++i) chars[i] = char_at(i);
    SegmenterUtils::SetCharsAsTokens(text, chars, sentence);
    feature_extractor_.Preprocess(&workspaces, sentence);
  }
  // The value of a planned feature at character i.
  const CharRow* const row = rows.data();
  const int no_bigram = bigram_feature_ != nullptr ? bigram_feature_->map_size() + 1 : 0;
  const int no_char = char_feature_ != nullptr ? char_feature_->map_size() + 2 : 0;
  const auto table_value = [&](const TableFeature& feature, int i) -> int {
    const int64_t focus = i + feature.offset;
    if (feature.bigram) return focus >= 0 && focus < n - 1 ? row[focus].bigram_id : no_bigram;
    return focus >= 0 && focus < n ? row[focus].char_id : no_char;
  };
  std::vector<FeatureVector>& features = state.features;
  features.resize(plan_.size());
  const auto extract = [&](int i) {
    if (!planned_) {
      feature_extractor_.ExtractFeatures(workspaces, *sentence, i, &features);
      return;
    }
    for (size_t s = 0; s < plan_.size(); ++s) {
      FeatureVector& vector = features[s];
      vector.clear();
      for (const TableFeature& feature : plan_[s]) vector.add(feature.type, table_value(feature, i));
    }
  };

  // A text repeats few characters and bigrams, and often whole windows of them: the first
  // layer is computed once per value and the network once per window.
  EmbeddingNetwork::ScoreMemo& memo = state.memo;
  std::vector<float>& scores = state.scores;
  const auto network_starts_word = [&](int i) {
    extract(i);
    if (reuse_computations_) {
      network_->ComputeFinalScores(features, &memo, &scores);
    } else {
      network_->ComputeFinalScores(features, &scores);
    }
    // The first of equal scores wins, so a tie continues the word.
    return std::max_element(scores.begin(), scores.end()) != scores.begin();
  };
  // With a plan the window's table values are the whole input of the network, and those
  // that can change its scores decide: the decision they led to is kept under them, and a
  // repeat needs neither features nor network.
  absl::flat_hash_map<std::string, bool>& decisions = state.decisions;
  std::string& key = state.key;
  key.assign(decision_features_.size() * sizeof(int), '\0');
  const auto starts_word_at = [&](int i) {
    if (!planned_ || !reuse_computations_) return network_starts_word(i);
    char* out = key.data();
    for (const TableFeature& feature : decision_features_) {
      const int value = table_value(feature, i);
      std::memcpy(out, &value, sizeof(value));
      out += sizeof(value);
    }
    if (auto it = decisions.find(key); it != decisions.end()) return it->second;
    if (decisions.size() >= kMaxKeptDecisions) decisions.clear();
    const bool starts_word = network_starts_word(i);
    decisions.emplace(key, starts_word);
    return starts_word;
  };
  bool previous_is_break = false;
  bool previous_is_punctuation = false;
  for (int i = 0; i < n; ++i) {
    const bool is_break = (rows[i].kind & kBreak) != 0;
    const bool is_punctuation = (rows[i].kind & kPunctuation) != 0;
    const bool next_is_apostrophe = i < n - 1 && char_at(i + 1) == "'";
    bool starts_word = i == 0 || previous_is_break || is_break;
    if (!starts_word && (language_ != i18n::languages::ENGLISH || previous_is_punctuation ||
                         next_is_apostrophe || is_punctuation)) {
      starts_word = starts_word_at(i);
    }
    if (!starts_word && !words->empty()) {
      words->back().end = rows[i + 1].start - 1;
    } else if (!is_break) {
      words->push_back({rows[i].start, rows[i + 1].start - 1});
    }
    previous_is_break = is_break;
    previous_is_punctuation = is_punctuation;
  }
  // A large text's rows are not kept for the next call.
  if (rows.capacity() > kMaxKeptRows) std::vector<CharRow>().swap(rows);
}

BinarySegmenterImpl::ThreadState& BinarySegmenterImpl::StateOfThisThread() const {
  thread_local ThreadState state;
  if (state.owner != id_) {
    state.distinct.clear();
    state.memo.Clear();
    state.decisions.clear();
    state.owner = id_;
  }
  return state;
}

void BinarySegmenterImpl::Tokenize(std::string_view input, std::vector<Token*>* tokens) const {
  if (!valid_) {
    DeleteTokens(tokens);
    PELKM_LOG(WARNING) << "Tokenize invoked on invalid tokenizer";
    return;
  }
  // Malformed bytes would otherwise end the text (a truncated last character) or drop the
  // word they start; read in place as '?', every character keeps a word and its offsets.
  // Well-formed text is read where it lies unless the tokens about to be overwritten hold
  // it; a copy costs less than finding out whether they do.
  std::string repaired;
  std::string_view text = input;
  if (!SegmenterUtils::IsWellFormedUtf8(input)) {
    repaired = SegmenterUtils::RepairUtf8(input);
    text = repaired;
  } else if (!tokens->empty()) {
    repaired.assign(input);
    text = repaired;
  }
  thread_local std::vector<WordSpan> words;
  words.clear();
  FindWords(text, &words);
  // The caller's token objects take the new words (a word's string keeps its buffer), and
  // only the ones left over are deleted or missing ones made: a caller that hands the same
  // vector back call after call then pays no allocation per word.
  size_t count = 0;
  for (const WordSpan& span : words) {
    if (!SegmenterUtils::IsValidSegment(text, span.start, span.end)) continue;
    Token* token;
    if (count < tokens->size() && (*tokens)[count] != nullptr) {
      token = (*tokens)[count];
      token->Clear();
    } else if (count < tokens->size()) {
      token = (*tokens)[count] = new Token;
    } else {
      token = new Token;
      tokens->push_back(token);
    }
    token->set_word(text.data() + span.start, span.end - span.start + 1);
    token->set_start(span.start);
    token->set_end(span.end);
    ++count;
  }
  // Last first: the allocator then hands the memory out again in ascending order.
  for (size_t k = tokens->size(); k > count; --k) delete (*tokens)[k - 1];
  tokens->resize(count);
  if (words.capacity() > kMaxKeptRows) std::vector<WordSpan>().swap(words);
}

void BinarySegmenterImpl::DeleteTokens(std::vector<Token*>* tokens) {
  // Last first: the allocator then hands the memory out again in ascending order.
  for (auto it = tokens->rbegin(); it != tokens->rend(); ++it) delete *it;
  tokens->clear();
}

BinarySegmenter::BinarySegmenter(const std::string& provider_name, bool reuse_computations)
    : impl_(std::make_unique<BinarySegmenterImpl>(provider_name, reuse_computations)) {}

BinarySegmenter::~BinarySegmenter() = default;

bool BinarySegmenter::is_valid() const { return impl_->is_valid(); }

void BinarySegmenter::Tokenize(std::string_view text, std::vector<Token*>* tokens) const {
  impl_->Tokenize(text, tokens);
}

SegmenterForTranslate::SegmenterForTranslate()
    : BinarySegmenter(segmenter::RegisterModelProviderFromStaticData()) {}

}  // namespace nlp_pelk::mobile
