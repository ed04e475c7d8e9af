#include "i18n/input/engine/hmm/internal/decoder/prediction_candidate_list.h"

#include <cmath>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/testing/log_capture.h"
#include "i18n/input/engine/formats/prediction_setting.pb.h"
#include "i18n/input/engine/hmm/internal/decoder/testing/fake_lstm_network.h"
#include "i18n/input/engine/hmm/internal/storage/louds_ngram_model_reader.h"
#include "i18n/input/engine/lib/memory_chunk_test_util.h"
#include "i18n/input/engine/lib/storage_persister.h"
#include "tools/input_lm_writer/louds_lm_writer.h"
#include "tools/input_lm_writer/testing/arpa_reference.h"
#include "util/hash/fingerprint2011.h"

namespace z18a_vuvir::engine::hmm {
namespace {

namespace writer = lexora::input_lm_writer;
using WordId = nlp::lm::LMBase::WordId;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Contains;
using ::lexora::testing::ScopedLogCapture;

constexpr char kEngine[] = "zh-en";
constexpr char kUser[] = "default_user_id";

// After "we": "are", the sentence end, "now", "here"; "go" leads to "we".
constexpr char kArpa[] = R"(\data\
ngram 1=8
ngram 2=5

\1-grams:
-99 <s> -0.3
-1.0 </s>
-2.0 <unk>
-0.6 go -0.2
-0.7 we -0.2
-0.8 are -0.1
-0.9 here -0.1
-1.1 now -0.1

\2-grams:
-0.3 <s> go
-0.3 go we
-0.1 we are
-0.2 we </s>
-0.4 we now
\end\
)";

// Reports an order beyond what the contexts are cut for.
class OrderElevenReader : public Louds16NgramModelReader {
 public:
  int StoredMaxOrder() const override { return 11; }
};

class PrefixModel : public GenerationModelInterface {
 public:
  struct Word {
    std::string text;
    float score;
    bool offensive;
  };
  explicit PrefixModel(std::vector<Word> words) : words_(std::move(words)) {}

  class Iterator : public WordIterator {
   public:
    explicit Iterator(const std::vector<Word>* words) : words_(words) {}
    bool PushWord(std::string_view prefix) override {
      matches_.clear();
      for (const Word& word : *words_) {
        if (word.text.compare(0, prefix.size(), prefix) == 0) matches_.push_back(&word);
      }
      at_ = 0;
      return !matches_.empty();
    }
    bool Pop() override { return false; }
    bool GetWord(std::string* word) const override {
      if (Done()) return false;
      *word = matches_[at_]->text;
      return true;
    }
    bool GetEntryData(EntryData* entry) const override {
      if (Done()) return false;
      entry->interpolated_score = matches_[at_]->score;
      entry->flags = matches_[at_]->offensive ? 1 : 0;
      return true;
    }
    bool Done() const override { return at_ >= matches_.size(); }
    void Next() override { ++at_; }
    void Reset() override { matches_.clear(); }

   private:
    const std::vector<Word>* words_;
    std::vector<const Word*> matches_;
    size_t at_ = 0;
  };

  TokenIterator* GetTokenIterator(DictionaryInterface::LookupType) const override { return nullptr; }
  WordIterator* GetWordIterator(DictionaryInterface::LookupType lookup) const override {
    return lookup == PREFIX_MATCH ? new Iterator(&words_) : nullptr;
  }
  bool GetWord(uint64_t, std::string*) const override { return false; }
  bool GetWordFingerprint(uint64_t, uint16_t*) const override { return false; }
  int GetDictionaryNumber() const override { return 1; }
  bool GetDictionaryDataId(int, std::string*) const override { return false; }
  int GetDictionaryIndex(const std::string&) const override { return -1; }
  int GetPrimarySourceIndex(uint64_t) const override { return 0; }

