// The scheme writer on a few words: its romanisations, its readers of the real lists, and
// its schemes enrolled through the data and setting managers, with the bytes of the keys
// they store. The engine's reading of them is the engine test's.
#include "tools/input_scheme_writer/input_scheme_writer.h"

#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/testing/temp_dir.h"
#include "i18n/input/engine/formats/setting_scheme.pb.h"
#include "i18n/input/engine/hmm/internal/storage/data_manager.h"
#include "i18n/input/engine/hmm/internal/storage/setting_manager.h"
#include "i18n/input/engine/hmm/internal/storage/token_dictionary_interface.h"

namespace lexora::tools::input_scheme_writer {
namespace {

namespace hmm = ::z18a_vuvir::engine::hmm;
namespace proto = ::z18a_vuvir::engine::hmm::proto;
using ::testing::ElementsAre;
using ::testing::UnorderedElementsAre;

constexpr char kUser[] = "default_user_id";

TEST(RomanizationTest, HangulAndPinyin) {
  const std::vector<std::pair<std::string, std::string>> hangul = {
      {"안녕", "an_ nyeong_"},  // the final ㄴ stays with its syllable
      {"먹어", "meok_ eo_"},
      {"꽃", "kkot_"},
      {"값", ""},  // ㅄ has no token
      {"ab", ""},
      {"", ""}};
  for (const auto& [word, value] : hangul) EXPECT_EQ(RomanizeHangul(word), value) << word;
  const std::vector<std::pair<std::string, std::string>> pinyin = {
      {"zhōng guó", "zhong_ guo_"}, {"nǚ", "nv_"},   {"lü lv", "lv_ lv_"},
      {"ń", "n_"},                  {" a  b ", "a_ b_"}, {"", ""}};
  for (const auto& [syllables, value] : pinyin) {
    EXPECT_EQ(PinyinValue(syllables), value) << syllables;
  }
}

TEST(ReadersTest, RealListFormats) {
  std::istringstream hanja("# comment\n안녕:安寧:편안함\n안녕:安寧:\n값:價:값 가\n:x:\n");
  const std::vector<SchemeWord> readings = ReadHanjaReadings(hanja);
  ASSERT_EQ(readings.size(), 1u);
  EXPECT_EQ(readings[0].word, "안녕");
  EXPECT_EQ(readings[0].value, "an_ nyeong_");
  EXPECT_EQ(readings[0].count, 2);

  std::istringstream luna("# syllabary:\n# - a\n\n中國\tzhong guo\t12\nㄓ\tzhi\t0\n乙\tyi\nx\n");
  const std::vector<SchemeWord> luna_words = ReadLunaTable(luna);
  ASSERT_EQ(luna_words.size(), 3u);
  EXPECT_EQ(luna_words[0].word, "中國");
  EXPECT_EQ(luna_words[0].value, "zhong_ guo_");
  EXPECT_EQ(luna_words[0].count, 13);
  EXPECT_EQ(luna_words[1].count, 1);
  EXPECT_EQ(luna_words[2].count, 1);

  std::istringstream unihan("#\tkMandarin\nU+4E2D\tkMandarin\tzhōng zhòng\nU+4E2D\tkCantonese\tzung1\n");
  const std::vector<SchemeWord> characters = ReadUnihanMandarin(unihan);
  ASSERT_EQ(characters.size(), 2u);
  EXPECT_EQ(characters[0].word, "中");
  EXPECT_EQ(characters[0].value, "zhong_");
  EXPECT_EQ(characters[0].count, 2);
  EXPECT_EQ(characters[1].count, 1);
}

// A written scheme enrolled as the transliteration side enrols a package's.
class EnrolledScheme {
 public:
  EnrolledScheme(const std::string& directory, const std::string& engine)
      : ok_(EnrollScheme(directory, engine, kUser, &data_, &settings_).ok()) {}
  bool ok() const { return ok_; }
  hmm::DataManager& data() { return data_; }
  hmm::SettingManager& settings() { return settings_; }

