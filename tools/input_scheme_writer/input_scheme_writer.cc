#include "tools/input_scheme_writer/input_scheme_writer.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <utility>

#include "absl/status/status.h"
#include "absl/strings/str_cat.h"
#include "absl/strings/str_join.h"
#include "absl/strings/str_split.h"
#include "i18n/input/engine/formats/data_scheme.pb.h"
#include "i18n/input/engine/formats/language.pb.h"
#include "i18n/input/engine/formats/setting_scheme.pb.h"
#include "i18n/input/engine/hmm/internal/decoder/hmm_engine_utils.h"
#include "i18n/input/engine/hmm/internal/storage/forward_token_dictionary.h"
#include "i18n/input/engine/hmm/internal/storage/korean_pronunciation_generator.h"
#include "i18n/input/engine/hmm/internal/storage/token_value.h"
#include "i18n/input/engine/lib/string_utils.h"
#include "tools/input_model_writer/input_model_writer.h"
#include "tools/input_model_writer/static_dictionary_writer.h"

namespace lexora::tools::input_scheme_writer {
namespace {

namespace hmm = ::z18a_vuvir::engine::hmm;
namespace proto = ::z18a_vuvir::engine::hmm::proto;
namespace string_utils = ::z18a_vuvir::engine::string_utils;
namespace model_writer = ::lexora::tools::input_model_writer;

constexpr int32_t kCategory = 1;
constexpr char kBlank[] = " ";
constexpr char32_t kFirstSyllable = 0xAC00;
constexpr char32_t kLastSyllable = 0xD7A3;
// The token values' languages, which the candidate separator rules name.
constexpr int32_t kKorean = proto::KOREAN;
constexpr int32_t kChinese = proto::CHINESE;
// With the Viterbi search on: the states it takes per vertex, and the candidates of more
// than one word it makes.
constexpr int32_t kViterbiStatesPerVertex = 16;
constexpr int32_t kViterbiCandidates = 8;
// The cost (nats, of the quantizer's 20) of a Korean pronunciation syllable after a blank
// as a word.
constexpr double kSyllableCost = 18;

// The Han ranges as (first code point, length): the CJK unified ideographs with
// extension A, the compatibility ideographs, and extensions B to H.
constexpr std::pair<uint32_t, uint32_t> kHanRanges[] = {
    {0x3400, 0x4DBF - 0x3400 + 1},   {0x4E00, 0x9FFF - 0x4E00 + 1},
    {0xF900, 0xFAFF - 0xF900 + 1},   {0x20000, 0x2A6DF - 0x20000 + 1},
    {0x2A700, 0x2EBEF - 0x2A700 + 1}, {0x30000, 0x323AF - 0x30000 + 1},
};

struct Blob {
  std::string data_id;
  proto::DataType type;
  std::string image;
};

// The token sequence of every syllable a pronunciation can hold, in byte order: each
// precomposed syllable alone (its final plain), and each silent-initial syllable with the
// final carried into it as its first token (먹어's second syllable, "g_ eo_").
const std::vector<std::vector<std::string>>& KoreanSyllables() {
  static const auto* syllables = [] {
    std::set<std::vector<std::string>> distinct;
    std::vector<std::string> out;
    for (char32_t c = kFirstSyllable; c <= kLastSyllable; ++c) {
      if (hmm::KoreanPronunciationGenerator::GetKoreanPronunciation(
              string_utils::Char32ToUtf8String(c), &out)) {
        distinct.insert(out);
      }
    }
    // 아 with each final (it has no initial token, so its tokens are "a_" and the final),
    // before each syllable of the silent initial.
    constexpr char32_t kA = 0xC544;
    constexpr char32_t kFinals = 28;
    constexpr char32_t kSilentInitialSyllables = 588;
    for (char32_t f = 1; f < kFinals; ++f) {
      for (char32_t s = kA; s < kA + kSilentInitialSyllables; ++s) {
        if (hmm::KoreanPronunciationGenerator::GetKoreanPronunciation(
                string_utils::Char32ToUtf8String(kA + f) + string_utils::Char32ToUtf8String(s),
                &out) &&
            out.size() > 2) {
          distinct.emplace(out.begin() + 1, out.end());
        }
      }
    }
    return new std::vector<std::vector<std::string>>(distinct.begin(), distinct.end());
  }();
  return *syllables;
}

// The distinct pronunciation tokens, in byte order.
std::vector<std::string> KoreanTokens() {
  std::set<std::string> distinct;
  for (const std::vector<std::string>& syllable : KoreanSyllables()) {
    distinct.insert(syllable.begin(), syllable.end());
  }
  return {distinct.begin(), distinct.end()};
}

// A syllable's value: its tokens' letters followed by "_" ("m_ eo_" → "meo_").
std::string SyllableValue(const std::vector<std::string>& tokens) {
  std::string letters = absl::StrJoin(tokens, "");
  letters.erase(std::remove(letters.begin(), letters.end(), '_'), letters.end());
  return letters + "_";
}

// A key as the dictionary decoder reads it: the tokens with a blank between each two
// (and one before the first when `after_blank`), last token first.
std::vector<std::string> KoreanKey(const std::vector<std::string>& tokens, bool after_blank) {
  std::vector<std::string> key;
  for (const std::string& token : tokens) {
    if (after_blank || !key.empty()) key.push_back(kBlank);
    key.push_back(token);
  }
  std::reverse(key.begin(), key.end());
  return key;
}

absl::Status WriteFile(const std::string& directory, const std::string& name,
                       const std::string& bytes, WrittenScheme* written) {
  const std::string path = directory + "/" + name;
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  out.close();
  if (!out) return absl::InternalError(absl::StrCat("cannot write ", path));
  written->files.push_back(name);
  written->bytes += bytes.size();
  return absl::OkStatus();
}

// The decoders are the dictionary and unknown-word ones. The confident-state decoder is
// left out: its dictionary search and its word lookup read keys in input order, while the
// keys here are stored last token first. 나's key, "a_ n_" stored, is 안's tokens in input
// order, so it would read "na_" for 안 and rank that reading before every other.
// With the Viterbi search on, it joins the states of several words into one candidate,
// and each word after the first of the scheme's language is preceded by a blank, as in a
// one-word value ("zhong_ guo_").
proto::DecoderSetting DecoderSettingOf(const SchemeOptions& options, int32_t language) {
  proto::DecoderSetting setting;
  setting.set_max_input_length(options.max_input_length);
  setting.set_max_input_lattice_in_edges(16);
  setting.set_max_token_lattice_in_edges(32);
  setting.set_max_state_lattice_in_edges(32);
  setting.set_viterbi_order(options.viterbi_order);
  if (options.viterbi_order != 0) {
    setting.set_max_viterbi_states_per_vertex(kViterbiStatesPerVertex);
    setting.set_max_multi_path_viterbi_candidates(kViterbiCandidates);
    // After a word of the language: before the next one, or before an unknown word (whose
    // state reports language 0).
    for (const int32_t next : {language, 0}) {
      proto::CandidateSeparatorRule* rule = setting.add_candidate_separator_rule();
      rule->set_previous_language(language);
      rule->set_next_language(next);
      rule->set_separator(kBlank);
    }
  }
  // Breadth first, a vertex no token reaches gets the unknown token of its character,
  // which the unknown-word decoder reads.
  setting.mutable_token_decoder_setting()->set_token_decoder_name("BFSTokenDecoder");
  setting.mutable_token_decoder_setting()->set_use_least_unknown_filter(true);
  setting.mutable_suggestion_setting()->set_max_non_confident_dictionary_candidates(-1);
  setting.add_sub_state_decoder_setting()->set_decoder_type(
      proto::SubStateDecoderSetting::DICTIONARY_STATE_DECODER);
  setting.add_sub_state_decoder_setting()->set_decoder_type(
      proto::SubStateDecoderSetting::UNKNOWN_STATE_DECODER);
  return setting;
}

// Writes the blobs, then the data scheme naming them by relative path, then the setting
// scheme: the token dictionary, the words as the one system dictionary of the decoding
// generation model, and the decoder setting.
absl::StatusOr<WrittenScheme> WriteScheme(const std::vector<Blob>& blobs,
                                          const proto::DecoderSetting& decoder_setting,
                                          const std::string& engine_id,
                                          const std::string& directory, WrittenScheme written) {
  proto::DataScheme data_scheme;
  data_scheme.set_format_version(2);
  std::vector<std::pair<std::string, std::string>> files;
  for (const Blob& blob : blobs) {
    proto::DataInfo* info = data_scheme.add_data_info();
    info->set_data_type(blob.type);
    info->set_data_id(blob.data_id);
    info->set_location_type(proto::RELATIVE_PATH_LOCATION);
    info->set_data_path(blob.data_id + ".bin");
    files.emplace_back(info->data_path(), blob.image);
  }
  proto::SettingScheme setting_scheme;
  setting_scheme.set_engine_id(engine_id);
  setting_scheme.mutable_token_dictionary_data_setting()->add_token_dictionary_id(
      blobs[0].data_id);
  proto::DictionaryDataSetting::Item* item =
      setting_scheme.mutable_decoding_dictionary_data_setting()->add_item();
  item->set_dictionary_type(proto::DictionaryDataSetting::SYSTEM_DICTIONARY);
  item->set_data_id(blobs[1].data_id);
  item->set_data_source(proto::SYSTEM_DICTIONARY);
  setting_scheme.mutable_generation_model_setting();
  *setting_scheme.mutable_decoder_setting() = decoder_setting;
  // With the Viterbi search on, an empty model list says there is no language model
  // (an absent one would be reported as missing).
  if (decoder_setting.viterbi_order() != 0) setting_scheme.mutable_language_model_data_setting();

  for (auto status : {WriteFile(directory, kDataSchemeFile, data_scheme.SerializeAsString(),
                                &written),
                      WriteFile(directory, kSettingSchemeFile,
                                setting_scheme.SerializeAsString(), &written)}) {
    if (!status.ok()) return status;
  }
  for (const auto& [name, bytes] : files) {
    if (absl::Status status = WriteFile(directory, name, bytes, &written); !status.ok()) {
      return status;
    }
  }
  return written;
}

// The word dictionary of the rows over the token dictionary, as its blob.
absl::StatusOr<std::string> WordsImage(const hmm::TokenDictionaryInterface& tokens,
                                       const std::vector<model_writer::WordRow>& rows,
                                       size_t skipped_before, WrittenScheme* written) {
  hmm::DictionaryBuilderInterface::Options options;
  options.key_set.trie_type = hmm::kMarisaTrieTypeName;
  options.value_set.trie_type = hmm::kMarisaTrieTypeName;
  options.token_category = kCategory;
  size_t skipped = 0;
  const std::unique_ptr<hmm::DictionaryInterface> dictionary = model_writer::BuildWordDictionary(
      "SingleTrieStaticDictionary", tokens, rows, options, nullptr, &skipped);
  if (dictionary == nullptr) return absl::InvalidArgumentError("the words make no dictionary");
  written->skipped = skipped_before + skipped;
  written->words = rows.size() - skipped;
  std::string image = model_writer::StaticDictionaryImage(*dictionary);
  if (image.empty()) return absl::InternalError("the word dictionary cannot be persisted");
  return image;
}

}  // namespace

absl::StatusOr<WrittenScheme> WriteKoreanScheme(const std::vector<SchemeWord>& words,
                                                const SchemeOptions& options,
                                                const std::string& directory) {
  std::vector<model_writer::ForwardToken> sources;
  for (const std::string& token : KoreanTokens()) {
    sources.push_back({token, static_cast<uint32_t>(sources.size() + 1), 0.0f});
  }
  sources.push_back({kBlank, static_cast<uint32_t>(sources.size() + 1), 0.0f});
  hmm::ForwardTokenDictionary::MetaData meta;
  meta.set_token_category(kCategory);
  meta.set_language(kKorean);
  const std::unique_ptr<hmm::ForwardTokenDictionary> tokens =
      model_writer::BuildForwardTokenDictionary(std::move(sources), meta);
  if (tokens == nullptr) return absl::InternalError("the pronunciation tokens make no trie");

  std::vector<model_writer::WordRow> rows;
  size_t untokenised = 0;
  std::vector<std::string> pronunciation;
  for (const SchemeWord& word : words) {
    if (!hmm::KoreanPronunciationGenerator::GetKoreanPronunciation(word.word, &pronunciation) ||
        pronunciation.empty()) {
      ++untokenised;
      continue;
    }
    rows.push_back({KoreanKey(pronunciation, false), word.value, word.count});
  }
  // Every pronunciation syllable as a word of its own, at a cost no word of the list comes
  // near, so that the search spells a word the list lacks syllable by syllable (먹어 as
  // "meo_ geo_") and never prefers syllables to a listed word. A syllable after the first
  // begins at the blank the normalizer puts between two tokens, so each is keyed twice;
  // the key without the blank costs more, so that within a text a syllable after a blank
  // outranks one after a begun token (안녕안 as "an_ nyeong_ an_", not "... gan_" over
  // the "g_" of 녕's "ng_").
  double total = 0;
  for (const model_writer::WordRow& row : rows) total += std::max(row.count, 0.0);
  for (const std::vector<std::string>& syllable : KoreanSyllables()) {
    for (const bool after_blank : {false, true}) {
      const double cost = after_blank ? kSyllableCost : kSyllableCost + 1;
      rows.push_back({KoreanKey(syllable, after_blank), SyllableValue(syllable),
                      std::max(total, 1.0) * std::exp(-cost)});
    }
  }
  WrittenScheme written;
  absl::StatusOr<std::string> image = WordsImage(*tokens, rows, untokenised, &written);
  if (!image.ok()) return image.status();
  written.syllables = 2 * KoreanSyllables().size();
  written.words -= written.syllables;
  proto::DecoderSetting setting = DecoderSettingOf(options, kKorean);
  setting.set_input_normalizer_name("KoreanPronunciationGenerator");
  return WriteScheme({{"ko_tokens", proto::TOKEN_DICTIONARY_DATA,
                       model_writer::NameHeadedDictionaryImage(*tokens)},
                      {"ko_words", proto::SINGLE_TRIE_STATIC_DICTIONARY_DATA, *std::move(image)}},
                     setting, options.engine_id.empty() ? "ko-en" : options.engine_id, directory,
                     std::move(written));
}

absl::StatusOr<WrittenScheme> WriteChineseScheme(const std::vector<SchemeWord>& words,
                                                 const SchemeOptions& options,
                                                 const std::string& directory) {
  hmm::CodepointDictionaryMetaData meta;
  meta.category = kCategory;
  meta.language = kChinese;
  const std::unique_ptr<hmm::DirectTokenDictionary> tokens = model_writer::BuildDirectTokenDictionary(
      meta, {std::begin(kHanRanges), std::end(kHanRanges)});
  std::vector<model_writer::WordRow> rows;
  std::vector<std::string> characters;
  for (const SchemeWord& word : words) {
    string_utils::SplitToUTF8Chars(word.word, &characters);
    std::reverse(characters.begin(), characters.end());
    rows.push_back({characters, word.value, word.count});
    characters.clear();
  }
  WrittenScheme written;
  absl::StatusOr<std::string> image = WordsImage(*tokens, rows, 0, &written);
  if (!image.ok()) return image.status();
  return WriteScheme({{"zh_tokens", proto::TOKEN_DICTIONARY_DATA,
                       model_writer::NameHeadedDictionaryImage(*tokens)},
                      {"zh_words", proto::SINGLE_TRIE_STATIC_DICTIONARY_DATA, *std::move(image)}},
                     DecoderSettingOf(options, kChinese),
                     options.engine_id.empty() ? "zh-en" : options.engine_id, directory,
                     std::move(written));
}

absl::Status EnrollScheme(const std::string& directory, const std::string& engine_id,
                          const std::string& user_id, hmm::DataManager* data_manager,
                          hmm::SettingManager* setting_manager) {
  absl::Status status =
      hmm::EnrollDataSchemeFromFile(directory + "/" + kDataSchemeFile, hmm::AUTO_SCHEME_FILE,
                                    directory, data_manager);
  if (!status.ok()) return status;
  return hmm::EnrollSettingSchemeFromFile(directory + "/" + kSettingSchemeFile,
                                          hmm::AUTO_SCHEME_FILE, engine_id, user_id,
                                          setting_manager);
}

std::string RomanizeHangul(std::string_view word) {
  std::vector<char32_t> code_points;
  string_utils::SplitToUnicodePoints(word, &code_points);
  std::vector<std::string> syllables;
  std::vector<std::string> tokens;
  for (char32_t c : code_points) {
    if (c < kFirstSyllable || c > kLastSyllable) return {};
    // Alone, a syllable's final takes its own token, never the liaison one.
    if (!hmm::KoreanPronunciationGenerator::GetKoreanPronunciation(
            string_utils::Char32ToUtf8String(c), &tokens)) {
      return {};
    }
    syllables.push_back(SyllableValue(tokens));
  }
  return absl::StrJoin(syllables, " ");
}

std::string PinyinValue(std::string_view syllables) {
  // Each marked vowel and the letter it stands for.
  static const auto* plain = new std::map<std::string, std::string, std::less<>>{
      {"ā", "a"}, {"á", "a"}, {"ǎ", "a"}, {"à", "a"}, {"ē", "e"}, {"é", "e"}, {"ě", "e"},
      {"è", "e"}, {"ê", "e"}, {"ế", "e"}, {"ề", "e"}, {"ī", "i"}, {"í", "i"}, {"ǐ", "i"},
      {"ì", "i"}, {"ō", "o"}, {"ó", "o"}, {"ǒ", "o"}, {"ò", "o"}, {"ū", "u"}, {"ú", "u"},
      {"ǔ", "u"}, {"ù", "u"}, {"ü", "v"}, {"ǖ", "v"}, {"ǘ", "v"}, {"ǚ", "v"}, {"ǜ", "v"},
      {"ń", "n"}, {"ň", "n"}, {"ǹ", "n"}, {"ḿ", "m"}, {"m̀", "m"},
      // Combining marks left after a letter.
      {"\u0300", ""}, {"\u0301", ""}, {"\u0304", ""}, {"\u030C", ""}};
  std::vector<std::string> out;
  const std::vector<std::string> pieces =
      absl::StrSplit(std::string(syllables), ' ', absl::SkipEmpty());
  for (const std::string& syllable : pieces) {
    std::vector<std::string> characters;
    string_utils::SplitToUTF8Chars(syllable, &characters);
    std::string letters;
    for (const std::string& c : characters) {
      auto it = plain->find(c);
      letters += it == plain->end() ? c : it->second;
    }
    if (!letters.empty()) out.push_back(letters + "_");
  }
  return absl::StrJoin(out, " ");
}

std::vector<SchemeWord> ReadHanjaReadings(std::istream& in) {
  std::map<std::string, double> lines_of_reading;
  for (std::string line; std::getline(in, line);) {
    if (line.empty() || line[0] == '#') continue;
    const size_t colon = line.find(':');
    if (colon == 0 || colon == std::string::npos) continue;
    lines_of_reading[line.substr(0, colon)] += 1;
  }
  std::vector<SchemeWord> words;
  for (const auto& [reading, lines] : lines_of_reading) {
    std::string value = RomanizeHangul(reading);
    if (!value.empty()) words.push_back({reading, std::move(value), lines});
  }
  return words;
}

std::vector<SchemeWord> ReadLunaTable(std::istream& in) {
  std::vector<SchemeWord> words;
  for (std::string line; std::getline(in, line);) {
    if (line.empty() || line[0] == '#') continue;
    const std::vector<std::string> fields = absl::StrSplit(line, '\t');
    if (fields.size() < 2 || fields[0].empty()) continue;
    std::string value = PinyinValue(fields[1]);
    if (value.empty()) continue;
    const double count = fields.size() > 2 ? std::strtod(fields[2].c_str(), nullptr) : 0;
    words.push_back({fields[0], std::move(value), 1 + std::max(count, 0.0)});
  }
  return words;
}

std::vector<SchemeWord> ReadUnihanMandarin(std::istream& in) {
  std::vector<SchemeWord> words;
  for (std::string line; std::getline(in, line);) {
    const std::vector<std::string> fields = absl::StrSplit(line, '\t');
    if (fields.size() != 3 || fields[1] != "kMandarin" || fields[0].compare(0, 2, "U+") != 0) {
      continue;
    }
    const auto code_point =
        static_cast<char32_t>(std::strtoul(fields[0].c_str() + 2, nullptr, 16));
    const std::string character = string_utils::Char32ToUtf8String(code_point);
    bool first = true;
    const std::vector<std::string> readings = absl::StrSplit(fields[2], ' ', absl::SkipEmpty());
    for (const std::string& reading : readings) {
      std::string value = PinyinValue(reading);
      if (value.empty()) continue;
      words.push_back({character, std::move(value), first ? 2.0 : 1.0});
      first = false;
    }
  }
  return words;
}

}  // namespace lexora::tools::input_scheme_writer