 private:
  std::vector<Word> words_;
};

// Keys to (emoji, payload) values, in insertion order.
class EmojiDictionary : public DictionaryInterface {
 public:
  void Add(const std::string& key, const std::string& emoji, const std::string& payload) {
    values_[key].emplace_back(emoji, payload);
  }

  class KeyIterator : public Iterator {
   public:
    explicit KeyIterator(const EmojiDictionary* dictionary) : dictionary_(dictionary) {}
    bool Push(std::string_view key) override {
      const auto it = dictionary_->values_.find(std::string(key));
      values_ = it == dictionary_->values_.end() ? nullptr : &it->second;
      at_ = 0;
      return values_ != nullptr;
    }
    bool Pop() override { return false; }
    int GetNumQuerySegments() const override { return values_ == nullptr ? 0 : 1; }
    bool GetKey(std::string*) const override { return false; }
    bool GetValue(std::string* value) const override {
      if (Done()) return false;
      *value = (*values_)[at_].first;
      return true;
    }
    bool GetKeyValuePayload(MemoryChunk*) const override { return false; }
    bool GetValuePayload(MemoryChunk* payload) const override {
      if (Done()) return false;
      *payload = testing::ChunkOf((*values_)[at_].second);
      return true;
    }
    bool GetEntryId(uint64_t*) const override { return false; }
    bool GetValueFingerprint(uint16_t*) const override { return false; }
    bool Done() const override { return values_ == nullptr || at_ >= values_->size(); }
    void Next() override { ++at_; }
    void Reset() override { values_ = nullptr; }

   private:
    const EmojiDictionary* dictionary_;
    const std::vector<std::pair<std::string, std::string>>* values_ = nullptr;
    size_t at_ = 0;
  };

  bool Persist(StoragePersisterInterface*) const override { return false; }
  size_t GetSerializedSizeInBytes() const override { return 0; }
  using DictionaryInterface::GetSerializedSizeInBytes;
  uint32_t Size() const override { return static_cast<uint32_t>(values_.size()); }
  uint32_t GetSupportedTokenCategory() const override { return 0; }
  Iterator* GetKeyIterator(LookupType) const override { return new KeyIterator(this); }
  Iterator* GetValueIterator(LookupType) const override { return nullptr; }
  BFSIterator* GetBFSKeyIterator(const BFSIteratorOptions&) const override { return nullptr; }
  bool GetKey(uint64_t, std::string*) const override { return false; }
  bool GetValue(uint64_t, std::string*) const override { return false; }
  bool GetKeyValuePayload(uint64_t, MemoryChunk*) const override { return false; }
  bool GetValuePayload(uint64_t, MemoryChunk*) const override { return false; }
  bool GetValueFingerprint(uint64_t, uint16_t*) const override { return false; }
  Editor* Edit() const override { return nullptr; }

 private:
  std::map<std::string, std::vector<std::pair<std::string, std::string>>> values_;
};

std::unique_ptr<ExistenceFilter> FilterOf(const std::vector<std::string>& words) {
  auto filter = std::make_unique<ExistenceFilter>();
  EXPECT_TRUE(filter->InitializeWithOptimalParameters(std::max<int>(words.size(), 1), 0.001));
  for (const std::string& word : words) filter->Insert(Fingerprint2011(word.data(), word.size()));
  return filter;
}

// Flags 2 for the sensitive words, 4 for the input endings that stop prediction.
std::unique_ptr<BloomFilterBlacklist> BlacklistOf(const std::vector<std::string>& sensitive,
                                                  const std::vector<std::string>& stop) {
  std::vector<std::string> all = sensitive;
  all.insert(all.end(), stop.begin(), stop.end());
  auto blacklist = std::make_unique<BloomFilterBlacklist>();
  blacklist->InitializeWithFilters(FilterOf(all), FilterOf({}), FilterOf(sensitive), FilterOf(stop));
  return blacklist;
}

// Knows the words by exact match.
class KnownWords : public GenerationModelInterface {
 public:
  explicit KnownWords(std::vector<std::string> words) : words_(std::move(words)) {}
  class Iterator : public WordIterator {
   public:
    explicit Iterator(const std::vector<std::string>* words) : words_(words) {}
    bool PushWord(std::string_view word) override {
      found_ = std::find(words_->begin(), words_->end(), word) != words_->end();
      return true;
    }
    bool Pop() override { return true; }
    bool GetWord(std::string*) const override { return false; }
    bool GetEntryData(EntryData*) const override { return found_; }
    bool Done() const override { return !found_; }
    void Next() override { found_ = false; }
    void Reset() override { found_ = false; }