 private:
  hmm::DataManager data_;
  hmm::SettingManager settings_;
  bool ok_;
};

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The values the words dictionary of the scheme holds under the key.
std::vector<std::string> ValuesOf(EnrolledScheme& scheme, const std::string& data_id,
                                  const std::string& key) {
  std::vector<std::string> values;
  hmm::DataModelHolder* holder = scheme.data().RefAndGetDataModel(data_id);
  if (holder == nullptr) return values;
  const auto* dictionary = dynamic_cast<hmm::DictionaryInterface*>(holder->get());
  hmm::DictionaryInterface::Iterator* it =
      dictionary == nullptr ? nullptr : dictionary->GetKeyIterator(hmm::EXACT_MATCH);
  if (it != nullptr && it->Push(key)) {
    for (; !it->Done(); it->Next()) {
      if (!it->GetValue(&values.emplace_back())) values.pop_back();
    }
  }
  if (it != nullptr) it->Destroy();
  holder->DecRef();
  return values;
}

// The candidate separator rules as "previous>next'separator'", blank-joined.
std::string SeparatorRules(const proto::DecoderSetting& decoder) {
  std::string rules;
  for (const proto::CandidateSeparatorRule& rule : decoder.candidate_separator_rule()) {
    if (!rules.empty()) rules += " ";
    rules += std::to_string(rule.previous_language()) + ">" +
             std::to_string(rule.next_language()) + "'" + rule.separator() + "'";
  }
  return rules;
}

TEST(KoreanSchemeTest, WrittenEnrolledAndDecoded) {
  ::lexora::testing::TempDir dir;
  const std::vector<SchemeWord> words = {{"안녕", "an_ nyeong_", 30},
                                         {"안녕", "ahn_ nyeong_", 2},
                                         {"먹다", "meok_ da_", 5},
                                         {"값", "gap_", 1},   // untokenised
                                         {"ab", "ab_", 1},    // not Hangul
                                         {"꽃", "kkot_", 0}};  // no count
  const absl::StatusOr<WrittenScheme> written = WriteKoreanScheme(words, {}, dir.path());
  ASSERT_TRUE(written.ok()) << written.status();
  EXPECT_EQ(written->words, 3u);
  EXPECT_EQ(written->skipped, 3u);
  EXPECT_THAT(written->files, ElementsAre("data_scheme.jpg", "setting_scheme.jpg",
                                          "ko_tokens.bin", "ko_words.bin"));

  // Two entries {type, id, relative location, path}, format version 2: the token
  // dictionary (type 4) and the words (type 22), by hand.
  const std::string data_scheme =
      std::string("\x0a\x1e\x08\x04\x12\x09ko_tokens\x18\x05\x22\x0dko_tokens.bin"
                  "\x0a\x1c\x08\x16\x12\x08ko_words\x18\x05\x22\x0cko_words.bin"
                  "\x20\x02");
  EXPECT_EQ(ReadFile(dir.Path("data_scheme.jpg")), data_scheme);
  proto::SettingScheme setting_scheme;
  ASSERT_TRUE(setting_scheme.ParseFromString(ReadFile(dir.Path("setting_scheme.jpg"))));
  EXPECT_EQ(setting_scheme.engine_id(), "ko-en");
  const proto::DecoderSetting& decoder = setting_scheme.decoder_setting();
  EXPECT_EQ(decoder.input_normalizer_name(), "KoreanPronunciationGenerator");
  // The Viterbi search on, with states to join and candidates to make; a Korean word after
  // a Korean word, or before an unknown one, follows a blank.
  EXPECT_EQ(decoder.viterbi_order(), 3);
  EXPECT_GT(decoder.max_viterbi_states_per_vertex(), 0);
  EXPECT_GT(decoder.max_multi_path_viterbi_candidates(), 0);
  EXPECT_EQ(SeparatorRules(decoder), "9>9' ' 9>0' '");
  EXPECT_GT(decoder.max_input_length(), 0);
  EXPECT_EQ(decoder.token_decoder_setting().token_decoder_name(), "BFSTokenDecoder");
  EXPECT_TRUE(decoder.token_decoder_setting().use_least_unknown_filter());
  std::vector<int> sub_decoders;
  for (const auto& sub : decoder.sub_state_decoder_setting()) sub_decoders.push_back(sub.decoder_type());
  EXPECT_THAT(sub_decoders, ElementsAre(proto::SubStateDecoderSetting::DICTIONARY_STATE_DECODER,
                                        proto::SubStateDecoderSetting::UNKNOWN_STATE_DECODER));

  EnrolledScheme scheme(dir.path(), "ko-en");
  ASSERT_TRUE(scheme.ok());
  // The key of 안녕 as the decoders push it: the tokens of "a_ n_ n_ yeo_ ng_", last first,
  // each the varint of its id.
  hmm::DataModelHolder* token_holder = scheme.data().RefAndGetDataModel("ko_tokens");
  ASSERT_NE(token_holder, nullptr);
  const auto* token_dictionary = dynamic_cast<hmm::TokenDictionaryInterface*>(token_holder->get());
  ASSERT_NE(token_dictionary, nullptr);
  std::string key;
  for (const char* token : {"ng_", " ", "yeo_", " ", "n_", " ", "n_", " ", "a_"}) {
    hmm::TokenDictionaryIterator* it = token_dictionary->GetIterator();
    hmm::TokenValue value;
    ASSERT_TRUE(it->PushSource(1, hmm::TokenValue::kUnknownLanguage, token) &&
                it->PushSeparator() && !it->Done() && it->GetTokenValue(&value))
        << token;
    it->Destroy();
    ASSERT_EQ(value.category(), 1);
    hmm::token_id::AppendVarint(value.token_code, &key);
  }
  token_holder->DecRef();
  EXPECT_THAT(ValuesOf(scheme, "ko_words", key),
              UnorderedElementsAre("an_ nyeong_", "ahn_ nyeong_"));
}

TEST(ChineseSchemeTest, WrittenEnrolledAndDecoded) {
  ::lexora::testing::TempDir dir;
  const std::vector<SchemeWord> words = {{"中国", "zhong_ guo_", 10},
                                         {"中", "zhong_", 2},
                                         {"中", "zhong_", 1},  // adds up
                                         {"\U00020000", "he_", 1},
                                         {"a中", "a_ zhong_", 1}};  // a is no Han character
  const absl::StatusOr<WrittenScheme> written = WriteChineseScheme(words, {}, dir.path());
  ASSERT_TRUE(written.ok()) << written.status();
  EXPECT_EQ(written->skipped, 1u);
  EXPECT_THAT(written->files, ElementsAre("data_scheme.jpg", "setting_scheme.jpg",
                                          "zh_tokens.bin", "zh_words.bin"));
  proto::SettingScheme setting_scheme;
  ASSERT_TRUE(setting_scheme.ParseFromString(ReadFile(dir.Path("setting_scheme.jpg"))));
  EXPECT_EQ(setting_scheme.engine_id(), "zh-en");
  EXPECT_FALSE(setting_scheme.decoder_setting().has_input_normalizer_name());
  EXPECT_EQ(setting_scheme.decoder_setting().sub_state_decoder_setting_size(), 2);
  EXPECT_EQ(SeparatorRules(setting_scheme.decoder_setting()), "16>16' ' 16>0' '");

  // The direct token dictionary encodes a character as itself: the key of 中国 is its
  // characters, last first.
  EnrolledScheme scheme(dir.path(), "zh-en");
  ASSERT_TRUE(scheme.ok());
  EXPECT_THAT(ValuesOf(scheme, "zh_words", "国中"), ElementsAre("zhong_ guo_"));
  EXPECT_THAT(ValuesOf(scheme, "zh_words", "\U00020000"), ElementsAre("he_"));
  EXPECT_THAT(ValuesOf(scheme, "zh_words", "中"), ElementsAre("zhong_"));
}

}  // namespace
}  // namespace lexora::tools::input_scheme_writer
