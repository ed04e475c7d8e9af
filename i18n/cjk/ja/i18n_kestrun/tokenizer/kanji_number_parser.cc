/*
 * Splits a leading kanji number by walking two unit tables in step with the text. Parse drives the
 * work: PrefixMatchKanjiNumber reads groups below 10000, each with an optional large unit behind
 * it, and its helper reads digits and small units inside a group. Both append (byte length,
 * reading id) pieces and only move forward through their table, so table order decides which unit
 * may follow which. Sound changes then rewrite ids and leave lengths alone, which lets Parse cut
 * the text by adding the lengths up.
 */
#include "i18n/cjk/ja/i18n_kestrun/tokenizer/kanji_number_parser.h"

#include <algorithm>

namespace i18n_kestrun::tokenizer {
namespace {

// An empty key matches whatever the text holds, even nothing, so a unit entry with such a key adds
// a piece of zero bytes.
bool Matches(std::string_view key, std::string_view text) {
  return key.empty() || (text.size() >= key.size() && text.substr(0, key.size()) == key);
}

}  // namespace

KanjiNumberParser::KanjiNumberParser(const EmbeddedDataSet& d)
    : readings_(d.kanji_number_readings),
      large_units_(d.kanji_number_large_units),
      small_units_(d.kanji_number_small_units),
      euphonic_rules_(d.kanji_number_euphonic_rules),
      digits_(d.kanji_number_digits),
      counter_suffixes_(d.kanji_number_counter_suffixes) {}

size_t KanjiNumberParser::FindUnit(const ArraySlice<Unit>& units, size_t start,
                                   std::string_view text) {
  for (size_t i = start; i < units.size(); ++i) {
    if (Matches(units[i].key, text)) return i;
  }
  return units.size();
}

// The result is above `index`, so the loops that resume from it run out of units in the end.
size_t KanjiNumberParser::NextUnitIndex(const ArraySlice<Unit>& units, size_t index) {
  // Two spellings of one unit are used at most once together.
  return index + 1 < units.size() && units[index + 1].value == units[index].value ? index + 2
                                                                                  : index + 1;
}

// Each round takes at most one digit and one unit. With 百 and 十 in the unit table, 三百五十 gives four
// pieces and 12 bytes; 十 needs no digit before it, while 二三 stops after 二 because no unit follows.
size_t KanjiNumberParser::PrefixMatchKanjiNumberLessThan10000(std::string_view text,
                                                              std::vector<Piece>* pieces) const {
  size_t consumed = 0;
  size_t s = 0;
  while (true) {
    const std::string_view rest = text.substr(consumed);
    if (const auto* digit = digits_.LongestPrefixMatch(rest); digit != digits_.end()) {
      pieces->emplace_back(digit->key.size(), digit->value);
      consumed += digit->key.size();
    }
    if (s >= small_units_.size()) break;
    const size_t i = FindUnit(small_units_, s, text.substr(consumed));
    if (i == small_units_.size()) break;
    pieces->emplace_back(small_units_[i].key.size(), small_units_[i].value);
    consumed += small_units_[i].key.size();
    s = NextUnitIndex(small_units_, i);
  }
  return consumed;
}

size_t KanjiNumberParser::PrefixMatchKanjiNumber(std::string_view text,
                                                 std::vector<Piece>* pieces) const {
  size_t consumed = 0;
  size_t t = 0;
  while (true) {
    const size_t part = PrefixMatchKanjiNumberLessThan10000(text.substr(consumed), pieces);
    // A large unit needs a non-empty group before it, so 万 alone is no number. In 二千万 the group
    // takes 6 bytes and 万 takes 3; the empty group after it ends the loop at 9.
    if (part == 0) break;
    consumed += part;
    if (t >= large_units_.size()) break;
    const size_t i = FindUnit(large_units_, t, text.substr(consumed));
    if (i == large_units_.size()) break;
    pieces->emplace_back(large_units_[i].key.size(), large_units_[i].value);
    consumed += large_units_[i].key.size();
    t = NextUnitIndex(large_units_, i);
  }
  return consumed;
}

// Runs left to right in place, so an id changed as right neighbour is looked up in its new form as
// left neighbour. Ids 3 and 7 make the key 0x00030007; a rule value of 0x00080009 would turn them
// into 8 and 9.
void KanjiNumberParser::ApplyKanjiNumberEuphonicRule(std::vector<Piece>* pieces) const {
  for (size_t j = 1; j < pieces->size(); ++j) {
    const uint32_t key = static_cast<uint32_t>((*pieces)[j - 1].second) << 16 | (*pieces)[j].second;
    const auto* rule = euphonic_rules_.find(key);
    if (rule == euphonic_rules_.end()) continue;
    (*pieces)[j - 1].second = static_cast<uint16_t>(rule->value >> 16);
    (*pieces)[j].second = static_cast<uint16_t>(rule->value & 0xFFFF);
  }
}

bool KanjiNumberParser::Parse(std::string_view text, std::vector<Pair>* pairs,
                              bool* has_counter_suffix) const {
  std::vector<Piece> pieces;
  const size_t consumed = PrefixMatchKanjiNumber(text, &pieces);
  if (pieces.empty()) return false;
  const std::string_view after = text.substr(consumed);
  *has_counter_suffix = false;
  if (const auto* suffix = counter_suffixes_.LongestPrefixMatch(after);
      suffix != counter_suffixes_.end() && !suffix->key.empty()) {
    // 三月曜日 is Wednesday, not the third month.
    if (!after.starts_with("月曜") && !after.starts_with("日曜")) {
      *has_counter_suffix = true;
      pieces.emplace_back(suffix->key.size(), suffix->value);
    }
  }
  // Must come after the suffix is appended, so that the last number piece and the suffix can
  // change each other.
  ApplyKanjiNumberEuphonicRule(&pieces);
  pairs->clear();
  size_t offset = 0;
  for (const Piece& piece : pieces) {
    const size_t length = std::min(piece.first, text.size() - offset);
    // An id beyond the table keeps its surface and gets an empty reading.
    const std::string_view reading = piece.second < readings_.size()
                                         ? std::string_view(readings_[piece.second])
                                         : std::string_view();
    pairs->emplace_back(text.substr(offset, length), reading);
    offset += length;
  }
  return true;
}

}  // namespace i18n_kestrun::tokenizer