   private:
    const std::vector<std::string>* words_;
    bool found_ = false;
  };
  WordIterator* GetWordIterator(DictionaryInterface::LookupType) const override { return new Iterator(&words_); }
  TokenIterator* GetTokenIterator(DictionaryInterface::LookupType) const override { return nullptr; }
  bool GetWord(uint64_t, std::string*) const override { return false; }
  bool GetWordFingerprint(uint64_t, uint16_t*) const override { return false; }
  int GetDictionaryNumber() const override { return 1; }
  bool GetDictionaryDataId(int, std::string*) const override { return false; }
  int GetDictionaryIndex(const std::string&) const override { return -1; }
  int GetPrimarySourceIndex(uint64_t) const override { return 0; }

 private:
  std::vector<std::string> words_;
};

// Best paths into the vertex their last state ends at.
class PathsDecoder : public StateViterbiDecoder {
 public:
  explicit PathsDecoder(std::vector<StatePath> paths) : paths_(std::move(paths)) {}
  PathsDecoder(std::vector<const DecodingState*> states, float score = 0) {
    paths_.push_back({score, 0, std::move(states)});
  }
  void AppendBestPaths(int vertex, std::vector<StatePath>* paths) const override {
    for (const StatePath& path : paths_) {
      if (vertex == path.states.back()->end_vertex) paths->push_back(path);
    }
  }

 private:
  std::vector<StatePath> paths_;
};

// A state's word is the decoder_data1-th of its list; decoder_data2 is its candidate type.
class WordsOfStates : public StateInfoProviderInterface {
 public:
  explicit WordsOfStates(std::vector<std::string> words) : words_(std::move(words)) {}
  bool GetWord(const DecodingState* state, std::string* word) const override {
    if (state->decoder_data1 >= words_.size()) return false;
    *word = words_[state->decoder_data1];
    return true;
  }
  bool GetWordFingerprint(const DecodingState*, uint16_t*) const override { return false; }
  int GetPrimaryDataSource(const DecodingState*) const override { return 0; }
  int GetCandidateType(const DecodingState* state) const override {
    return static_cast<int>(state->decoder_data2);
  }

 private:
  std::vector<std::string> words_;
};

std::string Rank(uint32_t rank) {
  return std::string{static_cast<char>(rank & 0xff), static_cast<char>((rank >> 8) & 0xff),
                     static_cast<char>((rank >> 16) & 0xff), static_cast<char>(rank >> 24)};
}

class PredictionCandidateListTest : public ::testing::Test {
 protected:
  void SetUp() override {
    written_ = writer::testing::Write(kArpa);
    MemoryChunkStoragePersister sink(&blob_);
    ASSERT_TRUE(writer::WriteLoudsNgramModel(written_->numbered, writer::LabelWidth::k16, {}, &sink).ok());
    std::unique_ptr<DataModelInterface> model = DataModelInterfaceRegisterer::Global().Create(
        writer::ForwardTypeName(writer::LabelWidth::k16));
    lm_.reset(dynamic_cast<LanguageModelReaderBase*>(model.release()));
    ASSERT_NE(lm_, nullptr);
    ASSERT_TRUE(lm_->LoadFromMemoryChunk(blob_, "").ok());
    lattice_.set_max_in_edge_num(4);
    proto::DecoderSetting setting;
    setting.set_use_viterbi_prediction_context(false);
    setting.set_prediction_interpolation_weight(0);
    list_.ResetDecoderSetting(setting);
  }

