// A stand-in LSTM network, registered as the data model "TestLstmNetwork", and a small
// vocabulary for it, for tests of the LSTM models and their users.
#ifndef LEXORA_I18N_INPUT_ENGINE_HMM_INTERNAL_DECODER_TESTING_FAKE_LSTM_NETWORK_H_
#define LEXORA_I18N_INPUT_ENGINE_HMM_INTERNAL_DECODER_TESTING_FAKE_LSTM_NETWORK_H_

#include <cstdint>
#include <string>
#include <vector>

#include "i18n/input/engine/hmm/internal/decoder/lstm_model.h"
#include "i18n/input/engine/hmm/internal/storage/setting_manager.h"

namespace z18a_vuvir::engine::hmm {

inline constexpr char kFakeLstmNetworkName[] = "TestLstmNetwork";
inline constexpr uint32_t kFakeSentenceStart = 1;
inline constexpr uint32_t kFakeSentenceEnd = 2;
inline constexpr uint32_t kFakeUnknown = 3;

// Predicts the sentence end, then the ids 10, 11, 99 (a word the vocabulary lacks) and 12,
// scoring the i-th as minus the number of ids it saw minus i; scores each position as
// minus its id, and refuses a sequence with an unknown word.
class FakeLstmNetwork : public LstmNetworkInterface {
 public:
  absl::StatusOr<size_t> LoadFromMemoryChunk(const MemoryChunk& chunk, const std::string&) override {
    return chunk.GetSize();
  }
  void PredictNextWords(const std::vector<uint32_t>& ids, int max, std::vector<uint32_t>* next_ids,
                        std::vector<float>* scores) const override;
  bool EvaluateSequence(const std::vector<uint32_t>& ids, std::vector<float>* scores) const override;
};

// "we" 10, "are" 11, "here" 12, with the sentence start (unless left out), the sentence end
// and the unknown word.
MemoryChunk FakeLstmVocabularyImage(bool with_sentence_start = true);

// Enrolls the vocabulary as "vocabulary", the fake network as "network" and a rerank
// setting naming both for the engine and user; false when one is refused.
bool EnrollFakeRerankModel(const std::string& engine_id, const std::string& user_id, DataManager* data_manager,
                           SettingManager* setting_manager);

}  // namespace z18a_vuvir::engine::hmm

#endif  // LEXORA_I18N_INPUT_ENGINE_HMM_INTERNAL_DECODER_TESTING_FAKE_LSTM_NETWORK_H_
