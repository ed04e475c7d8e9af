/*
 * Replaces neural inference with simple arithmetic on word ids, so that tests can work out scores
 * by hand. The enrolling function stores a vocabulary image and a network entry, then a setting
 * that names both by data id, so the ids in the setting must match those enrolled. The network
 * entry carries the type name under which the class is registered at the end.
 */
#include "i18n/input/engine/hmm/internal/decoder/testing/fake_lstm_network.h"

#include <utility>

#include "i18n/input/engine/hmm/internal/storage/word_id_table.h"
#include "i18n/input/engine/lib/memory_chunk_test_util.h"
#include "i18n/input/engine/lib/storage_persister.h"

namespace z18a_vuvir::engine::hmm {

void FakeLstmNetwork::PredictNextWords(const std::vector<uint32_t>& ids, int max, std::vector<uint32_t>* next_ids,
                                       std::vector<float>* scores) const {
  const uint32_t all[] = {kFakeSentenceEnd, 10, 11, 99, 12};
  // Results are appended, at most five. After two ids and with max 3, the output gains ids 2, 10
  // and 11 with scores -2, -3 and -4.
  for (int i = 0; i < max && i < 5; ++i) {
    next_ids->push_back(all[i]);
    scores->push_back(-static_cast<float>(ids.size()) - static_cast<float>(i));
  }
}

bool FakeLstmNetwork::EvaluateSequence(const std::vector<uint32_t>& ids, std::vector<float>* scores) const {
  for (uint32_t id : ids) {
    // Scores already appended stay: {10, 3} adds -10 and then returns false.
    if (id == kFakeUnknown) return false;
    scores->push_back(-static_cast<float>(id));
  }
  return true;
}

MemoryChunk FakeLstmVocabularyImage(bool with_sentence_start) {
  WordIDTable table;
  const std::vector<std::pair<std::string, uint32_t>> words = {{"we", 10}, {"are", 11}, {"here", 12}};
  table.SetWordsWithID(words);
  table.SetSpecialWordID(WordIDTable::MaxTermID, 100);
  table.SetSpecialWordID(WordIDTable::NoneID, 4);
  table.SetSpecialWordID(WordIDTable::UnkNotInTestvocID, 5);
  if (with_sentence_start) table.SetSpecialWordID(WordIDTable::SentenceStartID, kFakeSentenceStart);
  table.SetSpecialWordID(WordIDTable::SentenceEndID, kFakeSentenceEnd);
  table.SetSpecialWordID(WordIDTable::UnkID, kFakeUnknown);
  MemoryChunk image;
  MemoryChunkStoragePersister sink(&image);
  table.Persist(&sink);
  return image;
}

bool EnrollFakeRerankModel(const std::string& engine_id, const std::string& user_id, DataManager* data_manager,
                           SettingManager* setting_manager) {
  // The network's loader reports only the chunk's size, so the bytes themselves carry no meaning.
  DataInfo network(proto::SPECIFIED_TYPE_NAME, ::z18a_vuvir::engine::testing::ChunkOf(std::string(8, '\0')));
  network.type_name = kFakeLstmNetworkName;
  proto::RerankLstmModelDataSetting setting;
  setting.set_vocabulary_data_id("vocabulary");
  setting.set_model_data_id("network");
  // The chain stops at the first refusal; entries enrolled before it remain.
  return data_manager->EnrollData("vocabulary", DataInfo(proto::WORD_ID_TABLE_DATA, FakeLstmVocabularyImage())) &&
         data_manager->EnrollData("network", network) &&
         setting_manager->EnrollSetting(engine_id, user_id, proto::RERANK_LSTM_MODEL_DATA_SETTING,
                                        setting.SerializeAsString());
}

}  // namespace z18a_vuvir::engine::hmm

LX_REGISTER_DATA_MODEL(z18a_vuvir::engine::hmm::FakeLstmNetwork,
                       z18a_vuvir::engine::hmm::kFakeLstmNetworkName)