  // Bulk target words one after another, each ending at a word separator unless `open`.
  void Type(const std::vector<std::string>& texts, float score, bool open = false) {
    for (const std::string& text : texts) {
      const int16_t start = static_cast<int16_t>(lattice_.vertex_count() == 0 ? 0 : lattice_.last_vertex());
      ASSERT_TRUE(lattice_.AddEdge(InputEdge(score, 0, kBulkTargetTokenInput, text, start, start + 1)));
      recorder_.AddEdge({start, static_cast<int16_t>(start + 1), score});
      if (!open) separators_.set_separator_at(start + 1, kWordSeparator);
    }
  }

  float Bigram(const std::string& a, const std::string& b) const {
    const WordId ids[] = {lm_->StringPiece2WordID(a), lm_->StringPiece2WordID(b)};
    return lm_->LookupNGram(ids, 2, nullptr, nullptr);
  }

  std::vector<std::string> Texts() const {
    std::vector<std::string> texts;
    for (const auto& candidate : list_.candidates()) texts.push_back(candidate.text);
    return texts;
  }

  std::unique_ptr<writer::testing::Written> written_;
  MemoryChunk blob_;
  std::unique_ptr<LanguageModelReaderBase> lm_;
  InputLattice lattice_;
  StateViterbiDecoder viterbi_;
  SeparatorManager separators_;
  LatticeBestPathFromStartRecorder recorder_;
  PredictionCandidateList list_{&lattice_, &viterbi_, nullptr, &separators_, &recorder_};
};

TEST_F(PredictionCandidateListTest, NextWordsInModelOrderAfterTheContextScore) {
  list_.set_language_model(lm_.get());
  Type({"go", "we"}, -0.5f);
  ASSERT_EQ(list_.Fill(), 1);
  // The sentence end is never offered.
  ASSERT_THAT(Texts(), ElementsAre("are", "now"));
  for (int i = 0; i < 2; ++i) {
    EXPECT_NEAR(list_.GetPredictionCandidateScore(i),
                -1.0f + Bigram("we", list_.GetPredictionCandidateString(i)), 1e-4);
    EXPECT_EQ(list_.GetPredictionCandidateDataSourceMask(i), PredictionCandidateList::kNgramMask);
    EXPECT_EQ(list_.GetPredictionCandidateContextLength(i), 2u);
    EXPECT_EQ(list_.GetPredictionCandidateContextWordCount(i), 1u);
  }
}

TEST_F(PredictionCandidateListTest, ViterbiContextTakesTheKnownWordsOfTheBestPath) {
  const WordsOfStates provider({"go", "we"});
  struct Case {
    const char* name;
    uint16_t second_flags;
    uint32_t second_word;
    uint32_t second_type;
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      {"known words", Candidate::kKnownWordState, 1, 0, {"are", "now"}},
      {"unknown word", 0, 1, 0, {}},
      {"no word", Candidate::kKnownWordState, 7, 0, {}},
      {"auto-completion", Candidate::kKnownWordState, 1, DecodingState::kAutoCompletion, {}},
  };
  Type({"g", "w"}, 0, /*open=*/true);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DecodingState go;
    go.state_decoder = &provider;
    go.flags = Candidate::kKnownWordState;
    go.end_vertex = 1;
    DecodingState we = go;
    we.flags = c.second_flags;
    we.decoder_data1 = c.second_word;
    we.decoder_data2 = c.second_type;
    we.start_vertex = 1;
    we.end_vertex = 2;
    const PathsDecoder decoder({&go, &we}, -3.0f);
    PredictionCandidateList list(&lattice_, &decoder, nullptr, &separators_, &recorder_);
    proto::DecoderSetting setting;
    setting.set_use_viterbi_prediction_context(true);
    setting.set_prediction_interpolation_weight(0);
    list.ResetDecoderSetting(setting);
    list.set_language_model(lm_.get());
    ASSERT_EQ(list.Fill(), 1);
    std::vector<std::string> texts;
    for (const auto& candidate : list.candidates()) texts.push_back(candidate.text);
    EXPECT_EQ(texts, c.expected);
    if (!texts.empty()) {
      EXPECT_NEAR(list.GetPredictionCandidateScore(0), -3.0f + Bigram("we", "are"), 1e-4);
    }
  }
}

