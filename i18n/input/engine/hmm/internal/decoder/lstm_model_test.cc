/*
 * Runs the prediction and rerank LSTM models against a fake network, from setting to scores. The
 * fixture enrolls vocabularies and networks under ids in a data manager; a test then enrolls a
 * setting naming one of each, and the model finds both through the two managers. Each test calls
 * RefreshData before it asks Initialized, because a true return says that the model reloaded, not
 * that the load worked. Later steps change the enrolled data or withdraw the setting and refresh
 * again to see what the model still holds.
 */
#include "i18n/input/engine/hmm/internal/decoder/lstm_model.h"

#include <memory>
#include <set>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/testing/log_capture.h"
#include "i18n/input/engine/formats/prediction_setting.pb.h"
#include "i18n/input/engine/hmm/internal/decoder/testing/fake_lstm_network.h"
#include "i18n/input/engine/hmm/internal/storage/setting_manager.h"
#include "i18n/input/engine/lib/memory_chunk_test_util.h"

namespace z18a_vuvir::engine::hmm {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// A setting is filed under engine, user and setting type, so the models must be built with this
// same pair to find it.
constexpr char kEngine[] = "zh-en";
constexpr char kUser[] = "default_user_id";

class LstmModelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(data_manager_.EnrollData("vocabulary", DataInfo(proto::WORD_ID_TABLE_DATA, vocabulary_)));
    ASSERT_TRUE(data_manager_.EnrollData("no_start", DataInfo(proto::WORD_ID_TABLE_DATA, no_start_)));
    DataInfo fake(proto::SPECIFIED_TYPE_NAME, network_);
    // SPECIFIED_TYPE_NAME leaves the choice of class to this name, which leads to the registered
    // fake.
    fake.type_name = kFakeLstmNetworkName;
    ASSERT_TRUE(data_manager_.EnrollData("fake_network", fake));
    // The engine's own network type: no class is registered for it.
    ASSERT_TRUE(data_manager_.EnrollData("network", DataInfo(proto::LSTM_MODEL_DATA, network_)));
  }

  // The context count and the threshold are read back through the model's accessors, so they must
  // match the values expected there. A failed ASSERT_TRUE leaves only this helper; the calling
  // test goes on.
  void SetPrediction(const std::string& vocabulary, const std::string& network) {
    proto::PredictionLstmModelDataSetting setting;
    setting.set_vocabulary_data_id(vocabulary);
    setting.set_model_data_id(network);
    setting.set_min_context_word_count(2);
    setting.set_score_threshold(-7.5);
    ASSERT_TRUE(setting_manager_.EnrollSetting(kEngine, kUser, proto::PREDICTION_LSTM_MODEL_DATA_SETTING,
                                               setting.SerializeAsString()));
  }

  // Takes serialized bytes rather than a message so that a test can also enroll a string that does
  // not parse.
  void SetRerank(const std::string& bytes) {
    ASSERT_TRUE(setting_manager_.EnrollSetting(kEngine, kUser, proto::RERANK_LSTM_MODEL_DATA_SETTING, bytes));
  }

  static std::string RerankSetting(const std::string& vocabulary, const std::string& network) {
    proto::RerankLstmModelDataSetting setting;
    setting.set_vocabulary_data_id(vocabulary);
    setting.set_model_data_id(network);
    return setting.SerializeAsString();
  }

  MemoryChunk vocabulary_ = FakeLstmVocabularyImage();
  MemoryChunk no_start_ = FakeLstmVocabularyImage(/*with_sentence_start=*/false);
  // Both network ids share these bytes, so only the data type they are enrolled under decides
  // whether a network can be made.
  MemoryChunk network_ = testing::ChunkOf(std::string(8, '\0'));
  DataManager data_manager_;
  SettingManager setting_manager_;
};

