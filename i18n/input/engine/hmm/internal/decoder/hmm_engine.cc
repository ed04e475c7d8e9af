// The engine's construction, settings and data models. The input pipeline is in
// hmm_engine_pipeline.cc, the queries in hmm_engine_queries.cc.
#include "i18n/input/engine/hmm/internal/decoder/hmm_engine.h"

#include <iterator>
#include <utility>

#include "base/logging.h"
#include "base/strings.h"
#include "i18n/input/engine/formats/prediction_setting.pb.h"
#include "i18n/input/engine/hmm/internal/decoder/contextual_ngram_viterbi_decoder_delegate.h"
#include "i18n/input/engine/hmm/internal/decoder/korean_sm_bfs_token_decoder.h"
#include "i18n/input/engine/hmm/internal/storage/annotation_dictionary.h"
#include "i18n/input/engine/hmm/internal/storage/bloom_filter_blacklist.h"
#include "i18n/input/engine/hmm/internal/storage/language_model_reader_base.h"
#include "i18n/input/engine/hmm/internal/storage/polyphone_word_dictionary.h"
#include "i18n/input/engine/hmm/internal/storage/setting_utils.h"
#include "i18n/input/engine/hmm/public/dictionary_interface.h"

namespace z18a_vuvir::engine::hmm {
namespace {

constexpr char kLanguageModelParseError[] = "Parsing language model setting failed.";
constexpr char kTwiddlerParseError[] = "Parsing twiddler setting failed.";
constexpr char kPredictionModelParseError[] = "Parsing prediction language model setting failed.";
constexpr char kTokenModelParseError[] = "Parsing token language model setting failed.";
constexpr char kBlacklistParseError[] = "Parsing blacklist setting failed.";
// Ends in a colon because OnSettingChanged appends the setting's value, as it does for the
// annotation message.
constexpr char kEmojiParseError[] = "Parsing emoji dictionary setting failed: ";
constexpr char kAnnotationParseError[] = "Parsing annotation dictionary setting failed: ";

// The emoji values the dictionary holds for the word, in its order.
std::vector<std::string> LookUpEmoji(const DictionaryInterface& dictionary,
                                     const std::string& word) {
  std::vector<std::string> emoji;
  DictionaryInterface::Iterator* it = dictionary.GetKeyIterator(EXACT_MATCH);
  if (it == nullptr) return emoji;
  // When Push refuses the word the list stays empty; the iterator is released with Destroy either
  // way.
  if (it->Push(word)) {
    for (; !it->Done(); it->Next()) {
      std::string value;
      if (it->GetValue(&value)) emoji.push_back(std::move(value));
    }
  }
  it->Destroy();
  return emoji;
}

}  // namespace

// Builds what does not depend on the decoder setting. The members take raw pointers to each other,
// so each is created after those it refers to: the input decoder, Viterbi decoder, prediction
// model and separators before the sensitive word filter, and the filter before the prediction
// list. The token decoder, the state decoder and the candidate list are left to
// InitByDecoderSetting, and code that can run before it has to allow for their absence.
HmmEngine::HmmEngine(const std::string& engine_id, const std::string& user_id,
                     DataManager* data_manager, SettingManagerInterface* setting_manager)
    : engine_id_(engine_id), data_manager_(data_manager) {
  setting_client_ = std::make_unique<SettingClient>(
      setting_manager, engine_id, user_id, kHmmEngineSettingTypes,
      static_cast<int>(std::size(kHmmEngineSettingTypes)), this);
  token_dictionary_manager_ = std::make_unique<TokenDictionaryManager>(
      data_manager, setting_manager, engine_id, user_id, /*forward_order=*/false);
  forward_token_dictionary_manager_ = std::make_unique<TokenDictionaryManager>(
      data_manager, setting_manager, engine_id, user_id, /*forward_order=*/true);
  token_expander_manager_ =
      std::make_unique<TokenExpanderManager>(data_manager, setting_manager, engine_id, user_id);
  prediction_lstm_model_ =
      std::make_unique<PredictionLstmModel>(data_manager, setting_manager, engine_id, user_id);
  rerank_lstm_model_ =
      std::make_unique<RerankLstmModel>(data_manager, setting_manager, engine_id, user_id);
  input_decoder_ = std::make_unique<InputDecoder>();
  separator_manager_ = std::make_unique<SeparatorManager>();
  // This recorder, the next one and the state lattice recorder start at 0 and get their in-edge
  // limits from ResetDecoderSetting.
  token_lattice_recorder_ = std::make_unique<LatticeBestPathToEndRecorder>(0);
  token_lattice_recorder_2_ = std::make_unique<LatticeBestPathToEndRecorder>(0);
  decoding_generation_model_ = std::make_unique<GenerationModel>(
      data_manager, setting_manager, engine_id, user_id, proto::DECODING_DICTIONARY_DATA_SETTING);
  state_from_start_recorder_ = std::make_unique<LatticeBestPathFromStartRecorder>();
  state_lattice_recorder_ = std::make_unique<LatticeBestPathToEndRecorder>(0);
  viterbi_delegate_ = std::make_unique<NGramViterbiDecoderDelegate>();
  viterbi_decoder_ = std::make_unique<ViterbiDecoder>();
  prediction_generation_model_ = std::make_unique<GenerationModel>(
      data_manager, setting_manager, engine_id, user_id,
      proto::PREDICTION_DICTIONARY_DATA_SETTING);
  composition_score_provider_ = std::make_unique<CompositionFirstTokenScoreProvider>();
  sensitive_word_filter_ = std::make_unique<SensitiveWordFilter>(
      &input_decoder_->lattice(), viterbi_decoder_.get(), prediction_generation_model_.get(),
      separator_manager_.get());
  prediction_candidate_list_ = std::make_unique<PredictionCandidateList>(
      &input_decoder_->lattice(), viterbi_decoder_.get(), prediction_generation_model_.get(),
      separator_manager_.get(), state_from_start_recorder_.get(), sensitive_word_filter_.get());
  touch_spatial_decoder_ =
      std::make_unique<TouchSpatialDecoder>(engine_id, user_id, setting_manager);
}

// Members go in the reverse of their order: the normalizer and the touch decoder first,
// the settings client, the decoder setting and the engine id last.
HmmEngine::~HmmEngine() = default;

// Brings settings and data up to date, in an order that matters. Reset drops the decoding in
// progress first, as dictionary states name entries of the current model by id. RefreshSetting may
// then deliver the decoder setting that builds the stages, and only after the initialized_ check
// can token_decoder_, state_decoder_ and candidate_list_ be used without a null check. The rest
// reloads data and passes it on to the stages that read it.
void HmmEngine::RefreshData() {
  Reset();
  setting_client_->RefreshSetting();
  if (!initialized_) {
    LX_LOG(ERROR) << "Engine not initialized. Check whether decoder settings are specified "
                     "completely.";
    return;
  }
  if (token_dictionary_manager_->RefreshData()) {
    if (auto* korean = dynamic_cast<KoreanSMBFSTokenDecoder*>(token_decoder_.get())) {
      korean->SetTokenDictionaryManager(*token_dictionary_manager_);
    } else {
      token_decoder_->SetTokenDictionary(token_dictionary_manager_.get());
    }
    state_decoder_->SetTokenDictionary(token_dictionary_manager_.get());
  }
  if (forward_token_dictionary_manager_->RefreshData()) {
    token_decoder_->SetForwardOrderTokenDictionary(forward_token_dictionary_manager_.get());
  }
  if (prediction_lstm_model_->RefreshData()) {
    prediction_candidate_list_->set_lstm_model(prediction_lstm_model_.get());
  }
  if (rerank_lstm_model_->RefreshData()) {
    candidate_list_->set_rerank_model(rerank_lstm_model_.get());
  }

  // Models that are missing or were withdrawn, each from its current setting.
  if (decoder_setting_.viterbi_order() != 0 && IsHandleStale(language_model_)) {
    if (const std::string* value = setting_client_->GetSetting(proto::LANGUAGE_MODEL_DATA_SETTING)) {
      ReloadLanguageModel(*value);
    } else {
      LX_LOG(ERROR) << "Unable to get language model data setting";
    }
  }
  if (IsHandleStale(prediction_language_model_)) {
    if (const std::string* value =
            setting_client_->GetSetting(proto::PREDICTION_LANGUAGE_MODEL_DATA_SETTING)) {
      OnSettingChanged(proto::PREDICTION_LANGUAGE_MODEL_DATA_SETTING, *value);
    }
  }
  // Both prediction settings fill the same handle. The n-gram setting is the fallback here: it is
  // read only if the first setting left the handle stale.
  if (IsHandleStale(prediction_language_model_)) {
    if (const std::string* value =
            setting_client_->GetSetting(proto::PREDICTION_NGRAM_MODEL_DATA_SETTING)) {
      ReloadPredictionNgramModel(*value);
    }
  }
  if (IsHandleStale(token_language_model_)) {
    if (const std::string* value =
            setting_client_->GetSetting(proto::TOKEN_LANGUAGE_MODEL_DATA_SETTING)) {
      token_language_model_ = ReloadDataModel(*value, kTokenModelParseError);
    }
  }
  if (auto* model = ModelOf<LanguageModelReaderBase>(token_language_model_)) {
    token_decoder_->SetTokenLanguageModel(model);
  }
  if (IsHandleStale(twiddler_)) {
    if (const std::string* value = setting_client_->GetSetting(proto::TWIDDLER_DATA_SETTING)) {
      OnSettingChanged(proto::TWIDDLER_DATA_SETTING, *value);
    }
  }
  if (IsHandleStale(blacklist_)) {
    if (const std::string* value = setting_client_->GetSetting(proto::BLACKLIST_DATA_SETTING)) {
      OnSettingChanged(proto::BLACKLIST_DATA_SETTING, *value);
    }
  }

  token_expander_manager_->RefreshData();
  token_decoder_->SetTokenExpanderManager(token_expander_manager_.get());
  decoding_generation_model_->RefreshData();
  prediction_generation_model_->RefreshData();
  // The decoding model is the same object as before, yet it is handed over again after its
  // refresh: DictionaryStateDecoder::SetGenerationModel, for one, takes a new token iterator from
  // the model and rebuilds its matcher.
  state_decoder_->SetGenerationModel(decoding_generation_model_.get());
  ReloadCandidateCountLimits();
  touch_spatial_decoder_->RefreshData();
}

// The new id is given to the models and the settings client before RefreshData, so that the
// refresh works with this user instead of the previous one. RefreshData also begins with Reset, so
// input in progress does not survive the change.
void HmmEngine::ResetUserId(const std::string& user_id) {
  token_expander_manager_->ResetUserId(user_id);
  decoding_generation_model_->ResetUserId(user_id);
  prediction_generation_model_->ResetUserId(user_id);
  setting_client_->ResetUserId(user_id);
  RefreshData();
}

// Data settings replace their handle and then pass the new model to its users, whose raw pointers
// came from the old handle; the token language model is passed on by RefreshData instead. A call
// can come before the engine is initialized, so the cases use members built in the constructor or
// go through Attach methods that check for a null candidate list. Types without a case are
// ignored.
void HmmEngine::OnSettingChanged(proto::SettingType type, const std::string& setting) {
  switch (type) {
    case proto::DECODER_SETTING:
      ResetDecoderSetting(setting);
      break;
    case proto::LANGUAGE_MODEL_DATA_SETTING:
      // With a Viterbi order of 0 no language model is loaded. A setting passed over here is not
      // lost: RefreshData loads it once the order is nonzero and the handle is stale.
      if (decoder_setting_.viterbi_order() != 0) ReloadLanguageModel(setting);
      break;
    case proto::TWIDDLER_DATA_SETTING:
      twiddler_ = ReloadDataModel(setting, kTwiddlerParseError);
      AttachTwiddler();
      break;
    case proto::PREDICTION_LANGUAGE_MODEL_DATA_SETTING:
      prediction_language_model_ = ReloadDataModel(setting, kPredictionModelParseError);
      // Only data ids are read from this setting, so the score threshold is 0; the n-gram setting
      // can bring its own.
      prediction_candidate_list_->set_language_model(
          ModelOf<LanguageModelReaderBase>(prediction_language_model_), 0);
      prediction_candidate_list_->Reset();
      break;
    case proto::PREDICTION_NGRAM_MODEL_DATA_SETTING:
      ReloadPredictionNgramModel(setting);
      break;
    case proto::TOKEN_LANGUAGE_MODEL_DATA_SETTING:
      token_language_model_ = ReloadDataModel(setting, kTokenModelParseError);
      break;
    case proto::EMOJI_DICTIONARY_DATA_SETTING:
      // The message is a temporary string that lives until the call is over, so the string_view
      // parameter stays valid during it but must not be kept. It is built even when parsing
      // succeeds.
      emoji_dictionary_ = ReloadDataModel(setting, kEmojiParseError + setting);
      AttachEmojiDictionary();
      break;
    case proto::ANNOTATION_DICTIONARY_DATA_SETTING:
      annotation_dictionary_ = ReloadDataModel(setting, kAnnotationParseError + setting);
      AttachAnnotationDictionary();
      break;
    case proto::BLACKLIST_DATA_SETTING:
      blacklist_ = ReloadDataModel(setting, kBlacklistParseError);
      AttachBlacklist();
      break;
    default:
      break;
  }
}

// Turns a setting's list of data ids into a handle, using just the first id: for a list of a and
// b, a is loaded. A parse error is only logged; what decides is whether an id was read. An empty
// list gives an empty handle, which makes the callers give up their present model.
DataModelHandle HmmEngine::ReloadDataModel(const std::string& value,
                                           std::string_view error) const {
  std::vector<std::string> ids;
  if (!setting_utils::ParseDataIds(value, &ids)) LX_LOG(ERROR) << error;
  if (ids.empty()) return DataModelHandle();
  return DataModelHandle(data_manager_->RefAndGetDataModel(ids.front()));
}

void HmmEngine::ReloadLanguageModel(const std::string& value) {
  language_model_ = ReloadDataModel(value, kLanguageModelParseError);
  // The delegate's pointer came from the handle replaced above, so it must be renewed before
  // anything decodes; the Viterbi decoder is refreshed after that, when the new reader is in
  // place.
  viterbi_delegate_->SetNGramModelReader(ModelOf<LanguageModelReaderBase>(language_model_));
  viterbi_decoder_->RefreshData();
}

void HmmEngine::ReloadPredictionNgramModel(const std::string& value) {
  proto::PredictionNgramModelDataSetting setting;
  if (!setting.ParseFromString(value)) {
    LX_LOG(ERROR) << "Parsing prediction ngram model data setting failed.";
    // A failed parse can leave the message partly filled. Clearing it makes data_id_size 0, so the
    // handle is emptied and neither a model nor a threshold is taken from broken bytes.
    setting.Clear();
  }
  prediction_language_model_ =
      setting.data_id_size() == 0
          ? DataModelHandle()
          : DataModelHandle(data_manager_->RefAndGetDataModel(setting.data_id(0)));
  prediction_candidate_list_->set_language_model(
      ModelOf<LanguageModelReaderBase>(prediction_language_model_),
      setting.has_score_threshold() ? setting.score_threshold() : 0.0f);
  prediction_candidate_list_->Reset();
}

void HmmEngine::AttachTwiddler() {
  if (candidate_list_ != nullptr) {
    candidate_list_->set_twiddler(ModelOf<CandidateTwiddlerInterface>(twiddler_));
  }
}

void HmmEngine::AttachEmojiDictionary() {
  const DictionaryInterface* dictionary = ModelOf<DictionaryInterface>(emoji_dictionary_);
  prediction_candidate_list_->set_emoji_dictionary(dictionary);
  if (candidate_list_ == nullptr) return;
  if (dictionary == nullptr) {
    candidate_list_->set_emoji_lookup(nullptr);
  } else {
    // The lookup captures the raw dictionary pointer, which is good only while emoji_dictionary_
    // holds that model. Each change of the handle must therefore be followed by this method, which
    // replaces the lookup or removes it when there is no dictionary.
    candidate_list_->set_emoji_lookup(
        [dictionary](const std::string& word) { return LookUpEmoji(*dictionary, word); });
  }
}

void HmmEngine::AttachAnnotationDictionary() {
  if (candidate_list_ != nullptr) {
    candidate_list_->set_annotation_dictionary(ModelOf<AnnotationDictionary>(annotation_dictionary_));
  }
}

void HmmEngine::AttachBlacklist() {
  sensitive_word_filter_->set_blacklist(ModelOf<BloomFilterBlacklist>(blacklist_));
}

// Applies a decoder setting to the whole engine. The first one that InitByDecoderSetting accepts
// builds the stages; later ones reconfigure the existing objects, so pointers between them stay
// valid, while the Viterbi delegate and the input normalizer may be replaced. If building fails,
// initialized_ stays false and the next setting tries again.
void HmmEngine::ResetDecoderSetting(const std::string& value) {
  proto::DecoderSetting setting;
  if (!setting.ParseFromString(value)) {
    LX_LOG(ERROR) << "Parse decoder setting failed.";
    // Leaves before the swap, so the setting in force stays as it was.
    return;
  }
  // Vertices are int16 with 0x7fff reserved: more input than this could not be indexed.
  if (setting.max_input_length() > kMaxInputVertexCount) {
    setting.set_max_input_length(kMaxInputVertexCount);
  }
  decoder_setting_.Swap(&setting);
  if (!initialized_ && !InitByDecoderSetting(decoder_setting_)) return;

  input_decoder_->ResetDecoderSetting(decoder_setting_);
  token_lattice_recorder_->ResetMaxInEdgeNum(decoder_setting_.max_token_lattice_in_edges());
  token_lattice_recorder_2_->ResetMaxInEdgeNum(decoder_setting_.max_token_lattice_in_edges());
  token_decoder_->ResetDecoderSetting(decoder_setting_);
  state_lattice_recorder_->ResetMaxInEdgeNum(decoder_setting_.max_state_lattice_in_edges());

  if (decoder_setting_.has_polyphone_dictionary_data_id()) {
    polyphone_dictionary_.reset(
        data_manager_->RefAndGetDataModel(decoder_setting_.polyphone_dictionary_data_id()));
    auto* polyphone = ModelOf<PolyphoneWordDictionaryInterface>(polyphone_dictionary_);
    if (polyphone != nullptr) {
      polyphone->SetFallbackFactor(decoder_setting_.polyphone_fallback_factor());
    }
    std::unique_ptr<ContextualNGramViterbiDecoderDelegate> delegate;
    if (decoder_setting_.use_contextual_rt13n_delegate()) {
      delegate = std::make_unique<ContextualRt13nViterbiDecoderDelegate>();
    } else {
      delegate = std::make_unique<ContextualNGramViterbiDecoderDelegate>();
    }
    // The new delegate starts without a language model, so it takes the one already loaded;
    // ReloadLanguageModel reaches only the delegate that is in place when it runs.
    delegate->SetNGramModelReader(ModelOf<LanguageModelReaderBase>(language_model_));
    delegate->SetPolyphoneWordDictionary(polyphone);
    delegate->SetTokenBuilder(token_builder_.get());
    // This destroys the previous delegate while the Viterbi decoder may still point to it, so
    // Initialize below has to run before the decoder is used again.
    viterbi_delegate_ = std::move(delegate);
  }
  viterbi_delegate_->ResetDecoderSetting(decoder_setting_);
  viterbi_decoder_->Initialize(
      {decoder_setting_.viterbi_order(), decoder_setting_.word_bonus(),
       decoder_setting_.viterbi_dynamic_prune_threshold(), decoder_setting_.viterbi_keeps_history()},
      viterbi_delegate_.get(), decoder_setting_.secondary_viterbi_order());

  state_decoder_->ResetDecoderSetting(decoder_setting_);
  state_selection_manager_->ResetMaxInEdgeNum(decoder_setting_.max_state_lattice_in_edges());
  candidate_list_->ResetDecoderSetting(decoder_setting_);
  prediction_candidate_list_->ResetDecoderSetting(decoder_setting_);

  // Dropped first, so a later setting with an empty name turns normalization off.
  input_normalizer_.reset();
  if (!decoder_setting_.input_normalizer_name().empty()) {
    input_normalizer_ = InputNormalizerInterfaceRegisterer::Global().Create(
        decoder_setting_.input_normalizer_name());
    // With the first setting an unregistered name already failed in InitByDecoderSetting. A later
    // setting can still bring one here, and the engine then keeps running without normalization.
    if (input_normalizer_ == nullptr) {
      LX_LOG(ERROR) << "No input normalizer is registered as \""
                    << decoder_setting_.input_normalizer_name() << "\"; input is not normalized.";
    }
  }
  initialized_ = true;

  // The old list is replaced, and the clearing below does the same for separators; otherwise
  // languages and rules of earlier settings would add up.
  token_candidate_list_->mutable_no_candidate_languages()->assign(
      decoder_setting_.no_token_candidate_language().begin(),
      decoder_setting_.no_token_candidate_language().end());
  candidate_list_->ClearCandidatesSeparators();
  for (const proto::CandidateSeparatorRule& rule : decoder_setting_.candidate_separator_rule()) {
    // It goes between words of every candidate: one that is not text would spoil them all.
    if (!lexora::IsStructurallyValidUtf8(rule.separator())) {
      LX_LOG(ERROR) << "A candidate separator of the decoder setting is not valid UTF-8; the rule "
                    << "for languages " << rule.previous_language() << " and "
                    << rule.next_language() << " is left out.";
      continue;
    }
    candidate_list_->AddCandidatesSeparator(rule.previous_language(), rule.next_language(),
                                            rule.separator());
  }
}

// Builds the stages, each after those it points to. The token lattice comes from the token decoder
// and the state lattice from the state decoder, and later stages keep pointers to them, so these
// two decoders must not be replaced alone. Both names are checked before anything is created, so a
// refused name leaves no stage half built.
bool HmmEngine::InitByDecoderSetting(const proto::DecoderSetting& setting) {
  // Without field 53 the name is its default, "TokenDecoder".
  const std::string& name = setting.token_decoder_setting().token_decoder_name();
  // Names come from the package's setting scheme: an unknown one must not stop the
  // process, and no stage is built that could not be completed.
  if (!TokenDecoderBaseRegisterer::Global().IsRegistered(name)) {
    LX_LOG(ERROR) << "No token decoder is registered as \"" << name
                  << "\"; the engine stays uninitialized.";
    return false;
  }
  if (!setting.input_normalizer_name().empty() &&
      !InputNormalizerInterfaceRegisterer::Global().IsRegistered(setting.input_normalizer_name())) {
    LX_LOG(ERROR) << "No input normalizer is registered as \"" << setting.input_normalizer_name()
                  << "\"; the engine stays uninitialized.";
    return false;
  }
  token_decoder_ = TokenDecoderBaseRegisterer::Global().Create(
      name, input_decoder_->lattice(), *separator_manager_, token_lattice_recorder_.get(),
      token_lattice_recorder_2_.get(), setting.token_decoder_setting());
  // A registered name can still give no decoder. None of the stages below has been built by this
  // call yet, so returning here leaves nothing to undo.
  if (token_decoder_ == nullptr) {
    LX_LOG(ERROR) << "The token decoder \"" << name << "\" could not be created.";
    return false;
  }
  const TokenLattice* token_lattice = &token_decoder_->token_lattice();
  token_selection_manager_ = std::make_unique<TokenSelectionManager>(token_lattice);
  state_decoder_ = std::make_unique<StateDecoder>(
      token_lattice, decoding_generation_model_.get(), prediction_generation_model_.get(),
      separator_manager_.get(), viterbi_decoder_.get(), token_selection_manager_.get(),
      state_from_start_recorder_.get(), state_lattice_recorder_.get(),
      token_lattice_recorder_2_.get());
  const StateLattice& state_lattice = state_decoder_->state_lattice();
  state_selection_manager_ = std::make_unique<StateSelectionManager>(state_lattice);
  // The selection manager needs the state decoder's lattice and the state decoder needs the
  // manager, so the link back is made with a setter; the token builder below is handed over the
  // same way.
  state_decoder_->set_state_selection_manager(state_selection_manager_.get());
  token_builder_ = std::make_unique<TokenBuilder>(&input_decoder_->lattice(), token_lattice,
                                                  token_decoder_.get(), state_decoder_.get(),
                                                  token_selection_manager_.get());
  state_decoder_->set_token_builder(token_builder_.get());
  segment_builder_ = std::make_unique<SegmentBuilder>(*state_selection_manager_, *token_builder_);
  state_compatible_filter_ = std::make_unique<StateCompatibleFilter>(state_selection_manager_.get());
  candidate_list_ = std::make_unique<CandidateList>(
      &state_lattice, state_lattice_recorder_.get(), state_compatible_filter_.get(),
      viterbi_decoder_.get(), token_builder_.get(), segment_builder_.get(),
      decoding_generation_model_.get());
  token_string_provider_ =
      std::make_unique<TokenStringProvider>(token_decoder_.get(), token_dictionary_manager_.get());
  token_candidate_list_ = std::make_unique<TokenCandidateList>(
      *token_lattice, *token_decoder_, token_string_provider_.get(), token_lattice_recorder_.get(),
      composition_score_provider_.get());
  composition_manager_ = std::make_unique<CompositionManager>(
      &input_decoder_->lattice(), &state_lattice, viterbi_decoder_.get(),
      state_selection_manager_.get(), segment_builder_.get(), composition_score_provider_.get());
  // These links also run backwards: the selection manager was built from the token decoder's
  // lattice, and the string provider from the token decoder itself, so neither could be given to a
  // constructor above.
  token_decoder_->SetTokenSelectionManager(token_selection_manager_.get());
  token_selection_manager_->SetTokenStringProvider(token_string_provider_.get());
  return true;
}

// Limits come by data id but are stored by dictionary index, which belongs to the decoding model,
// so they are cleared and looked up again after its refresh. If a data id has index 2 and limit 5,
// the pair (2, 5) is added; a negative index means the limit is passed over. The candidate list
// must exist.
void HmmEngine::ReloadCandidateCountLimits() {
  candidate_list_->ClearCandidatesCountLimits();
  for (const proto::CandidateLimitByDataSource& limit :
       decoder_setting_.candidate_limit_by_data_source()) {
    const int index = decoding_generation_model_->GetDictionaryIndex(limit.data_id());
    if (index >= 0) candidate_list_->AddCandidatesCountLimits(index, limit.max_candidate_count());
  }
}

// Does nothing before initialization, because the stages to reset may not exist yet; RefreshData
// depends on this, as it calls Reset before the first setting has arrived. Otherwise decoding
// starts over from vertex 0, both generation models update their interpolation quotas and batch
// editing ends.
void HmmEngine::Reset() {
  if (!initialized_) return;
  ResetFrom(0);
  decoding_generation_model_->UpdateInterpolationQuota();
  prediction_generation_model_->UpdateInterpolationQuota();
  batch_editing_ = false;
}

}  // namespace z18a_vuvir::engine::hmm
