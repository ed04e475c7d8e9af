// The LSTM language models of the engine: one predicts the next word for the prediction
// list, the other scores whole word sequences to rerank Viterbi candidates. Each follows
// one setting that names two data ids, a vocabulary (a WordIDTable) and the network, both
// taken from the data manager. The network is any data model that implements
// LstmNetworkInterface; no such class is registered by the engine itself, so unless one
// is, the models stay uninitialised and their callers skip the LSTM steps.
//
// Not thread-safe: a model belongs to its engine.
#ifndef LEXORA_I18N_INPUT_ENGINE_HMM_INTERNAL_DECODER_LSTM_MODEL_H_
#define LEXORA_I18N_INPUT_ENGINE_HMM_INTERNAL_DECODER_LSTM_MODEL_H_

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "i18n/input/engine/formats/setting_scheme.pb.h"
#include "i18n/input/engine/hmm/internal/storage/data_manager.h"
#include "i18n/input/engine/hmm/internal/storage/data_model_interface.h"
#include "i18n/input/engine/hmm/internal/storage/setting_client.h"
#include "i18n/input/engine/hmm/internal/storage/word_id_table.h"

namespace z18a_vuvir::engine::hmm {

// What the wrapper needs of a loaded network.
class LstmNetworkInterface : public DataModelInterface {
 public:
  // At most `max` likely next word ids after `ids`, best first, with their scores.
  virtual void PredictNextWords(const std::vector<uint32_t>& ids, int max, std::vector<uint32_t>* next_ids,
                                std::vector<float>* scores) const = 0;
  // One score per position of `ids`; false when the sequence cannot be scored.
  virtual bool EvaluateSequence(const std::vector<uint32_t>& ids, std::vector<float>* scores) const = 0;
};

class LstmModel : public SettingDelegate {
 public:
  // Neither manager is owned; both must outlive the model.
  LstmModel(DataManagerInterface* data_manager, SettingManagerInterface* setting_manager,
            const std::string& engine_id, const std::string& user_id, const proto::SettingType* types,
            int count);
  ~LstmModel() override = default;
  LstmModel(const LstmModel&) = delete;
  LstmModel& operator=(const LstmModel&) = delete;

  // Reloads on a changed setting (true), else as RefreshLstmModelIfObsoleted.
  bool RefreshData();
  // False while both data models are held and neither is obsolete; else reloads from the
  // current setting and returns true.
  bool RefreshLstmModelIfObsoleted();
  bool Initialized() const;

  void OnSettingChanged(proto::SettingType type, const std::string& setting) override;

  // The next words after the context, best first, special words left out. Nothing is
  // written unless both data models are loaded.
  virtual void Predict(const std::vector<std::string>& context, std::vector<std::string>* words,
                       std::vector<float>* scores, int max) const;
  // The summed score of the sequence after a sentence start; none without data models or
  // words, or when the network cannot score it.
  virtual std::optional<float> EvaluateSequence(const std::vector<std::string>& words) const;

 protected:
  // The two data ids of a serialised setting; false when it does not parse.
  virtual bool ParseSetting(const std::string& setting, std::string* vocabulary_id, std::string* network_id);
  // The current serialised setting; none when unset.
  virtual std::optional<std::string> GetSettingStr() const;

  const SettingClient& setting_client() const { return setting_client_; }

 private:
  // Releases both data models, then loads them as the setting names them (none without one).
  void ReloadLstmModel(const std::string* setting);
  std::vector<uint32_t> IdsAfterSentenceStart(const std::vector<std::string>& words) const;

  SettingClient setting_client_;
  DataModelHandle vocabulary_handle_;
  DataModelHandle network_handle_;
  const WordIDTable* vocabulary_ = nullptr;       // in vocabulary_handle_
  const LstmNetworkInterface* network_ = nullptr;  // in network_handle_
  uint32_t sentence_start_id_ = WordIDTable::kNoId;
  DataManagerInterface* data_manager_;
};

class PredictionLstmModel : public LstmModel {
 public:
  PredictionLstmModel(DataManagerInterface* data_manager, SettingManagerInterface* setting_manager,
                      const std::string& engine_id, const std::string& user_id);

  int32_t min_context_word_count() const { return min_context_word_count_; }
  float score_threshold() const { return score_threshold_; }

 protected:
  bool ParseSetting(const std::string& setting, std::string* vocabulary_id, std::string* network_id) override;
  std::optional<std::string> GetSettingStr() const override;

 private:
  int32_t min_context_word_count_ = 0;
  float score_threshold_ = 0;
};

class RerankLstmModel : public LstmModel {
 public:
  RerankLstmModel(DataManagerInterface* data_manager, SettingManagerInterface* setting_manager,
                  const std::string& engine_id, const std::string& user_id);

 protected:
  bool ParseSetting(const std::string& setting, std::string* vocabulary_id, std::string* network_id) override;
  std::optional<std::string> GetSettingStr() const override;
};

}  // namespace z18a_vuvir::engine::hmm

#endif  // LEXORA_I18N_INPUT_ENGINE_HMM_INTERNAL_DECODER_LSTM_MODEL_H_