TEST_F(PredictionCandidateListTest, MarkerContextCutsTheJoinedWordsAtEachMarker) {
  const WordsOfStates provider({"x{go", "{w", "e", "{go{we"});
  std::vector<DecodingState> states(4);
  for (uint32_t i = 0; i < 4; ++i) {
    states[i].state_decoder = &provider;
    states[i].decoder_data1 = i;
    states[i].start_vertex = static_cast<int16_t>(i == 3 ? 0 : i);
    states[i].end_vertex = static_cast<int16_t>(i == 3 ? 3 : i + 1);
  }
  // The same words by two paths: the better score stays.
  const PathsDecoder decoder(std::vector<StatePath>{{-2.0f, 0, {&states[0], &states[1], &states[2]}},
                                                    {-1.0f, 0, {&states[3]}}});
  Type({"g", "w", "e"}, 0, /*open=*/true);
  PredictionCandidateList list(&lattice_, &decoder, nullptr, &separators_, &recorder_);
  list.ResetDecoderSettingforTest(/*viterbi_context=*/true, /*bow_eow=*/true);
  const std::vector<PredictionCandidateList::Context> contexts = list.SegmentContext(10);
  ASSERT_EQ(contexts.size(), 1u);
  EXPECT_THAT(contexts[0].first, ElementsAre("{go", "{we"));
  EXPECT_EQ(contexts[0].second, -1.0f);
  EXPECT_THAT(list.SegmentContext(1)[0].first, ElementsAre("{we"));
}

TEST_F(PredictionCandidateListTest, InterpolatedWithTheDictionaryOnlyWhenTheWordIsKnown) {
  const KnownWords words({"are"});  // its prediction score stays the invalid -100
  PredictionCandidateList list(&lattice_, &viterbi_, &words, &separators_, &recorder_);
  proto::DecoderSetting setting;
  setting.set_use_viterbi_prediction_context(false);
  setting.set_prediction_interpolation_weight(0.5f);
  list.ResetDecoderSetting(setting);
  list.set_language_model(lm_.get());
  Type({"go", "we"}, -0.5f);
  ASSERT_EQ(list.Fill(), 1);
  ASSERT_EQ(list.size(), 1);
  EXPECT_EQ(list.GetPredictionCandidateString(0), "are");
  EXPECT_EQ(list.GetPredictionCandidateDataSourceMask(0), PredictionCandidateList::kInterpolatedMask);
  const double half = std::log(0.5);
  const double expected = -1.0 + std::log(std::exp(-100 + half) + std::exp(Bigram("we", "are") + half));
  EXPECT_NEAR(list.GetPredictionCandidateScore(0), expected, 1e-4);
}

TEST_F(PredictionCandidateListTest, NothingWithoutAWordBoundaryOrAChain) {
  list_.set_language_model(lm_.get());
  // No input at all: a chain of nothing, with no context words to look up.
  EXPECT_EQ(list_.Fill(), 1);
  Type({"go", "we"}, -0.5f, /*open=*/true);
  EXPECT_EQ(list_.Fill(), 1);
  EXPECT_EQ(list_.size(), 0);
  // A second edge into the last vertex: no plain chain.
  ASSERT_TRUE(lattice_.AddEdge(InputEdge(-1, 0, kBulkTargetTokenInput, "x", 1, 2)));
  list_.ResetDecoderSettingforTest(/*viterbi_context=*/true);
  EXPECT_EQ(list_.Fill(), 0);
  EXPECT_EQ(list_.size(), 0);
}

