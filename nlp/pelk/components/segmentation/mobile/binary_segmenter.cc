#include "nlp/pelk/components/segmentation/mobile/binary_segmenter.h"

#include <algorithm>
#include <cstdint>
#include <memory>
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
#include "nlp/pelk/components/segmentation/mobile/model_provider_from_static_data.h"

namespace nlp_pelk::mobile {

class BinarySegmenterImpl {
 public:
  BinarySegmenterImpl(const std::string& provider_name, bool reuse_computations);

  bool is_valid() const { return valid_; }
  void Tokenize(std::string_view text, std::vector<Token*>* tokens) const;

 private:
  using Extractor = EmbeddingFeatureInterface<SentenceExtractor, Sentence, int>;

  bool Setup(TaskContext* context);
  static void CreateOneCharacterTokens(std::string_view text, Sentence* sentence);

  const bool reuse_computations_;
  bool valid_ = false;
  Extractor feature_extractor_{"bin_segmenter"};
  std::unique_ptr<EmbeddingNetwork> network_;
  i18n::languages::Language language_ = i18n::languages::UNKNOWN_LANGUAGE;
};

BinarySegmenterImpl::BinarySegmenterImpl(const std::string& provider_name,
                                         bool reuse_computations)
    : reuse_computations_(reuse_computations) {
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

void BinarySegmenterImpl::CreateOneCharacterTokens(std::string_view text, Sentence* sentence) {
  std::vector<std::string_view> chars;
  SegmenterUtils::GetUTF8Chars(text, &chars);
  SegmenterUtils::SetCharsAsTokens(text, chars, sentence);
}

void BinarySegmenterImpl::Tokenize(std::string_view text, std::vector<Token*>* tokens) const {
  if (!valid_) {
    PELKM_LOG(WARNING) << "Tokenize invoked on invalid tokenizer";
    return;
  }
  // Malformed bytes would otherwise end the text (a truncated last character) or drop the
  // word they start; read in place as '?', every character keeps a word and its offsets.
  const std::string repaired = SegmenterUtils::RepairUtf8(text);
  // One token per character: an arena saves their allocations, in large blocks. Its first
  // block is this thread's, kept between calls (up to a bound) at the size the last call
  // needed: memory handed back to the system after every call costs a page fault for every
  // page the next call touches again.
  constexpr size_t kMaxKeptArenaBytes = size_t{32} << 20;
  thread_local std::vector<char> kept_block;
  // Grows the kept block once the arena, declared after it, has let go of it.
  struct GrowKeptBlock {
    size_t needed = 0;
    ~GrowKeptBlock() {
      if (needed > kept_block.size()) std::vector<char>(needed).swap(kept_block);
    }
  } grow;
  google::protobuf::ArenaOptions arena_options;
  arena_options.start_block_size = 64 << 10;
  arena_options.max_block_size = 4 << 20;
  if (!kept_block.empty()) {
    arena_options.initial_block = kept_block.data();
    arena_options.initial_block_size = kept_block.size();
  }
  google::protobuf::Arena arena(arena_options);
  Sentence& sentence = *google::protobuf::Arena::CreateMessage<Sentence>(&arena);
  CreateOneCharacterTokens(repaired, &sentence);
  const int n = sentence.token_size();
  WorkspaceSet workspaces;
  feature_extractor_.Preprocess(&workspaces, &sentence);

  // A text repeats few characters and bigrams, and often whole windows of them: the first
  // layer is computed once per value and the network once per window.
  EmbeddingNetwork::ScoreMemo memo;
  std::vector<FeatureVector> features;
  std::vector<float> scores;
  // What each distinct character is, looked up once: views into the sentence's tokens.
  constexpr uint8_t kBreak = 1;
  constexpr uint8_t kPunctuation = 2;
  absl::flat_hash_map<std::string_view, uint8_t> kinds;
  std::vector<Token*> words;
  Token* open = nullptr;
  bool previous_is_break = false;
  bool previous_is_punctuation = false;
  for (int i = 0; i < n; ++i) {
    const std::string& word = sentence.token(i).word();
    auto [kind, inserted] = kinds.try_emplace(word, 0);
    if (inserted) {
      kind->second = (SegmenterUtils::IsBreakChar(word) ? kBreak : 0) |
                     (i18n::utf8::is_punctuation_or_symbol(word.data(),
                                                           static_cast<int>(word.size()))
                          ? kPunctuation
                          : 0);
    }
    const bool is_break = (kind->second & kBreak) != 0;
    const bool is_punctuation = (kind->second & kPunctuation) != 0;
    const bool next_is_apostrophe = i < n - 1 && sentence.token(i + 1).word() == "'";
    bool starts_word = i == 0 || previous_is_break || is_break;
    if (!starts_word && (language_ != i18n::languages::ENGLISH || previous_is_punctuation ||
                         next_is_apostrophe || is_punctuation)) {
      feature_extractor_.ExtractFeatures(workspaces, sentence, i, &features);
      if (reuse_computations_) {
        network_->ComputeFinalScores(features, &memo, &scores);
      } else {
        network_->ComputeFinalScores(features, &scores);
      }
      // The first of equal scores wins, so a tie continues the word.
      starts_word = std::max_element(scores.begin(), scores.end()) != scores.begin();
    }
    if (!starts_word && open != nullptr) {
      open->mutable_word()->append(word);
      open->set_end(sentence.token(i).end());
    } else if (!is_break) {
      open = new Token;
      open->set_word(word);
      open->set_start(sentence.token(i).start());
      open->set_end(sentence.token(i).end());
      words.push_back(open);
    } else {
      open = nullptr;
    }
    previous_is_break = is_break;
    previous_is_punctuation = is_punctuation;
  }
  grow.needed = std::min(static_cast<size_t>(arena.SpaceAllocated()), kMaxKeptArenaBytes);
  for (Token* token : words) {
    if (SegmenterUtils::IsValidSegment(sentence, *token)) {
      tokens->push_back(token);
    } else {
      delete token;
    }
  }
}

BinarySegmenter::BinarySegmenter(const std::string& provider_name, bool reuse_computations)
    : impl_(std::make_unique<BinarySegmenterImpl>(provider_name, reuse_computations)) {}

BinarySegmenter::~BinarySegmenter() = default;

bool BinarySegmenter::is_valid() const { return impl_->is_valid(); }

void BinarySegmenter::Tokenize(std::string_view text, std::vector<Token*>* tokens) const {
  for (Token* token : *tokens) delete token;
  tokens->clear();
  impl_->Tokenize(text, tokens);
}

SegmenterForTranslate::SegmenterForTranslate()
    : BinarySegmenter(segmenter::RegisterModelProviderFromStaticData()) {}

}  // namespace nlp_pelk::mobile
