/*
 * Loads the vocabulary and network that a setting names and answers prediction and scoring
 * requests with them. Refreshing, or a setting change, leads to one reload routine, which drops
 * everything held and rebuilds it in steps, vocabulary first and network last. A step that fails
 * ends the reload, so a non-null network pointer implies a usable vocabulary and sentence start
 * id. The subclasses supply only the setting type and its parsing; queries turn words into ids
 * behind a sentence start and do nothing useful until both parts are loaded.
 */
#include "i18n/input/engine/hmm/internal/decoder/lstm_model.h"

#include "base/logging.h"
#include "i18n/input/engine/formats/prediction_setting.pb.h"

namespace z18a_vuvir::engine::hmm {
namespace {

constexpr proto::SettingType kPredictionTypes[] = {proto::PREDICTION_LSTM_MODEL_DATA_SETTING};
constexpr proto::SettingType kRerankTypes[] = {proto::RERANK_LSTM_MODEL_DATA_SETTING};

// An empty handle counts as obsolete, so a load that failed is tried again at the next refresh.
bool IsObsolete(const DataModelHandle& handle) { return !handle || handle->tag() == 1; }

std::optional<std::string> CurrentSetting(const SettingClient& client, proto::SettingType type) {
  const std::string* setting = client.GetSetting(type);
  if (setting == nullptr) return std::nullopt;
  return *setting;
}

}  // namespace

LstmModel::LstmModel(DataManagerInterface* data_manager, SettingManagerInterface* setting_manager,
                     const std::string& engine_id, const std::string& user_id,
                     const proto::SettingType* types, int count)
    : setting_client_(setting_manager, engine_id, user_id, types, count, this),
      data_manager_(data_manager) {}

// A true result from the setting client ends the refresh here, so the obsolescence check runs only
// when the setting has not changed.
bool LstmModel::RefreshData() {
  if (setting_client_.RefreshSetting()) return true;
  return RefreshLstmModelIfObsoleted();
}

// True means that a reload was attempted, not that it worked; Initialized() tells whether a
// network is now held.
bool LstmModel::RefreshLstmModelIfObsoleted() {
  if (!IsObsolete(vocabulary_handle_) && !IsObsolete(network_handle_)) return false;
  // This local copy keeps the string alive while the reload reads it through a pointer.
  const std::optional<std::string> setting = GetSettingStr();
  ReloadLstmModel(setting ? &*setting : nullptr);
  return true;
}

bool LstmModel::Initialized() const { return network_ != nullptr; }

void LstmModel::OnSettingChanged(proto::SettingType, const std::string& setting) {
  ReloadLstmModel(&setting);
}

void LstmModel::ReloadLstmModel(const std::string* setting) {
  // The raw pointers point into the data held by the handles, so they are cleared before the
  // handles let go of it.
  vocabulary_ = nullptr;
  network_ = nullptr;
  vocabulary_handle_.reset(nullptr);
  network_handle_.reset(nullptr);
  sentence_start_id_ = WordIDTable::kNoId;
  if (setting == nullptr) return;

  std::string vocabulary_id;
  std::string network_id;
  if (!ParseSetting(*setting, &vocabulary_id, &network_id)) {
    LX_LOG(ERROR) << "Parsing setting str failed";
    // A failed parse may have left one id filled in; clearing both keeps a partial result out of
    // the lookups below.
    vocabulary_id.clear();
    network_id.clear();
  }

  DataModelHandle vocabulary(data_manager_->RefAndGetDataModel(vocabulary_id));
  // dynamic_cast of a null pointer gives null, so missing data and data of another type take the
  // same error path.
  const auto* table = dynamic_cast<const WordIDTable*>(vocabulary ? vocabulary->get() : nullptr);
  if (table == nullptr) {
    LX_LOG(ERROR) << "Loading lstm vocabulary failed";
    return;
  }
  vocabulary_handle_ = std::move(vocabulary);
  vocabulary_ = table;
  const uint32_t sentence_start = table->GetSpecialWordID(WordIDTable::SentenceStartID);
  // Both special words must exist before the network is loaded. On this return the vocabulary
  // stays held but network_ is null, so Predict and EvaluateSequence still refuse to run.
  if (sentence_start == WordIDTable::kNoId ||
      table->GetSpecialWordID(WordIDTable::UnkID) == WordIDTable::kNoId) {
    LX_LOG(ERROR) << "Could not find special tokens in lstm vocabulary";
    return;
  }
  sentence_start_id_ = sentence_start;

  DataModelHandle network(data_manager_->RefAndGetDataModel(network_id));
  const auto* lstm = dynamic_cast<const LstmNetworkInterface*>(network ? network->get() : nullptr);
  if (lstm == nullptr) {
    LX_LOG(ERROR) << "Loading raw lstm model failed";
    return;
  }
  network_handle_ = std::move(network);
  network_ = lstm;
}

// Callers check vocabulary_ first, as it is dereferenced here. Two words give three ids: the
// sentence start, then one per word in order.
std::vector<uint32_t> LstmModel::IdsAfterSentenceStart(const std::vector<std::string>& words) const {
  std::vector<uint32_t> ids;
  ids.reserve(words.size() + 1);
  ids.push_back(sentence_start_id_);
  for (const std::string& word : words) ids.push_back(vocabulary_->GetWordId(word));
  return ids;
}

// An empty context is allowed and predicts from the sentence start alone. Special words are
// dropped after the network has applied `max`, so fewer than `max` words may come back.
void LstmModel::Predict(const std::vector<std::string>& context, std::vector<std::string>* words,
                        std::vector<float>* scores, int max) const {
  if (vocabulary_ == nullptr || network_ == nullptr) return;
  std::vector<uint32_t> next_ids;
  std::vector<float> next_scores;
  network_->PredictNextWords(IdsAfterSentenceStart(context), max, &next_ids, &next_scores);
  words->clear();
  scores->clear();
  // Stops at the shorter list, so a mismatch in length cannot read past either one.
  for (size_t i = 0; i < next_ids.size() && i < next_scores.size(); ++i) {
    const uint32_t id = next_ids[i];
    if (vocabulary_->IsSpecialWordID(id)) continue;
    std::string word;
    if (!vocabulary_->GetWordString(id, &word)) {
      LX_LOG(ERROR) << "Getting the word string for ID " << id << "failed";
      // Ends the list but keeps the words already added; since nothing was pushed for this id,
      // words and scores stay the same length.
      break;
    }
    scores->push_back(next_scores[i]);
    words->push_back(std::move(word));
  }
}

// Returning no value, rather than 0, lets a caller tell an unscored sequence from one whose scores
// sum to 0.
std::optional<float> LstmModel::EvaluateSequence(const std::vector<std::string>& words) const {
  if (vocabulary_ == nullptr || network_ == nullptr || words.empty()) return std::nullopt;
  std::vector<float> scores;
  if (!network_->EvaluateSequence(IdsAfterSentenceStart(words), &scores)) return std::nullopt;
  float sum = 0;
  for (float score : scores) sum += score;
  return sum;
}

// The base class knows no setting format, so a reload gets its ids only through an override.
bool LstmModel::ParseSetting(const std::string&, std::string*, std::string*) { return false; }

std::optional<std::string> LstmModel::GetSettingStr() const {
  LX_LOG(ERROR) << "Not implemented";
  return std::nullopt;
}

PredictionLstmModel::PredictionLstmModel(DataManagerInterface* data_manager,
                                         SettingManagerInterface* setting_manager,
                                         const std::string& engine_id, const std::string& user_id)
    : LstmModel(data_manager, setting_manager, engine_id, user_id, kPredictionTypes, 1) {}

bool PredictionLstmModel::ParseSetting(const std::string& setting, std::string* vocabulary_id,
                                       std::string* network_id) {
  proto::PredictionLstmModelDataSetting message;
  if (!message.ParseFromString(setting)) return false;
  *vocabulary_id = message.vocabulary_data_id();
  *network_id = message.model_data_id();
  // These two values change only on a successful parse: they keep their earlier values when
  // parsing fails or no setting is present, and stay updated even if loading the data then fails.
  min_context_word_count_ = message.min_context_word_count();
  score_threshold_ = message.score_threshold();
  return true;
}

std::optional<std::string> PredictionLstmModel::GetSettingStr() const {
  return CurrentSetting(setting_client(), proto::PREDICTION_LSTM_MODEL_DATA_SETTING);
}

RerankLstmModel::RerankLstmModel(DataManagerInterface* data_manager, SettingManagerInterface* setting_manager,
                                 const std::string& engine_id, const std::string& user_id)
    : LstmModel(data_manager, setting_manager, engine_id, user_id, kRerankTypes, 1) {}

bool RerankLstmModel::ParseSetting(const std::string& setting, std::string* vocabulary_id,
                                   std::string* network_id) {
  proto::RerankLstmModelDataSetting message;
  if (!message.ParseFromString(setting)) return false;
  *vocabulary_id = message.vocabulary_data_id();
  *network_id = message.model_data_id();
  return true;
}

std::optional<std::string> RerankLstmModel::GetSettingStr() const {
  return CurrentSetting(setting_client(), proto::RERANK_LSTM_MODEL_DATA_SETTING);
}

}  // namespace z18a_vuvir::engine::hmm