TEST_F(PredictionCandidateListTest, SensitiveWordsAreDroppedOrStopPrediction) {
  const KnownWords words({"now", "are"});
  DecodingState we;
  we.start_vertex = 1;
  we.end_vertex = 2;
  const PathsDecoder decoder({&we});
  SensitiveWordFilter filter(&lattice_, &decoder, &words, &separators_);
  PredictionCandidateList list(&lattice_, &viterbi_, nullptr, &separators_, &recorder_, &filter);
  proto::DecoderSetting setting;
  setting.set_use_viterbi_prediction_context(false);
  setting.set_prediction_interpolation_weight(0);
  list.ResetDecoderSetting(setting);
  list.set_language_model(lm_.get());
  Type({"go", "we"}, -0.5f);
  const std::unique_ptr<BloomFilterBlacklist> now = BlacklistOf({"now"}, {});
  filter.set_blacklist(now.get());
  ASSERT_EQ(list.Fill(), 1);
  ASSERT_EQ(list.size(), 1);
  EXPECT_EQ(list.GetPredictionCandidateString(0), "are");

  // The input's last word stops prediction.
  const std::unique_ptr<BloomFilterBlacklist> stop = BlacklistOf({}, {"we"});
  filter.set_blacklist(stop.get());
  EXPECT_EQ(list.Fill(), 1);
  EXPECT_EQ(list.size(), 0);
}

TEST_F(PredictionCandidateListTest, ModelOfTooHighOrderIsSkippedWithAnError) {
  OrderElevenReader reader;
  ASSERT_TRUE(reader.LoadFromMemoryChunk(blob_, "").ok());
  list_.set_language_model(&reader);
  Type({"go", "we"}, 0);
  ScopedLogCapture log;
  EXPECT_EQ(list_.Fill(), 1);
  EXPECT_EQ(list_.size(), 0);
  EXPECT_THAT(log.messages(), Contains(HasSubstr("exceeds 10")));
}

TEST_F(PredictionCandidateListTest, LstmAndNgramPredictionsOfOneWordMerge) {
  DataManager data_manager;
  SettingManager setting_manager;
  const MemoryChunk vocabulary = FakeLstmVocabularyImage();
  const MemoryChunk network = testing::ChunkOf(std::string(8, '\0'));
  ASSERT_TRUE(data_manager.EnrollData("vocabulary", DataInfo(proto::WORD_ID_TABLE_DATA, vocabulary)));
  DataInfo fake(proto::SPECIFIED_TYPE_NAME, network);
  fake.type_name = kFakeLstmNetworkName;
  ASSERT_TRUE(data_manager.EnrollData("network", fake));
  proto::PredictionLstmModelDataSetting setting;
  setting.set_vocabulary_data_id("vocabulary");
  setting.set_model_data_id("network");
  ASSERT_TRUE(setting_manager.EnrollSetting(kEngine, kUser, proto::PREDICTION_LSTM_MODEL_DATA_SETTING,
                                            setting.SerializeAsString()));
  PredictionLstmModel lstm(&data_manager, &setting_manager, kEngine, kUser);
  lstm.RefreshData();
  ASSERT_TRUE(lstm.Initialized());

  list_.set_language_model(lm_.get());
  list_.set_lstm_model(&lstm);
  Type({"go", "we"}, -0.5f);
  std::vector<std::string> words;
  std::vector<float> scores;
  lstm.Predict({"go", "we"}, &words, &scores, 20);
  const auto are = std::find(words.begin(), words.end(), "are");
  ASSERT_NE(are, words.end());
  const float lstm_are = -1.0f + scores[are - words.begin()];

  ASSERT_EQ(list_.Fill(), 1);
  const std::vector<std::string> texts = Texts();
  ASSERT_EQ(std::count(texts.begin(), texts.end(), "are"), 1);
  const int i = static_cast<int>(std::find(texts.begin(), texts.end(), "are") - texts.begin());
  EXPECT_EQ(list_.GetPredictionCandidateDataSourceMask(i),
            PredictionCandidateList::kNgramMask | PredictionCandidateList::kLstmMask);
  EXPECT_FLOAT_EQ(list_.GetPredictionCandidateScore(i), std::max(lstm_are, -1.0f + Bigram("we", "are")));
  // "we" only the network offers.
  const auto we = std::find(texts.begin(), texts.end(), "we");
  ASSERT_NE(we, texts.end());
  EXPECT_EQ(list_.GetPredictionCandidateDataSourceMask(static_cast<int>(we - texts.begin())),
            PredictionCandidateList::kLstmMask);
}

