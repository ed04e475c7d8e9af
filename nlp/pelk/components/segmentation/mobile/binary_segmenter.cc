#include "nlp/pelk/components/segmentation/mobile/binary_segmenter.h"

#include <algorithm>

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
  explicit BinarySegmenterImpl(const std::string& provider_name);

  bool is_valid() const { return valid_; }
  void Tokenize(std::string_view text, std::vector<Token*>* tokens) const;

 private:
  using Extractor = EmbeddingFeatureInterface<SentenceExtractor, Sentence, int>;

  bool Setup(TaskContext* context);
  static void CreateOneCharacterTokens(std::string_view text, Sentence* sentence);
  // `features` and `scores` are the caller's scratch, reused from one character to the next.
  int PredictLabel(const Sentence& sentence, int position, const WorkspaceSet& workspaces,
                   EmbeddingNetwork::FirstLayerCache* cache, std::vector<FeatureVector>* features,
                   std::vector<float>* scores) const;

  bool valid_ = false;
  Extractor feature_extractor_{"bin_segmenter"};
  std::unique_ptr<EmbeddingNetwork> network_;
  i18n::languages::Language language_ = i18n::languages::UNKNOWN_LANGUAGE;
};

BinarySegmenterImpl::BinarySegmenterImpl(const std::string& provider_name) {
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

int BinarySegmenterImpl::PredictLabel(const Sentence& sentence, int position,
                                      const WorkspaceSet& workspaces,
                                      EmbeddingNetwork::FirstLayerCache* cache,
                                      std::vector<FeatureVector>* features,
                                      std::vector<float>* scores) const {
  feature_extractor_.ExtractFeatures(workspaces, sentence, position, features);
  network_->ComputeFinalScores(*features, cache, scores);
  // The first of equal scores wins, so a tie continues the word.
  return static_cast<int>(std::max_element(scores->begin(), scores->end()) - scores->begin());
}

void BinarySegmenterImpl::Tokenize(std::string_view text, std::vector<Token*>* tokens) const {
  if (!valid_) {
    PELKM_LOG(WARNING) << "Tokenize invoked on invalid tokenizer";
    return;
  }
  // Malformed bytes would otherwise end the text (a truncated last character) or drop the
  // word they start; read in place as '?', every character keeps a word and its offsets.
  const std::string repaired = SegmenterUtils::RepairUtf8(text);
  // One token per character: an arena saves their allocations, in large blocks.
  google::protobuf::ArenaOptions arena_options;
  arena_options.start_block_size = 64 << 10;
  arena_options.max_block_size = 4 << 20;
  google::protobuf::Arena arena(arena_options);
  Sentence& sentence = *google::protobuf::Arena::CreateMessage<Sentence>(&arena);
  CreateOneCharacterTokens(repaired, &sentence);
  const int n = sentence.token_size();
  WorkspaceSet workspaces;
  feature_extractor_.Preprocess(&workspaces, &sentence);

  // A text repeats few characters and bigrams: the first layer is computed once for each.
  EmbeddingNetwork::FirstLayerCache cache;
  std::vector<FeatureVector> features;
  std::vector<float> scores;
  std::vector<Token*> words;
  Token* open = nullptr;
  bool previous_is_break = false;
  bool previous_is_punctuation = false;
  for (int i = 0; i < n; ++i) {
    const Token& c = sentence.token(i);
    const std::string& word = c.word();
    const bool is_break = SegmenterUtils::IsBreakChar(word);
    const bool is_punctuation =
        i18n::utf8::is_punctuation_or_symbol(word.data(), static_cast<int>(word.size()));
    const bool next_is_apostrophe = i < n - 1 && sentence.token(i + 1).word() == "'";
    const bool starts_word =
        i == 0 || previous_is_break || is_break ||
        ((language_ != i18n::languages::ENGLISH || previous_is_punctuation ||
          next_is_apostrophe || is_punctuation) &&
         PredictLabel(sentence, i, workspaces, &cache, &features, &scores) == 1);
    if (!starts_word && open != nullptr) {
      open->mutable_word()->append(word);
      open->set_end(c.end());
    } else if (!is_break) {
      open = new Token;
      open->set_word(word);
      open->set_start(c.start());
      open->set_end(c.end());
      words.push_back(open);
    } else {
      open = nullptr;
    }
    previous_is_break = is_break;
    previous_is_punctuation = is_punctuation;
  }
  for (Token* token : words) {
    if (SegmenterUtils::IsValidSegment(sentence, *token)) {
      tokens->push_back(token);
    } else {
      delete token;
    }
  }
}

BinarySegmenter::BinarySegmenter(const std::string& provider_name)
    : impl_(std::make_unique<BinarySegmenterImpl>(provider_name)) {}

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