TEST_F(LstmModelTest, StaysUninitialisedWithoutANetwork) {
  // Only these messages are compared; other errors logged during the refresh are left out.
  const std::set<std::string> kLstmErrors = {
      "Parsing setting str failed", "Loading lstm vocabulary failed",
      "Could not find special tokens in lstm vocabulary", "Loading raw lstm model failed"};
  struct Case {
    std::string setting;
    std::vector<std::string> errors;
  };
  // Errors are listed in the order they are logged. The byte 0xff announces a further varint byte
  // that never comes, so parsing fails; loading still goes on to the vocabulary, which fails too,
  // and stops there without a network error. The other rows break one step each.
  const Case cases[] = {
      {"\xff", {"Parsing setting str failed", "Loading lstm vocabulary failed"}},
      {RerankSetting("missing", "fake_network"), {"Loading lstm vocabulary failed"}},
      {RerankSetting("no_start", "fake_network"), {"Could not find special tokens in lstm vocabulary"}},
      {RerankSetting("vocabulary", "network"), {"Loading raw lstm model failed"}},
      {RerankSetting("vocabulary", "missing"), {"Loading raw lstm model failed"}},
  };
  for (const Case& test : cases) {
    SetRerank(test.setting);
    RerankLstmModel model(&data_manager_, &setting_manager_, kEngine, kUser);
    std::vector<std::string> errors;
    {
      // The inner scope ends the capture before the calls below, so that only the refresh is
      // judged.
      const lexora::testing::ScopedLogCapture capture;
      EXPECT_TRUE(model.RefreshData());
      // The data manager may explain a missing id in its own words as well.
      for (const lexora::testing::CapturedLine& line : capture.lines()) {
        if (line.severity == lexora::LogSeverity::kError && kLstmErrors.contains(line.message)) {
          errors.push_back(line.message);
        }
      }
    }
    EXPECT_FALSE(model.Initialized());
    EXPECT_EQ(errors, test.errors) << test.setting;
    EXPECT_FALSE(model.EvaluateSequence({"we"}).has_value());
    // An output that already holds a word shows that Predict on an unloaded model returns without
    // clearing it.
    std::vector<std::string> words = {"untouched"};
    std::vector<float> scores;
    model.Predict({"we"}, &words, &scores, 5);
    EXPECT_THAT(words, ElementsAre("untouched"));
  }
}

TEST_F(LstmModelTest, WithoutASettingNothingLoads) {
  PredictionLstmModel model(&data_manager_, &setting_manager_, kEngine, kUser);
  const lexora::testing::ScopedLogCapture capture;
  EXPECT_TRUE(model.RefreshData());  // nothing held counts as obsolete
  EXPECT_FALSE(model.Initialized());
  EXPECT_THAT(capture.messages(), IsEmpty());
}

TEST_F(LstmModelTest, PredictsThroughARegisteredNetwork) {
  SetPrediction("vocabulary", "fake_network");
  PredictionLstmModel model(&data_manager_, &setting_manager_, kEngine, kUser);
  EXPECT_TRUE(model.RefreshData());
  ASSERT_TRUE(model.Initialized());
  EXPECT_EQ(model.min_context_word_count(), 2);
  EXPECT_FLOAT_EQ(model.score_threshold(), -7.5);
  // Setting and data are unchanged since the load, so there is nothing to reload.
  EXPECT_FALSE(model.RefreshData());

  std::vector<std::string> words;
  std::vector<float> scores;
  // Three ids go in (the sentence start and two words); the sentence end is skipped.
  model.Predict({"we", "are"}, &words, &scores, 3);
  EXPECT_THAT(words, ElementsAre("we", "are"));
  // The scores depend on how many ids went in: three give -4 and -5 here, while the lone sentence
  // start below gives -2 and -3 for the same words.
  EXPECT_THAT(scores, ElementsAre(-4, -5));
  // Id 99 has no word: the walk ends there.
  std::vector<std::string> errors;
  {
    const lexora::testing::ScopedLogCapture capture;
    model.Predict({}, &words, &scores, 5);
    errors = capture.messages();
  }
  // The words found before the unknown id are kept, and they replace the results of the earlier
  // call instead of following them.
  EXPECT_THAT(words, ElementsAre("we", "are"));
  EXPECT_THAT(scores, ElementsAre(-2, -3));
  EXPECT_THAT(errors, ElementsAre("Getting the word string for ID 99failed"));

  // Re-enrolling the vocabulary makes the held one obsolete.
  ASSERT_TRUE(data_manager_.EnrollData("vocabulary", DataInfo(proto::WORD_ID_TABLE_DATA, vocabulary_)));
  // The bytes are the same as before, so it is the enrolling that counts, not a change of content.
  EXPECT_TRUE(model.RefreshData());
  EXPECT_TRUE(model.Initialized());
  EXPECT_FALSE(model.RefreshData());
}

TEST_F(LstmModelTest, RerankScoresWholeSequences) {
  SetRerank(RerankSetting("vocabulary", "fake_network"));
  RerankLstmModel model(&data_manager_, &setting_manager_, kEngine, kUser);
  EXPECT_TRUE(model.RefreshData());
  ASSERT_TRUE(model.Initialized());
  // The sum is -23, small whole numbers that a float holds exactly, hence the exact comparison.
  EXPECT_EQ(model.EvaluateSequence({"we", "here"}), -(1.0f + 10 + 12));
  EXPECT_FALSE(model.EvaluateSequence({}).has_value());
  EXPECT_FALSE(model.EvaluateSequence({"we", "absent"}).has_value());  // the network refuses
  // A withdrawn setting reloads to nothing.
  ASSERT_TRUE(setting_manager_.WithdrawSetting(kEngine, kUser, proto::RERANK_LSTM_MODEL_DATA_SETTING));
  {
    const lexora::testing::ScopedLogCapture capture;
    EXPECT_TRUE(model.RefreshData());
  }
  EXPECT_FALSE(model.Initialized());
}

}  // namespace
}  // namespace z18a_vuvir::engine::hmm