TEST_F(PredictionCandidateListTest, CompletionsAddFewerThanSixCodePoints) {
  const PrefixModel model({{"abc", -1, false},
                           {"abcd", -2, false},
                           {"abcdefgh", -1, false},
                           {"abcdefghi", 0, false},
                           {"abcxy", 0, true},
                           {"abzz", 0, false}});
  PredictionCandidateList list(&lattice_, &viterbi_, &model, &separators_, &recorder_);
  list.ResetDecoderSettingforTest(/*viterbi_context=*/false);
  list.set_offensive_entry_check([](const GenerationModelInterface::EntryData& e) { return e.flags == 1; });
  Type({"a", "b", "c"}, -0.25f, /*open=*/true);
  ASSERT_EQ(list.Fill(), 1);
  ASSERT_EQ(list.size(), 2);
  // Only the whole typed word is completed: the start vertex is the boundary.
  EXPECT_EQ(list.GetPredictionCandidateString(0), "defgh");
  EXPECT_FLOAT_EQ(list.GetPredictionCandidateScore(0), std::log(3.0f / 8) - 1);
  EXPECT_EQ(list.GetPredictionCandidateString(1), "d");
  EXPECT_FLOAT_EQ(list.GetPredictionCandidateScore(1), std::log(3.0f / 4) - 2);

  list.ResetDecoderSettingforTest(/*viterbi_context=*/true);
  ASSERT_EQ(list.Fill(), 1);
  // With the Viterbi context every start is tried: "c" and "bc" complete to nothing known.
  EXPECT_EQ(list.size(), 2);
  list.set_offensive_entry_check(nullptr);
  ASSERT_EQ(list.Fill(), 1);
  EXPECT_THAT(list.candidates(),
              Contains(::testing::Field(&PredictionCandidateList::PredictionCandidate::text, "xy")));
}

TEST_F(PredictionCandidateListTest, EmojiOfTheLongestPhraseComesSecond) {
  EmojiDictionary emoji;
  emoji.Add("we", "E1", Rank(0));
  emoji.Add("gowe", "E3", Rank(7));
  emoji.Add("gowe", "short", "\x01\x02");  // no rank: left out
  emoji.Add("gowe", "E2", Rank(2));
  list_.set_language_model(lm_.get());
  list_.set_emoji_dictionary(&emoji);
  Type({"go", "we"}, -0.5f);
  ASSERT_EQ(list_.Fill(), 1);
  ASSERT_GE(list_.size(), 3);
  EXPECT_EQ(list_.GetPredictionCandidateString(0), "are");
  EXPECT_EQ(list_.GetPredictionCandidateString(1), "E2");
  EXPECT_EQ(list_.GetPredictionCandidateDataSourceMask(1), PredictionCandidateList::kEmojiMask);
  EXPECT_FLOAT_EQ(list_.GetPredictionCandidateScore(1), 1.0f);
  EXPECT_THAT(Texts(), ::testing::Not(Contains("short")));

  // Alone in the list, the emoji is first.
  list_.set_language_model(nullptr);
  ASSERT_EQ(list_.Fill(), 1);
  EXPECT_THAT(Texts(), ElementsAre("E2"));
}

}  // namespace
}  // namespace z18a_vuvir::engine::hmm
