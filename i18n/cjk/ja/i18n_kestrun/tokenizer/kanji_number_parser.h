// Recognises a number written in kanji at the start of a text (三百五十, 二千万), with an
// optional counter suffix, and cuts it into pieces (digit, unit, suffix) with readings after
// the sound-change rules between neighbours. Every table comes from the data set; the
// parser holds views only, so the data set must outlive it. Stateless after construction.
#ifndef LEXORA_I18N_CJK_JA_I18N_KESTRUN_TOKENIZER_KANJI_NUMBER_PARSER_H_
#define LEXORA_I18N_CJK_JA_I18N_KESTRUN_TOKENIZER_KANJI_NUMBER_PARSER_H_

#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

#include "i18n/cjk/ja/i18n_kestrun/tokenizer/dataset_reader.h"

namespace i18n_kestrun::tokenizer {

class KanjiNumberParser {
 public:
  // (length in bytes, id).
  using Piece = std::pair<size_t, uint16_t>;
  // (surface inside the text, reading inside the data set).
  using Pair = std::pair<std::string_view, std::string_view>;

  KanjiNumberParser() = default;
  explicit KanjiNumberParser(const EmbeddedDataSet& data_set);

  // False, outputs untouched, when no number starts the text.
  bool Parse(std::string_view text, std::vector<Pair>* pairs, bool* has_counter_suffix) const;
  // Bytes of the number at the start of `text`: its pieces, without suffix or sound changes.
  size_t PrefixMatchKanjiNumber(std::string_view text, std::vector<Piece>* pieces) const;
  size_t PrefixMatchKanjiNumberLessThan10000(std::string_view text,
                                             std::vector<Piece>* pieces) const;
  void ApplyKanjiNumberEuphonicRule(std::vector<Piece>* pieces) const;

 private:
  using Unit = KeyAndValue<std::string_view, uint16_t>;
  // Index of the first entry from `start` matching the start of `text`, or the table size.
  static size_t FindUnit(const ArraySlice<Unit>& units, size_t start, std::string_view text);
  static size_t NextUnitIndex(const ArraySlice<Unit>& units, size_t index);

  ArraySlice<const char*> readings_;
  ArraySlice<Unit> large_units_;
  ArraySlice<Unit> small_units_;
  EmbeddedMap<uint32_t, uint32_t> euphonic_rules_;
  EmbeddedMap<std::string_view, uint16_t> digits_;
  EmbeddedMap<std::string_view, uint16_t> counter_suffixes_;
};

}  // namespace i18n_kestrun::tokenizer

#endif  // LEXORA_I18N_CJK_JA_I18N_KESTRUN_TOKENIZER_KANJI_NUMBER_PARSER_H_
