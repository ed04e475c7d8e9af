/*
 * Reads words, part-of-speech texts and connection costs from a directory and combines them into
 * one data set image. The connector format takes no negative costs, so each left-id column that
 * has any is raised, and the same amount is taken off the words with that left id to keep path
 * totals equal. Tables derived from the part-of-speech texts and from built-in number readings
 * fill the same DataSetContents, which WriteDataSetImage serialises at the end.
 */
#include "tools/ja_dictionary_writer/model_data_builder.h"

#include <algorithm>
#include <map>
#include <set>
#include <sstream>

#include "absl/strings/numbers.h"
#include "absl/strings/str_cat.h"
#include "absl/strings/str_split.h"
#include "i18n/cjk/ja/i18n_kestrun/base/filesystem.h"
#include "i18n/cjk/ja/i18n_kestrun/tokenizer/reverse_codec.h"
#include "tools/ja_dictionary_writer/connector_writer.h"
#include "tools/ja_dictionary_writer/dictionary_builder.h"
#include "tools/ja_dictionary_writer/sources.h"

namespace lexora::tools::ja {
namespace {

constexpr char kCounterSuffixPos[] = "名詞,接尾,助数詞";

// The first id whose text starts with one of the prefixes, tried in order.
absl::StatusOr<uint16_t> FindPos(const std::vector<std::string>& texts,
                                 std::initializer_list<std::string_view> prefixes) {
  // Prefix order outranks id order: a match for the first prefix at id 40 beats a match for the
  // second at id 3. Id 0 is never considered.
  for (std::string_view prefix : prefixes) {
    for (size_t id = 1; id < texts.size(); ++id) {
      if (std::string_view(texts[id]).starts_with(prefix)) return static_cast<uint16_t>(id);
    }
  }
  return absl::NotFoundError(
      absl::StrCat("No part of speech starts with ", std::string(*prefixes.begin())));
}

// Collects the ids whose text starts with any of the prefixes as inclusive ranges, joining
// neighbours: ids 3, 4, 5 and 9 give (3, 5) and (9, 9). Ids are visited in ascending order from 1,
// so the ranges come out sorted and do not overlap.
std::vector<std::pair<uint16_t, uint16_t>> RangesOf(
    const std::vector<std::string>& texts, std::initializer_list<std::string_view> prefixes) {
  std::vector<std::pair<uint16_t, uint16_t>> ranges;
  for (size_t id = 1; id < texts.size(); ++id) {
    const bool in = std::any_of(prefixes.begin(), prefixes.end(), [&](std::string_view p) {
      return std::string_view(texts[id]).starts_with(p);
    });
    if (!in) continue;
    if (!ranges.empty() && ranges.back().second + 1 == static_cast<int>(id)) {
      ranges.back().second = static_cast<uint16_t>(id);
    } else {
      ranges.push_back({static_cast<uint16_t>(id), static_cast<uint16_t>(id)});
    }
  }
  return ranges;
}

}  // namespace

// Expects a header "n n" and then exactly n lines of n costs. Fields are split at every single
// space, so a doubled or trailing space makes an empty field, which fails as a bad cost; a blank
// line fails the same way. Negative costs are accepted here and dealt with by
// ShiftConnectionCosts.
absl::StatusOr<std::vector<std::vector<int>>> ReadConnectionMatrix(const std::string& path) {
  i18n_kestrun::ReadableFile file(path);
  if (!file.is_open()) return absl::NotFoundError(absl::StrCat("Cannot open ", path));
  std::string line;
  if (!file.ReadLine(&line)) return absl::InvalidArgumentError(absl::StrCat(path, ": empty"));
  std::vector<std::string> header = absl::StrSplit(line, ' ');
  int rows = 0, columns = 0;
  if (header.size() != 2 || !absl::SimpleAtoi(header[0], &rows) ||
      !absl::SimpleAtoi(header[1], &columns) || rows != columns || rows <= 0) {
    return absl::InvalidArgumentError(absl::StrCat(path, ":1: \"n n\" expected"));
  }
  std::vector<std::vector<int>> matrix;
  while (file.ReadLine(&line)) {
    std::vector<int> row;
    for (const std::string& field : std::vector<std::string>(absl::StrSplit(line, ' '))) {
      int cost = 0;
      if (!absl::SimpleAtoi(field, &cost)) {
        return absl::InvalidArgumentError(
            absl::StrCat(path, ":", matrix.size() + 2, ": bad cost ", field));
      }
      row.push_back(cost);
    }
    if (static_cast<int>(row.size()) != columns) {
      return absl::InvalidArgumentError(
          absl::StrCat(path, ":", matrix.size() + 2, ": ", columns, " costs expected"));
    }
    matrix.push_back(std::move(row));
  }
  if (static_cast<int>(matrix.size()) != rows) {
    return absl::InvalidArgumentError(absl::StrCat(path, ": ", rows, " rows expected"));
  }
  return matrix;
}

// Raises each column just enough to have no negative cell and records by how much. A column of -5,
// 2, 10 becomes 0, 7, 15 with shift 5. The matrix must be square, since the row count also bounds
// the columns.
ShiftedCosts ShiftConnectionCosts(const std::vector<std::vector<int>>& matrix) {
  ShiftedCosts out;
  out.matrix = matrix;
  const size_t n = matrix.size();
  out.column_shift.assign(n, 0);
  for (size_t l = 0; l < n; ++l) {
    // Starting from 0 rather than from the first cell leaves a column without negative costs
    // unchanged, with shift 0.
    int low = 0;
    for (size_t r = 0; r < n; ++r) low = std::min(low, matrix[r][l]);
    out.column_shift[l] = -low;
    for (size_t r = 0; r < n; ++r) out.matrix[r][l] -= low;
  }
  return out;
}

// Takes back from each word what ShiftConnectionCosts added to the column of its left id: with
// shift 5, cost 100 becomes 95 and the sum with the connection stays the same. A cost of 3 would
// become -2, so it is held at 0, which makes that path 2 dearer; the return value counts such
// words. A left id beyond the table is not shifted.
int ShiftWordCosts(const std::vector<int>& column_shift, std::vector<i18n_kestrun::Token>* tokens) {
  int short_of_shift = 0;
  for (i18n_kestrun::Token& t : *tokens) {
    const int shift = t.lid < column_shift.size() ? column_shift[t.lid] : 0;
    if (t.cost < shift) ++short_of_shift;
    t.cost = std::max(0, t.cost - shift);
  }
  return short_of_shift;
}

// Appends the number readings to kanji_number_readings and lets the other tables refer to them by
// index. Call it once per DataSetContents: a second call would repeat the digit keys, and
// WriteDataSetImage refuses duplicate map keys.
void AddKanjiNumberTables(DataSetContents* c) {
  std::vector<std::string>& readings = c->kanji_number_readings;
  auto add = [&readings](const char* reading) {
    readings.emplace_back(reading);
    return static_cast<uint16_t>(readings.size() - 1);
  };
  // Sound-changed readings are shared by every rule that produces them.
  std::map<std::string, uint16_t> changed;
  auto alt = [&](const char* reading) {
    // The 0 is a placeholder, replaced only when the reading is new, so later rules with いっ reuse
    // its first index. Readings added through add are not looked up here, so さん gets a second
    // entry when a rule first needs it.
    auto [it, inserted] = changed.emplace(reading, 0);
    if (inserted) it->second = add(reading);
    return it->second;
  };

  // Maps a surface to the index of its plain reading. 回 and 階 are both かい but keep separate
  // indexes, which lets rules treat them differently.
  std::map<std::string, uint16_t> id;
  // Listed from 〇 to 九 and added to an empty table, so each digit's index equals its value.
  const std::pair<const char*, const char*> digits[] = {
      {"〇", "ぜろ"}, {"一", "いち"}, {"二", "に"},   {"三", "さん"}, {"四", "よん"},
      {"五", "ご"},   {"六", "ろく"}, {"七", "なな"}, {"八", "はち"}, {"九", "きゅう"}};
  for (const auto& [surface, reading] : digits) {
    id[surface] = add(reading);
    c->kanji_number_digits.emplace_back(surface, id[surface]);
  }
  for (const auto& [surface, reading] :
       {std::pair{"千", "せん"}, std::pair{"百", "ひゃく"}, std::pair{"十", "じゅう"}}) {
    id[surface] = add(reading);
    c->kanji_number_small_units.emplace_back(surface, id[surface]);
  }
  // Listed from the largest unit down, an order that is kept in the image because this list is
  // written unsorted.
  for (const auto& [surface, reading] : {std::pair{"京", "けい"}, std::pair{"兆", "ちょう"},
                                         std::pair{"億", "おく"}, std::pair{"万", "まん"}}) {
    id[surface] = add(reading);
    c->kanji_number_large_units.emplace_back(surface, id[surface]);
  }
  const std::pair<const char*, const char*> counters[] = {
      {"月", "がつ"}, {"日", "にち"}, {"人", "にん"}, {"本", "ほん"}, {"円", "えん"},
      {"年", "ねん"}, {"時", "じ"},   {"分", "ふん"}, {"個", "こ"},   {"回", "かい"},
      {"枚", "まい"}, {"歳", "さい"}, {"匹", "ひき"}, {"階", "かい"}};
  for (const auto& [surface, reading] : counters) {
    id[surface] = add(reading);
    c->kanji_number_counter_suffixes.emplace_back(surface, id[surface]);
  }

  // (previous, this) -> (previous read as, this read as).
  struct Rule {
    const char* prev;
    const char* cur;
    const char* prev_reading;
    const char* cur_reading;
  };
  const Rule rules[] = {
      {"三", "百", "さん", "びゃく"}, {"六", "百", "ろっ", "ぴゃく"},
      {"八", "百", "はっ", "ぴゃく"}, {"三", "千", "さん", "ぜん"},
      {"八", "千", "はっ", "せん"},   {"一", "兆", "いっ", "ちょう"},
      {"八", "兆", "はっ", "ちょう"}, {"十", "兆", "じゅっ", "ちょう"},
      {"一", "本", "いっ", "ぽん"},   {"三", "本", "さん", "ぼん"},
      {"六", "本", "ろっ", "ぽん"},   {"八", "本", "はっ", "ぽん"},
      {"十", "本", "じゅっ", "ぽん"}, {"百", "本", "ひゃっ", "ぽん"},
      {"千", "本", "せん", "ぼん"},   {"一", "分", "いっ", "ぷん"},
      {"三", "分", "さん", "ぷん"},   {"四", "分", "よん", "ぷん"},
      {"六", "分", "ろっ", "ぷん"},   {"八", "分", "はっ", "ぷん"},
      {"十", "分", "じゅっ", "ぷん"}, {"一", "個", "いっ", "こ"},
      {"六", "個", "ろっ", "こ"},     {"八", "個", "はっ", "こ"},
      {"十", "個", "じゅっ", "こ"},   {"一", "回", "いっ", "かい"},
      {"六", "回", "ろっ", "かい"},   {"八", "回", "はっ", "かい"},
      {"十", "回", "じゅっ", "かい"}, {"一", "匹", "いっ", "ぴき"},
      {"三", "匹", "さん", "びき"},   {"六", "匹", "ろっ", "ぴき"},
      {"八", "匹", "はっ", "ぴき"},   {"十", "匹", "じゅっ", "ぴき"},
      {"一", "人", "ひと", "り"},     {"二", "人", "ふた", "り"},
      {"四", "人", "よ", "にん"},     {"四", "月", "し", "がつ"},
      {"七", "月", "しち", "がつ"},   {"九", "月", "く", "がつ"},
      {"四", "時", "よ", "じ"},       {"七", "時", "しち", "じ"},
      {"九", "時", "く", "じ"},       {"四", "年", "よ", "ねん"},
      {"一", "歳", "いっ", "さい"},   {"八", "歳", "はっ", "さい"},
      {"十", "歳", "じゅっ", "さい"}, {"一", "階", "いっ", "かい"},
      {"三", "階", "さん", "がい"},   {"六", "階", "ろっ", "かい"},
      {"八", "階", "はっ", "かい"},   {"十", "階", "じゅっ", "かい"},
  };
  for (const Rule& r : rules) {
    // Packs the two surface indexes into one key: 三 is 3 and 百 is 11, giving 0x0003000B. at()
    // throws for a surface missing from the tables above, so a new rule may use only characters
    // listed there, and each pair only once.
    const uint32_t key = static_cast<uint32_t>(id.at(r.prev)) << 16 | id.at(r.cur);
    const uint32_t value = static_cast<uint32_t>(alt(r.prev_reading)) << 16 | alt(r.cur_reading);
    c->kanji_number_euphonic_rules.emplace_back(key, value);
  }
}

absl::Status AddPosTables(const std::vector<std::string>& pos_texts,
                          const std::vector<i18n_kestrun::Token>& tokens, DataSetContents* c) {
  // The sources keep no numeral part of speech; numbers then read as common nouns.
  absl::StatusOr<uint16_t> number = FindPos(pos_texts, {"名詞,数", "名詞,一般"});
  absl::StatusOr<uint16_t> unknown = FindPos(pos_texts, {"名詞,一般"});
  absl::StatusOr<uint16_t> counter = FindPos(pos_texts, {kCounterSuffixPos});
  // All three lookups are checked before c is touched, so a missing part of speech leaves it
  // unchanged.
  for (const auto* s : {&number, &unknown, &counter}) {
    if (!s->ok()) return s->status();
  }
  // Slots not set below stay 0, which cannot be confused with a found id because FindPos starts at
  // 1.
  c->rule_ids.assign(kRuleIdTableSize, 0);
  c->rule_ids[1] = *unknown;
  for (size_t i : {4, 5, 6, 7, 8, 9, 10, 11}) c->rule_ids[i] = *number;
  c->rule_ids[27] = *counter;

  // Tables that are not filled stay empty and are written as a bare count of 0.
  c->range_tables.assign(kRangeTableCount, {});
  // Particles and auxiliaries do not begin a sentence.
  c->range_tables[0] = RangesOf(pos_texts, {"助詞", "助動詞"});
  c->range_tables[27] = RangesOf(pos_texts, {kCounterSuffixPos});

  std::set<std::string> seen;
  for (const i18n_kestrun::Token& t : tokens) {
    // The bounds test has to come first, as lid indexes pos_texts directly.
    if (t.lid >= pos_texts.size() ||
        !std::string_view(pos_texts[t.lid]).starts_with(kCounterSuffixPos)) {
      continue;
    }
    std::string key = t.key + "\t" + t.value;
    // The same word and reading can occur in several tokens, for example with different costs.
    // Only the first is kept, because a repeated key would make WriteDataSetImage fail.
    if (!seen.insert(key).second) continue;
    c->counter_suffix_pronunciation_types.emplace_back(std::move(key), t.value);
  }
  return absl::OkStatus();
}

absl::StatusOr<std::string> BuildModelData(const std::string& dir) {
  auto tokens = ReadWords(dir + "/words.tsv");
  if (!tokens.ok()) return tokens.status();
  auto pos = ReadPosTexts(dir + "/pos.tsv");
  if (!pos.ok()) return pos.status();
  auto matrix = ReadConnectionMatrix(dir + "/connection.txt");
  if (!matrix.ok()) return matrix.status();
  // Both files are indexed by the same ids, so their sizes must agree before either is used.
  if (matrix->size() != pos->size()) {
    return absl::InvalidArgumentError(
        absl::StrCat("connection.txt has ", matrix->size(), " ids, pos.tsv ", pos->size()));
  }
  const ShiftedCosts shifted = ShiftConnectionCosts(*matrix);
  DataSetContents contents;
  if (absl::Status s = AddPosTables(*pos, *tokens, &contents); !s.ok()) return s;
  // Must run before BuildDictionaryImage, which takes the costs from these tokens; unshifted words
  // beside the shifted matrix would give wrong totals.
  ShiftWordCosts(shifted.column_shift, &*tokens);
  const i18n_kestrun::tokenizer::ReverseDictionaryCodec codec;
  auto dictionary = BuildDictionaryImage(*tokens, codec);
  if (!dictionary.ok()) return dictionary.status();
  // Uses the default resolution of 1, so costs up to 65535 are stored exactly; a shifted cost
  // above that is returned as an error.
  auto connection = WriteConnectorImage(shifted.matrix);
  if (!connection.ok()) return connection.status();
  contents.dictionary = *std::move(dictionary);
  contents.connection_data = *std::move(connection);
  // The texts are moved out here, so AddPosTables has to have read them already.
  contents.pos_strings = *std::move(pos);
  AddKanjiNumberTables(&contents);
  return WriteDataSetImage(contents);
}

}  // namespace lexora::tools::ja
